// How the agent server reads a tool's arguments: a text argument of
// another JSON kind counts as not given, a JSON argument may come as a
// string of JSON text, a list of names as one name, a list of views as one
// comma-separated text. And the shortening of long id and record lists in
// a model command's result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik::mcp {

// The member's text when it is a JSON string.
std::optional<std::string_view> str_arg(const nlohmann::json& arguments, std::string_view name);

// Nothing for an absent or null member; a string is the JSON value it
// reads as whole, or itself when it reads as none; anything else a copy.
std::optional<nlohmann::json> json_arg(const nlohmann::json& arguments, std::string_view name);
// As json_arg, moving the value out of the arguments (it is left null).
std::optional<nlohmann::json> take_json_arg(nlohmann::json& arguments, std::string_view name);

// A non-blank string as a list of one; an array's strings in order; else
// an empty list.
std::vector<std::string> names_arg(const nlohmann::json& arguments, std::string_view name);

// The views to draw: `views` as a comma-separated text or an array of
// names; the defaults when it gives none.
std::vector<std::string> views(const nlohmann::json& arguments, const std::vector<std::string>& defaults);

// Id lists over 40 cut to 12, other lists over 60 cut to 40, each with a
// marker counting what was left out; lists inside lists too.
nlohmann::json compact(const nlohmann::json& value);

// compact's cut of a list of `count` records, each made by `record` only
// when the cut keeps it.
nlohmann::json compact_records(std::size_t count, const std::function<nlohmann::json(std::size_t)>& record);

// The whole text of a regular file of a recipe's size (index 0), or
// "<path>: <reason>" (index 1).
std::variant<std::string, std::string> read_text(const std::string& path);

}  // namespace vorlik::mcp
