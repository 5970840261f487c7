// gw::Document: the kernel document a recipe build fills. Only the members
// the build context needs so far live here; the model, stones, prongs,
// batches and production records join them as their builders arrive.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gw {

struct Document {
    bool built = false;                 // made by a recipe build
    nlohmann::json recipe;              // the parsed recipe of a build
    std::string metal = "14k_yellow";  // alloy key of the piece
    std::vector<std::string> warnings;  // kept with the document for the report
};

}  // namespace gw
