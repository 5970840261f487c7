// The arc as a curve. The domain maps linearly onto the angle interval, so
// the curve runs at constant speed radius * (angle length / domain length).
//
// Its NURBS form is the usual rational quadratic circle: n equal pieces of
// at most a quarter turn each, end CVs on the arc, middle CVs where the end
// tangents meet with weight cos(half piece angle). That form has the same
// domain, the same end points and span breaks at the piece joints (where it
// passes through the arc's points at the same parameters), but between the
// joints it is not parameterized by angle: the same parameter gives a
// different point on the same circle.
#include "kernel/nurbs/arc_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

constexpr double kHalfPi = 0.5 * std::numbers::pi;

bool finite(const Interval& i) { return std::isfinite(i.t0) && std::isfinite(i.t1); }

}  // namespace

double ArcCurve::angleAt(double param) const { return arc.angle.parameterAt(t.normalizedParameterAt(param)); }

double ArcCurve::parameterAtAngle(double angle) const {
    return t.parameterAt(arc.angle.normalizedParameterAt(angle));
}

bool ArcCurve::isValid() const {
    if (!arc.isValid() || !finite(t) || !t.isIncreasing()) return false;
    if (dim == 3) return true;
    // A trim curve must stay in the parameter plane (z = 0).
    return dim == 2 && arc.plane.origin.z == 0 && std::fabs(std::fabs(arc.plane.zaxis.z) - 1) < 1e-12;
}

bool ArcCurve::setDomain(double t0, double t1) {
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    t = Interval(t0, t1);
    return true;
}

bool ArcCurve::evaluate(double param, int derivatives, int, Vector3* out) const {
    const double dt = t.length();
    if (derivatives < 0 || !(dt != 0) || !std::isfinite(param)) return false;
    const double a = angleAt(param);
    const double k = arc.angle.length() / dt;  // d angle / d param
    const double c = std::cos(a), s = std::sin(a);
    const Vector3& x = arc.plane.xaxis;
    const Vector3& y = arc.plane.yaxis;
    out[0] = arc.plane.origin.asVector() + (x * c + y * s) * arc.radius;
    // Each derivative turns (cos, sin) a quarter turn and multiplies by k.
    double scale = arc.radius;
    for (int j = 1; j <= derivatives; ++j) {
        scale *= k;
        double cj = c, sj = s;
        switch (j & 3) {
            case 1: cj = -s; sj = c; break;
            case 2: cj = -c; sj = -s; break;
            case 3: cj = s; sj = -c; break;
            default: break;
        }
        out[j] = (x * cj + y * sj) * scale;
    }
    return true;
}

bool ArcCurve::transform(const Xform& xf) {
    Arc moved = arc;
    if (!moved.transform(xf)) return false;
    if (dim == 2) {
        ArcCurve check(moved, t);
        check.dim = 2;
        if (!check.isValid()) return false;  // would leave the parameter plane
    }
    arc = moved;
    return true;
}

BoundingBox ArcCurve::boundingBox() const {
    BoundingBox box;
    box.grow(arc.startPoint());
    box.grow(arc.endPoint());
    // Along each world axis the circle peaks at the angle of (x_k, y_k) and
    // bottoms out half a turn later; those inside the interval widen the box.
    const double a0 = arc.angle.t0, a1 = arc.angle.t1;
    constexpr double twoPi = 2 * std::numbers::pi;
    for (int k = 0; k < 3; ++k) {
        const double xk = arc.plane.xaxis[k], yk = arc.plane.yaxis[k];
        if (xk == 0 && yk == 0) continue;
        const double peak = std::atan2(yk, xk);
        for (double e : {peak, peak + std::numbers::pi}) {
            const double inside = a0 + std::fmod(std::fmod(e - a0, twoPi) + twoPi, twoPi);
            if (inside <= a1) box.grow(arc.pointAt(inside));
        }
    }
    return box;
}

bool ArcCurve::isArc(const Plane* plane, Arc* out, double tolerance) const {
    if (!arc.isValid()) return false;
    if (plane) {
        // The farthest any point of the circle gets from the plane.
        const Vector3& n = plane->zaxis;
        const double off = std::fabs(plane->distanceTo(arc.plane.origin)) +
                           arc.radius * std::hypot(dot(arc.plane.xaxis, n), dot(arc.plane.yaxis, n));
        if (!(off <= tolerance)) return false;
    }
    if (out) *out = arc;
    return true;
}

bool ArcCurve::isPlanar(Plane* plane, double) const {
    if (plane) *plane = arc.plane;
    return true;
}

bool ArcCurve::reverse() {
    // The arc's reverse maps angle a to -a; the domain mirrors the same way,
    // so the point at parameter -u is the old point at u.
    arc.reverse();
    t = Interval(-t.t1, -t.t0);
    return true;
}

bool ArcCurve::trim(const Interval& sub) {
    if (!finite(sub) || !sub.isIncreasing()) return false;
    // Ends computed by callers may miss the domain's by rounding.
    const double slack = 1e-12 * std::max({1.0, std::fabs(t.t0), std::fabs(t.t1)});
    if (sub.t0 < t.t0 - slack || sub.t1 > t.t1 + slack) return false;
    const Interval s(std::max(sub.t0, t.t0), std::min(sub.t1, t.t1));
    if (!s.isIncreasing()) return false;
    if (s == t) return true;
    Interval a(angleAt(s.t0), angleAt(s.t1));
    if (s.t0 == t.t0) a.t0 = arc.angle.t0;
    if (s.t1 == t.t1) a.t1 = arc.angle.t1;
    if (!arc.setAngleInterval(a)) return false;
    t = s;
    return true;
}

bool ArcCurve::nurbsForm(NurbsCurve& out) const {
    if (!isValid()) return false;
    const double sweep = arc.angleRadians();
    // A quarter turn (or a full circle) within rounding stays 1 (or 4) pieces.
    int n = int(std::ceil(sweep / kHalfPi - 1e-9));
    n = std::clamp(n, 1, 4);
    const double piece = sweep / n;
    const double w = std::cos(0.5 * piece);
    const int cvCount = 2 * n + 1;
    NurbsCurve nc(dim, true, 3, cvCount);

    const Plane& pl = arc.plane;
    auto setCV = [&](int i, const Point3& p, double weight) {
        const double h[4] = {p.x * weight, p.y * weight, dim == 2 ? 0.0 : p.z * weight, weight};
        nc.setCVHomogeneous(i, h);
    };
    const double a0 = arc.angle.t0;
    for (int i = 0; i <= n; ++i) {
        Point3 p = arc.pointAt(i == n ? arc.angle.t1 : a0 + i * piece);
        if (i == n && arc.isCircle()) p = arc.pointAt(a0);  // closes exactly
        setCV(2 * i, p, 1.0);
        if (i < n) {
            // Where the tangents at the piece's ends meet: on the bisector,
            // radius / cos(half piece) from the centre.
            const double mid = a0 + (i + 0.5) * piece;
            const Point3 q = pl.origin + (pl.xaxis * std::cos(mid) + pl.yaxis * std::sin(mid)) * (arc.radius / w);
            setCV(2 * i + 1, q, w);
        }
    }
    // Knots {k0, k0, k1, k1, ..., kn, kn}: the joints, at equal steps of the
    // domain because the domain maps linearly onto the angle.
    std::vector<double>& knots = nc.knots();
    for (int i = 0; i <= n; ++i) {
        const double k = i == 0 ? t.t0 : (i == n ? t.t1 : t.parameterAt(double(i) / n));
        knots[2 * i] = knots[2 * i + 1] = k;
    }
    out = std::move(nc);
    return true;
}

}  // namespace gw
