// What every curve kind shares: evaluation helpers, tangents, curvature,
// splitting by trimming two copies, and casts.
#include "kernel/nurbs/curve.h"

#include <algorithm>

namespace gw {

Point3 Curve::pointAt(double t) const {
    Vector3 v;
    if (!evaluate(t, 0, 0, &v)) return Point3::origin();
    return Point3(v);
}

bool Curve::ev1Der(double t, Point3& p, Vector3& d1, int side) const {
    Vector3 v[2];
    if (!evaluate(t, 1, side, v)) return false;
    p = Point3(v[0]);
    d1 = v[1];
    return true;
}

bool Curve::ev2Der(double t, Point3& p, Vector3& d1, Vector3& d2, int side) const {
    Vector3 v[3];
    if (!evaluate(t, 2, side, v)) return false;
    p = Point3(v[0]);
    d1 = v[1];
    d2 = v[2];
    return true;
}

Vector3 Curve::tangentAt(double t) const {
    Vector3 d[3];
    if (!evaluate(t, 2, 0, d)) return Vector3::zero();
    Vector3 tan = d[1];
    if (tan.unitize()) return tan;
    // Where the speed vanishes the curve still heads along the second derivative.
    return d[2].unitized();
}

Vector3 Curve::curvatureAt(double t) const {
    Vector3 d[3];
    if (!evaluate(t, 2, 0, d)) return Vector3::zero();
    const double speed2 = d[1].lengthSquared();
    if (!(speed2 > 0)) return Vector3::zero();
    // The part of the acceleration normal to the tangent, over the speed squared.
    return (d[2] - d[1] * (dot(d[1], d[2]) / speed2)) / speed2;
}

namespace {

// Unit tangent from one side; where the speed vanishes the second
// derivative gives the direction.
Vector3 sideTangent(const Curve& c, double t, int side) {
    Vector3 d[3];
    if (!c.evaluate(t, 2, side, d)) return Vector3::zero();
    Vector3 tan = d[1];
    if (tan.unitize()) return tan;
    return d[2].unitized();
}

}  // namespace

bool Curve::nextG1Discontinuity(double t0, double t1, double& t, double cosAngle) const {
    const double lo = std::min(t0, t1), hi = std::max(t0, t1);
    for (double b : spanVector()) {
        if (!(b > lo && b < hi)) continue;
        if (dot(sideTangent(*this, b, -1), sideTangent(*this, b, +1)) < cosAngle) {
            t = b;
            return true;
        }
    }
    return false;
}

bool Curve::split(double t, std::unique_ptr<Curve>& left, std::unique_ptr<Curve>& right) const {
    const Interval d = domain();
    if (!(t > d.t0 && t < d.t1)) return false;
    std::unique_ptr<Curve> a = duplicateCurve(), b = duplicateCurve();
    if (!a || !b || !a->trim(Interval(d.t0, t)) || !b->trim(Interval(t, d.t1))) return false;
    left = std::move(a);
    right = std::move(b);
    return true;
}

std::unique_ptr<Curve> Curve::duplicateCurve() const {
    std::unique_ptr<Geometry> g = duplicate();
    if (auto* c = dynamic_cast<Curve*>(g.get())) {
        g.release();
        return std::unique_ptr<Curve>(c);
    }
    return nullptr;
}

const Curve* Curve::cast(const Geometry* g) { return dynamic_cast<const Curve*>(g); }
Curve* Curve::cast(Geometry* g) { return dynamic_cast<Curve*>(g); }

}  // namespace gw
