// A straight segment as a curve: the line's ends sit at the domain's ends
// and the parameter runs uniformly between them.
#include "kernel/nurbs/line_curve.h"

#include <cmath>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

bool finiteInterval(const Interval& i) { return std::isfinite(i.t0) && std::isfinite(i.t1); }

}  // namespace

// With the length as domain the parameter measures distance: from (0,0,0) to (3,4,0) the domain is
// [0, 5] and 2.5 is the midpoint. A zero or non-finite length falls back to [0, 1] so the domain
// still increases.
LineCurve::LineCurve(const Line& l) : line(l) {
    const double len = l.length();
    t = (len > 0 && std::isfinite(len)) ? Interval(0, len) : Interval(0, 1);
}

// Both ends are mapped before the line is replaced, so a failure changes nothing. The domain
// stays, so scaling by 2 doubles the first derivative.
bool LineCurve::transform(const Xform& xf) {
    const Point3 a = xf * line.from, b = xf * line.to;
    if (!a.isFinite() || !b.isFinite()) return false;
    line = Line(a, b);
    return true;
}

BoundingBox LineCurve::boundingBox() const {
    BoundingBox box;
    box.grow(line.from);
    box.grow(line.to);
    return box;
}

bool LineCurve::isValid() const {
    if (dim != 2 && dim != 3) return false;
    if (!finiteInterval(t) || !(t.t0 < t.t1)) return false;
    if (!line.from.isFinite() || !line.to.isFinite()) return false;
    if (dim == 2 && (line.from.z != 0 || line.to.z != 0)) return false;
    // A segment of no length has no direction: it is a point, not a curve.
    return line.from != line.to;
}

bool LineCurve::setDomain(double t0, double t1) {
    // Written as !(t0 < t1) so that a NaN is refused too.
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    t = Interval(t0, t1);
    return true;
}

// The parameter is not clamped: on [0, 5], 7 gives s = 1.4, a point beyond the end. The caller
// provides derivatives + 1 entries in out.
bool LineCurve::evaluate(double param, int derivatives, int, Vector3* out) const {
    if (derivatives < 0 || !std::isfinite(param) || !(t.t0 < t.t1)) return false;
    const double s = (param - t.t0) / (t.t1 - t.t0);
    // Written as a blend so both ends come out exactly.
    out[0] = line.from.asVector() * (1 - s) + line.to.asVector() * s;
    if (derivatives >= 1) out[1] = (line.to - line.from) / (t.t1 - t.t0);
    for (int k = 2; k <= derivatives; ++k) out[k] = Vector3::zero();
    return true;
}

bool LineCurve::nurbsForm(NurbsCurve& out) const {
    if (!isValid()) return false;
    NurbsCurve nc(dim, false, 2, 2);
    nc.knots()[0] = t.t0;
    nc.knots()[1] = t.t1;
    nc.setCV(0, line.from);
    nc.setCV(1, line.to);
    out = std::move(nc);
    return true;
}

bool LineCurve::reverse() {
    std::swap(line.from, line.to);
    // Negating and swapping keeps the domain increasing: [2, 5] becomes [-5, -2], and the point
    // once at t is now at -t.
    t = Interval(-t.t1, -t.t0);
    return true;
}

bool LineCurve::trim(const Interval& sub) {
    if (!finiteInterval(sub) || !(sub.t0 < sub.t1)) return false;
    if (sub.t0 < t.t0 || sub.t1 > t.t1) return false;
    // Both points are taken while the old line and domain still stand; each remaining point keeps
    // its parameter.
    const Point3 a = pointAt(sub.t0), b = pointAt(sub.t1);
    line = Line(a, b);
    t = sub;
    return true;
}

// The domain is kept, so the speed along the segment changes with its length.
bool LineCurve::setStartPoint(const Point3& p) {
    if (!p.isFinite()) return false;
    line.from = p;
    return true;
}

bool LineCurve::setEndPoint(const Point3& p) {
    if (!p.isFinite()) return false;
    line.to = p;
    return true;
}

}  // namespace gw
