/*
 * Checks NURBS curves two ways: random curves are compared with the same curve built in
 * OpenCASCADE, and small hand-made curves are compared with values worked out on paper. makeCase
 * builds a curve from a CurveCase and a seed, toOcc converts it, and expectNear compares results
 * with a tolerance that grows with the size of the curve. Knot vectors here hold order + CV count
 * - 2 values, one less at each end than OpenCASCADE's full vector. With degree d and n CVs the
 * domain therefore runs from knot d - 1 to knot n - 1, and an end is clamped when its knot appears
 * d times.
 */
#include "kernel/nurbs/nurbs_curve.h"
#include "tests/kernel/nurbs/occ_convert.h"

#include <gtest/gtest.h>

#include <Geom_BSplineCurve.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gw {
namespace {

// Inside gw, the name testing finds gw::testing from occ_convert.h before GoogleTest's global
// namespace of the same name.
Handle(Geom_BSplineCurve) toOcc(const NurbsCurve& c) { return testing::toOccCurve(c); }

// Points and derivatives both become Vector3, so a single comparison helper serves every order of
// derivative.
Vector3 fromOcc(const gp_Vec& v) { return {v.X(), v.Y(), v.Z()}; }
Vector3 fromOcc(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }

// The knot layouts makeCase can build. They differ in whether the end knots are repeated, whether
// an interior knot is repeated, and whether the first CVs come back at the end.
enum class Shape { Clamped, ClampedRepeatedKnot, UnclampedUniform, Periodic };

// One row of a test table. The order is degree + 1, and dimension is 2 or 3; with 2, makeCase sets
// z to zero.
struct CurveCase {
    const char* name;
    Shape shape;
    int degree;
    bool rational;
    int dimension;
};

// A random curve of the case's shape, seeded by the case index so every run
// checks the same curves.
NurbsCurve makeCase(const CurveCase& cc, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-10, 10);
    // Knot steps of at least 0.3 keep neighbouring knots well apart, so derivatives are not
    // divided by tiny spans.
    std::uniform_real_distribution<double> step(0.3, 2.0);
    // Weights stay positive, which isValid requires of a rational curve.
    std::uniform_real_distribution<double> wd(0.4, 2.5);
    const int d = cc.degree;
    const int order = d + 1;
    auto randomPoint = [&] { return Point3(coord(rng), coord(rng), cc.dimension == 3 ? coord(rng) : 0.0); };

    NurbsCurve c;
    if (cc.shape == Shape::Periodic) {
        // order + 3 distinct points are d + 4, more than the d CVs that get repeated, so index i +
        // p below always names a wrapped copy.
        std::vector<Point3> pts;
        for (int i = 0; i < order + 3; ++i) pts.push_back(randomPoint());
        // GoogleTest's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a curve; EXPECT is used instead.
        EXPECT_TRUE(NurbsCurve::makePeriodicUniform(c, cc.dimension, order, pts, 0.75));
        if (cc.rational) {
            const int p = int(pts.size());
            // The curve is made polynomial first and weighted afterwards. Setting a weight other
            // than 1 turns it rational.
            for (int i = 0; i < p; ++i) {
                const double w = wd(rng);
                const double h[4] = {pts[i].x * w, pts[i].y * w, pts[i].z * w, w};
                c.setCVHomogeneous(i, h);
                // The last d CVs repeat the first d. Each copy must get the same weight as its
                // original, or the curve would no longer close smoothly. For a cubic with p = 7,
                // CVs 0, 1 and 2 are also written to 7, 8 and 9.
                if (i < d) c.setCVHomogeneous(i + p, h);
            }
        }
        return c;
    }
    // n = d + 5 CVs give n - d = 5 spans in the domain, whatever the degree.
    const int n = order + 4;
    c = NurbsCurve(cc.dimension, cc.rational, order, n);
    std::vector<double>& k = c.knots();
    if (cc.shape == Shape::UnclampedUniform) {
        // For a cubic, n is 8 and the domain runs from k[2] = -0.5 to k[7] = 2.0. The knots
        // outside it continue at the same spacing, so no end knot is repeated.
        for (int i = 0; i < c.knotCount(); ++i) k[i] = -1.5 + 0.5 * i;
    } else {
        // Clamped ends around non-uniform interior knots.
        double t = -2.0;
        for (int i = 0; i < c.knotCount(); ++i) {
            // The first d knots stay at -2, the next five each move forward, and from index n - 1
            // on the value stays put, which gives d equal knots at the end as well. For a cubic (n
            // = 8, 10 knots) the steps fall on indices 3 to 7, and knots 7, 8 and 9 are equal.
            if (i >= d && i <= n - 1) t += step(rng);
            k[i] = t;
        }
        // At degree 1 a single knot already has multiplicity equal to the degree, so there is
        // nothing to repeat. The repeated run fills indices d to 2d - 1 and must end before n - 1
        // = d + 4, so this shape works up to degree 4.
        if (cc.shape == Shape::ClampedRepeatedKnot && d >= 2) {
            // An interior knot of multiplicity degree: the curve is only C0 there.
            for (int i = d + 1; i < 2 * d; ++i) k[i] = k[d];
            // Keeps the knots after the repeated run strictly increasing, at least 0.25 apart from
            // their predecessor.
            for (int i = 2 * d; i < n; ++i) k[i] = std::max(k[i], k[i - 1] + 0.25);
            // The end knots must follow whatever value k[n - 1] has now, or the end would stop
            // being clamped.
            for (int i = n; i < c.knotCount(); ++i) k[i] = k[n - 1];
        }
    }
    for (int i = 0; i < n; ++i) {
        const Point3 p = randomPoint();
        const double w = cc.rational ? wd(rng) : 1.0;
        // Homogeneous CVs store the coordinates already multiplied by the weight. Passing plain x,
        // y, z with w would place the CV at (x/w, y/w, z/w).
        const double h[4] = {p.x * w, p.y * w, p.z * w, w};
        c.setCVHomogeneous(i, h);
    }
    return c;
}

void expectNear(const Vector3& got, const Vector3& want, double scale, const std::string& what,
                double relative = 1e-12) {
    // The error allowed is relative to the largest of 1, the expected length and the curve's size.
    // A small derivative that results from cancelling large coordinates is therefore not held to
    // its own tiny length: with a scale of 30 the default limit is 3e-11. A NaN result fails,
    // because no comparison with NaN is true.
    const double tol = relative * std::max({1.0, want.length(), scale});
    EXPECT_LE((got - want).length(), tol) << what << ": got (" << got.x << ", " << got.y << ", " << got.z
                                           << ") want (" << want.x << ", " << want.y << ", " << want.z << ")";
}

TEST(NurbsCurveEvaluate, MatchesOpenCascadeOnRandomCurves) {
    const CurveCase cases[] = {
        {"clamped linear", Shape::Clamped, 1, false, 3},
        {"clamped quadratic rational", Shape::Clamped, 2, true, 3},
        {"clamped cubic", Shape::Clamped, 3, false, 3},
        {"clamped cubic rational", Shape::Clamped, 3, true, 3},
        {"clamped quartic planar", Shape::Clamped, 4, false, 2},
        {"clamped quintic rational planar", Shape::Clamped, 5, true, 2},
        {"repeated knot quadratic", Shape::ClampedRepeatedKnot, 2, false, 3},
        {"repeated knot cubic rational", Shape::ClampedRepeatedKnot, 3, true, 3},
        {"unclamped uniform linear", Shape::UnclampedUniform, 1, false, 3},
        {"unclamped uniform cubic", Shape::UnclampedUniform, 3, false, 3},
        {"unclamped uniform quartic rational", Shape::UnclampedUniform, 4, true, 3},
        {"periodic quadratic", Shape::Periodic, 2, false, 3},
        {"periodic cubic", Shape::Periodic, 3, false, 3},
        {"periodic cubic rational", Shape::Periodic, 3, true, 3},
        {"periodic quintic rational planar", Shape::Periodic, 5, true, 2},
        // Above the stack scratch: the heap path must agree too.
        {"clamped degree 13 rational", Shape::Clamped, 13, true, 3},
    };
    // Parameters come from their own generator, so drawing more of them does not change the
    // curves.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> s01(0, 1);
    // The seed follows the position in the table, so a case inserted in the middle changes the
    // random curve of each case after it.
    unsigned seed = 1;
    for (const CurveCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        const NurbsCurve c = makeCase(cc, seed++);
        // Stops here if the curve is broken, before OpenCASCADE is asked to build it.
        ASSERT_TRUE(c.isValid());
        const bool clamped = cc.shape == Shape::Clamped || cc.shape == Shape::ClampedRepeatedKnot;
        // At degree 1 one end knot is enough to clamp, so even the unclamped uniform linear case
        // reports clamped.
        EXPECT_EQ(c.isClamped(), clamped || cc.degree == 1);
        const Handle(Geom_BSplineCurve) ref = toOcc(c);
        const Interval dom = c.domain();
        EXPECT_DOUBLE_EQ(dom.t0, ref->FirstParameter());
        EXPECT_DOUBLE_EQ(dom.t1, ref->LastParameter());
        const BoundingBox box = c.boundingBox();
        const double scale = box.diagonal().length();
        // Both domain ends are tested explicitly, since random parameters would almost surely miss
        // them.
        std::vector<double> ts = {dom.t0, dom.t1};
        for (int i = 0; i < 20; ++i) ts.push_back(dom.parameterAt(s01(rng)));
        for (double t : ts) {
            Vector3 out[4];
            // The arguments are the parameter, the highest derivative wanted, the side (-1 left, 0
            // either, +1 right) and the output. Asking for 3 fills four entries: the point and
            // three derivatives.
            ASSERT_TRUE(c.evaluate(t, 3, 0, out));
            gp_Pnt p;
            gp_Vec d1, d2;
            ref->D2(t, p, d1, d2);
            const std::string at = " at t=" + std::to_string(t);
            // Very high degrees lose digits in either algorithm's derivatives.
            const double rel = cc.degree <= 5 ? 1e-12 : 1e-9;
            expectNear(out[0], fromOcc(p), scale, "point" + at, rel);
            expectNear(out[1], fromOcc(d1), scale, "first derivative" + at, rel);
            expectNear(out[2], fromOcc(d2), scale, "second derivative" + at, rel);
            // D2 stops at the second derivative, so the third is fetched separately.
            expectNear(out[3], fromOcc(ref->DN(t, 3)), scale, "third derivative" + at, rel);
            expectNear(c.pointAt(t).asVector(), fromOcc(p), scale, "pointAt" + at, rel);
            if (cc.dimension == 2) {
                // Exact zero is expected, not a near value: a planar curve has no stored z from
                // which rounding could arise.
                EXPECT_EQ(out[0].z, 0.0);
            }
        }
    }
}

TEST(NurbsCurveEvaluate, DerivativesAboveTheDegree) {
    // A polynomial curve's derivatives above its degree are zero; a rational
    // curve's are not, and must still match the reference.
    CurveCase poly{"", Shape::Clamped, 2, false, 3};
    const NurbsCurve c = makeCase(poly, 5);
    Vector3 out[6];
    ASSERT_TRUE(c.evaluate(c.domain().mid(), 5, 0, out));
    // Entries above the degree must be written as zeros, since the caller reads all of out up to
    // the order asked for.
    for (int k = 3; k <= 5; ++k) EXPECT_TRUE(out[k].isZero()) << k;

    CurveCase rat{"", Shape::Clamped, 2, true, 3};
    const NurbsCurve r = makeCase(rat, 6);
    const Handle(Geom_BSplineCurve) ref = toOcc(r);
    const double t = r.domain().parameterAt(0.37);
    ASSERT_TRUE(r.evaluate(t, 5, 0, out));
    for (int k = 3; k <= 5; ++k) {
        const Vector3 want = fromOcc(ref->DN(t, k));
        // Makes sure the reference itself is non-zero; otherwise returning zeros, as for a
        // polynomial, would also pass the next check.
        EXPECT_GT(want.length(), 0.0);
        EXPECT_LE((out[k] - want).length(), 1e-9 * std::max(1.0, want.length())) << k;
    }
    // A negative derivative order, a NaN parameter and a default-constructed curve are each
    // refused through the return value.
    EXPECT_FALSE(r.evaluate(t, -1, 0, out));
    EXPECT_FALSE(r.evaluate(std::numeric_limits<double>::quiet_NaN(), 0, 0, out));
    EXPECT_FALSE(NurbsCurve().evaluate(0.0, 0, 0, out));
}

TEST(NurbsCurveEvaluate, SidesDifferAtAKinkKnot) {
    // Two cubic Bezier pieces joined with only C0 at t = 1: the one-sided
    // first derivatives are 3 (P3 - P2) from the left and 3 (P4 - P3) from
    // the right. Span indices count the empty spans between the pieces.
    NurbsCurve c(3, false, 4, 7);
    // Order 4 with 7 CVs needs 9 knots. The value 1 appears three times, the full degree, so the
    // curve passes through P3 and may have a corner there.
    c.knots() = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const Point3 P[7] = {{0, 0, 0}, {1, 2, 0}, {2, 2, 1}, {3, 0, 0}, {5, -1, 0}, {6, 1, 2}, {7, 0, 0}};
    for (int i = 0; i < 7; ++i) c.setCV(i, P[i]);
    ASSERT_TRUE(c.isValid());
    // Span i lies between knots i + 2 and i + 3 here. Span 0 is [0, 1], spans 1 and 2 are empty at
    // t = 1, and span 3 is [1, 2].
    EXPECT_EQ(c.spanIndex(1.0, -1), 0);
    EXPECT_EQ(c.spanIndex(1.0, +1), 3);
    EXPECT_EQ(c.spanIndex(1.0, 0), 3);
    EXPECT_EQ(c.spanIndex(2.0, 0), 3);
    // Parameters outside the domain are clamped to the first or last span, whichever side is asked
    // for.
    EXPECT_EQ(c.spanIndex(9.0, -1), 3);
    EXPECT_EQ(c.spanIndex(-5.0, 0), 0);

    Vector3 left[2], right[2], either[2];
    ASSERT_TRUE(c.evaluate(1.0, 1, -1, left));
    ASSERT_TRUE(c.evaluate(1.0, 1, +1, right));
    ASSERT_TRUE(c.evaluate(1.0, 1, 0, either));
    EXPECT_LE((left[0] - P[3].asVector()).length(), 1e-14);
    EXPECT_LE((right[0] - P[3].asVector()).length(), 1e-14);
    // With these points the left derivative is 3 * (1, -2, -1) = (3, -6, -3) and the right one
    // below is 3 * (2, -1, 0) = (6, -3, 0), so mixing up the sides cannot pass.
    EXPECT_LE((left[1] - 3.0 * (P[3] - P[2])).length(), 1e-13);
    EXPECT_LE((right[1] - 3.0 * (P[4] - P[3])).length(), 1e-13);
    // Side 0 at an interior knot means the right side, and the result must match it exactly.
    EXPECT_EQ(either[1], right[1]);

    // At the domain's end "either side" can only mean from the left.
    Vector3 end[2];
    ASSERT_TRUE(c.evaluate(2.0, 1, 0, end));
    EXPECT_LE((end[1] - 3.0 * (P[6] - P[5])).length(), 1e-13);
}

TEST(NurbsCurveEvaluate, TangentFallsBackToSecondDerivativeAndCurvatureOfACircle) {
    // First two CVs equal: the speed vanishes at the start, yet the curve
    // leaves towards the third CV.
    NurbsCurve c;
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {0, 0, 0}, {0, 3, 0}, {4, 3, 0}}));
    Vector3 d[2];
    ASSERT_TRUE(c.evaluate(0.0, 1, 0, d));
    EXPECT_TRUE(d[1].isZero());
    // The first derivative is zero, so the direction comes from the second, which is proportional
    // to P2 - 2 P1 + P0 = (0, 3, 0) and has unit vector (0, 1, 0).
    const Vector3 tan = c.tangentAt(0.0);
    EXPECT_NEAR(tan.x, 0.0, 1e-15);
    EXPECT_NEAR(tan.y, 1.0, 1e-15);

    // A rational quadratic quarter circle of radius 2 about the origin: the
    // curvature vector points at the centre with length 1/2 everywhere.
    NurbsCurve arc(3, true, 3, 3);
    arc.knots() = {0, 0, 1, 1};
    // The middle weight is the cosine of half the 90 degree arc. The middle CV sits at (2, 2, 0),
    // where the end tangents meet, and is stored multiplied by w.
    const double w = std::sqrt(0.5);
    const double h0[4] = {2, 0, 0, 1}, h1[4] = {2 * w, 2 * w, 0, w}, h2[4] = {0, 2, 0, 1};
    arc.setCVHomogeneous(0, h0);
    arc.setCVHomogeneous(1, h1);
    arc.setCVHomogeneous(2, h2);
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        const Point3 p = arc.pointAt(t);
        EXPECT_NEAR(p.asVector().length(), 2.0, 1e-14);
        const Vector3 k = arc.curvatureAt(t);
        // The curvature vector of a circle about the origin is -p / r^2. With r = 2 that is -0.25
        // p, of length 0.25 * 2 = 0.5.
        EXPECT_LE((k - (-0.25) * p.asVector()).length(), 1e-13) << t;
        EXPECT_NEAR(dot(arc.tangentAt(t), p.asVector()), 0.0, 1e-14);
        EXPECT_NEAR(arc.tangentAt(t).length(), 1.0, 1e-15);
    }
}

TEST(NurbsCurveConstruct, ClampedUniform) {
    NurbsCurve c;
    const std::vector<Point3> pts = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}};
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(c, 3, 4, pts, 0.5));
    // Five CVs of order 4 give 7 knots: three at each end and one in the middle. The spacing of
    // 0.5 over two spans makes the domain [0, 1].
    EXPECT_EQ(c.knots(), (std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}));
    EXPECT_EQ(c.domain(), Interval(0, 1));
    EXPECT_TRUE(c.isValid());
    EXPECT_TRUE(c.isClamped());
    EXPECT_FALSE(c.isPeriodic());
    EXPECT_FALSE(c.isClosed());
    EXPECT_EQ(c.pointAtStart(), pts.front());
    EXPECT_EQ(c.pointAtEnd(), pts.back());
    EXPECT_EQ(c.spanCount(), 2);

    // Refused inputs: fewer points than the order, an order below 2, and a knot spacing of zero.
    EXPECT_FALSE(NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
    EXPECT_FALSE(NurbsCurve::makeClampedUniform(c, 3, 1, pts));
    EXPECT_FALSE(NurbsCurve::makeClampedUniform(c, 3, 4, pts, 0.0));
}

TEST(NurbsCurveConstruct, PeriodicUniformIsClosedAndSmoothAcrossTheSeam) {
    const std::vector<Point3> pts = {{0, 0, 0}, {4, 1, 1}, {5, 5, 0}, {1, 6, -1}, {-2, 3, 0}};
    for (int order : {2, 3, 4, 5}) {
        SCOPED_TRACE(order);
        NurbsCurve c;
        ASSERT_TRUE(NurbsCurve::makePeriodicUniform(c, 3, order, pts, 2.0));
        const int d = order - 1;
        EXPECT_EQ(c.cvCount(), 5 + d);
        // There is one span per distinct point, so five points at spacing 2 give a period of 10 at
        // every order.
        EXPECT_EQ(c.domain(), Interval(0, 10));
        // The first d points are appended again, which makes the last d CVs equal to the first d.
        for (int i = 0; i < d; ++i) EXPECT_EQ(c.cvPoint(5 + i), pts[i]);
        EXPECT_TRUE(c.isValid());
        EXPECT_TRUE(c.isClosed());
        EXPECT_TRUE(c.isPeriodic());
        if (d >= 2) {
            // Degree-1 knots are always clamped.
            EXPECT_FALSE(c.isClamped(0));
            EXPECT_FALSE(c.isClamped(1));
        }
        // Derivatives up to degree - 1 agree across the seam.
        Vector3 a[5], b[5];
        // The seam is approached from inside the domain at both ends: from the right at 0 and from
        // the left at 10. Order 5 writes entries 0 to 4, which just fills the arrays.
        ASSERT_TRUE(c.evaluate(0.0, d, +1, a));
        ASSERT_TRUE(c.evaluate(10.0, d, -1, b));
        // The derivative of order d is left out because it may jump at a knot. At degree 1 only
        // the positions are compared.
        for (int k = 0; k < d; ++k) EXPECT_LE((a[k] - b[k]).length(), 1e-12 * (1 + a[k].length())) << k;
    }
    NurbsCurve c;
    EXPECT_FALSE(NurbsCurve::makePeriodicUniform(c, 3, 1, pts));
    // Five points are enough for order 5, as the loop above shows, but not for order 6.
    EXPECT_FALSE(NurbsCurve::makePeriodicUniform(c, 3, 6, pts));
    EXPECT_FALSE(NurbsCurve::makePeriodicUniform(c, 3, 4, {}));
}

TEST(NurbsCurveQuery, PeriodicNeedsRepeatedCvsAndMatchingEndSpacing) {
    NurbsCurve base;
    ASSERT_TRUE(NurbsCurve::makePeriodicUniform(base, 3, 4, {{0, 0, 0}, {4, 1, 1}, {5, 5, 0}, {1, 6, -1}}));
    ASSERT_TRUE(base.isPeriodic());

    NurbsCurve movedCv = base;
    // The four points are stored as seven CVs, so the last one, index 6, is the copy of index 2.
    // Moving it alone breaks the repetition.
    movedCv.setCV(base.cvCount() - 1, {9, 9, 9});
    EXPECT_FALSE(movedCv.isPeriodic());

    // Stretching the spacing before the domain's start breaks the match with
    // the spacing before its end.
    NurbsCurve unevenKnots = base;
    // Knot 0 corresponds to knot 4, one period later. Lowering it keeps the knots in order, so the
    // curve stays valid.
    unevenKnots.knots()[0] -= 0.5;
    EXPECT_TRUE(unevenKnots.isValid());
    EXPECT_FALSE(unevenKnots.isPeriodic());

    // A closed clamped curve is closed but not periodic.
    NurbsCurve clamped;
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(clamped, 3, 4, {{0, 0, 0}, {4, 1, 1}, {5, 5, 0}, {0, 0, 0}}));
    EXPECT_TRUE(clamped.isClosed());
    EXPECT_FALSE(clamped.isPeriodic());

    // All CVs at one point: start equals end, but a point is not closed.
    NurbsCurve dot;
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(dot, 3, 2, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
    EXPECT_FALSE(dot.isClosed());
}

TEST(NurbsCurveQuery, SpanVectorSkipsEmptySpans) {
    NurbsCurve c(3, false, 4, 7);
    c.knots() = {0, 0, 0, 1, 2, 2, 3, 3, 3};
    for (int i = 0; i < 7; ++i) c.setCV(i, {double(i), double(i * i % 3), 0});
    ASSERT_TRUE(c.isValid());
    // The index may name any copy in a run: knots 0 and 2 are both the value 0 and both report 3.
    EXPECT_EQ(c.knotMultiplicity(0), 3);
    EXPECT_EQ(c.knotMultiplicity(2), 3);
    EXPECT_EQ(c.knotMultiplicity(3), 1);
    EXPECT_EQ(c.knotMultiplicity(5), 2);
    // Four index spans lie in the domain, but span 2, between the two knots at 2, is empty and is
    // not counted. The span vector therefore holds four values for three spans.
    EXPECT_EQ(c.spanCount(), 3);
    EXPECT_EQ(c.spanVector(), (std::vector<double>{0, 1, 2, 3}));
    // t = 2 lies on the double knot: the left span ends there, the right one
    // is the first non-empty span starting there.
    EXPECT_EQ(c.spanIndex(2.0, -1), 1);
    EXPECT_EQ(c.spanIndex(2.0, +1), 3);
    EXPECT_EQ(c.spanIndex(1.5, 0), 1);
}

TEST(NurbsCurveQuery, IsValidRejectsBrokenCurves) {
    // A valid degree 2 curve that each breakage starts from afresh, so failures do not add up.
    auto good = [] {
        NurbsCurve c(3, true, 3, 5);
        c.knots() = {0, 0, 1, 2, 3, 3};
        for (int i = 0; i < 5; ++i) c.setCV(i, {double(i), 1, 0});
        return c;
    };
    ASSERT_TRUE(good().isValid());
    struct Breakage {
        const char* name;
        void (*apply)(NurbsCurve&);
    };
    // cvData is flat with four doubles per CV (x, y, z, w). Index 4 is the x of CV 1, index 7 its
    // weight, and index 11 the weight of CV 2. The domain runs from knot 1 to knot 4, so knots 1
    // and 2 being equal empties the first span.
    const Breakage breakages[] = {
        {"decreasing knots", [](NurbsCurve& c) { c.knots()[3] = 0.5; }},
        {"multiplicity above degree", [](NurbsCurve& c) { c.knots() = {0, 0, 1, 1, 1, 3}; }},
        {"empty first span", [](NurbsCurve& c) { c.knots() = {0, 0, 0, 2, 3, 3}; }},
        {"empty domain", [](NurbsCurve& c) { c.knots() = {0, 0, 0, 0, 0, 0}; }},
        {"knot count", [](NurbsCurve& c) { c.knots().pop_back(); }},
        {"non-finite knot", [](NurbsCurve& c) { c.knots()[2] = std::numeric_limits<double>::infinity(); }},
        {"non-finite cv", [](NurbsCurve& c) { c.cvData()[4] = std::numeric_limits<double>::quiet_NaN(); }},
        {"zero weight", [](NurbsCurve& c) { c.cvData()[7] = 0.0; }},
        {"negative weight", [](NurbsCurve& c) { c.cvData()[11] = -1.0; }},
    };
    for (const Breakage& b : breakages) {
        NurbsCurve c = good();
        b.apply(c);
        EXPECT_FALSE(c.isValid()) << b.name;
    }
    EXPECT_FALSE(NurbsCurve().isValid());
    // Order 4 needs at least four CVs.
    EXPECT_FALSE(NurbsCurve(3, false, 4, 3).isValid());
}

TEST(NurbsCurveEdit, SetDomainRemapsParameters) {
    CurveCase cc{"", Shape::Clamped, 3, true, 3};
    const NurbsCurve c = makeCase(cc, 21);
    NurbsCurve m = c;
    ASSERT_TRUE(m.setDomain(10, 14));
    EXPECT_EQ(m.domain(), Interval(10, 14));
    EXPECT_TRUE(m.isClamped());
    const Interval dom = c.domain();
    for (double s : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        const Point3 a = c.pointAt(dom.parameterAt(s));
        // The same fraction s of each domain must give the same point: the new one has length 4,
        // so s = 0.5 is t = 12.
        const Point3 b = m.pointAt(10 + 4 * s);
        EXPECT_LE(distance(a, b), 1e-12 * 10) << s;
    }
    // Empty and reversed intervals are refused, and the curve keeps its earlier domain.
    EXPECT_FALSE(m.setDomain(3, 3));
    EXPECT_FALSE(m.setDomain(4, 3));
    EXPECT_EQ(m.domain(), Interval(10, 14));
}

TEST(NurbsCurveEdit, ReverseMirrorsParameters) {
    for (Shape shape : {Shape::Clamped, Shape::UnclampedUniform, Shape::Periodic}) {
        CurveCase cc{"", shape, 3, true, 3};
        const NurbsCurve c = makeCase(cc, 31);
        NurbsCurve r = c;
        r.reverse();
        ASSERT_TRUE(r.isValid());
        // Reversing negates the parameter instead of keeping the domain: [a, b] becomes [-b, -a],
        // and the reversed curve at -t is the original at t.
        EXPECT_EQ(r.domain(), Interval(-c.domain().t1, -c.domain().t0));
        EXPECT_EQ(r.isPeriodic(), c.isPeriodic());
        for (double s : {0.0, 0.25, 0.6, 1.0}) {
            const double t = c.domain().parameterAt(s);
            Vector3 a[2], b[2];
            ASSERT_TRUE(c.evaluate(t, 1, 0, a));
            ASSERT_TRUE(r.evaluate(-t, 1, 0, b));
            EXPECT_LE((a[0] - b[0]).length(), 1e-12 * 10);
            // By the chain rule the first derivative changes sign, so the two must add up to zero.
            EXPECT_LE((a[1] + b[1]).length(), 1e-12 * (10 + a[1].length()));
        }
    }
}

TEST(NurbsCurveEdit, TransformMovesRationalCurvesLikeTheirPoints) {
    CurveCase cc{"", Shape::Clamped, 3, true, 3};
    const NurbsCurve c = makeCase(cc, 41);
    Xform affine = Xform::translation(3, -2, 5) * Xform::rotation(0.7, Vector3(1, 2, 3).unitized()) *
                   Xform::scale(Point3(1, 1, 1), 2, 0.5, 3);
    Xform projective;
    // Entries in the bottom row make a CV's weight factor depend on its x and z. With coordinates
    // within 10 they change that factor by at most 0.1 + 0.2 = 0.3.
    projective.m[3][0] = 0.01;
    projective.m[3][2] = -0.02;
    projective.m[0][3] = 1.5;
    for (const Xform& xf : {affine, projective}) {
        NurbsCurve m = c;
        ASSERT_TRUE(m.transform(xf));
        ASSERT_TRUE(m.isValid());
        for (double s : {0.0, 0.3, 0.55, 1.0}) {
            const double t = c.domain().parameterAt(s);
            // Transforming the CVs must equal transforming each curve point at the same parameter,
            // even for the projective map. The limit is wider because the maps can enlarge
            // coordinates.
            EXPECT_LE(distance(m.pointAt(t), xf * c.pointAt(t)), 1e-12 * 50) << s;
        }
    }
    // An affine map keeps the weights; a projective one makes a polynomial
    // curve rational.
    NurbsCurve m = c;
    ASSERT_TRUE(m.transform(affine));
    for (int i = 0; i < c.cvCount(); ++i) EXPECT_DOUBLE_EQ(m.weight(i), c.weight(i));
    NurbsCurve poly = makeCase({"", Shape::Clamped, 2, false, 3}, 42);
    NurbsCurve polyAffine = poly;
    ASSERT_TRUE(polyAffine.transform(affine));
    EXPECT_FALSE(polyAffine.isRational());
    ASSERT_TRUE(poly.transform(projective));
    EXPECT_TRUE(poly.isRational());
}

TEST(NurbsCurveStorage, WeightsAndRationality) {
    NurbsCurve c(3, false, 2, 3);
    c.knots() = {0, 1, 2};
    c.setCV(0, {1, 2, 3});
    EXPECT_EQ(c.cvPoint(0), Point3(1, 2, 3));
    EXPECT_EQ(c.weight(0), 1.0);

    // A weight other than 1 makes the curve rational without moving the
    // other CVs.
    c.setCV(1, {4, 5, 6});
    const double h[4] = {2, 4, 6, 2};
    // Coordinates (2, 4, 6) with weight 2 stand for the point (1, 2, 3).
    c.setCVHomogeneous(2, h);
    EXPECT_TRUE(c.isRational());
    EXPECT_EQ(c.cvPoint(1), Point3(4, 5, 6));
    EXPECT_EQ(c.cvPoint(2), Point3(1, 2, 3));
    EXPECT_EQ(c.weight(2), 2.0);
    // setCV keeps the weight.
    c.setCV(2, {7, 8, 9});
    double out[4];
    c.cvHomogeneous(2, out);
    // The new x of 7 is stored times the kept weight: 7 * 2 = 14.
    EXPECT_EQ(out[0], 14.0);
    EXPECT_EQ(out[3], 2.0);
    // Dropping a weight of 2 would change the curve, so the call refuses and leaves it rational.
    EXPECT_FALSE(c.makeNonRational());
    EXPECT_TRUE(c.isRational());

    const double unitWeight[4] = {7, 8, 9, 1};
    c.setCVHomogeneous(2, unitWeight);
    EXPECT_TRUE(c.makeNonRational());
    EXPECT_FALSE(c.isRational());
    // Three CVs of three doubles: the weights are removed from storage, not just ignored.
    EXPECT_EQ(c.cvData().size(), 9u);
    EXPECT_EQ(c.cvPoint(2), Point3(7, 8, 9));

    const BoundingBox box = c.boundingBox();
    EXPECT_EQ(box.min, Point3(1, 2, 3));
    EXPECT_EQ(box.max, Point3(7, 8, 9));

    // Planar curves store two coordinates per CV and report z = 0.
    NurbsCurve flat(2, true, 2, 2);
    // Two coordinates plus the weight. Weights of a new rational curve start at 1.
    EXPECT_EQ(flat.cvSize(), 3);
    EXPECT_EQ(flat.weight(1), 1.0);
    flat.setCV(1, {3, 4, 99});
    EXPECT_EQ(flat.cvPoint(1), Point3(3, 4, 0));
}

}  // namespace
}  // namespace gw
