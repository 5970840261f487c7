/*
 * Builds right-handed frames of perpendicular unit axes from a normal or from two directions,
 * keeping the given origin and falling back to the world axes when the input yields no usable
 * direction. Projection and validity checks then rely on those axes.
 */
#include "kernel/base/plane.h"

#include <cmath>
#include <utility>

namespace gw {

Plane::Plane(const Point3& o, const Vector3& normal) : origin(o) {
    zaxis = normal.unitized();
    if (zaxis.isZero()) {
        zaxis = Vector3::zAxis();
    }
    xaxis = zaxis.perpendicular();
    yaxis = cross(zaxis, xaxis);
}

Plane::Plane(const Point3& o, const Vector3& x, const Vector3& y) : origin(o) {
    xaxis = x.unitized();
    zaxis = cross(x, y).unitized();
    // Parallel directions land here: their cross product is zero, so no normal exists.
    if (xaxis.isZero() || zaxis.isZero()) {
        *this = Plane();
        origin = o;
        return;
    }
    yaxis = cross(zaxis, xaxis);
}

bool Plane::isValid() const {
    auto unit = [](const Vector3& v) { return std::fabs(v.length() - 1) < 1e-9; };
    return origin.isFinite() && unit(xaxis) && unit(yaxis) && unit(zaxis) && std::fabs(dot(xaxis, yaxis)) < 1e-9 &&
           std::fabs(dot(xaxis, zaxis)) < 1e-9 && std::fabs(dot(yaxis, zaxis)) < 1e-9;
}

Point3 Plane::closestPoint(const Point3& p, double* u, double* v) const {
    const Vector3 d = p - origin;
    const double pu = dot(d, xaxis), pv = dot(d, yaxis);
    if (u) *u = pu;
    if (v) *v = pv;
    return pointAt(pu, pv);
}

void Plane::flip() {
    // Swapping reverses the cross product of x and y, so z must be negated to stay right-handed.
    std::swap(xaxis, yaxis);
    zaxis = -zaxis;
}

}  // namespace gw
