/*
 * Tests the beads that sharedProngs places around round stones on a metal face, from a lone stone
 * up to a field of seven. Small layouts have beads whose position follows from geometry, so those
 * are compared with exact directions or points. Larger ones are judged by rules instead: the
 * returned beads go into a Setting, which reports grips and faults for them. Further tests cover
 * the metal's edge, identical output on repeated calls and other threads, and refused input.
 */
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/regions/shapes.h"
#include "kernel/stones/shared_prongs.h"
#include "kernel/stones/working_setting.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// The direction is seen from the stone's centre and lies between -180 and 180. Compare it through
// turnDeg wherever it may fall near the wrap, as 180 and -180 are the same direction.
double directionDeg(const Prong2& b, const Circle2& s) {
    return std::atan2(b.y - s.y, b.x - s.x) * 180 / kPi;
}

// The smallest turn between two directions, in degrees.
double turnDeg(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

// Stone 0 is the middle one. The six around it are one pitch from it and also one pitch from their
// neighbours, so every close pair has the same gap.
std::vector<Circle2> hexField(double r, double gap) {
    std::vector<Circle2> st{{0, 0, r}};
    const double pitch = 2 * r + gap;
    for (int k = 0; k < 6; ++k)
        st.push_back({pitch * std::cos(k * kPi / 3), pitch * std::sin(k * kPi / 3), r});
    return st;
}

// The edges lie far from the small layouts used with it, so the metal's outline does not influence
// their beads.
const Region& bigFace() {
    static const Region face = boxRegion(-5, -5, 5, 5);
    return face;
}

TEST(SharedProngs, LoneStoneGetsFourDiagonalBeads) {
    const ProngParams rules;
    const std::vector<Circle2> stones{{0, 0, 0.5}};
    const std::vector<Prong2> beads = sharedProngs(stones, bigFace(), rules);
    ASSERT_EQ(beads.size(), 4u);
    // The beads come in the order 45, 135, 225 and 315 degrees, with the last two written as atan2
    // gives them. BeadOverTheEdgeMovesInwards relies on this order when it takes bead 1.
    const double expected[4] = {45, 135, -135, -45};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(directionDeg(beads[k], stones[0]), expected[k], 1e-9);
        EXPECT_EQ(beads[k].stones, (std::vector<int32_t>{0}));
        EXPECT_EQ(beads[k].count, 1);
        // The built-in rule for a stone of size 1.0: 0.38 + 0.23 * 1.0 = 0.61. The height is 0.28
        // of the size.
        EXPECT_NEAR(beads[k].d, 0.61, 1e-12);
        EXPECT_NEAR(beads[k].height, 0.28, 1e-12);
        EXPECT_NEAR(beadBite(beads[k], stones[0], rules), rules.bite, 1e-9);
    }
}

TEST(SharedProngs, TwoStonesGetPairBeadsAndOneOppositeEach) {
    const ProngParams rules;
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.05, 0, 0.5}};
    const std::vector<Prong2> beads = sharedProngs(stones, bigFace(), rules);
    int pairs = 0, behind0 = 0, behind1 = 0;
    for (const Prong2& b : beads) {
        if (b.stones == std::vector<int32_t>{0, 1}) {
            // Either side of the gap, on its middle line, 0.7 bead diameters
            // apart or more.
            EXPECT_NEAR(b.x, 0.525, 1e-9);
            // The two pair beads mirror each other across y 0, so twice one bead's y is the
            // distance between them.
            EXPECT_GE(2 * std::abs(b.y), 0.7 * b.d - 1e-9);
            ++pairs;
        } else if (b.stones == std::vector<int32_t>{0}) {
            // Stone 1 lies at 0 degrees from stone 0, so the opposite side is 180. For stone 1 it
            // is the other way round.
            behind0 += turnDeg(directionDeg(b, stones[0]), 180) < 1e-6;
        } else if (b.stones == std::vector<int32_t>{1}) {
            behind1 += turnDeg(directionDeg(b, stones[1]), 0) < 1e-6;
        }
    }
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(behind0, 1);
    EXPECT_EQ(behind1, 1);
}

TEST(SharedProngs, LowAimedBiteMakesNoPairBeads) {
    ProngParams rules;
    rules.bite = 0.16;  // below minBite + 0.02
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.05, 0, 0.5}};
    // A bead shared by the pair would stand above or below the line of centres, so a y of 0 for
    // each bead rules that out.
    for (const Prong2& b : sharedProngs(stones, bigFace(), rules))
        EXPECT_NEAR(b.y, 0, 1e-9) << "a bead beside the gap at x " << b.x;
}

TEST(SharedProngs, TriangleBeadIsFoundOnceForAllThreeStones) {
    const ProngParams rules;
    // The height of an equilateral triangle of side 1.15, about 0.996. Its centre, at a third of
    // that, is equally far from all three stones.
    const double h = 1.15 * std::sqrt(0.75);
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.15, 0, 0.5}, {0.575, h, 0.5}};
    const std::vector<Prong2> beads = sharedProngs(stones, bigFace(), rules);
    int shared = 0;
    for (const Prong2& b : beads) {
        if (b.count != 3) continue;
        ++shared;
        EXPECT_EQ(b.stones, (std::vector<int32_t>{0, 1, 2}));
        EXPECT_NEAR(b.x, 0.575, 1e-6);
        EXPECT_NEAR(b.y, h / 3, 1e-6);
        for (const Circle2& s : stones) {
            EXPECT_GE(beadBite(b, s, rules), rules.minBite);
            EXPECT_LE(beadBite(b, s, rules), rules.maxBite);
        }
    }
    // All three stones could lead to this same spot, yet the list may hold it only once.
    EXPECT_EQ(shared, 1);
}

TEST(SharedProngs, WideOpeningGetsABeadInItsMiddle) {
    const ProngParams rules;
    // The neighbours of stone 0 stand at 0 and 115 degrees, leaving an opening of 245 degrees. Its
    // middle is 115 + 122.5 = 237.5, which directionDeg reports as -122.5 and turnDeg matches.
    const double fan = 115 * kPi / 180;
    const std::vector<Circle2> stones{{0, 0, 0.5}, {1.15, 0, 0.5}, {1.15 * std::cos(fan), 1.15 * std::sin(fan), 0.5}};
    int middle = 0;
    for (const Prong2& b : sharedProngs(stones, bigFace(), rules))
        if (b.stones == std::vector<int32_t>{0} && turnDeg(directionDeg(b, stones[0]), 237.5) < 1e-6) ++middle;
    EXPECT_EQ(middle, 1);
}

TEST(SharedProngs, BeadOverTheEdgeMovesInwards) {
    const ProngParams rules;
    const std::vector<Circle2> stones{{0, 0, 0.5}};
    // The metal ends 0.265 mm above the 135 degree bead, short of its
    // 0.325 mm clearance.
    const Region face = boxRegion(-5, -5, 5, 0.65);
    // The same bead on a face with room to spare gives the position from which the move is
    // measured.
    const Prong2 start = sharedProngs(stones, bigFace(), rules)[1];
    const std::vector<Prong2> beads = sharedProngs(stones, face, rules);
    ASSERT_FALSE(beads.empty());
    // The first spot of the ring search that keeps the clearance and the
    // bite: 0.08 mm out, at 247.5 degrees. The bead keeps its size and its
    // place in the list (the 45 degree bead before it, moved over the stone,
    // was dropped as faulty).
    const Prong2& b = beads[0];
    // This direction points down and slightly left, away from the edge. A step of 0.08 lowers the
    // bead by about 0.074, so its distance to the edge grows from 0.265 to 0.339, past the 0.325
    // needed.
    const double a = 247.5 * kPi / 180;
    EXPECT_NEAR(b.x, start.x + 0.08 * std::cos(a), 1e-9);
    EXPECT_NEAR(b.y, start.y + 0.08 * std::sin(a), 1e-9);
    EXPECT_EQ(b.d, start.d);
    EXPECT_LE(b.y, 0.65 - (b.d / 2 + 0.02) + 1e-9);
    EXPECT_GE(beadBite(b, stones[0], rules), rules.minBite);
}

// A named set of rules; the name only labels failures.
struct Look {
    const char* name;
    ProngParams rules;
};

std::vector<Look> looks() {
    ProngParams bold;
    bold.outlineFactor = 1.02;
    bold.girdleHeight = 0;
    // Copied from bold, so the outline factor and girdle height set above carry over. The recipe
    // set does the same.
    ProngParams fine = bold;
    fine.ratio = 0.4;
    fine.minDiameter = 0.3;
    fine.heightRatio = 0.2;
    // The aimed bite has to stay between the two limits below, and at least 0.02 above minBite, or
    // no pair beads would be made.
    fine.bite = 0.18;
    fine.minBite = 0.12;
    fine.maxBite = 0.25;
    ProngParams recipe = bold;
    recipe.ratio = 0.5;
    recipe.height = 0.28;
    return {{"bold", bold}, {"fine", fine}, {"recipe", recipe}, {"start", ProngParams{}}};
}

TEST(SharedProngs, HexFieldHoldsEveryStoneWithinTheBiteLimits) {
    const std::vector<Circle2> stones = hexField(0.5, 0.15);
    // The outer stones reach 1.15 + 0.5 = 1.65 from the middle, so about 0.55 of metal remains
    // around them for their outward beads.
    const Region face = discRegion({0, 0}, 2.2, 72);
    for (const Look& look : looks()) {
        const ProngParams& rules = look.rules;
        const std::vector<Prong2> beads = sharedProngs(stones, face, rules);
        // Judges the finished list anew instead of relying on the stones and counts noted in the
        // beads.
        Setting s(stones, beads, face, rules);
        for (int32_t i = 0; i < int32_t(stones.size()); ++i) {
            const StoneSupport sup = s.evaluate(i);
            EXPECT_TRUE(sup.grips >= 3 || sup.facing) << look.name << " stone " << i;
            EXPECT_TRUE(sup.problems.empty()) << look.name << " stone " << i << ": "
                                              << (sup.problems.empty() ? "" : sup.problems[0]);
        }
        for (const Prong2& b : beads) {
            EXPECT_EQ(s.fault(b), "") << look.name;
            EXPECT_EQ(b.count, int32_t(b.stones.size()));
            EXPECT_TRUE(std::is_sorted(b.stones.begin(), b.stones.end()));
            // Tested against all stones, not just those the bead lists, so a bead cannot cut too
            // deep into a neighbour it does not claim to hold.
            for (const Circle2& st : stones) EXPECT_LE(beadBite(b, st, rules), rules.maxBite + 1e-9) << look.name;
        }
    }
}

// Beads must match in order as well as in value.
bool sameBeads(const std::vector<Prong2>& a, const std::vector<Prong2>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes is stricter than ==, which would treat 0.0 and -0.0 as equal. It is done
        // field by field because the bead also holds a vector, whose own bytes would differ
        // between equal lists.
        if (std::memcmp(&a[i].x, &b[i].x, sizeof(double)) || std::memcmp(&a[i].y, &b[i].y, sizeof(double)) ||
            std::memcmp(&a[i].d, &b[i].d, sizeof(double)) ||
            std::memcmp(&a[i].height, &b[i].height, sizeof(double)) || a[i].stones != b[i].stones ||
            a[i].count != b[i].count || a[i].atEdge != b[i].atEdge)
            return false;
    }
    return true;
}

TEST(SharedProngs, SameInputSameBeadsOnEveryThread) {
    std::vector<Circle2> stones = hexField(0.5, 0.15);
    // A second field with smaller stones brings in another bead size: 0.38 + 0.23 * 0.8 = 0.564
    // beside 0.61.
    for (const Circle2& s : hexField(0.4, 0.1)) stones.push_back({s.x + 3.2, s.y + 0.3, s.r});
    // The disc centres are about 3.21 apart and the radii add up to 3.7, so the discs overlap and
    // form one face.
    const Region face = unionRegions(discRegion({0, 0}, 2.0, 72), discRegion({3.2, 0.3}, 1.7, 72));
    ProngParams rules;
    rules.edgeBeads = true;
    const std::vector<Prong2> first = sharedProngs(stones, face, rules);
    // Two empty lists would count as the same, so the comparisons below need at least one bead.
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(sameBeads(first, sharedProngs(stones, face, rules)));
    std::vector<Prong2> other;
    // The bead profile cache is kept per thread, so this call starts with an empty one, unlike the
    // repeated call above. The join has to come before other is read.
    std::thread t([&] { other = sharedProngs(stones, face, rules); });
    t.join();
    EXPECT_TRUE(sameBeads(first, other));
}

TEST(SharedProngs, RefusedInput) {
    const ProngParams rules;
    std::string error;
    // No stones is a valid request with nothing to place: the result is empty but no error is set,
    // so callers need the message to tell it from a refusal.
    EXPECT_TRUE(sharedProngs({}, bigFace(), rules, &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_TRUE(sharedProngs({{0, 0, -0.5}}, bigFace(), rules, &error).empty());
    EXPECT_EQ(error, "stone 0 must have a finite centre and a radius above 0");
    ProngParams noGap;
    // A negative gap has its own message, different from the one for a gap of 0.
    noGap.gap = -0.1;
    EXPECT_TRUE(sharedProngs({{0, 0, 0.5}}, bigFace(), noGap, &error).empty());
    EXPECT_EQ(error, "prong rule 'gap' must not be negative");
}

}  // namespace
}  // namespace gw
