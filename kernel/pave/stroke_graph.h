// The stroke graph the skeleton step hands to the row layer. Internal to
// the stroke planner.
#pragma once

#include <vector>

#include "kernel/pave/stroke_plan.h"
#include "kernel/regions/region_mask.h"

namespace gw {

struct StrokeNode {
    double x = 0, y = 0;
    double clearance = 0;  // largest boundary distance of its cells
    bool end = false;      // a stroke tip
    int degree = 0;
};

struct StrokeBranch {
    int from = -1, to = -1;  // node indices; -1 for a closed loop
    std::vector<Point2> points;
    bool closed = false;
    bool removed = false;
    double length = 0;
};

// A configuration of stones across a stroke: stone 0 nearest the edge the
// stations start from. `pitch` is its least run, in stations.
struct StrokeCfg {
    int count = 1;
    int sizeIndex[4] = {0, 0, 0, 0};
    double size[4] = {0, 0, 0, 0};
    double largest = 0;
    double meanSize = 0;
    int pitch = 1;
};

// Every configuration the params allow, in the planner's fixed order.
std::vector<StrokeCfg> strokeConfigurations(const StrokePlanParams& params);
// Stone area laid per 0.05 mm station by a configuration across a stroke W
// wide; -1e18 when it does not fit.
double strokeConfigValue(const StrokeCfg& cfg, double W, const StrokePlanParams& params);

// Lays the stones along the surviving branches into plan.stones and counts
// plan.branches. `edges` is the input region's boundary index, cell 0.5.
void layStrokeRows(const Region& region, const StrokePlanParams& params, double cell, const BoundaryIndex& edges,
                   const std::vector<StrokeNode>& nodes, const std::vector<StrokeBranch>& branches, StrokePlan& plan);

// Eight neighbour steps in the planner's fixed order: N, NE, E, SE, S, SW, W, NW.
constexpr int kStepCol[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kStepRow[8] = {1, 1, 0, -1, -1, -1, 0, 1};

}  // namespace gw
