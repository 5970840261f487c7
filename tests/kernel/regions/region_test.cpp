/*
 * Checks how regions are cleaned, combined, measured, offset and simplified. Loops handed to
 * regionFromPaths are put on a grid of 16384 steps per millimetre and resolved by a fill rule,
 * after which outers run counter-clockwise and holes clockwise. A Region filled directly keeps its
 * loops raw, and several tests use that to show which operations clean their input and which leave
 * it alone. Most results are judged by signed area, where a clockwise loop counts as negative, so
 * a wrong direction shows up as a wrong number.
 */
#include "kernel/regions/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/regions/region_islands.h"
#include "tests/kernel/regions/square_loop.h"

namespace gw {
namespace {

std::size_t pointCount(const Region& r) {
    std::size_t n = 0;
    for (const Loop2& loop : r.paths) n += loop.size();
    return n;
}

// Compares exactly, without a tolerance. That suits grid points, since a multiple of 1/16384 of
// this size is held exactly in a double.
bool hasPoint(const Region& r, Point2 p) {
    for (const Loop2& loop : r.paths)
        for (const Point2& q : loop)
            if (q == p) return true;
    return false;
}

TEST(RegionFromPaths, OverlappingSquaresByFillRule) {
    const Loops2 loops{square(0, 0, 10), square(5, 5, 10)};
    // The flag picks the fill rule: false is non-zero, true is even-odd. The squares share 25 mm²,
    // so non-zero gives 100 + 100 - 25 = 175, while even-odd also leaves out the doubly covered
    // part and gives 150.
    const Region nonZero = regionFromPaths(loops, false);
    ASSERT_EQ(nonZero.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(nonZero.area(), 175.0);
    EXPECT_DOUBLE_EQ(regionFromPaths(loops, true).area(), 150.0);
}

TEST(RegionFromPaths, ClockwiseLoopComesOutCounterClockwise) {
    // The loop's winding is -1, which the non-zero rule still counts as filled.
    const Region r = regionFromPaths({square(0, 0, 10, false)}, false);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(r.area(), 100.0);
    EXPECT_GT(loopArea(r.paths[0]), 0.0);
}

TEST(RegionFromPaths, HoleRunsClockwise) {
    const Region r = regionFromPaths({square(0, 0, 10), square(2, 2, 6, false)}, false);
    ASSERT_EQ(r.paths.size(), 2u);
    // The opposite windings cancel inside the inner square, leaving 100 - 36.
    EXPECT_DOUBLE_EQ(r.area(), 64.0);
    int outer = 0, holes = 0;
    for (const Loop2& loop : r.paths) (loopArea(loop) > 0 ? outer : holes)++;
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(holes, 1);
}

TEST(RegionFromPaths, DegenerateLoopsVanish) {
    // In order: no points, one point, two points, and three points on one line. None encloses any
    // area, so only the unit square is left.
    const Loops2 loops{{}, {{0, 0}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}, {2, 2}}, square(0, 0, 1)};
    const Region r = regionFromPaths(loops, false);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(r.area(), 1.0);
}

TEST(RegionFromPaths, PointsSnapToTheGrid) {
    // 0.00001 mm is about 0.16 of a grid step and rounds to 0.
    const Region r = regionFromPaths({{{0.00001, 0}, {10, 0}, {0, 10}}}, false);
    EXPECT_TRUE(hasPoint(r, {0, 0}));
    EXPECT_FALSE(hasPoint(r, {0.00001, 0}));
    // 0.1 mm is 1638.4 grid units and comes back as 1638.
    const Region s = regionFromPaths({{{0.1, 0.1}, {10, 0.1}, {10, 10}}}, false);
    EXPECT_TRUE(hasPoint(s, {1638.0 / 16384, 1638.0 / 16384}));
}

TEST(RegionFromPaths, KeepsCollinearCorners) {
    // (5, 0) lies in the middle of the bottom edge and changes nothing in the shape, yet it must
    // survive, hence five points and not four.
    const Region r = regionFromPaths({{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}}, false);
    EXPECT_EQ(pointCount(r), 5u);
    EXPECT_TRUE(hasPoint(r, {5, 0}));
}

// Loops holding a coordinate that is not finite or beyond 1e9 mm are dropped
// whole; the rest of the input is kept.
TEST(RegionFromPaths, DropsLoopsThatCannotGoOnTheGrid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Loops2 loops{square(0, 0, 10),
                       {{20, 0}, {nan, 0}, {30, 10}},
                       {{20, 0}, {30, inf}, {30, 10}},
                       {{20, 0}, {30, 0}, {30, -1.5e9}}};
    const Region r = regionFromPaths(loops, false);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(r.area(), 100.0);
    // When the only loop is dropped the result is the empty region, not an error.
    EXPECT_TRUE(regionFromPaths({{{0, 0}, {nan, nan}, {1, 1}}}, true).empty());
    // 1e9 mm itself is still on the grid.
    EXPECT_DOUBLE_EQ(regionFromPaths({{{-1e9, -1e9}, {1e9, -1e9}, {1e9, 1e9}}}, false).area(), 2e18);

    Region direct;
    // These loops never passed through regionFromPaths, so unionRegions has to drop the infinite
    // one itself. The two remaining squares overlap by 1 mm and join into a 3 by 2 rectangle.
    direct.paths = {{{0, 0}, {-inf, 5}, {1, 1}}, square(0, 0, 2)};
    const Region u = unionRegions(direct, Region{{square(1, 0, 2)}});
    ASSERT_EQ(u.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(u.area(), 6.0);
}

// Loops far apart are joined and offset group by group, the groups on
// whichever threads are free: the loops that come back, and their order,
// must be the same on one thread as on many.
TEST(RegionFromPaths, GroupsOnManyThreadsGiveTheSameLoops) {
    Loops2 loops;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            // A cluster of rings and squares overlapping one another, its
            // loops spread through the list among the other clusters'.
            const double x = 40.0 * i, y = 40.0 * ((i * 5 + j * 7) % 12);
            // Since 7 and 12 share no factor, each i gives twelve different y values, so no two
            // clusters coincide. A cluster reaches at most 27 mm across and 15 mm up from (x, y),
            // leaving at least 13 mm to the next, more than growing by 1.5 mm can bridge.
            loops.push_back(square(x, y, 10 + (i + j) % 5));
            // The direction alternates from cluster to cluster, so some overlaps add their
            // windings and others cancel them.
            loops.push_back(square(x + 6, y + 3, 12, (i + j) % 2 == 0));
            Loop2 ring;
            for (int k = 0; k < 24; ++k) {
                const double a = 2 * std::numbers::pi * k / 24;
                ring.push_back({x + 20 + 7 * std::cos(a), y + 8 + 7 * std::sin(a)});
            }
            loops.push_back(ring);
        }
    // The thread cap lasts as long as limit lives, which covers the whole return expression. Each
    // call makes four regions: both fill rules, a rounded growth and a mitred shrink.
    const auto made = [&](std::size_t threads) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        return std::vector<Region>{regionFromPaths(loops, false), regionFromPaths(loops, true),
                                   offsetRegion(Region{loops}, 1.5, "round"), offsetRegion(Region{loops}, -2, "miter")};
    };
    const std::vector<Region> one = made(1);
    EXPECT_GE(islands(one[0]).size(), 144u);  // at least one island per cluster
    for (std::size_t threads : {2, 8}) {
        const std::vector<Region> many = made(threads);
        for (std::size_t k = 0; k < one.size(); ++k) {
            SCOPED_TRACE(k);
            // Without this, two empty results would compare equal and prove nothing.
            EXPECT_FALSE(one[k].empty());
            EXPECT_TRUE(many[k].paths == one[k].paths) << threads << " threads";
        }
    }
}

TEST(RegionBooleans, TwoOverlappingSquares) {
    const Region a{{square(0, 0, 10)}};
    const Region b{{square(5, 5, 10)}};
    struct Case {
        const char* name;
        Region (*op)(const Region&, const Region&);
        double area;
    };
    // The overlap is 5 by 5, which gives 200 - 25, 100 - 25, 25 and 200 - 50.
    const Case cases[] = {{"union", unionRegions, 175},
                          {"difference", differenceRegions, 75},
                          {"intersection", intersectRegions, 25},
                          {"xor", xorRegions, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Region r = c.op(a, b);
        EXPECT_DOUBLE_EQ(r.area(), c.area);
        // Xor is the delicate case: its two L shapes touch at (10, 5) and (5, 10) and so enclose
        // the empty overlap, which must not come back as a clockwise hole.
        for (const Loop2& loop : r.paths) EXPECT_GT(loopArea(loop), 0.0);  // no holes here
    }
    // The arguments are left as they were.
    EXPECT_EQ(a.paths, Loops2{square(0, 0, 10)});
}

TEST(RegionBooleans, EmptyOperandIsTheEmptySet) {
    // The clockwise input shows that an empty operand does not turn the call into a plain copy:
    // the areas below come out positive.
    const Region a{{square(0, 0, 10, false)}};
    const Region none;
    EXPECT_DOUBLE_EQ(unionRegions(a, none).area(), 100.0);
    EXPECT_DOUBLE_EQ(differenceRegions(a, none).area(), 100.0);
    EXPECT_TRUE(intersectRegions(a, none).empty());
    EXPECT_TRUE(differenceRegions(none, a).empty());
    EXPECT_DOUBLE_EQ(xorRegions(none, a).area(), 100.0);
}

TEST(RegionArea, SignedShoelace) {
    // area() sums the loops as they run and cleans nothing, so a lone clockwise square is negative
    // and loops of fewer than three points add zero.
    EXPECT_DOUBLE_EQ(Region{{square(0, 0, 10, false)}}.area(), -100.0);
    EXPECT_DOUBLE_EQ((Region{{square(0, 0, 10), square(2, 2, 2, false)}}.area()), 96.0);
    EXPECT_DOUBLE_EQ((Region{{{{0, 0}, {5, 5}}, {}}}.area()), 0.0);
    EXPECT_DOUBLE_EQ(Region{}.area(), 0.0);
}

TEST(RegionBounds, EmptyAndFilled) {
    double x0, y0, x1, y1;
    // With no points the box stays inverted, its minimum above its maximum, so callers can tell it
    // from a real box.
    Region{}.bounds(x0, y0, x1, y1);
    EXPECT_EQ(x0, 1e300);
    EXPECT_EQ(y0, 1e300);
    EXPECT_EQ(x1, -1e300);
    EXPECT_EQ(y1, -1e300);
    // Neither loop sets the whole box: the square gives the left and top limits, the triangle the
    // right and bottom ones.
    Region{{square(-3, 2, 4), {{7, -1}, {8, 0}, {7, 1}}}}.bounds(x0, y0, x1, y1);
    EXPECT_EQ(x0, -3);
    EXPECT_EQ(y0, -1);
    EXPECT_EQ(x1, 8);
    EXPECT_EQ(y1, 6);
}

TEST(RegionOffset, AlmostNothingIsAPlainCopy) {
    // Overlapping and clockwise: a clean-up pass would change these.
    const Region in{{square(0, 0, 10, false), square(5, 5, 10), {{0.00001, 0}, {1, 0}, {0, 1}}}};
    for (const double delta : {0.0, 5e-10, -5e-10}) {
        SCOPED_TRACE(delta);
        // The point at x = 0.00001 would snap to 0, so exact equality also shows that the loops
        // were not put on the grid.
        EXPECT_EQ(offsetRegion(in, delta, "miter").paths, in.paths);
    }
}

TEST(RegionOffset, ShrinkingASquareByHalfItsWidthEmptiesIt) {
    const Region sq{{square(0, 0, 10)}};
    // At -5 opposite sides just meet; beyond that they would cross, and the shape must not
    // reappear inside out.
    for (const double delta : {-5.0, -6.0, -100.0}) {
        SCOPED_TRACE(delta);
        EXPECT_TRUE(offsetRegion(sq, delta, "round").empty());
    }
    EXPECT_NEAR(offsetRegion(sq, -1, "round").area(), 64.0, 1e-9);
}

TEST(RegionOffset, JoinKinds) {
    const Region sq{{square(0, 0, 10)}};
    // A square join cuts the corner at distance 1 along the diagonal, √2 - 1 short of the mitred
    // tip. That removes a right triangle with legs of 2 - √2 from each corner, and four of them
    // make 2(2 - √2)², leaving about 143.31.
    const double chamfered = 144.0 - 2 * (2 - std::sqrt(2.0)) * (2 - std::sqrt(2.0));
    // The square itself is 100, the four 10 by 1 strips add 40, and the four quarter circles of
    // radius 1 add π.
    const double roundArea = 140.0 + std::numbers::pi;
    struct Case {
        std::string join;
        double area;
        double tolerance;
        bool sharp;
    };
    // Names are matched exactly: an empty, unknown or differently capitalised one falls back to
    // round joins.
    const Case cases[] = {{"miter", 144.0, 1e-9, true},  {"square", chamfered, 1e-3, false},
                          {"round", roundArea, 0.05, false}, {"", roundArea, 0.05, false},
                          {"Miter", roundArea, 0.05, false}, {"bevel", roundArea, 0.05, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.join);
        const Region r = offsetRegion(sq, 1, c.join);
        ASSERT_EQ(r.paths.size(), 1u);
        EXPECT_NEAR(r.area(), c.area, c.tolerance);
        EXPECT_EQ(hasPoint(r, {11, 11}), c.sharp);
    }
    // Round joins are finer than square ones but keep within the arc
    // tolerance of the true arc.
    const Region round = offsetRegion(sq, 1, "round");
    EXPECT_GT(pointCount(round), pointCount(offsetRegion(sq, 1, "square")));
    for (const Point2& p : round.paths[0]) {
        // dx and dy are how far the point lies outside the range 0 to 10 on each axis, zero within
        // it. Their hypotenuse is the distance to the square, which should be the offset of 1
        // along sides and corners alike.
        const double dx = std::max({-p.x, p.x - 10, 0.0});
        const double dy = std::max({-p.y, p.y - 10, 0.0});
        EXPECT_NEAR(std::hypot(dx, dy), 1.0, 0.0041);
    }
}

TEST(RegionOffset, GrowingShrinksHoles) {
    const Region ring = regionFromPaths({square(0, 0, 10), square(3, 3, 4, false)}, false);
    // The outer grows to 12 by 12 while the hole shrinks from 4 by 4 to 2 by 2. An offset of 2
    // takes the hole's side to 0 and the outer to 14 by 14.
    EXPECT_NEAR(offsetRegion(ring, 1, "miter").area(), 144.0 - 4.0, 1e-9);
    EXPECT_NEAR(offsetRegion(ring, 2, "miter").area(), 196.0, 1e-9);  // the hole closes
}

TEST(RegionOffset, UnusableDistanceGivesTheEmptyRegion) {
    const Region sq{{square(0, 0, 10)}};
    // 2e9 is finite, but it would carry the outline past the 1e9 mm limit of the grid.
    for (const double delta : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 2e9}) {
        SCOPED_TRACE(delta);
        EXPECT_TRUE(offsetRegion(sq, delta, "round").empty());
    }
}

TEST(RegionSimplify, DropsOnlyPointsWithinTolerance) {
    // Two points can go: (5, 0.001) lies 0.001 off the bottom edge and (5, 11) stands 1 mm above
    // the top one. Tolerance 0.01 drops the first, 0.0001 neither, and 2 both, giving 5, 6 and 4
    // points.
    const Region r{{{{0, 0}, {5, 0.001}, {10, 0}, {10, 10}, {5, 11}, {0, 10}}}};
    const Region loose = simplifyRegion(r, 0.01);
    EXPECT_EQ(pointCount(loose), 5u);
    EXPECT_FALSE(hasPoint(loose, {5, 0.001}));
    EXPECT_TRUE(hasPoint(loose, {5, 11}));
    EXPECT_EQ(pointCount(simplifyRegion(r, 0.0001)), 6u);
    EXPECT_EQ(pointCount(simplifyRegion(r, 2)), 4u);
    // No tolerance still cleans: the clockwise input comes out positive.
    const Region cw{{square(0, 0, 4, false)}};
    for (const double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const Region s = simplifyRegion(cw, tolerance);
        EXPECT_DOUBLE_EQ(s.area(), 16.0);
        EXPECT_EQ(pointCount(s), 4u);
    }
}

TEST(RegionSimplify, DenseCircleKeepsItsShape) {
    Loop2 circle;
    for (int i = 0; i < 3600; ++i) {
        const double a = 2 * std::numbers::pi * i / 3600;
        circle.emplace_back(5 * std::cos(a), 5 * std::sin(a));
    }
    const Region s = simplifyRegion(Region{{circle}}, 0.001);
    // Chords over 0.04 rad leave 0.001 mm: about 157 to 314 points remain.
    EXPECT_GT(pointCount(s), 150u);
    // A chord over angle t strays from the arc by 5(1 - cos(t/2)), which is 0.001 at t = 0.04.
    // Chords of full length would leave 2π / 0.04 = 157 points, chords half as long 314.
    EXPECT_LT(pointCount(s), 320u);
    // With 157 chords the polygon loses about 0.02 mm² against the circle, well within the margin.
    EXPECT_NEAR(s.area(), 25 * std::numbers::pi, 0.05);
}

}  // namespace
}  // namespace gw
