// Shoulders' building blocks: rays to the outline, the band's rounded
// section, row runs and the distance to the top edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/parts/shoulders.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {
namespace {

using nlohmann::json;

const std::vector<Point2> kSquare{{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};

TEST(Shoulders, OutlineRadiusInsetAndMisses) {
    EXPECT_NEAR(outlineRadiusAt(kSquare, {0, 0}, 0.3, 0), 1.7, 1e-12);
    EXPECT_NEAR(outlineRadiusAt(kSquare, {0, 0}, 0, std::numbers::pi / 4), 2 * std::sqrt(2.0), 1e-12);
    EXPECT_DOUBLE_EQ(outlineRadiusAt(kSquare, {0, 0}, 1.9, 0), 0.5);  // never under 0.5
    // A centre outside the outline looking away meets nothing.
    EXPECT_DOUBLE_EQ(outlineRadiusAt(kSquare, {10, 0}, 0.3, 0), 1e9 - 0.3);
}

TEST(Shoulders, RoundedRectangleRadiusOnSidesAndCorners) {
    EXPECT_NEAR(roundedRectRadius(3, 1, 0.5, 0), 3, 1e-12);
    EXPECT_NEAR(roundedRectRadius(3, 1, 0.5, std::numbers::pi / 2), 1, 1e-12);
    // Toward the corner the distance ends on the corner's arc.
    const double a = std::atan2(1, 3);
    const double t = roundedRectRadius(3, 1, 0.5, a);
    const Point2 p{std::cos(a) * t, std::sin(a) * t};
    EXPECT_NEAR(distance(p, Point2{2.5, 0.5}), 0.5, 1e-9);
    EXPECT_EQ(roundedRectOutline(3, 1, 0.5).size(), 720u);
}

TEST(Shoulders, AFullRowIsOneClosedRunFrom90Degrees) {
    ShoulderRow row;
    for (int i = 0; i < 360; ++i) {
        row.ok[size_t(i)] = true;
        const double a = i * std::numbers::pi / 180;
        row.points[size_t(i)] = {std::cos(a), std::sin(a), 0};
    }
    const auto runs = runsOfRow(row);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].full);
    ASSERT_EQ(runs[0].points.size(), 361u);
    EXPECT_EQ(runs[0].angles.front(), 90);
    EXPECT_EQ(runs[0].angles.back(), 450);
    EXPECT_NEAR(runs[0].lengths.back(), 2 * std::numbers::pi, 1e-3);
}

TEST(Shoulders, RunsWrapPastZeroAndSinglePointsAreDropped) {
    ShoulderRow row;
    for (int i : {350, 351, 352, 355, 356, 357, 358, 359, 0, 1, 2, 100}) row.ok[size_t(i)] = true;
    const auto runs = runsOfRow(row);
    ASSERT_EQ(runs.size(), 2u);
    // The walk starts after the last clear degree (354) and counts on.
    EXPECT_EQ(runs[0].angles, (std::vector<double>{355, 356, 357, 358, 359, 360, 361, 362}));
    EXPECT_EQ(runs[1].angles, (std::vector<double>{710, 711, 712}));
    EXPECT_FALSE(runs[0].full);
    EXPECT_EQ(runs[1].points[0].x, row.points[350].x);
}

TEST(Shoulders, NearestOnBandAndStepChecks) {
    const std::vector<Point3> band{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    EXPECT_NEAR(nearestOnBand(band, {2, 1, 0}), 1, 1e-12);
    EXPECT_NEAR(nearestOnBand(band, {-3, 0, 4}), 5, 1e-12);
    EXPECT_TRUE(sameHeight(1.0, 1.04));
    EXPECT_FALSE(sameHeight(1.0, 1.06));
    try {
        checkShouldersStep(json{{"ok", false}, {"error", "no loft"}}, "the body");
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "shoulders: the body: no loft");
    }
}

// The arc neck bends by v^(1 + 3Q²), Q the loops' offset over the neck's
// height (at most 1): a wide offset on a short neck bends as v⁴, a small one
// on a tall neck nearly straight.
// The distance from the point to the closed polyline (first point repeated
// at the end).
double offLoop(const std::vector<Point2>& loop, const Point2& p) {
    double best = 1e300;
    for (size_t i = 0; i + 1 < loop.size(); ++i) {
        const Vector2 d = loop[i + 1] - loop[i];
        const double len2 = d.x * d.x + d.y * d.y;
        const Vector2 ap = p - loop[i];
        const double t = len2 > 0 ? std::clamp((ap.x * d.x + ap.y * d.y) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, distance(p, loop[i] + d * t));
    }
    return best;
}

TEST(Shoulders, EqualChordPointsGiveSectionsOneKnotVector) {
    // Loops of different shape and size, each sampled at equal chords: the
    // points lie on the loop from its start, every chord (the closing one
    // too) is the same, and the closed curves through them, parametrised by
    // chord length, share one knot vector.
    auto closedLoop = [](std::vector<Point2> points) {
        points.push_back(points.front());
        return points;
    };
    std::vector<Point2> ellipse, wobbly;
    for (int k = 0; k < 400; ++k) {
        const double a = 2 * std::numbers::pi * k / 400;
        ellipse.push_back({5.5 * std::cos(a), 4 * std::sin(a)});
        const double r = 3 + 0.4 * std::cos(5 * a);
        wobbly.push_back({r * std::cos(a) + 1, r * std::sin(a) - 2});
    }
    const std::vector<std::vector<Point2>> loops{
        closedLoop(ellipse), closedLoop(wobbly), closedLoop(roundedRectOutline(9.7, 1.25, 0.05)),
        closedLoop({{0, 0}, {6, 0}, {6, 1}, {0, 1}})};
    std::vector<double> firstKnots;
    for (size_t l = 0; l < loops.size(); ++l) {
        const std::vector<Point2>& loop = loops[l];
        for (int count : {72, 96}) {
            const std::vector<Point2> points = equalChordPoints(loop, count);
            ASSERT_EQ(points.size(), size_t(count)) << l;
            EXPECT_EQ(points.front().x, loop.front().x);
            EXPECT_EQ(points.front().y, loop.front().y);
            const double chord = distance(points[0], points[1]);
            for (int i = 0; i < count; ++i) {
                EXPECT_NEAR(distance(points[size_t(i)], points[size_t((i + 1) % count)]), chord, 1e-12 * chord)
                    << l << " " << i;
                EXPECT_LT(offLoop(loop, points[size_t(i)]), 1e-9) << l << " " << i;
            }
            if (count != 96) continue;
            std::vector<Point3> through;
            for (const Point2& p : points) through.push_back({p.x, p.y, 0});
            const auto curve = cmd::interpolate(through, true);
            ASSERT_TRUE(curve) << l;
            if (firstKnots.empty()) {
                firstKnots = curve->knots();
                continue;
            }
            ASSERT_EQ(curve->knots().size(), firstKnots.size()) << l;
            for (size_t k = 0; k < firstKnots.size(); ++k) EXPECT_NEAR(curve->knots()[k], firstKnots[k], 1e-12) << l;
        }
    }
    // Fewer than three points asked, or a loop too small: nothing.
    EXPECT_EQ(equalChordPoints(loops[0], 2).size(), 0u);
    EXPECT_EQ(equalChordPoints({{0, 0}, {1, 0}}, 8).size(), 0u);
}

TEST(Shoulders, ArcNeckBendsByTheLoopsOffset) {
    const auto square = [](double h) {
        return loopFromPath({{h, -h}, {h, h}, {-h, h}, {-h, -h}});
    };
    struct Case {
        double foot, top, height, exponent;
    };
    const Case cases[] = {
        {1.0, 5.0, 1.0, 4.0},                  // offset 4 over 1: Q held at 1
        {1.0, 1.3, 10.0, 1 + 3 * 0.03 * 0.03}, // offset 0.3 over 10
    };
    for (const Case& c : cases) {
        NeckSurface neck;
        neck.arc = true;
        neck.foot = square(c.foot);
        neck.top = square(c.top);
        neck.z0 = 2;
        neck.z1 = 2 + c.height;
        for (double angle : {0.0, 0.7, 2.0, 4.5}) {
            const Point3 a = neck.at(angle, 0), b = neck.at(angle, 1);
            EXPECT_DOUBLE_EQ(a.z, 2);
            EXPECT_DOUBLE_EQ(b.z, 2 + c.height);
            const double offset = std::hypot(b.x - a.x, b.y - a.y);
            if (offset < 1e-9) continue;
            const double q = std::min(offset / c.height, 1.0);
            const double exponent = 1 + 3 * q * q;
            if (c.exponent == 4.0) {
                EXPECT_DOUBLE_EQ(exponent, 4.0);
            }
            for (double v : {0.25, 0.5, 0.8}) {
                const Point3 p = neck.at(angle, v);
                const double w = std::pow(v, exponent);
                EXPECT_NEAR(p.x, a.x + (b.x - a.x) * w, 1e-12);
                EXPECT_NEAR(p.y, a.y + (b.y - a.y) * w, 1e-12);
                EXPECT_NEAR(p.z, 2 + c.height * v, 1e-12);
            }
        }
    }
}

}  // namespace
}  // namespace gw
