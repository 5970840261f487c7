// Helpers the curve toolkit's stages share; not for callers outside it.
#pragma once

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
