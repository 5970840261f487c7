/*
 * Exercises prong placing for rows of round stones and the later filling of bare metal with more
 * stones. setterProngs returns the finished prongs and, when given a RowProngSteps, also exposes
 * its intermediate gap prongs and runs, so single stages can be tested. mergeRowProngs and the
 * fill rules are called directly on small made-up input. The last test runs in order: layoutRows
 * makes a RowSet, then fillRows changes that same set in place, which is why a copy is kept for
 * comparison.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stones/row_fill.h"
#include "kernel/stones/row_layout.h"
#include "kernel/stones/row_prongs.h"
#include "tests/kernel/stones/row_fixtures.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// The overlap of two circles along their centre line is the sum of the radii less the centre
// distance. With pd 0.5 and a stone of radius 0.5, a prong 0.6 from the stone's centre overlaps it
// by 0.25 + 0.5 - 0.6 = 0.15. The 1e-9 lets a prong placed exactly at the bite pass despite
// rounding.
bool holdsBoth(const Point2& q, const Circle2& a, const Circle2& b, double pd, const RowRules& rules) {
    auto holds = [&](const Circle2& s) {
        return pd / 2 + s.r - std::hypot(q.x - s.x, q.y - s.y) >= rules.bite - 1e-9;
    };
    return holds(a) && holds(b);
}

TEST(RowProngs, GapProngsOnlyWithinTheShareGap) {
    const RoomGrid grid = rowfix::flatGrid(-5, -5, 10, 1.0);
    const RowRules rules;
    struct Case {
        double gap;
        bool prongs;
    };
    // The limit itself still counts as close enough: 0.15 gets prongs and 0.16 does not.
    for (const Case c : {Case{0.16, false}, Case{0.15, true}}) {
        const std::vector<Circle2> stones = {{0, 0, 0.5}, {1 + c.gap, 0, 0.5}};
        RowProngSteps steps;
        setterProngs(stones, 0.5, grid, rules, {}, {}, &steps);
        int both = 0;
        for (const Point2& q : steps.gapProngs) both += holdsBoth(q, stones[0], stones[1], 0.5, rules);
        EXPECT_EQ(both, c.prongs ? 2 : 0) << c.gap;
        // Equal counts mean that no gap prong was recorded which fails to hold both stones.
        EXPECT_EQ(steps.gapProngs.size(), std::size_t(both)) << c.gap;
    }
}

// Five stones down a stroke that bends at the middle stone.
std::vector<Circle2> bentRow(double bendDeg) {
    // A step of 1.1 between stones of diameter 1 leaves gaps of 0.1, narrow enough for shared
    // prongs. The direction turns after stone 2 is stored, so stones 0 to 2 lie on one line and
    // stones 2 to 4 on the other.
    std::vector<Circle2> s;
    Point2 p{0, 0};
    double dir = 0;
    for (int k = 0; k < 5; ++k) {
        s.push_back({p.x, p.y, 0.5});
        if (k == 2) dir += bendDeg * kPi / 180;
        p = {p.x + 1.1 * std::cos(dir), p.y + 1.1 * std::sin(dir)};
    }
    return s;
}

TEST(RowProngs, ABendOfTenDegreesSplitsTheRun) {
    const RoomGrid grid = rowfix::flatGrid(-3, -4, 10, 0.8);
    const RowRules rules;
    struct Case {
        double bend;
        std::size_t runs;
    };
    for (const Case c : {Case{10, 2}, Case{5, 1}}) {
        RowProngSteps steps;
        // The five zeros put every stone on stroke 0, so only the bend can split the run.
        setterProngs(bentRow(c.bend), 0.5, grid, rules, {0, 0, 0, 0, 0}, {}, &steps);
        // Must be an ASSERT, since runs[1] is read below.
        ASSERT_EQ(steps.runs.size(), c.runs) << c.bend;
        if (c.runs == 2) {
            // The stone at the bend belongs to both runs: it ends the first one's last pair and
            // starts the second one's first pair.
            EXPECT_EQ(steps.runs[0].pairs.back().second, 2);
            EXPECT_EQ(steps.runs[1].pairs.front().first, 2);
        }
        for (const auto& run : steps.runs) {
            EXPECT_GE(run.reach[0], 0);
            EXPECT_LE(run.reach[0], 1.2);
        }
    }
    // Without stroke indices no runs are formed.
    RowProngSteps none;
    setterProngs(bentRow(10), 0.5, grid, rules, {}, {}, &none);
    EXPECT_TRUE(none.runs.empty());
}

TEST(RowProngs, ProngsSideBySideMergeBelowTwoDiameters) {
    const RoomGrid grid = rowfix::flatGrid(-3, -3, 6, 1.0);
    const RowRules rules;
    const std::vector<Circle2> stones = {{-0.6, 0, 0.5}, {0.6, 0, 0.5}};
    struct Case {
        double apart;  // in prong diameters
        std::size_t left;
    };
    for (const Case c : {Case{1.9, 1}, Case{2.0, 2}}) {
        // Half the distance between the two prongs: 1.9 diameters of 0.5 are 0.95, so they stand
        // at x -0.475 and 0.475. At 2.0 they are 1.0 apart, which is no longer below the limit,
        // and both stay.
        const double half = c.apart * 0.5 / 2;
        const std::vector<Point2> given = {{-half, 0.6}, {half, 0.6}};
        const std::vector<Point2> out = mergeRowProngs(stones, given, 0.5, grid, rules, {});
        ASSERT_EQ(out.size(), c.left) << c.apart;
        if (c.left == 1) {
            // The midpoint (0, 0.6) would not pass: it is about 0.85 from either stone's centre,
            // beyond the 0.75 at which the circles touch. The merged prong therefore has to move
            // in towards the gap.
            EXPECT_TRUE(holdsBoth(out[0], stones[0], stones[1], 0.5, rules));
        }
    }
}

TEST(RowProngs, ASingleStoneIsClosedAboutOrLeftEmpty) {
    const RowRules rules;
    const std::vector<Circle2> stone = {{0, 0, 0.5}};
    const RoomGrid roomy = rowfix::flatGrid(-3, -3, 6, 1.0);
    const std::vector<Point2> prongs = setterProngs(stone, 0.5, roomy, rules, {}, {});
    std::vector<int32_t> grips;
    std::vector<double> open;
    // Measures the finished prongs afresh, giving one grip count and one opening for each stone.
    rowGrips(stone, prongs, 0.5, rules, grips, open);
    EXPECT_GE(grips[0], 4);
    EXPECT_LE(open[0], rules.maxOpen + 1e-9);
    // No room anywhere: nothing can stand.
    const RoomGrid cramped = rowfix::flatGrid(-3, -3, 6, 0.1);
    EXPECT_TRUE(setterProngs(stone, 0.5, cramped, rules, {}, {}).empty());
}

TEST(RowProngs, FixedCirclesCountAsHoldersAndStay) {
    const RowRules rules;
    const RoomGrid roomy = rowfix::flatGrid(-3, -3, 6, 1.0);
    const std::vector<Circle2> stone = {{0, 0, 0.5}};
    std::vector<Circle2> fixed;
    // Four circles a quarter turn apart, each overlapping the stone by 0.25 + 0.5 - 0.65 = 0.1.
    // The 0.3 radian offset keeps them off the axes.
    for (int k = 0; k < 4; ++k)
        fixed.push_back({0.65 * std::cos(k * kPi / 2 + 0.3), 0.65 * std::sin(k * kPi / 2 + 0.3), 0.25});
    // An empty result shows two things: the fixed circles already hold the stone, and they are not
    // handed back among the new prongs.
    EXPECT_TRUE(setterProngs(stone, 0.5, roomy, rules, {}, fixed).empty());
}

TEST(RowFill, SizeAndAcceptanceRules) {
    struct SizeCase {
        double free, largest, size;
    };
    // The size is the free diameter taken down to a tenth and capped at the largest: 0.36 gives
    // 0.72, so 0.7, or 0.6 under a cap of 0.6. A hair of tolerance applies just below a tenth:
    // 0.6982 still makes 0.7, while 0.6978 drops to 0.6.
    for (const SizeCase c : {SizeCase{0.36, 2, 0.7}, SizeCase{0.36, 0.6, 0.6}, SizeCase{0.3489, 2, 0.6},
                             SizeCase{0.3491, 2, 0.7}})
        EXPECT_NEAR(fillSize(c.free, c.largest), c.size, 1e-12) << c.free;

    RowSet set;
    set.gold = 0.5;
    set.weak = 1;
    RowSet exact = set;
    // A gain of just 0.002 in gold is not enough; it has to be larger.
    exact.gold = set.gold - 0.002;
    EXPECT_FALSE(fillTakes(exact, set));
    RowSet more = set;
    more.gold = 0.49;
    EXPECT_TRUE(fillTakes(more, set));
    // Less gold does not make up for an additional weak stone.
    more.weak = 2;
    EXPECT_FALSE(fillTakes(more, set));
}

TEST(RowFill, FillsBareMetalWithHeldStonesOfNoStroke) {
    const auto lines = rowfix::letterH(0);
    const Region region = rowfix::bands(lines, 1.5);
    const RoomGrid grid = rowfix::roomGrid(region);
    const RowRules rules;
    // Only the left stroke is laid; the rest of the letter is bare.
    const std::vector<RowStroke> strokes = {{lines[0], {1.2}}};
    RowSet set = layoutRows(strokes, 0.5, grid, rules);
    ASSERT_TRUE(set.ok);
    const RowSet before = set;
    fillRows(set, grid, rules, 0.6, 1.0);
    ASSERT_GT(set.stones.size(), before.stones.size());
    EXPECT_LT(set.gold, before.gold - 0.002);
    EXPECT_LE(set.weak, before.weak);
    // New stones are appended, so the indices from the old count onwards are the filled ones.
    for (std::size_t i = before.stones.size(); i < set.stones.size(); ++i) {
        EXPECT_EQ(set.strokeOf[i], -1);
        const double size = 2 * set.stones[i].r;
        // Ten times the size must be a whole number, as fill sizes come in steps of 0.1.
        EXPECT_NEAR(size * 10, std::round(size * 10), 1e-9);
        EXPECT_GE(size, 0.6 - 1e-9);
        EXPECT_LE(size, 1.0 + 1e-9);
    }

    RowSet notOk;
    notOk.stones = {{0, 0, 0.5}};
    fillRows(notOk, grid, rules, 0.6, 1.0);
    EXPECT_EQ(notOk.stones.size(), 1u);
    // A smallest size above the largest leaves no size to try, so the set keeps its stone count.
    RowSet inverted = before;
    fillRows(inverted, grid, rules, 0.6, 0.5);
    EXPECT_EQ(inverted.stones.size(), before.stones.size());
}

}  // namespace
}  // namespace gw
