// Stones planned along the strokes of lettering and logos: staggered rows
// that follow each stroke, one stroke running unbroken through a crossing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

struct StrokePlanParams {
    std::vector<double> sizes;  // candidate diameters, largest first; not empty
    double gap = 0.15;
    double margin = 0.3;
    int maxAcross = 4;          // stones side by side across a stroke, 1 to 4
    double changeCost = 0.05;
    double sizeChangeCost = 0;
    double sizeBonus = 0.1;
    std::vector<Circle2> placed;  // kept clear of, never returned
};

struct StrokePlan {
    std::vector<Circle2> stones;  // longest stroke first, along each from its start
    int branches = 0;             // strokes that got a line of stations
    int junctions = 0;
    // Set when the region was too large to rasterise and nothing was planned.
    std::string note;
};

StrokePlan planStrokes(const Region& region, const StrokePlanParams& params);

// The number of 8-connected pieces the set neighbours of a cell form, given
// the eight neighbour bytes in the order N, NE, E, SE, S, SW, W, NW.
int pieces(const std::uint8_t neighbours[8]);

}  // namespace gw
