// What the stone-setting ops share: the clash scan against the stones
// already in the document and the checks of the numbers they read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/stone_record.h"

namespace gw {

// Index of the first stone of `placed` (in document order) that `stone`
// comes into, or none; the first one decides which op the drop is booked to.
std::optional<std::size_t> firstClash(const std::vector<Stone>& placed, const Stone& stone);

// The message for a number an op cannot use, empty when it is fine: not
// finite, or below `least` (or at it, when `above` is set). `name` is
// quoted as the user wrote it ("gap", "prongs.embed").
std::string numberProblem(const std::string& name, double value, double least, bool above);
// Only finiteness: lengths that may be negative (margins, offsets).
std::string numberProblem(const std::string& name, double value);

// The same for every member of `object` in `members` that the user gave as
// a number, named "<object name>.<member>".
std::string objectNumberProblem(const std::string& objectName, const nlohmann::json& object,
                                const std::vector<std::string>& members, double least);

}  // namespace gw
