// Bend, twist and taper along a straight axis.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/deform.h"
#include "kernel/geometry/deform_internal.h"

namespace gw::dfm {

namespace detail {

// Subtracts the part of r along d, which must be a unit vector. When r is parallel to d, world
// axes are tried in turn: with d and r both along z, the z residue vanishes too and y is used.
Vector3 perpendicularTo(const Vector3& d, const Vector3& r) {
    auto residue = [&](const Vector3& v) { return v - d * dot(v, d); };
    Vector3 v = residue(r);
    if (v.length() < 1e-9 || !v.isFinite()) {
        v = residue(Vector3::zAxis());
        if (!(v.length() > 1e-6)) {
            v = residue(Vector3::yAxis());
            if (!(v.length() > 1e-6)) v = residue(Vector3::xAxis());
        }
    }
    return v.unitized();
}

}  // namespace detail

bool Axis::set(const Point3& from, const Point3& to, const Vector3& reference) {
    if (!from.isFinite() || !to.isFinite() || !reference.isFinite()) return false;
    const Vector3 d = to - from;
    const double len = d.length();
    // The negated comparison also rejects NaN, and the second test catches finite points so far
    // apart that the length overflows.
    if (!(len >= 1e-9) || !std::isfinite(len)) return false;
    origin = from;
    dir = d / len;
    length = len;
    // dir must be unit before this call, and ref must be set before side is taken from it.
    ref = detail::perpendicularTo(dir, reference);
    side = cross(dir, ref);
    return true;
}

namespace {

struct Coords {
    double a, b, c;
};

// The three directions are orthonormal, so origin + dir * a + ref * b + side * c gives p back;
// each map below changes these coordinates and rebuilds the point that way.
Coords coordsOf(const Axis& ax, const Point3& p) {
    const Vector3 q = p - ax.origin;
    return {dot(q, ax.dir), dot(q, ax.ref), dot(q, ax.side)};
}

}  // namespace

PointMap bend(const Axis& axis, double angle) {
    // A vanishing angle would make the radius below infinite, so the map is the identity.
    if (std::fabs(angle) < 1e-12) return [](const Point3& p) { return p; };
    // Both keep the sign of the angle, so a negative one bends towards -ref with the same formula.
    const double k = angle / axis.length, R = 1 / k;
    return [axis, k, R](const Point3& p) {
        const Coords q = coordsOf(axis, p);
        // s is the part of the position that lies on the axis, and e the overshoot: negative
        // before the start, positive past the end, zero between.
        const double s = std::clamp(q.a, 0.0, axis.length), phi = k * s, e = q.a - s;
        const double sn = std::sin(phi), cs = std::cos(phi);
        // With length pi and angle pi/2, R is 2: the axis end (a = pi, b = 0) lands at dir 2, ref
        // 2, and a point 1 beyond it at dir 2, ref 3, along the end tangent.
        return axis.origin + axis.dir * ((R - q.b) * sn + e * cs) + axis.ref * (e * sn + R - (R - q.b) * cs) +
               axis.side * q.c;
    };
}

PointMap twist(const Axis& axis, double angle, bool infinite) {
    return [axis, angle, infinite](const Point3& p) {
        const Coords q = coordsOf(axis, p);
        double f = q.a / axis.length;
        if (!infinite) f = std::clamp(f, 0.0, 1.0);
        const double psi = angle * f, sn = std::sin(psi), cs = std::cos(psi);
        // Turns from ref towards side: at a quarter turn, b = 1, c = 0 becomes b = 0, c = 1.
        return axis.origin + axis.dir * q.a + axis.ref * (q.b * cs - q.c * sn) + axis.side * (q.b * sn + q.c * cs);
    };
}

PointMap taper(const Axis& axis, double s0, double s1, bool flat, bool infinite) {
    return [axis, s0, s1, flat, infinite](const Point3& p) {
        const Coords q = coordsOf(axis, p);
        double f = q.a / axis.length;
        if (!infinite) f = std::clamp(f, 0.0, 1.0);
        // Unclamped, the factor runs on linearly: from 1 to 0.5 it reaches 0 at twice the axis
        // length and is negative after that, which mirrors the section.
        const double h = s0 + (s1 - s0) * f;
        return axis.origin + axis.dir * q.a + axis.ref * (q.b * h) + axis.side * (flat ? q.c : q.c * h);
    };
}

}  // namespace gw::dfm
