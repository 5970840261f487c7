// The two halves of the casting commands that go beyond the shared join:
// the checks' rows, and the writing of the casting files.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/jewelry/production/production_join.h"
#include "kernel/recipe/bead_grips.h"

namespace gw {

class JewelryRun;

// What checks works out before the join: the stones not held and the
// gold showing of every paved area still as it was paved.
struct StoneChecks {
    nlohmann::json notHeld = nlohmann::json::array();
    nlohmann::json settings = nlohmann::json::array();
    bool anyProngShape = false;
};
StoneChecks checkStones(JewelryRun& run);

// Appends the rows after the join, in their order, with their stages.
void addCastingRows(JewelryRun& run, const JoinCache& join, const StoneChecks& stones, StageTimer& timer,
                    nlohmann::json& rows);


// The moves of the "apart" layout: the main box stays (or the first part's
// when there is no main metal) and the parts go into columns to its right,
// each top-aligned, `gap` apart.
std::vector<Vector3> apartMoves(const BoundingBox* mainBox, const std::vector<BoundingBox>& parts, double gap);

// The file of cast part `index` (from 1): the path's stem, "_part<index>",
// "_" and the part text with every byte that is no ASCII letter or digit
// turned into "-" (when the text is not empty), and the path's extension
// (".stl" when it has none).
std::string partFileName(const std::string& path, std::size_t index, const std::string& part);

}  // namespace gw
