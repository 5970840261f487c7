// Offsets that stay honest where they run into themselves: the whole
// offset is cut at its self-crossings, the parts that come too close to the
// input are dropped, and the rest is chained into loops (or open pieces),
// each cleaned of small leftover loops.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::crv {

namespace {

// Builds the offset of a planar curve as one raw curve first, then splits and rejoins it by that
// curve's own parameters. The pieces between corners are trimmed where they overlap and only then
// bridged where they gape, because a bridge starts from the trimmed ends. Self-crossings are found
// on a chain of sample chords and come back as parameter pairs, which serve both to cut the raw
// curve and to take small loops out of each rejoined one. Nothing is kept between calls, and a
// failure shows as an empty result with a message in the error string.
constexpr const char* kNothingLeft = "nothing is left at that distance (the curve is too small or too tight)";

// Bounding box of one sample chord in plane coordinates. The index keeps the chord's place along
// the curve, which sorting for the sweep would otherwise lose.
struct Seg {
    double xmin, xmax, ymin, ymax;
    uint64_t index;
};

using Crossing = std::pair<double, double>;

// Each pair holds the two parameters at which the curve passes through one crossing, the lesser
// first. Pairs come in sweep order, not in order along the curve.
std::vector<Crossing> selfCrossings(const Curve& c, const Plane& plane, double tol) {
    std::vector<Sample> s = sample(c, std::max(tol, 0.002), 4);
    const bool closed = c.isClosed();
    // When the samples of a closed curve stop short of its start, this adds the closing chord;
    // crossings on that last stretch would otherwise be missed.
    if (closed && s.size() >= 2 && distance(s.back().point, s.front().point) > 1e-12)
        s.push_back({c.domain().t1, s.front().point});
    std::vector<Point2> p(s.size());
    for (size_t k = 0; k < s.size(); ++k) {
        const Vector3 v = s[k].point - plane.origin;
        p[k] = {dot(v, plane.xaxis), dot(v, plane.yaxis)};
    }
    if (s.size() < 3) return {};
    const uint64_t nseg = s.size() - 1;
    std::vector<Seg> segs;
    segs.reserve(nseg);
    for (uint64_t k = 0; k < nseg; ++k) {
        const Point2 &a = p[k], &b = p[k + 1];
        segs.push_back({std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), k});
    }
    // With chords taken by left edge, one that ends left of the current chord cannot meet a later
    // one either, so it can leave the active list for good.
    std::sort(segs.begin(), segs.end(), [](const Seg& l, const Seg& r) { return l.xmin < r.xmin; });
    const bool linear = isLinear(c);
    std::vector<Crossing> out;
    std::vector<Seg> active;
    for (const Seg& sg : segs) {
        std::erase_if(active, [&](const Seg& r) { return r.xmax < sg.xmin; });
        for (const Seg& r : active) {
            const uint64_t i = std::min(sg.index, r.index), j = std::max(sg.index, r.index);
            // Neighbouring chords share an end point, which is no crossing; on a closed curve the
            // first and last chords are neighbours too.
            if (j - i == 1 || (closed && i == 0 && j == nseg - 1)) continue;
            if (sg.ymax < r.ymin || r.ymax < sg.ymin) continue;
            const Point2 &P0 = p[i], &P1 = p[i + 1], &Q0 = p[j], &Q1 = p[j + 1];
            const double u = cross(P1 - P0, Q0 - P0), w = cross(P1 - P0, Q1 - P0);
            const double e = cross(Q1 - Q0, P0 - Q0), o = cross(Q1 - Q0, P1 - Q0);
            // A point exactly on the other segment's line counts as on its
            // left, so that a vertex lying on another segment (offsets of
            // straight sides meet that way) is one crossing, found once,
            // while collinear overlaps are none.
            if ((u >= 0) == (w >= 0) || (e >= 0) == (o >= 0)) continue;
            // The signed values change linearly along a chord, so e = 3 and o = -1 put the
            // crossing at 3 / 4 of chord i. The test above leaves only values of differing sign,
            // so neither divisor is zero.
            double F = s[i].t + (s[i + 1].t - s[i].t) * e / (e - o);
            double G = s[j].t + (s[j + 1].t - s[j].t) * u / (u - w);
            // On a curved input the chord crossing is only an estimate, so the two short spans are
            // intersected themselves; if they report no hit, the estimate stands.
            if (!linear) {
                CurvePtr a = sub(c, s[i].t, s[i + 1].t), b = sub(c, s[j].t, s[j + 1].t);
                if (a && b) {
                    const std::vector<Hit> hits = intersect(*a, *b, 0.1 * tol);
                    if (!hits.empty()) {
                        F = hits[0].ta;
                        G = hits[0].tb;
                    }
                }
            }
            out.push_back({std::min(F, G), std::max(F, G)});
        }
        active.push_back(sg);
    }
    return out;
}

struct Corner {
    Vector3 T1, T2;
    double c;
};

// The sign of c tells the turn from a to b: positive is a left turn seen with n pointing at the
// viewer.
Corner cornerOf(const Curve& a, const Curve& b, const Vector3& n) {
    Corner k;
    k.T1 = a.tangentAt(a.domain().t1);
    k.T2 = b.tangentAt(b.domain().t0);
    k.c = dot(cross(k.T1, k.T2), n);
    return k;
}

// Shortens both pieces to their meeting point on the inner side of a corner. They are replaced
// together or not at all, so a failed cut leaves the pair as it was.
void trimCorner(CurvePtr& a, CurvePtr& b, const Point3& K, double d, const Vector3& n, double tol) {
    if (distance(a->pointAtEnd(), b->pointAtStart()) <= tol) return;
    // A negative product means the offset lies on the outer side of the turn, for example c = 1
    // with d = -2. The ends have moved apart there, and the gap is left to bridgeCorner.
    if (cornerOf(*a, *b, n).c * d < -1e-9) return;
    const std::vector<Hit> hits = intersect(*a, *b, 0.1 * tol);
    if (hits.empty()) return;
    const Hit* best = &hits[0];
    for (const Hit& h : hits)
        if (distance(h.point, K) < distance(best->point, K)) best = &h;
    // A hit far from the corner belongs to some other meeting of the two pieces, and trimming
    // there would discard good curve.
    if (distance(best->point, K) > 2 * std::fabs(d)) return;
    CurvePtr na = sub(*a, a->domain().t0, best->ta), nb = sub(*b, best->tb, b->domain().t1);
    if (na && nb) {
        a = std::move(na);
        b = std::move(nb);
    }
}

void bridgeCorner(const Curve& a, const Curve& b, const Point3& K, double d, const Vector3& n, bool rounded,
                  double tol, std::vector<CurvePtr>& chain) {
    const Point3 A = a.pointAtEnd(), B = b.pointAtStart();
    if (distance(A, B) <= tol) return;
    const Corner k = cornerOf(a, b, n);
    if (k.c * d < -1e-9) {
        if (!rounded) {
            const Vector3 delta = B - A;
            // Solves A + e * T1 = B - f * T2, the point where the two end tangents meet. Both must
            // be positive, or the point would lie behind one of the ends.
            const double e = dot(cross(delta, k.T2), n) / k.c, f = dot(cross(delta, k.T1), n) / -k.c;
            const Point3 M = A + k.T1 * e;
            // Between straight sides a right-angled corner puts M about 1.41 times the distance
            // from K, well within the limit. Corners sharper than about 29 degrees exceed it and
            // get the arc below instead of a long spike.
            if (e > 0 && f > 0 && distance(M, K) <= 4 * std::fabs(d)) {
                chain.push_back(std::make_unique<LineCurve>(A, M));
                chain.push_back(std::make_unique<LineCurve>(M, B));
                return;
            }
        }
        Arc arc;
        if (Arc::fromPointTangentPoint(A, k.T1, B, arc)) {
            chain.push_back(std::make_unique<ArcCurve>(arc));
            return;
        }
    }
    chain.push_back(std::make_unique<LineCurve>(A, B));
}

// The loop closed again after a piece was cut out of it.
CurvePtr reclosed(CurvePtr piece) {
    // The cut ends agree only within tolerance, so the last point is moved exactly onto the first.
    // A polyline needs four points here, a triangle with its start repeated; a shorter one is
    // returned unchanged.
    if (PolylineCurve* pl = dynamic_cast<PolylineCurve*>(piece.get())) {
        if (pl->points.size() >= 4) pl->points.back() = pl->points.front();
        return piece;
    }
    auto n = std::make_unique<NurbsCurve>(nurbsOf(*piece));
    if (n->cvCount() < 2) return piece;
    n->setCV(n->cvCount() - 1, n->pointAtStart());
    return n;
}

// Takes out one loop per pass, the smallest, and searches again because the cut curve has new
// parameters. The pass limit guarantees an end.
CurvePtr cleaned(CurvePtr J, const Plane& plane, double d, double tol) {
    for (int pass = 0; pass < 200; ++pass) {
        const double L = length(*J);
        const std::vector<Crossing> xs = selfCrossings(*J, plane, tol);
        const Crossing* best = nullptr;
        double bestV = 0, bestS = 0;
        for (const Crossing& x : xs) {
            // A crossing splits the closed curve in two, and the shorter side counts as the
            // leftover. With L = 100, s = 3 and d = 2, the 3 is within the limit of 4, so the
            // other 97 is kept, running from the second parameter over the seam to the first.
            const double s = length(*J, x.first, x.second), v = std::min(s, L - s);
            if (!best || v < bestV) {
                best = &x;
                bestV = v;
                bestS = s;
            }
        }
        if (!best || bestV > 2 * std::fabs(d)) break;
        CurvePtr kept = bestS > L / 2 ? sub(*J, best->first, best->second) : sub(*J, best->second, best->first);
        if (!kept) break;
        J = reclosed(std::move(kept));
    }
    return J;
}

// A part of the offset that comes closer to the input than the distance
// (less a little) at any of its inner samples: it belongs to no honest
// offset.
bool tooCloseTo(const Curve& input, const Curve& part, double d, double tol) {
    const double m = 0.999 * std::fabs(d) - 5 * tol;
    // Samples lie about a quarter of the distance apart: a part of length 10 at distance 2 gives k
    // = 20, hence 19 inner samples. The end points are left out.
    const int k = std::clamp(int(std::ceil(length(part) / std::max(0.25 * std::fabs(d), 0.02))), 3, 400);
    const Interval pd = part.domain();
    for (int i = 1; i < k; ++i) {
        double dist;
        closestParam(input, part.pointAt(pd.parameterAt(double(i) / k)), &dist);
        if (dist < m) return true;
    }
    return false;
}

}  // namespace

std::vector<CurvePtr> offsetLoops(const Curve& c, double d, const Plane& plane, bool rounded, double tol,
                                  std::string& error) {
    if (std::string bad = detail::badOffsetInput(d, plane, tol); !bad.empty()) {
        error = bad;
        return {};
    }
    if (std::fabs(d) < tol) {
        error = "the offset distance is too small";
        return {};
    }
    const Vector3 n = plane.zaxis;
    detail::CornerOffsets pieces = detail::offsetAtCorners(c, d, n, tol);
    if (pieces.status != detail::CornerOffsets::Status::Ok) {
        error = kNothingLeft;
        return {};
    }
    const bool closed = c.isClosed();
    std::vector<CurvePtr>& offs = pieces.offsets;
    const std::vector<Point3>& corners = pieces.corners;
    CurvePtr R;
    if (pieces.smoothLoop) {
        R = std::move(offs[0]);
    } else {
        for (size_t k = 0; k + 1 < offs.size(); ++k) trimCorner(offs[k], offs[k + 1], corners[k], d, n, tol);
        // The size check matters: with a single piece both arguments would be the same object.
        if (closed && offs.size() >= 2) trimCorner(offs.back(), offs.front(), corners.back(), d, n, tol);
        std::vector<CurvePtr> chain;
        chain.push_back(offs[0]->duplicateCurve());
        for (size_t k = 1; k < offs.size(); ++k) {
            bridgeCorner(*chain.back(), *offs[k], corners[k - 1], d, n, rounded, tol, chain);
            chain.push_back(offs[k]->duplicateCurve());
        }
        if (closed) bridgeCorner(*chain.back(), *chain.front(), corners.back(), d, n, rounded, tol, chain);
        R = joinChain(std::move(chain), closed ? 1e300 : tol);
        if (!R) {
            error = "the offset failed";
            return {};
        }
    }
    if (closed && !R->isClosed()) {
        const double gap = distance(R->pointAtEnd(), R->pointAtStart());
        // Only a small gap is closed, first by moving the end point, then by adding a short line.
        // A wider one stays, and the curve is treated as open from here on.
        if (gap <= std::max(10 * tol, 0.001)) {
            if (!R->setEndPoint(R->pointAtStart()) || !R->isClosed()) {
                std::vector<CurvePtr> two;
                const Point3 e = R->pointAtEnd(), s = R->pointAtStart();
                two.push_back(std::move(R));
                two.push_back(std::make_unique<LineCurve>(e, s));
                R = joinChain(std::move(two), 1e300);
                if (!R) {
                    error = "the offset failed";
                    return {};
                }
            }
        }
    }
    const bool rClosed = R->isClosed();
    std::vector<double> cuts;
    for (const Crossing& x : selfCrossings(*R, plane, tol)) {
        cuts.push_back(x.first);
        cuts.push_back(x.second);
    }
    std::vector<CurvePtr> out;
    const double minLength = std::max(10 * tol, std::fabs(d));
    if (cuts.empty()) {
        // Too short a result is dropped whether or not it had to be cut, and
        // so is one that turned inside out without crossing itself (a
        // square offset inwards by more than half its side).
        if (length(*R) > minLength && !tooCloseTo(c, *R, d, tol))
            out.push_back(std::move(R));
        else
            error = kNothingLeft;
        return out;
    }
    std::sort(cuts.begin(), cuts.end());
    const Interval dom = R->domain();
    std::vector<double> vals;
    // Crossings at the same spot repeat a parameter; merging near-equal cuts avoids parts of no
    // extent.
    for (double t : cuts)
        if (vals.empty() || t > vals.back() + 1e-12 * dom.length()) vals.push_back(t);
    std::vector<CurvePtr> parts;
    // Cuts at 2, 5 and 8 on a domain of 0 to 10 give 2-5, 5-8 and 8-2 over the seam when closed,
    // but 0-2, 2-5, 5-8 and 8-10 when open.
    if (rClosed) {
        for (size_t k = 0; k + 1 < vals.size(); ++k) parts.push_back(sub(*R, vals[k], vals[k + 1]));
        parts.push_back(sub(*R, vals.back(), vals.front()));
    } else {
        std::vector<double> all{dom.t0};
        all.insert(all.end(), vals.begin(), vals.end());
        all.push_back(dom.t1);
        for (size_t k = 0; k + 1 < all.size(); ++k) parts.push_back(sub(*R, all[k], all[k + 1]));
    }
    std::vector<CurvePtr> kept;
    for (CurvePtr& p : parts) {
        if (!p) continue;
        if (length(*p) <= tol) continue;
        if (!tooCloseTo(c, *p, d, tol)) kept.push_back(std::move(p));
    }
    // Wider than the tol under which parts were just dropped, so the hole left by one such sliver
    // can still be spanned.
    const double gapJ = std::max(10 * tol, 0.01);
    std::vector<bool> taken(kept.size(), false);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        std::vector<size_t> loop{i};
        // Extends the chain with the nearest unused part that starts where it ends. Parts are
        // never reversed, so the direction of the offset is preserved.
        for (;;) {
            const Point3 ls = kept[loop.front()]->pointAtStart(), le = kept[loop.back()]->pointAtEnd();
            // A single part whose ends merely lie near each other is not yet a loop; it must be
            // closed itself or have a partner.
            if (rClosed && distance(le, ls) <= gapJ && (loop.size() >= 2 || kept[loop[0]]->isClosed())) break;
            size_t pick = kept.size();
            double best = gapJ;
            for (size_t k = 0; k < kept.size(); ++k) {
                if (taken[k]) continue;
                const double dd = distance(kept[k]->pointAtStart(), le);
                if (dd <= best) {
                    best = dd;
                    pick = k;
                }
            }
            if (pick == kept.size()) break;
            taken[pick] = true;
            loop.push_back(pick);
        }
        const bool closes = distance(kept[loop.back()]->pointAtEnd(), kept[loop.front()]->pointAtStart()) <= gapJ;
        std::vector<CurvePtr> chain;
        // The curves are moved out, leaving null entries in kept. Later rounds skip them by their
        // taken flag, and closes had to be worked out before this.
        for (size_t k : loop) chain.push_back(std::move(kept[k]));
        CurvePtr J;
        if (closes) {
            J = joinChain(std::move(chain), 1e300);
            if (J) J = cleaned(std::move(J), plane, d, tol);
        } else if (!rClosed) {
            J = joinChain(std::move(chain), tol);
        }
        if (J && length(*J) > minLength) out.push_back(std::move(J));
    }
    if (out.empty()) error = kNothingLeft;
    return out;
}

}  // namespace gw::crv
