// The self-describing reference of the recipe format: every op with its
// description, its parameters (type, default or the mark that it is required,
// description) and its outputs; notes on the format with the catalogue's
// metals, gem kinds and cuts; and a complete example recipe.
//
// It is the single list of the ops' parameters: the dispatcher checks each
// op's keys against it and the parameter reader takes every default from it,
// so an op gains or changes a parameter here and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace gw {

// The reference, built on the first call (safe against concurrent first
// calls) and kept, unchanged, until the process ends.
const nlohmann::json& opsReference();

// A newly built reference, equal to opsReference(); for callers that hand
// the document out and must not share the kept copy.
nlohmann::json makeOpsReference();

// The entry {"description", "outputs", "params"} of the op named exactly
// `op`; null when the reference has no such op.
const nlohmann::json* opEntry(std::string_view op);

// The names of all ops in the reference's key order ("bail" ... "wire").
const std::vector<std::string>& opNames();

}  // namespace gw
