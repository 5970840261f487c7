// Planes with a frame: an origin and three orthonormal axes (x, y, normal).
#pragma once

#include "kernel/base/vec.h"

namespace gw {

struct Plane {
    Point3 origin;
    Vector3 xaxis{1, 0, 0};
    Vector3 yaxis{0, 1, 0};
    Vector3 zaxis{0, 0, 1};

    // The world xy plane.
    Plane() = default;
    // From an origin and a normal; the x axis is chosen perpendicular to it.
    Plane(const Point3& o, const Vector3& normal);
    // From an origin and two in-plane directions; y is made perpendicular to
    // x in the plane they span.
    Plane(const Point3& o, const Vector3& x, const Vector3& y);

    static Plane worldXY() { return Plane(); }

    bool isValid() const;
    Point3 pointAt(double u, double v) const { return origin + xaxis * u + yaxis * v; }
    // Signed distance above the plane (along the normal).
    double distanceTo(const Point3& p) const { return dot(p - origin, zaxis); }
    // The foot of p on the plane, with its u, v parameters when asked.
    Point3 closestPoint(const Point3& p, double* u = nullptr, double* v = nullptr) const;
    // Turns the plane over: swaps x and y and negates the normal.
    void flip();
};

}  // namespace gw
