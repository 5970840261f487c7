// Small measures several jewelry blocks share.
#pragma once

#include <algorithm>

#include "kernel/base/vec.h"

namespace gw {

// x through a table (xs ascending, ys beside it): linear between
// neighbours, continued linearly past either end.
template <class Table>
double throughTable(const Table& xs, const Table& ys, double x) {
    const int n = static_cast<int>(xs.size());
    int i = static_cast<int>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
    i = std::clamp(i, 1, n - 1);
    const double x0 = xs[i - 1], x1 = xs[i];
    const double t = x1 != x0 ? (x - x0) / (x1 - x0) : 0.0;
    return ys[i - 1] + t * (ys[i] - ys[i - 1]);
}

// The distance from p to the segment ab (to a when the segment is a point).
inline double segmentDistance(const Point3& p, const Point3& a, const Point3& b) {
    const Vector3 d = b - a;
    const double l2 = d.lengthSquared();
    if (l2 <= 0) return distance(p, a);
    const double t = std::clamp(dot(p - a, d) / l2, 0.0, 1.0);
    return distance(p, a + d * t);
}

// v without its part along the unit axis.
inline Vector3 without(const Vector3& v, const Vector3& axis) { return v - axis * dot(v, axis); }

}  // namespace gw
