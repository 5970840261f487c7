// Small helpers shared by the curve, surface and B-rep code of this folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/nurbs/line_curve.h"

namespace gw::nurbs_util {

inline bool allFinite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Scale of a box for relative tolerances: the largest coordinate magnitude,
// at least 1 so tiny shapes still compare absolutely.
inline double coordinateScale(const BoundingBox& box) {
    if (!box.isValid()) return 1.0;
    double s = 1.0;
    for (int i = 0; i < 3; ++i) s = std::max({s, std::fabs(box.min[i]), std::fabs(box.max[i])});
    return s;
}

// A straight trim curve in a surface's parameter plane.
inline std::unique_ptr<Curve> line2d(double u0, double v0, double u1, double v1) {
    auto c = std::make_unique<LineCurve>(Point3(u0, v0, 0), Point3(u1, v1, 0));
    c->dim = 2;
    return c;
}

}  // namespace gw::nurbs_util
