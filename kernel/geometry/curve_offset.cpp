// Offsetting a planar curve: cut at its corners, each smooth piece offset
// on its own (exactly for lines and arcs; by samples, loop removal and a
// refitted cubic otherwise), and neighbouring offsets trimmed against each
// other or bridged across the corner gap.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"

namespace gw::crv {

namespace detail {

Point3 OffsetFn::operator()(double t) const {
    Point3 p;
    Vector3 d;
    if (!curve->ev1Der(t, p, d)) return curve->pointAt(t);
    // Where the derivative vanishes the curve's tangent supplies the direction. With the normal
    // along z and travel along x, cross gives +y, so a positive distance goes to the left of the
    // travel.
    if (d.length() < 1e-14) d = curve->tangentAt(t);
    return p + cross(normal, d).unitized() * distance;
}

Vector3 OffsetFn::deriv(double t, int side) const {
    const double h = 1e-6 * curve->domain().length();
    const OffsetFn& f = *this;
    const Vector3 a = f(t).asVector();
    // A three-point difference, exact for quadratics, that samples one side of t only, so the
    // shape beyond a stretch's end does not leak into its tangent.
    if (side >= 1) return (a * -3 + f(t + h).asVector() * 4 - f(t + 2 * h).asVector()) / (2 * h);
    return (a * 3 - f(t - h).asVector() * 4 + f(t - 2 * h).asVector()) / (2 * h);
}

std::string badOffsetInput(double distance, const Plane& plane, double tol) {
    if (!std::isfinite(distance)) return "the offset distance must be a finite number";
    if (!std::isfinite(tol) || !(tol > 0)) return "the tolerance must be a positive number";
    const double n = plane.zaxis.length();
    if (!std::isfinite(n) || !(std::fabs(n - 1) < 1e-6)) return "the offset plane has no valid normal";
    return {};
}

namespace {

struct Box2 {
    // Starts inside out, so the first grow sets both corners and an empty box overlaps nothing.
    Point2 min{1e300, 1e300}, max{-1e300, -1e300};
    void grow(const Point2& p) {
        min = {std::min(min.x, p.x), std::min(min.y, p.y)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y)};
    }
    bool overlaps(const Box2& o) const {
        return !(max.x < o.min.x || o.max.x < min.x || max.y < o.min.y || o.max.y < min.y);
    }
};

// A surviving stretch: parameters on the piece, and the offset's end points. The points are stored
// because a cut end is the crossing of two chords, which need not equal the offset evaluated at t0
// or t1.
struct Range {
    double t0, t1;
    Point3 p0, p1;
};

// Chords i (a0-a1) and j (b0-b1) cross: fractions e along i and o along j.
bool chordsCross(const Point2& a0, const Point2& a1, const Point2& b0, const Point2& b1, double& e, double& o) {
    // Solves a0 + e r = b0 + o s. For (0,0)-(2,0) against (1,-1)-(1,3) den is 8, e is 0.5 and o is
    // 0.25. Parallel chords count as not crossing, even when they overlap.
    const Vector2 r = a1 - a0, s = b1 - b0, w = b0 - a0;
    const double den = cross(r, s);
    if (!(std::fabs(den) >= 1e-300)) return false;
    e = cross(w, s) / den;
    o = cross(w, r) / den;
    return e >= 0 && e <= 1 && o >= 0 && o <= 1;
}

// The stretches of the sampled offset that survive removing its loops.
std::vector<Range> survivingRanges(const Curve& piece, const OffsetFn& f, double tol) {
    // Walks the offset's chords in order. When chord i crosses a later chord j, the walk ends the
    // current stretch at the crossing and resumes on chord j, which leaves out the loop between
    // them.
    const std::vector<Sample> s = sample(piece, 0.25 * tol, 16);
    const size_t n = s.size();
    std::vector<Point3> q(n);
    std::vector<Point2> q2(n);
    const Plane plane(s.front().point, f.normal);
    for (size_t k = 0; k < n; ++k) {
        q[k] = f(s[k].t);
        double u = 0, v = 0;
        // Crossings are tested in plane coordinates, while the 3D points are kept for the results.
        plane.closestPoint(q[k], &u, &v);
        q2[k] = {u, v};
    }
    std::vector<Box2> boxes;
    // As each box covers eight chords and the sample after them, whole groups can be skipped in
    // the search.
    for (size_t c = 0; 8 * c + 1 < n; ++c) {
        Box2 b;
        for (size_t k = 8 * c; k <= std::min(8 * c + 8, n - 1); ++k) b.grow(q2[k]);
        boxes.push_back(b);
    }
    std::vector<double> cum(n, 0.0);
    for (size_t k = 1; k < n; ++k) cum[k] = cum[k - 1] + distance(q[k - 1], q[k]);
    const double total = cum.back();
    const bool closed = piece.isClosed();

    std::vector<Range> out;
    Range cur{s[0].t, s[0].t, q[0], q[0]};
    double endT = s[n - 1].t;
    Point3 endP = q[n - 1];
    // The last chord that may still be used: n samples make n - 1 chords, numbered to n - 2. It
    // drops when a closed piece keeps its loop.
    size_t limit = n >= 2 ? n - 2 : 0;
    bool firstMark = closed;
    size_t i = 0;
    while (i + 1 < n && i <= limit) {
        Box2 bi;
        bi.grow(q2[i]);
        bi.grow(q2[i + 1]);
        bool found = false;
        size_t jHit = 0;
        double eHit = 0, oHit = 0;
        // Boxes and the chords in them are searched from the far end, so the first hit is the
        // farthest crossing and nested loops go in one jump.
        for (size_t c = boxes.size(); c-- > 0 && !found;) {
            const size_t firstChord = 8 * c;
            if (firstChord > limit || !boxes[c].overlaps(bi)) continue;
            const size_t lastChord = std::min(8 * c + 8, n - 1) - 1;
            // Chord i + 1 shares a sample with chord i and would always count as crossing, so the
            // search starts at i + 2.
            const size_t hi = std::min(lastChord, limit), lo = std::max(firstChord, i + 2);
            // Testing before decrementing lets the unsigned index stop at lo without wrapping, and
            // gives no rounds when hi is below lo.
            for (size_t j = hi + 1; j-- > lo;) {
                // On a closed piece the first and last chords meet at the seam, which is not a
                // loop.
                if (closed && i == 0 && j == n - 2) continue;
                double e, o;
                if (chordsCross(q2[i], q2[i + 1], q2[j], q2[j + 1], e, o)) {
                    found = true;
                    jHit = j;
                    eHit = e;
                    oHit = o;
                    break;
                }
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        const size_t j = jHit;
        const Point3 X = q[i] + (q[i + 1] - q[i]) * eHit;
        const double ti = s[i].t + eHit * (s[i + 1].t - s[i].t);
        const double tj = s[j].t + oHit * (s[j + 1].t - s[j].t);
        // With a total length of 100, cum[i + 1] at 5 and cum[j] at 95, the enclosed part measures
        // 90, more than half, so it is kept and the two tails are dropped.
        if (firstMark && cum[j] - cum[i + 1] > total / 2) {
            // On a closed piece the first crossing may enclose most of the
            // offset: then the loop is what survives.
            cur = {ti, ti, X, X};
            endT = tj;
            endP = X;
            // Nothing beyond the crossing may be matched any more; the walk goes on inside the
            // kept loop to remove smaller ones.
            limit = j;
            ++i;
        } else {
            cur.t1 = ti;
            cur.p1 = X;
            out.push_back(cur);
            cur = {tj, tj, X, X};
            // The walk resumes on chord j itself, because the rest of that chord may cross a later
            // one.
            i = j;
        }
        // Cleared whichever branch was taken: only the first crossing can choose to keep its loop.
        firstMark = false;
    }
    // The last stretch ends at the final sample, or at the crossing that closes a kept loop. So
    // there is at least one range in the result.
    cur.t1 = endT;
    cur.p1 = endP;
    out.push_back(cur);
    return out;
}

// A cubic following the offset over one stretch, refined until it lies
// within tol of the offset everywhere it is checked.
CurvePtr fitStretch(const Curve& piece, const OffsetFn& f, const Range& r, double tol) {
    const double delta = 1e-9 * (r.t1 - r.t0);
    std::vector<double> breaks{r.t0};
    // Span boundaries of the piece become knots, except those so near an end that they would make
    // a sliver of a span.
    for (double t : spanParams(piece))
        if (t > r.t0 + delta && t < r.t1 - delta) breaks.push_back(t);
    breaks.push_back(r.t1);
    const Vector3 D0 = f.deriv(r.t0, 1), D1 = f.deriv(r.t1, -1);
    std::unique_ptr<NurbsCurve> result;
    // Fits, measures each span and halves the bad ones. The latest fit is returned even if
    // fourteen passes were not enough; null comes back only when the very first fit fails.
    for (int pass = 0; pass < 14; ++pass) {
        const size_t c = breaks.size();
        // A cubic with single inner knots has two more control points than breaks, and knots for
        // two more than that: 2 breaks give 4 points and 6 knots.
        const int cvCount = int(c) + 2;
        std::vector<double> knots{breaks[0], breaks[0], breaks[0]};
        for (size_t k = 1; k + 1 < c; ++k) knots.push_back(breaks[k]);
        knots.insert(knots.end(), 3, breaks[c - 1]);
        std::vector<double> params;
        std::vector<Point3> pts;
        for (size_t k = 0; k + 1 < c; ++k) {
            const double a = breaks[k], b = breaks[k + 1];
            if (k > 0) {
                params.push_back(a);
                pts.push_back(f(a));
            }
            // Nine points inside each span plus the inner breaks. The stretch's ends are left out
            // because fixed control points already hold them.
            for (int j = 1; j <= 9; ++j) {
                const double t = a + (b - a) * j / 10;
                params.push_back(t);
                pts.push_back(f(t));
            }
        }
        std::vector<Point3> cvs(static_cast<size_t>(cvCount));
        std::vector<bool> fixed(static_cast<size_t>(cvCount), false);
        for (int k = 0; k < cvCount; ++k) {
            // The mean of three neighbouring knots is the parameter a control point influences
            // most, so the offset there is a good starting place. Clamping keeps rounding from
            // stepping outside the stretch.
            const double g = std::clamp((knots[size_t(k)] + knots[size_t(k) + 1] + knots[size_t(k) + 2]) / 3, r.t0, r.t1);
            cvs[size_t(k)] = f(g);
        }
        cvs[0] = r.p0;
        // A cubic's end derivative is three times the first control leg over the span's width,
        // hence the division by 3. Fixing two points at each end holds position and tangent, so
        // stretches cut at one crossing meet at the same point. With two breaks all four points
        // are fixed.
        cvs[1] = r.p0 + D0 * ((breaks[1] - r.t0) / 3);
        cvs[c] = r.p1 - D1 * ((r.t1 - breaks[c - 2]) / 3);
        cvs[c + 1] = r.p1;
        fixed[0] = fixed[1] = fixed[c] = fixed[c + 1] = true;
        if (!fitControlPoints(4, cvCount, knots, params, pts, cvs, fixed, 0)) break;
        auto curve = std::make_unique<NurbsCurve>(3, false, 4, cvCount);
        curve->knots() = knots;
        for (int k = 0; k < cvCount; ++k) curve->setCV(k, cvs[size_t(k)]);
        result = std::move(curve);
        std::vector<double> added;
        for (size_t k = 0; k + 1 < c; ++k) {
            const double a = breaks[k], b = breaks[k + 1];
            double worst = 0;
            for (int j = 0; j < 20; ++j) {
                // The checks fall at 0.025, 0.075 and so on of the span, never on the fitted
                // tenths, where the error would look smaller than it is.
                const double t = a + (j + 0.5) * (b - a) / 20;
                worst = std::max(worst, distance(result->pointAt(t), f(t)));
            }
            // The cap stops refinement once there are 3998 breaks, whatever the error.
            if (worst > tol && c < 3998) added.push_back(0.5 * (a + b));
        }
        if (added.empty()) break;
        breaks.insert(breaks.end(), added.begin(), added.end());
        // The breaks become the knot vector of the next pass, so they must ascend.
        std::sort(breaks.begin(), breaks.end());
    }
    return result;
}

}  // namespace

// An empty result means that the piece vanished at this distance. Several curves come back when
// removing loops broke the offset into stretches.
std::vector<CurvePtr> offsetPiece(const Curve& piece, double d, const Vector3& n, double tol) {
    std::vector<CurvePtr> out;
    if (isStraight(piece, 0.1 * tol)) {
        const Point3 a = piece.pointAtStart(), b = piece.pointAtEnd();
        const Vector3 v = cross(n, b - a).unitized();
        out.push_back(std::make_unique<LineCurve>(a + v * d, b + v * d));
        return out;
    }
    Arc arc;
    if (piece.isArc(nullptr, &arc, 0.1 * tol) && std::fabs(dot(arc.plane.zaxis, n)) > 0.999999999) {
        // The side the offset goes to follows the piece's travel, whichever
        // way round the arc found for it runs.
        const ArcCurve probe(arc);
        const bool sameWay = dot(probe.tangentAt(probe.domain().t0), piece.tangentAt(piece.domain().t0)) >= 0;
        // Travelling counter-clockwise about n puts the centre on the left, the side of a positive
        // distance, so the radius shrinks: 5 offset by 2 gives 3, or 7 when travelling clockwise.
        const bool alongN = (dot(arc.plane.zaxis, n) > 0) == sameWay;
        const double r = alongN ? arc.radius - d : arc.radius + d;
        // An arc offset to its centre or past it has nothing left; without this test the radius
        // could turn negative.
        if (r < tol) return out;
        arc.radius = r;
        auto ac = std::make_unique<ArcCurve>(arc);
        if (!sameWay) ac->reverse();
        out.push_back(std::move(ac));
        return out;
    }
    const OffsetFn f{&piece, n, d};
    std::vector<Range> ranges = survivingRanges(piece, f, tol);
    const double minSpan = 1e-9 * piece.domain().length();
    const size_t count = ranges.size();
    for (const Range& r : ranges) {
        if (r.t1 - r.t0 <= minSpan) continue;
        // A stretch with its ends together is a leftover speck when there are others, but a sole
        // one may be a whole closed offset and is kept.
        if (count > 1 && distance(r.p0, r.p1) <= tol) continue;
        if (CurvePtr c = fitStretch(piece, f, r, tol)) out.push_back(std::move(c));
    }
    return out;
}

CornerOffsets offsetAtCorners(const Curve& c, double d, const Vector3& n, double tol) {
    CornerOffsets out;
    bool seam = false;
    std::vector<double> cuts = kinks(c, 0.002, &seam);
    const bool closed = c.isClosed();
    // Worked out before the seam is added to the cuts, since that would make the list non-empty.
    const bool noKinks = cuts.empty() && !(closed && seam);
    if (closed && seam) cuts.push_back(c.domain().t0);
    std::vector<CurvePtr> pieces = splitAt(c, std::move(cuts), 0.1 * tol);
    if (pieces.empty()) {
        out.status = CornerOffsets::Status::NoPieces;
        return out;
    }
    out.smoothLoop = closed && pieces.size() == 1 && noKinks;
    for (const CurvePtr& piece : pieces) {
        CurvePtr off = joinChain(offsetPiece(*piece, d, n, tol), tol);
        // A piece without an offset adds no corner either, so offsets[i] and corners[i] keep
        // belonging to the same piece.
        if (!off) continue;
        out.offsets.push_back(std::move(off));
        out.corners.push_back(piece->pointAtEnd());
    }
    if (out.offsets.empty()) out.status = CornerOffsets::Status::NothingLeft;
    return out;
}

}  // namespace detail

namespace {

constexpr const char* kNothingLeft = "nothing is left at that distance (the curve is too small or too tight)";

// Closes the gap between two neighbouring offsets, trying in turn: nothing if they touch, trimming
// both at a crossing, an arc when rounded, a sharp corner, a straight line. Trimming replaces prev
// and next in place and returns no bridge.
std::vector<CurvePtr> connect(CurvePtr& prev, CurvePtr& next, const Point3& corner, double d, const Vector3& n,
                              bool rounded, double tol) {
    std::vector<CurvePtr> bridge;
    const Point3 A = prev->pointAtEnd(), B = next->pointAtStart();
    if (distance(A, B) <= tol) return bridge;
    const std::vector<Hit> hits = intersect(*prev, *next, tol);
    if (!hits.empty()) {
        // The offsets may cross several times; the crossing nearest the original corner is the one
        // that belongs to it.
        const Hit* best = &hits[0];
        for (const Hit& h : hits)
            if (distance(h.point, corner) < distance(best->point, corner)) best = &h;
        CurvePtr a = sub(*prev, prev->domain().t0, best->ta), b = sub(*next, best->tb, next->domain().t1);
        // Both parts must exist before either curve is replaced, so a failed cut leaves the pair
        // whole for the bridges below.
        if (a && b) {
            prev = std::move(a);
            next = std::move(b);
            return bridge;
        }
    }
    const Vector3 T1 = prev->tangentAt(prev->domain().t1), T2 = next->tangentAt(next->domain().t0);
    if (rounded) {
        Arc arc;
        if (Arc::fromPointTangentPoint(A, T1, B, arc)) {
            bridge.push_back(std::make_unique<ArcCurve>(arc));
            return bridge;
        }
    }
    const double c = dot(cross(T1, T2), n);
    if (std::fabs(c) > 1e-12) {
        const Vector3 delta = B - A;
        // Solves A + e T1 = B - f T2, so M is where the extended tangents meet. From A (0,0) along
        // x to B (2,2) along y, e and f are both 2 and M is (2,0).
        const double e = dot(cross(delta, T2), n) / c, f = dot(cross(delta, T1), n) / -c;
        const double reach = 50 * std::fabs(d);
        // Negative legs would run backwards, and nearly parallel tangents would throw the corner
        // far away; with d = 2 each leg must stay below 100.
        if (e > -tol && e < reach && f > -tol && f < reach) {
            const Point3 M = A + T1 * e;
            if (e > tol) bridge.push_back(std::make_unique<LineCurve>(A, M));
            if (f > tol) bridge.push_back(std::make_unique<LineCurve>(M, B));
            if (!bridge.empty()) return bridge;
        }
    }
    bridge.push_back(std::make_unique<LineCurve>(A, B));
    return bridge;
}

}  // namespace

// Offsets the pieces, connects each to the next and joins the chain. On failure it returns null
// with the reason in error.
CurvePtr offset(const Curve& c, double d, const Plane& plane, bool rounded, double tol, std::string& error) {
    if (std::string bad = detail::badOffsetInput(d, plane, tol); !bad.empty()) {
        error = bad;
        return nullptr;
    }
    if (std::fabs(d) < tol) {
        error = "the offset distance is too small";
        return nullptr;
    }
    const Vector3 n = plane.zaxis;
    detail::CornerOffsets pieces = detail::offsetAtCorners(c, d, n, tol);
    if (pieces.status == detail::CornerOffsets::Status::NoPieces) {
        error = "the curve could not be split into pieces";
        return nullptr;
    }
    if (pieces.status == detail::CornerOffsets::Status::NothingLeft) {
        error = kNothingLeft;
        return nullptr;
    }
    std::vector<CurvePtr>& offs = pieces.offsets;
    std::vector<Point3>& corners = pieces.corners;
    if (pieces.smoothLoop) return std::move(offs[0]);
    const bool closed = c.isClosed();
    // One offset on a closed curve would have to be connected to itself, but connect trims two
    // separate curves. So it is halved: the halves meet at the middle, and the real corner serves
    // the closing step.
    if (offs.size() == 1 && closed) {
        const Interval dom = offs[0]->domain();
        CurvePtr h0 = sub(*offs[0], dom.t0, dom.mid()), h1 = sub(*offs[0], dom.mid(), dom.t1);
        if (!h0 || !h1) {
            error = "the offset failed";
            return nullptr;
        }
        const Point3 last = corners[0];
        corners = {h0->pointAtEnd(), last};
        offs.clear();
        offs.push_back(std::move(h0));
        offs.push_back(std::move(h1));
    }
    std::vector<CurvePtr> chain;
    // cur stays out of the chain until its far end has been connected, because connect may replace
    // it with a trimmed curve.
    CurvePtr cur = std::move(offs[0]);
    for (size_t k = 1; k < offs.size(); ++k) {
        std::vector<CurvePtr> bridge = connect(cur, offs[k], corners[k - 1], d, n, rounded, tol);
        chain.push_back(std::move(cur));
        for (CurvePtr& b : bridge) chain.push_back(std::move(b));
        cur = std::move(offs[k]);
    }
    if (closed) {
        // The last offset connects back to the first, whose start may be trimmed while it already
        // sits in the chain. A closed curve has at least two offsets here, so chain[0] exists.
        std::vector<CurvePtr> bridge = connect(cur, chain[0], corners.back(), d, n, rounded, tol);
        chain.push_back(std::move(cur));
        for (CurvePtr& b : bridge) chain.push_back(std::move(b));
    } else {
        chain.push_back(std::move(cur));
    }
    CurvePtr joined = joinChain(std::move(chain), closed ? 1e300 : tol);
    if (!joined) error = "the offset failed";
    return joined;
}

}  // namespace gw::crv
