// Surfaces of revolution: evaluation by rotating the profile and its
// derivatives, the exact NURBS form (rational quadratic arcs times the
// profile's form) and the similarity transforms that keep it a revolution.
//
// Orientation: with the axis along +z and a profile on the +x side heading
// +z, u (the angle) turns counter-clockwise seen from +z and the normal
// Su x Sv points away from the axis.
#include "kernel/nurbs/rev_surface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuarterTurn = 1.5707963267948966;

// Profile derivatives are kept on the stack up to this order.
constexpr int kStackDerivatives = 16;

// The NURBS form draws the angle with this many arcs of equal angle, none
// wider than a quarter turn (where the middle weight cos(half angle) stays
// well away from zero).
int arcPieces(double angleLength) {
    const int n = int(std::ceil(angleLength / kQuarterTurn - 1e-9));
    return std::clamp(n, 1, 4);
}

bool finiteIncreasing(const Interval& i) { return std::isfinite(i.t0) && std::isfinite(i.t1) && i.t0 < i.t1; }

// The i-th derivatives of cos and sin at theta.
void trigDerivative(int i, double c, double s, double& dc, double& ds) {
    switch (i % 4) {
        case 0: dc = c; ds = s; break;
        case 1: dc = -s; ds = c; break;
        case 2: dc = -c; ds = -s; break;
        default: dc = s; ds = -c; break;
    }
}

}  // namespace

RevSurface::RevSurface(const RevSurface& other)
    : Surface(other),
      profile(other.profile ? other.profile->duplicateCurve() : nullptr),
      axis(other.axis),
      angle(other.angle),
      t(other.t),
      transposed(other.transposed) {}

RevSurface& RevSurface::operator=(const RevSurface& other) {
    if (this != &other) {
        Surface::operator=(other);
        profile = other.profile ? other.profile->duplicateCurve() : nullptr;
        axis = other.axis;
        angle = other.angle;
        t = other.t;
        transposed = other.transposed;
    }
    return *this;
}

bool RevSurface::isValid() const {
    if (!profile || !profile->isValid()) return false;
    const Vector3 a = axis.direction();
    if (!axis.from.isFinite() || !a.isFinite() || !(a.length() > 0)) return false;
    if (!finiteIncreasing(angle) || angle.length() > kTwoPi * (1 + 1e-12)) return false;
    return finiteIncreasing(t);
}

Interval RevSurface::domain(int dir) const {
    if (dir != 0 && dir != 1) return {};
    if (dir == (transposed ? 1 : 0)) return t;
    return profile ? profile->domain() : Interval{};
}

bool RevSurface::setDomain(int dir, double t0, double t1) {
    if ((dir != 0 && dir != 1) || !finiteIncreasing({t0, t1})) return false;
    if (dir == (transposed ? 1 : 0)) {
        t = {t0, t1};
        return true;
    }
    return profile && profile->setDomain(t0, t1);
}

int RevSurface::degree(int dir) const {
    if (dir != 0 && dir != 1) return 0;
    if (dir == (transposed ? 1 : 0)) return 2;
    return profile ? profile->degree() : 0;
}

int RevSurface::spanCount(int dir) const {
    if (dir != 0 && dir != 1) return 0;
    if (dir == (transposed ? 1 : 0)) return arcPieces(angle.length());
    return profile ? profile->spanCount() : 0;
}

// The angle direction breaks where the NURBS form's arcs meet, so both forms
// share their span breaks.
std::vector<double> RevSurface::spanVector(int dir) const {
    if (dir != 0 && dir != 1) return {};
    if (dir != (transposed ? 1 : 0)) return profile ? profile->spanVector() : std::vector<double>{};
    const int n = arcPieces(angle.length());
    std::vector<double> v(size_t(n) + 1);
    for (int i = 0; i < n; ++i) v[size_t(i)] = t.t0 + t.length() * i / n;
    v[size_t(n)] = t.t1;
    return v;
}

// S = A + R(theta) (C - A): the profile point's part along the axis stays,
// its part across the axis turns. Every theta-derivative of order i >= 1
// turns the across part only, scaled by (dtheta/ds)^i; the profile's own
// derivatives turn with the point.
bool RevSurface::evaluate(double u, double v, int derivatives, int side, Vector3* out) const {
    if (!profile || derivatives < 0 || !std::isfinite(u) || !std::isfinite(v)) return false;
    if (!(t.length() != 0)) return false;
    const double s = transposed ? v : u;
    const double pt = transposed ? u : v;
    // Below in the profile's direction: side 3 or 4 for v, 2 or 3 for u.
    const bool below = transposed ? (side == 2 || side == 3) : (side == 3 || side == 4);
    Vector3 stackC[kStackDerivatives + 1];
    std::vector<Vector3> heapC;
    Vector3* c = stackC;
    if (derivatives > kStackDerivatives) {
        heapC.resize(size_t(derivatives) + 1);
        c = heapC.data();
    }
    if (!profile->evaluate(pt, derivatives, below ? -1 : 0, c)) return false;

    const Vector3 a = axis.direction().unitized();
    if (a.isZero()) return false;
    const double k = angle.length() / t.length();
    const double theta = angle.t0 + (s - t.t0) * k;
    const double ct = std::cos(theta), st = std::sin(theta);
    const Vector3 origin = axis.from.asVector();

    for (int j = 0; j <= derivatives; ++j) {
        const Vector3 cj = j == 0 ? c[0] - origin : c[j];
        const Vector3 along = a * dot(cj, a);
        const Vector3 across = cj - along;
        const Vector3 turned = cross(a, across);
        double kp = 1.0;  // k^i
        for (int i = 0; i + j <= derivatives; ++i) {
            double dc, ds;
            trigDerivative(i, ct, st, dc, ds);
            Vector3 r = (across * dc + turned * ds) * kp;
            if (i == 0) {
                r += along;
                if (j == 0) r += origin;
            }
            const int m = i + j;
            out[m * (m + 1) / 2 + (transposed ? i : j)] = r;
            kp *= k;
        }
    }
    return true;
}

bool RevSurface::isClosed(int dir) const {
    if ((dir != 0 && dir != 1) || !isValid()) return false;
    if (dir == (transposed ? 1 : 0)) return std::fabs(angle.length() - kTwoPi) <= kZeroTolerance * kTwoPi;
    return profile->isClosed();
}

// Each profile CV sweeps a circle about the axis; its rational quadratic
// form over n arcs of angle delta has on-circle CVs at the arc ends and
// corner CVs at the arc middles, pushed out by 1 / cos(delta / 2) and
// weighted cos(delta / 2). The surface CV takes the product of the circle's
// weight and the profile CV's own.
bool RevSurface::nurbsForm(NurbsSurface& out) const {
    if (!isValid()) return false;
    NurbsCurve pc;
    if (!profile->nurbsForm(pc) || !pc.isValid()) return false;
    const int n = arcPieces(angle.length());
    const double delta = angle.length() / n;
    const double wm = std::cos(delta / 2);
    const int arcCVs = 2 * n + 1;

    NurbsSurface srf(3, true, 3, pc.order(), arcCVs, pc.cvCount());
    const std::vector<double> breaks = spanVector(transposed ? 1 : 0);
    std::vector<double>& ku = srf.knots(0);
    for (int i = 0; i <= n; ++i) ku[size_t(2 * i)] = ku[size_t(2 * i) + 1] = breaks[size_t(i)];
    srf.knots(1) = pc.knots();

    const Vector3 a = axis.direction().unitized();
    for (int j = 0; j < pc.cvCount(); ++j) {
        const Point3 p = pc.cvPoint(j);
        const double w = pc.weight(j);
        const Point3 foot = axis.from + a * dot(p - axis.from, a);
        const Vector3 across = p - foot;
        const Vector3 turned = cross(a, across);
        for (int i = 0; i < arcCVs; ++i) {
            const double theta = angle.t0 + delta * 0.5 * i;
            Vector3 d = across * std::cos(theta) + turned * std::sin(theta);
            double wc = 1.0;
            if (i % 2 == 1) {
                d /= wm;
                wc = wm;
            }
            const Point3 q = foot + d;
            const double wt = w * wc;
            const double h[4] = {q.x * wt, q.y * wt, q.z * wt, wt};
            srf.setCVHomogeneous(i, j, h);
        }
    }
    if (transposed) srf.transpose();
    out = std::move(srf);
    return true;
}

BoundingBox RevSurface::boundingBox() const {
    NurbsSurface ns;
    if (!nurbsForm(ns)) return {};
    return ns.boundingBox();
}

// A similarity (rotation, translation, uniform scale, mirror) maps circles
// about the axis to circles about the moved axis. A mirror turns the sense
// of rotation round, which reversing the axis undoes.
bool RevSurface::transform(const Xform& xf) {
    if (!profile || !xf.isFinite()) return false;
    if (xf.m[3][0] != 0 || xf.m[3][1] != 0 || xf.m[3][2] != 0 || xf.m[3][3] != 1) return false;
    Vector3 col[3];
    for (int c = 0; c < 3; ++c) col[c] = {xf.m[0][c], xf.m[1][c], xf.m[2][c]};
    const double s2 = (col[0].lengthSquared() + col[1].lengthSquared() + col[2].lengthSquared()) / 3;
    if (!(s2 > 0)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(dot(col[i], col[j]) - (i == j ? s2 : 0.0)) <= 1e-12 * s2)) return false;
    std::unique_ptr<Curve> p = profile->duplicateCurve();
    if (!p || !p->transform(xf)) return false;
    const Point3 from = xf.apply(axis.from);
    Point3 to = xf.apply(axis.to);
    if (xf.determinant() < 0) to = from - (to - from);
    profile = std::move(p);
    axis = Line(from, to);
    return true;
}

bool RevSurface::transpose() {
    transposed = !transposed;
    return true;
}

// Reversing the angle direction: S'(s) = S(-s) turns the other way, which is
// the same rotation about the reversed axis over the mirrored angles.
bool RevSurface::reverse(int dir) {
    if (dir != 0 && dir != 1) return false;
    if (dir == (transposed ? 1 : 0)) {
        std::swap(axis.from, axis.to);
        angle = {-angle.t1, -angle.t0};
        t = {-t.t1, -t.t0};
        return true;
    }
    return profile && profile->reverse();
}

}  // namespace gw
