/*
 * Serves the model tools of a session by sending them as requests to a running Vorlik window and
 * shaping the replies into tool results. attach_tool tries a new Attached with describe() and puts
 * it in the table once the window has answered; tool() then turns each tool name and its arguments
 * into a request made through Attached::call. A failed request comes back as a string in the
 * variant and a reply as JSON, so callers test for the string first. Pictures arrive as base64 and
 * pass through decode64 before they are returned or written to disk.
 */
#include "apps/vorlik/attach.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/mcp_args.h"
#include "apps/vorlik/mcp_budget.h"
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_save.h"
#include "kernel/base/file_output.h"
#include "render/camera.h"
#include "render/picture_names.h"

namespace vorlik::attach {

using json = nlohmann::json;
using mcp::error_result;
using mcp::json_result;
using mcp::text;

namespace {

// Failures arrive as plain text, so the wording decides whether the connection is lost.
// Attached::call relies on these phrases: if the client's messages change, a dead connection would
// be kept and used again. Other errors, such as a refused command, leave the connection in place.
bool broken(const std::string& message) {
    return message.find("went away") != std::string::npos || message.find("closed the connection") != std::string::npos ||
           message.find("no answer") != std::string::npos;
}

// The is_object test lets callers pass arguments that are null or another JSON type; these count
// as having no keys.
bool has(const json& arguments, const char* key) { return arguments.is_object() && arguments.contains(key); }

// A missing or non-boolean "ok" counts as failure here, while attach_tool takes a missing one as
// success.
bool answer_ok(const json& answer) {
    return answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
}

// The window with the process id, among those running.
std::variant<vorlik_bridge::Info, std::string> window_of(std::uint32_t pid) {
    // Listed afresh on each call, so a window closed since the last connection is no longer found.
    // The names gathered in the loop are used only when no process id matches.
    const std::vector<vorlik_bridge::Info> running = vorlik_bridge::list();
    if (running.empty()) return std::string("no Vorlik window is running (start the app, then attach again)");
    std::string names;
    for (const auto& w : running) {
        if (w.pid == pid) return w;
        names += (names.empty() ? "" : ", ") + w.title + " (pid " + std::to_string(w.pid) + ")";
    }
    return "no Vorlik window matches \"" + std::to_string(pid) + "\"; running: " + names;
}

// Strict base64: no line breaks, and the length must be a multiple of four. Empty text decodes to
// an empty vector, not to nullopt, so callers that need a picture test for emptiness themselves.
// For example, "TWE=" gives the digits 19, 22 and 4: after the second, 12 bits are held and 1238
// >> 4 yields 77; after the third, 10 bits are held and the next byte is 97. The two bits left
// over are dropped.
std::optional<std::vector<std::uint8_t>> decode64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    unsigned value = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else if (c == '=' && i + 2 >= text.size()) {
            // Reached only for "=" in the last two places, so at most two padding characters are
            // accepted.
            ++padding;
            continue;
        } else
            return std::nullopt;
        // A digit after padding is malformed: "TW=E" is refused here, although its length and
        // characters are valid.
        if (padding) return std::nullopt;
        // Old bits run off the top of value on long input. That is harmless: unsigned shifts are
        // well defined, and only the low bits counted by `bits` are still needed.
        value = (value << 6) | unsigned(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
        }
    }
    return out;
}

json image_item(const json& data) { return json{{"type", "image"}, {"data", data}, {"mimeType", "image/png"}}; }

// A picture from the window, or the text saying it is not one.
json picture_item(const json& data, std::string_view what) {
    // Decoding serves only as a check; the original text is what gets sent on. A picture that is
    // missing, null, empty or malformed becomes a text item, so the rest of the result still
    // reaches the agent.
    if (data.is_string() && !data.get_ref<const std::string&>().empty() && decode64(data.get<std::string>()))
        return image_item(data);
    return text(std::string(what) + ": the window's picture is not valid base64");
}

// Shared by model_compare and picture_overlay, whose replies hold the measurements under `member`
// and the picture under "png". Missing measurements are shown as null, and a missing picture as
// picture_item's message, so a partial reply is not turned into an error result.
json pictured(const std::variant<json, std::string>& answer, const char* member, const char* caption, const char* what) {
    if (auto* message = std::get_if<std::string>(&answer)) return error_result(*message);
    const json& value = std::get<json>(answer);
    const json numbers = value.is_object() && value.contains(member) ? value[member] : json(nullptr);
    const json png = value.is_object() && value.contains("png") ? value["png"] : json(nullptr);
    return json{{"content", json::array({text(pretty(numbers)), text(caption), picture_item(png, what)})}};
}

}  // namespace

std::variant<json, std::string> Attached::call(const std::string& method, json params) {
    if (!client) {
        // The empty string is a placeholder that both branches below overwrite.
        std::variant<vorlik_bridge::Client, std::string> made = std::string();
        if (pid) {
            // The process reached before, and no other: a new window whose
            // title happens to hold these digits is another document.
            auto found = window_of(*pid);
            if (auto* message = std::get_if<std::string>(&found)) return *message;
            made = vorlik_bridge::Client::connect(std::get<vorlik_bridge::Info>(found));
        } else {
            made = vorlik_bridge::Client::attach(target);
        }
        if (auto* message = std::get_if<std::string>(&made)) return *message;
        // Stored only after the connection succeeded. After a failed attempt client stays empty,
        // so the next call tries again.
        client.emplace(std::move(std::get<vorlik_bridge::Client>(made)));
        // From here on the session is bound to this process. Without the stored pid, a reconnect
        // after a break would go by target again, and a blank target could then reach a different
        // window.
        pid = client->info().pid;
        target = std::to_string(*pid);
    }
    auto answer = client->call(method, std::move(params));
    // The failed request is not sent again; its message goes back to the caller. pid survives the
    // reset, so the next call reconnects to the same process.
    if (auto* message = std::get_if<std::string>(&answer); message && broken(*message)) client.reset();
    return answer;
}

// Goes through call(), so on a new Attached this is what makes the connection and fixes pid. A
// state that is not an object is returned as it came, for attach_tool to judge.
json Attached::describe() {
    auto answer = call("state", json::object());
    if (auto* message = std::get_if<std::string>(&answer)) return json{{"ok", false}, {"error", *message}};
    json state = std::move(std::get<json>(answer));
    if (state.is_object()) {
        if (client) state["attached"] = client->info().public_form();
        state.erase("selected");
    }
    return state;
}

json windows() {
    json list = json::array();
    for (const auto& w : vorlik_bridge::list()) list.push_back(w.public_form());
    return list;
}

json attach_tool(Table& table, std::string_view name, const std::string& id, const json& arguments) {
    // Every name other than model_detach is treated as an attach, so the caller must pass only
    // these two tools.
    if (name == "model_detach") {
        // Erasing the entry also destroys its client. Detaching a session that has no entry
        // reports ok false and changes nothing.
        const bool was = table.erase(id) > 0;
        if (was) return json_result(json{{"ok", true}, {"session", id}, {"error", nullptr}});
        return json_result(json{{"ok", false}, {"session", id}, {"error", "this session is not attached"}});
    }
    // Built apart from the table, so an attach that fails leaves the session's earlier attachment
    // as it was. Without a string "app", target stays unset.
    Attached fresh;
    if (has(arguments, "app") && arguments["app"].is_string()) fresh.target = arguments["app"].get<std::string>();
    json answer = fresh.describe();
    if (answer.is_null()) answer = json::object();
    if (!answer.is_object()) {
        // A state that is neither an object nor null tells nothing about the
        // window: not attached.
        answer = json{{"ok", false}, {"error", "the Vorlik window's state is not an object"}};
    }
    // Added before the failure return below, so an agent whose attach failed still sees which
    // windows it could name.
    answer["windows"] = windows();
    // Only an explicit ok false stops the attach; a state without "ok", including the empty object
    // made from null, is accepted.
    if (answer.contains("ok") && answer["ok"].is_boolean() && !answer["ok"].get<bool>()) return json_result(answer);
    answer["session"] = id;
    // emplace does not overwrite an existing key, so without the erase a second attach would keep
    // the old window. The connection opened by describe() moves into the table with fresh.
    table.erase(id);
    table.emplace(id, std::move(fresh));
    return json_result(answer);
}

// Arguments of an unexpected type fall back to a default or are left out rather than refused: a
// call without usable arguments asks for the view "viewport" at width 640.
json render_params(const json& arguments) {
    std::vector<std::string> names;
    const json views = has(arguments, "views") ? arguments["views"] : json(nullptr);
    if (views.is_array()) {
        for (const json& v : views)
            if (v.is_string()) names.push_back(v.get<std::string>());
    } else if (views.is_string()) {
        const std::string text = views.get<std::string>();
        if (text.find("viewport") != std::string::npos) {
            // Text that mentions the viewport is split by hand at ";" instead of going to
            // view_list: "viewport;top" gives "viewport" and "top". Pieces are neither trimmed nor
            // dropped when empty, so "viewport;" also gives an empty name.
            std::size_t start = 0;
            for (std::size_t at; (at = text.find(';', start)) != std::string::npos; start = at + 1)
                names.push_back(text.substr(start, at - start));
            names.push_back(text.substr(start));
        } else {
            names = vorlik_render::camera::view_list(text);
        }
    }
    // Also covers an array that held no strings, since other entries are skipped above.
    if (names.empty()) names.push_back("viewport");
    std::uint64_t width = 640;
    if (has(arguments, "image_size")) {
        const json& size = arguments["image_size"];
        // A JSON integer may be stored as signed or unsigned depending on how the value was made,
        // so both forms are tested. Negative, fractional and text sizes leave the width at 640.
        if (size.is_number_unsigned()) width = size.get<std::uint64_t>();
        else if (size.is_number_integer() && size.get<std::int64_t>() >= 0) width = size.get<std::uint64_t>();
    }
    json params{{"views", names}, {"width", width}};
    if (has(arguments, "mode") && arguments["mode"].is_string()) {
        const std::string mode = arguments["mode"];
        // The tools accept "xray", but the request carries "x-ray"; other modes go through
        // unchanged.
        params["mode"] = mode == "xray" ? std::string("x-ray") : mode;
    }
    return params;
}

// Each picture adds a "view: ..." text followed by the image, or by a text saying why there is
// none. One bad picture or failed write does not stop the others. A reply without an "images"
// array gives an empty list, which model_render reports as an error.
std::vector<json> images(const json& answer, const json& arguments) {
    std::vector<json> content;
    if (!answer.is_object() || !answer.contains("images") || !answer["images"].is_array()) return content;
    const auto folder = mcp::str_arg(arguments, "out_dir");
    const auto name = mcp::str_arg(arguments, "name");
    // Names from the agent and the window reach file names only made safe:
    // no separator or ".." can lead out of the folder.
    const std::string stem = safe_file_part(name ? *name : std::string_view("model"));
    std::vector<std::string> wrote;
    for (const json& picture : answer["images"]) {
        const std::string view = picture.is_object() && picture.contains("view") && picture["view"].is_string()
                                     ? picture["view"].get<std::string>()
                                     : std::string("view");
        const json data = picture.is_object() && picture.contains("data") ? picture["data"] : json(nullptr);
        const auto bytes = data.is_string() ? decode64(data.get<std::string>()) : std::nullopt;
        content.push_back(text("view: " + view));
        // An empty "data" text decodes without error, so emptiness has to be tested as well.
        if (!bytes || bytes->empty()) {
            content.push_back(text(view + ": the window's picture is not valid base64"));
            continue;
        }
        content.push_back(image_item(data));
        // The image item is already in the result, so without out_dir nothing touches the disk,
        // and a failed write below does not cost the agent the picture.
        if (!folder) continue;
        const std::filesystem::path dir{std::string(*folder)};
        const std::filesystem::path path =
            dir / (stem + "_" + safe_file_part(render::view_file_part(view)) + ".png");
        // The error is ignored because a folder that could not be made shows up as a failed write
        // just below, where it is reported.
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        // Written as every other output is: whole, beside the target, then
        // renamed over it, so a link planted at the name is replaced, never
        // followed.
        std::string error;
        if (!gw::writeFileReplacing(
                path.string(),
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), error)) {
            // The message already starts with the path when error has this prefix. Cutting it off
            // keeps the path from appearing twice; an error in another form is shown whole.
            const std::string prefix = "cannot write " + path.string() + ": ";
            const std::string why = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
            content.push_back(text(path.string() + ": " + why));
            continue;
        }
        wrote.push_back(path.string());
    }
    // Lists only the files whose write succeeded. Two pictures with the same view share one path:
    // the later replaces the earlier, and the path is listed twice.
    if (!wrote.empty()) {
        std::string list;
        for (const auto& p : wrote) list += (list.empty() ? "" : ", ") + p;
        content.push_back(text("wrote " + list));
    }
    return content;
}

// One branch per tool name, each returning its own result. Most build the params, send them with
// forward and hand the reply to answered. Arguments are checked here mainly for their JSON type;
// what they mean, such as whether an object id exists, is left to the window.
json tool(Attached& window, std::string_view name, const json& arguments) {
    const auto forward = [&](const char* method, json params) -> std::variant<json, std::string> {
        return window.call(method, std::move(params));
    };
    // Turns the text of a failed request into an error result, so `shape` only has to handle a
    // real reply.
    const auto answered = [](const std::variant<json, std::string>& answer, auto&& shape) -> json {
        if (auto* message = std::get_if<std::string>(&answer)) return error_result(*message);
        return json_result(shape(std::get<json>(answer)));
    };

    // Refused before anything is sent, so the document open in the window is not affected.
    if (name == "model_new" || name == "model_open")
        return error_result(
            "this session is attached to a Vorlik window: the designer opens documents there. Use model_detach first, "
            "or another session id for a model of your own.");
    if (name == "model_state") {
        auto answer = forward("state", json::object());
        // Unlike the other tools, a failed request becomes an ordinary {ok: false, error} value
        // here, the same form describe() gives.
        json value = std::holds_alternative<std::string>(answer)
                         ? json{{"ok", false}, {"error", std::get<std::string>(answer)}}
                         : std::get<json>(answer);
        return json_result(cap::fit(std::move(value), cap::kBudget, "model_info ids [...] for the selected objects' details"));
    }
    if (name == "model_select") {
        // A single id given as text is wrapped in an array. Missing ids, or ids of another type,
        // send an empty array instead of an error, unlike model_info below.
        json ids = json::array();
        if (has(arguments, "ids") && arguments["ids"].is_array()) ids = arguments["ids"];
        else if (has(arguments, "ids") && arguments["ids"].is_string()) ids.push_back(arguments["ids"]);
        const bool zoom = has(arguments, "zoom") && arguments["zoom"].is_boolean() && arguments["zoom"].get<bool>();
        return answered(forward("select", json{{"ids", ids}, {"zoom", zoom}}), [](json v) { return v; });
    }
    if (name == "model_list")
        return answered(forward("command", json{{"command", {{"command", "list"}}}}),
                        [&](json v) { return cap::objects(std::move(v), arguments, "model_list"); });
    if (name == "model_info") {
        // An empty array is accepted and sent on; only missing ids, or ids that are neither array
        // nor text, are refused.
        json ids;
        if (has(arguments, "ids") && arguments["ids"].is_array()) ids = arguments["ids"];
        else if (has(arguments, "ids") && arguments["ids"].is_string()) ids = json::array({arguments["ids"]});
        else return error_result("ids required (object ids from model_list, model_state or a command's result)");
        return answered(forward("command", json{{"command", {{"command", "info"}, {"ids", ids}}}}),
                        [&](json v) { return cap::objects(std::move(v), arguments, "model_info"); });
    }
    if (name == "model_layers")
        return answered(forward("command", json{{"command", {{"command", "layers"}}}}), [](json v) { return v; });
    if (name == "model_report")
        return answered(forward("command", json{{"command", {{"command", "report"}}}}), [](json v) {
            // The last argument names the tools that give the details in smaller pieces, as a
            // report can be larger than the budget.
            return cap::fit(std::move(v), cap::kBudget, "the stones command lists stones, model_list objects");
        });
    if (name == "model_undo" || name == "model_redo") {
        // One step unless a whole number of zero or more is given: -2 or 1.5 counts as one step,
        // while 0 is passed on as 0.
        std::uint64_t steps = 1;
        if (has(arguments, "steps")) {
            const json& s = arguments["steps"];
            if (s.is_number_unsigned()) steps = s.get<std::uint64_t>();
            else if (s.is_number_integer() && s.get<std::int64_t>() >= 0) steps = s.get<std::uint64_t>();
        }
        return answered(forward(name == "model_undo" ? "undo" : "redo", json{{"steps", steps}}), [](json v) { return v; });
    }
    if (name == "model_save") {
        const auto path = mcp::str_arg(arguments, "path");
        std::string lowered = path ? std::string(*path) : std::string();
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes outside ASCII have where char is signed. Only this copy is lowered;
        // the path itself keeps its case.
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (path && lowered.size() >= 4 && lowered.ends_with(".stl")) {
            // STL is written through mcp::save_stl, which gets this callback to run commands in
            // the window instead of a "save" request. The callback returns a failed request as
            // {ok: false, error}, because a CommandRunner has to return JSON.
            const mcp::CommandRunner run = [&](json command) -> json {
                auto answer = window.call("command", json{{"command", std::move(command)}});
                if (auto* message = std::get_if<std::string>(&answer)) return json{{"ok", false}, {"error", *message}};
                return std::get<json>(answer);
            };
            return json_result(mcp::save_stl(run, std::string(*path), has(arguments, "ids") ? arguments["ids"] : json()));
        }
        json params = json::object();
        // Without a path the params carry none, and the window's "save" request decides where the
        // document goes.
        if (path) params["path"] = std::string(*path);
        if (has(arguments, "version")) params["version"] = arguments["version"];
        return answered(forward("save", std::move(params)), [](json v) { return v; });
    }
    // Adds pictures to a result that already describes a finished command. A failed render
    // therefore never replaces that result: its message is added as text or, when report_failure
    // is false, left out.
    const auto follow_up = [&](json& result, bool report_failure) {
        auto rendered = forward("render", render_params(arguments));
        if (auto* message = std::get_if<std::string>(&rendered)) {
            if (report_failure) result["content"].push_back(text(*message));
            return;
        }
        for (json& item : images(std::get<json>(rendered), arguments)) result["content"].push_back(std::move(item));
    };
    if (name == "model_command") {
        const auto command = mcp::json_arg(arguments, "command");
        const auto batch = mcp::json_arg(arguments, "batch");
        // Both may be given, and then both are sent.
        if (!command && !batch) return error_result("give `command` (one command object) or `batch` (an array of them)");
        json params = json::object();
        if (command) params["command"] = *command;
        if (batch) params["batch"] = *batch;
        for (const char* key : {"group", "select"})
            if (has(arguments, key)) params[key] = arguments[key];
        auto answer = forward("command", std::move(params));
        if (auto* message = std::get_if<std::string>(&answer)) return error_result(*message);
        json value = std::move(std::get<json>(answer));
        // The reply goes through cap::query unless full is exactly true; "true" as text does not
        // count.
        if (!(has(arguments, "full") && arguments["full"].is_boolean() && arguments["full"].get<bool>())) {
            std::vector<json> sent;
            // Filled only for a lone command object. With a batch, cap::query gets an empty list.
            if (!batch && command && command->is_object()) sent.push_back(*command);
            value = cap::query(sent, std::move(value)).first;
        }
        json result = json_result(value);
        // Pictures are added even when the reply says the command failed, whereas
        // model_insert_recipe asks for them only after an ok reply.
        if (has(arguments, "views")) follow_up(result, true);
        return result;
    }
    if (name == "model_insert_recipe") {
        json insert{{"command", "insert_recipe"}};
        // An inline recipe wins when recipe_path is given too.
        if (auto recipe = mcp::json_arg(arguments, "recipe")) {
            insert["recipe"] = *recipe;
            std::error_code ec;
            const auto here = std::filesystem::current_path(ec);
            // An inline recipe has no folder of its own, so this process's current folder is its
            // base. If that cannot be read, base_dir is empty.
            insert["base_dir"] = ec ? std::string() : here.string();
        } else if (auto given = mcp::str_arg(arguments, "recipe_path")) {
            auto read = mcp::read_text(std::string(*given));
            if (read.index() == 1) return error_result(std::get<1>(read));
            const std::filesystem::path path{std::string(*given)};
            insert["recipe"] = std::get<0>(read);
            const std::filesystem::path folder = path.parent_path();
            std::error_code ec;
            // The window is another process, possibly with another current folder, so a relative
            // folder is made absolute here. If that fails, the folder is sent as given. A bare
            // file name has an empty parent, so its base_dir is empty.
            const auto canonical = folder.empty() ? folder : std::filesystem::canonical(folder, ec);
            insert["base_dir"] = (folder.empty() || ec) ? folder.string() : canonical.string();
            // The file name without its extension is the default tag: "rings/band.json" gives
            // "band". A path ending in "/" has no file name and gives null.
            insert["tag"] = path.has_filename() ? json(path.stem().string()) : json(nullptr);
        } else {
            return error_result("give either recipe or recipe_path");
        }
        // Must come after the default above, so that a tag given by the caller replaces it.
        if (auto tag = mcp::str_arg(arguments, "tag")) insert["tag"] = std::string(*tag);
        if (has(arguments, "replace") && arguments["replace"].is_boolean()) insert["replace"] = arguments["replace"];
        auto answer = forward("command", json{{"command", std::move(insert)}});
        if (auto* message = std::get_if<std::string>(&answer)) return error_result(*message);
        json result = json_result(std::get<json>(answer));
        if (has(arguments, "views") && answer_ok(std::get<json>(answer))) follow_up(result, false);
        return result;
    }
    if (name == "model_render") {
        auto answer = forward("render", render_params(arguments));
        if (auto* message = std::get_if<std::string>(&answer)) return error_result(*message);
        json content = json::array();
        // Undecodable pictures leave only texts in the content, so the item types decide: one
        // image is enough for success, and none makes the whole result an error.
        bool any = false;
        for (json& item : images(std::get<json>(answer), arguments)) {
            any = any || item.value("type", "") == "image";
            content.push_back(std::move(item));
        }
        return json{{"content", std::move(content)}, {"isError", !any}};
    }
    if (name == "model_compare") {
        json params = json::object();
        // Only these keys are passed on. Null counts as not given, so the window does not receive
        // it as a value.
        for (const char* key : {"reference", "view", "crop", "threshold", "background"})
            if (has(arguments, key) && !arguments[key].is_null()) params[key] = arguments[key];
        return pictured(forward("compare", std::move(params)), "comparison",
                        "reference | model over its outline | differences (red: model only, blue: reference only, "
                        "grey: both)",
                        "comparison");
    }
    if (name == "picture_overlay")
        return pictured(forward("overlay", arguments.is_object() ? arguments : json::object()), "overlay",
                        "the picture faded; centre lines red, outlines dark blue; red tint: outline over background, "
                        "blue: picture not covered",
                        "overlay");
    // Reached when no branch above matched; nothing has been sent to the window.
    return error_result("unknown tool " + std::string(name));
}

}  // namespace vorlik::attach
