/*
 * Builds regions with shapeRegion, boxRegion, discRegion and lobeSide and checks them through what
 * can be worked out by hand: vertex counts, areas and bounding boxes, with exact loops where the
 * coordinates are whole numbers. Most tests go through the shape helper, which also requires that
 * no error was reported; the cases that expect an error or an empty result call the builder
 * directly. Each test makes its own regions, so the tests share no state and may run in any order.
 */
#include "kernel/regions/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace gw {
namespace {

// About 0.00006, used as the slack for one rounded coordinate. Where two coordinates enter a
// result, such as a width or a distance from the origin, the tests allow twice this.
constexpr double kGrid = 1.0 / 16384;

struct Box {
    double minX, minY, maxX, maxY;
};
Box boxOf(const Region& r) {
    // Zeroed first, so the fields hold defined values even if bounds leaves them unset.
    Box b{};
    r.bounds(b.minX, b.minY, b.maxX, b.maxY);
    return b;
}

// A 0 for corner, sides, inner or bar asks for the builder's own choice: no rounding, 5 star
// points or 6 polygon sides, inner ratio 0.45, and a 3 wide bar on the 10 by 20 cross. The error
// check does not stop the test, so a region comes back even when it fails.
Region shape(const std::string& type, double w, double h, double corner = 0, int sides = 0,
             double inner = 0, double bar = 0) {
    std::string error;
    Region r = shapeRegion(type, w, h, corner, sides, inner, bar, error);
    EXPECT_EQ(error, "") << type;
    return r;
}

TEST(ShapeRegion, CircleVertexCountFollowsChordError) {
    // The middle counts keep the gap between chord and arc near 0.003: at radius 50, 50 * (1 -
    // cos(pi / 287)) is about 0.003. That rule alone would give the 0.01 circle 3 vertices and the
    // 1000 circle about 907, so the first and last rows show the floor of 24 and the ceiling of
    // 720.
    const struct {
        double width;
        std::size_t vertices;
    } cases[] = {{0.01, 24}, {10, 91}, {100, 287}, {1000, 720}, {5000, 720}};
    for (const auto& c : cases) {
        EXPECT_EQ(curveVertexCount(c.width / 2), static_cast<int>(c.vertices)) << c.width;
        const Region r = shape("circle", c.width, 0);
        // ASSERT, not EXPECT, because the next check indexes paths[0] and must not run on an empty
        // list.
        ASSERT_EQ(r.paths.size(), 1u) << c.width;
        EXPECT_EQ(r.paths[0].size(), c.vertices) << c.width;
        EXPECT_GT(r.area(), 0);
    }
    // Height is ignored: still a circle.
    EXPECT_EQ(shape("circle", 10, 3).paths, shape("circle", 10, 0).paths);
}

TEST(ShapeRegion, EllipseUsesLargerSemiAxisForCount) {
    const Region r = shape("oval", 4, 200);
    ASSERT_EQ(r.paths.size(), 1u);
    // The semi-axes are 2 and 100, so the count must be that of a circle of radius 100.
    EXPECT_EQ(r.paths[0].size(), static_cast<std::size_t>(curveVertexCount(100)));
    const Box b = boxOf(r);
    EXPECT_NEAR(b.maxX, 2, kGrid);
    // A vertex sits at the end of the x axis, but the count need not divide by 4, so the top may
    // fall between two vertices. Hence a range from 99.99 to 100 and not a near match.
    EXPECT_LE(b.maxY, 100);
    EXPECT_GT(b.maxY, 99.99);
}

TEST(ShapeRegion, RectangleTypesTakeWidthAndHeight) {
    for (const char* type : {"rect", "rectangle", "square"}) {
        const Region r = shape(type, 10, 4);
        ASSERT_EQ(r.paths.size(), 1u) << type;
        // Compares order and starting corner too, so a loop that began elsewhere would fail.
        EXPECT_EQ(r.paths[0], (Loop2{{-5, -2}, {5, -2}, {5, 2}, {-5, 2}})) << type;
    }
    // A height not above 0 becomes the width.
    EXPECT_DOUBLE_EQ(shape("square", 6, 0).area(), 36);
}

TEST(ShapeRegion, RectCornerRadiusIsCappedBelowHalfTheShortSide) {
    const Region r = shape("rect", 10, 4, 5);
    // The asked radius 5 does not fit a short side of 4. The cap is just under half of it, 2,
    // which leaves a straight piece of 0.004 between the arcs.
    const double t = 1.998;
    // A rounded corner loses t * t minus a quarter disc, so four lose (4 - pi) * t * t: 40 - 3.427
    // = 36.573.
    const double expected = 40 - (4 - std::numbers::pi) * t * t;
    EXPECT_NEAR(r.area(), expected, 0.05);  // arcs drawn to 0.004 mm
    const Box b = boxOf(r);
    EXPECT_NEAR(b.maxX - b.minX, 10, 2 * kGrid);
    EXPECT_NEAR(b.maxY - b.minY, 4, 2 * kGrid);
}

TEST(ShapeRegion, StarPointsFromSides) {
    // A star has two vertices per point. Zero or less means 5 points, and 1 or 2 is raised to 3,
    // so 2 gives 6 vertices.
    const struct {
        int sides;
        std::size_t vertices;
    } cases[] = {{0, 10}, {-4, 10}, {1, 6}, {2, 6}, {3, 6}, {7, 14}};
    for (const auto& c : cases) {
        const Region r = shape("star", 10, 0, 0, c.sides);
        ASSERT_EQ(r.paths.size(), 1u) << c.sides;
        EXPECT_EQ(r.paths[0].size(), c.vertices) << c.sides;
        EXPECT_NEAR(boxOf(r).maxY, 5, kGrid) << c.sides;  // the first point is straight up
    }
    // Inner ratio 0.45 by default: the inner vertices sit at radius 2.25.
    const Region r = shape("star", 10, 0);
    double smallest = 1e300;
    for (const Point2& p : r.paths[0]) smallest = std::min(smallest, std::hypot(p.x, p.y));
    EXPECT_NEAR(smallest, 2.25, 2 * kGrid);
}

TEST(ShapeRegion, PolygonDefaultsToHexagonWithTopVertex) {
    const Region r = shape("polygon", 10, 0);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].size(), 6u);
    const Box b = boxOf(r);
    EXPECT_NEAR(b.maxY, 5, kGrid);
    // With a vertex on top the sides to left and right are upright, at 5 * cos(30 degrees) = 4.33.
    EXPECT_NEAR(b.maxX, 5 * std::sqrt(3.0) / 2, kGrid);
    EXPECT_NEAR(r.area(), 1.5 * std::sqrt(3.0) * 25, 1e-3);
}

TEST(ShapeRegion, CrossBarsAndCrossbarHeight) {
    const Region r = shape("cross", 10, 20);
    ASSERT_EQ(r.paths.size(), 1u);
    // Upright 60 plus crossbar 30, less the 3 by 3 square where they overlap, which would
    // otherwise count twice: 81.
    EXPECT_NEAR(r.area(), 3 * 20 + 10 * 3 - 3 * 3, 1e-6);
    // The crossbar's ends span y 2.5..5.5: centre line at 0.2 x height = 4.
    double lo = 1e300, hi = -1e300;
    for (const Point2& p : r.paths[0]) {
        // The upright ends at x = 1.5, so x > 4 picks out the right end of the crossbar. The comma
        // keeps both updates under the one condition.
        if (p.x > 4) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    }
    EXPECT_DOUBLE_EQ(lo, 2.5);
    EXPECT_DOUBLE_EQ(hi, 5.5);
    // A given bar width is used as it is.
    EXPECT_NEAR(shape("cross", 10, 20, 0, 0, 0, 2).area(), 2 * 20 + 10 * 2 - 4, 1e-6);
}

TEST(ShapeRegion, HeartFillsItsBoxCounterClockwise) {
    const Region r = shape("heart", 20, 18);
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_GT(r.area(), 0);
    const Box b = boxOf(r);
    // The tip's neighbours round onto its grid line, so the engine may drop
    // the tip itself as a spike: within 0.001 mm.
    EXPECT_NEAR(b.minX, -10, 1e-3);
    EXPECT_NEAR(b.maxX, 10, 1e-3);
    EXPECT_NEAR(b.minY, -9, 1e-3);
    EXPECT_NEAR(b.maxY, 9, 1e-3);
}

TEST(ShapeRegion, CornerRadiusRoundsConvexCornersOnly) {
    const Region sharp = shape("polygon", 10, 0, 0, 4);
    const Region round = shape("polygon", 10, 0, 1, 4);
    EXPECT_LT(round.area(), sharp.area());
    // Four sides with a vertex on top make a diamond. Radius 1 in a right angle pulls the tip back
    // by sqrt(2) - 1, about 0.41, so the top drops to about 4.59.
    EXPECT_LT(boxOf(round).maxY, 5 - 0.3);  // the top corner is cut back
    // Too large for the shape: empty, and no error.
    std::string error;
    EXPECT_TRUE(shapeRegion("star", 10, 0, 5, 5, 0, 0, error).empty());
    EXPECT_EQ(error, "");
}

TEST(ShapeRegion, Errors) {
    // NaN must get the "> 0" message although NaN <= 0 is false, so the check has to be that width
    // > 0 fails. Infinity passes that check and meets the size limit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* type;
        double width, height, corner;
        int sides;
        double inner, bar;
        const char* message;
    } cases[] = {
        {"circle", 0, 5, 0, 0, 0, 0, "width must be > 0"},
        {"circle", -1, 5, 0, 0, 0, 0, "width must be > 0"},
        {"circle", nan, 5, 0, 0, 0, 0, "width must be > 0"},
        {"circle", inf, 5, 0, 0, 0, 0, "'width' is too large (at most 1e9 mm)"},
        {"rect", 5, inf, 0, 0, 0, 0, "'height' is too large (at most 1e9 mm)"},
        {"rect", 5, 5, inf, 0, 0, 0, "'corner_radius' is too large (at most 1e9 mm)"},
        {"star", 5, 5, 0, 5, 1e12, 0, "'inner_ratio' is too large (at most 1e9 mm)"},
        {"cross", 5, 5, 0, 0, 0, inf, "'bar_width' is too large (at most 1e9 mm)"},
        {"Circle", 5, 5, 0, 0, 0, 0,
         "unknown shape type 'Circle' (circle, ellipse, rect, heart, star, polygon, cross)"},
        {"star", 5, 5, 0, 1000000000, 0, 0, "'sides' is too large (at most 10000)"},
        {"polygon", 5, 5, 0, 10001, 0, 0, "'sides' is too large (at most 10000)"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message from one case cannot satisfy the next.
        std::string error;
        const Region r = shapeRegion(c.type, c.width, c.height, c.corner, c.sides, c.inner, c.bar, error);
        EXPECT_TRUE(r.empty()) << c.message;
        EXPECT_EQ(error, c.message);
    }
    // The largest accepted count still builds.
    EXPECT_EQ(shape("polygon", 5, 0, 0, kMaxShapeSides).paths.size(), 1u);
}

TEST(BoxRegion, OrdersXAndNormalisesY) {
    const Region a = boxRegion(4, 1, -2, 3);
    const Region b = boxRegion(-2, 3, 4, 1);
    // Opposite corners may come in either order: both calls span x -2..4 and y 1..3, and must give
    // the same loop from the same start.
    EXPECT_EQ(a.paths, b.paths);
    EXPECT_DOUBLE_EQ(a.area(), 12);
    const Box box = boxOf(a);
    EXPECT_EQ(box.minX, -2);
    EXPECT_EQ(box.maxY, 3);
    EXPECT_TRUE(boxRegion(0, 0, std::numeric_limits<double>::quiet_NaN(), 1).empty());
}

TEST(DiscRegion, AlwaysSeventyTwoSides) {
    for (int sides : {0, 12, 72, 1000}) {
        const Region r = discRegion({1, -2}, 3, sides);
        ASSERT_EQ(r.paths.size(), 1u);
        EXPECT_EQ(r.paths[0].size(), 72u);
        // 72 triangles of area r * r * sin(5 degrees) / 2, about 28.24 in all, whatever count was
        // passed in.
        EXPECT_NEAR(r.area(), 0.5 * 72 * 9 * std::sin(2 * std::numbers::pi / 72), 1e-3);
        const Box b = boxOf(r);
        EXPECT_NEAR((b.minX + b.maxX) / 2, 1, kGrid);
        EXPECT_NEAR(b.maxX, 4, kGrid);
    }
}

TEST(LobeSide, PlainSideIsTheTangentLineAndMirrors) {
    const double cx = 4, cy = 3, rx = 5, ry = 5;
    const Point2 tip{0, -9};
    Loop2 right, left;
    lobeSide(+1, cx, cy, rx, ry, tip, 0, 0, right);
    lobeSide(-1, cx, cy, rx, ry, tip, 0, 0, left);
    ASSERT_EQ(right.size(), 32u);
    ASSERT_EQ(left.size(), 32u);
    // Both sides are filled in the same order from the tip, so equal indices are mirror images.
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_NEAR(left[i].x, -right[i].x, 1e-9);
        EXPECT_NEAR(left[i].y, right[i].y, 1e-9);
    }
    // The end lies on the lobe, and with no bulge the curve is the straight
    // tangent from the tip: the lobe's radius meets it at a right angle.
    const Point2 end = right.back();
    EXPECT_NEAR(std::hypot(end.x - cx, end.y - cy), 5, 1e-9);
    const Vector2 chord = end - tip;
    const Vector2 radius = end - Point2{cx, cy};
    // The product of two unit vectors is the cosine of their angle; 2e-3 allows about 0.11 degrees
    // off square.
    EXPECT_NEAR(dot(chord.unitized(), radius.unitized()), 0, 2e-3);
    // Crossing the unit chord with p - tip gives the distance of p from the tangent line.
    for (const Point2& p : right) EXPECT_NEAR(cross(chord.unitized(), p - tip), 0, 1e-2);
}

TEST(LobeSide, BulgeBowsOutward) {
    const Point2 tip{0, -9};
    Loop2 plain, bowed;
    lobeSide(+1, 4, 3, 5, 5, tip, 0, 0, plain);
    lobeSide(+1, 4, 3, 5, 5, tip, 0.1, 0, bowed);
    // Halfway up, the bowed side lies further out to the right.
    EXPECT_GT(bowed[15].x, plain[15].x + 0.1);
}

}  // namespace
}  // namespace gw
