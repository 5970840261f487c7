// Stones along a curve: the point at an arc length of the sampled curve,
// the sizes of n stones (graded or listed) and the room each takes, and
// the centres of a series spaced chord by chord with the room left over.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

// What the command read for a row along a curve.
struct CurveRow {
    // The curve sampled as a polyline with cumulative chord lengths.
    std::vector<Point3> points;
    std::vector<double> lengths;  // 0 at the first point
    bool closed = false;
    // Offsets of the first and last stone from the curve's ends.
    double start = 0;
    double end = 0;
    // Sizes: a listed series, or graded from start to end (through a
    // middle size when given), or one fixed size.
    std::vector<double> sizes;
    bool midGiven = false;
    bool graded = false;
    double startSize = 1, endSize = 1, midSize = 1;
    double size = 1;
    bool along = true;  // stones lie lengthwise along the curve
    double ratio = 1;   // the cut's length over width

    double total() const { return lengths.empty() ? 0 : lengths.back(); }
    // The point at arc length s (clamped) and the direction of its segment.
    Point3 pointAtLength(double s, Vector3& direction) const;
    // The same with s wrapped round a closed curve.
    Point3 wrappedPoint(double s) const;
    std::vector<double> graduatedFor(int n) const;
    std::vector<double> sizesForCount(int n) const;
    // Centres (arc positions) of stones with those extents spaced by chord;
    // the slack left after the last stone, -1 when the series does not fit.
    double placeSizesAlong(const std::vector<double>& extents, double gap,
                           std::vector<double>* centres = nullptr) const;
};

}  // namespace gw
