// Claw heads: the claw list from the arguments, the failures in the order
// they are checked, the wires, and every head closed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/model/command_args.h"
#include "kernel/stones/gem_model.h"

namespace gw {
namespace {

using nlohmann::json;

// Builds claw heads round stones from JSON arguments and checks the claw list, the wires and the
// mesh that come back, then tests the outline offset and the capsule chain by themselves. A test
// makes its stone with stoneOf, which takes the ratio back from the cut model, and passes it to
// buildClawHead with the arguments. Good heads go on to degreesOf and expectClosed, while bad
// arguments go through errorOf, which turns the thrown message into a string. The tests share no
// state, so they can run in any order.
Stone stoneOf(const char* cut, double size, double ratio = 1.0) {
    const GemCut* model = gemCut(cut, ratio);
    return makeStone(cut, model->ratio, size, Xform::translation(1, 2, 3), "");
}

// Gives the message of a CommandError, or an empty string when the head is built, so a refusal
// that fails to happen shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
std::string errorOf(const Stone& stone, const json& args) {
    try {
        buildClawHead(stone, args);
    } catch (const cmd::CommandError& e) {
        return e.what();
    }
    return "";
}

// The remainder folds angles into -180 to 180, so a claw at 225 degrees reads as -135 and one at
// 315 as -45. Expected values have to be written in that range.
std::vector<double> degreesOf(const ClawHead& head) {
    std::vector<double> out;
    for (const ClawAngle& c : head.clawList) out.push_back(std::remainder(c.angle * 180 / std::numbers::pi, 360.0));
    return out;
}

// Works on a copy because welding changes the mesh. Without the weld, coincident vertices of
// neighbouring facets would count as open edges. A positive signed volume means that the facets
// face outwards. The ASSERT leaves this helper but not the test that called it.
void expectClosed(const Mesh& mesh) {
    ASSERT_GT(mesh.triangleCount(), 0u);
    Mesh copy = mesh;
    copy.weld(1e-5);
    // Both counts start at a wrong value, so an edgeStats that left them unwritten could not pass.
    size_t open = 9, over = 9;
    copy.edgeStats(open, over);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(over, 0u);
    EXPECT_GT(copy.signedVolume(), 0);
}

TEST(ClawHeads, DefaultsMakeFourClawsAt45DegreesAGirdleRailAndTheBaseRingClosed) {
    const Stone stone = stoneOf("round", 6.5);
    const ClawHead head = buildClawHead(stone, json::object());
    EXPECT_EQ(head.claws, 4);
    const std::vector<double> want{45, 135, -135, -45};
    ASSERT_EQ(degreesOf(head).size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(degreesOf(head)[i], want[i], 1e-9);
    ASSERT_EQ(head.wires.size(), 6u);  // four claws, the girdle rail, the base ring
    // The wire order matters here: claws come first, as open wires of 41 points (40 spans), then
    // the closed rail and ring.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(head.wires[i].points.size(), 41u);
        EXPECT_FALSE(head.wires[i].closed);
    }
    EXPECT_TRUE(head.wires[4].closed);
    EXPECT_TRUE(head.wires[5].closed);
    // The claws grip outside the girdle: the girdle point of the path lies
    // beyond the stone's radius.
    expectClosed(head.mesh);
    EXPECT_GT(head.mesh.bbox().max.x - head.mesh.bbox().min.x, 6.5);
}

TEST(ClawHeads, FirstClawAngleByCount) {
    const Stone stone = stoneOf("round", 5);
    struct Case {
        int claws;
        double first;
    };
    // Odd counts put the first claw at 90 degrees. The even ones start half a step from zero:
    // 180/6 = 30 and 180/12 = 15, just as four claws start at 45.
    for (const Case c : {Case{3, 90}, Case{5, 90}, Case{6, 30}, Case{12, 15}}) {
        SCOPED_TRACE(c.claws);
        const ClawHead head = buildClawHead(stone, json{{"claws", c.claws}, {"rails", 0}});
        EXPECT_EQ(head.claws, c.claws);
        EXPECT_NEAR(degreesOf(head)[0], c.first, 1e-9);
        expectClosed(head.mesh);
    }
}

TEST(ClawHeads, FailuresInTheOrderTheyAreChecked) {
    const Stone round = stoneOf("round", 5);
    json thirteen = json::array();
    // The angles run from 0 to 324 without a repeat, so their number is the one thing wrong with
    // them.
    for (int i = 0; i < 13; ++i) thirteen.push_back(i * 27);
    struct Case {
        json args;
        std::string error;
    };
    // Most rows break a single rule. Five claws are within 3 to 12, so the crossover row gets as
    // far as the even-number rule. The 1e300 row does not fit an int, so the range has to be
    // judged before the number is converted.
    const std::vector<Case> cases{
        {{{"style", "cage"}}, "'style' must be claws, basket or crossover"},
        {{{"claws", 2}}, "'claws' must be 3 to 12 (2 with 'angles' or 'tips')"},
        {{{"claws", 13}}, "'claws' must be 3 to 12 (2 with 'angles' or 'tips')"},
        {{{"claws", 1e300}}, "'claws' must be 3 to 12 (2 with 'angles' or 'tips')"},
        {{{"angles", thirteen}}, "a head has 2 to 12 claws"},
        {{{"angles", {10}}}, "a head has 2 to 12 claws"},
        {{{"style", "crossover"}, {"claws", 5}}, "a crossover head pairs opposite claws: give an even number"},
        {{{"taper", 0.75}}, "'taper' must be 0 to 0.7"},
        {{{"tip", "spike"}}, "'tip' must be round, ball, teardrop or flat"},
        {{{"rails", 4}}, "'rails' must be 0 to 3"},
        {{{"rails", -1}}, "'rails' must be 0 to 3"},
        {{{"tips", true}}, "'tips': this cut has no points to hold (marquise, pear, heart, trillion have)"},
        {{{"claw", "thick"}}, "'claw' must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(errorOf(round, c.args), c.error);
    }
}

TEST(ClawHeads, TwoAnglesMakeATwoClawHead) {
    // A 'claws' of 2 is refused when given alone; two angles are one of the ways to such a head.
    const ClawHead head = buildClawHead(stoneOf("round", 5), json{{"angles", {0, 180}}});
    EXPECT_EQ(head.claws, 2);
    expectClosed(head.mesh);
}

TEST(ClawHeads, TipsOnAMarquiseHoldItsTwoPointsWithVPairsAndFillToSix) {
    const Stone stone = stoneOf("marquise", 6, 2.0);
    const ClawHead head = buildClawHead(stone, json{{"tips", true}});
    ASSERT_EQ(head.claws, 6);
    int tipped = 0;
    for (const ClawAngle& c : head.clawList) tipped += c.tip;
    EXPECT_EQ(tipped, 2);
    // Two V pairs (two wires each) and four single claws, then two rails.
    EXPECT_EQ(head.wires.size(), 2u * 2 + 4 + 2);
    expectClosed(head.mesh);

    // Ball tips: the end ball of a claw on a point is 1.35 times its tip.
    const ClawHead balls = buildClawHead(stone, json{{"tips", true}, {"tip", "ball"}, {"rails", 0}});
    // The V pairs come first in the wire list, two wires for each point, so wires 0 to 3 belong to
    // the points and wire 4 is the first single claw.
    EXPECT_NEAR(balls.wires[0].endRadius, 1.35 * balls.wires[0].radii.back(), 1e-12);
    EXPECT_NEAR(balls.wires[4].endRadius, balls.wires[4].radii.back(), 1e-12);  // a filled-in claw
    expectClosed(balls.mesh);

    // With 'tips' the count covers the claws on the points too, which is why its range and message
    // differ from those of a plain 'claws'.
    EXPECT_EQ(errorOf(stone, json{{"tips", true}, {"claws", 1}}), "'claws' with 'tips' counts them all: 2 to 12");
    EXPECT_EQ(errorOf(stone, json{{"tips", true}, {"claws", 13}}), "'claws' with 'tips' counts them all: 2 to 12");
}

TEST(ClawHeads, CrossoverPairsCrossUnderTheCuletAtTwoLevels) {
    const Stone stone = stoneOf("round", 6);
    const ClawHead head = buildClawHead(stone, json{{"style", "crossover"}, {"rails", 0}});
    ASSERT_EQ(head.wires.size(), 3u);  // two pair wires and the base ring
    // The lowest point of each pair wire: the second lies 1.05 claws lower.
    auto lowest = [](const Wire& w) {
        double z = 1e300;
        for (const Point3& p : w.points) z = std::min(z, p.z);
        return z;
    };
    // For a 6 mm stone the claw is max(0.66, 0.45) = 0.66, so the two wires should lie 0.693
    // apart, give or take 0.033.
    const double claw = std::max(0.11 * 6, 0.45);
    EXPECT_NEAR(lowest(head.wires[0]) - lowest(head.wires[1]), 1.05 * claw, 0.05 * claw);
    expectClosed(head.mesh);
}

TEST(ClawHeads, FlatTipsAndBasketRails) {
    const Stone stone = stoneOf("round", 5);
    const ClawHead basket = buildClawHead(stone, json{{"style", "basket"}, {"claws", 12}});
    // A basket has four wires besides its claws, where the default style has two.
    EXPECT_EQ(basket.wires.size(), 12u + 4);
    expectClosed(basket.mesh);

    const ClawHead flat = buildClawHead(stone, json{{"tip", "flat"}, {"taper", 0.7}});
    expectClosed(flat.mesh);
    // The same taper as the flat head, so the difference in height comes from the tip shape alone.
    const ClawHead round = buildClawHead(stone, json{{"taper", 0.7}});
    EXPECT_LT(flat.mesh.bbox().max.z, round.mesh.bbox().max.z - 0.05);
}

TEST(OutlineAt, ZeroOffsetIsTheScaledOutlineAndTooDeepAShrinkVanishes) {
    const GemCut& cut = *gemCut("round", 1);
    // A zero offset keeps the points one for one, which lets point 3 be compared directly with the
    // cut's own.
    const Outline2 same = outlineAt(cut, 2, 0);
    ASSERT_EQ(same.size(), cut.outline.size());
    EXPECT_DOUBLE_EQ(same[3].x, 2 * cut.outline[3].x);
    // At scale 2 the round outline has radius 1, so growing it by 0.5 gives 1.5.
    const Outline2 grown = outlineAt(cut, 2, 0.5);
    double r = 0;
    for (const Point2& p : grown) r = std::max(r, std::hypot(p.x, p.y));
    EXPECT_NEAR(r, 1.5, 0.01);
    try {
        // At scale 1 the radius is 0.5, so shrinking by 0.6 leaves nothing.
        outlineAt(cut, 1, -0.6);
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "the outline vanishes when offset by -0.60 mm");
    }
}

TEST(CapsuleChain, OpenAndClosedChainsAndASinglePoint) {
    const std::vector<Point3> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    const Solid open = capsuleChain(square, 0.5, false);
    const Solid closed = capsuleChain(square, 0.5, true);
    ASSERT_TRUE(open.ok());
    ASSERT_TRUE(closed.ok());
    // The closing rod holds about 0.25π × 4 = 3.14, part of which the corners already fill, hence
    // the margin of 2.
    EXPECT_GT(closed.volume(), open.volume() + 2.0);  // the fourth side
    EXPECT_EQ(closed.pieces().size(), 1u);
    const Solid one = capsuleChain({{1, 1, 1}}, 1, false);
    EXPECT_NEAR(one.volume(), 4.0 / 3 * std::numbers::pi, 0.3);
}

}  // namespace
}  // namespace gw
