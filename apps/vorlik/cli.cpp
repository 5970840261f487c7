#include "apps/vorlik/cli.h"

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/guide.h"
#include "apps/vorlik/mcp_server.h"
#include "apps/vorlik/model_commands.h"
#include "apps/vorlik/model_runner.h"
#include "apps/vorlik/ops_views.h"
#include "apps/vorlik/picture_commands.h"
#include "apps/vorlik/render_command.h"
#include "apps/vorlik/stonemap.h"
#include "apps/vorlik/template_command.h"

namespace vorlik {

const std::string_view kUsage =
    "vorlik — jewelry CAD engine (millimetres)\n"
    "\n"
    "USAGE\n"
    "  vorlik build <recipe.json> [-o <dir>] [--formats 3dm,stl,glb] [--render top,front,iso] [--size WxH]\n"
    "  vorlik report <file.3dm|recipe.json>\n"
    "  vorlik validate <file.3dm|recipe.json>\n"
    "  vorlik render <file.3dm|recipe.json> [--views top,front,iso] [--size 1200x900] [-o <dir>]\n"
    "                 [--mode rendered|shaded|wireframe|xray] [--background white|gradient|transparent|#rrggbb]\n"
    "                 [--metal 18k_yellow|18k_white|18k_rose|platinum_950|silver_925|...] [--gem diamond|ruby|...]\n"
    "                 [--quality draft|good|best|<passes>] [--exposure 1.0]\n"
    "                 [--turntable <frames> [--fps 24] [--video auto|mp4|gif|none]]\n"
    "                                   turntables save PNG frames, then an MP4 (ffmpeg) or a GIF\n"
    "  vorlik export <file.3dm|recipe.json> (--3dm out.3dm [--version 8] | --stl out.stl | --glb out.glb)\n"
    "  vorlik compare <file.3dm|recipe.json> --reference <picture> [--view top] [--crop x,y,w,h]\n"
    "                 [--threshold auto] [--background auto|plain|grid] [--fill_thin 0.035]\n"
    "                 [--ignore x,y,w,h;...] [--mm_per_px n --origin x,y] [-o compare.png]\n"
    "  vorlik measure-picture <picture> (--piece_width mm | --piece_height mm | --mm_per_px n |\n"
    "                 --known '{from:[x,y],to:[x,y],mm:n}' as JSON) [--crop x,y,w,h] [--samples 12] [--between '[[x0,y0,x1,y1]]']\n"
    "                                   the model's silhouette against a reference picture in the same view:\n"
    "                                   overlap and what differs (JSON), and a PNG of reference | model | differences\n"
    "  vorlik picture-spec <picture> [--crop x,y,w,h] [--piece_height mm | --piece_width mm] [-o spec.png]\n"
    "                                   the picture measured by code: outline and front-face stroke widths,\n"
    "                                   openings and their points (JSON), and the picture marked up (PNG)\n"
    "  vorlik roundtrip <in.3dm> <out.3dm> [version]\n"
    "  vorlik ops                      print the recipe operation reference (JSON)\n"
    "  vorlik model [--open in.3dm] --run <commands.json|-> [-o out.3dm|out.stl] [--render views] [--size WxH]\n"
    "                                   run model commands (a JSON array, or one command per line); -o is\n"
    "                                   written only when every command succeeded\n"
    "  vorlik commands                 print the model command reference (JSON)\n"
    "  vorlik guide [--core | --contents | <topic>...]\n"
    "                                   the agent guide: its core (what every agent reads first), its\n"
    "                                   contents, or the parts for topics (titles or words)\n"
    "  vorlik mcp [--attach [pid|title]]\n"
    "                                   run the MCP server on stdin/stdout (for AI agents); --attach works on\n"
    "                                   the document open in a running Vorlik window\n"
    "\n"
    "Views: top, bottom, front, back, left, right, iso, iso_back, iso_low, or az:<deg>,el:<deg>\n"
    "(add ,ortho:1 for a parallel view, ,roll:<deg> to turn the picture, ,fov:<deg> for a long lens;\n"
    "named views take roll and fov too: bottom,roll:180)\n";

void fail(std::string_view message) {
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}

int finish(int status) {
    // The C library's own streams are all that is still buffered. A summary
    // that could not be printed (standard output on a full disk) fails the
    // command, as any other output that could not be written does.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
        const std::string message = std::string("cannot write the standard output: ") + std::strerror(errno) + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        status = 1;
    }
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
    return status;
#else
    std::_Exit(status);
#endif
}

std::string pretty(const nlohmann::json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception&) {
        return {};
    }
}

int print_json(const nlohmann::json& value) {
    const std::string text = pretty(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

std::string stem(const std::filesystem::path& path) {
    // Components by hand: "a/" names a, "a/." names a, "." and ".." name
    // nothing, which std::filesystem::path::filename does not all agree with.
    const std::string text = path.string();
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    if (last.empty() || last == "..") return "design";
    const std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return vorlik_engine::lossyUtf8(last);
}

namespace {

int run_version(const Args&) {
    std::printf("vorlik 1.0.9 (engine %s)\n", vorlik_engine::version().c_str());
    return 0;
}

int run_help(const Args&) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
}

struct Command {
    std::string_view word;
    std::size_t positional;       // fewest positional words the command needs
    int (*run)(const Args& args);  // null: the subsystem is not in this build
    // Started a second time for huge pages (about 40 ms, most of it the
    // loader binding the libraries): commands that read, build or draw
    // models win that back. A command that prints a text it holds would
    // not, nor would the agent server, whose client waits on its start and
    // which then serves every request in the one process.
    bool huge_pages = true;
    // Where set, decides in place of huge_pages from the command's options.
    bool (*huge_pages_for)(const Args& args) = nullptr;
};

constexpr std::array kCommands{
    Command{"build", 1, run_build},
    Command{"report", 1, run_report},
    Command{"validate", 1, run_validate},
    Command{"export", 1, run_export},
    Command{"roundtrip", 2, run_roundtrip},
    Command{"render", 1, run_render, true, render_wants_huge_pages},
    Command{"compare", 1, run_compare},
    Command{"measure-picture", 1, run_measure_picture},
    Command{"picture-spec", 1, run_picture_spec},
    Command{"stone-map", 1, run_stone_map},
    Command{"model", 0, run_model},
    Command{"template", 0, run_template},
    Command{"ops", 0, run_ops, false},
    Command{"commands", 0, run_commands, false},
    Command{"guide", 0, run_guide, false},
    Command{"mcp", 0, mcp::run_mcp, false},
    Command{"version", 0, run_version, false},
    Command{"--version", 0, run_version, false},
    Command{"help", 0, run_help, false},
    Command{"--help", 0, run_help, false},
    Command{"-h", 0, run_help, false},
};

}  // namespace

int dispatch(std::string_view word, const Args& args) {
    for (const Command& command : kCommands) {
        if (command.word != word) continue;
        if (args.positional.size() < command.positional) fail(kUsage);
        if (!command.run) fail("'" + std::string(word) + "' is not built yet");
        return command.run(args);
    }
    fail(kUsage);
}

bool wants_huge_pages(int argc, char** argv) {
    if (argc < 2 || !argv || !argv[1]) return false;
    for (const Command& command : kCommands) {
        if (command.word != argv[1]) continue;
        if (!command.huge_pages_for) return command.huge_pages;
        std::vector<std::string> words;
        for (int i = 2; i < argc && argv[i]; ++i) words.emplace_back(argv[i]);
        return command.huge_pages_for(read_args(words));
    }
    return false;  // fails with the usage
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    // The kernel answers failures as values; anything that still escapes a
    // command (memory, the file system) ends as a message, never an abort.
    try {
        return dispatch(argv[1], read_args(words));
    } catch (const std::exception& e) {
        fail(std::string(argv[1]) + " failed: " + e.what());
    } catch (...) {
        fail(std::string(argv[1]) + " failed");
    }
}

}  // namespace vorlik
