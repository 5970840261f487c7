/*
 * Builds 4x4 matrices for the usual motions, combines and inverts them, and applies them to points
 * and vectors. The builders start from the default identity and overwrite just the entries they
 * need, so the bottom row stays 0 0 0 1 and the results are affine. Rotation, mirror and
 * projection answer an unusable direction with the identity, whereas a failed inverse or change of
 * basis gives the zero matrix; callers must tell the two apart. The fixed rule for choosing a
 * perpendicular vector, which Plane uses for its x axis, is defined here too.
 */
#include "kernel/base/xform.h"

#include "kernel/base/plane.h"

#include <cmath>
#include <utility>

namespace gw {

Vector3 Vector3::perpendicular() const {
    // Zero the smallest component and swap the other two with one sign
    // changed. Model files and stone frames depend on exactly which
    // perpendicular comes out (the world z axis gives the world x axis), so
    // this rule is fixed, not merely "some perpendicular".
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    Vector3 p;
    // Of the two components kept, the larger keeps its sign and the other is negated. Which branch
    // takes a tie is part of the fixed rule: (0, 1, 0) passes az >= ax with both zero and gives
    // (0, 0, 1).
    if (ay > ax) {
        if (az > ay)
            p = {0, z, -y};
        else if (az >= ax)
            p = {0, -z, y};
        else
            p = {y, -x, 0};
    } else {
        if (az > ax)
            p = {z, 0, -x};
        else if (az > ay)
            p = {-z, 0, x};
        else
            p = {-y, x, 0};
    }
    // Adding 0.0 turns -0.0 into +0.0 and alters no other value. For the world z axis, -x is such
    // a negative zero.
    p.x += 0.0;  // no negative zeros in outputs
    p.y += 0.0;
    p.z += 0.0;
    return p.unitized();
}

// A default Xform is the identity, so its entries have to be cleared, the bottom-right one
// included. Applied to a finite point, the result has w = 0 and gives the origin.
Xform Xform::zero() {
    Xform x;
    for (auto& row : x.m)
        for (double& e : row) e = 0;
    return x;
}

Xform Xform::translation(const Vector3& d) {
    Xform x;
    x.m[0][3] = d.x;
    x.m[1][3] = d.y;
    x.m[2][3] = d.z;
    return x;
}

Xform Xform::rotation(double angle, const Vector3& axis, const Point3& center) {
    Vector3 a = axis;
    // The axis may have any usable length; without a direction there is nothing to turn about.
    if (!a.unitize()) return Xform();
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Xform r;
    r.m[0][0] = t * a.x * a.x + c;
    r.m[0][1] = t * a.x * a.y - s * a.z;
    r.m[0][2] = t * a.x * a.z + s * a.y;
    r.m[1][0] = t * a.x * a.y + s * a.z;
    r.m[1][1] = t * a.y * a.y + c;
    r.m[1][2] = t * a.y * a.z - s * a.x;
    r.m[2][0] = t * a.x * a.z - s * a.y;
    r.m[2][1] = t * a.y * a.z + s * a.x;
    r.m[2][2] = t * a.z * a.z + c;
    // Rotate about center: p' = R (p - c) + c.
    const Vector3 cv = center.asVector();
    // The vector overload gives R c without translation. For a quarter turn about z through (1, 0,
    // 0), R c is (0, 1, 0) and the translation (1, -1, 0), so (2, 0, 0) goes to (1, 1, 0).
    const Vector3 rc = r.apply(cv);
    r.m[0][3] = cv.x - rc.x;
    r.m[1][3] = cv.y - rc.y;
    r.m[2][3] = cv.z - rc.z;
    return r;
}

Xform Xform::scale(const Point3& center, double factor) { return scale(center, factor, factor, factor); }

Xform Xform::scale(const Point3& center, double sx, double sy, double sz) {
    Xform x;
    x.m[0][0] = sx;
    x.m[1][1] = sy;
    x.m[2][2] = sz;
    // This translation keeps the center fixed. With center 10 and factor 3 it is -20, so 12 goes
    // to 36 - 20 = 16, three times as far from the center.
    x.m[0][3] = center.x * (1 - sx);
    x.m[1][3] = center.y * (1 - sy);
    x.m[2][3] = center.z * (1 - sz);
    return x;
}

Xform Xform::mirror(const Point3& point, const Vector3& normal) {
    Vector3 n = normal;
    if (!n.unitize()) return Xform();
    // p' = p - 2 ((p - o) . n) n
    const double d = dot(point.asVector(), n);
    // For the plane z = 5 the z row becomes -z + 10, so 7 maps to 3. The determinant is -1: a
    // mirrored right-handed frame comes out left-handed.
    Xform x;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) x.m[r][c] = (r == c ? 1.0 : 0.0) - 2 * n[r] * n[c];
        x.m[r][3] = 2 * d * n[r];
    }
    return x;
}

Xform Xform::frame(const Plane& plane) {
    Xform x;
    for (int r = 0; r < 3; ++r) {
        x.m[r][0] = plane.xaxis[r];
        x.m[r][1] = plane.yaxis[r];
        x.m[r][2] = plane.zaxis[r];
        x.m[r][3] = plane.origin[r];
    }
    return x;
}

Xform Xform::changeOfBasis(const Plane& from, const Plane& to) {
    // A general inverse rather than the transpose: callers build planes by
    // hand, and a slightly skewed frame should still land exactly on `to`.
    Xform inv = frame(from);
    // Fails when the axes of `from` do not span space, for instance when two of them coincide.
    if (!inv.invert()) return zero();
    // Read right to left: world to coordinates in `from`, then those same coordinates placed in
    // `to`.
    return frame(to) * inv;
}

Xform Xform::planarProjection(const Plane& plane) {
    Vector3 n = plane.zaxis;
    if (!n.unitize()) return Xform();
    // p' = p - ((p - o) . n) n
    const double d = dot(plane.origin.asVector(), n);
    // Removes the component along n and puts back the plane's own offset d. For the plane z = 5,
    // the z row becomes 0 z + 5. Depth is lost, so the matrix is singular.
    Xform x;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) x.m[r][c] = (r == c ? 1.0 : 0.0) - n[r] * n[c];
        x.m[r][3] = d * n[r];
    }
    return x;
}

Xform Xform::planarScale(const Plane& plane, double sx, double sy, double sz) {
    // M = sum of s_i a_i a_i^T over the axes a_i, written out instead of
    // frame * scale * frame^-1 so a scale in the world frame stays exact.
    const Vector3 axes[3] = {plane.xaxis, plane.yaxis, plane.zaxis};
    const double s[3] = {sx, sy, sz};
    Xform x;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double e = 0;
            for (int i = 0; i < 3; ++i) e += s[i] * axes[i][r] * axes[i][c];
            x.m[r][c] = e;
        }
    // Keep the origin fixed: t = o - M o.
    const Point3& o = plane.origin;
    // Must follow the loop above, since it reads the finished 3x3 block.
    for (int r = 0; r < 3; ++r) x.m[r][3] = o[r] - (x.m[r][0] * o.x + x.m[r][1] * o.y + x.m[r][2] * o.z);
    return x;
}

bool Xform::isIdentity(double tolerance) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double want = r == c ? 1.0 : 0.0;
            // Written as !(... <= tolerance) so that a NaN entry counts as a mismatch; zero
            // tolerance takes the exact comparison instead.
            if (tolerance == 0.0 ? m[r][c] != want : !(std::fabs(m[r][c] - want) <= tolerance)) return false;
        }
    return true;
}

bool Xform::isFinite() const {
    for (const auto& row : m)
        for (double e : row)
            if (!std::isfinite(e)) return false;
    return true;
}

// Exact, entry by entry: matrices reached by different routes can differ by rounding, and one
// holding NaN is unequal to itself.
bool Xform::operator==(const Xform& o) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r][c] != o.m[r][c]) return false;
    return true;
}

double Xform::determinant() const {
    // Laplace expansion over 2x2 minors of the top and bottom row pairs.
    const auto& a = m;
    // The s minors come from rows 0 and 1, the c minors from rows 2 and 3. Each s is multiplied by
    // the c over the two remaining columns, so their indices add up to 5.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Works on a copy with the identity alongside. The same row steps that reduce the left half to the
// identity turn the right half into the inverse. m is written just at the end, so a failure midway
// leaves it unchanged.
bool Xform::invert() {
    // Gauss-Jordan elimination with partial pivoting.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        const double p = a[pivot][col];
        // An exact zero test: a nearly singular matrix still inverts, with very large entries.
        if (p == 0.0 || !std::isfinite(p)) return false;
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        for (int c = 0; c < 8; ++c) a[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Saved first, because the loop below overwrites a[r][col].
            const double f = a[r][col];
            if (f == 0.0) continue;
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = a[r][c + 4];
    return true;
}

Xform Xform::inverse() const {
    Xform x = *this;
    return x.invert() ? x : zero();
}

Xform Xform::transposed() const {
    Xform x;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) x.m[r][c] = m[c][r];
    return x;
}

Point3 Xform::apply(const Point3& p) const {
    const double x = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3];
    const double y = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3];
    const double z = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3];
    const double w = m[3][0] * p.x + m[3][1] * p.y + m[3][2] * p.z + m[3][3];
    // Affine transforms give w = 1 and skip the division. With w = 0 the point lies at infinity,
    // and x, y, z are returned undivided.
    if (w != 1.0 && w != 0.0) return {x / w, y / w, z / w};
    return {x, y, z};
}

Vector3 Xform::apply(const Vector3& v) const {
    // Neither translation nor w enters. The result is not renormalized, so a scale changes its
    // length.
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

// Builds into a fresh matrix, so x = x * y works. Order matters: translation by 1 times scale by 2
// about the origin sends 3 to 7, the reverse order to 8.
Xform operator*(const Xform& a, const Xform& b) {
    Xform r = Xform::zero();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

}  // namespace gw
