// Reading JSON that comes from outside (recipes, recipes stored in files).
//
// Values nested without end are refused while the text is read: copying,
// writing or comparing such a value would recurse once per level and end
// the process on a stack overflow long before any op looked at it.
#pragma once

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gw {

// Deeper than any recipe a person or a program would write, and shallow
// enough that every recursive walk of the value stays far inside the stack.
inline constexpr int kMaxJsonDepth = 512;

struct JsonTooDeep : std::runtime_error {
    JsonTooDeep() : std::runtime_error("nested too deeply") {}
};

// Parses like nlohmann::json::parse (throwing its parse errors), and throws
// JsonTooDeep as soon as an array or object opens below kMaxJsonDepth levels.
inline nlohmann::json parseJsonBounded(std::string_view text, bool ignoreComments = false) {
    const auto guard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw JsonTooDeep();
        return true;
    };
    return nlohmann::json::parse(text, guard, true, ignoreComments);
}

}  // namespace gw
