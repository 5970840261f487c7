// Measures of a finished pavé field: how each stone is held, how much of
// the face shows stone from the front, and the widest bare spot left.
#pragma once

#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// One support per stone, in stone order; `beads` come back settled (same
// beads, same order, stones, count and height worked out). Input that
// checkSettingInput refuses gives no supports and a message.
std::vector<StoneSupport> stoneSupport(const std::vector<Circle2>& stones, std::vector<Prong2>& beads,
                                       const Region& region, const ProngParams& rules,
                                       std::string* error = nullptr);

// Stone area (mm²) inside the face and not hidden by beads; stones and bead
// feet taken as 48-gons.
double diamondShowing(const Region& region, const std::vector<Circle2>& stones,
                      const std::vector<Prong2>& beads);

// Twice the largest distance from a point of the face (sampled every
// 0.05 mm) to the nearest stone, bead or edge, distances capped at 3 mm.
// A face too large to scan gives 0 and a message.
double largestBare(const Region& region, const std::vector<Circle2>& stones,
                   const std::vector<Prong2>& beads, std::string* error = nullptr);

}  // namespace gw
