/*
 * Runs the halo op in a recipe build after a head, then reads back the stones, bodies, entity, log
 * and warnings left in the build's shared context. Order matters: the halo finds its centre stone
 * through the id in "around", so the head has to be built first. Two tests call the layout helpers
 * directly on loops offset from a round cut, and the last one builds whole recipes from JSON text
 * to check that the casting comes out in one piece.
 */
#include "kernel/ops/halo_op.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_model.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

struct HaloBuild : OpBuild {
    // A size-7 band and a 6.5 mm round in a four-claw head on it.
    void ringAndHead(const json& head = json::object()) {
        // A failed ASSERT in this helper returns from the helper alone: the failure is recorded,
        // but the calling test runs on. The shank goes first because the head's "on" refers to it.
        ASSERT_TRUE(run(json{{"id", "s"}, {"op", "ring_shank"}, {"size", 7}}));
        ASSERT_TRUE(run(withMembers({{"id", "h"}, {"op", "head"}, {"on", "s"}, {"size", 6.5}}, head)));
    }
    std::size_t stonesOf(const std::string& op) const {
        std::size_t n = 0;
        // Stones carry the id of the op that made them, so callers pass "o" and not "halo". Each
        // match adds true as 1.
        for (const Stone& s : ctx.doc.stones) n += s.op == op;
        return n;
    }
};

// Members in `extra` replace these defaults, which lets a case point "around" at another id.
json halo(const json& extra = json::object()) {
    return withMembers({{"id", "o"}, {"op", "halo"}, {"around", "h"}}, extra);
}

TEST(HaloOp, RingsTheCentreStoneWithoutTouchingIt) {
    HaloBuild b;
    b.ringAndHead();
    ASSERT_TRUE(b.run(halo()));
    EXPECT_TRUE(b.errorTexts().empty());
    const std::size_t n = b.stonesOf("o");
    EXPECT_GE(n, 12u);
    // No stone of the build overlaps another.
    for (std::size_t i = 0; i < b.ctx.doc.stones.size(); ++i)
        for (std::size_t j = i + 1; j < b.ctx.doc.stones.size(); ++j)
            EXPECT_FALSE(stonesClash(b.ctx.doc.stones[i], b.ctx.doc.stones[j], -1e-3)) << i << " " << j;
    const std::vector<json> log = b.logOf("o");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("stones"), n);
    EXPECT_GT(log[0].at("prongs").get<int>(), 0);
    EXPECT_GE(log[0].at("offset").get<double>(), 0.2);
    // The frame is in the head's casting part and its default taper leaves no walls.
    const Entity& e = b.ctx.entities.at("o");
    EXPECT_TRUE(e.walls.empty());
    EXPECT_FALSE(e.profile.empty());
    // Relies on the halo being the last op run, so that its frame is the newest body.
    EXPECT_EQ(b.ctx.bodies.back().name, "o");
}

TEST(HaloOp, AnUprightFrameLeavesItsWalls) {
    HaloBuild b;
    b.ringAndHead();
    ASSERT_TRUE(b.run(halo({{"taper", 0}})));
    const Entity& e = b.ctx.entities.at("o");
    ASSERT_EQ(e.walls.size(), 1u);
    // The wall runs from `z` up to `top`, so their difference is the wall's height in mm.
    EXPECT_NEAR(e.walls[0].top - e.walls[0].z, 1.6, 1e-12);
}

TEST(HaloOp, TellsWhatItCannotLay) {
    struct Case {
        json params;
        std::string error;
    };
    // The cases also pin the order of the checks. An inset of 1e12 breaks both inset limits but
    // reports only the range, 10 x 8.7 + 10 = 97 mm; an inset of 50 passes that and is stopped by
    // the 6.5 mm stone width. Likewise a count of 3 is within the 1000 limit and fails only when
    // the layout is tried. The shank "s" exists but is not a head, so it gets the same error as an
    // unknown id.
    const std::vector<Case> cases = {
        {{{"around", "nowhere"}}, "'around' must name a head"},
        {{{"around", "s"}}, "'around' must name a head"},
        {{{"count", 3}}, "o: no halo layout fits; try a smaller size or a larger gap"},
        {{{"size", 0}}, "size must be between 0.5 and 20 mm"},
        {{{"size", -1}}, "size must be between 0.5 and 20 mm"},
        {{{"count", 1e9}}, "'count' must be 1000 or less"},
        {{{"style", "hidden"}, {"inset", 1e12}}, "'inset' must be between -97 and 97 mm for the halo (8.7 mm across; at most ten times its size plus 10 mm)"},
        {{{"style", "hidden"}, {"inset", 50}}, "'inset' must be at most the centre stone's width (6.5 mm)"},
        {{{"size", "big"}}, "parameter 'size' must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        HaloBuild b;
        b.ringAndHead();
        // Taken after the shank and head are built, so the comparisons below show that a refused
        // halo adds nothing of its own.
        const std::size_t bodies = b.ctx.bodies.size(), stones = b.ctx.doc.stones.size();
        EXPECT_FALSE(b.run(halo(c.params)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        EXPECT_EQ(b.ctx.doc.stones.size(), stones);
        EXPECT_EQ(b.ctx.entities.count("o"), 0u);
    }
}

TEST(HaloOp, ANegativeGapWarnsAndLaysAtTheGirdle) {
    HaloBuild b;
    b.ringAndHead();
    // The head may already have warned, for instance about its culet, so only the growth in the
    // count and the newest text are checked.
    const std::size_t before = b.ctx.warnings.size();
    ASSERT_TRUE(b.run(halo({{"gap", -0.3}})));
    ASSERT_EQ(b.ctx.warnings.size(), before + 1);
    EXPECT_EQ(std::vector<std::string>{b.warningTexts().back()}, std::vector<std::string>{
                                    "o: a negative gap does not tuck the halo under the stone; use \"style\": \"hidden\" for a hidden halo"});
}

TEST(HaloOp, StonesInOtherStonesAreDroppedAndNamed) {
    // Two heads side by side on the floor: the halo round the first would
    // run into the second's stone.
    HaloBuild b;
    ASSERT_TRUE(b.run(json{{"id", "h"}, {"op", "head"}, {"size", 6.5}}));
    // With centres 7.2 mm apart, two 6.5 mm rounds leave 0.7 mm between them: enough for both
    // heads to be accepted, too little for halo stones to pass between.
    ASSERT_TRUE(b.run(json{{"id", "h2"}, {"op", "head"}, {"size", 6.5}, {"at", {7.2, 0}}}));
    ASSERT_TRUE(b.run(halo()));
    const std::vector<json> log = b.logOf("o");
    ASSERT_EQ(log.size(), 1u);
    const std::size_t placed = b.stonesOf("o");
    EXPECT_GT(placed, 0u);
    ASSERT_EQ(b.warningTexts().size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // number of skipped stones after it is left open.
    EXPECT_EQ(b.warningTexts()[0].rfind("o: skipped ", 0), 0u) << b.warningTexts()[0];
    EXPECT_NE(b.warningTexts()[0].find("in the way: h2 ("), std::string::npos);
    // Index 1 is the stone of "h2", because stones are stored in the order the ops ran and each
    // head adds one.
    for (const Stone& s : b.ctx.doc.stones)
        if (s.op == "o") { EXPECT_FALSE(stonesClash(s, b.ctx.doc.stones[1], 0)); }
}

TEST(HaloOp, HiddenCollarSetsStonesUnderTheGirdle) {
    HaloBuild b;
    b.ringAndHead();
    ASSERT_TRUE(b.run(halo({{"style", "hidden"}, {"size", 1.0}})));
    const std::vector<json> log = b.logOf("o");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().at("style"), "hidden");
    EXPECT_GT(b.stonesOf("o"), 0u);
    // The head publishes its girdle height as the z of its "halo_base" face. The top of the whole
    // halo entity, `z1`, has to stay under it.
    const double girdle = b.ctx.entities.at("h").faces.at("halo_base").z;
    EXPECT_LT(b.ctx.entities.at("o").z1, girdle);
    int collars = 0, bridges = 0;
    for (const MetalBody& body : b.ctx.bodies) {
        collars += body.name == "o collar";
        bridges += body.name == "o bridge";
    }
    EXPECT_EQ(collars, 1);
    // Equal to the number of claws on the default head.
    EXPECT_EQ(bridges, 4);
}

TEST(HaloLayout, FrameRingIsClosedAndWoundOutwards) {
    const GemCut* round = gemCut("round", 0);
    ASSERT_NE(round, nullptr);
    // Off the origin on purpose: a helper that measured from (0, 0) instead of `c` would give a
    // wrong radius below.
    const Point2 c{1, 2};
    const Loop2 inner = stoneOffsetLoop(*round, 6, c, 0, 0.1);
    const Loop2 top = stoneOffsetLoop(*round, 6, c, 0, 1.5);
    const Loop2 bottom = stoneOffsetLoop(*round, 6, c, 0, 1.2);
    const Mesh m = ringFrameMesh(c, inner, top, bottom, 3, 1.4);
    // A closed triangle mesh with one hole has exactly twice as many triangles as vertices, here
    // 1536 = 2 x 768.
    EXPECT_EQ(m.vertexCount(), 768u);
    EXPECT_EQ(m.triangleCount(), 1536u);
    // Signed volume is positive only when the triangles are wound to face outwards; reversed
    // winding would give the same size with a minus sign.
    EXPECT_GT(m.signedVolume(), 0);
    // Half the 6 mm stone plus the 1.5 mm offset: 3 + 1.5 = 4.5.
    EXPECT_NEAR(rayRadiusAbout(top, c, 0.7), 4.5, 0.01);
}

TEST(HaloLayout, CountsAreSharedOutBetweenClaws) {
    const GemCut* round = gemCut("round", 0);
    const Point2 c{0, 0};
    // The loop has a radius of 3 + 1 = 4 mm, so the claws at x = 4 and x = -4 stand right on it.
    const LoopSample sample = sampleLoop(stoneOffsetLoop(*round, 6, c, 0, 1), 0.02);
    // Claws at 0 and 180 degrees: two equal stretches.
    const std::vector<Point2> claws = {{4, 0}, {-4, 0}};
    std::vector<Point2> placed;
    double dev = 0;
    ASSERT_TRUE(layoutOnLoop(sample, c, claws, 1.0, 0.1, 0.5, placed, dev, 9));
    ASSERT_EQ(placed.size(), 9u);
    int upper = 0;
    for (const Point2& p : placed) upper += p.y > 0;
    // Nine stones over two equal stretches split as 4 and 5, and either side may take the odd one.
    EXPECT_TRUE(upper == 4 || upper == 5);
    // Fewer stones than stretches leaves one empty: no layout.
    EXPECT_FALSE(layoutOnLoop(sample, c, claws, 1.0, 0.1, 0.5, placed, dev, 1));
    // As many as fit with the gap, then one more cannot fit.
    ASSERT_TRUE(layoutOnLoop(sample, c, {}, 1.0, 0.1, 0, placed, dev, 0));
    const std::size_t most = placed.size();
    // The loop is about 25 mm round, so double the largest count that fitted is far out of reach
    // and has to be refused.
    EXPECT_FALSE(layoutOnLoop(sample, c, {}, 1.0, 0.1, 0, placed, dev, static_cast<int>(most) * 2));
}

TEST(HaloOp, HiddenCollarCastsAsOnePieceWithTheClaws) {
    // The collar sits at the height of the head's gallery rail, in front of
    // its own stones; their seats used to cut the rail into arcs that hung
    // loose between the claws.
    lendSettingAndPartOps();
    // These builds do not go through OpBuild, whose constructor lends the ops, so the test has to
    // lend them itself beforehand.
    const struct {
        json head;
        double size;
    } cases[] = {
        {{{"cut", "oval"}, {"size", 6}, {"claws", 4}, {"claw_style", "straight"}}, 1.0},
        {{{"cut", "oval"}, {"size", 6}, {"claws", 4}, {"claw_style", "bent"}}, 1.0},
        {{{"cut", "oval"}, {"size", 6}, {"claws", 3}}, 1.0},
        {{{"size", 5}, {"claws", 3}}, 1.5},
        {{{"size", 6.5}, {"claws", 6}}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.dump());
        const json recipe = {
            {"name", "hidden halo"},
            {"ops",
             {withMembers({{"id", "head"}, {"op", "head"}, {"height", 3.2}}, c.head),
              {{"id", "halo"}, {"op", "halo"}, {"around", "head"}, {"style", "hidden"}, {"size", c.size}}}}};
        json result;
        const std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(result.at("errors"), json::array());
        ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
        // Also fails when the result holds no "one_piece" check at all, so a check that was never
        // run cannot count as a pass.
        testing::expectCheckPassed(result, "one_piece");
    }
}

}  // namespace
}  // namespace gw
