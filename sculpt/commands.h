#pragma once
// The sculpt command protocol: the two command tables, the runner that
// checks, times and undoes commands, the reference, and the readers and
// shared routines every command handler uses.
//
// A command is one JSON object {"command": name, parameter: value, ...};
// its reply is one JSON object. Failures inside the engine are values (a
// message); run() turns them into {"error": message, "ok": false}.

#include "sculpt/doc.h"
#include "sculpt/mesh.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorlik_sculpt::commands {

using nlohmann::json;

/// One message of a failed step.
struct Failure {
    std::string message;
};

/// A value, or the message saying why there is none.
template <class T>
class Outcome {
public:
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& message() const { return std::get<1>(v_).message; }
    Failure failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

/// Nothing on success, else the message.
using Check = std::optional<std::string>;

struct Param {
    std::string_view name;
    std::string_view type;  // string, number, vec3, bool, array, points or object: documentation only
    std::string_view description;
};

struct CommandInfo {
    std::string_view name;
    std::string_view summary;
    std::vector<Param> params;
    std::uint8_t undoable = 0;  // 1: changes the document (checkpoint before, rollback on failure)
};

/// The 37 rows, the 23 sculpt commands first, then the 14 document
/// commands, in reference order.
const std::vector<CommandInfo>& command_table();
/// The row of a command name; null when no row has it.
const CommandInfo* find_command(std::string_view name);

/// Runs one command on the document; never fails and never throws: every
/// reply holds "ok", a successful one "seconds" and the handler's keys, a
/// failed one exactly "error" and "ok".
json run(doc::Document& document, const json& command);
/// The first key of the command (ascending) that the row does not know.
Check check_params(const CommandInfo& row, const json& command);
/// Hands the command to its handler, without checkpoint or timing.
Outcome<json> dispatch(doc::Document& document, std::string_view name, const json& command);
/// The tables, brushes, materials, units and views as one JSON object.
json reference();

/// The object a command acts on: its "object" (index or name), else the
/// active object.
Outcome<std::size_t> target(const doc::Document& document, const json& command);
/// The command's "name" when it is a string, else `fallback`.
std::string named(const json& command, std::string_view fallback);
std::optional<float> num(const json& command, std::string_view key);
std::optional<std::string> text(const json& command, std::string_view key);
/// Three numbers, or one number for all three.
std::optional<Vec3> v3(const json& command, std::string_view key);

/// The object report: the measurements of its mesh with "object" its name.
json report(const doc::Document& document, std::size_t index);
/// Puts a new mesh in place of object `index`'s and remembers its voxel
/// size; a mesh without triangles is refused.
Check replace_mesh(doc::Document& document, std::size_t index, mesh::Mesh mesh, float voxel);
/// Adds a new object (unique name, made active) remembering its voxel size.
std::size_t add_built(doc::Document& document, std::string_view requested, mesh::Mesh mesh, float voxel);
/// The voxel size a command works an object at.
Outcome<float> voxel_of(const json& command, const doc::Object& object);
/// The voxel size a command builds a box of the given side lengths at.
Outcome<float> voxel_for(const json& command, Vec3 size);
/// The union of the bounds of the visible objects that have vertices.
std::optional<mesh::Bounds> visible_bounds(const doc::Document& document);

// --- texts shared by the handlers -------------------------------------

/// A name in a message: double quotes, with backslash escapes for quotes,
/// backslashes and unprintable characters.
std::string quote_name(std::string_view text);
/// A single-precision number as a JSON number (the double of the same
/// value); null when it is not finite.
json f32_json(float value);

}  // namespace vorlik_sculpt::commands
