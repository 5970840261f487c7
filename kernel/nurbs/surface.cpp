// What every surface kind shares: evaluation helpers, normals (with the
// pole fallback), the sampled closed/planar/sphere tests, the B-rep form
// and casts.
#include "kernel/nurbs/surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel/base/symmetric_eigen.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw {

namespace {

// Samples per direction for the shape tests; the span breaks are sampled
// as well, so a coarse grid still sees every piece.
constexpr int kSamples = 8;

// Parameters spread over one direction: the span breaks and kSamples
// points inside each span, so every polynomial piece is probed.
std::vector<double> sampleParameters(const Surface& s, int dir) {
    std::vector<double> breaks = s.spanVector(dir);
    if (breaks.size() < 2) {
        const Interval d = s.domain(dir);
        breaks = {d.t0, d.t1};
    }
    std::vector<double> out;
    for (size_t i = 0; i + 1 < breaks.size(); ++i)
        for (int k = 0; k < kSamples; ++k) out.push_back(breaks[i] + (breaks[i + 1] - breaks[i]) * k / kSamples);
    out.push_back(breaks.back());
    return out;
}

std::vector<Point3> samplePoints(const Surface& s) {
    const std::vector<double> us = sampleParameters(s, 0), vs = sampleParameters(s, 1);
    std::vector<Point3> pts;
    pts.reserve(us.size() * vs.size());
    Vector3 p;
    for (double u : us)
        for (double v : vs)
            if (s.evaluate(u, v, 0, 0, &p)) pts.push_back(Point3(p));
    return pts;
}

// Size of a point set: the diagonal of its box, at least 1 so tiny
// surfaces still compare absolutely.
double sizeOf(const std::vector<Point3>& pts) {
    BoundingBox box;
    for (const Point3& p : pts) box.grow(p);
    return box.isValid() ? std::max(1.0, box.diagonal().length()) : 1.0;
}

// Solves the 4x4 system a x = b by Gaussian elimination with partial
// pivoting; false when it is singular relative to its scale.
bool solve4(std::array<std::array<double, 5>, 4> a, double x[4]) {
    double scale = 0;
    for (const auto& row : a)
        for (int c = 0; c < 4; ++c) scale = std::max(scale, std::fabs(row[c]));
    if (!(scale > 0)) return false;
    for (int c = 0; c < 4; ++c) {
        int piv = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        if (!(std::fabs(a[piv][c]) > 1e-13 * scale)) return false;
        std::swap(a[c], a[piv]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
        }
    }
    for (int c = 3; c >= 0; --c) {
        double v = a[c][4];
        for (int k = c + 1; k < 4; ++k) v -= a[c][k] * x[k];
        x[c] = v / a[c][c];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) && std::isfinite(x[3]);
}

// Unit normal of the least-squares plane through pts (about their
// centroid): the eigenvector of the smallest eigenvalue of the scatter
// matrix.
bool fitPlaneNormal(const std::vector<Point3>& pts, const Point3& centroid, Vector3& normal) {
    double a[3][3] = {};
    for (const Point3& p : pts) {
        const Vector3 d = p - centroid;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) a[r][c] += d[r] * d[c];
    }
    double values[3];
    Vector3 vectors[3];
    symmetricEigen3(a, values, vectors);
    normal = vectors[0].unitized();
    // Points on a line (two vanishing eigenvalues) still get a plane through
    // them; coincident points or non-finite input get none.
    return !normal.isZero() && values[0] + values[1] + values[2] > 0;
}

}  // namespace

Point3 Surface::pointAt(double u, double v) const {
    Vector3 p;
    if (!evaluate(u, v, 0, 0, &p)) return Point3::origin();
    return Point3(p);
}

bool Surface::ev1Der(double u, double v, Point3& p, Vector3& du, Vector3& dv) const {
    Vector3 out[3];
    if (!evaluate(u, v, 1, 0, out)) return false;
    p = Point3(out[0]);
    du = out[1];
    dv = out[2];
    return true;
}

// Where Su x Sv vanishes (a collapsed edge: a pole of a sphere, the apex of
// a cone) the normal is the limit of Su x Sv approaching from inside the
// domain. To first order, moving by (du, dv) gives
//   Su x Sv + du (Suu x Sv + Su x Suv) + dv (Suv x Sv + Su x Svv),
// so with du and dv pointing from (u, v) into the domain the sum of those
// two terms gives the limit's direction. At a pole of a revolution, for
// example, Su and Suu vanish and the normal is Suv x Sv, turned over at the
// far end of the profile.
Vector3 Surface::normalAt(double u, double v) const {
    Vector3 d[6];
    if (!evaluate(u, v, 2, 0, d)) return Vector3::zero();
    const Vector3 &su = d[1], &sv = d[2], &suu = d[3], &suv = d[4], &svv = d[5];
    const double scale = su.lengthSquared() + sv.lengthSquared();
    Vector3 n = cross(su, sv);
    if (n.length() > kZeroTolerance * scale && n.unitize()) return n;

    const Interval du = domain(0), dv = domain(1);
    const double inU = u < du.mid() ? 1.0 : -1.0;
    const double inV = v < dv.mid() ? 1.0 : -1.0;
    n = (cross(suu, sv) + cross(su, suv)) * inU + (cross(suv, sv) + cross(su, svv)) * inV;
    if (n.unitize()) return n;

    // Both orders vanish (a surface collapsed in both directions at once):
    // take the normal a little way inside the domain.
    const double u1 = u + inU * 1e-6 * std::fabs(du.length());
    const double v1 = v + inV * 1e-6 * std::fabs(dv.length());
    if (!evaluate(u1, v1, 1, 0, d)) return Vector3::zero();
    return cross(d[1], d[2]).unitized();
}

bool Surface::isClosed(int dir) const {
    if ((dir != 0 && dir != 1) || !isValid()) return false;
    const Interval d = domain(dir);
    const std::vector<double> other = sampleParameters(*this, 1 - dir);
    // The tolerance scales with the size of the surface's samples (at least
    // 1), which takes many evaluations to know exactly. Its bounds settle
    // most comparisons: at least kZeroTolerance, and at most that times the
    // size of the box (twice over, for margin), which holds the surface.
    double tol = -1;
    double most = -1;
    const BoundingBox box = boundingBox();
    if (box.isValid() && std::isfinite(box.diagonal().length()))
        most = 2 * kZeroTolerance * std::max(1.0, box.diagonal().length());
    auto exact = [&] {
        if (tol < 0) tol = kZeroTolerance * sizeOf(samplePoints(*this));
        return tol;
    };
    auto within = [&](double distance) {
        if (distance <= kZeroTolerance) return true;
        if (most >= 0 && distance > most) return false;
        return distance <= exact();
    };
    auto beyond = [&](double distance) {
        if (distance <= kZeroTolerance) return false;
        if (most >= 0 && distance > most) return true;
        return distance > exact();
    };
    auto at = [&](double t, double s) { return dir == 0 ? pointAt(t, s) : pointAt(s, t); };
    bool moves = false;
    for (double s : other) {
        const Point3 a = at(d.t0, s);
        if (!within(distance(a, at(d.t1, s)))) return false;
        // A surface that never leaves its start edge along dir is collapsed,
        // not closed.
        if (!moves && beyond(distance(a, at(d.mid(), s)))) moves = true;
    }
    return moves;
}

bool Surface::isPlanar(Plane* plane, double tolerance) const {
    if (!isValid() || !(tolerance >= 0)) return false;
    // The CVs of the NURBS form lie in a plane exactly when the surface does
    // (the basis functions are independent), so they make an exact test;
    // kinds without that form are sampled.
    std::vector<Point3> pts;
    NurbsSurface ns;
    if (nurbsForm(ns)) {
        for (int i = 0; i < ns.cvCount(0); ++i)
            for (int j = 0; j < ns.cvCount(1); ++j) pts.push_back(ns.cvPoint(i, j));
    } else {
        pts = samplePoints(*this);
    }
    if (pts.size() < 3) return false;
    Point3 centroid;
    for (const Point3& p : pts) centroid += p;
    centroid /= double(pts.size());
    Vector3 normal;
    if (!fitPlaneNormal(pts, centroid, normal)) return false;
    for (const Point3& p : pts)
        if (!(std::fabs(dot(p - centroid, normal)) <= tolerance)) return false;
    if (plane) {
        // The plane faces the way the surface does and sits on its middle.
        const double um = domain(0).mid(), vm = domain(1).mid();
        const Vector3 sn = normalAt(um, vm);
        if (dot(sn, normal) < 0) normal = -normal;
        const Point3 mid = pointAt(um, vm);
        *plane = Plane(mid - normal * dot(mid - centroid, normal), normal);
    }
    return true;
}

bool Surface::isSphere(Sphere* sphere, double tolerance) const {
    if (!isValid() || !(tolerance > 0)) return false;
    const std::vector<Point3> pts = samplePoints(*this);
    if (pts.size() < 4) return false;
    // Algebraic fit |p|^2 = 2 c.p + k, linear in (c, k); relative to the
    // centroid so large coordinates keep their digits.
    Point3 g;
    for (const Point3& p : pts) g += p;
    g /= double(pts.size());
    std::array<std::array<double, 5>, 4> a{};
    for (const Point3& p : pts) {
        const Vector3 d = p - g;
        const double row[4] = {2 * d.x, 2 * d.y, 2 * d.z, 1.0};
        const double rhs = d.lengthSquared();
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) a[r][c] += row[r] * row[c];
            a[r][4] += row[r] * rhs;
        }
    }
    double x[4];
    if (!solve4(a, x)) return false;
    const Vector3 c{x[0], x[1], x[2]};
    const double r2 = x[3] + c.lengthSquared();
    if (!(r2 > 0)) return false;
    const double radius = std::sqrt(r2);
    const Point3 center = g + c;
    // A flat patch fits only through rounding, with a radius that dwarfs
    // the patch; that is a plane, not a sphere.
    if (!(radius > tolerance) || radius > 1e6 * sizeOf(pts)) return false;
    for (const Point3& p : pts)
        if (!(std::fabs(distance(p, center) - radius) <= tolerance)) return false;
    if (sphere) {
        sphere->center = center;
        sphere->radius = radius;
    }
    return true;
}

// Needs Brep::newFace(const Surface&) from brep.cpp, which builds the face
// with its four trims (singular ones at collapsed sides) on a copy of this
// surface.
std::unique_ptr<Brep> Surface::brepForm() const {
    auto b = std::make_unique<Brep>();
    if (b->newFace(*this) < 0) return nullptr;
    return b;
}

std::unique_ptr<Surface> Surface::duplicateSurface() const {
    std::unique_ptr<Geometry> g = duplicate();
    if (auto* s = dynamic_cast<Surface*>(g.get())) {
        g.release();
        return std::unique_ptr<Surface>(s);
    }
    return nullptr;
}

const Surface* Surface::cast(const Geometry* g) { return dynamic_cast<const Surface*>(g); }
Surface* Surface::cast(Geometry* g) { return dynamic_cast<Surface*>(g); }

}  // namespace gw

namespace gw {

namespace {

// How far a parameter may stray from a value and still count as that value:
// a few square roots of the double epsilon of the domain's length, plus a
// little for the size of the numbers themselves.
double parameterSlack(const Interval& d) {
    constexpr double kSqrtEpsilon = 1.490116119384765625e-8;
    return std::fabs(d.t1 - d.t0) * 8.0 * kSqrtEpsilon + (std::fabs(d.t0) + std::fabs(d.t1)) * kZeroTolerance;
}

bool within(double lo, double hi, double value, double slack) { return value - slack <= lo && hi <= value + slack; }

// The iso kind of a box in the parameter plane of domain du x dv: the
// thinner direction (relative to the domain) within the parameter slack of
// one value, the side kinds when that value is the domain's end; None when
// neither extent is within 1/32 of the domain.
TrimIso isoOfBox(const Interval& du, const Interval& dv, double umin, double umax, double vmin, double vmax) {
    const double s0 = du.min(), s1 = du.max(), t0 = dv.min(), t1 = dv.max();
    if (!(s0 < s1 && t0 < t1)) return TrimIso::None;
    const double ds = umax - umin, dt = vmax - vmin;
    // A side counts only when the box lies within 1/32 of the domain of it.
    const double sNear = (s1 - s0) / 32.0, tNear = (t1 - t0) / 32.0;
    if (!(ds <= sNear || dt <= tNear)) return TrimIso::None;
    // The thinner direction, relative to the domain, is the constant one.
    if (ds * (t1 - t0) <= dt * (s1 - s0)) {
        const double slack = parameterSlack(du);
        if (umax <= s0 + sNear && within(umin, umax, s0, slack)) return TrimIso::West;
        if (umin >= s1 - sNear && within(umin, umax, s1, slack)) return TrimIso::East;
        return within(umin, umax, 0.5 * (umin + umax), slack) ? TrimIso::X : TrimIso::None;
    }
    const double slack = parameterSlack(dv);
    if (vmax <= t0 + tNear && within(vmin, vmax, t0, slack)) return TrimIso::South;
    if (vmin >= t1 - tNear && within(vmin, vmax, t1, slack)) return TrimIso::North;
    return within(vmin, vmax, 0.5 * (vmin + vmax), slack) ? TrimIso::Y : TrimIso::None;
}

// A straight run from the curve's first control point to its last: every
// control point within tolerance of that line and none stepping back along
// it (a trim that doubles back on an iso line is no iso, however flat).
bool straightRun(NurbsCurve n, double tolerance) {
    if (!n.isClamped() && !n.clampEnd(2)) return false;
    const Point3 a = n.cvPoint(0), b = n.cvPoint(n.cvCount() - 1);
    const Vector3 chord = b - a;
    const double length = chord.length();
    if (!(length > kZeroTolerance)) return false;
    const Vector3 dir = chord * (1.0 / length);
    double last = 0;
    for (int i = 1; i < n.cvCount(); ++i) {
        const Vector3 d = n.cvPoint(i) - a;
        const double t = dot(d, dir);
        // (a hair of slack for rounding on repeated control points)
        if (t < last - 1e-12 * length || !((d - dir * t).length() <= tolerance)) return false;
        last = t;
    }
    return true;
}

}  // namespace

TrimIso Surface::isIsoparametric(const Curve& c, const Interval* sub) const {
    // Files judge a trim by its control points, so the test runs on the NURBS
    // form: its control-point box must be thin in u or v, and the curve a
    // straight run along that direction.
    NurbsCurve n;
    if (!c.nurbsForm(n) || !n.isValid()) return TrimIso::None;
    if (sub) {
        // Only a part that ends inside the curve is cut out; a sub-interval
        // that covers the curve (within a hair) stands for the whole curve.
        constexpr double kSqrtEpsilon = 1.490116119384765625e-8;
        const Interval whole = n.domain();
        const double a = whole.normalizedParameterAt(sub->min()), b = whole.normalizedParameterAt(sub->max());
        const auto inside = [&](double s) { return s > kSqrtEpsilon && s < 1.0 - kSqrtEpsilon; };
        if (a < b - kSqrtEpsilon && (inside(a) || inside(b))) {
            const Interval part(std::max(whole.min(), sub->min()), std::min(whole.max(), sub->max()));
            if (part.t0 < part.t1 && !n.trim(part)) return TrimIso::None;
        }
    }
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY, zmin = INFINITY, zmax = -INFINITY;
    for (int i = 0; i < n.cvCount(); ++i) {
        const Point3 p = n.cvPoint(i);
        umin = std::min(umin, p.x);
        umax = std::max(umax, p.x);
        vmin = std::min(vmin, p.y);
        vmax = std::max(vmax, p.y);
        zmin = std::min(zmin, p.z);
        zmax = std::max(zmax, p.z);
    }
    if (!(umin <= umax && vmin <= vmax) || (n.dimension() > 2 && zmin != zmax)) return TrimIso::None;
    const TrimIso iso = isoOfBox(domain(0), domain(1), umin, umax, vmin, vmax);
    if (iso == TrimIso::None) return iso;
    // A straight run: within the box's own thickness of its line, or within
    // the zero tolerance when that thickness is next to nothing against a
    // run of real length.
    const bool alongV = iso == TrimIso::X || iso == TrimIso::West || iso == TrimIso::East;
    const double thick = alongV ? umax - umin : vmax - vmin;
    const double run = alongV ? vmax - vmin : umax - umin;
    const double tolerance = thick < kZeroTolerance && run >= 1024.0 * kZeroTolerance ? kZeroTolerance : thick;
    return straightRun(std::move(n), tolerance) ? iso : TrimIso::None;
}

}  // namespace gw
