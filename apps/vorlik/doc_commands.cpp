#include "apps/vorlik/doc_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "apps/vorlik/ascii_text.h"
#include "apps/vorlik/cli.h"
#include "apps/vorlik/mcp_save.h"
#include "engine/model.h"
#include "apps/vorlik/render_command.h"
#include "engine/text.h"
#include "kernel/base/file_input.h"
#include "kernel/base/file_output.h"
#include "kernel/capi/gw.h"
#include "render/camera.h"
#include "render/render_files.h"

namespace vorlik {

namespace fs = std::filesystem;
using vorlik_engine::Error;
using vorlik_engine::Result;

namespace {

// A recipe is a few kilobytes; anything near this is not one, and reading
// it whole would only tie up memory.
constexpr std::uintmax_t kMaxRecipeBytes = 64u << 20;

// Part names come from the recipe and can be as long as its author likes;
// together with the stem this stays well under the usual 255-byte limit.
constexpr std::size_t kMaxNamePart = 100;

std::string text_of(const fs::path& path) { return vorlik_engine::lossyUtf8(path.string()); }

// The last component of the path as written ("a/b.json" gives b.json).
std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of the file name; nothing when the only "."
// leads the name (".json" is a hidden file called json, not a recipe).
std::string_view extension_of(std::string_view path) {
    const std::string_view name = file_name_of(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Only a regular file is read: a FIFO or a device names no recipe and
// would hang or exhaust the reader.
Result<std::string> read_text(const fs::path& path) {
    const std::string shown = text_of(path);
    std::string text, why;
    bool tooLarge = false;
    if (gw::readInputFile(path.string(), kMaxRecipeBytes, text, why, &tooLarge)) return text;
    if (tooLarge)
        return Error{shown + ": larger than " + std::to_string(kMaxRecipeBytes >> 20) + " MiB, too large for a recipe"};
    return Error{shown + ": " + why};
}

// A signed 32-bit decimal with an optional leading sign; 0 when absent or
// unreadable (the kernel's default version).
std::int32_t version_of(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return 0;
    }
    std::int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [at, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc() || at != end || digits.empty()) return 0;
    return value;
}

std::string trimmed_lower(std::string_view piece) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    std::string out(piece);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Formats {
    bool threedm = false;
    bool stl = false;
    bool glb = false;
};

Formats formats_of(std::string_view list) {
    Formats f;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string word = trimmed_lower(list.substr(start, end - start));
        if (word == "3dm") f.threedm = true;
        if (word == "stl") f.stl = true;
        if (word == "glb") f.glb = true;
        start = end + 1;
    }
    return f;
}

bool ok_is_true(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    const auto ok = value.find("ok");
    return ok != value.end() && ok->is_boolean() && ok->get<bool>();
}

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_error_line(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The casting STL of an opened file as its editable model joins it: the
// metal united, the seats cut and the prongs added. The document alone holds
// only its metal objects as they stand, loose and uncut, which no caster can
// use, so when the model refuses the casting nothing is written.
vorlik_engine::Status write_opened_casting(const fs::path& input, const std::string& path) {
    auto opened = vorlik_engine::Model::open(input);
    if (!opened) return opened.error();
    vorlik_engine::Model model = std::move(opened).value();
    const nlohmann::json reply =
        mcp::save_stl([&](nlohmann::json c) { return model.command(c); }, path, nlohmann::json());
    if (!ok_is_true(reply))
        return Error{reply.is_object() && reply.contains("error") && reply["error"].is_string()
                         ? reply["error"].get<std::string>()
                         : std::string("the STL could not be written")};
    return {};
}

// Why an opened file's own checks fail, a line each; nothing when they pass.
std::vector<std::string> failed_checks(const nlohmann::json& checks) {
    if (ok_is_true(checks)) return {};
    std::vector<std::string> why;
    if (checks.is_object() && checks.contains("error") && checks["error"].is_string())
        why.push_back("checks failed: " + checks["error"].get<std::string>());
    if (checks.is_object() && checks.contains("checks") && checks["checks"].is_array())
        for (const nlohmann::json& row : checks["checks"]) {
            if (!row.is_object() || ok_is_true(row) || !row.contains("check") || !row["check"].is_string()) continue;
            std::string line = "check failed: " + row["check"].get<std::string>();
            // A file's own rows count, the casting rows measure.
            if (row.contains("count") && row["count"].is_number_integer())
                line += " (" + std::to_string(row["count"].get<std::int64_t>()) + ")";
            else if (row.contains("value") && row["value"].is_number())
                line += " (" + row["value"].dump() + ")";
            if (row.contains("detail") && row["detail"].is_string() && !(row.contains("value") && row["value"].is_number()))
                line += ": " + row["detail"].get<std::string>();
            why.push_back(std::move(line));
        }
    if (why.empty()) why.push_back("checks failed: the file's checks did not pass");
    return why;
}

}  // namespace

std::string safe_file_part(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char raw : name) {
        const auto c = static_cast<unsigned char>(raw);
        char put = raw;
        if (c < 0x20 || c == 0x7f || raw == '/' || raw == '\\') put = '_';
        // A second "." in a row would spell "..": never a step up, even
        // when the name is all there is of a file name.
        if (put == '.' && !out.empty() && out.back() == '.') put = '_';
        out.push_back(put);
    }
    if (out.size() > kMaxNamePart) {
        std::size_t cut = kMaxNamePart;
        // Never end in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

Result<Loaded> load(const fs::path& path) {
    const std::string written = path.string();
    if (equal_ignoring_ascii_case(extension_of(written), "json")) {
        Result<std::string> text = read_text(path);
        if (!text) return text.error();
        const fs::path base = path.has_parent_path() ? path.parent_path() : fs::path(".");
        auto [doc, result] = vorlik_engine::Doc::build(text.value(), base);
        if (!doc) return Error{pretty(result)};
        return Loaded{std::move(result), std::move(*doc)};
    }
    Result<vorlik_engine::Doc> doc = vorlik_engine::Doc::open(path);
    if (!doc) return doc.error();
    return Loaded{std::nullopt, std::move(doc).value()};
}

Loaded load_or_fail(const fs::path& path) {
    Result<Loaded> loaded = load(path);
    if (!loaded) fail(loaded.error().message);
    return std::move(loaded).value();
}

Result<std::vector<std::string>> export_part_stls(const vorlik_engine::Doc& document, const fs::path& folder,
                                                  std::string_view stem) {
    std::vector<std::string> paths;
    const std::vector<std::string> names = document.part_names();
    const std::string base = safe_file_part(stem);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path file =
            folder / (base + "_part" + std::to_string(i + 1) + "_" + safe_file_part(names[i]) + ".stl");
        if (auto written = document.export_part_stl(static_cast<std::int32_t>(i), file); !written)
            return written.error();
        paths.push_back(text_of(file));
    }
    return paths;
}

std::string adding_outputs(const nlohmann::json& value, const std::vector<std::string>& outputs) {
    const std::string text = pretty(value);
    std::string list = "[]";
    try {
        list = nlohmann::json(outputs).dump();
    } catch (const std::exception&) {
        list = "[]";
    }
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos) return text;
    const std::string rest = text.substr(brace + 1);
    const std::size_t first = rest.find_first_not_of(" \t\n\r\f\v");
    const std::string line = "\n  \"outputs\": " + list;
    if (first != std::string::npos && rest[first] == '}') return "{" + line + "\n}";
    return text.substr(0, brace + 1) + line + "," + rest;
}

namespace {

// A part file of `base` from any run: <base>_part<n>_<name>.stl.
bool is_part_file_of(const std::string& name, const std::string& base) {
    const std::string lead = base + "_part";
    if (name.size() <= lead.size() + 5 || name.compare(0, lead.size(), lead) != 0) return false;
    if (!equal_ignoring_ascii_case(extension_of(name), "stl")) return false;
    std::size_t at = lead.size();
    const std::size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > digits && at < name.size() && name[at] == '_';
}

// Files of the same stem that a run would have written but did not are
// left from an earlier run: each is removed, and named on standard error, so
// that the folder never holds a mix of two builds.
void remove_earlier(const fs::path& file, const std::vector<std::string>& written, const fs::path& input) {
    std::error_code ec;
    // Only plain files and links: a folder or device standing where a
    // file goes is not this program's to remove.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) return;
    for (const std::string& path : written)
        if (path == text_of(file)) return;
    if (gw::sameFile(file.string(), input.string())) return;
    if (fs::remove(file, ec)) {
        const std::string note = "removed " + text_of(file) + ", left from an earlier build\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
}

// Every <base>_part<n>_<name>.stl of the folder that this run did not write.
void remove_earlier_parts(const fs::path& folder, const std::string& base, const std::vector<std::string>& written,
                          const fs::path& input) {
    std::error_code ec;
    std::vector<fs::path> parts;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_part_file_of(it->path().filename().string(), base)) parts.push_back(it->path());
    std::sort(parts.begin(), parts.end());
    for (const fs::path& part : parts) remove_earlier(part, written, input);
}

// After a run that wrote some of its files and then failed: every file of
// the asked formats that it did not write.
void remove_earlier_files(const fs::path& folder, const std::string& base, const Formats& formats,
                          const std::vector<std::string>& written, const fs::path& input) {
    if (formats.threedm) remove_earlier(folder / (base + ".3dm"), written, input);
    if (formats.stl) {
        remove_earlier(folder / (base + ".stl"), written, input);
        remove_earlier_parts(folder, base, written, input);
    }
    if (formats.glb) remove_earlier(folder / (base + ".glb"), written, input);
}

// Pictures of a build, when --render names views: one PNG per view beside
// the files, their paths added to the outputs. A renderer that cannot be
// made, or a picture that fails, is said on standard error and leaves the
// files and the summary as they are; a bad render option ends the command.
void render_build_pictures(const Args& args, const vorlik_engine::Doc& doc, const std::string& views,
                           const fs::path& folder, const std::string& base, std::vector<std::string>& outputs) {
    auto renderer = vorlik_render::Renderer::headless();
    if (!renderer) {
        const std::string message = "render: " + renderer.error().message + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        return;
    }
    const vorlik_render::Scene scene = render::doc_scene(renderer.value(), doc);
    const auto [width, height] = render::parse_size(args.opt("size"));
    auto options = render_options(args);
    if (!options) fail(options.error().message);
    auto written = render::render_files_with(renderer.value(), scene, vorlik_render::camera::view_list(views), width,
                                             height, options.value(), folder, base);
    if (!written) {
        const std::string message = "render: " + written.error().message + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        return;
    }
    for (const fs::path& path : written.value()) outputs.push_back(text_of(path));
}

// How one output of a build was written: the paths it wrote, in order, then
// the failure that stopped it, or what it threw.
struct Written {
    std::vector<std::string> paths;
    std::optional<Error> error;
    // The failure was the casting refused: the run fails as a failed
    // build does.
    bool refusedCasting = false;
    std::exception_ptr thrown;

    void failed(const Error& why) { error = why; }
    void failed(const vorlik_engine::Status& status) { error = status.error(); }
};

// One output of a build: the file it is named by (never the input) and how
// it is written.
struct Output {
    fs::path file;
    std::function<void(Written&)> write;
};

// Writes the first `count` outputs at once, each on a thread of its own (the
// first on this one), and hands back how each went. The files land as if
// written one after another: an output's files are renamed over their
// targets only once every earlier output has been written, and not at all
// after an earlier one failed, so whatever the first failure, the folder
// holds what a one-by-one run that stopped there would have left.
std::vector<Written> write_in_order(const std::vector<Output>& outputs, std::size_t count) {
    std::vector<Written> results(outputs.size());
    gw::RenameOrder order(count);
    const auto run = [&](std::size_t i) {
        gw::RenameOrder::Turn turn(order, i);
        try {
            outputs[i].write(results[i]);
            if (!results[i].error) turn.succeeded();
        } catch (...) {
            results[i].thrown = std::current_exception();
        }
    };
    // An output with no thread of its own is written here after the first,
    // in order: it waits only on earlier outputs, so none is ever left
    // waiting on one that cannot start.
    std::vector<bool> here(count, false);
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (...) {
            here[i] = true;
        }
    }
    if (count > 0) run(0);
    for (std::size_t i = 1; i < count; ++i)
        if (here[i]) run(i);
    threads.clear();  // joins them: every result is in before it is handed back
    return results;
}

}  // namespace

int run_build(const Args& args) {
    const fs::path input = args.positional.at(0);
    const Loaded loaded = load_or_fail(input);

    const std::optional<std::string> out = args.opt("out");
    const fs::path folder = out ? fs::path(*out) : input.parent_path() / "out";
    std::error_code ignored;
    fs::create_directories(folder, ignored);

    const std::string base = safe_file_part(stem(input));
    const Formats formats = formats_of(args.opt("formats").value_or("3dm,stl,glb"));
    std::vector<std::string> outputs;
    bool failed = false;

    std::vector<Output> steps;
    if (formats.threedm) {
        const fs::path file = folder / (base + ".3dm");
        steps.push_back({file, [&loaded, file](Written& done) {
                             if (const auto saved = loaded.doc.save_3dm(file, 0); !saved) return done.failed(saved);
                             done.paths.push_back(text_of(file));
                         }});
    }
    if (formats.stl) {
        const fs::path file = folder / (base + ".stl");
        steps.push_back({file, [&loaded, &input, file, &folder, &base](Written& done) {
                             if (loaded.build) {
                                 if (const auto saved = loaded.doc.export_stl(file); !saved)
                                     return done.failed(saved);
                             } else if (const auto saved = write_opened_casting(input, file.string()); !saved) {
                                 done.refusedCasting = true;
                                 return done.failed(saved);
                             }
                             done.paths.push_back(text_of(file));
                             Result<std::vector<std::string>> parts = export_part_stls(loaded.doc, folder, base);
                             if (!parts) return done.failed(parts.error());
                             done.paths.insert(done.paths.end(), parts.value().begin(), parts.value().end());
                         }});
    }
    if (formats.glb) {
        const fs::path file = folder / (base + ".glb");
        steps.push_back({file, [&loaded, file](Written& done) {
                             if (const auto saved = loaded.doc.export_glb(file); !saved) return done.failed(saved);
                             done.paths.push_back(text_of(file));
                         }});
    }
    // The input is never replaced by one of the outputs, however the two
    // paths are spelled: the first output that is the input ends the
    // writing there, and the ones before it are all that is written.
    std::size_t until = 0;
    while (until < steps.size() && !gw::sameFile(steps[until].file.string(), input.string())) ++until;
    std::vector<Written> results = write_in_order(steps, until);

    // Each step counts only while every earlier one has worked; a failure
    // after some files were written removes the earlier run's files of the
    // same stem that this run did not replace.
    bool refusedCasting = false;
    const auto refused = [&](const Error& error) {
        const std::string message = "export: " + error.message + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        failed = true;
    };
    for (std::size_t i = 0; i < steps.size() && !failed; ++i) {
        if (i == until) {
            refused(Error{"cannot write " + text_of(steps[i].file) +
                          ": it is the input file; give another output folder with -o"});
            break;
        }
        Written& done = results[i];
        if (done.thrown) std::rethrow_exception(done.thrown);
        outputs.insert(outputs.end(), done.paths.begin(), done.paths.end());
        if (done.error) {
            refused(*done.error);
            refusedCasting = done.refusedCasting;
        }
    }
    if (failed && !outputs.empty()) remove_earlier_files(folder, base, formats, outputs, input);
    // A sound build may cast fewer parts than the last one did: the part
    // files it did not write are the last build's.
    if (!failed && formats.stl) remove_earlier_parts(folder, base, outputs, input);
    if (const auto views = args.opt("render")) render_build_pictures(args, loaded.doc, *views, folder, base, outputs);

    const nlohmann::json value = loaded.build ? *loaded.build : nlohmann::json::object();
    print_line(adding_outputs(value, outputs));
    // A build that failed says so with 2 whatever it could not write (a
    // failed build may have no production mesh to export), and so does an
    // opened file whose casting was refused; a sound build whose files
    // could not be written fails with 1.
    if (failed) return finish((loaded.build && !ok_is_true(value)) || refusedCasting ? 2 : 1);
    if (loaded.build) return finish(ok_is_true(value) ? 0 : 2);
    // An opened file has no build result: its checks stand for it (its own
    // and the casting checks of the file opened as a model), and when they
    // fail the summary alone would not say which.
    const std::vector<std::string> why = failed_checks(loaded.doc.validate());
    for (const std::string& line : why) print_error_line(line);
    return finish(why.empty() ? 0 : 2);
}

int run_report(const Args& args) {
    const Loaded loaded = load_or_fail(args.positional.at(0));
    return finish(print_json(loaded.doc.report()));
}

int run_validate(const Args& args) {
    const Loaded loaded = load_or_fail(args.positional.at(0));
    return finish(print_json(loaded.doc.validate()));
}

int run_export(const Args& args) {
    const std::string& input = args.positional.at(0);
    const Loaded loaded = load_or_fail(input);
    // Nothing is written when any output is the input, however spelled.
    for (const auto& [option, what] : {std::pair{"3dm", "the .3dm"}, std::pair{"stl", "the STL"},
                                       std::pair{"glb", "the preview"}})
        if (const auto path = args.opt(option); path && gw::sameFile(*path, input))
            fail("export failed: cannot write " + std::string(what) + " over '" + *path +
                 "', the file the document was read from");
    const auto done = [](const std::string& path, const vorlik_engine::Status& status) {
        if (!status) fail("export failed: " + status.error().message);
        print_line(path);
    };
    if (const auto path = args.opt("3dm")) done(*path, loaded.doc.save_3dm(*path, version_of(args.opt("version"))));
    if (const auto path = args.opt("stl")) {
        if (equal_ignoring_ascii_case(extension_of(input), "3dm")) {
            // A refused casting fails as a failed model command does.
            if (const auto saved = write_opened_casting(input, *path); !saved) {
                print_error_line("export failed: " + saved.error().message);
                return finish(2);
            }
            print_line(*path);
        } else {
            done(*path, loaded.doc.export_stl(*path));
        }
    }
    if (const auto path = args.opt("glb")) done(*path, loaded.doc.export_glb(*path));
    return finish(0);
}

int run_roundtrip(const Args& args) {
    const std::string in = vorlik_engine::cstr(args.positional.at(0));
    const std::string out = vorlik_engine::cstr(args.positional.at(1));
    const std::int32_t version =
        version_of(args.positional.size() > 2 ? std::optional<std::string>(args.positional[2]) : std::nullopt);
    print_line(take(gw_roundtrip_3dm(in.c_str(), out.c_str(), version)));
    return 0;
}

}  // namespace vorlik
