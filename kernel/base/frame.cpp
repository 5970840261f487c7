#include "kernel/base/frame.h"

namespace gw {

Xform frameXform(const Point3& origin, const Vector3& zAxis, const Vector3& xHint) {
    Vector3 z = zAxis;
    if (!z.isFinite() || !z.unitize()) z = Vector3::zAxis();

    // A hint that is parallel to the axis up to rounding leaves a residue
    // pointing anywhere; treating it as parallel keeps the frame repeatable.
    Vector3 x = xHint - dot(xHint, z) * z;
    const double hintLength = xHint.length();
    if (!xHint.isFinite() || !(x.length() > 1e-12 * hintLength) || !x.unitize())
        x = z.perpendicular();
    const Vector3 y = cross(z, x);

    Xform f;
    for (int r = 0; r < 3; ++r) {
        f.m[r][0] = x[r];
        f.m[r][1] = y[r];
        f.m[r][2] = z[r];
        f.m[r][3] = origin[r];
    }
    return f;
}

}  // namespace gw
