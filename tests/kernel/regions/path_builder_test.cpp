/*
 * Feeds PathBuilder moves, lines, curves and closes, then checks the points left in its public
 * fields. Points of the open loop gather in current, and a close or a new move passes them on to
 * loops. Curves become straight steps whose number depends on the control polygon's length, so
 * several checks rest on exact point counts.
 */
#include "kernel/regions/path_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gw {
namespace {

TEST(PathBuilder, CurveStepsFollowControlPolygonLength) {
    PathBuilder b;  // tolerance 0.004, scale 1
    const struct {
        double length;
        int steps;
    } cases[] = {
        {0.001, 2},  // one step comes out, raised to two
        {0.01, 2},
        {0.05, 3},
        {1, 10},
        {9, 29},
        {1e6, 64},  // capped
        {std::numeric_limits<double>::infinity(), 64},
        {std::numeric_limits<double>::quiet_NaN(), 64},
    };
    for (const auto& c : cases) EXPECT_EQ(b.curveSteps(c.length), c.steps) << c.length;
    b.scale = 100;  // points in units of 100 mm: the step count sees the length in mm
    // 0.01 units at scale 100 are 1 mm, hence the 10 steps of the length 1 case; at scale 1 the
    // same number gave 2.
    EXPECT_EQ(b.curveSteps(0.01), 10);
}

TEST(PathBuilder, TinyCurveStillTwoStepsLongOneSixtyFour) {
    PathBuilder tiny;
    tiny.moveTo({0, 0});
    tiny.quadTo({0.0005, 0.0001}, {0.001, 0});
    EXPECT_EQ(tiny.current.size(), 3u);  // move point + 2 steps

    PathBuilder longer;
    longer.moveTo({0, 0});
    longer.cubicTo({0, 1000}, {1000, 1000}, {1000, 0});
    EXPECT_EQ(longer.current.size(), 65u);
}

TEST(PathBuilder, CurvePointsLieOnTheBernsteinCurve) {
    PathBuilder b;
    b.moveTo({0, 0});
    b.cubicTo({0, 10}, {10, 10}, {10, 0});  // 30 mm polygon: 52 steps
    const std::size_t n = b.current.size() - 1;
    ASSERT_EQ(n, 52u);
    for (std::size_t k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, s = 1 - t;
        // The first control point is the origin, so its term drops out, as does any other zero
        // coordinate.
        const double x = 3 * s * t * t * 10 + t * t * t * 10;
        const double y = 3 * s * s * t * 10 + 3 * s * t * t * 10;
        EXPECT_NEAR(b.current[k].x, x, 1e-12);
        EXPECT_NEAR(b.current[k].y, y, 1e-12);
    }
    EXPECT_EQ(b.pen, (Point2{10, 0}));
    EXPECT_EQ(b.start, (Point2{0, 0}));  // curves leave the sub-path start alone

    PathBuilder q;
    q.moveTo({0, 0});
    q.quadTo({5, 10}, {10, 0});  // the parabola y = 2x - x^2/5
    ASSERT_GT(q.current.size(), 3u);
    // Here x = 10t and y = 20t(1 - t); putting t = x/10 into y gives the formula.
    for (const Point2& p : q.current) EXPECT_NEAR(p.y, 2 * p.x - p.x * p.x / 5, 1e-12);
    EXPECT_EQ(q.current.back(), (Point2{10, 0}));
}

TEST(PathBuilder, LineOnEmptyLoopStartsAtPen) {
    PathBuilder b;
    b.pen = {1, 2};
    b.lineTo({3, 2});
    b.quadTo({4, 4}, {3, 5});
    ASSERT_GE(b.current.size(), 3u);
    EXPECT_EQ(b.current[0], (Point2{1, 2}));
    EXPECT_EQ(b.current[1], (Point2{3, 2}));
}

TEST(PathBuilder, CloseKeepsLoopsOfThreePointsOrMore) {
    PathBuilder b;
    b.moveTo({0, 0});
    b.lineTo({1, 0});
    b.close();  // two points: dropped
    EXPECT_TRUE(b.loops.empty());
    EXPECT_TRUE(b.current.empty());

    b.moveTo({0, 0});
    b.lineTo({1, 0});
    b.lineTo({1, 1});
    b.moveTo({5, 5});  // a move closes the loop before it
    EXPECT_EQ(b.loops.size(), 1u);
    EXPECT_EQ(b.current, (Loop2{{5, 5}}));
    b.close();
    EXPECT_EQ(b.loops.size(), 1u);
    // Six points went in, but the loops of two and one points were dropped and do not count.
    EXPECT_EQ(b.pointCount, 3u);
}

TEST(PathBuilder, StopsAtPointCap) {
    PathBuilder b;
    b.moveTo({0, 0});
    // With the move point this offers one point more than the cap. The changing x keeps
    // neighbouring points distinct.
    for (std::size_t i = 0; i < PathBuilder::kMaxPoints; ++i) b.lineTo({static_cast<double>(i % 7), 1});
    EXPECT_TRUE(b.overflow);
    EXPECT_LE(b.current.size(), PathBuilder::kMaxPoints);
}

}  // namespace
}  // namespace gw
