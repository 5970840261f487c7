/*
 * Checks the shared helpers that read command arguments, make layers and block definitions, write
 * links between objects and read back which prongs, cutters and metal hold which stones. Most
 * tests open a transaction with begin, make a run over the fixture's model, call its methods
 * directly and then look at the model. Names act as keys: a definition or layer asked for again
 * under the same name is not made a second time. Links are user strings on an object's attributes,
 * with lists of ids joined by commas. Rollback, undo and redo are used where a change must leave
 * nothing behind.
 */
#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Gives a new mesh record that the caller owns, ready to be handed to the model or returned by a
// block maker.
std::unique_ptr<Geometry> boxMesh(const Point3& lo, const Point3& hi) {
    const Solid box = Solid::box(BoundingBox(lo, hi));
    return std::make_unique<MeshRecord>(toMeshRecord(box.mesh()));
}

// Starts from the model's own new attributes and overrides only the layer, then hands both
// geometry and attributes over to the model.
std::string addBox(Model& model, const Point3& lo, const Point3& hi, int layer = 0) {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    return model.addObject(boxMesh(lo, hi), std::move(attributes));
}

// Covers what the readers do with odd input: list items that are not strings are skipped, a lone
// string counts as a list of one, and a value of another type gives an empty list.
TEST(Readers, ArgumentsAndIdLists) {
    EXPECT_EQ(idsOf(json{{"ids", json::array({"a", 3, "b"})}}, "ids"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(idsOf(json{{"ids", 7}}, "ids").empty());
    EXPECT_EQ(idsOf(json{{"ids", "x"}}, "ids"), std::vector<std::string>{"x"});
    // An array in place of the arguments object has no such key, so the fallback comes back.
    EXPECT_EQ(vec(json::array(), "toward", Vector3{0, 0, 1}).z, 1);
    // A direction is brought to unit length: (0, 3, 0) gives y = 1. That is why a zero vector has
    // to be an error, as it has no length to divide by.
    EXPECT_EQ(vec(json{{"toward", json::array({0, 3, 0})}}, "toward", Vector3{}).y, 1);
    try {
        vec(json{{"toward", json::array({0, 0, 0})}}, "toward", Vector3{0, 0, 1});
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test,
        // so the catch below does not swallow it.
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "'toward' has no direction");
    }
    EXPECT_EQ(text(json{{"cut", "oval"}}, "cut", "round"), "oval");
    EXPECT_THROW(text(json{{"cut", 3}}, "cut", "round"), std::runtime_error);
    EXPECT_EQ(fmt2(0.456), "0.46");
    // Empty pieces between commas and at the end are dropped, but spaces are kept, so " a" stays
    // different from "a".
    EXPECT_EQ(splitIds("a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitIds(" a,b"), (std::vector<std::string>{" a", "b"}));
    EXPECT_TRUE(splitIds("").empty());
    EXPECT_EQ(joinIds({"a", "b"}), "a,b");
    EXPECT_EQ(joinIds({}), "");
}

// The definition's name decides whether the maker runs: the second request finds "Block A" and
// returns its id without building geometry again.
TEST_F(JewelryTest, OneDefinitionPerNameMakerCalledOnce) {
    model.begin("gem");
    auto r = run();
    int calls = 0;
    auto maker = [&]() -> std::unique_ptr<Geometry> {
        ++calls;
        return boxMesh(Point3(0, 0, 0), Point3(1, 1, 1));
    };
    const std::string a = r->makeBlockDefinition("Block A", 0, maker);
    const std::string b = r->makeBlockDefinition("Block A", 0, maker);
    EXPECT_EQ(a, b);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(blockName(model.model3dm(), a), "Block A");
    EXPECT_EQ(blockName(model.model3dm(), "not-an-id"), "");
    EXPECT_TRUE(r->blockBounds(a).isValid());
    try {
        // A maker that returns null is an error that carries the block's name, so no definition
        // without geometry is handed out.
        r->makeBlockDefinition("Block B", 0, [] { return std::unique_ptr<Geometry>(); });
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "could not make the block Block B");
    }
    // An empty name or value writes nothing.
    const std::string id = r->placeBlockInstance(a, Xform::identity(), 0, "", "vorlik.holds", "");
    EXPECT_EQ(object(id)->attributes.name, "");
    EXPECT_TRUE(object(id)->attributes.userStrings.empty());
}

// A layer the user names must already exist, and a wrong name must not add one as a side effect.
// Only the command's own default layer is made when it is not there.
TEST_F(JewelryTest, TargetLayerOfAMissingNameFailsAndAddsNone) {
    const std::size_t layers = model.model3dm().layerCount();
    model.begin("gem");
    auto r = run(json{{"layer", "Nowhere"}});
    EXPECT_THROW(r->targetLayer("Gems", kGemsColour), cmd::CommandError);
    EXPECT_EQ(model.model3dm().layerCount(), layers);
    auto plain = run();
    const int made = plain->targetLayer("Settings", kMetalColour);
    EXPECT_EQ(model.model3dm().layer(made)->name, "Settings");
    EXPECT_EQ(model.model3dm().layer(made)->color, kMetalColour);
    // Asking again by name gives the same index, not a second layer called Settings.
    EXPECT_EQ(plain->ensureLayer("Settings", kMetalColour), made);
}

// A definition whose member sits on a layer its own step made leaves with
// that layer on rollback and undo, and comes back on redo.
TEST_F(JewelryTest, NoBlockMemberOutlivesItsLayer) {
    // False as soon as a definition lists a member that is gone or whose layer index leads to no
    // layer. With no definitions at all it is true, so the counts are checked separately.
    auto memberLayersExist = [&] {
        for (const auto& def : model.model3dm().instanceDefinitions())
            for (const Uuid& id : def->memberIds) {
                const ModelObject* member = model.model3dm().object(id);
                if (!member || !model.model3dm().layer(member->attributes.layerIndex)) return false;
            }
        return true;
    };
    // The first pass rolls the open transaction back; the second commits it, then goes through
    // undo and redo. Each makes a layer of its own, so the definition's member always sits on a
    // layer from the same step.
    for (const bool commit : {false, true}) {
        model.begin("gem");
        auto r = run();
        const int layer = r->ensureLayer(commit ? "Stones B" : "Stones A", kGemsColour);
        r->addStone(makeStone("pear", 0, 2, Xform::identity(), "gem"), layer, "");
        if (!commit) {
            model.rollback();
            EXPECT_TRUE(model.model3dm().instanceDefinitions().empty());
        } else {
            model.commit(json::object());
            EXPECT_EQ(model.model3dm().instanceDefinitions().size(), 1u);
            ASSERT_TRUE(model.undo());
            EXPECT_TRUE(model.model3dm().instanceDefinitions().empty());
            EXPECT_TRUE(memberLayersExist());
            ASSERT_TRUE(model.redo());
            EXPECT_EQ(model.model3dm().instanceDefinitions().size(), 1u);
        }
        EXPECT_TRUE(memberLayersExist());
    }
    // On a layer that was there before, the definition stays after undo.
    model.begin("gem");
    auto r = run();
    // Layer 0 existed before this step, so undo has no layer to take away and the definition can
    // stay.
    r->addStone(makeStone("heart", 0, 2, Xform::identity(), "gem"), 0, "");
    model.commit(json::object());
    ASSERT_TRUE(model.undo());
    // The ratio was given as 0, which stands for the cut's default; the name shows it as 1.00 for
    // a heart.
    EXPECT_NE(model.model3dm().findInstanceDefinition("Gem Heart 1.00"), nullptr);
}

// The number of entries in the open transaction's before list shows whether a write touched the
// object. That keeps writes that change nothing out of the undo record.
TEST_F(JewelryTest, WritingLinks) {
    const std::string id = addBox(model, Point3(0, 0, 0), Point3(1, 1, 1));
    model.begin("link");
    auto r = run();
    r->writeUserString(id, "vorlik.holds", "");
    EXPECT_TRUE(model.openTxn->before.empty());  // equal write: untouched
    r->writeUserString(id, "vorlik.holds", "a,b");
    EXPECT_EQ(link(id, "vorlik.holds"), "a,b");
    EXPECT_EQ(model.openTxn->before.size(), 1u);
    r->writeUserString(id, "vorlik.holds", "");
    // Writing an empty value removes the key instead of storing an empty string, so find gives
    // null.
    EXPECT_EQ(object(id)->attributes.userStrings.find("vorlik.holds"), nullptr);
    r->writeUserString("00000000-0000-0000-0000-000000000001", "vorlik.holds", "x");  // missing: nothing
    model.rollback();
    EXPECT_EQ(link(id, "vorlik.holds"), "");
}

// Sets up one object of each sort and checks which are read as holders. The metal and the setting
// are the same box with the same link to s1, so the "vorlik.setting" string alone makes the
// difference between them.
TEST_F(JewelryTest, HoldersReadFromBlocksAndLinkedMetal) {
    model.begin("link");
    auto r = run();
    JewelryRun::Bead bead;
    bead.diameter = 0.8;
    bead.height = 0.5;
    bead.embed = 0.2;
    bead.holds = {"s1", "s2"};
    const std::string prong = r->addBeadProng(bead, 0);
    const Stone stone = makeStone("round", 0, 1.5, Xform::identity(), "gem");
    const std::string cutter = r->addSeatCutter(stone, 0.3, -1.3, 0.5, 0, "s1");
    const std::string gem = r->addStone(stone, 0, "");
    const std::string metal = addBox(model, Point3(0, 0, 0), Point3(1, 2, 3));
    const std::string setting = addBox(model, Point3(0, 0, 0), Point3(1, 2, 3));
    r->writeUserString(metal, "vorlik.holds", "s1");
    r->writeUserString(setting, "vorlik.holds", "s1");
    r->writeUserString(setting, "vorlik.setting", "{\"kind\":\"head\"}");

    JewelryRun::Holder h;
    ASSERT_TRUE(r->readHolder(prong, object(prong)->geometry.get(), &object(prong)->attributes, h));
    // The sizes read back are the bead's diameter, height and embed as they were given.
    EXPECT_DOUBLE_EQ(h.d, 0.8);
    EXPECT_DOUBLE_EQ(h.h, 0.5);
    EXPECT_DOUBLE_EQ(h.e, 0.2);
    EXPECT_FALSE(h.cutter);
    EXPECT_EQ(h.holds, (std::vector<std::string>{"s1", "s2"}));
    ASSERT_TRUE(r->readHolder(cutter, object(cutter)->geometry.get(), &object(cutter)->attributes, h));
    EXPECT_TRUE(h.cutter);
    EXPECT_FALSE(r->readHolder(gem, object(gem)->geometry.get(), &object(gem)->attributes, h));
    // The setting is refused in spite of its link to s1.
    EXPECT_FALSE(r->readHolder(setting, object(setting)->geometry.get(), &object(setting)->attributes, h));
    ASSERT_TRUE(r->readHolder(metal, object(metal)->geometry.get(), &object(metal)->attributes, h));
    EXPECT_TRUE(h.boxed);
    // For plain metal the sizes come from its box: the 1 x 2 x 3 box gives d = 1 and h = 3.
    EXPECT_DOUBLE_EQ(h.d, 1);
    EXPECT_DOUBLE_EQ(h.h, 3);
    // Prong, cutter and metal make three; the gem and the setting are left out.
    EXPECT_EQ(r->findHolders().size(), 3u);
}

// Blocks of other names placed as prongs and seats (a recipe build's, a
// file's own) hold the stones they are linked to, by their placed box; a
// seat when their layer is a cutter layer. Unlinked, they hold nothing.
TEST_F(JewelryTest, LinkedInstancesOfOtherBlocksHoldByTheirBox) {
    model.begin("link");
    auto r = run();
    const int prongs = r->ensureLayer("Prongs", kProngsColour);
    const int cutters = r->ensureLayer("Cutting Objects", kCuttersColour);
    // The block is 0.5 wide and stands from z 0 to 0.8, with its origin at the foot. Its name is
    // not one the run would give a bead, so its sizes have to come from the box.
    const std::string def = r->makeBlockDefinition("Vorlik_Prong 1", prongs, [] {
        return boxMesh(Point3(-0.25, -0.25, 0), Point3(0.25, 0.25, 0.8));
    });
    const Xform at = Xform::translation(Vector3(2, 1, 3));
    struct Row {
        int layer;
        const char* holds;
        bool holder, cutter;
    };
    for (const Row& row : {Row{prongs, "s1,s2", true, false}, Row{cutters, "s1", true, true},
                           Row{prongs, "", false, false}}) {
        const std::string id = r->placeBlockInstance(def, at, row.layer, "Prong", "vorlik.holds", row.holds);
        JewelryRun::Holder h;
        ASSERT_EQ(r->readHolder(id, object(id)->geometry.get(), &object(id)->attributes, h), row.holder) << row.holds;
        // An instance without a link is not a holder, so h holds nothing to compare.
        if (!row.holder) continue;
        EXPECT_TRUE(h.boxed);
        EXPECT_EQ(h.cutter, row.cutter);
        EXPECT_EQ(h.holds, splitIds(row.holds));
        // The block's mesh keeps its corners in single precision.
        EXPECT_NEAR(h.d, 0.5, 1e-6);
        EXPECT_NEAR(h.h, 0.8, 1e-6);
        // The position given is the middle of the placed box, not the block's origin: z is 3 + 0.8
        // / 2 = 3.4.
        EXPECT_NEAR(distance(h.at, Point3(2, 1, 3.4)), 0, 1e-6);
    }
    model.rollback();
}

// Turns by the golden angle from 0.31; cutters share the count.
TEST_F(JewelryTest, BeadsAndCuttersTurnByTheRunsCount) {
    model.begin("prongs");
    auto r = run();
    // Reads the turn about z from where the placement sends the x axis. atan2 gives -pi to pi, and
    // adding a full turn to negative values brings them into the range of the expected numbers.
    auto turn = [&](const std::string& id) {
        const Xform& xf = ref(id).xform;
        double a = std::atan2(xf(1, 0), xf(0, 0));
        return a < 0 ? a + 2 * std::numbers::pi : a;
    };
    JewelryRun::Bead bead;
    bead.diameter = 0.8;
    bead.height = 0.5;
    bead.embed = 0.2;
    // Each step adds 2.39996323: 0.31, then 2.70996323, then 5.10992646. The fourth would be
    // 7.50988969, and less a full turn of 6.28318531 that is 1.22670438.
    const double beads[] = {0.31, 2.70996323, 5.10992646, 1.22670438};
    for (const double expected : beads) EXPECT_NEAR(turn(r->addBeadProng(bead, 0)), expected, 1e-7);
    // The turn belongs to the placement, so four beads of equal size share one definition.
    EXPECT_EQ(model.model3dm().instanceDefinitions().size(), 1u);
    const Stone round = makeStone("round", 0, 1.5, Xform::identity(), "gem");
    // The fifth object placed has count 4, and a cutter starts from 0 instead of 0.31: 4 x
    // 2.39996323 = 9.59985292, less a full turn, is 3.31666761.
    EXPECT_NEAR(turn(r->addSeatCutter(round, 0.3, -1.3, 0.5, 0, "")), 3.31666761, 1e-7);
    auto other = run();
    other->placedCount = 4;
    const Stone oval = makeStone("oval", 1.4, 1.5, Xform::identity(), "gem");
    // A cutter for a shaped stone must stay lined up with it, so it gets only a thousandth of the
    // round one's turn: 3.31666761 becomes 0.00331667.
    EXPECT_NEAR(turn(other->addSeatCutter(oval, 0.3, -1.3, 0.5, 0, "")), 0.00331667, 1e-8);
    EXPECT_EQ(other->placedCount, 5u);
}

TEST_F(JewelryTest, MakerNamesAndLinks) {
    model.begin("seats");
    auto r = run();
    // The expected names show how sizes become a key. A bottom of -1.30 is written as b-1.50 while
    // -1.25 stays b-1.25, so nearby depths can share a block. Cutters for shaped stones also carry
    // a number taken from the cut and its ratio.
    struct Case {
        Stone stone;
        double bottom;
        const char* name;
    } cases[] = {
        {makeStone("round", 0, 1.5, Xform::identity(), "gem"), -1.30, "Seat cutter w1.50 t0.30 b-1.50 h0.50"},
        {makeStone("round", 0, 1.5, Xform::identity(), "gem"), -1.25, "Seat cutter w1.50 t0.30 b-1.25 h0.50"},
        {makeStone("oval", 1.4, 1.5, Xform::identity(), "gem"), -1.3,
         "Seat cutter #40294 w1.50 t0.30 b-1.50 h0.50"},
        {makeStone("pear", 1.6, 1.5, Xform::identity(), "gem"), -1.3,
         "Seat cutter #30852 w1.50 t0.30 b-1.50 h0.50"},
    };
    for (const Case& c : cases) {
        const std::string id = r->addSeatCutter(c.stone, 0.3, c.bottom, 0.5, 0, "");
        EXPECT_EQ(definitionName(id), c.name);
        EXPECT_EQ(object(id)->attributes.name, "Seat cutter");
        // An empty link leaves no key behind on the object.
        EXPECT_EQ(object(id)->attributes.userStrings.find("vorlik.holds"), nullptr);
    }
    JewelryRun::Bead bead;
    bead.diameter = 0.456;
    bead.height = 0.5;
    bead.embed = 0.2;
    bead.axis = Vector3{0, 0, 2};
    bead.xAxis = Vector3{0, 0, 1};  // along the axis: any perpendicular serves
    const std::string id = r->addBeadProng(bead, 0, {"vorlik.setting", "{\"kind\":\"prongs\"}"});
    EXPECT_EQ(definitionName(id), "Bead prong d0.46 h0.50 e0.20");
    EXPECT_EQ(object(id)->attributes.name, "Prong");
    EXPECT_EQ(object(id)->attributes.userStrings.find("vorlik.holds"), nullptr);
    EXPECT_EQ(link(id, "vorlik.setting"), "{\"kind\":\"prongs\"}");
    // An axis of length 2 must neither scale the bead nor mirror it: a determinant of 1 rules out
    // both a change of volume and a flip.
    EXPECT_NEAR(ref(id).xform.determinant(), 1, 1e-9);
}

// These remainders are the numbers in the shaped cutters' block names above, 40294 for the oval
// and 30852 for the pear. A change to the hash changes those names.
TEST(CutKeyHash, ShapedCutKeys) {
    EXPECT_EQ(cutKeyHash("oval_1.40") % 100000, 40294u);
    EXPECT_EQ(cutKeyHash("pear_1.60") % 100000, 30852u);
}

}  // namespace
}  // namespace gw::testing
