#include <gtest/gtest.h>

#include <GeomAPI_ProjectPointOnCurve.hxx>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/geometry/occ_judge.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

PolylineCurve rectangle() { return PolylineCurve({{0, 0, 0}, {10, 0, 0}, {10, 6, 0}, {0, 6, 0}, {0, 0, 0}}); }

// The distance from p to the input as OpenCASCADE sees it (feet and ends).
double judgeDistance(const Curve& input, const Point3& p) {
    const Handle(Geom_BSplineCurve) ref = testing::toOcc(input);
    double best = std::min(distance(p, input.pointAtStart()), distance(p, input.pointAtEnd()));
    GeomAPI_ProjectPointOnCurve proj(gp_Pnt(p.x, p.y, p.z), ref);
    if (proj.NbPoints() > 0) best = std::min(best, proj.LowerDistance());
    return best;
}

// A flat S: a smooth open curve with bends both ways.
NurbsCurve flatS() {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {3, 4, 0}, {7, 4, 0}, {9, 0, 0}, {12, -4, 0}, {16, -3, 0}});
    return c;
}

// A hairpin whose bend is much tighter than the offset distance.
NurbsCurve hairpin() {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {10, 0, 0}, {11, 0.5, 0}, {10, 1, 0}, {0, 1, 0}});
    return c;
}

TEST(CurveOffset, RectangleOutwardsSharpAndRounded) {
    const PolylineCurve r = rectangle();  // counter-clockwise: outwards is to the right
    std::string err;
    crv::CurvePtr sharp = crv::offset(r, -1, Plane(), false, 0.001, err);
    ASSERT_TRUE(sharp) << err;
    EXPECT_TRUE(sharp->isClosed());
    EXPECT_NEAR(crv::length(*sharp), 2 * (12 + 8), 1e-9);
    const BoundingBox box = sharp->boundingBox();
    EXPECT_NEAR(distance(box.min, Point3(-1, -1, 0)), 0, 1e-9);
    EXPECT_NEAR(distance(box.max, Point3(11, 7, 0)), 0, 1e-9);

    crv::CurvePtr round = crv::offset(r, -1, Plane(), true, 0.001, err);
    ASSERT_TRUE(round) << err;
    EXPECT_NEAR(crv::length(*round), 2 * (10 + 6) + 2 * kPi, 1e-6);
    for (const auto& s : crv::sample(*round, 1e-4, 8)) {
        double d;
        crv::closestParam(r, s.point, &d);
        EXPECT_NEAR(d, 1, 1e-6);
    }
}

TEST(CurveOffset, RectangleInwardsIsTrimmedWithoutBridges) {
    std::string err;
    crv::CurvePtr in = crv::offset(rectangle(), 1, Plane(), false, 0.001, err);
    ASSERT_TRUE(in) << err;
    EXPECT_NEAR(crv::length(*in), 2 * (8 + 4), 1e-9);
    const auto* pl = PolylineCurve::cast(in.get());
    ASSERT_TRUE(pl);
    EXPECT_EQ(pl->points.size(), 5u);
}

TEST(CurveOffset, Refusals) {
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    struct Case {
        double distance, tol;
        const char* message;
    } cases[] = {
        {3, 0.001, "nothing is left at that distance (the curve is too small or too tight)"},
        {0.0001, 0.001, "the offset distance is too small"},
        {std::nan(""), 0.001, "the offset distance must be a finite number"},
        {std::numeric_limits<double>::infinity(), 0.001, "the offset distance must be a finite number"},
        {1, std::nan(""), "the tolerance must be a positive number"},
        {1, 0, "the tolerance must be a positive number"},
    };
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(crv::offset(circle, k.distance, Plane(), false, k.tol, err), nullptr);
        EXPECT_EQ(err, k.message);
        err.clear();
        EXPECT_TRUE(crv::offsetLoops(circle, k.distance, Plane(), false, k.tol, err).empty());
        EXPECT_EQ(err, k.message);
    }
    Plane broken, flat;
    broken.zaxis = Vector3(std::nan(""), 0, 1);
    flat.zaxis = Vector3::zero();
    for (const Plane& p : {broken, flat}) {
        std::string err;
        EXPECT_EQ(crv::offset(circle, 1, p, false, 0.001, err), nullptr);
        EXPECT_EQ(err, "the offset plane has no valid normal");
    }
}

TEST(CurveOffset, AcuteOutsideCornerGetsAStraightBridge) {
    // A spike whose mitre would reach far beyond 50 times the distance.
    const PolylineCurve spike({{0, 0, 0}, {10, 0.05, 0}, {0, 0.1, 0}});
    std::string err;
    crv::CurvePtr off = crv::offset(spike, -0.01, Plane(), false, 0.0001, err);
    ASSERT_TRUE(off) << err;
    EXPECT_LT(off->boundingBox().max.x, 10.5);
}

TEST(CurveOffset, CircleAndSeamCorner) {
    std::string err;
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    crv::CurvePtr out = crv::offset(circle, -1, Plane(), false, 0.001, err);
    ASSERT_TRUE(out) << err;
    EXPECT_NEAR(crv::length(*out), 6 * kPi, 1e-6);
    // A teardrop: its only corner is at the seam.
    NurbsCurve drop;
    NurbsCurve::makeClampedUniform(drop, 3, 4, {{0, 0, 0}, {8, -6, 0}, {12, 0, 0}, {8, 6, 0}, {0, 0, 0}});
    crv::CurvePtr o = crv::offset(drop, -0.5, Plane(), false, 0.001, err);
    ASSERT_TRUE(o) << err;
    EXPECT_TRUE(o->isClosed());
    EXPECT_LT(o->boundingBox().min.x, -0.5);  // the mitre reaches past the corner
}

TEST(CurveOffset, FreeformOffsetIsAtTheDistanceByOpenCascade) {
    const NurbsCurve s = flatS();
    for (double d : {0.5, -0.7}) {
        std::string err;
        const double tol = 0.001;
        crv::CurvePtr o = crv::offset(s, d, Plane(), false, tol, err);
        ASSERT_TRUE(o) << err;
        for (const auto& q : crv::sample(*o, 1e-4, 8)) EXPECT_NEAR(judgeDistance(s, q.point), std::fabs(d), tol) << d;
    }
}

// The judged kinds laid flat: every point of the offset lies at the
// distance from the input, on both sides.
TEST(CurveOffset, JudgedKindsOffsetAtTheDistance) {
    std::vector<testing::JudgedCurve> flat;
    for (auto& jc : testing::judgedCurves())
        if (NurbsCurve::cast(jc.curve.get()) && jc.curve->transform(Xform::planarProjection(Plane()))) flat.push_back(jc);
    flat.push_back({"arc", std::make_shared<ArcCurve>(Arc(Circle(Point3(4, 2, 0), 4), Interval(0.3, 4.2)))});
    ASSERT_EQ(flat.size(), 4u);
    const double tol = 0.001;
    for (const auto& jc : flat)
        for (double d : {0.3, -0.3}) {
            std::string err;
            crv::CurvePtr o = crv::offset(*jc.curve, d, Plane(), false, tol, err);
            ASSERT_TRUE(o) << jc.name << ": " << err;
            EXPECT_EQ(o->isClosed(), jc.curve->isClosed()) << jc.name;
            for (const auto& q : crv::sample(*o, 1e-4, 8))
                EXPECT_NEAR(judgeDistance(*jc.curve, q.point), 0.3, tol) << jc.name << " " << d;
        }
}

// A round body with a thin finger, its seam at the finger's tip, offset
// inwards by more than the finger's half-width: the offset crosses itself
// once in the finger, the first crossing encloses the body's larger loop,
// and that loop is what remains.
TEST(CurveOffset, SmoothClosedPieceKeepsTheLargerLoop) {
    const std::vector<Point3> pts = {{17, 0, 0},   {16, 1.2, 0},  {12, 1.2, 0},   {8, 1.2, 0},   {6, 5, 0},
                                     {0, 8.5, 0},  {-6, 6, 0},    {-8.5, 0, 0},   {-6, -6, 0},   {0, -8.5, 0},
                                     {6, -5, 0},   {8, -1.2, 0},  {12, -1.2, 0},  {16, -1.2, 0}};
    NurbsCurve outline;
    ASSERT_TRUE(NurbsCurve::makePeriodicUniform(outline, 3, 4, pts));
    std::string err;
    const double d = 2, tol = 0.001;
    crv::CurvePtr o = crv::offset(outline, d, Plane(), false, tol, err);
    ASSERT_TRUE(o) << err;
    EXPECT_TRUE(o->isClosed());
    double xmax = -1e300;
    for (const auto& q : crv::sample(*o, 1e-4, 8)) {
        EXPECT_GE(judgeDistance(outline, q.point), d - 2 * tol);
        xmax = std::max(xmax, q.point.x);
    }
    EXPECT_LT(xmax, 9);  // the finger is gone
}

TEST(CurveOffset, TightBendLosesItsLoop) {
    const NurbsCurve h = hairpin();
    std::string err;
    const double tol = 0.001, d = 2;
    crv::CurvePtr o = crv::offset(h, -d, Plane(), false, tol, err);  // to the inside of the bend
    ASSERT_TRUE(o) << err;
    for (const auto& q : crv::sample(*o, 1e-4, 8)) EXPECT_GE(judgeDistance(h, q.point), d - 2 * tol);
}

// Two lobes joined by a waist 2 wide between two notches, counter-clockwise.
PolylineCurve dumbbell() {
    return PolylineCurve({{-10, -5, 0}, {-3, -5, 0}, {0, -1, 0}, {3, -5, 0}, {10, -5, 0}, {10, 5, 0}, {3, 5, 0},
                          {0, 1, 0}, {-3, 5, 0}, {-10, 5, 0}, {-10, -5, 0}});
}

TEST(OffsetLoops, CircleOutwardsIsOneLoop) {
    std::string err;
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    auto loops = crv::offsetLoops(circle, -1, Plane(), false, 0.001, err);
    ASSERT_EQ(loops.size(), 1u) << err;
    EXPECT_NEAR(crv::length(*loops[0]), 6 * kPi, 1e-6);
}

TEST(OffsetLoops, DumbbellPastItsWaistGivesTwoLoops) {
    const PolylineCurve db = dumbbell();
    std::string err;
    const double d = 1.5, tol = 0.001;
    auto loops = crv::offsetLoops(db, d, Plane(), false, tol, err);
    ASSERT_EQ(loops.size(), 2u) << err;
    for (const auto& loop : loops) {
        EXPECT_TRUE(loop->isClosed());
        EXPECT_NEAR(crv::length(*loop), 25.25, 1e-9);
        // At the waist the loop ends in the meeting point of the notch
        // walls' offsets, a little farther from the notch than d.
        for (const auto& q : crv::sample(*loop, 1e-3, 8)) {
            EXPECT_GE(judgeDistance(db, q.point), d - 1e-9);
            EXPECT_LE(judgeDistance(db, q.point), d + 0.01);
        }
    }
    EXPECT_LT(loops[0]->boundingBox().max.x * loops[1]->boundingBox().max.x, 0);  // one lobe each
    // The plain offset of the same curve stays one tangled curve.
    EXPECT_TRUE(crv::offset(db, d, Plane(), false, tol, err));
}

TEST(OffsetLoops, OpenHairpinKeepsOnlyFarPieces) {
    const NurbsCurve h = hairpin();
    std::string err;
    const double d = 2, tol = 0.001;
    auto pieces = crv::offsetLoops(h, -d, Plane(), false, tol, err);
    ASSERT_FALSE(pieces.empty()) << err;
    for (const auto& p : pieces) {
        EXPECT_FALSE(p->isClosed());
        EXPECT_GT(crv::length(*p), d);
        for (const auto& q : crv::sample(*p, 1e-3, 8)) EXPECT_GE(judgeDistance(h, q.point), 0.999 * d - 5 * tol - 1e-6);
    }
}

TEST(OffsetLoops, SmallLoopsAreNotReturned) {
    std::string err;
    const ArcCurve tiny(Circle(Point3(0, 0, 0), 0.3));
    EXPECT_TRUE(crv::offsetLoops(tiny, 0.28, Plane(), false, 0.001, err).empty());
    EXPECT_EQ(err, "nothing is left at that distance (the curve is too small or too tight)");
}

TEST(OffsetLoops, InsideOutWithoutCrossingIsNothing) {
    // Inwards by more than half its height a rectangle's offset turns
    // inside out without crossing itself: nothing of it is an offset.
    std::string err;
    EXPECT_TRUE(crv::offsetLoops(rectangle(), 3.5, Plane(), false, 0.001, err).empty());
    EXPECT_EQ(err, "nothing is left at that distance (the curve is too small or too tight)");
    err.clear();
    EXPECT_EQ(crv::offsetLoops(rectangle(), 2.5, Plane(), false, 0.001, err).size(), 1u) << err;
}

TEST(OffsetLoops, StraightWaistSplitsWhereSidesMeetEndOn) {
    // The waist's offsets end exactly on the lobes' inner sides (no side
    // crosses another): still one loop per lobe, each a 6 x 6 square.
    const PolylineCurve db({{0, 0, 0}, {10, 0, 0}, {10, 4.5, 0}, {20, 4.5, 0}, {20, 0, 0}, {30, 0, 0}, {30, 10, 0},
                            {20, 10, 0}, {20, 5.5, 0}, {10, 5.5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    std::string err;
    auto loops = crv::offsetLoops(db, 2, Plane(), false, 0.001, err);
    ASSERT_EQ(loops.size(), 2u) << err;
    for (const auto& loop : loops) {
        EXPECT_TRUE(loop->isClosed());
        EXPECT_NEAR(crv::length(*loop), 24, 1e-9);
    }
}

TEST(OffsetLoops, SharpOutsideCornersMitreOnlyNearTheCorner) {
    // A right angle mitres (meeting point 1.41 d from the corner); a sharp
    // spike's meeting point lies beyond 4 d and gets an arc instead.
    const PolylineCurve shape({{0, 0, 0}, {6, 0, 0}, {6, 10, 0}, {3, 1, 0}, {0, 10, 0}, {0, 0, 0}});
    std::string err;
    const double d = -0.5;
    auto loops = crv::offsetLoops(shape, d, Plane(), false, 0.001, err);
    ASSERT_EQ(loops.size(), 1u) << err;
    // Every point of the result lies at least |d| from the input; the
    // mitred right-angle corners reach sqrt(2) |d|, the arcs no further than |d|.
    double farthest = 0;
    for (const auto& q : crv::sample(*loops[0], 1e-4, 8)) {
        double dist;
        crv::closestParam(shape, q.point, &dist);
        EXPECT_GE(dist, 0.5 - 1e-6);
        farthest = std::max(farthest, dist);
    }
    EXPECT_NEAR(farthest, 0.5 * std::sqrt(2), 1e-6);
    double top = -1e300;
    for (const auto& q : crv::sample(*loops[0], 1e-4, 8)) top = std::max(top, q.point.y);
    EXPECT_LT(top, 10 + 0.5 + 1e-6);  // the spikes' tips are rounded, not mitred far out
}

}  // namespace
}  // namespace gw
