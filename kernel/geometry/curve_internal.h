// Helpers the curve toolkit's stages share; not for callers outside it.
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/curve_toolkit.h"

namespace gw::crv::detail {

// Distance from p to the segment a-b; the fraction along it of the nearest
// point is written when asked.
double segDistance(const Point3& p, const Point3& a, const Point3& b, double* fraction = nullptr);
// First derivative from a side (-1 left, 0 either, +1 right); where it
// vanishes a short chord stands in (its direction alone is meaningful).
Vector3 derivative(const Curve& c, double t, int side);

}  // namespace gw::crv::detail

namespace gw::crv::detail {

// Least-squares fit of the free control points of a spline (order, cvCount
// and stored knots) to points at params. cvs holds the current control
// points and receives the fitted ones; fixed ones do not move. With
// periodicCount > 0 control point i stands for i mod periodicCount and cvs
// holds that many. False when the normal equations cannot be solved.
bool fitControlPoints(int order, int cvCount, const std::vector<double>& knots, const std::vector<double>& params,
                      const std::vector<Point3>& points, std::vector<Point3>& cvs, const std::vector<bool>& fixed,
                      int periodicCount);

}  // namespace gw::crv::detail
