/*
 * Turns a parsed command line into one of four template actions. Listing needs no template and
 * returns first; the other actions look the named template up, gather its settings from the
 * options, and then either print the stored document or expand it. Expansion yields a command list
 * and the computed values, which are printed as they are or run as one batch on a fresh model. Bad
 * input at any stage ends through fail.
 */
#include "apps/vorlik/template_command.h"

#include "apps/vorlik/model_runner.h"

#include <string>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/template_expand.h"
#include "apps/vorlik/template_files.h"
#include "apps/vorlik/template_formula.h"

namespace vorlik {

namespace t = templates;

const std::string_view kTemplateUsage =
    "vorlik template list | show <name> | expand <name> | build <name> [--params JSON] [--set k=v,...] "
    "[-o out.3dm]";

namespace {

constexpr std::string_view kShortUsage = "vorlik template list | show <name> | expand <name> | build <name>";

std::string trimmed(std::string_view text) { return std::string(t::trim_space(text)); }

// Text that is not valid JSON, or is nested past the limit, stays a string: 2.5 becomes a number
// and true a boolean, but oval stays text.
nlohmann::json set_value(const std::string& text) {
    if (t::nesting_within(text, t::kMaxJsonNesting)) {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return text;
}

int print_list() {
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : t::dirs()) folders.push_back(t::path_text(folder));
    return print_json({{"folders", folders}, {"ok", true}, {"templates", t::list()}});
}

}  // namespace

nlohmann::json template_settings(const Args& args) {
    nlohmann::json settings = nlohmann::json::object();
    if (const auto params = args.opt("params")) {
        // Depth is measured on the raw text, so no tree deeper than the limit is built.
        if (!t::nesting_within(*params, t::kMaxJsonNesting)) {
            fail("--params: the JSON is nested more than " + std::to_string(t::kMaxJsonNesting) + " levels deep");
        }
        try {
            settings = nlohmann::json::parse(*params);
        } catch (const nlohmann::json::exception& e) {
            fail(std::string("--params: ") + e.what());
        }
        // The --set loop below assigns by key, which the JSON library refuses on an array or a
        // number.
        if (!settings.is_object()) {
            fail(std::string("--params: give a JSON object of settings, not ") + settings.type_name());
        }
    }
    if (const auto set = args.opt("set")) {
        std::size_t start = 0;
        // For "a=1,b=2" (size 7) start goes 0, 4, 8 and the loop ends. Commas split before any
        // JSON is read, so a list such as [1,2] has to come through --params.
        while (start <= set->size()) {
            std::size_t end = set->find(',', start);
            if (end == std::string::npos) end = set->size();
            const std::string piece = set->substr(start, end - start);
            start = end + 1;
            if (trimmed(piece).empty()) continue;
            const std::size_t equals = piece.find('=');
            if (equals == std::string::npos) fail("--set " + piece + ": use name=value");
            // Only the first equals sign separates, so the value may contain more. A repeated name
            // keeps its last value, and --set overrides --params.
            settings[trimmed(piece.substr(0, equals))] = set_value(trimmed(piece.substr(equals + 1)));
        }
    }
    return settings;
}

int run_template(const Args& args) {
    if (args.positional.empty()) fail(kUsage);
    const std::string& action = args.positional[0];
    if (action == "list") return print_list();
    if (args.positional.size() < 2) fail(kTemplateUsage);
    const std::string& name = args.positional[1];
    auto found = t::find(name);
    if (!found) fail(found.error().message);
    const auto& [path, document] = found.value();
    // Read before the action is examined, so a bad option ends show too, although show prints the
    // document without applying settings.
    const nlohmann::json settings = template_settings(args);
    if (action == "show") {
        return print_json({{"ok", true}, {"path", t::path_text(path)}, {"template", document}});
    }
    if (action != "expand" && action != "build") fail(kShortUsage);
    auto expanded = t::expand(document, settings);
    if (!expanded) fail("template " + name + ": " + expanded.error().message);
    if (action == "expand") {
        return print_json(
            {{"commands", expanded.value().commands}, {"ok", true}, {"values", expanded.value().values}});
    }
    // Building runs the commands on a new editable model as one batch, with
    // the template's name and values added to the runner's summary.
    std::vector<nlohmann::json> commands;
    const nlohmann::json& listed = expanded.value().commands;
    if (listed.is_array())
        for (const nlohmann::json& c : listed) commands.push_back(c);
    const nlohmann::json extra{
        {"template", document.contains("name") && document["name"].is_string() ? document["name"] : nlohmann::json(name)},
        {"values", expanded.value().values}};
    // An empty string means the batch fits; the check comes before any command runs.
    if (std::string why = batch_too_long(commands.size(), "template " + name,
                                         "give settings that make fewer, or build it in parts");
        !why.empty())
        fail(why);
    vorlik_engine::Model model;
    return finish(run_commands(args, model, std::move(commands), extra));
}

}  // namespace vorlik
