// Loop outlines and the closed curves lifted from them.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

// Corners run counter-clockwise and the first is not repeated, so closing the outline is left to
// the functions under test. Sides of 2 give a perimeter of 8.
const Outline2 kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}};

// An empty string means nothing was thrown, so a missing failure shows as a mismatch in EXPECT_EQ.
// Only a CommandError is caught.
std::string errorOf(const Outline2& outline) {
    try {
        loopCurve(outline, 0, Xform::identity(), 96, false, false);
    } catch (const cmd::CommandError& e) {
        return e.what();
    }
    return "";
}

TEST(LoopCurve, DoubledPointsAndARepeatedFirstPointGiveTheSameCurve) {
    Outline2 circle;
    circlePoints(0, 2, 40, circle);
    Outline2 doubled;
    for (const Point2& p : circle) doubled.insert(doubled.end(), {p, p});
    Outline2 repeated = circle;
    repeated.push_back(circle.front());
    const auto a = loopCurve(circle, 1, Xform::identity(), 96, false, false);
    for (const Outline2& other : {doubled, repeated}) {
        const auto b = loopCurve(other, 1, Xform::identity(), 96, false, false);
        for (double f : {0.0, 0.13, 0.5, 0.77}) {
            // Each curve is read at the same fraction of its own domain, since the domains need
            // not be equal. Extra points may therefore shift neither the shape nor the relative
            // parameter along it.
            const double ta = a->domain().t0 + f * a->domain().length();
            const double tb = b->domain().t0 + f * b->domain().length();
            EXPECT_LT(distance(a->pointAt(ta), b->pointAt(tb)), 1e-9);
        }
    }
    EXPECT_NEAR(a->pointAt(a->domain().t0).z, 1, 1e-12);
}

TEST(LoopCurve, TooFewPointsFail) {
    EXPECT_EQ(errorOf({{0, 0}, {1, 0}}), "an outline is too small");
    // Three points are given, but the last lies only 1e-7 from the second, so it counts as a
    // doubled point and leaves two.
    EXPECT_EQ(errorOf({{0, 0}, {1, 0}, {1, 1e-7}}), "an outline is too small");
    EXPECT_EQ(errorOf({{0, 0}}), "an outline is too small");
}

TEST(LoopCurve, ASquareIsAPolylineThroughItsCornersOrSmoothWhenResampled) {
    const Xform up = Xform::translation(0, 0, 5);
    // The height 1 and the lift of 5 add up to z = 6. Four corners and the first one again make
    // the five points asserted.
    const auto corners = loopCurve(kSquare, 1, up, 96, false, false);
    const auto* poly = dynamic_cast<const PolylineCurve*>(corners.get());
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->points.size(), 5u);
    EXPECT_LT(distance(poly->points[2], Point3{2, 2, 6}), 1e-12);
    EXPECT_LT(distance(poly->points[4], poly->points[0]), 1e-12);

    const auto smooth = loopCurve(kSquare, 1, up, 96, false, true);
    EXPECT_EQ(dynamic_cast<const PolylineCurve*>(smooth.get()), nullptr);
    // The smooth curve passes through the resampled point at one eighth
    // (half way along the first side).
    bool near = false;
    // Sample 50 of 400 falls on one eighth of the domain. Its neighbours are about 8 / 400 = 0.02
    // further along, too far for the 1e-3 tolerance, so the hit rests on that sample.
    for (int i = 0; i <= 400; ++i) {
        const Point3 p = smooth->pointAt(smooth->domain().t0 + smooth->domain().length() * i / 400);
        near = near || distance(p, Point3{1, 0, 6}) < 1e-3;
    }
    EXPECT_TRUE(near);
}

TEST(LoopCurve, APolylineOfManyPointsKeepsNByRoundedIndex) {
    Outline2 circle;
    circlePoints(0, 3, 200, circle);
    const auto curve = loopCurve(circle, 0, Xform::identity(), 96, true, false);
    const auto* poly = dynamic_cast<const PolylineCurve*>(curve.get());
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->points.size(), 97u);
    // 5 x 200 / 96 = 10.42, so point 5 must be source point 10. The 97th point asserted above
    // closes the curve.
    const size_t k = size_t(std::llround(5.0 * 200 / 96));
    EXPECT_LT(distance(poly->points[5], Point3{circle[k].x, circle[k].y, 0}), 1e-12);
}

TEST(LoopOutlines, ResampleSpacesPointsEvenlyFromTheFirst) {
    const Outline2 r = resampleOutline(kSquare);
    ASSERT_EQ(r.size(), 96u);
    EXPECT_EQ(r[0].x, 0);
    EXPECT_EQ(r[0].y, 0);
    EXPECT_NEAR(r[24].x, 2, 1e-12);  // a quarter of the way round: the second corner
    EXPECT_NEAR(r[12].x, 1, 1e-12);
    // The index wraps so that the closing step from point 95 to point 0 is measured too. Straight
    // distances serve because the corners fall on points 0, 24, 48 and 72; a step across a corner
    // would measure short.
    for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(distance(r[i], r[(i + 1) % 96]), 8.0 / 96, 1e-9);
}

TEST(LoopOutlines, TwoCircleOutlinesBoundAStripOfTheThickness) {
    const TwoCircles c{1.0, 4.0, 2.0};
    const Outline2 outer = twoCircleOutline(c, 0.5), inner = twoCircleOutline(c, -0.5);
    ASSERT_EQ(outer.size(), 96u);
    double maxOuter = -1e9, maxInner = -1e9;
    for (const Point2& p : outer) maxOuter = std::max(maxOuter, p.x);
    for (const Point2& p : inner) maxInner = std::max(maxInner, p.x);
    // 4 + 2 + 0.5 = 6.5. The extremes are taken over the outline's points alone, which need not
    // include the furthest one of the arc, hence the loose tolerance.
    EXPECT_NEAR(maxOuter, 6.5, 1e-3);
    EXPECT_NEAR(maxOuter - maxInner, 1.0, 1e-3);
}

TEST(LoopOutlines, BailShapesReachAWithRadiusBAndBackToD) {
    for (const char* shape : {"round", "stadium", "teardrop"}) {
        SCOPED_TRACE(shape);
        const Outline2 o = bailShapeOutline(shape, 8, 2, 1);
        double minX = 1e9, maxX = -1e9, maxY = -1e9;
        for (const Point2& p : o) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
        // With a tolerance of 1e-9 the outline has to contain its extreme points themselves;
        // sampling that steps past them would fall short.
        EXPECT_NEAR(maxX, 8, 1e-9);
        EXPECT_NEAR(minX, -1, 1e-9);
        EXPECT_NEAR(maxY, 2, 1e-9);
    }
}

}  // namespace
}  // namespace gw

#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"

namespace gw {
namespace {

TEST(LoopSolids, EveryReliefIsZeroAtTheStripsEdges) {
    for (const char* profile : {"domed", "ridge", "stepped", "fluted"}) {
        SCOPED_TRACE(profile);
        for (const int flutes : {1, 3, 7}) {
            EXPECT_NEAR(loopRelief(profile, 0, 2, 1, flutes), 0, 1e-12);
            EXPECT_NEAR(loopRelief(profile, 1, 2, 1, flutes), 0, 1e-12);
        }
    }
    // Half way across, with the same sizes, the ridge rises to 0.5 and the dome to 0.45.
    EXPECT_NEAR(loopRelief("ridge", 0.5, 2, 1, 3), 0.5, 1e-12);
    EXPECT_NEAR(loopRelief("domed", 0.5, 2, 1, 3), 0.45, 1e-12);
}

TEST(LoopSolids, FlatAndDomedLoopsAreOneClosedBody) {
    LoopProfile loop;
    loop.circles = {1.0, 5.0, 2.5};
    loop.thickness = 0.8;
    loop.width = 2;
    loop.narrow = 1.5;
    loop.full = 2;
    loop.narrowAt = 0;
    loop.fullAt = 5;
    loop.fadeStart = 1;
    for (const char* profile : {"flat", "domed"}) {
        SCOPED_TRACE(profile);
        loop.profile = profile;
        const auto breps = kernel::toBreps(bailLoopSolid(loop));
        ASSERT_EQ(breps.size(), 1u);
        EXPECT_TRUE(breps[0]->isSolid());
    }
}

}  // namespace
}  // namespace gw
