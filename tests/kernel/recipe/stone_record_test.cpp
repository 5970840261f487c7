/*
 * Pins down the stone record: how makeStone and addStone fill it, how far a stone reaches, which
 * points it contains, when two stones clash, and two small numeric helpers. Expected sizes are
 * worked out from the proportions of the same catalogue cut the stone was made from, so they
 * follow the catalogue instead of repeating its figures. Stones sit in a local frame whose z = 0
 * plane is the top of the girdle, with the table above and the culet below. Most tests are tables
 * of cases, and the clash tests also swap the arguments.
 */
#include "kernel/recipe/stone_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/recipe/build_ctx.h"
#include "kernel/stones/gem_model.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

Xform at(double x, double y, double z) { return Xform::translation(x, y, z); }

Stone round(double width, const Xform& frame = Xform()) { return makeStone("round", 1.0, width, frame, "r"); }

// The pointer is followed without a check, so the tests count on the catalogue having a round cut.
const GemCut& roundCut() { return *gemCut("round", 1.0); }

TEST(StoneRecord, MakeStoneTakesTheCatalogueNameRatioAndKey) {
    struct Case {
        const char* cut;
        double ratio;
        const char* wantCut;
        double wantRatio;
        const char* wantKey;
    };
    // An unknown name falls back to round and drops the ratio given with it. A zero or negative
    // ratio takes the cut's own, 1.4 for oval and 1.6 for pear, and round stays at 1.0 even when
    // asked for 1.5. The key is built from the resolved values with two decimals, never from the
    // request.
    const Case cases[] = {
        {"oval", 1.4, "oval", 1.4, "oval_1.40"},
        {"no such cut", 1.7, "round", 1.0, "round_1.00"},
        {"oval", 0, "oval", 1.4, "oval_1.40"},
        {"pear", -2, "pear", 1.6, "pear_1.60"},
        {"round", 1.5, "round", 1.0, "round_1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cut) + " " + std::to_string(c.ratio));
        const Stone s = makeStone(c.cut, c.ratio, 2.0, at(1, 2, 3), "pave1");
        EXPECT_EQ(s.cut, c.wantCut);
        EXPECT_DOUBLE_EQ(s.ratio, c.wantRatio);
        EXPECT_EQ(s.key, c.wantKey);
        EXPECT_DOUBLE_EQ(s.width, 2.0);
        EXPECT_DOUBLE_EQ(s.length, 2.0 * c.wantRatio);
        const GemCut& cut = *gemCut(c.wantCut, c.wantRatio);
        // Crown, girdle and pavilion are fractions of the width, so their sum times 2.0 is the
        // depth in the units of the width.
        EXPECT_NEAR(s.depth, 2.0 * (cut.crown + cut.girdle + cut.pavilion), 1e-12);
        EXPECT_DOUBLE_EQ(s.depthScale, 1.0);
        EXPECT_EQ(s.op, "pave1");
        EXPECT_TRUE(s.kind.empty());
        EXPECT_TRUE(s.holder.empty());
        EXPECT_EQ(s.frame, at(1, 2, 3));
    }
}

TEST(StoneRecord, AddStoneAppliesTheDepthOverride) {
    // Zero means no override. Sixty is a percentage of the width: 0.60 * 2.0 = 1.2.
    for (const double override : {0.0, 60.0}) {
        Document doc;
        BuildCtx ctx(doc);
        ctx.stoneDepth = override;
        Entity entity;
        const Stone made = round(2.0);
        // A first stone is added so that the one examined sits at index 1. The entity keeps
        // positions in doc.stones, and a constant 0 would otherwise pass.
        addStone(ctx, entity, round(1.0));
        addStone(ctx, entity, made);
        ASSERT_EQ(doc.stones.size(), 2u);
        EXPECT_EQ(entity.stones, (std::vector<std::size_t>{0, 1}));
        const Stone& stored = doc.stones[1];
        if (override == 0) {
            EXPECT_DOUBLE_EQ(stored.depth, made.depth);
            EXPECT_DOUBLE_EQ(stored.depthScale, 1.0);
        } else {
            EXPECT_NEAR(stored.depth, 1.2, 1e-12);
            const GemCut& cut = roundCut();
            // The scale is the wanted depth fraction over the cut's natural one, so depth and
            // depthScale describe the same stretch.
            EXPECT_NEAR(stored.depthScale, 0.6 / (cut.crown + cut.girdle + cut.pavilion), 1e-12);
        }
    }
}

TEST(StoneRecord, ExtentTowardFollowsTheOutline) {
    const Stone r = round(3.0);
    const Stone oval = makeStone("oval", 1.4, 5.0, Xform(), "o");
    const double tilt = kPi / 3;  // 60 degrees out of the girdle plane
    struct Case {
        const Stone* stone;
        Vector3 direction;
        double want;
    };
    // The oval is 5 wide and 5 * 1.4 = 7 long, so it reaches 2.5 along x and 3.5 along y. Tilted
    // 60 degrees out of the plane these halve, as cos 60 = 0.5, giving 1.25 and 1.75. Straight up
    // or down nothing is left: the depth does not count.
    const Case cases[] = {
        {&r, {0, 0, 1}, 0.0},
        {&r, {0, 0, -1}, 0.0},
        {&r, {1, 0, 0}, 1.5},
        {&r, {0, 1, 0}, 1.5},
        {&oval, {1, 0, 0}, 2.5},
        {&oval, {0, 1, 0}, 3.5},
        {&oval, {-1, 0, 0}, 2.5},
        {&oval, {std::cos(tilt), 0, std::sin(tilt)}, 1.25},
        {&oval, {0, std::cos(tilt), std::sin(tilt)}, 1.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        EXPECT_NEAR(c.stone->extentToward(c.direction), c.want, 1e-6);
    }
    // Only the directions of the frame's axes count: a turned, moved oval
    // reaches along its own length.
    const Stone turned = makeStone("oval", 1.4, 5.0, at(4, 5, 6) * Xform::rotation(kPi / 2, {0, 0, 1}), "o");
    // The quarter turn about z swaps the two reaches, and the move to (4, 5, 6) adds nothing.
    EXPECT_NEAR(turned.extentToward({1, 0, 0}), 3.5, 1e-6);
    EXPECT_NEAR(turned.extentToward({0, 1, 0}), 2.5, 1e-6);
}

TEST(StoneRecord, ContainsTheSimplifiedSolid) {
    const double w = 2.0;
    const Stone s = round(w, at(10, 0, 0));
    const GemCut& cut = roundCut();
    const double table = cut.crown * w;
    // The girdle hangs below z = 0, so the culet lies a girdle plus a pavilion down.
    const double culet = -(cut.girdle + cut.pavilion) * w;
    const double R = w * outlineRadius(cut, 0);
    struct Case {
        const char* what;
        Point3 local;
        double tol;
        bool want;
    };
    // At table height the solid has narrowed to 0.56 of the outline radius R, so 0.55 is inside
    // and 0.57 outside. The tolerance widens the solid both upward and sideways. The culet and the
    // table plane themselves count as inside at tolerance 0.
    const Case cases[] = {
        {"culet", {0, 0, culet}, 0, true},
        {"just below the culet", {0, 0, culet - 0.01}, 0, false},
        {"just above the table", {0, 0, table + 0.01}, 0, false},
        {"just above the table, tol beyond the excess", {0, 0, table + 0.01}, 0.02, true},
        {"table plane within 0.56", {0.55 * R, 0, table}, 0, true},
        {"table plane beyond 0.56", {0.57 * R, 0, table}, 0, false},
        {"table plane beyond 0.56 within tol", {0.57 * R, 0, table}, 0.03, true},
        {"girdle top at the outline", {R - 1e-9, 0, 0}, 0, true},
        {"outside the girdle", {R + 0.01, 0, -0.01}, 0, false},
        {"outside the girdle within tol", {R + 0.01, 0, -0.01}, 0.02, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stone stands at x = 10, so contains has to undo the frame before it compares
        // anything.
        EXPECT_EQ(s.contains(Point3{10 + c.local.x, c.local.y, c.local.z}, c.tol), c.want);
    }
}

TEST(StoneRecord, ContainsIsFalseForASingularFrame) {
    // A frame scaled to 0 has no inverse, so a point cannot be taken into the stone's own
    // coordinates. The answer must be false even for the centre and with a tolerance of 1.
    const Stone s = round(2.0, Xform::scale(Point3::origin(), 0.0));
    for (const Point3& p : {Point3{0, 0, 0}, Point3{0.1, 0, 0}, Point3{0, 0, -0.5}})
        EXPECT_FALSE(s.contains(p, 1.0));
}

TEST(StoneRecord, SurfaceSamples) {
    const double w = 2.0;
    const Stone s = round(w);
    const GemCut& cut = roundCut();
    const std::vector<Point3> samples = s.surfaceSamples();
    // The order is part of the check: an outline point at the girdle top comes first, then one at
    // the girdle's lower edge, and the list ends with the culet and the middle of the table.
    ASSERT_EQ(samples.size(), 74u);
    EXPECT_NEAR(samples.front().x, w * outlineRadius(cut, 0), 1e-12);
    EXPECT_NEAR(samples.front().y, 0, 1e-12);
    EXPECT_NEAR(samples.front().z, 0, 1e-12);
    EXPECT_NEAR(samples[1].z, -cut.girdle * w, 1e-12);
    EXPECT_NEAR(samples[samples.size() - 2].z, -(cut.girdle + cut.pavilion) * w, 1e-12);
    EXPECT_NEAR(samples.back().x, 0, 1e-12);
    EXPECT_NEAR(samples.back().y, 0, 1e-12);
    EXPECT_NEAR(samples.back().z, cut.crown * w, 1e-12);
    EXPECT_EQ(makeStone("emerald", 1.4, 3, at(1, 1, 1), "e").surfaceSamples().size(), 74u);
}

TEST(StoneRecord, StonesClashSideBySide) {
    struct Case {
        double distance;
        double clearance;
        bool want;
    };
    // Two stones of radius 1 touch at distance 2.0, and touching is no clash. A clearance of 0.1
    // moves the limit to 2.1, while -0.2 permits an overlap down to 1.8, so 1.9 passes and 1.7
    // clashes.
    const Case cases[] = {
        {2.0, 0, false},  {1.9999, 0, true},  {2.099, 0.1, true},  {2.1, 0.1, false},
        {1.9, -0.2, false}, {1.7, -0.2, true}, {0.0, 0, true},      {0.0, -0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " clearance " << c.clearance);
        const Stone a = round(2.0);
        const Stone b = round(2.0, at(c.distance, 0, 0));
        EXPECT_EQ(stonesClash(a, b, c.clearance), c.want);
        EXPECT_EQ(stonesClash(b, a, c.clearance), c.want);
    }
}

TEST(StoneRecord, StonesClashBeyondTheirSizesNever) {
    const Stone a = makeStone("marquise", 2.0, 2.0, Xform::rotation(0.7, {1, 1, 0}), "a");
    // Centres 4.0 + 4.0 + 0.5 apart: beyond clearance + both full sizes.
    for (const double angle : {0.0, 0.5, 1.2, 2.0}) {
        // The marquise is 2 wide and 4 long. The centres are 8.51 apart, just past the limit of
        // 8.5, so the angle must not matter.
        const Stone b = makeStone("marquise", 2.0, 2.0, at(8.51, 0, 0) * Xform::rotation(angle, {0, 1, 0}), "b");
        EXPECT_FALSE(stonesClash(a, b, 0.5));
    }
}

TEST(StoneRecord, StonesClashBySamplesWhenTiltedOrStacked) {
    const Stone large = round(6.0);
    // Tilted 45 degrees, wholly inside the large stone's body.
    const Stone inside = round(1.0, at(0, 0, -0.8) * Xform::rotation(kPi / 4, {1, 0, 0}));
    // The surface of the large stone does not enter the small one. The clash can be seen only from
    // points of the small stone, whichever argument it is.
    EXPECT_TRUE(stonesClash(large, inside, 0));
    EXPECT_TRUE(stonesClash(inside, large, 0));
    // Stacked on the same axis well above the table: parallel but not side by side.
    const Stone above = round(1.0, at(0, 0, 5));
    EXPECT_FALSE(stonesClash(large, above, 0));
    EXPECT_FALSE(stonesClash(above, large, 0));
    // Stacked into the crown.
    const Stone inCrown = round(1.0, at(0, 0, 0.3));
    EXPECT_TRUE(stonesClash(large, inCrown, 0));
    EXPECT_TRUE(stonesClash(inCrown, large, 0));
}

TEST(StoneRecord, CellKeyWrapsForFarCells) {
    EXPECT_EQ(stoneCellKey(0, 0, 0), 0);
    EXPECT_EQ(stoneCellKey(1, 0, 0), 73856093);
    // A factor of -1 just negates the product, and the zero terms leave the exclusive-or
    // unchanged.
    EXPECT_EQ(stoneCellKey(0, -1, 0), -19349663);
    EXPECT_EQ(stoneCellKey(1, 1, 1), 73856093 ^ 19349663 ^ 83492791);
    // Far cells overflow a signed product; the key must still be the wrapped value.
    const std::int64_t far = std::int64_t{1} << 40;
    // 2^40 times 73856093 is past 2^63, so the product is formed in unsigned arithmetic, where
    // overflow wraps by definition, and then converted back.
    EXPECT_EQ(stoneCellKey(far, 0, 0), static_cast<std::int64_t>(static_cast<std::uint64_t>(far) * 73856093u));
}

TEST(StoneRecord, RoundDecimalsTakesHalvesAwayFromZero) {
    struct Case {
        double v;
        int decimals;
        double want;
    };
    // 2.5 and 0.125 are exact in binary, so these are real halves and show the direction of
    // rounding on both sides of zero.
    const Case cases[] = {
        {2.5, 0, 3}, {-2.5, 0, -3}, {0.125, 2, 0.13}, {-0.125, 2, -0.13},
        {-0.0199999, 3, -0.02}, {1234.5678, 1, 1234.6}, {1e9, 3, 1e9},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(roundDecimals(c.v, c.decimals), c.want) << c.v;
}

}  // namespace
}  // namespace gw
