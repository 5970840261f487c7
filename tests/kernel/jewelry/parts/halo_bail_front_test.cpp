// The halo path, the ring shank through the recipe builder and the bail
// front field's layout steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel/jewelry/parts/bail_front.h"
#include "kernel/jewelry/settings/halo_shank.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace gw {
namespace {

using nlohmann::json;

// Four corners of a 2 x 2 square, the first not repeated at the end. The path adds the closing
// edge itself, which is why the length below is 8 and not 6.
const std::vector<Point2> kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}};

TEST(HaloPath, PointsWrapRoundTheLoopAndTheClosingEdgeCounts) {
    const HaloPath path(kSquare);
    EXPECT_DOUBLE_EQ(path.length(), 8);
    Vector2 d;
    Point2 p = path.pointAt(0, &d);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_DOUBLE_EQ(d.x, 1);
    p = path.pointAt(8);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    // Distances wrap both ways: -7.5 on a loop of 8 is the same place as 0.5, on the first edge.
    p = path.pointAt(-8 + 0.5);
    EXPECT_NEAR(p.x, 0.5, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    // The closing edge starts at 6, so 7 is 1 along it: (0, 1), heading straight down.
    p = path.pointAt(7, &d);  // on the closing edge, from (0, 2) back to (0, 0)
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    EXPECT_DOUBLE_EQ(d.y, -1);
}

class RingShank : public ::testing::Test {
protected:
    // gtest calls this once before the suite's first test, so both shank tests find the ops
    // already lent.
    static void SetUpTestSuite() {
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
    }
};

TEST_F(RingShank, AUsSevenShankComesBackAsMetalBreps) {
    json result;
    const auto breps = buildRingShank(json{{"id", "shank"}, {"op", "ring_shank"}, {"size", 7}}, "18k_yellow", result);
    ASSERT_FALSE(breps.empty());
    EXPECT_TRUE(result.value("ok", false)) << result.dump();
    const BoundingBox box = breps[0]->boundingBox();
    // US 7 is 17.35 mm across inside: the shank is wider than that.
    EXPECT_GT(box.max.x - box.min.x, 17.3);
}

TEST_F(RingShank, ARefusedOpFailsWithTheBuildersErrors) {
    json result;
    try {
        buildRingShank(json{{"id", "shank"}, {"op", "ring_shank"}, {"size", "huge"}}, "18k_yellow", result);
        FAIL() << result.dump();
    } catch (const cmd::CommandError& e) {
        // The builder's errors reach the caller twice, in the exception's text and in
        // result["errors"], so result has to be filled before the throw.
        const std::string what = e.what();
        // rfind with position 0 can match only at the start, which makes it a starts-with test.
        EXPECT_EQ(what.rfind("ring shank: [", 0), 0u) << what;
        EXPECT_EQ(what, "ring shank: " + result["errors"].dump());
    }
}

// The width runs in a straight line between the two ends and is held beyond them. For {1, 3, 2,
// 6}, position 4 is halfway from 2 to 6, so the width is 1 + 0.5 * 2 = 2. For {3, 2.5, 0, 10} the
// first width is not under the second, so 2.5 holds everywhere.
TEST(BailFront, TaperWidthAndNoTaperWhenTheNarrowEndIsNotNarrower) {
    const BailTaper flat{3, 2.5, 0, 10};
    EXPECT_EQ(flat.widthAt(-5), 2.5);
    EXPECT_EQ(flat.widthAt(5), 2.5);
    const BailTaper taper{1, 3, 2, 6};
    EXPECT_EQ(taper.widthAt(1), 1);
    EXPECT_EQ(taper.widthAt(4), 2);
    EXPECT_EQ(taper.widthAt(7), 3);
    EXPECT_DOUBLE_EQ(frontWidthAt(taper, 0, 4, 0.1), 0.9);
}

TEST(BailFront, PathOrderRunsUpTheNearSideThenClockwiseOverTheTop) {
    std::vector<Point2> pts{{6, -1}, {1, 1}, {5, 0}, {6, 1}, {7, 0}, {3, 1}};
    // With 5 as the split, (1, 1), (3, 1) and (5, 0) sort by x. The rest go over the top, to the
    // far right and back underneath.
    std::sort(pts.begin(), pts.end(), [](const Point2& p, const Point2& q) { return frontPathOrder(p, q, 5); });
    const std::vector<Point2> want{{1, 1}, {3, 1}, {5, 0}, {6, 1}, {7, 0}, {6, -1}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(pts[i].x, want[i].x) << i;
        EXPECT_EQ(pts[i].y, want[i].y) << i;
    }
}

TEST(BailFront, PointsClampToThePathAndNormalsFaceOut) {
    const FrontPath path({{0, 1}, {4, 1}, {6, 3}}, 8);
    Vector2 n;
    Point2 p = path.pointAt(-1, &n);
    EXPECT_EQ(p.x, 0);
    EXPECT_NEAR(n.y, 1, 1e-12);  // away from (4, 0)
    // The path is 4 + 2√2, about 6.83 long, so 100 is held at its last point. An open path does
    // not wrap as the halo's loop does.
    p = path.pointAt(100);
    EXPECT_NEAR(p.x, 6, 1e-12);
    EXPECT_NEAR(p.y, 3, 1e-12);
}

// Two columns in a width of 3: 3 - 0.7 - 0.04 = 2.26, less one gap of 0.05 is 2.21, half of that
// is 1.105, and whole tenths give 1.1.
TEST(BailFront, StoneSizesAreWholeTenthsWithTheAllowance) {
    const FrontPath path({{0, 1}, {10, 1}}, 20);
    // width - 2 rail - 0.04 = 1.29999999 for one column: 1.3, not 1.2.
    const BailTaper band{2.0, 2.0, 0, 10};
    EXPECT_DOUBLE_EQ(path.stoneSize(5, band, 0.330000005, 0, 1, 0.05), 1.3);
    // Two columns share the width less one gap.
    EXPECT_DOUBLE_EQ(path.stoneSize(5, BailTaper{3.0, 3.0, 0, 10}, 0.35, 0, 2, 0.05), 1.1);
}

}  // namespace
}  // namespace gw
