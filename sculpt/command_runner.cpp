// The runner: one command object in, one reply out. It looks the command
// up, refuses unknown parameters, takes the undo step of a command that
// changes the document, times the handler and rolls the step back when the
// handler fails, throws included (out of memory too), so a failed command
// never leaves a half-changed document behind.
#include "sculpt/command_handlers.h"

#include <chrono>
#include <cmath>
#include <new>
#include <utility>

namespace vorlik_sculpt::commands {

namespace {

struct Entry {
    std::string_view name;
    handlers::Handler handler;
};

// Commands without an entry answer that they are not implemented.
constexpr Entry kHandlers[] = {
    {"primitive", handlers::primitive},
    {"blockout", handlers::blockout},
    {"armature", handlers::armature},
    {"remesh", handlers::remesh},
    {"boolean", handlers::boolean},
    {"add_shapes", handlers::add_shapes},
    {"thicken", handlers::thicken},
    {"hollow", handlers::hollow},
    {"symmetrize", handlers::symmetrize},
    {"pick", handlers::pick},
    {"info", handlers::info},
    {"thickness", handlers::thickness},
    {"relief", handlers::relief},
    {"transform", handlers::transform},
    {"scale_to", handlers::scale_to},
    {"place", handlers::place},
    {"objects", handlers::objects},
    {"select", handlers::select},
    {"rename", handlers::rename},
    {"delete", handlers::remove},
    {"duplicate", handlers::duplicate},
    {"visible", handlers::visible},
    {"clear", handlers::clear},
    {"batch", handlers::batch},
    {"undo", handlers::undo},
    {"redo", handlers::redo},
    {"refine", handlers::refine},
    {"subdivide", handlers::subdivide},
    {"stroke", handlers::stroke},
    {"smooth", handlers::smooth},
    {"mask", handlers::mask},
    {"project", handlers::project},
    {"outline", handlers::outline},
    {"import", handlers::import},
    {"export", handlers::export_},
    {"save", handlers::save},
    {"open", handlers::open},
};

json failed(std::string message) { return json{{"error", std::move(message)}, {"ok", false}}; }

std::string command_name(const json& command) {
    if (!command.is_object()) return {};
    const auto it = command.find("command");
    return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a thrown handler is answered with.
std::string thrown_message() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the command failed";
    }
}

std::string all_names() {
    std::string names;
    for (const CommandInfo& row : command_table()) {
        if (!names.empty()) names += ", ";
        names += row.name;
    }
    return names;
}

}  // namespace

Check check_params(const CommandInfo& row, const json& command) {
    if (!command.is_object()) return std::nullopt;
    for (const auto& [key, value] : command.items()) {
        if (key == "command" || key == "comment") continue;
        bool known = false;
        for (const Param& p : row.params) known = known || p.name == key;
        if (known) continue;
        std::string names;
        for (const Param& p : row.params) {
            if (!names.empty()) names += ", ";
            names += p.name;
        }
        return std::string(row.name) + ": unknown parameter " + quote_name(key) + "; parameters: " + names;
    }
    return std::nullopt;
}

Outcome<json> dispatch(doc::Document& document, std::string_view name, const json& command) {
    for (const Entry& entry : kHandlers)
        if (entry.name == name) return entry.handler(document, command);
    return Failure{std::string(name) + " is not implemented"};
}

json run(doc::Document& document, const json& command) {
    bool stepped = false;  // an undo step is taken and not yet rolled back
    try {
        const std::string name = command_name(command);
        const CommandInfo* row = find_command(name);
        if (!row) return failed("unknown command " + quote_name(name) + "; commands: " + all_names());
        if (const Check refused = check_params(*row, command)) return failed(*refused);

        if (row->undoable == 1) {
            document.checkpoint(name);
            stepped = true;
        }
        const auto start = std::chrono::steady_clock::now();
        std::optional<Outcome<json>> outcome;
        try {
            outcome.emplace(dispatch(document, name, command));
        } catch (...) {
            outcome.emplace(Failure{thrown_message()});
        }
        if (!outcome->ok()) {
            if (std::exchange(stepped, false)) document.restore_checkpoint();
            return failed(outcome->message());
        }
        json reply = std::move(outcome->value());
        if (!reply.is_object()) reply = json::object();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reply["ok"] = true;
        reply["seconds"] = std::round(seconds * 100.0) / 100.0;
        return reply;
    } catch (...) {
        // The envelope itself failed (the undo step could not be taken, or
        // the reply not built): what the command did is taken back.
        if (std::exchange(stepped, false)) document.restore_checkpoint();
        return failed(thrown_message());
    }
}

}  // namespace vorlik_sculpt::commands
