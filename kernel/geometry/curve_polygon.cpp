// Planar curves as 2-D polygons in a plane's coordinates, and the two
// polygon queries that picking and fairing ask.
#include <algorithm>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"

namespace gw::crv {

// Points off the plane are projected onto it. A linear curve contributes just its span ends, a
// curved one at least eight steps per span.
std::vector<Point2> polygon2(const Curve& c, const Plane& plane, double tol) {
    std::vector<Point2> out;
    for (const Sample& s : sample(c, tol, 8)) {
        double u = 0, v = 0;
        plane.closestPoint(s.point, &u, &v);
        out.push_back({u, v});
    }
    return out;
}

// Counts crossings of a ray towards +x, an odd number meaning inside. The edge from last point to
// first is implied.
bool insidePolygon(const std::vector<Point2>& poly, const Point2& p) {
    bool inside = false;
    const size_t n = poly.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2 &a = poly[i], &b = poly[j];
        // The half-open test counts a vertex shared by two edges once and skips horizontal edges,
        // so the division below never meets zero.
        if ((p.y < a.y) != (p.y < b.y)) {
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

// Measures the listed edges only: a closed outline must repeat its first point.
double distanceToPolygon(const std::vector<Point2>& poly, const Point2& p) {
    if (poly.size() < 2) return 1e300;
    double best = 1e300;
    const Point3 q(p.x, p.y, 0);
    for (size_t i = 0; i + 1 < poly.size(); ++i)
        best = std::min(best, detail::segDistance(q, Point3(poly[i].x, poly[i].y, 0), Point3(poly[i + 1].x, poly[i + 1].y, 0)));
    return best;
}

}  // namespace gw::crv
