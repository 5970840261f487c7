// Cutting curves into pieces and putting pieces back together; exploding a
// curve into lines and arcs; the plane a set of points or curves lies in.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::crv {

namespace {

// The piece [t0, t1] of an interval inside the domain, t0 < t1.
CurvePtr forwardPiece(const Curve& c, double t0, double t1, double eps) {
    const Interval d = c.domain();
    CurvePtr dup = c.duplicateCurve();
    if (!dup) return nullptr;
    // A range that covers the whole domain within eps skips the trim, so the copy keeps its exact
    // ends.
    if (t0 <= d.t0 + eps && t1 >= d.t1 - eps) return dup;
    if (!dup->trim(Interval(t0, t1))) return nullptr;
    return dup;
}

// Compares with the last point only. Dropping a point closer than 1e-12 to it keeps zero-length
// segments out of the polyline that joinChain builds.
void appendPoint(std::vector<Point3>& pts, const Point3& p) {
    if (pts.empty() || distance(pts.back(), p) >= 1e-12) pts.push_back(p);
}

// Straight pieces become lines and circular ones arcs; others stay.
CurvePtr simplified(CurvePtr piece) {
    if (!piece) return piece;
    // isStraight refuses a curve whose ends lie within the tolerance of each other, so a closed
    // piece cannot collapse into a line here.
    if (isStraight(*piece, 0.001)) return std::make_unique<LineCurve>(piece->pointAtStart(), piece->pointAtEnd());
    Arc arc;
    if (!LineCurve::cast(piece.get()) && piece->isArc(nullptr, &arc, 1e-5)) {
        auto ac = std::make_unique<ArcCurve>(arc);
        // The fitted arc may run the opposite way round. Comparing the start tangents keeps the
        // piece's own direction, which the order of the exploded pieces relies on.
        if (dot(ac->tangentAt(ac->domain().t0), piece->tangentAt(piece->domain().t0)) < 0) ac->reverse();
        return ac;
    }
    return piece;
}

bool isLineOrArc(const Curve* c) { return LineCurve::cast(c) || ArcCurve::cast(c); }

}  // namespace

// With t0 below t1 this is a plain trim. Otherwise, on a closed curve, the piece runs through the
// seam: on a domain [0, 10], sub(c, 8, 3) joins [8, 10] to [0, 3]. Equal parameters give the full
// loop starting at that parameter, which splitAt uses for a single cut. An open curve gives null
// in both of these cases.
CurvePtr sub(const Curve& c, double t0, double t1) {
    const Interval d = c.domain();
    const double eps = 1e-10 * d.length();
    t0 = std::clamp(t0, d.t0, d.t1);
    t1 = std::clamp(t1, d.t0, d.t1);
    if (t0 < t1 - eps) return forwardPiece(c, t0, t1, eps);
    if (!c.isClosed()) return nullptr;
    std::vector<CurvePtr> parts;
    // Each side of the seam is added only when it is longer than eps, so a t0 at the domain's end
    // or a t1 at its start leaves one part and needs no join.
    if (t0 < d.t1 - eps)
        if (CurvePtr p = forwardPiece(c, t0, d.t1, eps)) parts.push_back(std::move(p));
    if (t1 > d.t0 + eps)
        if (CurvePtr p = forwardPiece(c, d.t0, t1, eps)) parts.push_back(std::move(p));
    if (parts.empty()) return nullptr;
    if (parts.size() == 1) return std::move(parts[0]);
    return joinChain(std::move(parts), 0.001);
}

// Cuts may come unsorted, repeated or outside the domain. Cuts closer than tol to the one kept
// before them are merged, measured between points in space. With n cuts kept, an open curve is cut
// into n + 1 ranges and a closed one into n, since its last piece runs on through the seam.
std::vector<CurvePtr> splitAt(const Curve& c, std::vector<double> params, double tol) {
    const Interval d = c.domain();
    const bool closed = c.isClosed();
    const double tiny = 1e-12 * d.length();
    for (double& t : params) {
        t = std::clamp(t, d.t0, d.t1);
        // The end of a closed domain is the same point as its start. Folding it onto the start
        // before the sort gives the seam a single value.
        if (closed && t >= d.t1 - tiny) t = d.t0;
    }
    std::sort(params.begin(), params.end());
    const Point3 ps = c.pointAtStart(), pe = c.pointAtEnd();
    std::vector<double> kept;
    std::vector<Point3> keptPts;
    for (double t : params) {
        const Point3 p = c.pointAt(t);
        // A cut at the end of an open curve would only split off a sliver no longer than the
        // tolerance.
        if (!closed && (distance(p, ps) <= tol || distance(p, pe) <= tol)) continue;
        if (!kept.empty() && (distance(p, keptPts.back()) <= tol || t <= kept.back() + tiny)) continue;
        kept.push_back(t);
        keptPts.push_back(p);
    }
    std::vector<CurvePtr> out;
    if (!closed) {
        std::vector<double> cuts{d.t0};
        cuts.insert(cuts.end(), kept.begin(), kept.end());
        cuts.push_back(d.t1);
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            if (CurvePtr p = sub(c, cuts[i], cuts[i + 1])) out.push_back(std::move(p));
        return out;
    }
    // The loop above compares neighbours in parameter order, so it misses a first and last cut
    // that meet across the seam. The last one gives way.
    if (kept.size() >= 2 && distance(keptPts.back(), keptPts.front()) <= tol) kept.pop_back();
    if (kept.empty()) {
        if (CurvePtr p = c.duplicateCurve()) out.push_back(std::move(p));
        return out;
    }
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        if (CurvePtr p = sub(c, kept[i], kept[i + 1])) out.push_back(std::move(p));
    // The last piece goes from the last cut through the seam to the first. With one cut both
    // parameters are equal and sub returns the whole loop, restarted at the cut.
    if (CurvePtr p = sub(c, kept.back(), kept.front())) out.push_back(std::move(p));
    return out;
}

// The pieces must already be in order and point the same way; join sees to that. Gaps between
// neighbours are not measured here. All-linear input gives a line or polyline, other input one
// NURBS curve, or a PolyCurve when an append fails. A single piece comes back as it is.
CurvePtr joinChain(std::vector<CurvePtr> pieces, double tol) {
    std::erase_if(pieces, [](const CurvePtr& p) { return !p; });
    if (pieces.empty()) return nullptr;
    if (pieces.size() == 1) return std::move(pieces[0]);
    const double gap = distance(pieces.front()->pointAtStart(), pieces.back()->pointAtEnd());
    const bool allLinear = std::all_of(pieces.begin(), pieces.end(), [](const CurvePtr& p) { return isLinear(*p); });
    if (allLinear) {
        std::vector<Point3> pts;
        for (const CurvePtr& piece : pieces) {
            std::vector<Point3> own;
            if (const PolylineCurve* pl = PolylineCurve::cast(piece.get()))
                own = pl->points;
            else if (LineCurve::cast(piece.get()))
                own = {piece->pointAtStart(), piece->pointAtEnd()};
            else
                for (double t : spanParams(*piece)) own.push_back(piece->pointAt(t));
            // A piece's first point repeats the previous piece's end.
            for (size_t i = 0; i < own.size(); ++i)
                if (i > 0 || pts.empty()) appendPoint(pts, own[i]);
        }
        // Ends within the tolerance are made to coincide exactly, so the polyline is truly closed.
        // With only two points this would shrink the line to nothing, hence the count.
        if (gap <= tol && pts.size() >= 3) pts.back() = pts.front();
        if (pts.size() == 2) return std::make_unique<LineCurve>(pts[0], pts[1]);
        return std::make_unique<PolylineCurve>(std::move(pts));
    }
    std::unique_ptr<NurbsCurve> result;
    for (const CurvePtr& piece : pieces) {
        NurbsCurve n = nurbsOf(*piece);
        if (n.cvCount() < 2) continue;
        // Clamping has to come before the setCV below: only on a clamped curve is the first
        // control point also the start point.
        n.clampEnd(2);
        // A domain as wide as the piece is long keeps the parameter speed similar across the
        // joint: pieces of length 2 and 3 get widths 2 and 3. The floor keeps a zero-length piece
        // from getting an empty domain.
        n.setDomain(0, std::max(length(*piece), 1e-9));
        if (!result) {
            result = std::make_unique<NurbsCurve>(std::move(n));
            continue;
        }
        // The seam is closed exactly so that the append sees no gap.
        n.setCV(0, result->pointAtEnd());  // keeps the control point's weight
        // A failed append drops the partial result and starts over from the pieces themselves,
        // which are untouched because nurbsOf returned copies.
        if (!result->append(n)) {
            auto poly = std::make_unique<PolyCurve>();
            for (const CurvePtr& p : pieces) poly->append(p->duplicateCurve());
            return poly;
        }
    }
    if (!result) return nullptr;
    if (gap <= tol) {
        result->setCV(result->cvCount() - 1, result->pointAtStart());
    }
    return result;
}

// Greedy chaining: each curve not yet used starts a chain, which grows first at its end and then
// at its start by the nearest free end within tol. The starting curve keeps its direction and the
// others are reversed to suit it, so the input order affects the result.
std::vector<CurvePtr> join(std::vector<CurvePtr> curves, double tol) {
    std::erase_if(curves, [](const CurvePtr& p) { return !p; });
    const size_t n = curves.size();
    std::vector<bool> taken(n, false);
    std::vector<CurvePtr> out;
    for (size_t i = 0; i < n; ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        if (curves[i]->isClosed()) {
            out.push_back(std::move(curves[i]));
            continue;
        }
        std::vector<size_t> chain{i};
        for (int atEnd = 1; atEnd >= 0; --atEnd) {
            for (;;) {
                // Both ends are read again on each round, because the curve just added has moved
                // one of them.
                const Point3 cs = curves[chain.front()]->pointAtStart(), ce = curves[chain.back()]->pointAtEnd();
                // A chain that has closed on itself stops growing; another curve touching the
                // joint must not be pulled in.
                if (chain.size() >= 2 && distance(ce, cs) <= tol) break;
                double best = tol;
                size_t pick = n;
                bool reversed = false;
                for (size_t k = 0; k < n; ++k) {
                    // The taken test must come first: curves already moved out are null, and it
                    // keeps isClosed from being called on them.
                    if (taken[k] || curves[k]->isClosed()) continue;
                    const Point3 ks = curves[k]->pointAtStart(), ke = curves[k]->pointAtEnd();
                    const double natural = atEnd ? distance(ce, ks) : distance(cs, ke);
                    const double flipped = atEnd ? distance(ce, ke) : distance(cs, ks);
                    // The comparison here allows equality while the flipped one does not, so when
                    // both ends of a curve are equally near it is added without being reversed.
                    if (natural <= best) {
                        best = natural;
                        pick = k;
                        reversed = false;
                    }
                    if (flipped < best) {
                        best = flipped;
                        pick = k;
                        reversed = true;
                    }
                }
                if (pick == n) break;
                taken[pick] = true;
                if (reversed) curves[pick]->reverse();
                if (atEnd)
                    chain.push_back(pick);
                else
                    chain.insert(chain.begin(), pick);
            }
        }
        std::vector<CurvePtr> pieces;
        for (size_t k : chain) pieces.push_back(std::move(curves[k]));
        if (CurvePtr j = joinChain(std::move(pieces), tol)) out.push_back(std::move(j));
    }
    return out;
}

// Polylines fall apart into segments and polycurves are exploded recursively, so nested ones come
// out flat. Other curves are cut at kinks and full-multiplicity knots, and each piece is replaced
// by a line or arc where one fits.
std::vector<CurvePtr> explode(const Curve& c) {
    std::vector<CurvePtr> out;
    if (const PolylineCurve* pl = PolylineCurve::cast(&c)) {
        for (size_t i = 0; i + 1 < pl->points.size(); ++i)
            if (!(pl->points[i] == pl->points[i + 1]))
                out.push_back(std::make_unique<LineCurve>(pl->points[i], pl->points[i + 1]));
        return out;
    }
    if (const PolyCurve* poly = PolyCurve::cast(&c)) {
        for (int i = 0; i < poly->count(); ++i)
            if (const Curve* seg = poly->segmentCurve(i))
                for (CurvePtr& p : explode(*seg)) out.push_back(std::move(p));
        return out;
    }
    if (isLineOrArc(&c)) {
        out.push_back(c.duplicateCurve());
        return out;
    }
    bool seam = false;
    std::vector<double> cuts = kinks(c, 0.002, &seam);
    // Without a cut at the domain's start, splitAt would let the last piece of a closed curve run
    // through the corner at the seam.
    if (seam) cuts.push_back(c.domain().t0);
    if (const NurbsCurve* n = NurbsCurve::cast(&c)) {
        const Interval d = c.domain();
        // Visits the distinct knots inside the domain. A knot repeated degree times may hide a
        // corner, so it becomes a cut: a cubic with knots 0,0,0,.5,.5,.5,1,1,1 starts at index 3,
        // cuts at .5 and stops at index 6. Stepping by at least 1 guarantees an end.
        for (int i = n->degree(); i < n->cvCount() - 1;) {
            const int m = std::max(1, n->knotMultiplicity(i));
            const double k = n->knot(i);
            if (m >= n->degree() && k > d.t0 && k < d.t1) cuts.push_back(k);
            i += m;
        }
    }
    for (CurvePtr& raw : splitAt(c, std::move(cuts), 0.001)) {
        CurvePtr piece = simplified(std::move(raw));
        if (!piece) continue;
        if (!out.empty()) {
            const Curve* last = out.back().get();
            const bool bothLines = LineCurve::cast(last) && LineCurve::cast(piece.get());
            const bool bothArcs = ArcCurve::cast(last) && ArcCurve::cast(piece.get());
            // A cut can fall inside what is really one line or arc. The two neighbours are joined
            // as copies and simplified again; only if a single line or arc results does it replace
            // the last piece, otherwise both stay as they were.
            if (bothLines || bothArcs) {
                std::vector<CurvePtr> two;
                two.push_back(last->duplicateCurve());
                two.push_back(piece->duplicateCurve());
                CurvePtr merged = simplified(joinChain(std::move(two), 0.001));
                if (merged && isLineOrArc(merged.get())) {
                    out.back() = std::move(merged);
                    continue;
                }
            }
        }
        out.push_back(std::move(piece));
    }
    return out;
}

// Takes the point farthest from the first as the x direction, then the point farthest from that
// line to span the plane. Returns false only when some point lies off that plane by more than tol.
// Coincident or collinear points fix no plane, so they succeed with the fallback's axes moved to
// the first point; no points at all give the fallback itself.
bool fitPlane(const std::vector<Point3>& points, double tol, const Plane& fallback, Plane& out) {
    out = fallback;
    if (points.empty()) return true;
    const Point3 o = points[0];
    out.origin = o;
    size_t far = 0;
    double farD = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        const double dd = distance(points[i], o);
        if (dd > farD) {
            farD = dd;
            far = i;
        }
    }
    if (farD <= tol) return true;
    const Vector3 x = (points[far] - o) / farD;
    size_t second = 0;
    double secD = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        const Vector3 v = points[i] - o;
        const double dd = (v - x * dot(v, x)).length();
        if (dd > secD) {
            secD = dd;
            second = i;
        }
    }
    if (secD <= tol) return true;
    Plane cand(o, x, points[second] - o);
    if (!cand.isValid()) return true;
    for (const Point3& p : points)
        if (std::fabs(cand.distanceTo(p)) > tol) return false;
    // The normal is turned to the fallback's side, so the result does not depend on the order of
    // the points.
    if (dot(cand.zaxis, fallback.zaxis) < 0) cand.flip();
    // When the normals agree, out already holds the fallback's axes at the first point. Keeping
    // them avoids an x axis that merely follows the farthest point.
    if (dot(cand.zaxis, fallback.zaxis) > 0.999999999) return true;
    out = cand;
    return true;
}

bool planeOfCurves(const std::vector<const Curve*>& curves, double tol, const Plane& fallback, Plane& out) {
    std::vector<Point3> pts;
    for (const Curve* c : curves) {
        if (!c) continue;
        // The sampling tolerance grows with the curve's size, so a large curve does not flood the
        // fit with points.
        for (const Sample& s : sample(*c, std::max(tol, 0.001 * sizeOf(*c)), 4)) pts.push_back(s.point);
    }
    return fitPlane(pts, std::max(tol, 1e-6), fallback, out);
}

}  // namespace gw::crv
