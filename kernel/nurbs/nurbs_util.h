// Small helpers shared by the curve, surface and B-rep code of this folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/interval.h"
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

// The domain of a knot vector for `order` and `cvCount`; empty when they do
// not fit together.
inline Interval knotDomain(const std::vector<double>& knots, int order, int cvCount) {
    if (order < 2 || cvCount < order || int(knots.size()) != order + cvCount - 2) return {};
    return {knots[order - 2], knots[cvCount - 1]};
}

// Maps `knots` linearly from their domain `dom` onto [t0, t1]; false, and
// nothing changed, when either interval is empty or not finite.
inline bool setKnotDomain(std::vector<double>& knots, const Interval& dom, double t0, double t1) {
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    if (!(dom.t0 < dom.t1)) return false;
    if (dom.t0 == t0 && dom.t1 == t1) return true;
    const double s = (t1 - t0) / dom.length();
    for (double& k : knots) {
        // The domain's ends land exactly, so clamped ends stay clamped.
        if (k == dom.t0)
            k = t0;
        else if (k == dom.t1)
            k = t1;
        else
            k = t0 + (k - dom.t0) * s;
    }
    return true;
}

// A straight trim curve in a surface's parameter plane.
inline std::unique_ptr<Curve> line2d(double u0, double v0, double u1, double v1) {
    auto c = std::make_unique<LineCurve>(Point3(u0, v0, 0), Point3(u1, v1, 0));
    c->dim = 2;
    return c;
}

}  // namespace gw::nurbs_util
