#include "kernel/nurbs/arc.h"

#include <cmath>
#include <numbers>

#include "kernel/nurbs/geometry.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Three points span a plane only when the triangle they make is not flat:
// the sine of its angle at `a` must clear the zero tolerance.
bool triangleNormal(const Point3& a, const Point3& b, const Point3& c, Vector3& normal) {
    const Vector3 u = b - a, v = c - a;
    normal = cross(u, v);
    const double scale = u.length() * v.length();
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    return normal.length() > kZeroTolerance * scale && normal.unitize();
}

// The centre of the circle through a, b, c given the triangle's unit normal.
Point3 circumcentre(const Point3& a, const Point3& b, const Point3& c) {
    const Vector3 u = b - a, v = c - a, w = cross(u, v);
    return a + (cross(w, u) * v.lengthSquared() + cross(v, w) * u.lengthSquared()) / (2 * w.lengthSquared());
}

// The angle of p about the plane's origin, in (0, 2 pi]: an end angle that
// lands on the start means the full turn, never an empty arc.
double endAngle(const Plane& plane, const Point3& p) {
    const Vector3 d = p - plane.origin;
    double a = std::atan2(dot(d, plane.yaxis), dot(d, plane.xaxis));
    if (a <= 0) a += kTwoPi;
    return a;
}

}  // namespace

Circle::Circle(const Point3& center, double r) : radius(r) { plane.origin = center; }

bool Circle::fromThreePoints(const Point3& a, const Point3& b, const Point3& c, Circle& out) {
    Vector3 n;
    if (!triangleNormal(a, b, c, n)) return false;
    const Point3 centre = circumcentre(a, b, c);
    // The x axis points at the first point, so a sits at angle 0 and the
    // normal orders a, b, c counter-clockwise.
    Vector3 x = a - centre;
    const double r = x.length();
    if (!x.unitize()) return false;
    Circle result;
    result.plane.origin = centre;
    result.plane.xaxis = x;
    result.plane.zaxis = n;
    result.plane.yaxis = cross(n, x);
    result.radius = r;
    if (!result.isValid()) return false;
    out = result;
    return true;
}

bool Circle::isValid() const { return plane.isValid() && radius > 0 && std::isfinite(radius); }

Point3 Circle::pointAt(double angle) const {
    return plane.origin + (plane.xaxis * std::cos(angle) + plane.yaxis * std::sin(angle)) * radius;
}

Vector3 Circle::tangentAt(double angle) const {
    return plane.yaxis * std::cos(angle) - plane.xaxis * std::sin(angle);
}

double Circle::closestAngle(const Point3& p) const {
    const Vector3 d = p - plane.origin;
    const double u = dot(d, plane.xaxis), v = dot(d, plane.yaxis);
    if (u == 0 && v == 0) return 0;  // the centre: every point is nearest
    double a = std::atan2(v, u);
    if (a < 0) a += kTwoPi;
    // A tiny negative angle rounds up to a full turn; the result stays in [0, 2 pi).
    return a < kTwoPi ? a : 0.0;
}

bool Circle::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    // Only an affine map whose linear part is a rotation or mirror times a
    // uniform scale keeps every circle a circle.
    constexpr double tol = 1e-9;
    if (std::fabs(xf(3, 0)) > 0 || std::fabs(xf(3, 1)) > 0 || std::fabs(xf(3, 2)) > 0 || std::fabs(xf(3, 3) - 1) > tol)
        return false;
    Vector3 col[3];
    for (int c = 0; c < 3; ++c) col[c] = {xf(0, c), xf(1, c), xf(2, c)};
    const double s2 = (col[0].lengthSquared() + col[1].lengthSquared() + col[2].lengthSquared()) / 3;
    if (!(s2 > 0)) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(col[i].lengthSquared() - s2) > tol * s2) return false;
        for (int j = i + 1; j < 3; ++j)
            if (std::fabs(dot(col[i], col[j])) > tol * s2) return false;
    }

    const Vector3 X = xf * plane.xaxis, Y = xf * plane.yaxis;
    Vector3 x = X, y = Y - X * (dot(X, Y) / X.lengthSquared());
    if (!x.unitize() || !y.unitize()) return false;
    // The frame is rebuilt from the images of x and y. Under a mirror that
    // turns the plane over (the normal is no longer the image of the old
    // one) but keeps the frame right-handed and every angle where it was,
    // so the same points are covered in the same direction.
    Plane p;
    p.origin = xf * plane.origin;
    p.xaxis = x;
    p.yaxis = y;
    p.zaxis = cross(x, y);
    plane = p;
    radius *= 0.5 * (X.length() + Y.length());
    return true;
}

bool Arc::fromPointTangentPoint(const Point3& p0, const Vector3& t0, const Point3& p1, Arc& out) {
    const Vector3 d = p1 - p0;
    Vector3 t = t0;
    if (!t.unitize() || !(d.length() > 0)) return false;
    Vector3 n = cross(t, d);
    if (!(n.length() > kZeroTolerance * d.length()) || !n.unitize()) return false;
    // The centre lies on the normal to the tangent at p0, on p1's side.
    const Vector3 m = cross(n, t);
    const double r = d.lengthSquared() / (2 * dot(d, m));
    Arc result;
    result.plane.origin = p0 + m * r;
    result.plane.xaxis = -m;  // p0 at angle 0 ...
    result.plane.yaxis = t;   // ... heading along the tangent
    result.plane.zaxis = n;
    result.radius = r;
    result.angle = Interval(0, endAngle(result.plane, p1));
    if (!result.isValid()) return false;
    out = result;
    return true;
}

bool Arc::fromThreePoints(const Point3& p0, const Point3& p1, const Point3& p2, Arc& out) {
    Circle c;
    if (!Circle::fromThreePoints(p0, p1, p2, c)) return false;
    // The circle's frame starts at p0 and turns through p1 before p2.
    Arc result(c, Interval(0, endAngle(c.plane, p2)));
    if (!result.isValid()) return false;
    out = result;
    return true;
}

bool Arc::isCircle() const { return std::fabs(angle.length() - kTwoPi) <= kZeroTolerance * kTwoPi; }

bool Arc::isValid() const {
    if (!Circle::isValid() || !std::isfinite(angle.t0) || !std::isfinite(angle.t1)) return false;
    const double len = angle.length();
    return len > 0 && len <= kTwoPi * (1 + kZeroTolerance);
}

bool Arc::setAngleInterval(const Interval& a) {
    const double len = a.length();
    if (!std::isfinite(a.t0) || !std::isfinite(a.t1) || !(len > 0) || len > kTwoPi * (1 + kZeroTolerance))
        return false;
    angle = a;
    return true;
}

void Arc::reverse() {
    // Negating y and the normal maps angle a to -a, so [-t1, -t0] covers the
    // same points, now run the other way.
    plane.yaxis = -plane.yaxis;
    plane.zaxis = -plane.zaxis;
    angle = Interval(-angle.t1, -angle.t0);
}

}  // namespace gw
