// References between the commands of one batch: "$N" stands for the id of
// the Nth earlier result and "$N.path" for any part of it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik_bridge {

// The command with every reference replaced by a copy of what it names
// (an array reached from an array element is spliced in), or the message
// of the first reference that names nothing. A command nested deeper than
// the JSON reader allows, or whose references would copy more than a
// million values in all, is refused with a message too.
std::variant<nlohmann::json, std::string> resolve_refs(const nlohmann::json& command,
                                                       const std::vector<nlohmann::json>& results);

// The earlier results as a long batch keeps them: how many there are, and
// the one at a position from 0. What `at` returns stays valid until
// resolve_refs returns.
struct Results {
    std::size_t count = 0;
    std::function<const nlohmann::json&(std::size_t)> at;
};

std::variant<nlohmann::json, std::string> resolve_refs(const nlohmann::json& command, const Results& results);

// Whether the command may hold a reference: some string in it has the form
// of one. A command nested past a few levels is not searched and may. One
// that cannot resolves to itself, so a caller may use it as it stands.
bool may_hold_refs(const nlohmann::json& command);

}  // namespace vorlik_bridge
