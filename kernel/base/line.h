// A straight segment between two points.
#pragma once

#include "kernel/base/vec.h"

namespace gw {

struct Line {
    Point3 from;
    Point3 to;

    Line() = default;
    Line(const Point3& a, const Point3& b) : from(a), to(b) {}

    double length() const { return distance(from, to); }
    Vector3 direction() const { return to - from; }
    Point3 pointAt(double s) const { return from + (to - from) * s; }  // s in [0, 1]
    // Parameter s of the point of the infinite line nearest p.
    double closestParameter(const Point3& p) const {
        const Vector3 d = to - from;
        const double dd = dot(d, d);
        return dd > 0 ? dot(p - from, d) / dd : 0.0;
    }
};

}  // namespace gw
