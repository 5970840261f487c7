/*
 * Checks the editing operations of NurbsCurve: knot insertion, degree raising, clamping,
 * splitting, trimming, appending and extending. Most tests take a curve from makeCurve, edit a
 * copy and let expectSameShape compare the two at matching parameters, so an edit that keeps the
 * path but changes the parametrization fails too. allCases feeds many of them clamped, unclamped
 * and periodic curves, plain and rational. Tests of refused edits save a copy first and expect
 * knots and control points to equal it exactly afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {
namespace {

// makeCurve gives these their meaning: Clamped repeats each end knot degree times, while Unclamped
// and Periodic share evenly spaced knots, and Periodic also repeats its first degree CVs at the
// end.
enum class Kind { Clamped, Unclamped, Periodic };

struct Case {
    Kind kind;
    int degree;
    bool rational;
    int dim;
};

std::string describe(const Case& c) {
    const char* k = c.kind == Kind::Clamped ? "clamped" : c.kind == Kind::Unclamped ? "unclamped" : "periodic";
    return std::string(k) + " degree " + std::to_string(c.degree) + (c.rational ? " rational" : "") + " dim " +
           std::to_string(c.dim);
}

// Random CVs from a fixed seed; knots by hand. Clamped curves get uneven
// interior spacing and, from degree 2 on, a double interior knot so the
// edits meet reduced continuity too.
NurbsCurve makeCurve(const Case& c, unsigned seed = 7) {
    // The kind is left out of the seed, so an unclamped and a periodic curve of the same degree,
    // dimension and rationality share their first degree + 3 CVs. Clamped curves draw their knots
    // from the generator first and so get other CVs.
    std::mt19937 rng(seed + unsigned(c.degree) * 31 + (c.rational ? 1000u : 0u));
    std::uniform_real_distribution<double> coord(-2.0, 2.0), weight(0.5, 2.0), step(0.5, 1.5);
    const int p = c.degree;
    const int distinct = p + 3;  // CVs before the periodic repeat
    // At degree 3 this gives 9 CVs for a periodic curve (6 plus 3 repeated), 7 for a clamped one
    // and 6 for an unclamped one. The extra clamped CV makes up for the double knot, which degree
    // 1 goes without because a knot there has multiplicity 1 at most.
    const int n = c.kind == Kind::Periodic ? distinct + p : distinct + (c.kind == Kind::Clamped && p >= 2 ? 1 : 0);
    NurbsCurve crv(c.dim, c.rational, p + 1, n);
    std::vector<double>& k = crv.knots();
    if (c.kind == Kind::Clamped) {
        std::vector<double> inner;
        double t = 0;
        for (int i = 0; i < n - p - 1; ++i) inner.push_back(t += step(rng));
        // Moves the second interior knot back onto the first while the third keeps its place: 1,
        // 2.2, 3 would become 1, 1, 3. At degree 2 that is full multiplicity, so the curve may
        // have a corner there.
        if (p >= 2) inner[1] = inner[0];  // a double knot
        const double end = t + step(rng);
        for (int i = 0; i < p; ++i) k[i] = 0.0;
        for (size_t i = 0; i < inner.size(); ++i) k[p + i] = inner[i];
        for (int i = 0; i < p; ++i) k[p + inner.size() + i] = end;
    } else {
        // Puts knot p - 1, where the domain starts, at 0.25. The domain ends at knot n - 1, which
        // is 1.75 for unclamped curves and 3.25 for a periodic cubic. These multiples of 0.25 are
        // exact in binary, so the knots carry no rounding.
        for (size_t i = 0; i < k.size(); ++i) k[i] = 0.5 * (double(i) - (p - 1)) + 0.25;
    }
    const int cs = crv.cvSize();
    std::vector<double>& cv = crv.cvData();
    for (int i = 0; i < distinct; ++i) {
        const double w = c.rational ? weight(rng) : 1.0;
        for (int d = 0; d < c.dim; ++d) cv[size_t(i) * cs + d] = coord(rng) * w;
        if (c.rational) cv[size_t(i) * cs + c.dim] = w;
    }
    for (int i = distinct; i < n; ++i) {
        // A periodic curve copies whole homogeneous CVs, weights included: at degree 3, CVs 6, 7
        // and 8 equal 0, 1 and 2. For a clamped curve the source is the CV itself, and its values
        // are drawn just below.
        const int src = c.kind == Kind::Periodic ? i - distinct : i;
        for (int d = 0; d < cs; ++d) cv[size_t(i) * cs + d] = cv[size_t(src) * cs + d];
        if (c.kind != Kind::Periodic) {
            const double w = c.rational ? weight(rng) : 1.0;
            for (int d = 0; d < c.dim; ++d) cv[size_t(i) * cs + d] = coord(rng) * w;
            if (c.rational) cv[size_t(i) * cs + c.dim] = w;
        }
    }
    EXPECT_TRUE(crv.isValid()) << describe(c);
    return crv;
}

// Three kinds, five degrees, plain and rational make 30 cases. Degree 2 alone runs in two
// dimensions, so CVs without a z are covered as well.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Kind kind : {Kind::Clamped, Kind::Unclamped, Kind::Periodic})
        for (int p = 1; p <= 5; ++p)
            for (bool rational : {false, true}) cases.push_back({kind, p, rational, p == 2 ? 2 : 3});
    return cases;
}

double scaleOf(const NurbsCurve& c) {
    // Starting at 1 keeps the tolerance from shrinking towards zero for a curve close to the
    // origin.
    double s = 1.0;
    for (int i = 0; i < c.cvCount(); ++i) {
        const Point3 p = c.cvPoint(i);
        s = std::max({s, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    return s;
}

// `after` over [u0, u1] traces `before` over [u0 - shift, u1 - shift].
void expectSameShape(const NurbsCurve& before, const NurbsCurve& after, Interval over, double shift = 0.0,
                     double rel = 1e-12) {
    const double tol = rel * scaleOf(before);
    constexpr int kSamples = 200;
    for (int i = 0; i <= kSamples; ++i) {
        const double t = over.parameterAt(double(i) / kSamples);
        const Point3 a = before.pointAt(t - shift), b = after.pointAt(t);
        ASSERT_LE(distance(a, b), tol) << "at t = " << t;
    }
}

Vector3 derivative(const NurbsCurve& c, double t, int k, int side) {
    // Holds the point and three derivatives, so k may be 0 to 3. Side -1 takes the limit from
    // below t and 1 from above, which can differ at a knot.
    Vector3 d[4];
    EXPECT_TRUE(c.evaluate(t, k, side, d));
    return d[k];
}

TEST(NurbsCurveShapeEdit, InsertKnotKeepsShape) {
    for (const Case& c : allCases()) {
        SCOPED_TRACE(describe(c));
        const NurbsCurve before = makeCurve(c);
        const Interval dom = before.domain();
        NurbsCurve after = before;
        // A fresh parameter at full multiplicity, then an existing knot once.
        const double t = dom.parameterAt(0.37);
        ASSERT_TRUE(after.insertKnot(t, c.degree));
        EXPECT_EQ(after.cvCount(), before.cvCount() + c.degree);
        EXPECT_EQ(after.domain(), dom);
        // The domain starts at knot(degree - 1), so knot(degree) is the first one after it on
        // these curves. It is t itself when no older knot lies before t, and that case is skipped
        // below.
        const double existing = after.knot(c.degree + 1 < after.cvCount() ? c.degree : c.degree - 1);
        if (dom.t0 < existing && existing < dom.t1 && existing != t) {
            const int room = c.degree - int(std::count(after.knots().begin(), after.knots().end(), existing));
            // Multiplicity may reach the degree but not pass it. The double knot of a clamped
            // quadratic leaves no room, so the insertion must be refused; on a cubic it leaves
            // room for one.
            EXPECT_EQ(after.insertKnot(existing, 1), room >= 1);
        }
        ASSERT_TRUE(after.isValid());
        expectSameShape(before, after, dom);
    }
}

TEST(NurbsCurveShapeEdit, InsertKnotRefusalsLeaveCurveUnchanged) {
    const Case c{Kind::Clamped, 3, true, 3};
    NurbsCurve crv = makeCurve(c);
    const Interval dom = crv.domain();
    const double t = dom.parameterAt(0.6);
    ASSERT_TRUE(crv.insertKnot(t, 2));
    const NurbsCurve saved = crv;
    EXPECT_FALSE(crv.insertKnot(t, 2));  // would reach 4 > degree
    EXPECT_FALSE(crv.insertKnot(dom.t0, 1));
    EXPECT_FALSE(crv.insertKnot(dom.t1, 1));
    EXPECT_FALSE(crv.insertKnot(dom.t1 + 1, 1));
    EXPECT_FALSE(crv.insertKnot(dom.mid(), 0));
    EXPECT_FALSE(crv.insertKnot(NAN, 1));
    EXPECT_EQ(crv.knots(), saved.knots());
    EXPECT_EQ(crv.cvData(), saved.cvData());
    EXPECT_TRUE(crv.insertKnot(t, 1));  // reaching the degree exactly is allowed
}

TEST(NurbsCurveShapeEdit, IncreaseDegreeKeepsShapeAndContinuity) {
    for (const Case& c : allCases()) {
        for (int raise : {1, 2}) {
            SCOPED_TRACE(describe(c) + " raised by " + std::to_string(raise));
            const NurbsCurve before = makeCurve(c);
            NurbsCurve after = before;
            ASSERT_TRUE(after.increaseDegree(c.degree + raise));
            ASSERT_TRUE(after.isValid());
            EXPECT_EQ(after.degree(), c.degree + raise);
            EXPECT_EQ(after.domain(), before.domain());
            expectSameShape(before, after, before.domain());
            if (c.kind == Kind::Clamped) {
                // Each interior knot keeps its continuity: multiplicity + raise,
                // so no more CVs than that exact form needs.
                const std::vector<double> spans = before.spanVector();
                // A clamped curve has as many CVs as its order plus its interior multiplicities.
                // The cubic here has 4 + 2 + 1 = 7; raised by one it needs 5 + 3 + 2 = 10. The
                // count does not carry over to unclamped ends, hence the condition above.
                int expected = c.degree + raise + 1;
                for (size_t i = 1; i + 1 < spans.size(); ++i)
                    expected += int(std::count(before.knots().begin(), before.knots().end(), spans[i])) + raise;
                EXPECT_EQ(after.cvCount(), expected);
            }
        }
    }
}

TEST(NurbsCurveShapeEdit, IncreaseDegreeRejectsLowerAndKeepsEqual) {
    NurbsCurve crv = makeCurve({Kind::Periodic, 3, false, 3});
    const NurbsCurve saved = crv;
    EXPECT_FALSE(crv.increaseDegree(2));
    EXPECT_TRUE(crv.increaseDegree(3));
    EXPECT_EQ(crv.knots(), saved.knots());
    EXPECT_EQ(crv.cvData(), saved.cvData());
}

TEST(NurbsCurveShapeEdit, ClampEndKeepsShapeAndPutsEndPointsOnCVs) {
    for (const Case& c : allCases()) {
        for (int end : {0, 1, 2}) {
            SCOPED_TRACE(describe(c) + " end " + std::to_string(end));
            const NurbsCurve before = makeCurve(c);
            NurbsCurve after = before;
            ASSERT_TRUE(after.clampEnd(end));
            ASSERT_TRUE(after.isValid());
            EXPECT_EQ(after.domain(), before.domain());
            EXPECT_TRUE(after.isClamped(end));
            expectSameShape(before, after, before.domain());
            const double tol = 1e-12 * scaleOf(before);
            // End 0 is the start, 1 the finish and 2 both, so the start is checked for 0 and 2 and
            // the finish for 1 and 2. On a clamped end the outermost CV is the curve's end point.
            if (end != 1) {
                EXPECT_LE(distance(after.cvPoint(0), before.pointAtStart()), tol);
            }
            if (end != 0) {
                EXPECT_LE(distance(after.cvPoint(after.cvCount() - 1), before.pointAtEnd()), tol);
            }
        }
    }
    NurbsCurve crv = makeCurve({Kind::Clamped, 2, false, 3});
    EXPECT_FALSE(crv.clampEnd(3));
    EXPECT_FALSE(crv.clampEnd(-1));
}

TEST(NurbsCurveShapeEdit, SplitPiecesReproduceBothHalves) {
    for (const Case& c : allCases()) {
        SCOPED_TRACE(describe(c));
        const NurbsCurve crv = makeCurve(c);
        const Interval dom = crv.domain();
        // An existing knot and a fresh parameter.
        for (double t : {crv.knot(c.degree), dom.parameterAt(0.41)}) {
            if (!(dom.t0 < t && t < dom.t1)) continue;
            NurbsCurve left, right;
            ASSERT_TRUE(crv.split(t, left, right));
            ASSERT_TRUE(left.isValid());
            ASSERT_TRUE(right.isValid());
            EXPECT_EQ(left.domain(), Interval(dom.t0, t));
            EXPECT_EQ(right.domain(), Interval(t, dom.t1));
            EXPECT_TRUE(left.isClamped(2));
            EXPECT_TRUE(right.isClamped(2));
            expectSameShape(crv, left, left.domain());
            expectSameShape(crv, right, right.domain());
            // The joint is one CV computed once, so the pieces meet exactly.
            EXPECT_EQ(left.cvPoint(left.cvCount() - 1), right.cvPoint(0));
        }
    }
}

TEST(NurbsCurveShapeEdit, SplitIntoItselfAndRefusals) {
    NurbsCurve crv = makeCurve({Kind::Unclamped, 3, true, 3});
    const NurbsCurve original = crv;
    const Interval dom = crv.domain();
    NurbsCurve right;
    // The left output is the source itself, so split must not overwrite data it still needs for
    // the right piece. dom and original are taken beforehand because crv covers just the left half
    // afterwards.
    ASSERT_TRUE(crv.split(dom.mid(), crv, right));
    expectSameShape(original, crv, {dom.t0, dom.mid()});
    expectSameShape(original, right, {dom.mid(), dom.t1});

    NurbsCurve l, r;
    EXPECT_FALSE(original.split(dom.t0, l, r));
    EXPECT_FALSE(original.split(dom.t1, l, r));
    EXPECT_FALSE(original.split(dom.t1 + 0.5, l, r));
}

TEST(NurbsCurveShapeEdit, TrimKeepsSubCurve) {
    for (const Case& c : allCases()) {
        SCOPED_TRACE(describe(c));
        const NurbsCurve crv = makeCurve(c);
        const Interval dom = crv.domain();
        // The second interval keeps the domain start. The third lies inside a single span, so both
        // cuts fall between the same two knots. The last is the full domain, where an unclamped or
        // periodic curve must still come out clamped.
        for (Interval sub : {Interval(dom.parameterAt(0.2), dom.parameterAt(0.7)), Interval(dom.t0, dom.mid()),
                             Interval(dom.parameterAt(0.01), dom.parameterAt(0.02)), dom}) {
            NurbsCurve part = crv;
            ASSERT_TRUE(part.trim(sub));
            ASSERT_TRUE(part.isValid());
            EXPECT_EQ(part.domain(), sub);
            EXPECT_TRUE(part.isClamped(2));
            expectSameShape(crv, part, sub);
        }
    }
}

TEST(NurbsCurveShapeEdit, TrimRefusesEmptyOrOutsideIntervals) {
    NurbsCurve crv = makeCurve({Kind::Clamped, 3, false, 3});
    const NurbsCurve saved = crv;
    const Interval dom = crv.domain();
    // Covers an overhang at either end, zero length, reversed order, an interval wholly outside
    // and NaN. Ordered comparisons with NaN are false, so a check that only looks for out-of-range
    // values would let it through.
    for (Interval bad : {Interval(dom.t0 - 0.1, dom.mid()), Interval(dom.mid(), dom.t1 + 0.1),
                         Interval(dom.mid(), dom.mid()), Interval(dom.parameterAt(0.7), dom.parameterAt(0.3)),
                         Interval(dom.t1 + 1, dom.t1 + 2), Interval(NAN, dom.t1)}) {
        EXPECT_FALSE(crv.trim(bad)) << bad.t0 << " " << bad.t1;
    }
    EXPECT_EQ(crv.knots(), saved.knots());
    EXPECT_EQ(crv.cvData(), saved.cvData());
}

struct AppendCase {
    Case first;
    Case second;
};

// A second curve that starts where `first` ends: built from the case, then
// translated so its start lands on first's end.
NurbsCurve startingAt(const Case& c, const Point3& at, double knotShift, unsigned seed) {
    NurbsCurve crv = makeCurve(c, seed);
    // Adding one constant to the knots moves the domain and leaves the shape alone, so append
    // cannot count on the second domain starting at 0 or where the first one ends.
    for (double& k : crv.knots()) k += knotShift;
    const Vector3 move = at - crv.pointAtStart();
    crv.transform(Xform::translation(move));
    return crv;
}

TEST(NurbsCurveShapeEdit, AppendJoinsAndReproducesBothCurves) {
    const std::vector<AppendCase> cases = {
        {{Kind::Clamped, 3, false, 3}, {Kind::Clamped, 3, false, 3}},
        {{Kind::Clamped, 3, false, 3}, {Kind::Clamped, 2, false, 3}},    // quadratic elevated
        {{Kind::Clamped, 2, false, 3}, {Kind::Unclamped, 4, false, 3}},  // this curve elevated
        {{Kind::Periodic, 3, true, 3}, {Kind::Clamped, 3, false, 3}},    // rational joins plain
        {{Kind::Clamped, 1, true, 3}, {Kind::Unclamped, 3, true, 3}},    // weights differ at joint
        {{Kind::Clamped, 2, false, 2}, {Kind::Clamped, 3, false, 3}},    // planar joins spatial
    };
    for (const AppendCase& ac : cases) {
        SCOPED_TRACE(describe(ac.first) + " + " + describe(ac.second));
        const NurbsCurve a = makeCurve(ac.first, 11);
        const NurbsCurve b = startingAt(ac.second, a.pointAtEnd(), 3.0, 23);
        NurbsCurve joined = a;
        ASSERT_TRUE(joined.append(b));
        ASSERT_TRUE(joined.isValid());
        const Interval da = a.domain(), db = b.domain();
        EXPECT_EQ(joined.degree(), std::max(a.degree(), b.degree()));
        EXPECT_EQ(joined.isRational(), a.isRational() || b.isRational());
        EXPECT_EQ(joined.domain().t0, da.t0);
        EXPECT_NEAR(joined.domain().length(), da.length() + db.length(), 1e-12);
        expectSameShape(a, joined, da);
        // The second curve keeps its speed and is merely shifted. If a ended at 4 and b started at
        // 3, the shift would be 1, and joined at 4.5 would be compared with b at 3.5.
        expectSameShape(b, joined, {da.t1, da.t1 + db.length()}, da.t1 - db.t0);
    }
}

TEST(NurbsCurveShapeEdit, AppendRefusesCurvesThatDoNotMeet) {
    const NurbsCurve a = makeCurve({Kind::Clamped, 3, false, 3}, 11);
    // A gap of 1e-6 along x is already too wide to join, whereas the rounding left by the
    // translation must be accepted.
    const NurbsCurve b = startingAt({Kind::Clamped, 3, false, 3}, a.pointAtEnd() + Vector3(1e-6, 0, 0), 0.0, 23);
    NurbsCurve joined = a;
    EXPECT_FALSE(joined.append(b));
    EXPECT_EQ(joined.knots(), a.knots());
    EXPECT_EQ(joined.cvData(), a.cvData());
    EXPECT_EQ(joined.degree(), a.degree());
}

TEST(NurbsCurveShapeEdit, ExtendContinuesEndSpans) {
    for (const Case& c : allCases()) {
        SCOPED_TRACE(describe(c));
        const NurbsCurve before = makeCurve(c);
        const Interval dom = before.domain();
        // Rational curves extrapolate their weights too, which soon turn
        // negative; keep their extension short.
        const double f = c.rational ? 0.02 : 0.3;
        const Interval wider(dom.t0 - f * dom.length(), dom.t1 + f * dom.length());
        NurbsCurve after = before;
        ASSERT_TRUE(after.extend(wider));
        ASSERT_TRUE(after.isValid());
        EXPECT_EQ(after.domain(), wider);
        expectSameShape(before, after, dom);
        // Outside the old domain the old curve's end polynomials carry on.
        expectSameShape(before, after, {wider.t0, dom.t0}, 0.0, 1e-11);
        // The old curve is evaluated outside its domain here; extrapolation magnifies rounding,
        // which the looser 1e-11 allows for.
        expectSameShape(before, after, {dom.t1, wider.t1}, 0.0, 1e-11);
        // The old ends are smooth now: derivatives from both sides agree
        // with the old curve's one-sided ones.
        const double tol = 1e-9 * scaleOf(before);
        for (int k = 1; k <= std::min(c.degree, 2); ++k) {
            // The old curve is read from inside its domain: from above at the start, from below at
            // the end. The extended curve is then read from both sides, so a break left at an old
            // end would show up.
            const Vector3 s0 = derivative(before, dom.t0, k, 1), s1 = derivative(before, dom.t1, k, -1);
            EXPECT_LE((derivative(after, dom.t0, k, 1) - s0).length(), tol * (1 + s0.length()));
            EXPECT_LE((derivative(after, dom.t0, k, -1) - s0).length(), tol * (1 + s0.length()));
            EXPECT_LE((derivative(after, dom.t1, k, -1) - s1).length(), tol * (1 + s1.length()));
            EXPECT_LE((derivative(after, dom.t1, k, 1) - s1).length(), tol * (1 + s1.length()));
        }
    }
}

TEST(NurbsCurveShapeEdit, ExtendRefusesWhenWeightsWouldTurnNonPositive) {
    NurbsCurve crv(3, true, 3, 3);
    crv.knots() = {0, 0, 1, 1};
    // w(t) = 4 - 4t + 0.4t^2 vanishes near t = 1.13.
    const double hw[3][4] = {{0, 0, 0, 4}, {1, 1, 0, 2}, {0.4, 0, 0, 0.4}};
    for (int i = 0; i < 3; ++i) crv.setCVHomogeneous(i, hw[i]);
    ASSERT_TRUE(crv.isValid());
    const NurbsCurve saved = crv;
    // At t = 5 the weight would be 4 - 20 + 10 = -6, so the call must fail and leave the curve
    // alone. At 1.1 it is 4 - 4.4 + 0.484 = 0.084, still positive, and the extension goes through.
    EXPECT_FALSE(crv.extend({0, 5}));
    EXPECT_EQ(crv.knots(), saved.knots());
    EXPECT_EQ(crv.cvData(), saved.cvData());
    EXPECT_TRUE(crv.extend({0, 1.1}));
}

TEST(NurbsCurveShapeEdit, ExtendOneSideAndRefusals) {
    NurbsCurve crv = makeCurve({Kind::Clamped, 3, false, 3});
    const NurbsCurve saved = crv;
    const Interval dom = crv.domain();
    EXPECT_FALSE(crv.extend({dom.t0 + 0.1, dom.t1 + 1}));  // narrower at the start
    EXPECT_FALSE(crv.extend({dom.t1 + 1, dom.t0 - 1}));    // decreasing
    // Asking for the present domain counts as success and must not touch the data.
    EXPECT_TRUE(crv.extend(dom));
    EXPECT_EQ(crv.knots(), saved.knots());
    EXPECT_EQ(crv.cvData(), saved.cvData());

    ASSERT_TRUE(crv.extend({dom.t0, dom.t1 + 2}));
    EXPECT_EQ(crv.domain(), Interval(dom.t0, dom.t1 + 2));
    // The untouched start keeps its CVs exactly.
    EXPECT_EQ(crv.cvPoint(0), saved.cvPoint(0));
    expectSameShape(saved, crv, {dom.t0, dom.t1 + 2}, 0.0, 1e-11);
}

}  // namespace
}  // namespace gw
