// The session tools: each names the session's editable model it works on.
#include <limits>
#include <sstream>

#include "apps/vorlik/mcp_args.h"
#include "apps/vorlik/mcp_budget.h"
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_save.h"
#include "apps/vorlik/mcp_server.h"
#include "apps/vorlik/model_commands.h"
#include "apps/vorlik/model_runner.h"
#include "kernel/base/file_input.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// A missing label becomes JSON null, so replies carry `undo` and `redo` even when there is nothing
// to name.
json label(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Only a JSON true counts; 1 or "true" reads as false. The contains test has to come first,
// because indexing a const object with a missing key is undefined in nlohmann::json.
bool is_true(const json& arguments, const char* key) {
    return arguments.is_object() && arguments.contains(key) && arguments[key].is_boolean() &&
           arguments[key].get<bool>();
}

// Tests presence alone: a key whose value is null still counts.
bool has_key(const json& arguments, const char* key) { return arguments.is_object() && arguments.contains(key); }

// Anything but an object with a boolean true `ok` is taken as a failure, including a reply without
// `ok`.
bool reply_ok(const json& reply) {
    return reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
}


// `ext` must be lower case and without the dot; the path's own case does not matter. For
// "part.STL" the extension is ".STL", four characters against 3 + 1, and the comparison starts
// past the dot.
bool extension_is(const std::filesystem::path& path, std::string_view ext) {
    std::string e = path.extension().string();
    if (e.size() != ext.size() + 1) return false;
    for (std::size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(e[i + 1])) != ext[i]) return false;
    return true;
}

// The step count of `steps`: a non-negative integer, at least 1; else 1.
std::uint64_t step_count(const json& arguments) {
    if (!has_key(arguments, "steps")) return 1;
    const json& s = arguments["steps"];
    // Unsigned is tested first, since is_number_integer is true of unsigned numbers too and a very
    // large one would read as negative in the next test.
    if (s.is_number_unsigned()) return std::max<std::uint64_t>(1, s.get<std::uint64_t>());
    if (s.is_number_integer() && s.get<std::int64_t>() >= 0) return std::max<std::int64_t>(1, s.get<std::int64_t>());
    return 1;
}

}  // namespace

// The file's whole text, or "<path>: <reason>". Only a recipe's worth of a
// regular file is read, as the build command reads one: the server's one
// thread must never wait on a FIFO or read a device such as /dev/zero
// until memory runs out.
std::variant<std::string, std::string> read_text(const std::string& path) {
    constexpr std::uint64_t kMaxRecipeBytes = std::uint64_t{64} << 20;
    std::string text, why;
    bool tooLarge = false;
    // Both alternatives of the variant are strings, so the type cannot tell text from reason.
    // Index 0 is the text and index 1 the reason; callers have to test index() and fetch by index.
    if (gw::readInputFile(path, kMaxRecipeBytes, text, why, &tooLarge))
        return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
    if (tooLarge)
        why = "larger than " + std::to_string(kMaxRecipeBytes >> 20) + " MiB, too large for a recipe";
    return std::variant<std::string, std::string>(std::in_place_index<1>, path + ": " + why);
}

namespace {

// model_list: the reply of the list command, paged. Only the descriptions
// the answer shows, or has to measure, are asked of the model (by the info
// command, which describes objects as the list does); the rest of the list
// is read as briefs. The answer is the one the whole list gives.
json list_objects(vorlik_engine::Model& model, const json& arguments) {
    auto entries = model.list_entries();
    // Without entries to read briefs from, the list command's whole reply is filtered and paged
    // instead.
    if (!entries) return cap::objects(model.command(json{{"command", "list"}}), arguments, "model_list");
    cap::LazyObjects list;
    list.count = entries->size();
    // Both callbacks hold `entries` and `model` by reference, and the views in a brief point into
    // the entries' strings. `list` must therefore not outlive this function's locals.
    list.brief = [&](std::size_t place) {
        const vorlik_engine::ListEntry& e = (*entries)[place];
        cap::Brief brief;
        brief.layer = e.layer;
        // Without a layer name the census groups by `layer_text`, which must equal the compact
        // JSON text of the layer number, as the whole list would give it: 7 becomes "7".
        if (e.layer_name)
            brief.layer_name = *e.layer_name;
        else
            brief.layer_text = std::to_string(e.layer);
        brief.type = e.type;
        brief.name = e.name;
        return brief;
    };
    // The places are turned into ids because the info command selects by id. They are sent in the
    // order asked, and a reply without an `objects` array yields no records.
    list.records = [&](const std::vector<std::size_t>& places) {
        json ids = json::array();
        for (const std::size_t place : places) ids.push_back((*entries)[place].id);
        json reply = model.command(json{{"command", "info"}, {"ids", std::move(ids)}});
        std::vector<json> records;
        if (reply.is_object() && reply.contains("objects") && reply["objects"].is_array())
            for (json& record : reply["objects"]) records.push_back(std::move(record));
        return records;
    };
    try {
        // The list command's reply, less its objects.
        return cap::objects(json{{"ok", true}}, list, arguments, "model_list");
    } catch (const std::runtime_error&) {
        // A runtime_error on the lazy way falls back to the whole list. The same arguments and
        // hint are used, so the caller sees one kind of answer.
        return cap::objects(model.command(json{{"command", "list"}}), arguments, "model_list");
    }
}

}  // namespace

// Shared by the tools that create, open or describe a session. The objects are counted from the
// entries where the model gives them; otherwise the list command is run and its array counted,
// with 0 when there is none.
json Server::summary(const std::string& id, Session& session) {
    const auto [undo, redo] = session.model.history();
    std::size_t count = 0;
    if (const auto entries = session.model.list_entries()) {
        count = entries->size();
    } else {
        const json listed = session.model.command(json{{"command", "list"}});
        if (listed.is_object() && listed.contains("objects") && listed["objects"].is_array())
            count = listed["objects"].size();
    }
    return json{{"ok", true},
                {"session", id},
                {"path", session.path ? json(session.path->string()) : json(nullptr)},
                {"objects", count},
                {"layers", session.model.layers()},
                {"revision", session.model.revision()},
                {"undo", label(undo)},
                {"redo", label(redo)}};
}

// Picks the tool by name, and the order of the tests matters. The command reference needs no
// session, attached ids are sent on before `sessions_` is touched, and new and open replace a
// session. The remaining tools work on the session found or created further down.
json Server::model_tool(std::string_view name, json arguments) {
    const std::string id = session_id(arguments);

    if (name == "model_commands") {
        // Named commands win over `names_only`: with both given, the lookup answers. With neither,
        // the whole reference is returned.
        const std::vector<std::string> names = names_arg(arguments, "commands");
        json value = !names.empty()                 ? commands::lookup(names)
                     : is_true(arguments, "names_only") ? commands::index()
                                                        : commands::reference();
        return plain_result(json::array({text(pretty_text(value))}));
    }
    if (name == "model_attach" || name == "model_detach") return attach::attach_tool(attached_, name, id, arguments);
    // An attached id has all its other tools answered here, so model_new or model_open on it does
    // not reach `sessions_`. Attach and detach are handled just above, so they do not take this
    // way.
    if (auto found = attached_.find(id); found != attached_.end()) return attach::tool(found->second, name, arguments);
    if (name == "model_select")
        return error_result("model_select needs a session attached to a Vorlik window (model_attach)");

    if (name == "model_new") {
        // Erasing first drops the old model, path and kept scene together; the lookup below then
        // builds a default session.
        sessions_.erase(id);
        Session& fresh = sessions_[id];
        return json_result(summary(id, fresh));
    }
    if (name == "model_open") {
        const auto given = str_arg(arguments, "path");
        if (!given) return error_result("path required (.3dm, or a recipe .json)");
        const std::filesystem::path path{std::string(*given)};
        // Built aside and put in place only once loading has succeeded, so a failed open leaves
        // the id's present session as it was.
        Session next;
        if (extension_is(path, "json")) {
            auto read = read_text(std::string(*given));
            if (read.index() == 1) return error_result(std::get<1>(read));
            // For "parts/ring.json" the tag is "ring" and the base folder "parts". The session's
            // path stays unset on this branch, so a later model_save without a path asks for one
            // instead of writing over the recipe.
            json command{{"command", "insert_recipe"},
                         {"recipe", std::get<0>(read)},
                         {"tag", path.has_stem() ? json(path.stem().string()) : json(nullptr)},
                         {"base_dir", path.parent_path().string()}};
            json reply = next.model.command(command);
            if (!reply_ok(reply)) return json_result(reply);
        } else {
            auto opened = vorlik_engine::Model::open(path);
            if (!opened) return error_result(opened.error().message);
            next.model = std::move(opened).value();
            next.path = path;
        }
        // The erase is needed: emplace does nothing when the key exists, and the old session would
        // stay.
        sessions_.erase(id);
        Session& placed = sessions_.emplace(id, std::move(next)).first->second;
        return json_result(summary(id, placed));
    }

    // An id not seen before gets an empty session here, so the tools below work without a
    // model_new. The reference stays good as long as the entry is not erased.
    Session& session = sessions_[id];

    if (name == "model_save") {
        std::optional<std::filesystem::path> path;
        if (auto given = str_arg(arguments, "path")) path = std::filesystem::path(std::string(*given));
        else if (session.path) path = session.path;
        if (!path) return error_result("path required: this model has not been opened from or saved to a file yet");
        // An STL is an export: this branch returns before `session.path` is set, so the next save
        // without a path still goes to the earlier file. Without `ids`, a null is passed on.
        if (extension_is(*path, "stl")) {
            const CommandRunner run = [&session](json command) { return session.model.command(command); };
            return json_result(save_stl(run, path->string(), has_key(arguments, "ids") ? arguments["ids"] : json()));
        }
        std::int64_t version = 0;
        if (has_key(arguments, "version")) {
            const json& v = arguments["version"];
            // A version beyond 32 bits counts as not given rather than wrapping.
            if (v.is_number_integer() && !v.is_number_unsigned()) version = v.get<std::int64_t>();
            else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
                version = static_cast<std::int64_t>(v.get<std::uint64_t>());
            // 4294967301 would become 5 when cast to 32 bits; here it becomes 0, the same value as
            // when no version is given.
            if (version < std::numeric_limits<std::int32_t>::min() || version > std::numeric_limits<std::int32_t>::max())
                version = 0;
        }
        auto saved = session.model.save(*path, static_cast<std::int32_t>(version));
        if (!saved) return error_result(saved.error().message);
        // Remembered only after the save succeeded, so a failed save to a new path does not
        // redirect later saves.
        session.path = *path;
        return json_result(json{{"ok", true}, {"path", path->string()}, {"revision", session.model.revision()}});
    }

    if (name == "model_command") {
        const auto command = json_arg(arguments, "command");
        // Noted before the batch is taken out of the arguments. It decides the form of the reply,
        // so a batch of one command still gets a `results` list.
        const bool batched = has_key(arguments, "batch");
        // The batch is taken out of the arguments rather than copied: it can
        // hold many thousand commands.
        auto batch = take_json_arg(arguments, "batch");
        std::vector<json> commands;
        if (batch && batch->is_array()) {
            // A `command` given beside the batch counts towards the limit and runs first.
            if (std::string why = batch_too_long(batch->size() + (command ? 1 : 0), "'batch'",
                                                 "send at most that many a call, and the rest in further calls");
                !why.empty())
                return error_result(why);
            commands.reserve((command ? 1 : 0) + batch->size());
            if (command) commands.push_back(*command);
            for (json& c : *batch) commands.push_back(std::move(c));
            batch.reset();
        } else if (command && !batch) {
            commands.push_back(*command);
        } else {
            // Also reached when `batch` is present but not an array, even with a valid `command`
            // beside it.
            return error_result("give `command` (one command object) or `batch` (an array of them)");
        }
        // The mark has to be read before the commands run: merge_undo below uses it to tell which
        // undo steps belong to this call.
        const json history = session.model.command(json{{"command", "history"}});
        const json mark = history.is_object() && history.contains("mark") ? history["mark"] : json(nullptr);
        // Kept because the commands are moved away below. The reply's `skipped` is this less the
        // results: 5 commands with 3 results give 2.
        const std::size_t total = commands.size();
        // A lone list or info command is paged by its own keys, so keep it.
        std::vector<json> kept_for_query;
        if (total == 1) kept_for_query = commands;
        auto [results, all_ok] = run_batch(session.model, std::move(commands));
        // Merged after the commands ran and before the history is read, so the labels in the reply
        // are those after the merge.
        if (auto group = str_arg(arguments, "group"))
            session.model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", std::string(*group)}});
        const auto [undo, redo] = session.model.history();
        json value;
        const bool whole = is_true(arguments, "full");
        if (batched) {
            // Unless the whole result is asked for, only the results the
            // reply keeps are read back: a batch can have many thousand.
            json list = json::array();
            if (whole)
                for (std::size_t i = 0; i < results.size(); ++i) list.push_back(results.at(i));
            else
                list = compact_records(results.size(), [&results](std::size_t i) { return results.at(i); });
            value = json{{"ok", all_ok},
                         {"skipped", total - results.size()},
                         {"revision", session.model.revision()},
                         {"undo", label(undo)},
                         {"redo", label(redo)}};
            value["results"] = std::move(list);
        } else {
            // A lone command answers with its own result object, to which the revision and undo
            // label are added.
            value = results.empty() ? json::object() : results.at(results.size() - 1);
            if (value.is_object()) {
                value["revision"] = session.model.revision();
                value["undo"] = label(undo);
            }
        }
        if (!whole) {
            // With more than one command `kept_for_query` is empty. A paged answer is used as it
            // stands; one that was not paged comes back unchanged in `paged` and is compacted.
            auto [paged, was_paged] = cap::query(kept_for_query, std::move(value));
            value = was_paged ? std::move(paged) : compact(paged);
        }
        json result = json_result(value);
        // Drawn after the commands, so the pictures show the changed model, and added even when a
        // command failed. The drawing reads its other settings, such as `mode` and `out_dir`, from
        // these same arguments.
        if (has_key(arguments, "views"))
            for (json& item : model_images(id, arguments)) result["content"].push_back(std::move(item));
        return result;
    }

    if (name == "model_list") return json_result(list_objects(session.model, arguments));

    if (name == "model_info") {
        if (!has_key(arguments, "ids") || !(arguments["ids"].is_string() || arguments["ids"].is_array()))
            return error_result("ids required (object ids from model_list or a command's result)");
        // The same arguments also carry the filter and paging keys, so a long list of ids is paged
        // like model_list.
        return json_result(cap::objects(session.model.command(json{{"command", "info"}, {"ids", arguments["ids"]}}),
                                        arguments, "model_info"));
    }

    if (name == "model_layers") return json_result(session.model.command(json{{"command", "layers"}}));

    if (name == "model_report")
        return json_result(cap::fit(json{{"ok", true}, {"report", session.model.report()}}, cap::kBudget,
                                    "the stones command lists stones, model_list objects"));

    if (name == "model_undo" || name == "model_redo") {
        const bool back = name == "model_undo";
        const std::uint64_t steps = step_count(arguments);
        // The loop ends at the first step the model cannot take, so `done` may be less than asked:
        // 5 steps with 2 to undo give 2, and that still counts as ok. Only 0 is answered as an
        // error.
        std::uint64_t done = 0;
        while (done < steps && (back ? session.model.undo() : session.model.redo())) ++done;
        const auto [undo, redo] = session.model.history();
        json value{{"ok", done > 0},
                   {"steps", done},
                   {"undo", label(undo)},
                   {"redo", label(redo)},
                   {"revision", session.model.revision()}};
        if (done == 0) value["error"] = back ? "nothing to undo" : "nothing to redo";
        return json_result(value);
    }

    if (name == "model_insert_recipe") {
        json command{{"command", "insert_recipe"}};
        // An inline recipe wins over `recipe_path`. It has no folder of its own, so the working
        // directory is its base, or an empty text when that cannot be read; the error_code form
        // keeps that case from throwing.
        if (auto recipe = json_arg(arguments, "recipe")) {
            command["recipe"] = *recipe;
            std::error_code ec;
            const auto here = std::filesystem::current_path(ec);
            command["base_dir"] = ec ? std::string() : here.string();
        } else {
            const auto given = str_arg(arguments, "recipe_path");
            if (!given) return error_result("give either recipe or recipe_path");
            auto read = read_text(std::string(*given));
            if (read.index() == 1) return error_result(std::get<1>(read));
            const std::filesystem::path path{std::string(*given)};
            command["recipe"] = std::get<0>(read);
            command["base_dir"] = path.parent_path().string();
            command["tag"] = path.has_stem() ? json(path.stem().string()) : json(nullptr);
        }
        // Set after both branches, so a given tag replaces the one taken from the file's name.
        if (auto tag = str_arg(arguments, "tag")) command["tag"] = std::string(*tag);
        if (has_key(arguments, "replace") && arguments["replace"].is_boolean()) command["replace"] = arguments["replace"];
        json reply = session.model.command(command);
        const bool ok = reply_ok(reply);
        json result = json_result(is_true(arguments, "full") ? reply : compact(reply));
        // Pictures are added only when the insert succeeded, unlike model_command, which draws
        // whenever `views` is given.
        if (has_key(arguments, "views") && ok)
            for (json& item : model_images(id, arguments)) result["content"].push_back(std::move(item));
        return result;
    }

    // The layers are the part of a summary that can grow long, so the hint names the tool that
    // lists them.
    if (name == "model_state")
        return json_result(cap::fit(summary(id, session), cap::kBudget, "model_layers for the layers"));
    if (name == "model_render") return model_render(id, arguments);
    if (name == "model_compare") return model_compare(id, arguments);
    if (name == "picture_overlay") return picture_overlay(id, arguments);
    return error_result("unknown tool " + std::string(name));
}

}  // namespace vorlik::mcp
