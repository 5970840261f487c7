/*
 * Checks the setting of round stones in rows along strokes of metal, from the lookup of room in a
 * grid to a laid, filled and scored set. A Letter bundles a metal region, its grid of distances to
 * the edge and its strokes. layoutRows turns strokes, grid and a prong diameter into a RowSet,
 * fillRows then adds loose-standing stones to that same set, and RowScorer places prongs and takes
 * the counts for stones already given. The benchmark layouts are held to recorded numbers, while
 * the scoring tests compare against a separate count or a second way of scoring.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stones/row_fill.h"
#include "kernel/stones/row_layout.h"
#include "kernel/stones/row_prongs.h"
#include "tests/kernel/stones/row_fixtures.h"

namespace gw {
namespace {

// Three columns by two rows, stored row by row: 1 2 3 at y = 2 and 4 5 6 at y = 2.5, with x
// running from 1 to 2.
RoomGrid tinyGrid() {
    RoomGrid g;
    g.originX = 1;
    g.originY = 2;
    g.cell = 0.5;
    g.cols = 3;
    g.rows = 2;
    g.values = {1, 2, 3, 4, 5, 6};
    return g;
}

TEST(RoomGrid, AtAnswersInsideFullCellsOnly) {
    const RoomGrid g = tinyGrid();
    struct Case {
        Point2 p;
        double want;
    };
    // Inside a cell the answer blends its four nodes, so the middle of the first cell is (1 + 2 +
    // 4 + 5) / 4 = 3. A point on the last column or row has no further node to blend with and gets
    // -1, like a point outside.
    const Case cases[] = {
        {{1, 2}, 1},           // node (0, 0)
        {{1.25, 2}, 1.5},      // halfway along the first row
        {{1.25, 2.25}, 3},     // middle of the first cell
        {{2, 2}, -1},          // the last column
        {{1.5, 2.5}, -1},      // the last row
        {{0.999, 2.1}, -1},    // left of the origin
        {{1.1, 1.999}, -1},    // below the origin
        {{NAN, 2.1}, -1},      // not a number
        {{1e300, 2.1}, -1},    // far away: no overflowing index
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(g.at(c.p), c.want) << c.p.x << ", " << c.p.y;
}

TEST(RoomGrid, MalformedGridsAnswerMinusOne) {
    // The values are cut to match the smaller size, so the single column is the only thing wrong
    // with this grid; the single row below is made the same way.
    RoomGrid oneColumn = tinyGrid();
    oneColumn.cols = 1;
    oneColumn.values = {1, 2};
    RoomGrid oneRow = tinyGrid();
    oneRow.rows = 1;
    oneRow.values = {1, 2, 3};
    RoomGrid shortValues = tinyGrid();
    shortValues.values.pop_back();
    RoomGrid zeroCell = tinyGrid();
    zeroCell.cell = 0;
    RoomGrid nanCell = tinyGrid();
    nanCell.cell = NAN;
    for (const RoomGrid* g : {&oneColumn, &oneRow, &shortValues, &zeroCell, &nanCell}) {
        // The first node has a stored value in each of these grids, yet a malformed grid must
        // refuse even that one.
        EXPECT_EQ(g->at({1, 2}), -1);
        EXPECT_EQ(g->at({1.1, 2.1}), -1);
    }
}

TEST(RowSet, SelfAssignmentKeepsEverything) {
    RowSet s;
    s.ok = true;
    s.stones = {{1, 2, 0.5}};
    s.strokeOf = {0};
    s.prongs = {{1, 3}};
    s.gold = 0.25;
    // Assigning through a reference keeps compilers from warning about a plain s = s.
    RowSet& alias = s;
    s = alias;
    EXPECT_TRUE(s.ok);
    ASSERT_EQ(s.stones.size(), 1u);
    EXPECT_EQ(s.stones[0].y, 2);
    EXPECT_EQ(s.prongs.size(), 1u);
    EXPECT_EQ(s.gold, 0.25);
}

struct Letter {
    Region region;
    RoomGrid grid;
    std::vector<RowStroke> strokes;
};

// Lays a band 1.5 wide round the centre lines, so a stone on a line has about 0.75 of room to
// either side. Each stroke gets the same list of sizes, which are diameters: 1.3 becomes a radius
// of 0.65.
Letter makeLetter(const std::vector<std::vector<Point2>>& lines, std::vector<double> sizes) {
    Letter l;
    l.region = rowfix::bands(lines, 1.5);
    l.grid = rowfix::roomGrid(l.region);
    for (const auto& line : lines) l.strokes.push_back({line, sizes});
    return l;
}

// Built once on first use, since filling the grid takes a distance for each node. The tests share
// it as const; one that needs other strokes takes a copy.
const Letter& letterH() {
    static const Letter h = makeLetter(rowfix::letterH(0), {1.3, 1.1});
    return h;
}

TEST(RowLayout, NoStrokesGiveAnEmptyUnscoredSet) {
    const RowSet s = layoutRows({}, 0.5, letterH().grid, RowRules{});
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.stones.empty());
    // Gold is the bare share of the metal, so with nothing laid it is 1.
    EXPECT_EQ(s.gold, 1);
}

TEST(RowLayout, FixedCountsKeepTheFirstStonesOrLeaveTheStrokeBare) {
    const Letter& h = letterH();
    // Each entry fixes one stroke as size, number of stones and shift along the line. A count of
    // 1000 is more than a stroke can hold and so means as many as fit; a count of 0 leaves the
    // stroke bare.
    const std::vector<std::array<double, 3>> fixed = {{1.2, 2, 0}, {1.2, 0, 0}, {1.0, 1000, 0}};
    const RowSet s = layoutRows(h.strokes, 0.5, h.grid, RowRules{}, &fixed);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.bareStrokes, 1);
    int first = 0, second = 0;
    for (int32_t k : s.strokeOf) {
        first += k == 0;
        second += k == 1;
    }
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    // The first stone of stroke 0 sits half a stone up the stroke.
    EXPECT_NEAR(s.stones[0].y, 0.6, 1e-9);
    EXPECT_EQ(s.grips.size(), s.stones.size());
}

TEST(RowLayout, ALaterStrokeSlidesPastAnEarlierStrokesStones) {
    const Letter& h = letterH();
    const RowRules rules;
    // The crossbar starts on the left stroke's centre line, where that
    // stroke's stones stand.
    const std::vector<std::array<double, 3>> fixed = {{1.2, 1000, 2.35}, {0, 0, 0}, {1.0, 1000, 0}};
    const RowSet s = layoutRows(h.strokes, 0.5, h.grid, rules, &fixed);
    ASSERT_TRUE(s.ok);
    // Starts at the size as a mark for "not found", which the assertion after the loop catches.
    std::size_t firstBar = s.stones.size();
    for (std::size_t i = 0; i < s.stones.size(); ++i)
        if (s.strokeOf[i] == 2) {
            firstBar = i;
            break;
        }
    ASSERT_LT(firstBar, s.stones.size());
    const Circle2& b = s.stones[firstBar];
    // The crossbar starts at x = 0 and its stones have radius 0.5, so an unmoved first stone would
    // stand at 0.5. What lies beyond that must be a whole number of steps of 0.01, and at least
    // one.
    const double steps = (b.x - 0.5) / 0.01;  // arc position r + shift + k * 0.01
    EXPECT_GT(steps, 0.5);
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    // Stones may come 0.005 closer than the rule's gap, so the limit here and in the search for a
    // clash below is gap - 0.005.
    for (std::size_t i = 0; i < firstBar; ++i)
        EXPECT_GE(std::hypot(b.x - s.stones[i].x, b.y - s.stones[i].y) - b.r - s.stones[i].r,
                  rules.gap - 0.005 - 1e-9);
    // One step less would have come too close.
    bool clash = false;
    for (std::size_t i = 0; i < firstBar; ++i)
        clash = clash || std::hypot(b.x - 0.01 - s.stones[i].x, b.y - s.stones[i].y) - b.r - s.stones[i].r <
                             rules.gap - 0.005;
    // The stone may have been held back by a neighbour or by too little room to the metal's edge;
    // either one explains why it did not stop a step earlier.
    EXPECT_TRUE(clash || h.grid.at({b.x - 0.01, b.y}) < b.r + rules.rim - 1e-9);
}

// A set with just the figures the comparison is tried on; its prongs are default points, there for
// their number.
RowSet counted(int prongs, int threeProng, double gold) {
    RowSet s;
    s.ok = true;
    s.prongs.resize(std::size_t(prongs));
    s.threeProng = threeProng;
    s.gold = gold;
    return s;
}

TEST(RowLayout, LayoutOrderTable) {
    struct Case {
        RowSet candidate, incumbent;
        bool better;
        const char* what;
    };
    // Less gold wins when the difference passes 0.0005: 0.4999 beats 0.5006 despite one prong
    // more. Within that margin, as with 0.5003 against 0.5, fewer threeProng decides, and then
    // fewer prongs.
    const Case cases[] = {
        {counted(8, 1, 0.5003), counted(9, 1, 0.5), true, "fewer prongs, equal threeProng, small gold"},
        {counted(8, 2, 0.5003), counted(9, 1, 0.5), false, "fewer prongs but more threeProng"},
        {counted(9, 1, 0.5), counted(9, 1, 0.5), false, "a full tie keeps the incumbent"},
        {counted(9, 1, 0.4999), counted(8, 1, 0.5006), true, "gold beyond 0.0005 first"},
        {counted(9, 0, 0.5), counted(8, 1, 0.5), true, "threeProng before prongs"},
    };
    for (const Case& c : cases) EXPECT_EQ(betterRows(c.candidate, c.incumbent), c.better) << c.what;
    // One loose stone outweighs everything else: this set has far less gold and fewer prongs, and
    // still loses.
    RowSet loose = counted(1, 0, 0.1);
    loose.loose = 1;
    EXPECT_TRUE(betterRows(counted(9, 1, 0.9), loose));
    EXPECT_TRUE(betterRows(counted(9, 1, 0.9), RowSet{}));
}

TEST(RowLayout, TwoFacingProngsHoldOnlyExemptStones) {
    struct Case {
        int32_t stroke;
        uint8_t shortFlag;
        int weak, loose;
    };
    // Two prongs are enough for a stone on a short stroke or for a filling stone, whose stroke is
    // -1. The same stone on an ordinary stroke is weak. None of the three is loose.
    const Case cases[] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        RowSet s;
        s.stones = {{0, 0, 0.5}};
        s.strokeOf = {c.stroke};
        // Indexed by stroke, not by stone, so a filling stone has no entry of its own here.
        s.shortStroke = {c.shortFlag};
        s.grips = {2};
        // Two prongs facing each other leave about half a turn open on either side, hence an angle
        // near 180.
        s.open = {185};
        rowCounts(s, RowRules{});
        EXPECT_EQ(s.weak, c.weak) << c.stroke << " " << int(c.shortFlag);
        EXPECT_EQ(s.loose, c.loose);
        // An exempt stone is counted under threeProng although it has two grips; a weak one is
        // not.
        EXPECT_EQ(s.threeProng, c.weak == 0 ? 1 : 0);
    }
}

TEST(RowLayout, LetterHIsSetWithHeldStonesOnEveryStroke) {
    const Letter& h = letterH();
    const RowSet s = layoutRows(h.strokes, 0.5, h.grid, RowRules{});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.bareStrokes, 0);
    EXPECT_EQ(s.loose, 0);
    EXPECT_GE(s.stones.size(), 10u);
    // Each centre needs its own radius plus the rim in room, or the stone would break through the
    // edge of the metal.
    for (const Circle2& c : s.stones) EXPECT_GE(h.grid.at({c.x, c.y}), c.r + RowRules{}.rim - 1e-6);
    EXPECT_LT(s.gold, 0.6);
}

// Digest of a laid set: stone and prong counts, gold, and plain and
// index-weighted sums of the stones' centres and radii.
struct LayoutDigest {
    std::size_t stones, prongs;
    double gold, sumX, sumY, sumR, weightedX, weightedY;
};

// Plain sums stay the same when two stones swap places, so the sums weighted by position guard the
// order as well. The tolerances grow with the number of stones and the weights, allowing each
// stone an error of 1e-9. A differing stone count ends only this helper, and the calling test goes
// on.
void expectDigest(const RowSet& s, const LayoutDigest& want, const char* what) {
    ASSERT_EQ(s.stones.size(), want.stones) << what;
    EXPECT_EQ(s.prongs.size(), want.prongs) << what;
    EXPECT_NEAR(s.gold, want.gold, 1e-12) << what;
    double sx = 0, sy = 0, sr = 0, wx = 0, wy = 0, weights = 0;
    for (std::size_t k = 0; k < s.stones.size(); ++k) {
        const Circle2& c = s.stones[k];
        sx += c.x;
        sy += c.y;
        sr += c.r;
        wx += double(k + 1) * c.x;
        wy += double(k + 1) * c.y;
        weights += double(k + 1);
    }
    const double n = double(s.stones.size());
    EXPECT_NEAR(sx, want.sumX, 1e-9 * n) << what;
    EXPECT_NEAR(sy, want.sumY, 1e-9 * n) << what;
    EXPECT_NEAR(sr, want.sumR, 1e-9 * n) << what;
    EXPECT_NEAR(wx, want.weightedX, 1e-9 * weights) << what;
    EXPECT_NEAR(wy, want.weightedY, 1e-9 * weights) << what;
}

// Joins the letters into one list of strokes, numbered on from letter to letter: in "HAS" the H
// has strokes 0 to 2, the A 3 to 5 and the S 6.
Letter benchWord(const std::vector<std::vector<std::vector<Point2>>>& letters) {
    std::vector<std::vector<Point2>> lines;
    for (const auto& l : letters) lines.insert(lines.end(), l.begin(), l.end());
    return makeLetter(lines, {1.3, 1.2, 1.1, 1.0});
}

// The letter H with the four sizes of the row benchmark, laid and filled:
// the layout found by the plain search, stone by stone.
TEST(RowLayout, BenchmarkLetterHKeepsItsLayout) {
    const Letter h = benchWord({rowfix::letterH(0)});
    RowSet s = layoutRows(h.strokes, 0.5, h.grid, RowRules{});
    // The sums can be checked against the table below: five stones at x = 4 plus 1.11 and 2.46
    // give 23.57, and six radii of 0.5 with seven of 0.65 give 7.55.
    expectDigest(s, {13, 32, 0.36034828277244141, 23.57, 45.9500000159, 7.55, 225.3, 351.9500000823}, "laid");
    // Fills with stones of diameter 0.6 to 0.9. They are appended after the 13 laid ones with
    // stroke -1, here four of them with radii from 0.3 to 0.45, and gold falls from about 0.36 to
    // 0.26.
    fillRows(s, h.grid, RowRules{}, 0.6, 0.9);
    struct Stone {
        double x, y, r;
        int32_t stroke;
    };
    const Stone want[] = {
        {0, 0.95, 0.5, 0},
        {0, 2.0000000010, 0.5, 0},
        {0, 3.0500000020, 0.5, 0},
        {0, 4.1000000029, 0.5, 0},
        {0, 5.1500000039, 0.5, 0},
        {0, 6.2000000049, 0.5, 0},
        {4, 0.8, 0.65, 1},
        {4, 2.15, 0.65, 1},
        {4, 3.5, 0.65, 1},
        {4, 4.85, 0.65, 1},
        {4, 6.2000000013, 0.65, 1},
        {1.11, 3.5, 0.65, 2},
        {2.46, 3.5, 0.65, 2},
        {-0.0792893050, -0.0792893050, 0.45, -1},
        {-0.1169442575, 7.1169442575, 0.35, -1},
        {3.9712132001, -0.3487867999, 0.3, -1},
        {3.9712132001, 7.3912132001, 0.3, -1},
    };
    // Must hold before the loop, which reads both lists by the same index.
    ASSERT_EQ(s.stones.size(), std::size(want));
    EXPECT_EQ(s.prongs.size(), 40u);
    EXPECT_NEAR(s.gold, 0.26425264321746944, 1e-12);
    for (std::size_t k = 0; k < std::size(want); ++k) {
        EXPECT_NEAR(s.stones[k].x, want[k].x, 1e-9) << k;
        EXPECT_NEAR(s.stones[k].y, want[k].y, 1e-9) << k;
        EXPECT_NEAR(s.stones[k].r, want[k].r, 1e-9) << k;
        EXPECT_EQ(s.strokeOf[k], want[k].stroke) << k;
    }
}

// The word "HAS" of the row benchmark, laid and filled: three letters whose
// rows are found together, checked by digest.
TEST(RowLayout, BenchmarkWordHASKeepsItsLayout) {
    const Letter word = benchWord({rowfix::letterH(0), rowfix::letterA(6), rowfix::letterS(12)});
    RowSet s = layoutRows(word.strokes, 0.5, word.grid, RowRules{});
    expectDigest(s,
                 {40, 98, 0.38517916102578087, 323.4428863923, 134.7196431238, 21.5, 8927.3370630810,
                  2641.3523363882},
                 "laid");
    // Ten stones join the 40 laid ones, and the digest is taken over the whole set again.
    fillRows(s, word.grid, RowRules{}, 0.6, 0.9);
    expectDigest(s,
                 {50, 113, 0.3135731886669329, 405.2187130463, 183.2830399214, 24.9, 12762.1457807572,
                  4894.2432335041},
                 "filled");
    EXPECT_EQ(s.weak, 0);
    EXPECT_EQ(s.loose, 0);
    EXPECT_EQ(s.threeProng, 9);
    EXPECT_EQ(s.doubled, 11);
}

// Gold counts each metal node once, however many stones and prongs cover
// it: overlapping circles, circles reaching past the grid and tiny ones
// between nodes, checked against a count node by node.
TEST(RowLayout, GoldCountsEachCoveredMetalNodeOnce) {
    const Letter& h = letterH();
    RowSet s;
    s.prongDiameter = 0.5;
    // The first two stones stand 0.9 apart with radii of 0.6 and so overlap. The one at (-2.1,
    // -2.1) hangs over the grid's corner, and the radius 0.009 is less than half the pitch of
    // 0.02, so that circle can slip between nodes.
    s.stones = {{0, 1, 0.6}, {0, 1.9, 0.6}, {0.3, 1.4, 0.35}, {4.013, 6.5, 0.65}, {-2.1, -2.1, 0.7},
                {2.0007, 3.5, 0.009}, {1.2, 3.51, 0.5}};
    s.strokeOf = {0, 0, -1, 1, -1, 2, 2};
    RowScorer scorer(h.grid, RowRules{});
    scorer.score(s);
    ASSERT_TRUE(s.ok);
    // Prongs cover metal just as stones do, so they join the list as circles of half the prong
    // diameter.
    std::vector<Circle2> circles = s.stones;
    for (const Point2& q : s.prongs) circles.push_back({q.x, q.y, s.prongDiameter / 2});
    int64_t metal = 0, bare = 0;
    const RoomGrid& g = h.grid;
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.cols; ++i) {
            // Only nodes with positive room are metal; zero and below lie on or outside the edge.
            if (!(g.values[std::size_t(j) * std::size_t(g.cols) + std::size_t(i)] > 0)) continue;
            ++metal;
            const double x = g.originX + double(i) * g.cell, y = g.originY + double(j) * g.cell;
            bool hit = false;
            for (const Circle2& c : circles) hit = hit || (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= c.r * c.r;
            bare += hit ? 0 : 1;
        }
    // Exact equality is fair here, since both sides divide the same two whole numbers when the
    // counts agree.
    EXPECT_EQ(s.gold, double(bare) / double(metal));
    EXPECT_EQ(s.metalArea, g.cell * g.cell * double(metal));
}

// Scoring group by group gives the scores of one placement and the same
// prongs, only listed group after group: layouts of several letters (whose
// groups are placed apart), with filling stones, and a stroke crossing
// between two bands of metal, so that its stones fall into two groups with
// a stone of the other between them.
TEST(RowLayout, ScoringByGroupsMatchesOnePlacement) {
    const Letter word = benchWord({rowfix::letterH(0), rowfix::letterA(6), rowfix::letterS(12)});
    std::vector<RowSet> sets;
    // Each list has seven entries, one for each stroke of the word. Two lists, two prong
    // diameters, and each layout with and without filling stones make eight sets.
    for (const std::vector<std::array<double, 3>>& fixed : std::vector<std::vector<std::array<double, 3>>>{
             {{1.2, 1000, 0.2}, {1.2, 1000, 0.2}, {1.0, 1000, 0}, {1.1, 1000, 0.1}, {1.1, 1000, 0},
              {1.0, 2, 0}, {1.3, 1000, 0.3}},
             {{1.3, 3, 0}, {0, 0, 0}, {1.0, 1000, 0.05}, {1.0, 1000, 0.4}, {1.2, 1000, 0.2},
              {1.0, 1000, 0}, {1.0, 1000, 0}}})
        for (double pd : {0.4, 0.55}) {
            RowSet s = layoutRows(word.strokes, pd, word.grid, RowRules{}, &fixed);
            ASSERT_TRUE(s.ok);
            sets.push_back(s);
            // Filling stones at the left foot of the H and the right foot of the A, so both
            // letters' groups have one. The scores the set carries from the layout no longer fit
            // it, but check scores its own copies.
            s.stones.push_back({-0.1, -0.1, 0.4});
            s.strokeOf.push_back(-1);
            s.stones.push_back({10.0, -0.2, 0.35});
            s.strokeOf.push_back(-1);
            sets.push_back(s);
        }
    // Two bars whose bands end at 3.75 and 4.25, leaving 0.5 without metal between them.
    const Letter bands = makeLetter({{{0, 0}, {3, 0}}, {{5, 0}, {8, 0}}}, {1.0});
    RowSet across;
    across.prongDiameter = 0.5;
    // The stones alternate between the bars, and the third belongs to the left bar although the
    // second stands on the right. Groups therefore cannot be taken as unbroken runs of the list.
    across.stones = {{1, 0, 0.5}, {6, 0, 0.5}, {2.05, 0, 0.5}, {7.05, 0, 0.5}};
    across.strokeOf = {0, 0, 0, 1};
    across.shortStroke = {0, 0};

    RowScorer wordScorer(word.grid, RowRules{}), bandScorer(bands.grid, RowRules{});
    // Scores two copies of one set, in one go and group by group, and returns whether the prongs
    // came out in a different order. The counts must agree exactly, while the prongs are sorted by
    // position first because their order may differ.
    auto check = [](RowScorer& scorer, const RowSet& laid, std::size_t k) {
        RowSet whole = laid, grouped = laid;
        scorer.score(whole);
        scorer.scoreByGroups(grouped);
        EXPECT_EQ(grouped.grips, whole.grips) << k;
        EXPECT_EQ(grouped.open, whole.open) << k;
        EXPECT_EQ(grouped.weak, whole.weak) << k;
        EXPECT_EQ(grouped.loose, whole.loose) << k;
        EXPECT_EQ(grouped.threeProng, whole.threeProng) << k;
        EXPECT_EQ(grouped.doubled, whole.doubled) << k;
        EXPECT_EQ(grouped.widestOpen, whole.widestOpen) << k;
        EXPECT_EQ(grouped.gold, whole.gold) << k;
        auto byPosition = [](std::vector<Point2> p) {
            std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) {
                return std::tie(a.x, a.y) < std::tie(b.x, b.y);
            });
            return p;
        };
        EXPECT_EQ(byPosition(grouped.prongs), byPosition(whole.prongs)) << k;
        return grouped.prongs != whole.prongs;
    };
    // The letters are placed apart: their prongs come letter by letter, not
    // in the order one placement adds them.
    std::size_t reordered = 0;
    for (std::size_t k = 0; k < sets.size(); ++k) reordered += check(wordScorer, sets[k], k) ? 1 : 0;
    // Without at least one reordered set, the letters would not have been placed apart and the
    // comparison would prove little.
    EXPECT_GT(reordered, 0u);
    check(bandScorer, across, sets.size());
}

// A scorer keeps the rules it was made with, so one made from a temporary
// (or from rules changed afterwards) still scores by them.
TEST(RowLayout, AScorerKeepsItsOwnRules) {
    const Letter& h = letterH();
    const std::vector<std::array<double, 3>> fixed = {{1.3, 1000, 0}, {1.1, 3, 0}, {0, 0, 0}};
    const RowSet laid = layoutRows(h.strokes, 0.5, h.grid, RowRules{}, &fixed);
    ASSERT_TRUE(laid.ok);
    RowRules rules;
    RowScorer scorer(h.grid, rules);
    // Changed after the scorer was made. Scoring must still match the layout found with the
    // default rules, which it would not if the scorer merely referred to this variable.
    rules.bite = 0.3;
    rules.maxOpen = 10;
    RowSet s = laid;
    scorer.score(s);
    EXPECT_EQ(s.prongs, laid.prongs);
    EXPECT_EQ(s.grips, laid.grips);
    EXPECT_EQ(s.weak, laid.weak);
    EXPECT_EQ(s.gold, laid.gold);
}

TEST(RowLayout, ParallelTrialsMatchSerialOnes) {
    // The left stroke and the crossbar: a join, a stroke end and bare metal
    // for the filling, at a fraction of the whole letter's cost.
    Letter h = letterH();
    // The list is built in full from copies of the points before it replaces the strokes being
    // read. The grid still covers the whole letter, so the right-hand stroke remains as bare metal
    // to fill.
    h.strokes = {{h.strokes[0].points, {1.2}}, {h.strokes[2].points, {1.0}}};
    const double sizes[4] = {0.4, 0.45, 0.5, 0.55};
    RowSet serial[4], parallel[4];
    for (int k = 0; k < 4; ++k) {
        serial[k] = layoutRows(h.strokes, sizes[k], h.grid, RowRules{});
        fillRows(serial[k], h.grid, RowRules{}, 0.6, 0.9);
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            parallel[k] = layoutRows(h.strokes, sizes[k], h.grid, RowRules{});
            fillRows(parallel[k], h.grid, RowRules{}, 0.6, 0.9);
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(serial[k].stones.size(), parallel[k].stones.size()) << sizes[k];
        for (std::size_t i = 0; i < serial[k].stones.size(); ++i) {
            EXPECT_EQ(serial[k].stones[i].x, parallel[k].stones[i].x);
            EXPECT_EQ(serial[k].stones[i].y, parallel[k].stones[i].y);
            EXPECT_EQ(serial[k].stones[i].r, parallel[k].stones[i].r);
        }
        EXPECT_EQ(serial[k].strokeOf, parallel[k].strokeOf);
        ASSERT_EQ(serial[k].prongs.size(), parallel[k].prongs.size());
        for (std::size_t i = 0; i < serial[k].prongs.size(); ++i)
            EXPECT_EQ(serial[k].prongs[i], parallel[k].prongs[i]);
        EXPECT_EQ(serial[k].gold, parallel[k].gold);
    }
}

TEST(RowTrace, LinesReachStandardErrorWhenTheVariableIsSetEmpty) {
    const Letter& h = letterH();
    // Being set is what turns the trace on; an empty value counts too.
    ASSERT_EQ(setenv("VORLIK_DEBUG_ROWS", "", 1), 0);
    testing::internal::CaptureStderr();
    RowSet s = layoutRows({h.strokes[0]}, 0.5, h.grid, RowRules{});
    fillRows(s, h.grid, RowRules{}, 0.6, 1.0);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VORLIK_DEBUG_ROWS");
    // The pattern is tied to the start of the captured text, so the layout's summary must be the
    // first line. Counts and times vary from run to run and are matched by form only.
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(^layoutRows prong 0\.50: 1 strokes, \d+ evaluations, \d+ ms\n)")))
        << err.substr(0, 200);
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(\nfill -?\d+\.\d{3} -?\d+\.\d{3} size \d\.\d: weak \d+->\d+ gold \d\.\d{3}->\d\.\d{3} grips \d+ open \d+\n)")))
        << err.substr(0, 400);

    // With the variable gone, the same process must fall silent, so the setting cannot be
    // remembered from the first call.
    testing::internal::CaptureStderr();
    layoutRows({h.strokes[0]}, 0.5, h.grid, RowRules{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace gw
