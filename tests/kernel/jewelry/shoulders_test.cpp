// Shoulders' building blocks: rays to the outline, the band's rounded
// section, row runs and the distance to the top edge.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/shoulders.h"
#include "kernel/model/command_args.h"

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

}  // namespace
}  // namespace gw
