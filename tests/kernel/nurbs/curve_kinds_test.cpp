/*
 * Checks line, polyline, chain and NURBS curves against hand-worked values and against each other.
 * Small builders make exact circles, cubics and a three-piece chain, and eachKind() and
 * shapeCases() feed them to loops that run the same checks through the Curve interface. The
 * editing tests change a duplicate and compare it with the untouched source at the parameters from
 * parametersOver(). Refusals count as much as results: a rejected call must return false, and
 * several tests then confirm that the object kept its state. The tests share no state, since each
 * one builds its own curves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// The first argument picks the overload, so a braced list such as {0, 0, 2} can stand for the
// expected point or vector in the second place.
double dist(const Point3& a, const Point3& b) { return distance(a, b); }
double dist(const Vector3& a, const Vector3& b) { return (a - b).length(); }

// Parameters spread over the domain without landing on round numbers, plus
// both ends.
std::vector<double> parametersOver(const Interval& d, int n) {
    // Gives 2n + 1 values, not sorted: the even grid first, then one value 0.318 of the way into
    // each cell. For [0, 8] and n = 2 that is 0, 4, 8, 1.272, 5.272. n must be at least 1, because
    // 0 would divide zero by zero.
    std::vector<double> u;
    for (int i = 0; i <= n; ++i) u.push_back(d.parameterAt(double(i) / n));
    for (int i = 0; i < n; ++i) u.push_back(d.parameterAt((i + 0.318) / n));
    return u;
}

// Homogeneous CV helper for hand-built rational curves.
void setWeighted(NurbsCurve& c, int i, const Point3& p, double w) {
    // Homogeneous form stores the coordinates already multiplied by the weight, and evaluation
    // divides it out again. The point (2, 0, 0) with weight 0.5 is stored as (1, 0, 0, 0.5).
    const double h[4] = {p.x * w, p.y * w, p.z * w, w};
    c.setCVHomogeneous(i, h);
}

// The exact rational circle: quarter-turn quadratic pieces, corner CVs at
// radius r*sqrt(2) with weight sqrt(2)/2, knots 0,0,1,1,2,2,... The curve
// runs `quarters` quarter turns from centre + r*x towards centre + r*y.
NurbsCurve rationalCircle(const Point3& centre, const Vector3& x, const Vector3& y, double r, int quarters) {
    // Neighbouring quarters share their end CV, so q quarters need 2q + 1 of them: 3 for one
    // quarter, 9 for a full circle. x and y must be perpendicular unit vectors, or the result is
    // not a circle.
    const int n = 2 * quarters + 1;
    NurbsCurve c(3, true, 3, n);
    // Integer division doubles each knot, which gives every quarter a parameter length of 1 and
    // the whole curve the domain [0, quarters].
    for (int i = 0; i < c.knotCount(); ++i) c.knots()[size_t(i)] = double(i / 2);
    for (int k = 0; k < n; ++k) {
        // CVs step by 45 degrees: even ones lie on the circle, odd ones where the tangents of
        // their neighbours meet. The odd weight is cos(45°), the value that makes a quadratic
        // piece follow the circle exactly.
        const double a = k * kPi / 4;
        const bool corner = k % 2 == 1;
        const double rad = corner ? r * std::sqrt(2.0) : r;
        setWeighted(c, k, centre + (x * std::cos(a) + y * std::sin(a)) * rad, corner ? std::sqrt(0.5) : 1.0);
    }
    return c;
}

NurbsCurve cubic(const std::vector<Point3>& cvs) {
    NurbsCurve c;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and so compile only in
    // functions returning void. The arguments are dimension 3 and order 4, so at least four CVs
    // are needed; five give two spans.
    EXPECT_TRUE(NurbsCurve::makeClampedUniform(c, 3, 4, cvs));
    return c;
}

// Line + polyline + cubic NURBS, joined end to start, chain domain [0, 8]
// (the NURBS piece keeps its own domain [10, 14] inside).
PolyCurve makeChain() {
    // Each piece begins at the point where the one before ends, which the chain needs to be valid.
    // Each also adds its own parameter length: 3 for the line, 1 for the polyline and 4 for the
    // NURBS, giving joints at 3 and 4.
    PolyCurve pc;
    EXPECT_TRUE(pc.append(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(3, 0, 0))));
    EXPECT_TRUE(pc.append(std::make_unique<PolylineCurve>(std::vector<Point3>{{3, 0, 0}, {3, 2, 0}, {1, 2, 1}},
                                                          std::vector<double>{0, 0.25, 1})));
    NurbsCurve n = cubic({{1, 2, 1}, {0, 2, 2}, {-1, 1, 2}, {-1, 0, 1}, {-2, 0, 0}});
    EXPECT_TRUE(n.setDomain(10, 14));
    EXPECT_TRUE(pc.append(std::make_unique<NurbsCurve>(n)));
    return pc;
}

// A line whose NURBS form or transform can be made to fail, to see the
// chain pass a segment's refusal on.
class RefusingLine : public LineCurve {
public:
    // Both flags start off, so the object acts as a plain LineCurve until a test sets one. That
    // must happen before the object is moved into a chain.
    bool refuseNurbs = false, refuseTransform = false;
    using LineCurve::LineCurve;
    // Copying as RefusingLine carries the flags along; a copy made as a plain LineCurve would lose
    // them and stop refusing.
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<RefusingLine>(*this); }
    // The flag is tested first, so a refusal never reaches the base class and leaves the output
    // curve untouched. transform() works the same way and leaves the line where it was.
    bool nurbsForm(NurbsCurve& out) const override { return !refuseNurbs && LineCurve::nurbsForm(out); }
    bool transform(const Xform& xf) override { return !refuseTransform && LineCurve::transform(xf); }
};

// --- evaluation at known parameters ---

struct KnownPoint {
    double t;
    Point3 p;
};

TEST(CurveKindsEvaluate, LineAtKnownParameters) {
    // The chord is (3, 4, 0), and the default domain runs from 0 to its length. Parameter and
    // distance therefore agree, and 2.5 is the midpoint.
    const LineCurve line(Point3(1, 2, 3), Point3(4, 6, 3));  // length 5
    EXPECT_EQ(line.domain(), Interval(0, 5));
    for (const KnownPoint& k : {KnownPoint{0, {1, 2, 3}}, KnownPoint{2.5, {2.5, 4, 3}}, KnownPoint{5, {4, 6, 3}}})
        EXPECT_LE(dist(line.pointAt(k.t), k.p), 1e-14) << k.t;

    LineCurve shifted(Line(Point3(0, 0, 0), Point3(0, 0, 8)), Interval(2, 6));
    Vector3 d[4];
    // Parameter 3 is a quarter of the way through [2, 6], hence z = 2 out of 8. Asking for three
    // derivatives fills four vectors, with the point itself in d[0].
    ASSERT_TRUE(shifted.evaluate(3, 3, 0, d));
    EXPECT_LE(dist(d[0], {0, 0, 2}), 1e-14);
    EXPECT_LE(dist(d[1], {0, 0, 2}), 1e-14);  // 8 units over 4 of parameter
    EXPECT_EQ(d[2], Vector3::zero());
    EXPECT_EQ(d[3], Vector3::zero());

    // A zero-length line still gets a usable domain, but is no valid curve.
    const LineCurve point(Point3(1, 1, 1), Point3(1, 1, 1));
    // Using the length as the domain would give the empty interval [0, 0] here, so [0, 1] is
    // expected instead.
    EXPECT_EQ(point.domain(), Interval(0, 1));
    EXPECT_FALSE(point.isValid());
    EXPECT_FALSE(point.isLinear(1e-6));
}

TEST(CurveKindsEvaluate, PolylineAtKnownParameters) {
    // Without given parameters the vertices sit at 0, 1, 2, 3, whatever the segment lengths are.
    const PolylineCurve pl({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 1}});
    ASSERT_TRUE(pl.isValid());
    EXPECT_EQ(pl.domain(), Interval(0, 3));
    EXPECT_EQ(pl.spanCount(), 3);
    EXPECT_EQ(pl.spanVector(), (std::vector<double>{0, 1, 2, 3}));
    // The last case lies before the domain. The first segment is extended backwards, so t = -1
    // lands one full chord ahead of the start, at (-2, 0, 0).
    const KnownPoint cases[] = {{0, {0, 0, 0}}, {0.5, {1, 0, 0}}, {1, {2, 0, 0}},       {1.25, {2, 0.75, 0}},
                                {2, {2, 3, 0}}, {2.5, {1, 3, 0.5}}, {3, {0, 3, 1}}, {-1, {-2, 0, 0}}};
    for (const KnownPoint& k : cases) EXPECT_LE(dist(pl.pointAt(k.t), k.p), 1e-14) << k.t;

    // Uneven parameters: the derivative is the segment's chord over its
    // parameter length.
    const PolylineCurve uneven({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}}, {0, 0.5, 2});
    Vector3 d[3];
    // Parameter 1.0 is 0.5 into the second segment, which is 1.5 long: a third of its 3 units
    // gives y = 1, and the derivative is 3 / 1.5 = 2.
    ASSERT_TRUE(uneven.evaluate(1.0, 2, 0, d));
    EXPECT_LE(dist(d[0], {2, 1, 0}), 1e-14);
    EXPECT_LE(dist(d[1], {0, 2, 0}), 1e-14);
    EXPECT_EQ(d[2], Vector3::zero());
    EXPECT_EQ(pl.boundingBox(), BoundingBox(Point3(0, 0, 0), Point3(2, 3, 1)));
}

TEST(CurveKindsEvaluate, PolylineCornerDerivativesBySide) {
    // The two segments have different directions and speeds, (2, 0, 0) / 1 and (0, 3, 0) / 3, so a
    // derivative taken from the wrong side of the corner cannot pass.
    const PolylineCurve pl({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}}, {0, 1, 4});
    struct Case {
        double t;
        int side;
        Vector3 d1;
    };
    const Case cases[] = {
        {1, -1, {2, 0, 0}},  // the incoming segment
        {1, +1, {0, 1, 0}},  // the outgoing one
        {1, 0, {0, 1, 0}},   // unsided means from the right ...
        {4, 0, {0, 1, 0}},   // ... except at the domain's end
        {0, -1, {2, 0, 0}},  // nothing lies left of the start
    };
    for (const Case& c : cases) {
        Point3 p;
        Vector3 d1;
        ASSERT_TRUE(pl.ev1Der(c.t, p, d1, c.side));
        EXPECT_LE(dist(d1, c.d1), 1e-14) << c.t << " side " << c.side;
    }
}

// Derivatives of every kind against central differences of its points, at
// parameters away from span breaks.
TEST(CurveKindsEvaluate, DerivativesMatchFiniteDifferences) {
    PolyCurve chain = makeChain();
    // Stretching the chain leaves the pieces' own domains out of step with it, so its derivatives
    // must be scaled by the ratio of the two lengths, and second derivatives by its square.
    ASSERT_TRUE(chain.setDomain(0, 16));  // segment parameters now run at half speed or less
    std::vector<std::unique_ptr<Curve>> curves;
    curves.push_back(std::make_unique<LineCurve>(Line(Point3(1, 0, 2), Point3(-3, 4, 0)), Interval(-1, 0.5)));
    curves.push_back(std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {1, 2, 0}, {3, 2, 5}},
                                                     std::vector<double>{0, 0.3, 2}));
    curves.push_back(std::make_unique<PolyCurve>(chain));
    for (const auto& c : curves) {
        const std::vector<double> breaks = c->spanVector();
        for (size_t s = 0; s + 1 < breaks.size(); ++s) {
            for (double f : {0.23, 0.5, 0.81}) {
                const double t = breaks[s] + f * (breaks[s + 1] - breaks[s]);
                // The step is tiny against the span, and the samples stay at least 0.19 of a span
                // from its ends. Both outer points thus lie in the same polynomial piece as t; a
                // difference taken across a corner would mean nothing.
                const double h = 1e-5 * (breaks[s + 1] - breaks[s]);
                Point3 p;
                Vector3 d1, d2;
                ASSERT_TRUE(c->ev2Der(t, p, d1, d2));
                const Vector3 fd1 = (c->pointAt(t + h) - c->pointAt(t - h)) / (2 * h);
                // Dividing by h squared magnifies rounding errors far more than the first
                // difference does, which is why the second derivative gets the looser 1e-3 bound.
                const Vector3 fd2 = ((c->pointAt(t + h) - p) - (p - c->pointAt(t - h))) / (h * h);
                EXPECT_LE(dist(d1, fd1), 1e-6 * (1 + d1.length())) << t;
                EXPECT_LE(dist(d2, fd2), 1e-3 * (1 + d2.length())) << t;
            }
        }
    }
}

// --- reverse, trim, split ---

std::vector<std::unique_ptr<Curve>> eachKind() {
    // The line and polyline have domains that do not start at 0, and the polyline has uneven
    // spans, so code that assumes [0, n] or unit steps shows up. None of these curves is closed,
    // so moving one end must not affect the other.
    std::vector<std::unique_ptr<Curve>> v;
    v.push_back(std::make_unique<LineCurve>(Line(Point3(1, 0, 2), Point3(-3, 4, 0)), Interval(-1, 3)));
    v.push_back(std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {1, 2, 0}, {3, 2, 5}, {4, 0, 0}},
                                                std::vector<double>{1, 1.5, 3, 3.25}));
    v.push_back(std::make_unique<PolyCurve>(makeChain()));
    return v;
}

TEST(CurveKindsEdit, ReverseGivesSamePointsAtMirroredParameters) {
    for (const auto& c : eachKind()) {
        std::unique_ptr<Curve> r = c->duplicateCurve();
        ASSERT_TRUE(r->reverse());
        const Interval d = c->domain();
        // Reversal negates the parameters instead of keeping the interval: [1, 3.25] becomes
        // [-3.25, -1]. That is why t on the source is compared with -t on the reversed curve.
        EXPECT_EQ(r->domain(), Interval(-d.t1, -d.t0));
        ASSERT_TRUE(r->isValid());
        for (double t : parametersOver(d, 40)) {
            EXPECT_LE(dist(r->pointAt(-t), c->pointAt(t)), 1e-12) << t;
            // Away from breaks the tangent turns round exactly.
            Point3 p, q;
            Vector3 a, b;
            // The sides are opposite on purpose. What lies left of t on the source lies right of
            // -t after reversal, so both calls look at the same segment even when t falls on a
            // break.
            ASSERT_TRUE(c->ev1Der(t, p, a, -1));
            ASSERT_TRUE(r->ev1Der(-t, q, b, +1));
            EXPECT_LE(dist(a, -b), 1e-9 * (1 + a.length())) << t;
        }
    }
}

TEST(CurveKindsEdit, TrimAndSplitKeepShape) {
    for (const auto& c : eachKind()) {
        const Interval d = c->domain();
        // Cuts inside spans and exactly at a break.
        const std::vector<double> sv = c->spanVector();
        // The three ranges cut inside spans at both ends, start at the first inner break, and keep
        // the whole domain, which must also succeed. A line has no inner break, so its midpoint is
        // used instead.
        const Interval subs[] = {Interval(d.parameterAt(0.13), d.parameterAt(0.77)),
                                 Interval(sv.size() > 2 ? sv[1] : d.parameterAt(0.5), d.t1), d};
        for (const Interval& sub : subs) {
            std::unique_ptr<Curve> t = c->duplicateCurve();
            ASSERT_TRUE(t->trim(sub)) << sub.t0 << " " << sub.t1;
            ASSERT_TRUE(t->isValid());
            // Trimming keeps the original parameters and does not restart them at 0, so the same u
            // can be used on both curves.
            EXPECT_EQ(t->domain(), sub);
            for (double u : parametersOver(sub, 30)) EXPECT_LE(dist(t->pointAt(u), c->pointAt(u)), 1e-12) << u;
        }
        std::unique_ptr<Curve> left, right;
        // This falls inside a span for each kind: 0.6 on the line, 1.9 on the polyline and 3.2 on
        // the chain. The source is compared with the right half afterwards, so splitting must
        // leave it unchanged.
        const double at = d.parameterAt(0.4);
        ASSERT_TRUE(c->split(at, left, right));
        EXPECT_EQ(left->domain(), Interval(d.t0, at));
        EXPECT_EQ(right->domain(), Interval(at, d.t1));
        EXPECT_LE(dist(left->pointAtEnd(), right->pointAtStart()), 1e-12);
        for (double u : parametersOver(right->domain(), 20)) EXPECT_LE(dist(right->pointAt(u), c->pointAt(u)), 1e-12);

        // Refused: outside the domain, empty, reversed.
        std::unique_ptr<Curve> t = c->duplicateCurve();
        // All three refusals hit the same duplicate, and the domain is checked after the last one,
        // so a refused trim that had changed it would be noticed.
        EXPECT_FALSE(t->trim(Interval(d.t0 - 1, d.t1)));
        EXPECT_FALSE(t->trim(Interval(d.mid(), d.mid())));
        EXPECT_FALSE(t->trim(Interval(d.t1, d.t0)));
        EXPECT_EQ(t->domain(), d);
        // A cut at the very start would leave an empty left piece, so it is refused.
        EXPECT_FALSE(c->split(d.t0, left, right));
    }
}

TEST(CurveKindsEdit, PolylineTrimInterpolatesNewEnds) {
    PolylineCurve pl({{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 0}});
    // The new ends are interpolated: half of the first segment gives (1, 0, 0), and a quarter of
    // the third gives (1.5, 4, 0). The vertices between them keep their parameters 1 and 2.
    ASSERT_TRUE(pl.trim(Interval(0.5, 2.25)));
    const std::vector<Point3> expected = {{1, 0, 0}, {2, 0, 0}, {2, 4, 0}, {1.5, 4, 0}};
    // ASSERT stops the test on a wrong size, since the loop below indexes the points up to the
    // expected count.
    ASSERT_EQ(pl.pointCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_LE(dist(pl.points[i], expected[i]), 1e-15);
    EXPECT_EQ(pl.t, (std::vector<double>{0.5, 1, 2, 2.25}));

    // A cut at a vertex takes the vertex itself, no sliver segment.
    PolylineCurve at({{0, 0, 0}, {2, 0, 0}, {2, 4, 0}});
    ASSERT_TRUE(at.trim(Interval(1, 1.5)));
    EXPECT_EQ(at.pointCount(), 2u);
    EXPECT_EQ(at.points[0], Point3(2, 0, 0));
}

TEST(CurveKindsEdit, EndPointsTransformAndDomain) {
    for (const auto& c : eachKind()) {
        std::unique_ptr<Curve> e = c->duplicateCurve();
        const Point3 end = c->pointAtEnd();
        // The new start must be stored exactly, hence the plain equality, while the far end may
        // not move by more than rounding. The end is then moved on the same duplicate.
        ASSERT_TRUE(e->setStartPoint(Point3(-7, 1, 1)));
        EXPECT_EQ(e->pointAtStart(), Point3(-7, 1, 1));
        EXPECT_LE(dist(e->pointAtEnd(), end), 1e-14);
        ASSERT_TRUE(e->setEndPoint(Point3(9, 9, 9)));
        EXPECT_LE(dist(e->pointAtEnd(), Point3(9, 9, 9)), 1e-14);

        // Scale and rotation have different fixed points, so the transform has both a linear and a
        // translation part, and losing either would show.
        const Xform xf = Xform::rotation(0.7, Vector3(1, 2, 3), Point3(1, 0, 0)) * Xform::scale(Point3(0, 0, 0), 2.0);
        std::unique_ptr<Curve> m = c->duplicateCurve();
        ASSERT_TRUE(m->transform(xf));
        for (double u : parametersOver(c->domain(), 20)) EXPECT_LE(dist(m->pointAt(u), xf * c->pointAt(u)), 1e-12);

        // setDomain remaps linearly; an empty or reversed domain is refused.
        std::unique_ptr<Curve> s = c->duplicateCurve();
        const Interval d = c->domain();
        ASSERT_TRUE(s->setDomain(10, 20));
        EXPECT_EQ(s->domain(), Interval(10, 20));
        // The fraction f of the new domain must hit the same point as f of the old. On the
        // polyline 0.3 pairs parameter 13 with 1 + 0.3 * 2.25 = 1.675.
        for (double f : {0.0, 0.3, 0.61, 1.0})
            EXPECT_LE(dist(s->pointAt(10 + 10 * f), c->pointAt(d.parameterAt(f))), 1e-12);
        // A refused call must leave [10, 20] in place, which the last check confirms.
        EXPECT_FALSE(s->setDomain(5, 5));
        EXPECT_FALSE(s->setDomain(6, 5));
        EXPECT_EQ(s->domain(), Interval(10, 20));
    }
}

// --- NURBS forms ---

TEST(CurveKindsNurbsForm, ReproducesPointsAndDerivativesAtTheSameParameters) {
    for (const auto& c : eachKind()) {
        NurbsCurve n;
        ASSERT_TRUE(c->nurbsForm(n));
        ASSERT_TRUE(n.isValid());
        EXPECT_EQ(n.domain(), c->domain());
        for (double t : parametersOver(c->domain(), 150)) {
            // Both sides are asked because the NURBS form must keep corners. With 150 steps over
            // [0, 8] the 75th lands on the chain's joint at 4, where the tangent differs between
            // the two sides.
            for (int side : {-1, 1}) {
                Vector3 a[2], b[2];
                ASSERT_TRUE(c->evaluate(t, 1, side, a));
                ASSERT_TRUE(n.evaluate(t, 1, side, b));
                EXPECT_LE(dist(a[0], b[0]), 1e-12) << t;
                EXPECT_LE(dist(a[1], b[1]), 1e-9 * (1 + a[1].length())) << t << " side " << side;
            }
        }
    }
}

TEST(CurveKindsNurbsForm, LineAndPolylineAreDegreeOneOnTheirParameters) {
    NurbsCurve n;
    ASSERT_TRUE(LineCurve(Line(Point3(0, 0, 0), Point3(1, 1, 0)), Interval(2, 5)).nurbsForm(n));
    EXPECT_EQ(n.degree(), 1);
    EXPECT_EQ(n.cvCount(), 2);
    // Knot vectors here hold order + CV count - 2 values, so they lack the extra knot at each end
    // that some conventions add. A degree-one line has 2 + 2 - 2 = 2 knots.
    EXPECT_EQ(n.knots(), (std::vector<double>{2, 5}));

    const PolylineCurve pl({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}}, {0, 0.5, 2, 7});
    ASSERT_TRUE(pl.nurbsForm(n));
    EXPECT_EQ(n.degree(), 1);
    EXPECT_FALSE(n.isRational());
    // At degree one there is one knot for each CV, so the vertex parameters serve directly as
    // knots and the vertices as CVs.
    EXPECT_EQ(n.knots(), pl.t);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n.cvPoint(i), pl.points[size_t(i)]);

    // A single point has no segment to turn into a span, so the conversion must report failure.
    EXPECT_FALSE(PolylineCurve({{0, 0, 0}}).nurbsForm(n));
}

// --- the chain of curves ---

TEST(PolyCurveTest, DomainSegmentsAndJoints) {
    const PolyCurve pc = makeChain();
    ASSERT_TRUE(pc.isValid());
    EXPECT_EQ(pc.count(), 3);
    EXPECT_EQ(pc.domain(), Interval(0, 8));
    EXPECT_EQ(pc.segmentParameters(), (std::vector<double>{0, 3, 4, 8}));
    // The chain reports the highest degree among its pieces, here 1, 1 and 3.
    EXPECT_EQ(pc.degree(), 3);
    EXPECT_EQ(pc.spanCount(), 1 + 2 + 2);
    // Inner breaks are carried into chain parameters: the polyline's 0.25 becomes 3 + 0.25, and
    // the cubic's middle knot 12 becomes 4 + (12 - 10) = 6. A joint is listed once though two
    // pieces share it.
    EXPECT_EQ(pc.spanVector(), (std::vector<double>{0, 3, 3.25, 4, 6, 8}));

    struct Case {
        double t;
        int side, index;
    };
    // At an inner joint side -1 picks the piece before it, while 0 and +1 pick the piece after. At
    // the chain's own ends every side gives the only piece there, and a parameter outside the
    // domain gives -1.
    const Case cases[] = {{0, -1, 0}, {0, 0, 0},  {1, 0, 0},  {3, -1, 0},  {3, 0, 1},   {3, 1, 1},
                          {4, -1, 1}, {4, 1, 2},  {8, 1, 2},  {8, -1, 2},  {-0.1, 0, -1}, {8.5, 0, -1}};
    for (const Case& c : cases) EXPECT_EQ(pc.segmentIndex(c.t, c.side), c.index) << c.t << " side " << c.side;

    // Chain parameters map onto each segment's own domain; the NURBS piece
    // runs [10, 14] over the chain's [4, 8].
    const NurbsCurve* n = NurbsCurve::cast(pc.segmentCurve(2));
    ASSERT_NE(n, nullptr);
    EXPECT_LE(dist(pc.pointAt(5), n->pointAt(11)), 1e-15);
    EXPECT_LE(dist(pc.pointAt(3.25), Point3(3, 2, 0)), 1e-15);
    EXPECT_LE(dist(pc.pointAtEnd(), Point3(-2, 0, 0)), 1e-14);
    EXPECT_EQ(pc.segmentCurve(3), nullptr);
    EXPECT_EQ(pc.segmentCurve(-1), nullptr);

    // At a joint the sides see the two segments' end tangents.
    Point3 p;
    Vector3 left, right;
    ASSERT_TRUE(pc.ev1Der(3, p, left, -1));
    ASSERT_TRUE(pc.ev1Der(3, p, right, +1));
    // The line covers 3 units over 3 of parameter, giving speed 1. The polyline's first segment
    // covers 2 units over 0.25, giving speed 8.
    EXPECT_LE(dist(left, {1, 0, 0}), 1e-14);
    EXPECT_LE(dist(right, {0, 8, 0}), 1e-14);
}

TEST(PolyCurveTest, NurbsFormJoinsElevatedPieces) {
    const PolyCurve pc = makeChain();
    NurbsCurve n;
    ASSERT_TRUE(pc.nurbsForm(n));
    // One NURBS curve has a single degree, so the line and polyline pieces must be raised to the
    // cubic's. Raising the degree changes the CVs but not the points, which the loop checks.
    EXPECT_EQ(n.degree(), 3);
    EXPECT_EQ(n.domain(), Interval(0, 8));
    for (double t : parametersOver(pc.domain(), 400)) EXPECT_LE(dist(n.pointAt(t), pc.pointAt(t)), 1e-12) << t;

    // A segment without a NURBS form leaves the chain without one.
    PolyCurve bad;
    auto refusing = std::make_unique<RefusingLine>(Point3(0, 0, 0), Point3(1, 0, 0));
    // The flag is set through the typed pointer before the move; afterwards the chain owns the
    // object and this pointer is null.
    refusing->refuseNurbs = true;
    ASSERT_TRUE(bad.append(std::make_unique<LineCurve>(Point3(-1, 0, 0), Point3(0, 0, 0))));
    ASSERT_TRUE(bad.append(std::move(refusing)));
    EXPECT_FALSE(bad.nurbsForm(n));
}

TEST(PolyCurveTest, ReverseFlipsSegmentOrder) {
    const PolyCurve pc = makeChain();
    PolyCurve r = pc;
    ASSERT_TRUE(r.reverse());
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.domain(), Interval(-8, 0));
    // The joints 0, 3, 4, 8 are negated and listed backwards, so the cubic comes first and the
    // line last. At -3 the left side is therefore the polyline, still at index 1.
    EXPECT_EQ(r.segmentParameters(), (std::vector<double>{-8, -4, -3, 0}));
    EXPECT_NE(NurbsCurve::cast(r.segmentCurve(0)), nullptr);
    EXPECT_NE(LineCurve::cast(r.segmentCurve(2)), nullptr);
    EXPECT_EQ(r.segmentIndex(-3, -1), 1);
    for (double t : parametersOver(pc.domain(), 80)) EXPECT_LE(dist(r.pointAt(-t), pc.pointAt(t)), 1e-12) << t;
}

TEST(PolyCurveTest, CopyIsDeepAndTransformIsAllOrNothing) {
    PolyCurve pc = makeChain();
    const PolyCurve copy = pc;
    // Editing the piece inside pc reaches the original only; if copies shared their pieces, the
    // start of copy would move as well.
    ASSERT_TRUE(pc.segmentCurve(0)->setStartPoint(Point3(0, -1, 0)));
    EXPECT_EQ(copy.pointAtStart(), Point3(0, 0, 0));
    PolyCurve assigned;
    assigned = copy;
    EXPECT_EQ(assigned.segmentParameters(), copy.segmentParameters());
    // The comparison is of addresses: equal parameters but different objects show that assignment
    // duplicates the pieces too.
    EXPECT_NE(assigned.segmentCurve(1), copy.segmentCurve(1));

    PolyCurve stubborn;
    auto refusing = std::make_unique<RefusingLine>(Point3(1, 0, 0), Point3(2, 0, 0));
    refusing->refuseTransform = true;
    ASSERT_TRUE(stubborn.append(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0))));
    // The refusing piece goes second on purpose. A plain loop would already have moved the first
    // piece by the time this one refuses, and the chain would be torn at the joint.
    ASSERT_TRUE(stubborn.append(std::move(refusing)));
    EXPECT_FALSE(stubborn.transform(Xform::translation(0, 0, 5)));
    EXPECT_EQ(stubborn.pointAtStart(), Point3(0, 0, 0));  // the first segment did not move either
}

TEST(PolyCurveTest, RefusesBrokenInput) {
    PolyCurve pc;
    EXPECT_FALSE(pc.isValid());
    // An empty chain has no piece to select, so the lookup gives -1 and evaluation fails instead
    // of reading a missing segment.
    EXPECT_EQ(pc.segmentIndex(0, 0), -1);
    Vector3 v;
    EXPECT_FALSE(pc.evaluate(0, 0, 0, &v));
    // append() turns away a null pointer and curves that are not valid by themselves: a one-point
    // polyline and a zero-length line. The count confirms that none of them was kept.
    EXPECT_FALSE(pc.append(nullptr));
    EXPECT_FALSE(pc.append(std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}})));
    EXPECT_FALSE(pc.append(std::make_unique<LineCurve>(Point3(1, 1, 1), Point3(1, 1, 1))));
    EXPECT_EQ(pc.count(), 0);

    // Segments that do not meet make no valid chain.
    ASSERT_TRUE(pc.append(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0))));
    ASSERT_TRUE(pc.isValid());
    // The first piece ends at (1, 0, 0) and this one starts half a unit away. append() accepts it
    // because the piece itself is valid; the gap is found by isValid().
    ASSERT_TRUE(pc.append(std::make_unique<LineCurve>(Point3(1, 0.5, 0), Point3(2, 0, 0))));
    EXPECT_FALSE(pc.isValid());
}

TEST(CurveKindsValidity, DegenerateInputsRefused) {
    EXPECT_FALSE(PolylineCurve({{0, 0, 0}}).isValid());
    // Parameters must strictly increase, match the points in number and be real numbers. NaN needs
    // its own case because every ordered comparison with it is false, so a test that only looks
    // for a decrease would let it through.
    EXPECT_FALSE(PolylineCurve({{0, 0, 0}, {1, 0, 0}}, {0, 0}).isValid());
    EXPECT_FALSE(PolylineCurve({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1}).isValid());
    EXPECT_FALSE(PolylineCurve({{0, 0, 0}, {1, 0, 0}}, {0, NAN}).isValid());
    EXPECT_FALSE(LineCurve(Line(Point3(0, 0, 0), Point3(1, 0, 0)), Interval(1, 1)).isValid());
    PolylineCurve flat({{0, 0, 0}, {1, 0, 5}});
    flat.dim = 2;
    EXPECT_FALSE(flat.isValid());  // a 2-D curve keeps z = 0
    PolylineCurve single({{0, 0, 0}});
    EXPECT_FALSE(single.setDomain(0, 1));
    Vector3 v;
    EXPECT_FALSE(single.evaluate(0, 0, 0, &v));
}

// --- shape tests ---

struct ShapeCase {
    // The name labels failure messages, make builds a fresh curve on each call, and the flags are
    // the answers expected from the four shape queries.
    std::string name;
    std::function<std::unique_ptr<Curve>()> make;
    bool linear, planar, closed, arc;
};

std::vector<ShapeCase> shapeCases() {
    // tx and ty are perpendicular, since (1, 1, 0) · (-1, 1, 1) = 0, and tz completes the frame,
    // so any two of them can serve as circle axes. The lambdas using them capture by value because
    // they run after this function has returned.
    const Vector3 tx = Vector3(1, 1, 0).unitized(), ty = Vector3(-1, 1, 1).unitized();
    const Vector3 tz = cross(tx, ty);
    return {
        {"line", [] { return std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 2, 3)); }, true, true, false,
         false},
        {"straight polyline",
         [] {
             return std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {1, 1, 1}, {1.5, 1.5, 1.5}, {3, 3, 3}});
         },
         true, true, false, false},
        {"closed square",
         [] {
             return std::make_unique<PolylineCurve>(
                 std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
         },
         false, true, true, false},
        {"doubled-back polyline",
         [] {
             // All points are collinear and the ends coincide, yet the curve counts neither as
             // linear, because it turns back on itself, nor as closed.
             return std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}});
         },
         false, true, false, false},
        {"L polyline",
         [] { return std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}); }, false,
         true, false, false},
        {"straight cubic NURBS",
         [] { return std::make_unique<NurbsCurve>(cubic({{0, 0, 1}, {1, 1, 1}, {1.2, 1.2, 1}, {3, 3, 1}, {4, 4, 1}})); },
         true, true, false, false},
        {"tilted quarter circle",
         [=] { return std::make_unique<NurbsCurve>(rationalCircle(Point3(1, 2, 3), tx, ty, 2, 1)); }, false, true,
         false, true},
        {"full circle NURBS",
         [=] { return std::make_unique<NurbsCurve>(rationalCircle(Point3(-1, 0, 4), ty, tz, 3, 4)); }, false, true,
         true, true},
        {"one and a quarter turns",
         [] { return std::make_unique<NurbsCurve>(rationalCircle(Point3(0, 0, 0), {1, 0, 0}, {0, 1, 0}, 1, 5)); },
         false, true, false, false},
        // Start, middle and end fit a quarter arc the right way round; only
        // the turns counted along the samples give this one away.
        {"two and a quarter turns",
         [] { return std::make_unique<NurbsCurve>(rationalCircle(Point3(0, 0, 0), {1, 0, 0}, {0, 1, 0}, 1, 9)); },
         false, true, false, false},
        {"planar cubic, not straight",
         [] { return std::make_unique<NurbsCurve>(cubic({{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 2, 2}})); }, false, true,
         false, false},
        {"space cubic",
         [] { return std::make_unique<NurbsCurve>(cubic({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}})); }, false,
         false, false, false},
        {"half circle from two arcs",
         [] {
             auto pc = std::make_unique<PolyCurve>();
             // The second quarter starts at (0, 1, 0), where the first ends, and keeps turning the
             // same way. Pieces on one circle must be recognised as a single arc across the joint.
             NurbsCurve second = rationalCircle(Point3(0, 0, 0), {0, 1, 0}, {-1, 0, 0}, 1, 1);
             pc->append(std::make_unique<NurbsCurve>(rationalCircle(Point3(0, 0, 0), {1, 0, 0}, {0, 1, 0}, 1, 1)));
             pc->append(std::make_unique<NurbsCurve>(second));
             return pc;
         },
         false, true, false, true},
        {"circle from two halves",
         [] {
             auto pc = std::make_unique<PolyCurve>();
             pc->append(std::make_unique<NurbsCurve>(rationalCircle(Point3(0, 0, 2), {0, 1, 0}, {0, 0, 1}, 1, 2)));
             // Negating both axes starts this half where the other ends and carries it round the
             // opposite side, back to the first start point.
             pc->append(std::make_unique<NurbsCurve>(rationalCircle(Point3(0, 0, 2), {0, -1, 0}, {0, 0, -1}, 1, 2)));
             return pc;
         },
         false, true, true, true},
        {"chain of line, polyline and cubic", [] { return std::make_unique<PolyCurve>(makeChain()); }, false, false,
         false, false},
    };
}

TEST(CurveShapeTests, Table) {
    for (const ShapeCase& c : shapeCases()) {
        const std::unique_ptr<Curve> curve = c.make();
        // Validity comes first and stops the test, since shape answers for a badly built curve
        // would only hide the real cause.
        ASSERT_TRUE(curve->isValid()) << c.name;
        EXPECT_EQ(curve->isLinear(), c.linear) << c.name;
        EXPECT_EQ(curve->isPlanar(), c.planar) << c.name;
        EXPECT_EQ(curve->isClosed(), c.closed) << c.name;
        EXPECT_EQ(curve->isArc(), c.arc) << c.name;
    }
}

TEST(CurveShapeTests, ArcFoundFollowsTheCurve) {
    const Vector3 x = Vector3(1, 1, 0).unitized(), y = Vector3(-1, 1, 1).unitized();
    const Point3 centre(1, 2, 3);
    const NurbsCurve quarter = rationalCircle(centre, x, y, 2, 1);
    Arc arc;
    ASSERT_TRUE(quarter.isArc(nullptr, &arc));
    EXPECT_LE(dist(arc.center(), centre), 1e-12);
    EXPECT_NEAR(arc.radius, 2, 1e-12);
    EXPECT_NEAR(arc.angleRadians(), kPi / 2, 1e-12);
    // The angles increase whatever the direction of travel; the sense of turning is carried by the
    // normal, as the reversed curve below shows.
    EXPECT_LT(arc.angle.t0, arc.angle.t1);
    EXPECT_NEAR(dot(arc.normal(), cross(x, y)), 1, 1e-12);  // turning from x towards y
    EXPECT_LE(dist(arc.startPoint(), quarter.pointAtStart()), 1e-12);
    EXPECT_LE(dist(arc.endPoint(), quarter.pointAtEnd()), 1e-12);
    // The quarter's weights are symmetric, so the middle parameter 0.5 hits the middle of the arc
    // even though a rational curve does not move at constant speed.
    EXPECT_LE(dist(arc.midPoint(), quarter.pointAt(0.5)), 1e-12);

    // Reversed, the arc found turns the other way over the same points.
    NurbsCurve back = quarter;
    ASSERT_TRUE(back.reverse());
    ASSERT_TRUE(back.isArc(nullptr, &arc));
    EXPECT_NEAR(dot(arc.normal(), cross(x, y)), -1, 1e-12);
    EXPECT_LE(dist(arc.startPoint(), quarter.pointAtEnd()), 1e-12);

    const NurbsCurve circle = rationalCircle(centre, x, y, 2, 4);
    ASSERT_TRUE(circle.isArc(nullptr, &arc));
    EXPECT_TRUE(arc.isCircle());
    EXPECT_LE(dist(arc.startPoint(), circle.pointAtStart()), 1e-12);
    EXPECT_NEAR(dot(arc.normal(), cross(x, y)), 1, 1e-12);
}

TEST(CurveShapeTests, ArcInAGivenPlaneAndWithinTolerance) {
    const NurbsCurve quarter = rationalCircle(Point3(0, 0, 1), {1, 0, 0}, {0, 1, 0}, 1, 1);
    Plane xy;
    xy.origin = Point3(0, 0, 1);
    // This plane also passes through the centre but stands upright, and the arc touches it only at
    // its start point, so the given plane has to be honoured and not replaced by a fitted one.
    const Plane xz(Point3(0, 0, 1), Vector3(0, 1, 0));
    EXPECT_TRUE(quarter.isArc(&xy));
    EXPECT_FALSE(quarter.isArc(&xz));

    // A polyline close to a circle is an arc only within a loose tolerance.
    std::vector<Point3> pts;
    // The 64 chords each span pi/128, together a quarter turn. Their middles lie 1 - cos(pi/256),
    // about 7.5e-5, inside the circle: too far for the default tolerance but well within 1e-3.
    for (int i = 0; i <= 64; ++i) pts.push_back(Point3(std::cos(i * kPi / 128), std::sin(i * kPi / 128), 0));
    const PolylineCurve approx(pts);
    EXPECT_FALSE(approx.isArc());
    Arc arc;
    EXPECT_TRUE(approx.isArc(nullptr, &arc, 1e-3));
    EXPECT_NEAR(arc.radius, 1, 1e-3);
    EXPECT_NEAR(arc.angleRadians(), kPi / 2, 1e-3);
}

TEST(CurveShapeTests, PlaneFound) {
    Plane plane;
    // A line gets the plane whose normal is the world axis most square to it.
    ASSERT_TRUE(LineCurve(Point3(1, 1, 2), Point3(4, 5, 2)).isPlanar(&plane));
    // The direction (3, 4, 0) is square to world z. A line has no sense of turning, so either sign
    // of the normal is accepted.
    EXPECT_NEAR(std::fabs(plane.zaxis.z), 1, 1e-15);
    EXPECT_NEAR(plane.distanceTo(Point3(4, 5, 2)), 0, 1e-15);
    ASSERT_TRUE(LineCurve(Point3(0, 0, 0), Point3(0, 0, 3)).isPlanar(&plane));
    // For a line along z the x and y axes are equally square to it, so only perpendicularity is
    // checked, not which axis was chosen.
    EXPECT_NEAR(dot(plane.zaxis, Vector3::zAxis()), 0, 1e-15);
    EXPECT_TRUE(plane.isValid());

    // The tilted plane z = x + y, faced so the square runs counter-clockwise.
    const PolylineCurve square({{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 1, 1}, {0, 0, 0}});
    ASSERT_TRUE(square.isPlanar(&plane));
    // The first two edges are (1, 0, 1) and (0, 1, 1), and their cross product is (-1, -1, 1).
    // Running the same points backwards must flip this normal.
    const Vector3 n = Vector3(-1, -1, 1).unitized();
    EXPECT_NEAR(dot(plane.zaxis, n), 1, 1e-12);
    for (const Point3& p : square.points) EXPECT_NEAR(plane.distanceTo(p), 0, 1e-12);
    PolylineCurve backwards = square;
    ASSERT_TRUE(backwards.reverse());
    ASSERT_TRUE(backwards.isPlanar(&plane));
    EXPECT_NEAR(dot(plane.zaxis, n), -1, 1e-12);

    // Out of plane by 1e-4: planar only with a tolerance that allows it.
    const PolylineCurve bent({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 4e-4}});
    EXPECT_FALSE(bent.isPlanar(&plane, 1e-5));
    EXPECT_TRUE(bent.isPlanar(&plane, 1e-3));
}

}  // namespace
}  // namespace gw
