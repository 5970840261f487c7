// The row curve's sampler, the chord spacing and the share of stones among
// stretches.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/settings/cup_rows.h"

namespace gw {
namespace {

TEST(CupRows, PointAtClampsAnOpenCurveAndWrapsAClosedOne) {
    const RowCurve open({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}}, false);
    Vector3 t;
    EXPECT_LT(distance(open.pointAt(-3, &t), Point3{0, 0, 0}), 1e-12);
    EXPECT_LT((t - Vector3{1, 0, 0}).length(), 1e-12);
    EXPECT_LT(distance(open.pointAt(99, &t), Point3{10, 5, 0}), 1e-12);
    EXPECT_LT((t - Vector3{0, 1, 0}).length(), 1e-12);

    const RowCurve square({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}}, true);
    EXPECT_DOUBLE_EQ(square.length(), 16);
    EXPECT_LT(distance(square.pointAt(17), Point3{1, 0, 0}), 1e-12);
    EXPECT_LT(distance(square.pointAt(-1), Point3{0, 1, 0}), 1e-12);
}

TEST(CupRows, BendIsZeroOnAStraightAndAQuarterTurnAtACorner) {
    const RowCurve corner({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false);
    EXPECT_NEAR(corner.bendAt(5), 0, 1e-12);
    EXPECT_NEAR(corner.bendAt(10), std::numbers::pi / 2, 1e-12);
}

TEST(CupRows, SpacingAlongLandsTheLastStoneAtTheEnd) {
    const RowCurve line({{0, 0, 0}, {10, 0, 0}}, false);
    EXPECT_EQ(line.spacingAlong(0, 10, 1), std::vector<double>{0});
    const std::vector<double> three = line.spacingAlong(0, 10, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_NEAR(three[0], 0, 1e-9);
    EXPECT_NEAR(three[1], 5, 1e-6);
    EXPECT_NEAR(three[2], 10, 1e-6);

    // Round a corner the straight distances are equal, not the arc lengths.
    const RowCurve bent({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, false);
    const std::vector<double> s = bent.spacingAlong(0, 10, 3);
    const double d0 = distance(bent.pointAt(s[0]), bent.pointAt(s[1]));
    const double d1 = distance(bent.pointAt(s[1]), bent.pointAt(s[2]));
    EXPECT_NEAR(d0, d1, 1e-6);
    EXPECT_NEAR(s[2], 10, 1e-6);
}

TEST(CupRows, TheLargestRemainderGetsTheNextStone) {
    EXPECT_EQ(shareStones({3, 1}, 5), (std::vector<int>{4, 1}));
    EXPECT_EQ(shareStones({1, 1, 1}, 4), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(shareStones({2, 5, 3}, 10), (std::vector<int>{2, 5, 3}));
    EXPECT_EQ(shareStones({}, 3), std::vector<int>{});
}

}  // namespace
}  // namespace gw

#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"

namespace gw {
namespace {

TEST(CupRows, RowFramePointTakesTheOtherAxisWhenUpLiesAlongX) {
    const Point3 c{1, 2, 3};
    const Point3 p = rowFramePoint(c, Vector3{0, 0, 1}, 2, 1);
    EXPECT_NEAR(distance(p, Point3{1, 4, 4}), 0, 1e-12);  // N x X = +Y, so a runs along Y
    const Point3 q = rowFramePoint(c, Vector3{1, 0, 0}, 2, 1);
    EXPECT_NEAR(distance(q, Point3{2, 2, 5}), 0, 1e-12);  // N x Y = +Z
}

TEST(CupRows, ACupClawClimbsTheWallToItsTipAndFailsOnAPointOnlyPath) {
    CupClawRow row;
    row.zGirdle = -0.1;
    row.zFloor = -1.6;
    row.hole = 0.5;
    row.wall = 0.3;
    row.cupRadii = {1.4};
    row.claw = 0.5;
    row.crownHeight = 0.5;
    std::vector<kernel::Shape> solids;
    cupClaw(row, Point3{1.2, 0, 0}, Point3::origin(), 0, solids);
    ASSERT_EQ(solids.size(), 2u);
    for (const kernel::Shape& s : solids) EXPECT_TRUE(s.isSolid());
    // A tip over the centre on a cup with no height between floor and
    // girdle: the wall points coincide and no curve passes through them.
    std::vector<kernel::Shape> none;
    row.crownHeight = 0;
    row.zGirdle = row.zFloor + 0.25;
    EXPECT_THROW(cupClaw(row, Point3::origin(), Point3::origin(), 0, none), cmd::CommandError);
}

}  // namespace
}  // namespace gw
