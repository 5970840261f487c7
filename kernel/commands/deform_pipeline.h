// The deforming commands' shared pipeline: every named object carried
// through one point map by its kind, then replaced in place or added as a
// copy, all in one undo step. In preview it only answers the deformed edges.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/deform_frame.h"
#include "kernel/geometry/deform.h"

namespace gw::deforming {

// What a deforming command may add to the shared steps.
struct DeformExtras {
    // Curves that shape the map (a flow's base and target): none of them
    // may be one of the deformed objects.
    std::vector<std::string> guides;
    // Runs inside the transaction once the objects are replaced or copied,
    // before the commit (ring sizing carries its stones here).
    std::function<void(Model&, const dfm::PointMap&)> afterObjects;
    // The map keeps every volume as it is (a twist turns each slice
    // rigidly), so a solid must come back holding the volume it had.
    bool keepsVolume = false;
    // What sets how far the map carries objects, named when it would carry
    // one past the model's bound.
    std::string reach = "the deformation";
    // What to say, after "object <id> ", when a deformed body's surfaces
    // cannot be rebuilt as the model keeps them; empty: the kernel's words.
    std::string unbuilt;
    // Keys added to the result before the commit.
    nlohmann::json keys = nlohmann::json::object();
};

// The tolerance a deformation follows the map within: "tolerance", by
// default 0.005 mm (0.025 mm while previewing), never below 0.00001 mm.
double deformTolerance(const Model& model, const nlohmann::json& args);

// Deforms the objects ids (already read and checked) through map and
// answers the command's result. Everything is deformed before the model
// changes, so any failure leaves it as it was.
nlohmann::json deformObjects(DeformRun& run, const std::vector<std::string>& ids, const dfm::PointMap& map,
                             const DeformExtras& extras = {});

}  // namespace gw::deforming
