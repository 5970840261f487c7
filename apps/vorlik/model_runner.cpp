#include "apps/vorlik/model_runner.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string_view>
#include <utility>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/mcp_save.h"
#include "bridge/refs.h"
#include "engine/text.h"
#include "kernel/base/file_input.h"
#include "kernel/base/file_output.h"
#include "kernel/base/json_depth.h"
#include "render/camera.h"
#include "render/render_files.h"

namespace vorlik {

using nlohmann::json;

namespace {

std::string trim(std::string_view s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool succeeded(const json& result) {
    return result.is_object() && result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
}

// A batch is text, a few bytes a command: a million commands stay under
// this. Anything larger is not a batch, and reading it whole would only
// exhaust memory.
constexpr std::uint64_t kMaxCommandsBytes = std::uint64_t{64} << 20;

std::string readSource(const std::string& source) {
    const std::string tooLarge = "the commands are larger than " + gw::sizeText(kMaxCommandsBytes);
    if (source == "-") {
        std::string text;
        char chunk[1 << 16];
        while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
            if (text.size() > kMaxCommandsBytes) fail(tooLarge);
        }
        if (std::cin.bad()) fail("standard input could not be read");
        return text;
    }
    // Only a regular file is read: a FIFO would block and a device such as
    // /dev/zero never ends.
    std::string text, why;
    bool over = false;
    if (!gw::readInputFile(source, kMaxCommandsBytes, text, why, &over)) fail(source + ": " + (over ? tooLarge : why));
    return text;
}

// An export_* command, as written (before references are resolved).
bool isExport(const json& command) {
    if (!command.is_object()) return false;
    const auto name = command.find("command");
    return name != command.end() && name->is_string() && name->get<std::string>().rfind("export_", 0) == 0;
}

// A command that writes the file its "path" names: an export_* command,
// or production's casting.
bool writesPath(const json& command) {
    if (isExport(command)) return true;
    const auto name = command.find("command");
    return name != command.end() && name->is_string() && name->get<std::string>() == "production";
}

// Why the command may not run because it would write over one of the
// files the commands came from; "" when it may.
std::string overInput(const json& command, const std::vector<std::string>& inputs) {
    if (!command.is_object() || !writesPath(command)) return {};
    const auto path = command.find("path");
    if (path == command.end() || !path->is_string()) return {};
    for (const std::string& input : inputs)
        if (gw::sameFile(path->get<std::string>(), input))
            return "cannot write over '" + path->get<std::string>() + "', the file the commands were read from";
    return {};
}

bool endsWithStl(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".stl";
}

// A signed 32-bit decimal with an optional sign; anything else is 0.
std::int32_t versionOption(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*text, &used, 10);
        if (used != text->size() || v < INT32_MIN || v > INT32_MAX) return 0;
        return std::int32_t(v);
    } catch (...) {
        return 0;
    }
}

// Pictures of the model after its commands, beside the output (or in the
// current folder as "model_<view>.png"). Rendering never changes whether
// the run succeeded; a bad render option ends the program.
void render_model(const Args& args, const vorlik_engine::Model& model, const std::string& views,
                  nlohmann::json& outputs) {
    const std::optional<std::string> out = args.opt("out");
    std::filesystem::path folder = ".";
    std::string base = "model";
    if (out) {
        const std::filesystem::path parent = std::filesystem::path(*out).parent_path();
        if (!parent.empty()) folder = parent;
        base = stem(*out);
    }
    auto renderer = vorlik_render::Renderer::headless();
    if (!renderer) {
        std::cerr << "render: " << renderer.error().message << '\n';
        return;
    }
    const vorlik_render::Scene scene = render::model_scene_where(renderer.value(), model, std::nullopt, false);
    const auto [width, height] = render::parse_size(args.opt("size"));
    auto options = render::Options::from_args(render::DisplayMode::shaded,
                                              [&args](std::string_view key) { return args.opt(key); });
    if (!options) fail(options.error().message);
    auto written = render::render_files_with(renderer.value(), scene, vorlik_render::camera::view_list(views), width,
                                             height, options.value(), folder, base);
    if (!written) {
        std::cerr << "render: " << written.error().message << '\n';
        return;
    }
    for (const std::filesystem::path& path : written.value()) outputs.push_back(path.string());
}

// The message for a command nested past the reader's bound: the line is
// named by its start, since it can be as long as the nesting is deep.
std::string nestedTooDeeply(const std::string& text) {
    constexpr std::size_t kShown = 40;
    const std::string start = text.size() > kShown ? text.substr(0, kShown) + "..." : text;
    return start + ": nested more than " + std::to_string(gw::kMaxJsonDepth) + " levels deep";
}

// A failure reply for a command that ran out of memory; nothing else
// escapes a command as an exception.
json outOfMemory(const json& name) {
    return json{{"ok", false}, {"command", name}, {"error", "out of memory"}};
}

// Compact JSON text laid out as `pretty` lays it out: a line for each
// member and element, two spaces a level, empty objects and arrays kept on
// one line. Strings are copied as they stand: both layouts escape alike.
void writePrettyText(std::ostream& out, const std::string& text, int indent) {
    std::string laid;
    laid.reserve(text.size() * 2);
    const auto newline = [&laid](int spaces) {
        laid += '\n';
        laid.append(std::size_t(spaces), ' ');
    };
    int depth = indent;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t from = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            laid.append(text, from, i - from + 1);
        } else if (c == '{' || c == '[') {
            if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
                laid += c;
                laid += text[++i];
            } else {
                laid += c;
                depth += 2;
                newline(depth);
            }
        } else if (c == '}' || c == ']') {
            depth -= 2;
            newline(depth);
            laid += c;
        } else if (c == ',') {
            laid += ',';
            newline(depth);
        } else if (c == ':') {
            laid += ": ";
        } else {
            laid += c;
        }
    }
    out.write(laid.data(), std::streamsize(laid.size()));
}

// The summary as `pretty` gives it, written straight to the output, the
// results one at a time: a batch of a few hundred thousand commands would
// otherwise build all its text at once. When some text is not UTF-8 the
// line is empty, as `pretty` leaves it.
void printSummary(json summary, const BatchResults& results) {
    summary["results"] = json::array();
    std::string frame;
    try {
        frame = summary.dump(2);
    } catch (const std::exception&) {
        std::cout << '\n';
        return;
    }
    if (!results.printable()) {
        std::cout << '\n';
        return;
    }
    // Members of the summary itself are the only lines two spaces deep.
    const std::string slot = "\n  \"results\": []";
    const std::size_t at = frame.find(slot);
    if (results.empty() || at == std::string::npos) {
        std::cout << frame << '\n';
        return;
    }
    std::cout.write(frame.data(), std::streamsize(at));
    std::cout << "\n  \"results\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::cout << (i == 0 ? "\n    " : ",\n    ");
        results.write_pretty(std::cout, i, 4);
    }
    std::cout << "\n  ]";
    const std::size_t rest = at + slot.size();
    std::cout.write(frame.data() + rest, std::streamsize(frame.size() - rest));
    std::cout << '\n';
}

}  // namespace

bool reply_text_ok(std::string_view t) {
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    const auto blanks = [&] {
        while (i < t.size() && blank(t[i])) ++i;
    };
    // Past the string that starts at i; false when it does not end.
    const auto skipString = [&] {
        for (++i; i < t.size(); ++i) {
            if (t[i] == '\\') {
                ++i;
            } else if (t[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    blanks();
    if (i >= t.size() || t[i] != '{') return false;
    ++i;
    int depth = 1;
    bool ok = false;
    bool atKey = true;  // the next string at depth 1 is a key
    while (i < t.size() && depth > 0) {
        const char c = t[i];
        if (c == '"') {
            const std::size_t from = i;
            if (!skipString()) return false;
            if (depth != 1 || !atKey) continue;
            const std::string_view key = t.substr(from + 1, i - from - 2);
            if (key.find('\\') != std::string_view::npos) return false;
            blanks();
            if (i >= t.size() || t[i] != ':') return false;
            ++i;
            blanks();
            atKey = false;
            if (key != "ok") continue;
            ok = t.compare(i, 4, "true") == 0 && i + 4 < t.size() &&
                 (t[i + 4] == ',' || t[i + 4] == '}' || blank(t[i + 4]));
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            atKey = true;
        }
        ++i;
    }
    return depth == 0 && ok;
}

void BatchResults::push_text(std::string reply) { kept_.emplace_back(std::move(reply)); }

void BatchResults::push_back(json result) {
    try {
        kept_.emplace_back(result.dump());
    } catch (const json::exception&) {
        ++unprintable_;
        kept_.emplace_back(std::move(result));
    }
}

json BatchResults::at(std::size_t i) const {
    if (const auto* text = std::get_if<std::string>(&kept_[i])) return json::parse(*text);
    return std::get<json>(kept_[i]);
}

vorlik_bridge::Results BatchResults::for_references() const {
    return {kept_.size(), [this](std::size_t i) -> const json& {
                if (const auto* whole = std::get_if<json>(&kept_[i])) return *whole;
                auto found = read_.find(i);
                if (found == read_.end()) found = read_.emplace(i, at(i)).first;
                return found->second;
            }};
}

void BatchResults::write_pretty(std::ostream& out, std::size_t i, int indent) const {
    if (const auto* text = std::get_if<std::string>(&kept_[i])) {
        writePrettyText(out, *text, indent);
        return;
    }
    // Kept as it came because it cannot be written; never reached by the
    // summary, which checks first.
    out << "null";
}

std::string batch_too_long(std::size_t count, const std::string& what, const std::string& rest) {
    if (count <= kMaxBatchCommands) return {};
    return what + " holds " + std::to_string(count) + " commands, more than the " +
           std::to_string(kMaxBatchCommands) + " one batch runs: " + rest;
}

std::variant<std::vector<json>, std::string> parse_commands(const std::string& text) {
    std::vector<json> commands;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        from = end + 1;
        if (line.empty() || line.rfind("//", 0) == 0 || line.front() == '#') continue;
        try {
            commands.push_back(gw::parseJsonBounded(line));
        } catch (const gw::JsonTooDeep&) {
            return nestedTooDeeply(line);
        } catch (const json::exception& e) {
            return line + ": " + e.what();
        }
    }
    return commands;
}

std::pair<BatchResults, bool> run_batch(vorlik_engine::Model& model, std::vector<json> commands,
                                        const std::vector<std::string>& inputs, std::vector<json>* exported) {
    BatchResults results;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        json original = std::move(commands[i]);
        commands[i] = json();
        const json name = original.is_object() && original.contains("command") ? original["command"] : json(nullptr);
        json result;
        try {
            std::variant<json, std::string> resolved;
            if (vorlik_bridge::may_hold_refs(original)) {
                resolved = vorlik_bridge::resolve_refs(original, results.for_references());
                results.forget_read();
            } else {
                resolved = std::move(original);
            }
            if (auto* message = std::get_if<std::string>(&resolved)) {
                result = json{{"ok", false}, {"command", name}, {"error", *message}};
            } else {
                json command = std::move(std::get<json>(resolved));
                // Batch commands run for real, never as previews.
                if (command.is_object()) command.erase("preview");
                if (std::string why = overInput(command, inputs); !why.empty()) {
                    result = json{{"ok", false}, {"command", name}, {"error", why}};
                } else {
                    // A reply that succeeded is kept as the text it came as;
                    // only a failure, or an export's path, is read.
                    std::string reply = model.command_text(command);
                    const bool exports = exported && isExport(command);
                    if (!exports && reply_text_ok(reply)) {
                        results.push_text(std::move(reply));
                        continue;
                    }
                    result = vorlik_engine::jsonOf(std::move(reply));
                    // What an export wrote stays on disk whatever follows.
                    if (exports && succeeded(result) && result.is_object() && result.contains("path") &&
                        result["path"].is_string())
                        exported->push_back(result["path"]);
                }
            }
        } catch (const std::bad_alloc&) {
            result = outOfMemory(name);
        }
        if (!succeeded(result)) {
            if (result.is_object()) {
                result["index"] = i + 1;
                if (result.contains("error") && result["error"].is_string())
                    result["error"] = "command " + std::to_string(i + 1) + " (" +
                                      (name.is_string() ? name.get<std::string>() : std::string("?")) +
                                      "): " + result["error"].get<std::string>();
            }
            results.push_back(std::move(result));
            return {std::move(results), false};
        }
        results.push_back(std::move(result));
    }
    return {std::move(results), true};
}

int run_commands(const Args& args, vorlik_engine::Model& model, std::vector<json> commands, const json& extra,
                 const std::vector<std::string>& inputs) {
    std::vector<json> exported;
    auto [results, allOk] = run_batch(model, std::move(commands), inputs, &exported);
    bool ok = allOk;
    // What the exports wrote stays on disk whatever follows, so it is
    // listed even when a later command fails.
    json outputs = json::array();
    for (json& path : exported) outputs.push_back(std::move(path));
    if (const auto out = args.opt("out")) {
        if (!allOk) {
            std::cerr << "not saved to " << *out << ": a command failed\n";
        } else if (endsWithStl(*out)) {
            const json reply = mcp::save_stl([&](json c) { return model.command(c); }, *out, json());
            if (reply.is_object() && reply.contains("part_paths") && reply["part_paths"].is_array())
                for (const json& part : reply["part_paths"])
                    if (part.is_object() && part.contains("path") && part["path"].is_string())
                        outputs.push_back(part["path"]);
            if (succeeded(reply)) {
                outputs.push_back(*out);
            } else {
                const std::string why = reply.is_object() && reply.contains("error") && reply["error"].is_string()
                                            ? reply["error"].get<std::string>()
                                            : std::string("the STL could not be written");
                std::cerr << "save: " << why << '\n';
                ok = false;
            }
        } else {
            const auto saved = model.save(*out, versionOption(args.opt("version")));
            if (saved) {
                outputs.push_back(*out);
            } else {
                std::cerr << "save: " << saved.error().message << '\n';
                ok = false;
            }
        }
    }
    if (const auto views = args.opt("render")) render_model(args, model, *views, outputs);

    const auto [undo, redo] = model.history();
    json summary{{"objects", model.object_count()},
                 {"ok", ok},
                 {"outputs", outputs},
                 {"redo", redo ? json(*redo) : json(nullptr)},
                 {"undo", undo ? json(*undo) : json(nullptr)}};
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) summary[key] = value;
    printSummary(std::move(summary), results);
    std::cout.flush();
    return ok ? 0 : 2;
}

int run_model(const Args& args) {
    std::optional<vorlik_engine::Model> model;
    if (const auto open = args.opt("open")) {
        auto opened = vorlik_engine::Model::open(*open);
        if (!opened) fail(opened.error().message);
        model.emplace(std::move(opened).value());
    } else {
        model.emplace();
    }
    std::optional<std::string> source = args.opt("run");
    if (!source && !args.positional.empty()) source = args.positional.front();
    // The commands file is never replaced by the run's own outputs.
    std::vector<std::string> inputs;
    if (source && *source != "-") {
        inputs.push_back(*source);
        // The sculpt's saves and exports, which no command here names,
        // ask the model.
        model->add_input(*source, "the file the commands were read from");
    }
    if (const auto out = args.opt("out"); out && source && *source != "-" && gw::sameFile(*out, *source))
        fail("cannot write " + *out + ": it is the commands file; give another path with -o");
    std::string text = trim(source ? readSource(*source) : std::string());

    std::vector<json> commands;
    // Read through the bounded reader: a batch nested without end is
    // refused here, before any walk of it could overflow the stack.
    json whole;
    bool oneValue = false;
    try {
        whole = gw::parseJsonBounded(text);
        oneValue = true;
    } catch (const gw::JsonTooDeep&) {
        fail(nestedTooDeeply(text));
    } catch (const json::exception&) {
        // Not one JSON value: read as one command per line below.
    }
    if (!text.empty() && oneValue) {
        if (whole.is_array()) {
            commands.reserve(whole.size());
            for (json& c : whole) commands.push_back(std::move(c));
            whole = json();
        } else if (whole.is_object()) {
            commands.push_back(std::move(whole));
        } else {
            fail("expected a command object or an array of them");
        }
    } else {
        auto parsed = parse_commands(text);
        if (auto* message = std::get_if<std::string>(&parsed)) fail(*message);
        commands = std::move(std::get<std::vector<json>>(parsed));
    }
    text = std::string();  // the commands are read; the batch runs without their text
    if (std::string why = batch_too_long(
            commands.size(), source && *source != "-" ? "'" + *source + "'" : std::string("standard input"),
            "give at most that many a run, and run the rest on the file it saves (--open)");
        !why.empty())
        fail(why);
    return finish(run_commands(args, *model, std::move(commands), json::object(), inputs));
}

}  // namespace vorlik
