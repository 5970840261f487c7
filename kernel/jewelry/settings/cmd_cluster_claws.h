// The claws of a cluster, planned in the plane of its frame as a setter
// lays them: one in each gap of three close stones, then on the open sides
// of close pairs, then round any stone still held by fewer than three.
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/jewelry/settings/clusters.h"

namespace gw::jewelry {

// The claw rules of the command's "prongs".
struct ClawRules {
    double bite = 0.15;
    double minDiameter = 0.45;
    double diameter = -1;  // below 0: 0.38 + 0.23 x the stone size
    double maxDiameter = 1.2;
};

// The claw diameter the rules give stones of `size`.
double clawDiameterFor(const ClawRules& rules, double size);

// Plans the claws over the stones' plan centres and sizes; the stones' gap
// sets which stones are close.
ClusterClaws planClusterClaws(const std::vector<Point2>& centres, const std::vector<double>& sizes, double gap,
                              const ClawRules& rules);

}  // namespace gw::jewelry
