// Circles and arcs as values: a plane (centre at its origin), a radius and,
// for arcs, an increasing angle interval in radians measured from the
// plane's x axis towards its y axis.
#pragma once

#include "kernel/base/interval.h"
#include "kernel/base/plane.h"
#include "kernel/base/xform.h"

namespace gw {

struct Circle {
    Plane plane;
    double radius = 1;

    Circle() = default;
    Circle(const Plane& p, double r) : plane(p), radius(r) {}
    Circle(const Point3& center, double r);  // in the world xy plane
    // The circle through three points; false when they are collinear.
    static bool fromThreePoints(const Point3& a, const Point3& b, const Point3& c, Circle& out);

    Point3 center() const { return plane.origin; }
    Vector3 normal() const { return plane.zaxis; }
    bool isValid() const;
    Point3 pointAt(double angle) const;
    Vector3 tangentAt(double angle) const;
    // Angle of the point of the circle nearest p.
    double closestAngle(const Point3& p) const;
    // Circles stay circles only under similarity maps; false otherwise.
    bool transform(const Xform& xf);
};

struct Arc : Circle {
    Interval angle{0, 6.283185307179586};

    Arc() = default;
    Arc(const Circle& c, const Interval& a) : Circle(c), angle(a) {}
    Arc(const Circle& c, double angleRadians) : Circle(c), angle(0, angleRadians) {}
    // The arc from p0 with tangent t0 at p0 ending at p1; false when p1 lies
    // on the tangent line.
    static bool fromPointTangentPoint(const Point3& p0, const Vector3& t0, const Point3& p1, Arc& out);
    // The arc through three points in order; false when they are collinear.
    static bool fromThreePoints(const Point3& p0, const Point3& p1, const Point3& p2, Arc& out);

    double angleRadians() const { return angle.length(); }
    bool isCircle() const;  // the angle covers 2 pi (within kZeroTolerance)
    bool isValid() const;   // valid circle and 0 < angle <= 2 pi
    Point3 startPoint() const { return pointAt(angle.t0); }
    Point3 endPoint() const { return pointAt(angle.t1); }
    Point3 midPoint() const { return pointAt(angle.mid()); }
    double length() const { return radius * angleRadians(); }
    bool setAngleInterval(const Interval& a);  // false unless 0 < length <= 2 pi
    // Reverses the direction: the plane is turned over and the angle
    // interval mirrored so the arc covers the same points.
    void reverse();
};

}  // namespace gw
