/*
 * Checks which corners of a metal outline count as sharp tips, what area those tips cover and when
 * a bead may stand in one. The outlines are small enough to work out by hand, chiefly a 20 degree
 * triangle with its apex at the origin. The sample pairs returned by sharpTips feed the bead
 * checks too: the midpoint of the outermost pair is where pointBeads must put its bead.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/regions/shapes.h"
#include "kernel/stones/sharp_tips.h"

namespace gw {
namespace {

// Isosceles triangle with its apex at the origin pointing down, sides L.
Region spike(double L, double apexDeg = 20) {
    // Half the apex angle in radians, because the axis splits the triangle: 20 degrees gives 10 on
    // either side, so sides of 6 end 1.04 off the axis and 5.91 up.
    const double h = apexDeg / 2 * std::numbers::pi / 180;
    return regionFromPaths({{{0, 0}, {L * std::sin(h), L * std::cos(h)}, {-L * std::sin(h), L * std::cos(h)}}},
                           false);
}

TEST(SharpTips, OnlyOutwardPointsSharperThanSixtyDegrees) {
    // The notch closes to about 11 degrees at (3, 1), but it points into the metal, so sharpness
    // alone must not make it a tip.
    const Region notched = regionFromPaths(
        {{{0, 0}, {6, 0}, {6, 6}, {3.5, 6}, {3, 1}, {2.5, 6}, {0, 6}}}, false);
    struct Case {
        const char* what;
        Region region;
        std::size_t tips;
    };
    // The loop length decides the last case: spike(1.5) measures 1.5 + 1.5 + 0.52 = 3.52 round,
    // spike(6) about 14.1.
    const Case cases[] = {
        {"square", boxRegion(0, 0, 5, 5), 0},
        {"20 degree apex", spike(6), 1},
        {"notch", notched, 0},
        {"loop shorter than 4", spike(1.5), 0},
    };
    for (const Case& c : cases) {
        const std::vector<SharpTip> tips = sharpTips(c.region);
        ASSERT_EQ(tips.size(), c.tips) << c.what;
        for (const SharpTip& t : tips) {
            EXPECT_LT(std::hypot(t.before[0].x, t.before[0].y), 0.05) << c.what;
            EXPECT_EQ(t.before.size(), t.after.size());
            EXPECT_EQ(t.before[0], t.after[0]);
        }
    }
}

TEST(SharpTips, PointsAreTheTipPiecesCutByTheRegion) {
    EXPECT_TRUE(sharpPoints(boxRegion(0, 0, 5, 5), 1).empty());
    const Region tip = sharpPoints(spike(6), 0.5);
    ASSERT_FALSE(tip.empty());
    double x0, y0, x1, y1;
    tip.bounds(x0, y0, x1, y1);
    // Half-width 0.25 is reached 0.25 / tan(10 deg) = 1.42 up the axis.
    EXPECT_NEAR(y1, 1.42, 0.06);
    EXPECT_NEAR(y0, 0, 1e-6);
    // A width of 100 is more than the triangle has anywhere, so the piece is limited by the tip's
    // own reach, not by the width.
    const Region whole = sharpPoints(spike(6), 100);
    whole.bounds(x0, y0, x1, y1);
    EXPECT_GT(y1, 4);
}

TEST(SharpTips, PointBeadsSitBeyondTheStonesOfWideEnoughTips) {
    const Region big = spike(6);
    // The outermost sample pair of this tip stands 1.6 apart, 4.5 up.
    const std::vector<SharpTip> tips = sharpTips(big);
    ASSERT_EQ(tips.size(), 1u);
    const Point2 a = tips[0].before.back(), b = tips[0].after.back();
    const Point2 m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    // A stone whose edge is 0.2 beyond the 0.8 bead's edge.
    const std::vector<Circle2> stone = {{m.x, m.y + 0.4 + 0.2 + 0.5, 0.5}};
    const std::vector<Prong2> beads = pointBeads(stone, {}, big, 0.8);
    ASSERT_EQ(beads.size(), 1u);
    EXPECT_NEAR(beads[0].x, m.x, 1e-9);
    EXPECT_NEAR(beads[0].y, m.y, 1e-9);
    EXPECT_EQ(beads[0].d, 0.8);
    EXPECT_EQ(beads[0].count, 0);
    // Nothing within 0.6 of the bead's edge: no bead.
    EXPECT_TRUE(pointBeads({}, {}, big, 0.8).empty());

    // The stone's lower edge is at 1.9 - 0.3 = 1.6, close to the tip, yet a tip this narrow gets
    // no bead.
    const Region narrow = spike(2.0);
    const std::vector<SharpTip> small = sharpTips(narrow);
    ASSERT_EQ(small.size(), 1u);
    const double width = std::hypot(small[0].before.back().x - small[0].after.back().x,
                                    small[0].before.back().y - small[0].after.back().y);
    ASSERT_LT(width, 0.54);
    EXPECT_TRUE(pointBeads({{0, 1.9, 0.3}}, {}, narrow, 0.8).empty());

    std::string error;
    EXPECT_TRUE(pointBeads(stone, {}, big, INFINITY, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(SharpTips, HugeOutlinesAreRefusedBeforeSampling) {
    std::string error;
    const Region huge = boxRegion(0, 0, 60000, 60000);
    EXPECT_TRUE(sharpTips(huge, &error).empty());
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

}  // namespace
}  // namespace gw
