// gw::Region: a planar area bounded by closed loops, in millimetres (or in
// a face's parameter plane). Loops close implicitly (the first point is not
// repeated). Every region an operation returns has come through the polygon
// engine: outer loops counter-clockwise, holes clockwise, no crossings, all
// points on a grid of 1/16384 mm.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

using Loop2 = std::vector<Point2>;
using Loops2 = std::vector<Loop2>;

struct Region {
    Loops2 paths;

    // Signed area in mm²: counter-clockwise loops add, clockwise ones subtract.
    double area() const;
    // Fills the bounds; an empty region leaves min at 1e300 and max at -1e300.
    void bounds(double& minX, double& minY, double& maxX, double& maxY) const;
    bool empty() const { return paths.empty(); }
    bool operator==(const Region&) const = default;
};

// A clean region from raw loops, filled by the even-odd or non-zero rule.
Region regionFromPaths(const Loops2& loops, bool evenOdd);
Region unionRegions(const Region& a, const Region& b);
Region differenceRegions(const Region& a, const Region& b);
Region intersectRegions(const Region& a, const Region& b);
Region xorRegions(const Region& a, const Region& b);
// Grows the region by delta (shrinks when negative). join: "miter",
// "square", anything else round.
Region offsetRegion(const Region& region, double delta, const std::string& join);
// Drops points within tolerance of the line through their neighbours.
Region simplifyRegion(const Region& region, double tolerance);

}  // namespace gw
