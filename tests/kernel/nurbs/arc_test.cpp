/*
 * Checks circles and arcs first as plain values and then as parametrised curves with a domain of
 * their own. The value tests build arcs from points and tangents and compare them with known
 * centres, radii and sweeps, or with Open Cascade's construction. The curve tests rely on the
 * linear map between domain and angle interval, which evaluation, trimming, reversing and
 * transforming must all respect. The last tests convert arcs to rational quadratic curves and
 * check knots, weights and points against the arc. Most cases use a tilted circle away from the
 * origin, so that errors hidden by axis-aligned input show up.
 */
#include <gce_MakeCirc.hxx>
#include <gp_Circ.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// Bounds the distance between the points rather than each coordinate, and prints both points on
// failure. The overload for vectors goes through this one.
void expectNear(const Point3& a, const Point3& b, double tol, const char* what = "") {
    EXPECT_LE(distance(a, b), tol) << what << " (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                   << b.y << ", " << b.z << ")";
}
void expectNear(const Vector3& a, const Vector3& b, double tol, const char* what = "") {
    expectNear(Point3(a), Point3(b), tol, what);
}

// A circle in a tilted plane, away from the origin, so no axis is special.
Circle tiltedCircle(double r = 2.5) {
    // The two axis vectors are neither of unit length nor perpendicular, their dot product being
    // -0.2, so the plane has to make an orthonormal frame from them.
    return Circle(Plane(Point3(1, -2, 3), Vector3(1, 0.5, 0), Vector3(-0.3, 0.2, 1)), r);
}

// ---- circles and arcs as values ----

struct ThreePointCase {
    const char* name;
    Point3 p0, p1, p2;
    // When this is false the three expected values after it are not looked at.
    bool ok;
    Point3 centre;
    double radius;
    double sweep;  // of the arc p0 -> p1 -> p2
};

TEST(Arc, ThroughThreePoints) {
    const double s = std::sqrt(0.5);
    // The sweep is positive in every accepted row, even for points running clockwise in xy,
    // because the plane's normal turns over instead. In the major arc the points sit at angles 0,
    // 3.5 and 5.0, and the middle one selects the long way round.
    const ThreePointCase cases[] = {
        {"quarter", {1, 0, 0}, {s, s, 0}, {0, 1, 0}, true, {0, 0, 0}, 1, kPi / 2},
        {"clockwise in xy", {0, 1, 0}, {s, s, 0}, {1, 0, 0}, true, {0, 0, 0}, 1, kPi / 2},
        {"major arc", {3, 2, 0}, {1 + 2 * std::cos(3.5), 2 + 2 * std::sin(3.5), 0},
         {1 + 2 * std::cos(5.0), 2 + 2 * std::sin(5.0), 0}, true, {1, 2, 0}, 2, 5.0},
        {"vertical plane", {0, 0, 5}, {0, 5, 0}, {0, 0, -5}, true, {0, 0, 0}, 5, kPi},
        {"collinear", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, false, {}, 0, 0},
        {"coincident ends", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, false, {}, 0, 0},
        {"all equal", {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Arc arc;
        Circle circle;
        ASSERT_EQ(Arc::fromThreePoints(c.p0, c.p1, c.p2, arc), c.ok);
        ASSERT_EQ(Circle::fromThreePoints(c.p0, c.p1, c.p2, circle), c.ok);
        if (!c.ok) continue;
        EXPECT_TRUE(arc.isValid());
        expectNear(arc.center(), c.centre, 1e-12);
        expectNear(circle.center(), c.centre, 1e-12);
        EXPECT_NEAR(arc.radius, c.radius, 1e-12);
        EXPECT_NEAR(arc.angleRadians(), c.sweep, 1e-12);
        // The length multiplies the angle by the radius and so carries the errors of both, which
        // is why its tolerance is wider.
        EXPECT_NEAR(arc.length(), c.sweep * c.radius, 1e-11);
        expectNear(arc.startPoint(), c.p0, 1e-12, "start");
        expectNear(arc.endPoint(), c.p2, 1e-12, "end");
        // The middle point lies on the arc, strictly inside its interval.
        const double a1 = arc.closestAngle(c.p1);
        // Strictly inside, because a middle point at either end would mean that the arc takes the
        // other way round.
        EXPECT_GT(a1, arc.angle.t0);
        EXPECT_LT(a1, arc.angle.t1);
        expectNear(arc.pointAt(a1), c.p1, 1e-12, "middle");
        // The frame is right-handed and orthonormal.
        EXPECT_TRUE(arc.plane.isValid());
        // The product is 1 for a right-handed orthonormal frame and -1 for a mirrored one.
        EXPECT_NEAR(dot(cross(arc.plane.xaxis, arc.plane.yaxis), arc.plane.zaxis), 1, 1e-12);
    }
}

TEST(Arc, ThroughThreePointsAgreesWithOpenCascade) {
    // Scattered triples, checked against an independent construction.
    const Point3 pts[][3] = {
        {{0.3, -1.2, 4}, {2.5, 0.7, -1}, {-3, 2, 0.5}},
        {{10, 10, 10}, {10.001, 10, 10.002}, {10, 10.003, 10}},
        {{-50, 3, 7}, {40, -8, 2}, {5, 60, -30}},
    };
    // The second triple is the hard one: a circle with a radius below 0.002, some 17 units from
    // the origin, where rounding in the coordinates outweighs the radius.
    for (const auto& p : pts) {
        Circle ours;
        ASSERT_TRUE(Circle::fromThreePoints(p[0], p[1], p[2], ours));
        gce_MakeCirc ref(gp_Pnt(p[0].x, p[0].y, p[0].z), gp_Pnt(p[1].x, p[1].y, p[1].z),
                         gp_Pnt(p[2].x, p[2].y, p[2].z));
        ASSERT_TRUE(ref.IsDone());
        const gp_Circ c = ref.Value();
        const double r = c.Radius();
        // Rounding scales with the coordinates, not only with the radius.
        const double tol = 1e-12 * (r + ours.center().asVector().length());
        EXPECT_NEAR(ours.radius, r, tol);
        expectNear(ours.center(), {c.Location().X(), c.Location().Y(), c.Location().Z()}, tol);
        const gp_Dir n = c.Axis().Direction();
        // The sign is dropped because the two constructions may choose opposite normals for the
        // same circle.
        EXPECT_NEAR(std::fabs(dot(ours.normal(), {n.X(), n.Y(), n.Z()})), 1, 1e-12);
    }
}

// The sweep is twice the angle between tangent and chord. An end at (1, 1) lies 45 degrees off the
// tangent and gives a quarter turn; an end at (-1, 1) lies 135 degrees off and gives three
// quarters.
TEST(Arc, FromPointTangentPoint) {
    struct Case {
        Point3 p0;
        Vector3 t0;
        Point3 p1;
        bool ok;
        Point3 centre;
        double sweep;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, true, {0, 1, 0}, kPi / 2},
        {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, true, {0, 1, 0}, kPi},
        {{0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, true, {0, 1, 0}, 3 * kPi / 2},
        {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, true, {0, -1, 0}, kPi / 2},  // turns the other way
        {{1, 1, 1}, {0, 0, 2}, {1, 3, 3}, true, {1, 3, 1}, kPi / 2},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false, {}, 0},   // ahead on the tangent
        {{0, 0, 0}, {1, 0, 0}, {-2, 0, 0}, false, {}, 0},  // behind on the tangent
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, false, {}, 0},   // no tangent
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, false, {}, 0},   // no chord
    };
    for (const auto& c : cases) {
        Arc arc;
        ASSERT_EQ(Arc::fromPointTangentPoint(c.p0, c.t0, c.p1, arc), c.ok);
        if (!c.ok) continue;
        expectNear(arc.center(), c.centre, 1e-12);
        EXPECT_NEAR(arc.angleRadians(), c.sweep, 1e-12);
        expectNear(arc.startPoint(), c.p0, 1e-12);
        expectNear(arc.endPoint(), c.p1, 1e-12);
        // Only the direction of the given tangent counts, so the one of length 3 is brought to
        // unit length before comparing.
        expectNear(arc.tangentAt(arc.angle.t0), c.t0.unitized(), 1e-12, "start tangent");
    }
}

TEST(Arc, AngleIntervalLimitsAndFullCircle) {
    Arc arc(tiltedCircle(), kPi / 3);
    EXPECT_FALSE(arc.isCircle());
    // A full circle may start at any angle; what matters is that the interval spans one turn.
    EXPECT_TRUE(arc.setAngleInterval({-1, -1 + 2 * kPi}));
    EXPECT_TRUE(arc.isCircle());
    EXPECT_TRUE(arc.isValid());
    EXPECT_TRUE(arc.setAngleInterval({0, 2 * kPi * (1 + 1e-11)}));  // rounding past a full turn
    EXPECT_TRUE(arc.isCircle());
    // Short by a millionth of a turn is a gap, not rounding, so this is not a circle.
    EXPECT_FALSE(Arc(tiltedCircle(), 2 * kPi * (1 - 1e-6)).isCircle());
    // An empty interval, a decreasing one, one beyond a full turn (6.3 against about 6.2832) and
    // one with NaN. The setter refuses them, while the constructor takes them and leaves it to
    // `isValid` to tell.
    for (Interval bad : {Interval(0, 0), Interval(1, 0.5), Interval(0, 6.3), Interval(0, NAN)}) {
        EXPECT_FALSE(arc.setAngleInterval(bad));
        EXPECT_FALSE(Arc(tiltedCircle(), bad).isValid());
    }
    EXPECT_EQ(arc.angle.t0, 0);  // refusals leave the arc as it was
    EXPECT_FALSE(Arc(Circle(Point3(0, 0, 0), 0), 1).isValid());
    EXPECT_FALSE(Arc(Circle(Point3(0, 0, 0), -1), 1).isValid());
}

TEST(Arc, ReverseCoversTheSamePointsBackwards) {
    Arc arc(tiltedCircle(), Interval(0.3, 2.1));
    const Arc before = arc;
    arc.reverse();
    EXPECT_TRUE(arc.isValid());
    EXPECT_NEAR(arc.angleRadians(), before.angleRadians(), 1e-15);
    expectNear(arc.startPoint(), before.endPoint(), 1e-12);
    expectNear(arc.endPoint(), before.startPoint(), 1e-12);
    // The middle of the arc is the one point that keeps its place when the direction turns.
    expectNear(arc.midPoint(), before.midPoint(), 1e-12);
    // The tolerance is 0: the normal has to be negated exactly, not computed anew.
    expectNear(arc.normal(), -before.normal(), 0);
    // With the normal turned over, the frame stays right-handed only if an axis within the plane
    // changes as well.
    EXPECT_NEAR(dot(cross(arc.plane.xaxis, arc.plane.yaxis), arc.plane.zaxis), 1, 1e-12);
}

TEST(Arc, ClosestAngle) {
    const Circle c = tiltedCircle();
    // The angles lie between 0 and a full turn, and 6.0 has to come back as 6.0 rather than as the
    // equal angle of about -0.28.
    for (double a : {0.0, 0.5, 3.0, 6.0}) {
        // Lift the point off the plane and push it outwards: the angle stays.
        const Point3 p = c.pointAt(a) + c.normal() * 0.7 + (c.pointAt(a) - c.center()) * 0.4;
        EXPECT_NEAR(c.closestAngle(p), a, 1e-12);
    }
}

// ---- the arc as a curve ----

TEST(ArcCurve, EvaluationMatchesFiniteDifferences) {
    // A domain unlike the angle interval, so the chain-rule factor shows.
    const ArcCurve curve(Arc(tiltedCircle(), Interval(0.4, 4.0)), Interval(2, 5));
    ASSERT_TRUE(curve.isValid());
    // The angle runs over 3.6 while the parameter runs over 3, so k = 1.2 radians per unit of
    // parameter; each further derivative gains another factor of k.
    const double k = 3.6 / 3, h = 1e-5;
    for (double t : {2.0, 2.7, 3.5, 4.99, 5.0}) {
        Vector3 d[5];
        ASSERT_TRUE(curve.evaluate(t, 4, 0, d));
        expectNear(Point3(d[0]), curve.arc.pointAt(0.4 + (t - 2) * k), 1e-12);
        for (int j = 1; j <= 4; ++j) {
            Vector3 lo[5], hi[5];
            // Each derivative is compared with a central difference of the one below it. At the
            // domain's ends, 2 and 5, one of the two samples falls just outside, so evaluation has
            // to continue past the domain.
            ASSERT_TRUE(curve.evaluate(t - h, j - 1, 0, lo));
            ASSERT_TRUE(curve.evaluate(t + h, j - 1, 0, hi));
            const Vector3 fd = (hi[j - 1] - lo[j - 1]) / (2 * h);
            // The tolerance grows with the size of the j-th derivative, which is the radius times
            // k to the power j.
            expectNear(d[j], fd, 1e-7 * std::pow(k, j) * curve.arc.radius, "derivative");
        }
        // Constant speed and the second derivative towards the centre.
        EXPECT_NEAR(d[1].length(), curve.arc.radius * k, 1e-12);
        EXPECT_NEAR(dot(d[2].unitized(), (curve.arc.center() - Point3(d[0])).unitized()), 1, 1e-12);
    }
    // Going from parameter to angle and back must return the same parameter.
    EXPECT_NEAR(curve.parameterAtAngle(curve.angleAt(3.3)), 3.3, 1e-14);
    Vector3 v[1];
    // A negative number of derivatives is refused.
    EXPECT_FALSE(curve.evaluate(3, -1, 0, v));
}

TEST(ArcCurve, BoundingBoxIsExact) {
    const Point3 c(1, 2, 3);
    const double r = 2;
    // Quarter arcs in each quadrant: the box spans the two end points.
    for (int q = 0; q < 4; ++q) {
        // Within one quadrant both coordinates change in one direction, so the end points alone
        // give the box.
        const ArcCurve curve(Arc(Circle(c, r), Interval(q * kPi / 2, (q + 1) * kPi / 2)));
        const BoundingBox box = curve.boundingBox();
        const double x0 = std::cos(q * kPi / 2), y0 = std::sin(q * kPi / 2);
        const double x1 = std::cos((q + 1) * kPi / 2), y1 = std::sin((q + 1) * kPi / 2);
        SCOPED_TRACE(q);
        EXPECT_NEAR(box.min.x, c.x + r * std::min(x0, x1), 1e-12);
        EXPECT_NEAR(box.max.x, c.x + r * std::max(x0, x1), 1e-12);
        EXPECT_NEAR(box.min.y, c.y + r * std::min(y0, y1), 1e-12);
        EXPECT_NEAR(box.max.y, c.y + r * std::max(y0, y1), 1e-12);
        // The circle lies in a plane of constant z, so the box must be flat there without any
        // rounding.
        EXPECT_EQ(box.min.z, 3);
        EXPECT_EQ(box.max.z, 3);
    }
    // Quarter arcs centred on each axis direction reach the circle's extreme
    // in their middle, which no end point shows.
    for (int q = 0; q < 4; ++q) {
        const double mid = q * kPi / 2;
        const Arc arc(Circle(c, r), Interval(mid - kPi / 4, mid + kPi / 4));
        const BoundingBox box = ArcCurve(arc).boundingBox();
        BoundingBox expected;
        // The middle point has to be included: for the arc about the positive x axis it reaches x
        // = 3, while both ends stop at 1 + 2 * cos 45 degrees, about 2.41.
        for (const Point3& p : {arc.startPoint(), arc.midPoint(), arc.endPoint()}) expected.grow(p);
        SCOPED_TRACE(q);
        expectNear(box.min, expected.min, 1e-12);
        expectNear(box.max, expected.max, 1e-12);
        // Picks the side that the arc bulges towards: largest x, largest y, smallest x, smallest y
        // for q from 0 to 3. The last two are negated on both sides of the comparison.
        EXPECT_NEAR(q == 0 ? box.max.x : q == 1 ? box.max.y : q == 2 ? -box.min.x : -box.min.y,
                    q == 0 ? c.x + r : q == 1 ? c.y + r : q == 2 ? r - c.x : r - c.y, 1e-12);
    }
    // A tilted full circle: half extents r * sqrt(1 - n_k^2) about the centre.
    const Circle tc = tiltedCircle();
    const BoundingBox box = ArcCurve(tc).boundingBox();
    for (int k = 0; k < 3; ++k) {
        // How far the circle reaches along an axis depends on the normal: the full radius if the
        // normal is perpendicular to the axis, and nothing if it is parallel to it.
        const double e = tc.radius * std::sqrt(1 - tc.normal()[k] * tc.normal()[k]);
        EXPECT_NEAR(box.min[k], tc.center()[k] - e, 1e-12);
        EXPECT_NEAR(box.max[k], tc.center()[k] + e, 1e-12);
    }
}

TEST(ArcCurve, SimilarityKeepsAnArcOthersAreRefused) {
    // The domain [0, 1] differs from the angle interval, so a transform that mixed up parameter
    // and angle would be caught.
    const ArcCurve original(Arc(tiltedCircle(), Interval(-0.5, 2.0)), Interval(0, 1));
    const Xform maps[] = {
        Xform::translation(3, -1, 2) * Xform::rotation(0.7, {1, 2, 3}, {1, 1, 0}) * Xform::scale({0, 1, 0}, 2.5),
        Xform::mirror({1, 2, 3}, {0.2, -1, 0.4}),
        Xform::mirror({0, 0, 0}, {0, 0, 1}) * Xform::scale({0, 0, 0}, 0.3),
    };
    for (const Xform& xf : maps) {
        ArcCurve curve = original;
        ASSERT_TRUE(curve.transform(xf));
        Arc arc;
        ASSERT_TRUE(curve.isArc(nullptr, &arc, kZeroTolerance));
        EXPECT_TRUE(arc.isValid());
        EXPECT_NEAR(dot(cross(arc.plane.xaxis, arc.plane.yaxis), arc.plane.zaxis), 1, 1e-12);
        // Same points at the same parameters, so the direction is kept too.
        for (double t : {0.0, 0.3, 0.8, 1.0}) expectNear(curve.pointAt(t), xf * original.pointAt(t), 1e-12);
        // A similarity multiplies volume by the cube of its scale, so the cube root of the
        // determinant gives the scale back: 15.625 yields 2.5. The absolute value covers mirrors.
        const double scale = std::cbrt(std::fabs(xf.determinant()));
        EXPECT_NEAR(arc.radius, original.arc.radius * scale, 1e-12);
        if (xf.determinant() < 0) {  // the plane is turned over
            // A mirror reverses the frame's handedness. Keeping both the direction of travel and a
            // right-handed frame leaves a normal opposite to the mapped one.
            EXPECT_NEAR(dot(arc.normal(), (xf * original.arc.normal()).unitized()), -1, 1e-12);
        }
    }
    // Uneven scaling would make an ellipse, the projection flattens the arc and the zero map
    // collapses it, so none of them leaves an arc of this kind.
    for (const Xform& bad : {Xform::scale({0, 0, 0}, 1, 2, 1), Xform::planarProjection(Plane()), Xform::zero()}) {
        ArcCurve curve = original;
        EXPECT_FALSE(curve.transform(bad));
        // A refusal must leave the curve as it was, so the fields are compared exactly.
        EXPECT_EQ(curve.arc.plane.origin, original.arc.plane.origin);
        EXPECT_EQ(curve.arc.plane.xaxis, original.arc.plane.xaxis);
        EXPECT_EQ(curve.arc.radius, original.arc.radius);
        EXPECT_EQ(curve.arc.angle, original.arc.angle);
    }
}

TEST(ArcCurve, IsArcInAPlaneAndIsPlanar) {
    const ArcCurve arcCurve(Arc(tiltedCircle(), Interval(0, 1)));
    const Curve& curve = arcCurve;  // the interface's default arguments
    const Plane own = arcCurve.arc.plane;
    EXPECT_TRUE(curve.isArc(&own));
    Plane flipped = own;
    // A plane with the opposite normal holds the same points, so the arc still lies in it.
    flipped.flip();
    EXPECT_TRUE(curve.isArc(&flipped));
    Plane shifted = own;
    // An offset of 0.001 fails under the default tolerance but passes when 0.002 is allowed.
    shifted.origin += own.zaxis * 1e-3;
    EXPECT_FALSE(curve.isArc(&shifted));
    EXPECT_TRUE(curve.isArc(&shifted, nullptr, 2e-3));
    // This plane passes through the centre but leans by about 0.01 radians, which at radius 2.5
    // puts the arc's start about 0.025 off it.
    const Plane tilted(own.origin, own.zaxis + own.xaxis * 0.01);
    EXPECT_FALSE(curve.isArc(&tilted));
    Plane found;
    EXPECT_TRUE(curve.isPlanar(&found));
    EXPECT_EQ(found.zaxis, own.zaxis);
    Arc arc;
    EXPECT_TRUE(curve.isArc(&own, &arc));
    EXPECT_EQ(arc.angle, Interval(0, 1));
    // A radian of this arc bulges about 0.3 from its chord, far more than the tolerance.
    EXPECT_FALSE(curve.isLinear(1e-3));
}

TEST(ArcCurve, ReverseMirrorsTheDomain) {
    ArcCurve curve(Arc(tiltedCircle(), Interval(0.2, 2.5)), Interval(1, 4));
    const ArcCurve before = curve;
    ASSERT_TRUE(curve.reverse());
    // Reversing negates the domain, so the point at u is found at -u afterwards. The domain still
    // increases.
    EXPECT_EQ(curve.domain(), Interval(-4, -1));
    for (double u : {1.0, 1.7, 3.2, 4.0}) {
        Point3 p, q;
        Vector3 dp, dq;
        // The derivative changes sign because the same points are now passed the other way.
        ASSERT_TRUE(curve.ev1Der(-u, p, dp));
        ASSERT_TRUE(before.ev1Der(u, q, dq));
        expectNear(p, q, 1e-12);
        expectNear(dp, -dq, 1e-12);
    }
}

TEST(ArcCurve, TrimKeepsTheSubInterval) {
    const ArcCurve whole(Arc(tiltedCircle(), 2 * kPi), Interval(0, 10));  // a full circle
    ArcCurve curve = whole;
    ASSERT_TRUE(curve.trim({2.5, 7}));
    EXPECT_EQ(curve.domain(), Interval(2.5, 7));
    EXPECT_FALSE(curve.isClosed());
    for (double t : {2.5, 4.0, 7.0}) expectNear(curve.pointAt(t), whole.pointAt(t), 1e-12);
    // The part from 2.5 to 7 is 4.5 out of 10, or 0.45 of a full turn.
    EXPECT_NEAR(curve.arc.angleRadians(), 2 * kPi * 0.45, 1e-12);
    // The first interval reaches beyond what the earlier trim left, the second is empty and the
    // third decreases. Each is refused and the domain stays.
    for (Interval bad : {Interval(1, 8), Interval(3, 3), Interval(5, 4)}) {
        ArcCurve c = curve;
        EXPECT_FALSE(c.trim(bad));
        EXPECT_EQ(c.domain(), curve.domain());
    }
    std::unique_ptr<Curve> left, right;
    ASSERT_TRUE(whole.split(4, left, right));
    expectNear(left->pointAtEnd(), right->pointAtStart(), 1e-12);
    EXPECT_EQ(left->domain(), Interval(0, 4));
    // Both halves must stay arcs rather than turn into a more general curve; here the right one is
    // checked.
    ASSERT_TRUE(ArcCurve::cast(right.get()));
}

TEST(ArcCurve, DomainAndClosure) {
    ArcCurve curve{Circle(Point3(0, 0, 0), 1)};
    EXPECT_TRUE(curve.isClosed());
    // Without a domain of its own the curve uses the angle interval, so parameters are radians.
    EXPECT_EQ(curve.domain(), Interval(0, 2 * kPi));
    EXPECT_FALSE(curve.setDomain(1, 1));
    ASSERT_TRUE(curve.setDomain(0, 1));
    // After the domain is set to [0, 1], a parameter of 0.25 is a quarter turn.
    expectNear(curve.pointAt(0.25), {0, 1, 0}, 1e-15);
    // A decreasing domain is refused by `setDomain`'s rule too, but the constructor takes it and
    // `isValid` reports it.
    EXPECT_FALSE(ArcCurve(Arc(tiltedCircle(), 1.0), Interval(1, 0)).isValid());
    ArcCurve flat(Arc(tiltedCircle(), 1.0));
    flat.dim = 2;
    EXPECT_FALSE(flat.isValid());  // a trim curve must lie in z = 0
}

// ---- NURBS form ----

TEST(ArcCurve, NurbsFormTable) {
    // One piece covers at most 90 degrees, so the count is the sweep divided by 90 and rounded up:
    // 91 needs two and 360 needs four.
    struct Case {
        double degrees;
        int pieces;
    } cases[] = {{30, 1}, {90, 1}, {91, 2}, {180, 2}, {270, 3}, {360, 4}};
    const Circle circle = tiltedCircle(1.7);
    const double r = circle.radius;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const double sweep = c.degrees * kPi / 180;
        const ArcCurve arc(Arc(circle, Interval(0.4, 0.4 + sweep)), Interval(1, 4));
        NurbsCurve nc;
        ASSERT_TRUE(arc.nurbsForm(nc));
        ASSERT_TRUE(nc.isValid());
        EXPECT_TRUE(nc.isRational());
        EXPECT_EQ(nc.order(), 3);
        // Each piece has three control points and shares its end point with the next, which makes
        // two per piece and one more.
        EXPECT_EQ(nc.cvCount(), 2 * c.pieces + 1);
        // The knot vector leaves out the extra knot at either end, so its length is the number of
        // control points plus the order minus 2: for one piece, 3 + 3 - 2 = 4.
        ASSERT_EQ(nc.knotCount(), 2 * c.pieces + 2);
        EXPECT_EQ(nc.domain(), arc.domain());
        EXPECT_EQ(nc.spanCount(), c.pieces);
        // Doubled knots at the joints, equally spaced over the domain; the
        // form passes through the arc's points there.
        for (int i = 0; i <= c.pieces; ++i) {
            // The domain is [1, 4], so three pieces have their joints at 1, 2, 3 and 4.
            const double k = 1 + 3.0 * i / c.pieces;
            EXPECT_NEAR(nc.knot(2 * i), k, 1e-14);
            EXPECT_EQ(nc.knot(2 * i), nc.knot(2 * i + 1));
            expectNear(nc.pointAt(k), arc.pointAt(k), 1e-12 * r, "joint");
            expectNear(nc.cvPoint(2 * i), arc.pointAt(k), 1e-12 * r, "joint cv");
            EXPECT_EQ(nc.weight(2 * i), 1);
            if (i < c.pieces) {
                // The control point between two joints carries the cosine of half the piece's
                // angle, for example about 0.7071 for a piece of 90 degrees.
                EXPECT_NEAR(nc.weight(2 * i + 1), std::cos(sweep / c.pieces / 2), 1e-15);
            }
        }
        expectNear(nc.pointAtStart(), arc.pointAtStart(), 1e-12 * r, "start");
        expectNear(nc.pointAtEnd(), arc.pointAtEnd(), 1e-12 * r, "end");
        // Every point on the circle, heading the arc's way.
        for (int s = 0; s <= 200; ++s) {
            const double t = 1 + 3.0 * s / 200;
            Point3 p;
            Vector3 d;
            ASSERT_TRUE(nc.ev1Der(t, p, d));
            // Rational pieces follow the circle exactly, so the distance is held to rounding error
            // at all 201 samples and not just at the joints.
            EXPECT_NEAR(distance(p, circle.center()), r, 1e-12 * r);
            EXPECT_NEAR(circle.plane.distanceTo(p), 0, 1e-12 * r);
            const double a = circle.closestAngle(p);
            EXPECT_GT(dot(d, circle.tangentAt(a)), 0);
            // Inside the arc's angle interval (modulo a turn).
            const double rel = std::fmod(a - 0.4 + 4 * kPi, 2 * kPi);
            // The second condition is for the start: a sample a hair before 0.4 wraps round to
            // almost a full turn.
            EXPECT_TRUE(rel <= sweep + 1e-12 || rel >= 2 * kPi - 1e-12) << rel;
        }
        if (c.degrees == 360) {
            // The ends of a full circle must match bit for bit, including the weight, since a tiny
            // gap could keep the curve from counting as closed.
            EXPECT_EQ(nc.cvPoint(0), nc.cvPoint(nc.cvCount() - 1));
            double h0[4], h1[4];
            nc.cvHomogeneous(0, h0);
            nc.cvHomogeneous(nc.cvCount() - 1, h1);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(h0[k], h1[k]);
            EXPECT_TRUE(nc.isClosed());
        }
    }
}

TEST(ArcCurve, NurbsFormCVsAreHomogeneous) {
    // The unit quarter circle in xy: the middle CV sits at (1, 1) with
    // weight cos 45 degrees, stored multiplied by it.
    const ArcCurve quarter(Arc(Circle(Point3(0, 0, 0), 1), kPi / 2));
    NurbsCurve nc;
    ASSERT_TRUE(quarter.nurbsForm(nc));
    ASSERT_EQ(nc.cvCount(), 3);
    double h[4];
    nc.cvHomogeneous(1, h);
    const double w = std::sqrt(0.5);
    // The stored coordinates are already multiplied by the weight, so the point (1, 1) is held as
    // (w, w). `cvPoint` divides the weight out again.
    EXPECT_NEAR(h[0], w, 1e-15);
    EXPECT_NEAR(h[1], w, 1e-15);
    EXPECT_EQ(h[2], 0);
    EXPECT_NEAR(h[3], w, 1e-15);
    expectNear(nc.cvPoint(1), {1, 1, 0}, 1e-15);
    // A circle seen in the plane z = 0 as a trim curve keeps two coordinates.
    ArcCurve trim = quarter;
    // With `dim` set to 2 the NURBS form drops the z coordinate. The same `nc` is filled again, so
    // its earlier three-dimensional content must be replaced.
    trim.dim = 2;
    ASSERT_TRUE(trim.nurbsForm(nc));
    EXPECT_EQ(nc.dimension(), 2);
    // The quarter's default domain is its angle interval, so pi / 4 is the middle of the arc, at
    // 45 degrees.
    expectNear(nc.pointAt(kPi / 4), Point3(std::cos(kPi / 4), std::sin(kPi / 4), 0), 1e-15);
}

}  // namespace
}  // namespace gw
