// Shape tests shared by all curve kinds: closed, linear, arc, planar. They
// judge the curve by dense samples (a fixed number per span, so every smooth
// piece is seen) and, for NURBS curves, by the control points as well, which
// bound the curve and so catch what samples might step over.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/base/symmetric_eigen.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Calls fn(point) at about spanCount * 8 + 16 parameters: each span cut into
// equal steps, plus the domain's end. False when an evaluation fails or fn
// says stop (fn returns false).
template <class Fn>
bool forEachSample(const Curve& c, Fn&& fn) {
    std::vector<double> spans = c.spanVector();
    const Interval d = c.domain();
    if (spans.size() < 2) spans = {d.t0, d.t1};
    const size_t n = spans.size() - 1;
    const size_t per = 8 + (16 + n - 1) / n;
    Vector3 v;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < per; ++j) {
            const double u = spans[i] + (spans[i + 1] - spans[i]) * (double(j) / double(per));
            if (!c.evaluate(u, 0, 0, &v) || !fn(Point3(v))) return false;
        }
    }
    return c.evaluate(spans.back(), 0, 0, &v) && fn(Point3(v));
}

std::vector<Point3> samplePoints(const Curve& c) {
    std::vector<Point3> pts;
    if (!forEachSample(c, [&](const Point3& p) {
            pts.push_back(p);
            return true;
        }))
        pts.clear();
    return pts;
}

// "Coincident" for a curve of this box: the zero tolerance relative to its
// size, plus the rounding its coordinates carry far from the origin.
double coincidenceTolerance(const BoundingBox& box) {
    if (!box.isValid()) return 0.0;
    double far = 0;
    for (int i = 0; i < 3; ++i) far = std::max({far, std::fabs(box.min[i]), std::fabs(box.max[i])});
    return kZeroTolerance * box.diagonal().length() + 64 * DBL_EPSILON * far;
}

double distanceToSegment(const Point3& p, const Point3& a, const Point3& b) {
    const Vector3 d = b - a;
    const double dd = d.lengthSquared();
    double s = dd > 0 ? dot(p - a, d) / dd : 0.0;
    s = std::clamp(s, 0.0, 1.0);
    return distance(p, a + d * s);
}

double distanceToLine(const Point3& p, const Point3& a, const Vector3& unitDir) {
    const Vector3 v = p - a;
    return (v - unitDir * dot(v, unitDir)).length();
}

// The plane through a line that a caller can predict: its normal is the
// world axis most nearly square to the line, made exactly square to it (a
// line in the xy plane gets the world z normal).
Plane planeThroughLine(const Point3& origin, const Vector3& unitDir) {
    const Vector3 axes[3] = {Vector3::zAxis(), Vector3::yAxis(), Vector3::xAxis()};
    Vector3 best = axes[0];
    for (const Vector3& e : axes)
        if (std::fabs(dot(e, unitDir)) < std::fabs(dot(best, unitDir))) best = e;
    Vector3 n = best - unitDir * dot(best, unitDir);
    n.unitize();
    Plane pl;
    pl.origin = origin;
    pl.xaxis = unitDir;
    pl.zaxis = n;
    pl.yaxis = cross(n, unitDir);
    return pl;
}

// The points a planarity verdict rests on: the control points of a NURBS
// curve (the curve lies in a plane exactly when they do), else samples.
std::vector<Point3> planarityPoints(const Curve& c) {
    if (const NurbsCurve* nc = NurbsCurve::cast(&c)) {
        std::vector<Point3> pts(size_t(nc->cvCount()));
        for (int i = 0; i < nc->cvCount(); ++i) pts[size_t(i)] = nc->cvPoint(i);
        return pts;
    }
    return samplePoints(c);
}

}  // namespace

bool Curve::isClosed() const {
    if (!isValid()) return false;
    const std::vector<Point3> pts = samplePoints(*this);
    if (pts.size() < 2) return false;
    const Point3 a = pts.front(), b = pts.back();
    const double tol = coincidenceTolerance(boundingBox());
    if (!(distance(a, b) <= tol)) return false;
    // Ends that meet are not enough: a point, or a segment run out and back,
    // encloses nothing. Some sample must leave the line from the start to the
    // farthest sample.
    Point3 far = a;
    double farDist = 0;
    for (const Point3& p : pts)
        if (distance(p, a) > farDist) {
            farDist = distance(p, a);
            far = p;
        }
    if (!(farDist > tol)) return false;
    const Vector3 dir = (far - a).unitized();
    for (const Point3& p : pts)
        if (distanceToLine(p, a, dir) > tol) return true;
    return false;
}

bool Curve::isLinear(double tolerance) const {
    if (!isValid() || !(tolerance >= 0)) return false;
    const Point3 a = pointAtStart(), b = pointAtEnd();
    const Vector3 chord = b - a;
    if (!(chord.lengthSquared() > 0)) return false;
    if (!forEachSample(*this, [&](const Point3& p) { return distanceToSegment(p, a, b) <= tolerance; }))
        return false;
    if (const NurbsCurve* nc = NurbsCurve::cast(this)) {
        const Vector3 dir = chord.unitized();
        for (int i = 0; i < nc->cvCount(); ++i)
            if (!(distanceToLine(nc->cvPoint(i), a, dir) <= tolerance)) return false;
    }
    return true;
}

bool Curve::isPlanar(Plane* plane, double tolerance) const {
    if (!isValid() || !(tolerance >= 0)) return false;
    if (isLinear(tolerance)) {
        const Point3 a = pointAtStart();
        if (plane) *plane = planeThroughLine(a, (pointAtEnd() - a).unitized());
        return true;
    }
    const std::vector<Point3> pts = planarityPoints(*this);
    if (pts.size() < 2) return false;

    // Least-squares plane: through the centroid, normal along the direction
    // of least spread.
    Point3 c = Point3::origin();
    for (const Point3& p : pts) c += p;
    c /= double(pts.size());
    double m[3][3] = {};
    for (const Point3& p : pts) {
        const Vector3 d = p - c;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += d[i] * d[j];
    }
    double vals[3];
    Vector3 vecs[3];
    symmetricEigen3(m, vals, vecs);
    const int lo = 0, mid = 1, hi = 2;
    if (!(vals[hi] > 0)) return false;  // every point the same: no curve to place
    const Point3 start = pointAtStart();

    Vector3 n = vecs[lo];
    if (!n.unitize()) return false;
    // Collinear points (a segment run out and back) leave the normal free:
    // take the predictable plane through their line.
    if (!(vals[mid] > 1e-24 * vals[hi])) n = planeThroughLine(start, vecs[hi].unitized()).zaxis;
    for (const Point3& p : pts)
        if (!(std::fabs(dot(p - c, n)) <= tolerance)) return false;

    // Face the normal so the points turn counter-clockwise about it (a closed
    // curve then has positive area); without a turn, largest component up.
    Vector3 area = Vector3::zero();
    for (size_t i = 0; i < pts.size(); ++i) area += cross(pts[i] - c, pts[(i + 1) % pts.size()] - c);
    double side = dot(area, n);
    if (side == 0) {
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(n[i]) > std::fabs(n[k])) k = i;
        side = n[k];
    }
    if (side < 0) n = -n;
    if (plane) *plane = Plane(start - n * dot(start - c, n), n);
    return true;
}

bool Curve::isArc(const Plane* plane, Arc* arc, double tolerance) const {
    if (!isValid() || !(tolerance >= 0)) return false;
    if (isLinear(tolerance)) return false;
    const Interval d = domain();
    Arc found;
    if (isClosed()) {
        const Point3 p0 = pointAt(d.t0), p1 = pointAt(d.parameterAt(1.0 / 3)), p2 = pointAt(d.parameterAt(2.0 / 3));
        Circle circle;
        if (!Circle::fromThreePoints(p0, p1, p2, circle)) return false;
        // The curve's direction decides the normal; the start sits at the
        // start of the angle interval.
        if (dot(circle.plane.zaxis, cross(p1 - p0, p2 - p0)) < 0) circle.plane.flip();
        const double a0 = circle.closestAngle(p0);
        found = Arc(circle, Interval(a0, a0 + kTwoPi));
    } else if (!Arc::fromThreePoints(pointAt(d.t0), pointAt(d.mid()), pointAt(d.t1), found)) {
        return false;
    }

    const Point3 centre = found.center();
    const Vector3 x = found.plane.xaxis, y = found.plane.yaxis, z = found.plane.zaxis;
    const double r = found.radius;
    // Turning backwards by more than the noise a tolerance allows means the
    // curve reverses along the circle, which no arc does.
    const double backTurn = 2 * tolerance / r + 1e-12;
    double sweep = 0, pu = 0, pv = 0;
    bool first = true;
    const bool ok = forEachSample(*this, [&](const Point3& p) {
        const Vector3 v = p - centre;
        const double h = dot(v, z), u = dot(v, x), w = dot(v, y);
        if (!(std::hypot(h, std::hypot(u, w) - r) <= tolerance)) return false;
        if (plane && !(std::fabs(plane->distanceTo(p)) <= tolerance)) return false;
        if (!first) {
            const double step = std::atan2(pu * w - pv * u, pu * u + pv * w);
            if (step < -backTurn) return false;
            sweep += step;
        }
        first = false;
        pu = u;
        pv = w;
        return true;
    });
    // Samples on the circle that run around it once more than the three
    // fitting points suggest still fail here: the sweep is off by a turn.
    if (!ok || !(std::fabs(sweep - found.angleRadians()) < std::numbers::pi)) return false;
    if (arc) *arc = found;
    return true;
}

}  // namespace gw
