/*
 * Checks where individualProngs stands the prongs round each stone, and which of them it leaves
 * out. The expected angles follow one rule: the first prong stands half a step, 180 / n degrees,
 * past the direction of the nearest neighbour, and the others follow at full steps. Positions are
 * turned back into angles by directionsDeg and compared in order by expectDirections, so the order
 * of the returned prongs matters as well.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/regions/shapes.h"
#include "kernel/stones/single_prongs.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

std::vector<double> directionsDeg(const std::vector<Prong2>& prongs, const Circle2& s, int32_t stone) {
    std::vector<double> out;
    for (const Prong2& p : prongs) {
        // Takes only prongs that list this stone and no other, so a prong shared by two stones
        // would be missing from the result.
        if (p.stones != std::vector<int32_t>{stone}) continue;
        double a = std::atan2(p.y - s.y, p.x - s.x) * 180 / kPi;
        // atan2 gives -180 to 180; the shift brings -60 to 300, the form the expected lists use.
        if (a < 0) a += 360;
        out.push_back(a);
    }
    return out;
}

// A size mismatch leaves this helper only, before got and want are indexed together; the calling
// test runs on.
void expectDirections(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

TEST(IndividualProngs, CountsOfTwoOrLessStandAcrossTheLineToTheNeighbour) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    // The neighbour lies at 30 degrees.
    const double a = 30 * kPi / 180;
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.15 * std::cos(a), 1.15 * std::sin(a), 0.5}};
    // Counts below 2 are raised to 2. Stone 1 sees its neighbour at 210 degrees, so its prongs
    // come at 300 and then 480 - 360 = 120.
    for (int n : {2, 1, 0, -3}) {
        const std::vector<Prong2> prongs = individualProngs(stones, face, rules, n);
        ASSERT_EQ(prongs.size(), 4u) << n;
        expectDirections(directionsDeg(prongs, stones[0], 0), {120, 300});
        expectDirections(directionsDeg(prongs, stones[1], 1), {300, 120});
    }
}

TEST(IndividualProngs, FourProngsFallBetweenTheNeighbourDirections) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.4, 0, 0.5}};
    const std::vector<Prong2> prongs = individualProngs(stones, face, rules, 4);
    expectDirections(directionsDeg(prongs, stones[0], 0), {45, 135, 225, 315});
    for (const Prong2& p : prongs) {
        EXPECT_NEAR(p.d, 0.61, 1e-12);
        EXPECT_EQ(p.count, 1);
        EXPECT_NEAR(p.height, 0.28, 1e-12);
        EXPECT_FALSE(p.atEdge);
        // The centre stands 0.5 + 0.183 = 0.683 from the stone's. Leaving p.y as it is works
        // because both stones lie at y = 0.
        EXPECT_NEAR(std::hypot(p.x - stones[size_t(p.stones[0])].x, p.y), 0.5 + 0.3 * 0.61, 1e-12);
    }
}

TEST(IndividualProngs, LoneStoneTakesDirectionZero) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    const std::vector<Circle2> stones{{1, 1, 0.5}};
    expectDirections(directionsDeg(individualProngs(stones, face, rules, 2), stones[0], 0), {90, 270});
    expectDirections(directionsDeg(individualProngs(stones, face, rules, 3), stones[0], 0), {60, 180, 300});
}

TEST(IndividualProngs, ProngsJustOffTheMetalAreKept) {
    const ProngParams rules;
    const double D = 0.61;
    const double top = 0.5 + 0.3 * D;  // the upper prong's centre height
    struct Case {
        double outside;  // how far the upper prong's centre lies off the metal, in D
        std::size_t prongs;
    };
    const Case cases[] = {{0.0, 2}, {0.2, 2}, {0.3, 1}};
    for (const Case& c : cases) {
        // Only the top edge moves: 0.2 D off puts it at 0.561 and both prongs stay, 0.3 D off puts
        // it at 0.5 and the upper one goes.
        const Region face = boxRegion(-5, -5, 5, top - c.outside * D);
        EXPECT_EQ(individualProngs({{0, 0, 0.5}}, face, rules, 2).size(), c.prongs) << c.outside;
    }
}

TEST(IndividualProngs, ProngOnAnotherStoneIsLeftOut) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    // Stone 2, farther than the nearest neighbour, comes within 0.1 D of
    // where stone 0's upper prong would stand.
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.2, 0, 0.5}, {0, 1.25, 0.6}};
    const std::vector<Prong2> prongs = individualProngs(stones, face, rules, 2);
    expectDirections(directionsDeg(prongs, stones[0], 0), {270});
}

TEST(IndividualProngs, RefusedInput) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const ProngParams rules;
    std::string error;
    EXPECT_TRUE(individualProngs({{0, 0, 0.5}}, face, rules, 65, &error).empty());
    EXPECT_EQ(error, "prong count must be at most 64 per stone");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(individualProngs({{0, inf, 0.5}}, face, rules, 2, &error).empty());
    EXPECT_EQ(error, "stone 0 must have a finite centre and a radius above 0");
}

}  // namespace
}  // namespace gw
