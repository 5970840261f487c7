// The tools that work on recipes, files and pictures, and the dispatcher
// that hands the session tools on.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/guide.h"
#include "apps/vorlik/mcp_args.h"
#include "apps/vorlik/mcp_budget.h"
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_server.h"
#include "apps/vorlik/mcp_tools.h"
#include "apps/vorlik/ops_views.h"
#include "apps/vorlik/stonemap.h"
#include "apps/vorlik/template_expand.h"
#include "apps/vorlik/template_files.h"
#include "engine/text.h"
#include "kernel/base/file_input.h"
#include "kernel/base/file_output.h"
#include "kernel/capi/gw.h"
#include "render/camera.h"
#include "render/compare_measure.h"
#include "render/spec_picture.h"

namespace vorlik::mcp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Files an agent names are read only when they are regular files of at
// most this size: a FIFO or a device would block the server's one thread.
constexpr std::uint64_t kMaxAgentFile = std::uint64_t{64} << 20;

// Goes to cap::fit in vorlik_build together with the budget. It names the two tools that hand back
// their answers here without passing them through that fitting.
constexpr std::string_view kBuildHint =
    "vorlik_report and vorlik_validate give the whole report and checks of the .3dm written";

// Why a file an agent named cannot be read, or nothing when it can be
// tried (a missing file is left to the reader, which says so itself).
std::optional<std::string> unreadable(std::string_view path) {
    // The struct keyword is needed because stat is also the name of a function, which would
    // otherwise hide the type.
    struct stat info {};
    // stat follows symbolic links and opens nothing, so a link to a regular file passes and a FIFO
    // is recognised without waiting for a writer.
    if (::stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return std::string(path) + ": not a regular file";
    // A file of exactly 64 MiB, 67108864 bytes, still passes; one byte more is refused.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAgentFile)
        return std::string(path) + ": larger than " + gw::sizeText(kMaxAgentFile);
    return std::nullopt;
}

// The path is looked at before load touches it, so a FIFO or an oversized file ends as an ordinary
// error. The report, validate, export and render tools read their model through here; a new tool
// that takes a model path needs the same step.
vorlik_engine::Result<Loaded> load_named(std::string_view path) {
    if (auto why = unreadable(path)) return vorlik_engine::Error{*why};
    return load(fs::path(std::string(path)));
}

// Strict on purpose of type: a missing key, the number 1 or the string "true" all give false.
// vorlik_build therefore reports an error unless the result states success as a boolean.
bool ok_is_true(const json& value, std::string_view key) {
    if (!value.is_object()) return false;
    const auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

// Moves the items over one by one, so the long base64 text of pictures is not copied.
json items_of(std::vector<json> items) {
    json list = json::array();
    for (json& item : items) list.push_back(std::move(item));
    return list;
}

json vorlik_ops(const json& arguments) {
    const std::vector<std::string> names = names_arg(arguments, "ops");
    json reference;
    // A schema that does not parse becomes null instead of ending the call, and recipe_ops still
    // runs with the names asked for.
    try {
        reference = json::parse(vorlik_engine::take(gw_ops_schema_json()));
    } catch (const std::exception&) {
        reference = nullptr;
    }
    return plain_result(json::array({text(pretty_text(commands::recipe_ops(reference, names)))}));
}

// Without topics the answer is the core guide; otherwise it is what lookup returns for the topics
// given.
json vorlik_guide(const json& arguments) {
    const std::vector<std::string> topics = names_arg(arguments, "topics");
    return plain_result(json::array({text(topics.empty() ? guide::core() : guide::lookup(topics))}));
}

// There are two ways to fail: measure_json returns an error, or its value holds "ok": false, which
// json_result turns into isError.
json picture_measure(const json& arguments) {
    auto measured = vorlik_render::compare::measure_json(arguments);
    if (!measured) return error_result(measured.error().message);
    return json_result(measured.value());
}

// The order of the items matters to a reader: the result first, then the colour legend directly
// before the picture it explains.
json picture_spec(const json& arguments) {
    auto spec = vorlik_render::spec::spec_json(arguments);
    if (!spec) return error_result(spec.error().message);
    return plain_result(json::array({text(pretty_text(spec.value().result)),
                                     text("the picture: outline blue, flat front face red, openings' points green"),
                                     png_item(spec.value().png)}));
}

// The flag chooses between the two tools, which otherwise share every step. The answer carries no
// isError, so problems that validate finds are data to be read in the text and not a failed call.
json report_or_validate(const json& arguments, bool report) {
    const auto path = str_arg(arguments, "path");
    if (!path) return error_result("path required");
    auto loaded = load_named(*path);
    if (!loaded) return error_result(loaded.error().message);
    const json value = report ? loaded.value().doc.report() : loaded.value().doc.validate();
    return plain_result(json::array({text(pretty_text(value))}));
}

// A whole number within 32 bits; anything else is the default, 0.
std::int32_t version_arg(const json& arguments) {
    const auto it = arguments.find("version");
    if (it == arguments.end()) return 0;
    // The unsigned case is asked first because is_number_integer is true for unsigned values too,
    // and reading a huge one as signed would change its value. 2147483647 is kept; 2147483648
    // gives 0.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= INT32_MAX ? static_cast<std::int32_t>(it->get<std::uint64_t>()) : 0;
    if (it->is_number_integer()) {
        const std::int64_t n = it->get<std::int64_t>();
        // Negative numbers are kept down to -2147483648; only what does not fit becomes 0.
        return n >= INT32_MIN && n <= INT32_MAX ? static_cast<std::int32_t>(n) : 0;
    }
    return 0;
}

json vorlik_export(const json& arguments) {
    const auto path = str_arg(arguments, "path");
    const auto format = str_arg(arguments, "format");
    const auto out = str_arg(arguments, "out");
    if (!path || !format || !out) return error_result("path, format and out are required");
    // Nothing is written over the file the document is read from, however
    // the two paths are spelled.
    const std::string what = *format == "3dm" ? "the .3dm" : *format == "stl" ? "the STL" : "the preview";
    // An unknown format skips the same-file test and is refused in the chain below, where no
    // writer has run yet. The wording "the preview" is thus shown for glb alone.
    const bool known = *format == "3dm" || *format == "stl" || *format == "glb";
    if (known && gw::sameFile(std::string(*out), std::string(*path)))
        return error_result("cannot write " + what + " over '" + std::string(*out) +
                            "', the file the document was read from");
    auto loaded = load_named(*path);
    if (!loaded) return error_result(loaded.error().message);
    // A reference into `loaded`, which has to stay alive until the writer has returned.
    const vorlik_engine::Doc& doc = loaded.value().doc;
    const fs::path target{std::string(*out)};
    vorlik_engine::Status written;
    // The version argument is read for 3dm only; the other two writers take just the target.
    if (*format == "3dm")
        written = doc.save_3dm(target, version_arg(arguments));
    else if (*format == "stl")
        written = doc.export_stl(target);
    else if (*format == "glb")
        written = doc.export_glb(target);
    else
        return error_result("unknown format " + std::string(*format));
    if (!written) return error_result(written.error().message);
    return plain_result(json::array({text("wrote " + std::string(*out))}));
}

json template_list() {
    json list = json::array();
    for (json& entry : templates::list()) list.push_back(std::move(entry));
    return json_result(json{{"ok", true}, {"templates", std::move(list)}});
}

// A file name can hold bytes that are not valid UTF-8, while JSON text must be UTF-8, so paths are
// converted here before they enter an answer.
std::string text_of(const fs::path& path) { return vorlik_engine::lossyUtf8(path.string()); }

}  // namespace

// Chooses the tool by name and stops exceptions: whatever a tool throws becomes an error result
// that names the tool, so the caller gets an answer in either case. Tools can therefore let JSON
// and filesystem exceptions pass.
json Server::call(std::string_view name, json arguments) {
    try {
        if (name == "vorlik_ops") return vorlik_ops(arguments);
        if (name == "vorlik_guide") return vorlik_guide(arguments);
        if (name == "vorlik_build") return vorlik_build(arguments);
        if (name == "vorlik_render") return vorlik_render(arguments);
        if (name == "vorlik_report") return report_or_validate(arguments, true);
        if (name == "vorlik_validate") return report_or_validate(arguments, false);
        if (name == "vorlik_export") return vorlik_export(arguments);
        if (name == "picture_measure") return picture_measure(arguments);
        if (name == "picture_spec") return picture_spec(arguments);
        if (name == "stone_map") return stone_map(arguments);
        // With the template tools switched off, their names run on to the unknown-tool error
        // below, just like a misspelt name.
        if (template_tools()) {
            if (name == "template_list") return template_list();
            if (name == "template_build") return template_build(arguments);
        }
        // The prefix test is broad, so it stands after the exact names. The arguments are moved
        // here and nowhere earlier, because the branches above still need them.
        if (name.starts_with("model_") || name == "picture_overlay") return model_tool(name, std::move(arguments));
        return error_result("unknown tool " + std::string(name));
    } catch (const std::exception& e) {
        return error_result(std::string(name) + " failed: " + e.what());
    } catch (...) {
        return error_result(std::string(name) + " failed");
    }
}

// Turns a recipe into a document, saves it in the formats asked for and answers with the result
// text and pictures. The order is strict: fix the name and folder, build in memory, check that no
// output would hit the input, then write. Bad input returns early with nothing written; once
// writing has begun, a failed format is collected and the others still get their turn.
json Server::vorlik_build(const json& arguments) {
    std::error_code ec;
    fs::path base = fs::current_path(ec);
    // The working directory can be unreadable or deleted; "." keeps the output path usable as a
    // relative one.
    if (ec) base = ".";
    std::string name = "design";
    if (const auto given = str_arg(arguments, "name")) name = *given;

    std::string recipe_text;
    std::optional<std::string> input;  // the recipe file read, if any
    // An inline recipe wins when both arguments are given, and recipe_path is then not looked at.
    // Its text is the object printed again, while a recipe file is used as read.
    if (const auto recipe = json_arg(arguments, "recipe")) {
        if (!recipe->is_object()) return error_result("recipe is not a JSON object");
        recipe_text = pretty_text(*recipe);
    } else {
        const auto recipe_path = str_arg(arguments, "recipe_path");
        if (!recipe_path) return error_result("give either recipe or recipe_path");
        const std::string path(*recipe_path);
        if (auto why = unreadable(path)) return error_result(*why);
        std::string why;
        if (!gw::readInputFile(path, kMaxAgentFile, recipe_text, why)) return error_result("cannot read " + path);
        input = path;
        // The file's stem is the name only when the key is absent. A `name` of any type, even an
        // unusable one, keeps the stem out.
        if (!arguments.contains("name")) name = stem(fs::path(path));
        // Outputs go beside the recipe by default: "parts/ring.json" gives "parts/vorlik_out". For
        // a bare "ring.json" the parent is empty, and the folder becomes "vorlik_out" under the
        // working directory.
        const fs::path folder = fs::path(path).parent_path();
        base = folder;
    }
    // The name becomes file names: never a path of its own.
    name = safe_file_part(name);

    const fs::path out_dir = [&] {
        if (const auto given = str_arg(arguments, "out_dir")) return fs::path(std::string(*given));
        return base / "vorlik_out";
    }();

    auto [doc, result] = vorlik_engine::Doc::build(recipe_text, base);
    // No document at all ends the call. A document whose build_ok is not true carries on: its
    // files are written and its pictures drawn, and isError at the end tells the caller.
    if (!doc) return error_result("recipe could not be parsed: " + pretty_text(result));

    // The input is never replaced by an output, however the paths are
    // spelled: a recipe named like an output in its own folder is refused
    // before anything is written.
    if (input) {
        // All three model formats are checked, even those not asked for. With recipe_path
        // "w/ring.recipe.json", name "ring" and out_dir "w", the first planned file is the input
        // itself, and the call is refused.
        std::vector<fs::path> planned{out_dir / (name + ".recipe.json")};
        for (const char* format : {"3dm", "stl", "glb"}) planned.push_back(out_dir / (name + "." + format));
        for (const fs::path& file : planned)
            if (gw::sameFile(file.string(), *input))
                return error_result("cannot write " + text_of(file) +
                                    ": it is the input file; give another output folder with out_dir");
    }

    fs::create_directories(out_dir, ec);
    {
        std::string ignored;
        gw::writeFileReplacing((out_dir / (name + ".recipe.json")).string(), recipe_text, ignored);
    }

    std::vector<std::string> formats{"3dm", "stl", "glb"};
    // A given array replaces the three defaults, so an empty one writes no model file, though the
    // recipe is still saved. Anything but an array keeps the defaults, and items that are not
    // strings are dropped.
    if (const auto it = arguments.find("formats"); it != arguments.end() && it->is_array()) {
        formats.clear();
        for (const json& item : *it)
            if (item.is_string()) formats.push_back(item.get<std::string>());
    }
    std::vector<std::string> outputs;
    // A file that could not be written fails the call and says why; the
    // outputs name only files that are on disk.
    std::vector<std::string> failures;
    for (const std::string& format : formats) {
        const fs::path file = out_dir / (name + "." + format);
        vorlik_engine::Status written;
        // Filled only when the part export succeeds, so the list of outputs below can add it
        // without asking for the format.
        std::vector<std::string> parts;
        if (format == "3dm") {
            written = doc->save_3dm(file, 0);
        } else if (format == "stl") {
            written = doc->export_stl(file);
            // The parts are exported only after the whole model has been written as STL; an error
            // from them takes the place of the good status and counts as a failure of this format.
            if (written) {
                auto part_files = export_part_stls(*doc, out_dir, name);
                if (part_files)
                    parts = std::move(part_files).value();
                else
                    written = part_files.error();
            }
        } else if (format == "glb") {
            written = doc->export_glb(file);
        } else {
            // A format name that is not known is passed over: it is neither an output nor a
            // failure.
            continue;
        }
        if (!written) {
            failures.push_back(format + " failed: " + written.error().message);
            continue;
        }
        outputs.insert(outputs.end(), parts.begin(), parts.end());
        outputs.push_back(text_of(file));
    }

    // Must be read before the next line moves the result away.
    const bool build_ok = ok_is_true(result, "build_ok");
    // Fitting happens before the output paths are added, so it does not see or shorten them.
    const json fitted = cap::fit(std::move(result), cap::kBudget, kBuildHint);
    json content = json::array();
    // Failures go in front of the result text. finish takes the first text item as the result, but
    // it stops earlier when isError is set, and any failure here sets it.
    if (!failures.empty()) {
        std::string why;
        for (const std::string& failure : failures) why += (why.empty() ? "" : "\n") + failure;
        content.push_back(text(why));
    }
    content.push_back(text(adding_outputs(fitted, outputs)));
    render::Options options;
    options.mode = render::DisplayMode::rendered;
    for (json& item : doc_images_with(*doc, views(arguments, {"iso", "top"}), image_width(arguments), options))
        content.push_back(std::move(item));
    // One failed format is enough to flag the call, even if the build went well and the other
    // files were saved.
    return json{{"content", std::move(content)}, {"isError", !build_ok || !failures.empty()}};
}

json Server::vorlik_render(const json& arguments) {
    const auto path = str_arg(arguments, "path");
    if (!path) return error_result("path required");
    // Display options are checked before the model is loaded, so a bad one costs no file reading.
    auto options = render::Options::from_args(render::DisplayMode::rendered, render::json_lookup(arguments));
    if (!options) return error_result(options.error().message);
    auto loaded = load_named(*path);
    if (!loaded) return error_result(loaded.error().message);
    return plain_result(items_of(doc_images_with(loaded.value().doc, views(arguments, {"iso", "top", "front"}),
                                                 image_width(arguments), options.value())));
}

// Draws one layout, or two for comparison. The first takes its stones from the arguments or from a
// session, the optional second from a file or inline JSON; draw then gets them in that order with
// their labels.
json Server::stone_map(const json& arguments) {
    std::vector<stonemap::Layout> layouts;
    std::vector<stonemap::MapStone> stones;
    if (const auto given = arguments.find("stones"); given != arguments.end()) {
        stones = stonemap::from_json(*given);
    } else {
        // find is used so that asking for an unknown session does not create an empty one.
        const auto session = sessions_.find(session_id(arguments));
        if (session == sessions_.end())
            return error_result("no stones: give `stones` (a plan's) or build in a session first");
        // The session's own model is asked for its stones, and the reply goes through the same
        // parser as stones given by the caller.
        stones = stonemap::from_json(session->second.model.command(json{{"command", "stones"}}));
    }
    const auto label = str_arg(arguments, "label");
    layouts.emplace_back(label ? std::string(*label) : std::string("this layout"), std::move(stones));
    if (const auto compare = arguments.find("compare"); compare != arguments.end()) {
        std::vector<stonemap::MapStone> other;
        // A string is taken as a path and gets the same check as other named files; any other
        // value is parsed as the stones themselves.
        if (compare->is_string()) {
            const std::string path = compare->get<std::string>();
            if (auto why = unreadable(path)) return error_result(*why);
            auto read = stonemap::from_path(path);
            if (!read) return error_result(read.error().message);
            other = std::move(read).value();
        } else {
            other = stonemap::from_json(*compare);
        }
        const auto compare_label = str_arg(arguments, "compare_label");
        layouts.emplace_back(compare_label ? std::string(*compare_label) : std::string("compared with"),
                             std::move(other));
    }
    // An array replaces these names entirely, and one without strings leaves the list empty for
    // draw.
    std::vector<std::string> view_names{"top", "front", "right"};
    if (const auto given = arguments.find("views"); given != arguments.end() && given->is_array()) {
        view_names.clear();
        for (const json& item : *given)
            if (item.is_string()) view_names.push_back(item.get<std::string>());
    }
    std::uint32_t tile = 520;
    if (const auto given = arguments.find("tile"); given != arguments.end()) {
        // Stays empty for negative numbers, fractions and other types, and the tile then keeps
        // 520. Whole numbers are clamped to 200 to 1200: 50 gives 200 and 1500 gives 1200.
        std::optional<std::uint64_t> n;
        if (given->is_number_unsigned())
            n = given->get<std::uint64_t>();
        else if (given->is_number_integer() && given->get<std::int64_t>() >= 0)
            n = static_cast<std::uint64_t>(given->get<std::int64_t>());
        if (n) tile = *n < 200 ? 200 : *n > 1200 ? 1200 : static_cast<std::uint32_t>(*n);
    }
    auto drawing = stonemap::draw(layouts, view_names, tile);
    if (!drawing) return error_result(drawing.error().message);
    return plain_result(json::array({text(drawing.value().text), png_item(drawing.value().png)}));
}

// Expands a template into a list of commands and runs it as one model_command batch, so a template
// goes through the same code as commands sent by the client.
json Server::template_build(const json& arguments) {
    const auto name = str_arg(arguments, "template");
    if (!name) return error_result("give `template` (a name, or a template file's path)");
    auto found = templates::find(std::string(*name));
    if (!found) return error_result(found.error().message);
    // A reference into `found`, which must outlive the uses of the template below.
    const json& tmpl = found.value().second;
    json settings = json::object();
    if (const auto params = arguments.find("params"); params != arguments.end() && params->is_object())
        settings = *params;
    auto expanded = templates::expand(tmpl, settings);
    if (!expanded) return error_result("template " + std::string(*name) + ": " + expanded.error().message);
    // Only the boolean true makes a dry run. It returns the values and commands before any session
    // is touched.
    if (const auto dry = arguments.find("dry_run"); dry != arguments.end() && dry->is_boolean() && dry->get<bool>())
        return json_result(
            json{{"ok", true}, {"values", expanded.value().values}, {"commands", expanded.value().commands}});
    // contains has to come first: reading a missing key of a const object with [] is undefined.
    // Without a usable name, the name the caller gave is the title.
    const std::string title =
        tmpl.contains("name") && tmpl["name"].is_string() ? tmpl["name"].get<std::string>() : std::string(*name);
    json request{{"batch", expanded.value().commands}, {"group", "Template " + title}};
    // Only keys the caller sent are copied, so model_tool can tell an absent setting from a given
    // one.
    for (const char* key : {"session", "views", "image_size", "mode", "full"})
        if (const auto it = arguments.find(key); it != arguments.end()) request[key] = *it;
    json result = model_tool("model_command", std::move(request));
    // The values used are told first, ahead of the batch's own items. has_structured_content does
    // not list template_build, so this sentence in front is not parsed as a result under that
    // name.
    if (result.is_object() && result.contains("content") && result["content"].is_array())
        result["content"].insert(result["content"].begin(),
                                 text("template " + title + " with " +
                                      expanded.value().values.dump(-1, ' ', false, json::error_handler_t::replace)));
    return result;
}

}  // namespace vorlik::mcp
