/*
 * Checks how a region is split into islands, how a point is tested against it, and how a loop is
 * measured and sampled. The split is tried from both ends: islands() starts from a Region, while
 * collectIslands() is given a RegionTree built by hand, so its order and handling of loops can be
 * seen apart from any clean-up. The sign of loopArea() tells direction throughout: positive is
 * counter-clockwise, negative clockwise, and passing false to square() asks for the clockwise one.
 * The sampling tests rely on that direction, because normals are taken from the way a loop runs.
 */
#include "kernel/regions/region_islands.h"
#include "tests/kernel/regions/square_loop.h"

#include <gtest/gtest.h>

#include <utility>
#include <cmath>
#include <limits>
#include <string>

namespace gw {
namespace {

// A 10 mm square with a 6 mm hole holding a 2 mm island.
Region squareHoleIsland() {
    return regionFromPaths({square(0, 0, 10), square(2, 2, 6, false), square(4, 4, 2)}, false);
}

TEST(Islands, IslandInAHoleComesFirst) {
    const std::vector<Island> found = islands(squareHoleIsland());
    // The count is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_DOUBLE_EQ(loopArea(found[0].outer), 4.0);
    EXPECT_TRUE(found[0].holes.empty());
    EXPECT_DOUBLE_EQ(loopArea(found[1].outer), 100.0);
    ASSERT_EQ(found[1].holes.size(), 1u);
    // A hole keeps its clockwise direction, so its 6 by 6 area comes out negative.
    EXPECT_DOUBLE_EQ(loopArea(found[1].holes[0]), -36.0);
}

TEST(Islands, ClockwiseOnlyLoopGivesCounterClockwiseIsland) {
    Region cw;
    // Setting paths directly bypasses regionFromPaths, so islands() itself receives a clockwise
    // loop and has to turn it.
    cw.paths = {square(0, 0, 3, false)};
    const std::vector<Island> found = islands(cw);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(loopArea(found[0].outer), 9.0);
}

TEST(Islands, SeparatePiecesAndEmptyRegion) {
    const Region two{{square(0, 0, 1), square(5, 0, 2)}};
    const std::vector<Island> found = islands(two);
    ASSERT_EQ(found.size(), 2u);
    // Adding 1 and 4 keeps the check independent of which piece is listed first.
    EXPECT_DOUBLE_EQ(loopArea(found[0].outer) + loopArea(found[1].outer), 5.0);
    EXPECT_TRUE(islands(Region{}).empty());
}

TEST(CollectIslands, TakesLoopsAsTheyAreAndOrdersInnermostFirst) {
    // root -> A (outer) -> hole H -> B (outer in the hole); root -> C.
    RegionTree tree;
    // Directions are the reverse of the usual: a is clockwise although an outer, h
    // counter-clockwise although a hole. Role must therefore come from depth in the tree, not from
    // the sign of the area.
    const Loop2 a = square(0, 0, 10, false), h = square(1, 1, 8), b = square(2, 2, 2), c = square(20, 0, 1);
    // Node 0, the root, already exists in a fresh tree, so the first node pushed gets index 1.
    tree.nodes.push_back({a, {2}});     // 1
    tree.nodes.push_back({h, {3}});     // 2
    tree.nodes.push_back({b, {}});      // 3
    tree.nodes.push_back({c, {}});      // 4
    tree.nodes[0].children = {1, 4, 99};  // a stray index is skipped
    std::vector<Island> out{Island{square(50, 50, 1), {}}};
    collectIslands(tree, 0, out);
    ASSERT_EQ(out.size(), 4u);  // appended after what was there
    // b lies inside a's hole and so precedes a; c follows because it hangs from a later child of
    // the root.
    EXPECT_EQ(out[1].outer, b);
    EXPECT_EQ(out[2].outer, a);  // not re-oriented here
    ASSERT_EQ(out[2].holes.size(), 1u);
    EXPECT_EQ(out[2].holes[0], h);
    EXPECT_EQ(out[3].outer, c);
}

TEST(CollectIslands, DeepNestingNeedsNoRecursion) {
    constexpr std::size_t kDepth = 200000;  // outer, hole, outer, hole, ...
    RegionTree tree;
    for (std::size_t i = 1; i <= kDepth; ++i) {
        // Each node is the only child of the one before it, and its single point carries its own
        // index as x, so the checks below can tell which node ended up where.
        tree.nodes[i - 1].children.push_back(i);
        tree.nodes.push_back({{{double(i), 0}}, {}});
    }
    std::vector<Island> out;
    collectIslands(tree, 0, out);
    // Odd depths are outers and even depths their holes. The innermost outer is thus node 199999
    // and the outermost node 1, whose hole is node 2.
    ASSERT_EQ(out.size(), kDepth / 2);
    EXPECT_EQ(out.front().outer[0].x, double(kDepth - 1));
    EXPECT_EQ(out.back().outer[0].x, 1.0);
    EXPECT_EQ(out.back().holes[0][0].x, 2.0);
}

TEST(RegionContains, EdgesHolesAndIslands) {
    const Region r = squareHoleIsland();
    struct Case {
        double x, y;
        bool inside;
    };
    const Case cases[] = {
        {1, 1, true},          // in the ring
        {5, 0, true},          // on an edge
        {5, -5e-7, true},      // just outside, within 1e-6
        {5, -2e-6, false},     // outside
        {0, 0, true},          // on a corner
        {3, 3, false},         // in the hole
        {5, 5, true},          // on the island in the hole
        {2, 5, true},          // on the hole's edge
        {11, 5, false},        // beside the square
        {std::numeric_limits<double>::quiet_NaN(), 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(regionContains(r, c.x, c.y), c.inside);
    }
}

TEST(RegionContains, ShortLoopsAreSkipped) {
    // The point (5, 5) lies on the two-point loop and equals the one-point loop, so it would count
    // as an edge hit if short loops were examined.
    const Region r{{{{0, 0}, {10, 10}}, {{5, 5}}}};
    EXPECT_FALSE(regionContains(r, 5, 5));
    EXPECT_FALSE(regionContains(Region{}, 0, 0));
}

TEST(LoopLength, Perimeters) {
    EXPECT_DOUBLE_EQ(loopLength(square(0, 0, 1)), 4.0);
    EXPECT_DOUBLE_EQ(loopLength({}), 0.0);
    EXPECT_DOUBLE_EQ(loopLength({{3, 4}}), 0.0);
    EXPECT_DOUBLE_EQ(loopLength({{0, 0}, {3, 4}}), 10.0);  // there and back
}

TEST(SampleLoop, EvenSpacingRoundTheUnitSquare) {
    // 4 / 0.3 is 13.3, rounded up to 14 samples, so the real step of about 0.286 does not exceed
    // the spacing asked for.
    const LoopSample fine = sampleLoop(square(0, 0, 1), 0.3);
    ASSERT_EQ(fine.points.size(), 14u);
    ASSERT_EQ(fine.normals.size(), 14u);
    ASSERT_EQ(fine.along.size(), 14u);
    EXPECT_DOUBLE_EQ(fine.length, 4.0);
    for (std::size_t j = 0; j < 14; ++j) EXPECT_DOUBLE_EQ(fine.along[j], 4.0 / 14 * double(j));

    // A spacing longer than the loop still gives three samples, 4/3 apart. The second lies 1/3 up
    // the right edge; the third, at 8/3, is 2/3 along the top edge, which runs towards x = 0.
    const LoopSample coarse = sampleLoop(square(0, 0, 1), 10);
    ASSERT_EQ(coarse.points.size(), 3u);
    EXPECT_EQ(coarse.points[0], Point2(0, 0));
    EXPECT_NEAR(coarse.points[1].x, 1.0, 1e-15);
    EXPECT_NEAR(coarse.points[1].y, 1.0 / 3, 1e-15);
    EXPECT_NEAR(coarse.points[2].x, 1.0 / 3, 1e-15);
    EXPECT_NEAR(coarse.points[2].y, 1.0, 1e-15);
    EXPECT_EQ(coarse.normals[0], Vector2(0, -1));  // bottom edge, outward
    EXPECT_EQ(coarse.normals[1], Vector2(1, 0));
    EXPECT_EQ(coarse.normals[2], Vector2(0, 1));
    EXPECT_DOUBLE_EQ(coarse.along[2], 8.0 / 3);
}

TEST(SampleLoop, CornerSampleBelongsToTheEdgeBefore) {
    const LoopSample s = sampleLoop(square(0, 0, 1), 1);
    ASSERT_EQ(s.points.size(), 4u);
    EXPECT_EQ(s.points[1], Point2(1, 0));
    // Sample 1 sits on the corner (1, 0) and takes the normal of the bottom edge that ends there,
    // not of the right edge that starts there.
    EXPECT_EQ(s.normals[1], Vector2(0, -1));
    EXPECT_EQ(s.normals[2], Vector2(1, 0));
    // A clockwise hole's normals point into the hole, out of the metal.
    const LoopSample hole = sampleLoop(square(0, 0, 1, false), 1);
    EXPECT_EQ(hole.normals[0], Vector2(1, 0));
}

TEST(SampleLoop, ZeroLengthEdgeHasNoNormal) {
    // The repeated first point makes an edge of length zero. It adds nothing to the perimeter, so
    // there are still four samples, but sample 0 falls on it and gets a zero normal.
    const LoopSample s = sampleLoop({{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1);
    ASSERT_EQ(s.points.size(), 4u);
    EXPECT_EQ(s.points[0], Point2(0, 0));
    EXPECT_EQ(s.normals[0], Vector2(0, 0));
    EXPECT_EQ(s.normals[1], Vector2(0, -1));
}

TEST(SampleLoop, RefusedInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Loop2 loop;
        double spacing;
        const char* message;  // nullptr: empty without a message
    };
    const Case cases[] = {
        {{{0, 0}, {1, 1}}, 0.1, nullptr},
        {square(0, 0, 1), 0, "'spacing' must be a positive number"},
        {square(0, 0, 1), -1, "'spacing' must be a positive number"},
        {square(0, 0, 1), nan, "'spacing' must be a positive number"},
        {square(0, 0, 1), 1e-9,
         "'spacing' asks for more than 16777216 samples round the loop; use a larger 'spacing'"},
        {{{0, 0}, {nan, 0}, {1, 1}}, 0.1, "'loop' has a point that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        // The marker text shows whether the string was written at all: a loop that is merely too
        // short must leave it alone.
        std::string error = "untouched";
        const LoopSample s = sampleLoop(c.loop, c.spacing, &error);
        EXPECT_TRUE(s.points.empty());
        EXPECT_TRUE(s.normals.empty());
        EXPECT_TRUE(s.along.empty());
        EXPECT_EQ(s.length, 0.0);
        EXPECT_EQ(error, c.message ? c.message : "untouched");
    }
    std::string error = "untouched";
    // Success must not clear the string either; 4 / 0.5 gives exactly 8 samples.
    EXPECT_EQ(sampleLoop(square(0, 0, 1), 0.5, &error).points.size(), 8u);
    EXPECT_EQ(error, "untouched");
}

}  // namespace
}  // namespace gw
