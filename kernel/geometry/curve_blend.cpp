// The two end operations: a Bezier bridge between the ends of two curves,
// and lengthening a curve at one end.
#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::crv {

using detail::derivative;

namespace {

// The unit direction leaving the curve at the chosen end.
Vector3 outward(const Curve& c, bool atEnd) {
    const Interval d = c.domain();
    // The derivative is taken from inside the domain. It points along the travel, which leaves the
    // curve at its end but enters it at its start, hence the sign change.
    const Vector3 v = derivative(c, atEnd ? d.t1 : d.t0, atEnd ? -1 : +1).unitized();
    return atEnd ? v : -v;
}

}  // namespace

// Builds one Bezier of degree 1, 3 or 5 from 2, 4 or 6 control points: position only, then
// tangents, then curvature as well. Null means a non-finite bulge or ends that practically
// coincide.
std::unique_ptr<NurbsCurve> blend(const Curve& a, bool atEndA, const Curve& b, bool atEndB, int continuity,
                                  double bulgeA, double bulgeB) {
    if (!std::isfinite(bulgeA) || !std::isfinite(bulgeB)) return nullptr;
    const double tA = atEndA ? a.domain().t1 : a.domain().t0, tB = atEndB ? b.domain().t1 : b.domain().t0;
    const Point3 PA = a.pointAt(tA), PB = b.pointAt(tB);
    const Vector3 dA = outward(a, atEndA), dB = outward(b, atEndB);
    const double g = distance(PA, PB);
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(g >= 1e-9)) return nullptr;
    const double hA = bulgeA * g, hB = bulgeB * g;
    std::vector<Point3> pts;
    if (continuity < 1) {
        pts = {PA, PB};
    } else if (continuity == 1) {
        // A cubic's start derivative is three times its first leg, so the leg hA / 3 gives a
        // derivative of length hA. With a gap of 6 and a bulge of 1 the leg is 2.
        pts = {PA, PA + dA * (hA / 3), PB + dB * (hB / 3), PB};
    } else {
        const Vector3 kA = a.curvatureAt(tA), kB = b.curvatureAt(tB);
        const Point3 P1 = PA + dA * (hA / 5), Q1 = PB + dB * (hB / 5);
        // A quintic's second derivative at its end is 20 (P2 - 2 P1 + P0). This P2 makes it kA *
        // hA², and dividing by the squared speed hA² leaves the curvature kA. Reversing the travel
        // does not change a curvature vector, so kB needs no sign change.
        pts = {PA, P1, P1 + (P1 - PA) + kA * (hA * hA / 20), Q1 + (Q1 - PB) + kB * (hB * hB / 20), Q1, PB};
    }
    const int n = int(pts.size());
    auto out = std::make_unique<NurbsCurve>(3, false, n, n);
    std::vector<double>& k = out->knots();
    // The knot vector holds 2n - 2 values, without extra end knots: four points give 0 0 0 1 1 1.
    for (int i = 0; i < n - 1; ++i) k[size_t(i)] = 0;
    for (int i = n - 1; i < 2 * n - 2; ++i) k[size_t(i)] = 1;
    for (int i = 0; i < n; ++i) out->setCV(i, pts[size_t(i)]);
    // Over a domain as long as the gap, the end speeds become the bulges themselves; the floor
    // keeps tiny gaps from making a tiny domain.
    out->setDomain(0, std::max(g, 1e-6));
    return out;
}

// Lines and polylines grow straight whatever the kind. Smooth widens an arc's angle or continues
// the NURBS form; where neither works out, and for the other kinds, a straight segment is joined
// on.
CurvePtr extend(const Curve& c, bool atEnd, double len, ExtendKind kind, std::string& error) {
    if (c.isClosed()) {
        error = "a closed curve cannot be extended";
        return nullptr;
    }
    // The negated test also catches NaN, so the check further down is left with infinity.
    if (!(len > 0)) {
        error = "the length must be positive";
        return nullptr;
    }
    if (!std::isfinite(len)) {
        error = "the length must be a finite number";
        return nullptr;
    }
    const Interval dom = c.domain();
    const double t = atEnd ? dom.t1 : dom.t0;
    const Point3 P = c.pointAt(t);
    const Vector3 d = outward(c, atEnd);
    if (const LineCurve* l = LineCurve::cast(&c)) {
        Line line = l->line;
        (atEnd ? line.to : line.from) += d * len;
        return std::make_unique<LineCurve>(line);
    }
    if (const PolylineCurve* pl = PolylineCurve::cast(&c)) {
        auto copy = std::make_unique<PolylineCurve>(*pl);
        (atEnd ? copy->points.back() : copy->points.front()) += d * len;
        return copy;
    }
    if (kind == ExtendKind::Smooth) {
        Arc arc;
        if (c.isArc(nullptr, &arc, 1e-5) && !arc.isCircle()) {
            const ArcCurve probe(arc);
            const bool sameWay = dot(probe.tangentAt(probe.domain().t0), c.tangentAt(dom.t0)) >= 0;
            // Arc length over radius is the added angle: 2 on a radius of 4 adds 0.5 radians.
            const double step = len / arc.radius;
            Interval a = arc.angle;
            // The arc's end that carries the curve's chosen end.
            if (atEnd == sameWay)
                a.t1 += step;
            else
                a.t0 -= step;
            if (a.length() >= 2 * std::numbers::pi - 1e-6) {
                error = "the arc would close on itself";
                return nullptr;
            }
            arc.angle = a;
            auto out = std::make_unique<ArcCurve>(arc);
            if (!sameWay) out->reverse();
            return out;
        }
        NurbsCurve n = nurbsOf(c);
        if (n.cvCount() >= 2 && n.clampEnd(2)) {
            const Interval nd = n.domain();
            const double speed = derivative(n, atEnd ? nd.t1 : nd.t0, atEnd ? -1 : +1).length();
            // The first guess assumes the end speed holds: length 10 at speed 5 widens the domain
            // by 2.
            double u = speed > 0 ? len / speed : 0.1 * nd.length();
            const double tau = (len + 1) * 1e-7;
            // Each attempt extends a fresh copy, so extensions do not pile up, then scales u by
            // wanted over measured length: 8 measured for 10 wanted makes u 1.25 times larger. The
            // eighth result is accepted as it is; a break drops to the straight segment below.
            for (int attempt = 1; attempt <= 8; ++attempt) {
                auto copy = std::make_unique<NurbsCurve>(n);
                const Interval wider = atEnd ? Interval(nd.t0, nd.t1 + u) : Interval(nd.t0 - u, nd.t1);
                if (!copy->extend(wider)) break;
                const double w = atEnd ? length(*copy, nd.t1, wider.t1) : length(*copy, wider.t0, nd.t0);
                if (!(w > 0)) break;
                if (std::fabs(w - len) <= tau || attempt == 8) return copy;
                u *= len / w;
            }
        }
    }
    std::vector<CurvePtr> parts;
    const Point3 Q = P + d * len;
    if (atEnd) {
        parts.push_back(c.duplicateCurve());
        parts.push_back(std::make_unique<LineCurve>(P, Q));
    } else {
        // At the start the new segment goes first and runs from Q to P, so the chain keeps the
        // curve's direction.
        parts.push_back(std::make_unique<LineCurve>(Q, P));
        parts.push_back(c.duplicateCurve());
    }
    return joinChain(std::move(parts), 0.001);
}

}  // namespace gw::crv
