// Fair curves from traced picture outlines: a closed, pixel-stepped loop
// becomes one smooth closed curve that keeps the drawing's real corners sharp
// and, when straightening is on, draws its straight stretches as straight
// lines. Lengths are millimetres; everything lies in the XY plane.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/nurbs/curve.h"

namespace gw {

// One fair closed curve through the loop (closing edge implied), or null
// when the loop is too small to fit (fewer than 8 working points) or a
// refit fails. `tolerance` is the fitting tolerance; `deviation` receives
// the largest distance of the working points from the curve. `fair` and
// `straight` are the tracing options of those names (straight below 0:
// unset).
std::unique_ptr<Curve> smoothLoop(const std::vector<Point2>& loop, double tolerance, double& deviation, double fair,
                                  double straight);

// Moves the points of one stretch (corner to corner) onto the straight runs
// found in it; flags gets one byte per point, 1 where a point lies fully on
// a run.
void snapStraight(std::vector<Point2>& stretch, double tolerance, std::vector<uint8_t>& flags);

// Whether points first..last (arc lengths `arcLengths` along them) make one
// straight run within `tolerance` at least `minLength` long; a and b get the
// fitted line's ends, a on the side of `first`.
bool straightRun(const std::vector<Point2>& points, const std::vector<double>& arcLengths, int first, int last,
                 double tolerance, double minLength, Point2& a, Point2& b);

}  // namespace gw
