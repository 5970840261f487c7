/*
 * Checks how stones are written to the model as block instances and read back, and how a command's
 * cut, size and carats are understood. A stone's cut and ratio go into the name of its shared
 * definition, while width, depth and position go into the placement, so reading needs both. The
 * fixture tests work through a run over its model; the StoneFromInstance tests call the reader
 * directly with a name, a placement and a box. Failures are compared by their message, since that
 * text is what the command reports.
 */
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// The two directions are neither of unit length nor square to each other, and the origin is off
// centre. A frame that is mixed up or transposed on the way through the model would therefore
// show.
Xform tilted() {
    return frameXform(Point3(3, -2, 1.5), Vector3{0.2, 0.1, 1}, Vector3{1, 0.3, 0});
}

// Compares the three rows that hold the axes and the position; the fourth row is left out.
void expectSameXform(const Xform& a, const Xform& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), 1e-9) << r << "," << c;
}

// The trip goes through the model and back: the stone is added, the run's list of stones is
// dropped, and what is then read must match in cut, ratio, width, depth and frame.
TEST_F(JewelryTest, StoneAddedReadsBackTheSame) {
    model.begin("gem");
    auto r = run();
    const int gems = r->ensureLayer("Gems", kGemsColour);
    Stone stone = makeStone("oval", 1.4, 2.0, tilted(), "gem");
    stone.depthScale = 1.25;
    const std::string id = r->addStone(stone, gems, "surface-1");
    // Without this the run could answer from stones it already knows, and nothing would be read
    // from the instance.
    r->forgetStones();
    const auto& read = r->stonesWithIds();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].first, id);
    const Stone& back = read[0].second;
    EXPECT_EQ(back.cut, "oval");
    // Compared at two decimals, as that is how the ratio stands in the definition's name.
    EXPECT_EQ(fmt2(back.ratio), "1.40");
    EXPECT_NEAR(back.width, 2.0, 1e-12);
    EXPECT_NEAR(back.depthScale, 1.25, 1e-12);
    expectSameXform(back.frame, stone.frame);
    EXPECT_EQ(back.op, "Gem Oval 1.40");
    EXPECT_EQ(link(id, "vorlik.on"), "surface-1");
    EXPECT_EQ(object(id)->attributes.name, "oval 2.80x2.00 mm");
    // One shared definition for a second stone of that cut and ratio.
    const std::string second = r->addStone(makeStone("oval", 1.4, 3.0, Xform::identity(), "gem"), gems, "");
    // Width is not part of the definition, so a 3 mm oval uses the same block as the 2 mm one.
    EXPECT_EQ(ref(second).definition, ref(id).definition);
    EXPECT_EQ(link(second, "vorlik.on"), "");
    EXPECT_EQ(r->allStones().size(), 2u);
    // Shown through its faceted mesh, as a gem.
    model.commit(json::object());
    for (const DisplayObject& row : model.display()) {
        if (row.id != id) continue;
        ASSERT_EQ(row.parts.size(), 1u);
        EXPECT_EQ(row.parts[0].kind, 1);
        EXPECT_EQ(model.mesh(row.parts[0].key)->triangleCount(), gemCut("oval", 1.4)->mesh.triangleCount());
    }
}

// A name given by the user wins, then the kind goes in front of the cut. Round stones show one
// size and others length by width: 1.4 x 3.57 = 4.998 is written as 5.00.
TEST_F(JewelryTest, StoneNamesFollowKindAndName) {
    model.begin("gem");
    struct Case {
        json args;
        Stone stone;
        const char* name;
    } cases[] = {
        {json::object(), makeStone("round", 0, 1.5, Xform::identity(), "gem"), "Round 1.50 mm"},
        {json::object(), makeStone("oval", 1.4, 3.57, Xform::identity(), "gem"), "oval 5.00x3.57 mm"},
        {json{{"kind", "ruby"}}, makeStone("round", 0, 1.5, Xform::identity(), "gem"), "Ruby round 1.50 mm"},
        {json{{"kind", "ruby"}, {"name", "Centre"}}, makeStone("round", 0, 1.5, Xform::identity(), "gem"),
         "Centre"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        const std::string id = r->addStone(c.stone, 0, "");
        EXPECT_EQ(object(id)->attributes.name, c.name);
    }
}

TEST_F(JewelryTest, UnknownKindIsTheCommandsError) {
    try {
        // The kind is checked when the run is made, so a wrong one fails before a command can
        // change anything.
        run(json{{"kind", "glass"}});
        FAIL();
    } catch (const cmd::CommandError& e) {
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the list of kinds free to grow.
        EXPECT_EQ(std::string(e.what()).rfind("unknown kind \"glass\" (diamond, ", 0), 0u) << e.what();
    }
}

TEST(StoneFromInstance, ReadsByNameAndByBox) {
    // A stone 1 mm wide, so the scale of a placement is the stone's width directly.
    const BoundingBox unit(Point3(-0.5, -0.5, -0.6), Point3(0.5, 0.5, 0.2));
    // The width comes from the scale and the box, the cut and ratio from the name. A ratio of 7.00
    // is not accepted and gives way to the cut's default. Scales of 2, 2 and 3 give a width of 2
    // and a depth scale of 3 / 2 = 1.5. The box 10.04 wide at 0.15 would give 1.506, but is read
    // as a 10 mm model and gives 1.5.
    struct Case {
        const char* name;
        Xform xf;
        BoundingBox box;
        const char* cut;
        double ratio;  // < 0: the cut's default
        double width;
        double depthScale;
    } cases[] = {
        {"Gem Round Brilliant", Xform::scale(Point3::origin(), 1.5), unit, "round", 1, 1.5, 1},
        {"Gem Oval 1.40", Xform::scale(Point3::origin(), 2), unit, "oval", 1.4, 2, 1},
        {"Gem Oval 7.00", Xform::scale(Point3::origin(), 2), unit, "oval", -1, 2, 1},
        {"Gem Round Brilliant", Xform::scale(Point3::origin(), 2, 2, 3), unit, "round", 1, 2, 1.5},
        {"Vorlik_Diamond_Oval_1.40", Xform::scale(Point3::origin(), 1), unit, "oval", 1.4, 1, 1},
        // A definition modelled 10 mm wide (a little over) at 0.15.
        {"Round diamond", Xform::scale(Point3::origin(), 0.15),
         BoundingBox(Point3(-5.02, -5.02, -6), Point3(5.02, 5.02, 2)), "round", 1, 1.5, -1},
    };
    for (const Case& c : cases) {
        Stone s;
        ASSERT_TRUE(stoneFromInstance(c.name, c.xf, s, c.box)) << c.name;
        EXPECT_EQ(s.cut, c.cut) << c.name;
        EXPECT_NEAR(s.ratio, c.ratio < 0 ? defaultRatio(c.cut) : c.ratio, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(s.width, c.width) << c.name;
        // A negative depth scale in the table means it is not checked for that case.
        if (c.depthScale > 0) {
            EXPECT_NEAR(s.depthScale, c.depthScale, 1e-12) << c.name;
        }
        EXPECT_EQ(s.op, c.name);
    }
}

TEST(StoneFromInstance, RefusesWhatIsNoStone) {
    const BoundingBox unit(Point3(-0.5, -0.5, -0.6), Point3(0.5, 0.5, 0.2));
    Xform nan = Xform::identity();
    // Only the x position is not a number here; the axes are sound, so the position has to be
    // checked too.
    nan(0, 3) = std::nan("");
    const Xform cases[] = {
        Xform::scale(Point3::origin(), 1e-7, 1, 1),  // no width
        Xform::scale(Point3::origin(), 1, 1, 0),     // flat in z: no depth scale to give
        nan,
    };
    Stone s;
    for (const Xform& xf : cases) EXPECT_FALSE(stoneFromInstance("Gem Round Brilliant", xf, s, unit));
    // The placement and box would suit a stone, so the name alone is the ground for refusing it.
    EXPECT_FALSE(stoneFromInstance("Bead prong d0.80 h0.50 e0.20", Xform::identity(), s, unit));
}

// A value on the item wins over the one on the command, which serves as the default, and capitals
// do not matter. The size table follows the same rule: size 2.5 on the item beats 1 on the
// command.
TEST_F(JewelryTest, ReadCutAndSize) {
    auto r = run(json{{"cut", "Oval"}});
    EXPECT_EQ(r->readCut(json::object()), "oval");
    EXPECT_EQ(r->readCut(json{{"cut", "PEAR"}}), "pear");
    try {
        r->readCut(json{{"cut", "x"}});
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "unknown cut 'x' (gem_cuts lists them)");
    }

    // The limit of 60 mm is itself allowed and 60.01 is not. A length of 3 with a size of 2 gives
    // the ratio 3 / 2 = 1.5.
    struct Case {
        json command, item;
        double width;   // < 0: fails
        double ratio;   // checked when > 0
        const char* error;
    } cases[] = {
        {json{{"size", 2}, {"length", 3}}, json::object(), 2, 1.5, ""},
        {json{{"size", 60}}, json::object(), 60, 1, ""},
        {json{{"size", 1}}, json{{"size", 2.5}}, 2.5, 1, ""},
        {json{{"size", 60.01}}, json::object(), -1, 0, "a 60.01 mm stone is too big"},
        {json::object(), json::object(), -1, 0, "give the stone 'size' (width in mm) or 'carats'"},
        {json{{"carats", 0}}, json::object(), -1, 0, "'carats' must be positive"},
        {json{{"carats", 5000}}, json::object(), -1, 0, "a 5000.00 ct stone is too big"},
    };
    for (const Case& c : cases) {
        auto rr = run(c.command);
        double ratio = 0;
        // ADD_FAILURE lets the loop go on to the other cases, where FAIL would leave the test at
        // the first one that did not throw.
        if (c.width < 0) {
            try {
                rr->readStoneSize(c.item, "round", ratio);
                ADD_FAILURE() << c.error;
            } catch (const cmd::CommandError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        EXPECT_DOUBLE_EQ(rr->readStoneSize(c.item, "round", ratio), c.width);
        if (c.ratio > 0) {
            EXPECT_DOUBLE_EQ(ratio, c.ratio);
        }
    }

    // Carats win over size; the width found weighs what was asked.
    auto rc = run(json{{"carats", 1.0}, {"size", 2}});
    double ratio = 0;
    const double w = rc->readStoneSize(json::object(), "round", ratio);
    // A one carat round is about 6.4 mm wide, so the 2 mm also given falls far outside the margin
    // if it is used by mistake.
    EXPECT_NEAR(w, 6.4, 0.3);
}

// The centre in the reply is the position of the stone's frame, here the translation (1, 2, 3).
TEST(StoneJson, LeavesAnEmptyIdOut) {
    const Stone s = makeStone("round", 0, 1.5, Xform::translation(1, 2, 3), "gem");
    const json j = stoneJson(s, "");
    EXPECT_FALSE(j.contains("id"));
    EXPECT_EQ(j["center"], json::array({1.0, 2.0, 3.0}));
    EXPECT_EQ(stoneJson(s, "a")["id"], "a");
}

}  // namespace
}  // namespace gw::testing
