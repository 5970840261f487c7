/*
 * Checks the plane geometry used to place one stone among others. A footprint is either a circle
 * with an empty outline or a convex outline with its in-radius, and gaps between footprints are
 * positive when they are apart. On top of these gaps, snapStone and snapShape push a clicked stone
 * clear of its neighbours, largestRoom grows a circle in the free space, and fitShape moves and
 * turns an outline to gain clearance. An EdgeDistance gives the distance to the edge of the metal,
 * negative when off it, and a null one means that no edge limits the search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/stones/footprints.h"

namespace gw {
namespace {

TEST(ConvexHull, SmallAndDegenerateInputs) {
    EXPECT_TRUE(convexHull({}).empty());
    auto one = convexHull({{2, 3}});
    ASSERT_EQ(one.size(), 1u);
    auto two = convexHull({{2, 3}, {1, 1}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], Point2(1, 1));  // sorted
    // Points along a line collapse to its two ends, so callers can get a hull of fewer than three
    // points.
    auto line = convexHull({{0, 0}, {2, 2}, {1, 1}, {3, 3}});
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], Point2(0, 0));
    EXPECT_EQ(line[1], Point2(3, 3));
    // The fifth point lies 1e-13 from a corner and merges with it, and the sixth is inside, which
    // leaves four corners.
    auto dup = convexHull({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1 + 1e-13, 1}, {0.5, 0.5}});
    ASSERT_EQ(dup.size(), 4u);
    // Counter-clockwise from the lowest-leftmost point.
    EXPECT_EQ(dup[0], Point2(0, 0));
    EXPECT_EQ(dup[1], Point2(1, 0));
    EXPECT_NEAR(dup[2].x, 1, 1e-12);
    EXPECT_EQ(dup[3], Point2(0, 1));
}

TEST(ConvexDistance, SignsAndDirections) {
    const std::vector<Point2> sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    Vector2 dir;
    // The nearest edge is y = 0, half a unit below the point. The distance is negative inside, and
    // the direction points to where it increases, here out through that edge.
    EXPECT_NEAR(convexDistance({1, 0.5}, sq, &dir), -0.5, 1e-12);
    EXPECT_NEAR(dir.y, -1, 1e-12);  // grows toward the nearest edge
    EXPECT_NEAR(convexDistance({3, 1}, sq, &dir), 1, 1e-12);
    EXPECT_NEAR(dir.x, 1, 1e-12);
    EXPECT_EQ(convexDistance({1, 0}, sq, &dir), 0.0);  // on an edge: inside, distance 0
    EXPECT_NEAR(dir.y, -1, 1e-12);
    // An empty outline counts as endlessly far away, so it cannot limit a search for the smallest
    // distance.
    EXPECT_EQ(convexDistance({1, 1}, {}), 1e300);
    // Two points are never "inside".
    EXPECT_GT(convexDistance({1, 0}, {{0, 0}, {2, 0}}), -1e-15);
}

TEST(Footprints, GapsOfEveryPairing) {
    // The gap is the distance between centres less both radii: 3 - 1 - 0.5 = 1.5.
    const Footprint a = circleFootprint({0, 0}, 1);
    const Footprint b = circleFootprint({3, 0}, 0.5);
    const Footprint sq = outlineFootprint({5, 0}, {{4, -1}, {6, -1}, {6, 1}, {4, 1}});
    EXPECT_NEAR(sq.radius, 1, 1e-12);
    EXPECT_NEAR(footprintGap(a, b), 1.5, 1e-12);
    // The circle reaches x = 3.5 and the square starts at 4. Both orders of the arguments must
    // agree, because one is round and the other an outline.
    EXPECT_NEAR(footprintGap(b, sq), 0.5, 1e-12);
    EXPECT_NEAR(footprintGap(sq, b), 0.5, 1e-12);
    const Footprint sq2 = outlineFootprint({8.5, 0}, {{7.5, -1}, {9.5, -1}, {9.5, 1}, {7.5, 1}});
    EXPECT_NEAR(footprintGap(sq, sq2), 1.5, 1e-9);
    EXPECT_NEAR(footprintGap(sq2, sq), 1.5, 1e-9);
    // An outline centre outside its hull has no in-radius.
    EXPECT_EQ(outlineFootprint({10, 10}, {{0, 0}, {1, 0}, {0, 1}}).radius, 0);
}

TEST(Snap, RoundStones) {
    // No stones: the click itself.
    auto r = snapStone({1, 2}, 0.5, {}, 0.05, 1);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, Point2(1, 2));
    // Clear beyond the reach: unchanged.
    r = snapStone({5, 0}, 0.5, {{0, 0, 0.5}}, 0.05, 1);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, Point2(5, 0));
    EXPECT_EQ(r.touching, 0);
    // Inside a stone: out to exactly the gap, touching one.
    r = snapStone({0.3, 0}, 0.5, {{0, 0, 0.5}}, 0.05, 1);
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.position.x, 1.05, 1e-9);
    EXPECT_NEAR(r.position.y, 0, 1e-12);
    EXPECT_EQ(r.touching, 1);
    // In the hollow of three equal stones: nestles against two or three.
    const double s = std::sqrt(3.0);
    // The centres form a triangle of side 2, whose middle is 2 / sqrt(3) = 1.155 from each. That
    // is more than the 1.05 needed, so the hollow has room.
    std::vector<Circle2> three{{0, 0, 0.5}, {2, 0, 0.5}, {1, s, 0.5}};
    r = snapStone({1, 0.5}, 0.5, three, 0.05, 1);
    ASSERT_TRUE(r.found);
    EXPECT_GE(r.touching, 2);
    for (const Circle2& c : three) EXPECT_GE(std::hypot(r.position.x - c.x, r.position.y - c.y), 1.05 - 1e-6);
    // Nowhere clear among stones packed too tight.
    std::vector<Circle2> tight;
    // The centres are 0.5 apart, so no point among them is more than about 0.354 from one, far
    // below the 1.05 needed. A reach of 0.3 does not lead out of the field either.
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j) tight.push_back({i * 0.5, j * 0.5, 0.5});
    EXPECT_FALSE(snapStone({0.1, 0.1}, 0.5, tight, 0.05, 0.3).found);
}

TEST(Snap, RejectsACandidateThatCutsAStoneOutsideTheReach) {
    // Only the near stone gives a candidate, at (1.05, 0); a stone beyond
    // the reach still takes part in the final check.
    std::vector<Circle2> c{{0, 0, 0.5}, {2.5, 0.5, 0.5}};
    auto r = snapStone({0.5, 0}, 0.5, c, 0.05, 0.2);
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.position.x, 1.05, 1e-12);
    // From the candidate (1.05, 0) this centre is sqrt(0.85^2 + 0.5^2) = 0.986 away, less than
    // 1.05. At its former place it was 1.53 away and did no harm.
    c[1] = {1.9, 0.5, 0.5};
    r = snapStone({0.5, 0}, 0.5, c, 0.05, 0.2);
    EXPECT_FALSE(r.found);
}

TEST(Snap, OutlinesKeepTheGap) {
    const Footprint sq = outlineFootprint({0, 0}, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    const Footprint moving = outlineFootprint({0.5, 0}, {{0, -0.5}, {1, -0.5}, {1, 0.5}, {0, 0.5}});
    auto r = snapShape({0.5, 0}, moving, {sq}, 0.05, 1);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.touching, 1);
    // The moved square clears the fixed one by the gap.
    Footprint moved = moving;
    // Outline points are absolute, not relative to the centre, so both have to be shifted by the
    // same vector.
    const Vector2 shift = r.position - moving.centre;
    moved.centre = r.position;
    for (Point2& p : moved.outline) p += shift;
    EXPECT_NEAR(footprintGap(moved, sq), 0.05, 1e-6);
    // A round stone against an outline takes the polygon path.
    r = snapShape({0.2, 0}, circleFootprint({0.2, 0}, 0.5), {sq}, 0.05, 1);
    ASSERT_TRUE(r.found);
    // A round stone keeps its radius and the gap from the outline: 0.5 + 0.05 = 0.55.
    EXPECT_NEAR(convexDistance(r.position, sq.outline), 0.55, 1e-6);
}

TEST(Snap, OvalAmongAFieldClearsEveryStone) {
    std::vector<Footprint> field;
    // Six by six stones, 1.9 apart, with radii of 0.5, 0.6 and 0.7 changing from column to column.
    for (int i = 0; i < 36; ++i) field.push_back(circleFootprint({(i % 6) * 1.9, (i / 6) * 1.9}, 0.5 + (i % 3) * 0.1));
    std::vector<Point2> pts;
    for (int k = 0; k < 64; ++k) {
        const double a = 2 * std::numbers::pi * k / 64;
        pts.push_back({0.75 * std::cos(a), 0.5 * std::sin(a)});
    }
    // The clicks range from the middle of four stones at (0.95, 0.95) to the very centre of a
    // stone at (1.9, 1.9), where no direction out is given by the click itself.
    for (const Point2 click : {Point2{0.95, 0.95}, Point2{2.3, 1.1}, Point2{4.0, 3.9}, Point2{1.9, 1.9}}) {
        std::vector<Point2> at = pts;
        for (Point2& p : at) p += click.asVector();
        const Footprint f = outlineFootprint(click, at);
        const SnapResult r = snapShape(click, f, field, 0.05, 0.72);
        ASSERT_TRUE(r.found);
        Footprint moved = f;
        moved.centre = r.position;
        for (Point2& p : moved.outline) p += r.position - click;
        // Round stones enter the snap as 96-gons: the true gap may differ by
        // their chord error (r (1 - cos(pi / 96)) < 4e-4 here).
        int touching = 0;
        for (const Footprint& o : field) {
            const double g = footprintGap(moved, o);
            EXPECT_GE(g, 0.05 - 4e-4);
            if (g - 0.05 < 5e-4) ++touching;
        }
        // The window of 5e-4 is wider than the chord error, so a stone the snap counted as
        // touching is counted here too.
        EXPECT_GE(touching, r.touching);
        EXPECT_GE(r.touching, 1);
    }
}

TEST(Furthest, AllPassNoneAndAThreshold) {
    EXPECT_EQ(furthest([](double) { return true; }, 10, 24), 1.0);
    EXPECT_EQ(furthest([](double) { return false; }, 10, 24), 0.0);
    // Steps of 1/20 alone would end at 0.40, since 0.45 fails. The tolerance of 1e-6 needs the
    // refinement between the last pass and the first failure, and the result must lie on the
    // passing side.
    const double f = furthest([](double t) { return t <= 0.437; }, 20, 24);
    EXPECT_NEAR(f, 0.437, 1e-6);
    EXPECT_LE(f, 0.437);
    EXPECT_EQ(furthest([](double) { return true; }, 0, 3), 1.0);  // at least one step
}

TEST(LargestRoom, MessagesInCheckOrder) {
    const std::vector<Footprint> one{circleFootprint({0, 0}, 1)};
    EdgeDistance off = [](Point2) { return -1.0; };
    struct Case {
        Point2 click;
        std::vector<Footprint> fps;
        EdgeDistance edge;
        const char* message;
    };
    // The first click is both on a stone and off the metal, and the stone is reported. In the last
    // case the metal reaches only 0.01 from the point, less than the 0.02 to be kept from the
    // edge.
    const Case cases[] = {
        {{0.5, 0}, one, off, "that point is on a stone: click in the gap between stones"},
        {{3, 0}, one, off, "that point is off the metal"},
        {{3, 0}, {}, nullptr, "there is nothing round that point to size a stone by"},
        {{3, 0}, {}, [](Point2) { return 0.01; }, "there is no room for a stone there"},
    };
    for (const Case& c : cases) {
        const Room r = largestRoom(c.click, c.fps, 0.05, c.edge, 0.02, 1.5);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(LargestRoom, OneSidedStopsAtTheCap) {
    // With a single stone the room keeps growing away from it, so only the cap of 1.5 ends the
    // search. The last step may overshoot the cap, which is why the upper bound is loose.
    const Room r = largestRoom({1.2, 0}, {circleFootprint({0, 0}, 1)}, 0.05, nullptr, 0.02, 1.5);
    ASSERT_TRUE(r.ok);
    EXPECT_GE(r.radius, 1.5 - 1e-9);
    EXPECT_LT(r.radius, 1.5 + 0.5);
    EXPECT_GT(r.centre.x, 1.2);
}

TEST(LargestRoom, TriangleOfThreeEndsAtItsCentre) {
    const double s = std::sqrt(3.0);
    const std::vector<Footprint> three{circleFootprint({0, 0}, 0.5), circleFootprint({2, 0}, 0.5),
                                       circleFootprint({1, s}, 0.5)};
    const Room r = largestRoom({0.9, 0.4}, three, 0.05, nullptr, 0.02, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.centre.x, 1, 0.0008);
    EXPECT_NEAR(r.centre.y, s / 3, 0.0008);
    // The middle is 2 / sqrt(3) from each centre. Less the stone's radius and the gap, 0.5 + 0.05,
    // that leaves 0.605.
    EXPECT_NEAR(r.radius, 2 / s - 0.55, 0.0008);
}

TEST(FitShape, NoAnglesOneSidedAndTies) {
    const std::vector<Point2> oval{{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}};
    const std::vector<Footprint> one{circleFootprint({0, 0}, 1)};
    EXPECT_FALSE(fitShape({2, 0}, oval, {}, one, 0.05, nullptr, 0.02).ok);
    // Stones on one side only and no edge: the search ends (bounded) and
    // the fit is clear of the stone.
    const ShapeFit f = fitShape({2.5, 0}, oval, {0.0}, one, 0.05, nullptr, 0.02);
    EXPECT_TRUE(f.ok);
    EXPECT_LT(distance(f.centre, {2.5, 0}), 5);
    // No stones and no edge: nothing to improve, the first angle wins.
    const ShapeFit t = fitShape({0, 0}, oval, {0.3, 0.0}, {}, 0.05, nullptr, 0.02);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.angle, 0.3);
    // Overlapping at every turn: not ok.
    const std::vector<Footprint> wall{outlineFootprint({0, 0}, {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}})};
    EdgeDistance inside = [](Point2 p) { return 10 - std::hypot(p.x, p.y); };
    EXPECT_FALSE(fitShape({0, 0}, oval, {0.0, 1.0}, wall, 0.05, inside, 0.02).ok);
}

TEST(FitShape, TurnsToFitANarrowSlot) {
    // A slot 1.4 wide between two walls: an outline 2 x 1 fits only upright.
    const std::vector<Footprint> walls{
        outlineFootprint({-2, 0}, {{-3, -5}, {-0.7, -5}, {-0.7, 5}, {-3, 5}}),
        outlineFootprint({2, 0}, {{0.7, -5}, {3, -5}, {3, 5}, {0.7, 5}})};
    const std::vector<Point2> oval{{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}};
    EdgeDistance inside = [](Point2 p) { return std::min(5.0, 4 - std::abs(p.y)); };
    const ShapeFit f = fitShape({0, 0}, oval, {0.0, std::numbers::pi / 2}, walls, 0.05, inside, 0.02);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.angle, std::numbers::pi / 2, 1e-12);
    // Upright, the outline reaches 0.5 to each side and the walls stand at 0.7. The 0.2 between
    // them less the gap of 0.05 gives 0.15.
    EXPECT_NEAR(f.clearance, 0.15, 1e-3);
}

TEST(Sizes, StockAndGraduated) {
    const std::vector<double> s = stockSizes(0.8, 1.25);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_DOUBLE_EQ(s.front(), 0.8);
    EXPECT_DOUBLE_EQ(s.back(), 1.2);
    EXPECT_EQ(stockSizes(1.0, 1.0).size(), 1u);
    // Bounds that miss a stock size by a rounding error of 5e-8 still include it, so 1.0, 1.1 and
    // 1.2 are found.
    EXPECT_EQ(stockSizes(1.0 + 5e-8, 1.2 - 5e-8).size(), 3u);
    EXPECT_TRUE(stockSizes(1.25, 1.28).empty());
    EXPECT_EQ(graduatedSizes(1, 2, 3), (std::vector<double>{1.0, 1.5, 2.0}));
    // A single stone takes the first size, rounded to a tenth.
    EXPECT_EQ(graduatedSizes(1.34, 2, 1), (std::vector<double>{1.3}));
    // Rounding would turn both sizes into 0, so 0.1 is the least that is returned.
    EXPECT_EQ(graduatedSizes(0.01, 0.02, 2), (std::vector<double>{0.1, 0.1}));
    EXPECT_TRUE(graduatedSizes(1, 2, 0).empty());
    EXPECT_EQ(stockSizeList().size(), 17u);
}

}  // namespace
}  // namespace gw
