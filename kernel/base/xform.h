// 4x4 transforms acting on column vectors: p' = M p.
//
// Points are moved with their homogeneous weight (a projective transform
// divides by the resulting w); vectors use only the upper-left 3x3 block.
#pragma once

#include "kernel/base/vec.h"

namespace gw {

struct Plane;

struct Xform {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    constexpr Xform() = default;

    static constexpr Xform identity() { return Xform(); }
    static Xform zero();
    static Xform translation(const Vector3& d);
    static Xform translation(double dx, double dy, double dz) { return translation(Vector3{dx, dy, dz}); }
    // Right-handed rotation by angle (radians) about the axis through center.
    static Xform rotation(double angle, const Vector3& axis, const Point3& center = Point3::origin());
    // Uniform scale about center.
    static Xform scale(const Point3& center, double factor);
    // Non-uniform scale along the world axes about center.
    static Xform scale(const Point3& center, double sx, double sy, double sz);
    // Reflection in the plane through point with the given normal.
    static Xform mirror(const Point3& point, const Vector3& normal);
    // The plane's frame as a matrix: columns x axis, y axis, z axis, origin.
    // It takes plane coordinates (u, v, w) to world points.
    static Xform frame(const Plane& plane);
    // Maps the frame `from` (origin and axes) onto the frame `to`:
    // frame(to) * frame(from)^-1. Rigid when both frames are orthonormal;
    // the zero transform when `from` has degenerate axes.
    static Xform changeOfBasis(const Plane& from, const Plane& to);
    // Orthogonal projection onto the plane, along its normal.
    static Xform planarProjection(const Plane& plane);
    // Scales about the plane's origin by sx, sy, sz along its x, y and z axes
    // (taken as orthonormal, as Plane keeps them).
    static Xform planarScale(const Plane& plane, double sx, double sy, double sz);

    constexpr double operator()(int r, int c) const { return m[r][c]; }
    constexpr double& operator()(int r, int c) { return m[r][c]; }

    // Exactly the identity when tolerance is 0, else within it entry by entry.
    bool isIdentity(double tolerance = 0.0) const;
    bool isFinite() const;
    double determinant() const;
    // Inverts in place; a singular matrix is left unchanged and false returned.
    bool invert();
    Xform inverse() const;  // the zero transform when singular
    Xform transposed() const;

    Point3 apply(const Point3& p) const;
    Vector3 apply(const Vector3& v) const;

    bool operator==(const Xform& o) const;
};

// The product a * b: applying it applies b first, then a.
Xform operator*(const Xform& a, const Xform& b);
inline Point3 operator*(const Xform& x, const Point3& p) { return x.apply(p); }
inline Vector3 operator*(const Xform& x, const Vector3& v) { return x.apply(v); }

}  // namespace gw
