// A right-handed frame as a transform, for placing stones, prongs and seats.
#pragma once

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"

namespace gw {

// The rigid transform whose columns are X, Y, Z and `origin`: Z is `zAxis`
// made unit length, X is `xHint` with its component along Z removed and made
// unit length, Y = Z x X. When the hint has (almost) nothing left across Z
// (parallel to the axis, zero or not finite), X is Z.perpendicular(), so the
// frame stays orthonormal and its choice of X is fixed. A zero or non-finite
// axis is taken as the world z axis.
Xform frameXform(const Point3& origin, const Vector3& zAxis, const Vector3& xHint);

}  // namespace gw
