#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/regions/shapes.h"
#include "kernel/stones/working_setting.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

Prong2 bead(double x, double y, double d, double height, std::vector<int32_t> stones = {}) {
    Prong2 b;
    b.x = x;
    b.y = y;
    b.d = d;
    b.height = height;
    b.count = int32_t(stones.size());
    b.stones = std::move(stones);
    return b;
}

// Below the metal surface a tall enough bead's section is its foot
// cylinder, so bites come out exact: a bead of diameter 1 and height 0.6 on
// a stone of radius 0.5 bites 1.0 - distance.
ProngParams sunkRules() {
    ProngParams p;
    p.girdleHeight = -0.1;
    p.minBite = 0.125;
    p.maxBite = 0.375;
    p.bite = 0.25;
    return p;
}

Prong2 beadAt(double dist, double deg) {
    const double a = deg * kPi / 180;
    return bead(dist * std::cos(a), dist * std::sin(a), 1.0, 0.6);
}

TEST(WorkingSetting, StoneWithoutBeadsNamesBothProblems) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    Setting s({{0, 0, 0.5}}, {}, face, rules);
    const StoneSupport sup = s.evaluate(0);
    EXPECT_EQ(sup.grips, 0);
    EXPECT_EQ(sup.openingDeg, 360);
    EXPECT_FALSE(sup.facing);
    ASSERT_EQ(sup.problems.size(), 2u);
    EXPECT_EQ(sup.problems[0], "0 grips (3 needed, or 2 facing each other)");
    EXPECT_EQ(sup.problems[1], "360\u00b0 without a grip (150\u00b0 at most)");
}

TEST(WorkingSetting, GripLimitsAreInclusive) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    struct Case {
        double dist;  // bite = 1.0 - dist
        bool grips;
    };
    const Case cases[] = {
        {0.875, true},   // exactly minBite
        {0.625, true},   // exactly maxBite
        {0.876, false},  // just short
        {0.624, false},  // just too deep
    };
    for (const Case& c : cases) {
        // Two fixed grips at 120 and 240 degrees; the third is the one tried.
        Setting s({{0, 0, 0.5}}, {beadAt(0.75, 120), beadAt(0.75, 240), beadAt(c.dist, 0)}, face,
                  rules);
        ASSERT_TRUE(s.fault(s.beads[2]).empty()) << c.dist;
        EXPECT_NEAR(s.bite(s.beads[2], 0), 1.0 - c.dist, 1e-12);
        EXPECT_EQ(s.evaluate(0).grips, c.grips ? 3 : 2) << c.dist;
    }
}

TEST(WorkingSetting, FacingGripsHoldUnlessABeadBitesTooDeep) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    {
        Setting s({{0, 0, 0.5}}, {beadAt(0.75, 0), beadAt(0.75, 140)}, face, rules);
        const StoneSupport sup = s.evaluate(0);
        EXPECT_EQ(sup.grips, 2);
        EXPECT_TRUE(sup.facing);
        EXPECT_TRUE(sup.problems.empty());
    }
    {
        // 139 degrees apart: not facing, so both the count and the opening fail.
        Setting s({{0, 0, 0.5}}, {beadAt(0.75, 0), beadAt(0.75, 139)}, face, rules);
        const StoneSupport sup = s.evaluate(0);
        EXPECT_FALSE(sup.facing);
        ASSERT_EQ(sup.problems.size(), 2u);
        EXPECT_EQ(sup.problems[0], "2 grips (3 needed, or 2 facing each other)");
        EXPECT_EQ(sup.problems[1], "221\u00b0 without a grip (150\u00b0 at most)");
    }
    {
        // A third bead 0.5 mm deep (0.125 beyond maxBite + 0.05) over the stone.
        // Its section at the girdle is 0.2 mm round a centre 0.2 mm off the
        // stone's.
        Prong2 deep = bead(0, -0.2, 0.4, 0.6);
        Setting s({{0, 0, 0.5}}, {beadAt(0.75, 0), beadAt(0.75, 140), deep}, face, rules);
        const StoneSupport sup = s.evaluate(0);
        EXPECT_TRUE(sup.facing);
        ASSERT_EQ(sup.problems.size(), 1u);
        EXPECT_EQ(sup.problems[0], "a bead covers 0.50 mm of it (0.38 at most)");
    }
}

TEST(WorkingSetting, FaultTexts) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    struct Case {
        Prong2 b;
        const char* fault;
    };
    Prong2 onEdge = bead(5, 0, 0.6, 0.3);
    onEdge.atEdge = true;
    const Case cases[] = {
        {bead(6, 0, 0.6, 0.3), "off the metal"},
        {bead(0.45, 0, 0.6, 0.3), "over a stone"},
        {bead(4.8, 0, 0.6, 0.3), "over the edge"},
        // On the boundary: contained (within 1e-6 of an edge), and the edge
        // check is waived for a bead marked as standing at the edge.
        {onEdge, ""},
        {bead(2, 2, 0.6, 0.3), ""},
    };
    for (const Case& c : cases) {
        Setting s({{0, 0, 0.5}}, {}, face, rules);
        EXPECT_EQ(s.fault(c.b), c.fault) << c.b.x << "," << c.b.y;
    }
    // A bead squeezed between two stones keeps too little of its foot on
    // bare metal.
    ProngParams wide = rules;
    wide.outlineFactor = 0.99;
    wide.minFootOnMetal = 0.5;
    Setting s({{0, 0, 0.5}, {1.02, 0, 0.5}}, {}, face, wide);
    EXPECT_EQ(s.fault(bead(0.51, 0, 0.6, 0.3)), "root off the metal");
}

TEST(WorkingSetting, FitsRefusesADeepBiteElsewhereThatIsNoFault) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    // Stone 1 lies so that the bead meant for stone 0 bites it 0.425 mm,
    // 0.05 beyond maxBite.
    Setting s({{0, 0, 0.5}, {1.325, 0, 0.5}}, {}, face, rules);
    Prong2 b = bead(0.75, 0, 1.0, 0.6, {0});
    EXPECT_TRUE(s.fault(b).empty());
    EXPECT_NEAR(s.bite(b, 1), 0.425, 1e-12);
    EXPECT_FALSE(s.fits(b, 0));
}

TEST(WorkingSetting, SettleFindsTheStonesABeadReaches) {
    const Region face = boxRegion(-5, -5, 5, 5);
    ProngParams rules = sunkRules();
    Setting s({{0, 0, 0.5}, {1.5, 0, 0.5}, {0, 3, 0.5}}, {}, face, rules);
    Prong2 b = bead(0.75, 0, 1.0, 0, {7, 2, -1});
    s.settle(b);
    // Out-of-range indices go; stone 2 stays (already listed); 0 and 1 are
    // found by their bites; the list is ascending.
    EXPECT_EQ(b.stones, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(b.count, 3);
    EXPECT_DOUBLE_EQ(b.height, 0.28);  // heightRatio x mean size 1.0
}

TEST(WorkingSetting, RemoveKeepsABeadThatStillReachesAnotherStone) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    Setting s({{0, 0, 0.5}, {1.5, 0, 0.5}, {-3, 0, 0.5}},
              {bead(0.75, 0, 1.0, 0.6, {0}), bead(-3.75, 0, 1.0, 0.6, {2})}, face, rules);
    s.remove(0);
    ASSERT_EQ(s.beads.size(), 2u);
    EXPECT_EQ(s.beads[0].stones, (std::vector<int32_t>{1}));
    EXPECT_EQ(s.beads[0].count, 1);
    s.remove(2);
    EXPECT_EQ(s.beads.size(), 1u);  // the lone stone's bead holds nothing now
}

TEST(WorkingSetting, AttemptKeepsTakingTheStoneOutWhenNeighboursStayHeld) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    // Stone 1 is held by two facing beads of its own; stone 0 is not held.
    std::vector<Prong2> beads = {bead(1.5, 0.75, 1.0, 0.6), bead(1.5, -0.75, 1.0, 0.6)};
    Setting s({{0, 0, 0.5}, {1.5, 0, 0.5}}, beads, face, rules);
    ASSERT_TRUE(s.held(1));
    ASSERT_FALSE(s.held(0));
    EXPECT_TRUE(s.attempt(0, [&] { s.remove(0); }));
    EXPECT_FALSE(s.kept[0]);

    // A change that costs the held neighbour its beads is undone.
    Setting t({{0, 0, 0.5}, {1.5, 0, 0.5}}, beads, face, rules);
    EXPECT_FALSE(t.attempt(0, [&] {
        t.remove(0);
        t.beads.clear();
        t.dirty = true;
    }));
    EXPECT_TRUE(t.kept[0]);
    EXPECT_EQ(t.beads.size(), 2u);
}

TEST(WorkingSetting, AddBeadsHoldsALoneStone) {
    const Region face = boxRegion(-5, -5, 5, 5);
    for (bool keepSize : {false, true}) {
        ProngParams rules;
        rules.keepSize = keepSize;
        Setting s({{0, 0, 0.5}}, {}, face, rules);
        const int added = s.addBeads(0);
        EXPECT_GE(added, 2);
        EXPECT_EQ(std::size_t(added), s.beads.size());
        EXPECT_TRUE(s.held(0)) << keepSize;
        for (const Prong2& b : s.beads) {
            EXPECT_TRUE(s.fault(b).empty());
            EXPECT_EQ(b.stones, (std::vector<int32_t>{0}));
        }
    }
}

// Beads added one by one join the grids in place; after every stone the
// grids and the fault cache answer as freshly rebuilt ones do.
TEST(WorkingSetting, BeadsAddedInPlaceAnswerAsARebuild) {
    const Region face = boxRegion(-6, -6, 6, 6);
    ProngParams rules;
    std::vector<Circle2> field;
    for (int row = 0; row < 9; ++row)
        for (int col = 0; col < 9; ++col)
            field.push_back({-4.6 + 1.18 * col + (row % 2) * 0.59, -4.6 + 1.02 * row, row == 4 ? 0.4 : 0.5});
    Setting s(field, {}, face, rules);
    int added = 0;
    for (std::size_t stone = 0; stone < field.size(); ++stone) {
        added += s.addBeads(int32_t(stone));
        s.index();
        Setting fresh = s;
        fresh.dirty = true;
        fresh.index();
        ASSERT_EQ(s.faultCache.size(), s.beads.size());
        for (const Prong2& b : s.beads)
            for (const double w : {0.3, 1.0, 2.5}) {
                std::vector<int32_t> inPlace, rebuilt;
                s.forBeadsNear(b.x, b.y, w, [&](int32_t i) { inPlace.push_back(i); });
                fresh.forBeadsNear(b.x, b.y, w, [&](int32_t i) { rebuilt.push_back(i); });
                ASSERT_EQ(inPlace, rebuilt) << "stone " << stone;
            }
        for (std::size_t i = 0; i < s.beads.size(); ++i)
            EXPECT_EQ(s.fault(s.beads[i]), fresh.fault(fresh.beads[i]));
    }
    EXPECT_GT(added, 40);
}

TEST(WorkingSetting, DropFaultyKeepsTheOthersInOrder) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules = sunkRules();
    Setting s({{0, 0, 0.5}},
              {bead(6, 0, 0.6, 0.3), bead(2, 2, 0.6, 0.3), bead(0.1, 0, 0.6, 0.3), bead(-2, 2, 0.6, 0.3)},
              face, rules);
    EXPECT_EQ(s.dropFaulty(), 2);
    ASSERT_EQ(s.beads.size(), 2u);
    EXPECT_EQ(s.beads[0].x, 2);
    EXPECT_EQ(s.beads[1].x, -2);
}

}  // namespace
}  // namespace gw
