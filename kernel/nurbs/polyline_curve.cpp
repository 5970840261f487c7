// A chain of straight segments as a curve. Each segment runs uniformly
// between its vertices' parameters, so derivatives are constant per segment
// and jump at the vertices (side picks which one is seen there).
#include "kernel/nurbs/polyline_curve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

// The segment holding param for the given side, clamped to the first and last
// segment so parameters beyond the domain continue the end segments.
size_t segmentAt(const std::vector<double>& t, double param, int side) {
    const auto it = side < 0 ? std::lower_bound(t.begin(), t.end(), param) : std::upper_bound(t.begin(), t.end(), param);
    const std::ptrdiff_t i = (it - t.begin()) - 1;
    return size_t(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(t.size()) - 2));
}

// A blend written so that s = 0 and s = 1 give the vertices exactly.
Point3 blend(const Point3& a, const Point3& b, double s) {
    return Point3(a.asVector() * (1 - s) + b.asVector() * s);
}

}  // namespace

PolylineCurve::PolylineCurve(std::vector<Point3> pts) : points(std::move(pts)) {
    t.resize(points.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = double(i);
}

bool PolylineCurve::transform(const Xform& xf) {
    std::vector<Point3> moved(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        moved[i] = xf * points[i];
        if (!moved[i].isFinite()) return false;
    }
    points = std::move(moved);
    return true;
}

BoundingBox PolylineCurve::boundingBox() const {
    BoundingBox box;
    for (const Point3& p : points) box.grow(p);
    return box;
}

bool PolylineCurve::isValid() const {
    if (dim != 2 && dim != 3) return false;
    if (points.size() < 2 || t.size() != points.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!std::isfinite(t[i]) || !points[i].isFinite()) return false;
        if (i > 0 && !(t[i - 1] < t[i])) return false;
        if (dim == 2 && points[i].z != 0) return false;
    }
    return true;
}

Interval PolylineCurve::domain() const {
    if (t.empty()) return {};
    return {t.front(), t.back()};
}

bool PolylineCurve::setDomain(double t0, double t1) {
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    if (t.size() < 2 || !(t.front() < t.back())) return false;
    const double a = t.front(), b = t.back();
    const double s = (t1 - t0) / (b - a);
    for (double& v : t) v = t0 + (v - a) * s;
    // The ends land exactly where asked, whatever the rounding inside.
    t.front() = t0;
    t.back() = t1;
    return true;
}

bool PolylineCurve::evaluate(double param, int derivatives, int side, Vector3* out) const {
    if (derivatives < 0 || !std::isfinite(param)) return false;
    if (points.size() < 2 || t.size() != points.size()) return false;
    const size_t i = segmentAt(t, param, side);
    const double dt = t[i + 1] - t[i];
    if (!(dt > 0)) return false;
    const double s = (param - t[i]) / dt;
    out[0] = blend(points[i], points[i + 1], s).asVector();
    if (derivatives >= 1) out[1] = (points[i + 1] - points[i]) / dt;
    for (int k = 2; k <= derivatives; ++k) out[k] = Vector3::zero();
    return true;
}

bool PolylineCurve::isClosed() const {
    // Three points can only double back on themselves; the shared test
    // checks that the ends meet and the chain encloses something.
    return points.size() >= 4 && Curve::isClosed();
}

bool PolylineCurve::nurbsForm(NurbsCurve& out) const {
    if (!isValid()) return false;
    const int n = int(points.size());
    NurbsCurve nc(dim, false, 2, n);
    // Degree 1 with order + n - 2 = n knots: exactly the vertex parameters.
    nc.knots() = t;
    for (int i = 0; i < n; ++i) nc.setCV(i, points[size_t(i)]);
    out = std::move(nc);
    return true;
}

bool PolylineCurve::reverse() {
    std::reverse(points.begin(), points.end());
    std::reverse(t.begin(), t.end());
    for (double& v : t) v = -v;
    return true;
}

bool PolylineCurve::trim(const Interval& sub) {
    if (!isValid() || !std::isfinite(sub.t0) || !std::isfinite(sub.t1) || !(sub.t0 < sub.t1)) return false;
    if (sub.t0 < t.front() || sub.t1 > t.back()) return false;
    // A cut landing within rounding of a vertex takes that vertex rather than
    // leaving a sliver segment beside it.
    const double snap = 1e-12 * std::max({std::fabs(t.front()), std::fabs(t.back()), t.back() - t.front()});
    std::vector<Point3> pts;
    std::vector<double> par;
    pts.push_back(pointAt(sub.t0));
    par.push_back(sub.t0);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] <= sub.t0 + snap || t[i] >= sub.t1 - snap) {
            if (std::fabs(t[i] - sub.t0) <= snap) pts.front() = points[i];
            continue;
        }
        pts.push_back(points[i]);
        par.push_back(t[i]);
    }
    Point3 last = pointAt(sub.t1);
    for (size_t i = 0; i < t.size(); ++i)
        if (std::fabs(t[i] - sub.t1) <= snap) last = points[i];
    pts.push_back(last);
    par.push_back(sub.t1);
    points = std::move(pts);
    t = std::move(par);
    return true;
}

bool PolylineCurve::setStartPoint(const Point3& p) {
    if (points.empty() || !p.isFinite()) return false;
    points.front() = p;
    return true;
}

bool PolylineCurve::setEndPoint(const Point3& p) {
    if (points.empty() || !p.isFinite()) return false;
    points.back() = p;
    return true;
}

}  // namespace gw
