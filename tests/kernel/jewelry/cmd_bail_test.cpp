// The bail command on a small flat pendant: loop bails, the hanging bail on
// its jump ring, the hinged bail and the checks each kind makes before it
// makes anything.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/model.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Lends the setting and part operations, the object meshers and the command families to the model.
// GoogleTest calls SetUp once, before the first test, so every test below relies on it instead of
// lending anything itself.
class BailEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};
// Registration happens while this static is initialised, ahead of the test run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const ::testing::Environment* const kBailCommands = ::testing::AddGlobalTestEnvironment(new BailEnvironment);

// GoogleTest builds a new fixture for each test, so each one starts with its own model holding
// just the pendant and whatever undo steps the box left. Tests therefore compare undo counts with
// a value read at their start.
class BailCommand : public ::testing::Test {
protected:
    Model model;
    // Id of the plate from SetUp. A bail joined to the piece replaces it under a new id, and this
    // one then finds nothing until the step is undone.
    std::string pendant;

    // A 12 x 12 x 2 plate whose top edge runs along y = 0, its face toward +z.
    void SetUp() override {
        // The plate spans y -12 to 0 and z -1 to 1, so the {0, 0, 0} used as 'at' throughout is
        // the middle of its top edge, halfway through the thickness.
        const json reply = model.command(
            json{{"command", "box"}, {"corner", {-6, -12, -1}}, {"size", {12, 12, 2}}});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty pendant id.
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        pendant = reply["id"].get<std::string>();
    }
    json run(json request) {
        request["command"] = "bail";
        return model.command(request);
    }
    // Runs a request that must be refused and returns its message for an exact comparison. A reply
    // without 'ok' counts as a success here and as a failure in the tests that expect success, so
    // it fails either way.
    std::string error(json request) {
        const json reply = run(std::move(request));
        EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
        return reply.value("error", std::string());
    }
    std::string userString(const std::string& id, const char* key) const {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.userStrings.get(key) : std::string();
    }
    // An id with no object gives empty text, on which json::parse throws, so a lost piece ends the
    // test instead of passing as an empty list.
    json records(const std::string& id) const { return json::parse(userString(id, "vorlik.bails")); }
    std::string nameOf(const std::string& id) const {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.name : std::string();
    }
    // Objects store a layer index, so the name is looked up in the model's layer list. A missing
    // object or an unmatched index gives an empty string.
    std::string layerOf(const std::string& id) const {
        const ModelObject* o = model.component(id);
        for (const json& layer : model.layersJson())
            if (o && layer["index"] == o->attributes.layerIndex) return layer["name"];
        return "";
    }
    size_t objectCount() const { return model.allObjectIds(true).size(); }
};

// The ASSERT leaves only this helper, not the calling test; it keeps the lines below from indexing
// something that is not a three-number array.
void expectPoint(const json& p, double x, double y, double z) {
    ASSERT_TRUE(p.is_array() && p.size() == 3) << p.dump();
    EXPECT_NEAR(p[0].get<double>(), x, 1e-9);
    EXPECT_NEAR(p[1].get<double>(), y, 1e-9);
    EXPECT_NEAR(p[2].get<double>(), z, 1e-9);
}

// --- loop bails -----------------------------------------------------------------

TEST_F(BailCommand, ARoundLoopIsJoinedToThePieceAndRecordedOnIt) {
    const std::uint64_t before = model.undoStack.size();
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"hinged", false}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    // centre = at + up x (5/2 + 1.2 - 0.6 x 1.2)
    expectPoint(reply["centre"], 0, 2.98, 0);
    EXPECT_TRUE(reply["joined"].get<bool>());
    ASSERT_EQ(reply["ids"].size(), 1u);
    const std::string joined = reply["id"];
    // Joining makes a new object in place of the plate, so the old id must be gone and the reply
    // must list a single id.
    EXPECT_EQ(model.component(pendant), nullptr);
    const json record = records(joined);
    ASSERT_EQ(record.size(), 1u);
    expectPoint(record[0]["axis"], 1, 0, 0);  // upright: the loop turns about `across`
    // The outer radius is half the hole plus the wire, 5/2 + 1.2 = 3.7. With the centre at 2.98
    // the loop reaches down to y = -0.72, and that overlap with the plate is what lets the two
    // join.
    EXPECT_DOUBLE_EQ(record[0]["outer"].get<double>(), 3.7);
    EXPECT_DOUBLE_EQ(record[0]["width"].get<double>(), 1.2);
    // A plain loop leaves the key out altogether; it does not store false.
    EXPECT_FALSE(record[0].contains("hinged"));
    // The piece grew by the loop above its top edge.
    const BoundingBox box = model.component(joined)->geometry->boundingBox();
    EXPECT_NEAR(box.max.y, 2.98 + 3.7, 0.05);
    // One step, which takes the piece back.
    EXPECT_EQ(model.undoStack.size(), before + 1);
    EXPECT_EQ(model.undoStack.back().label, "bail");
    ASSERT_TRUE(model.undo());
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(model.component(joined), nullptr);
}

TEST_F(BailCommand, AFlatLoopLiesInThePendantsPlane) {
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"flat", true}, {"style", "band"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const json record = records(reply["id"]);
    expectPoint(record[0]["axis"], 0, 0, 1);
    EXPECT_DOUBLE_EQ(record[0]["width"].get<double>(), 2.4);
    // A band of wall 0.9: centre at 2.5 + 0.9 - 0.54.
    expectPoint(reply["centre"], 0, 2.86, 0);
    // The loop is part of the piece by now, so this box covers both. The plate is only 2 thick,
    // which means the 2.4 must come from the band.
    const BoundingBox box = model.component(reply["id"])->geometry->boundingBox();
    EXPECT_NEAR(box.max.z - box.min.z, 2.4, 0.01);  // the band's width lies along the normal
}

TEST_F(BailCommand, WithoutAPieceTheLoopStandsAloneAndCarriesItsRecord) {
    const json reply = run({{"at", {0, 0, 0}}, {"hinged", false}, {"style", "band"}, {"shape", "teardrop"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_FALSE(reply["joined"].get<bool>());
    const std::string loop = reply["id"];
    // The loop touches the plate at 'at', but no 'id' was given, so the plate must be left alone.
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(nameOf(loop), "Bail");
    EXPECT_EQ(layerOf(loop), "Metal");
    const json record = records(loop);
    EXPECT_DOUBLE_EQ(record[0]["outer"].get<double>(), 1.5);
    // base at + up x (0.675 - 0.54); centre base + up x (H - 1.5), H = 0.54 + 5 - 0.675
    expectPoint(reply["centre"], 0, 0.135 + 4.865 - 1.5, 0);
    const BoundingBox box = model.component(loop)->geometry->boundingBox();
    EXPECT_NEAR(box.min.y, -0.54, 0.02);
    EXPECT_NEAR(box.max.y, 5.0, 0.02);
    EXPECT_NEAR(box.max.x - box.min.x, 2.4, 0.01);  // the band's width along `across`
}

TEST_F(BailCommand, RefusesBadLoopsBeforeMakingAnything) {
    const json at = {0, 0, 0};
    // Messages are compared whole. The 'normal' row gives no 'up', so it relies on the default
    // running along y. Wire 0.2 and inner diameter 0.5 are refused although above zero, so the
    // limits lie higher than that. The last teardrop and stadium rows of the flat or round kind
    // reach one message by two routes: one loop is flat, the other leaves 'style' at its default.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"at", at}, {"up", {0, 0, 0}}}, "'up' and 'normal' must be directions"},
        {{{"at", at}, {"normal", {0, 3, 0}}}, "'normal' must not run along 'up'"},
        {{{"up", {0, 1, 0}}}, "missing 'at'"},
        {{{"at", at}, {"hinged", false}, {"style", "chain"}}, "'style' must be round or band"},
        {{{"at", at}, {"hinged", false}, {"wire", 0.2}}, "'inner_diameter' and 'wire' must be positive"},
        {{{"at", at}, {"hinged", false}, {"inner_diameter", 0.5}}, "'inner_diameter' and 'wire' must be positive"},
        {{{"at", at}, {"hinged", false}, {"shape", "oval"}}, "'shape' must be round, teardrop or stadium"},
        {{{"at", at}, {"flat", true}, {"style", "band"}, {"shape", "teardrop"}},
         "a teardrop or stadium loop is an upright band (style band, flat false)"},
        {{{"at", at}, {"hinged", false}, {"shape", "stadium"}},
         "a teardrop or stadium loop is an upright band (style band, flat false)"},
        {{{"at", at}, {"hinged", false}, {"style", "band"}, {"shape", "stadium"}, {"depth", 2.3}},
         "the loop is too small for its wall: give more 'length' or 'depth', or less 'wire'"},
        {{{"at", at}, {"hinged", false}, {"style", "band"}, {"shape", "teardrop"}, {"length", 2.5}},
         "the loop is too small for its wall: give more 'length' or 'depth', or less 'wire'"},
    };
    // Both counts are taken before the loop over the cases, so a single object or undo step left
    // by any refused request shows up at the end.
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    for (const auto& c : cases) EXPECT_EQ(error(c.args), c.error) << c.args.dump();
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
}

// --- the hanging bail ------------------------------------------------------------

TEST_F(BailCommand, AHangingBailHangsOnAJumpRingJoinedToThePiece) {
    const std::uint64_t steps = model.undoStack.size();
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"style", "hanging"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["style"], "hanging");
    // Rc = 1.55; ring centre at + up x (1.55 + 0.35 - 0.42); hook 1.55 above it.
    expectPoint(reply["ring_centre"], 0, 1.48, 0);
    expectPoint(reply["hook"], 0, 3.03, 0);
    const std::string loop = reply["id"];
    EXPECT_EQ(userString(loop, "vorlik.part"), "hanging bail");
    EXPECT_EQ(nameOf(loop), "Bail");
    // 'id' names the loop, while 'ring' lists what the jump ring became: the one piece it was
    // joined to. The bail record sits on that piece, and the loop carries only its part name.
    ASSERT_TRUE(reply["ring"].is_array() && reply["ring"].size() == 1u) << reply.dump();
    const std::string joined = reply["ring"][0];
    const json record = records(joined);
    expectPoint(record[0]["axis"], 0, 0, 1);  // the ring lies in the pendant's plane
    expectPoint(record[0]["centre"], 0, 1.48, 0);
    // The loop stands across the ring, its band 3 wide at the far end.
    const BoundingBox box = model.component(loop)->geometry->boundingBox();
    // Width runs along x, length up y from the hook and depth along z, the plate's normal. The top
    // is therefore 3.03 + 7.0 = 10.03.
    EXPECT_NEAR(box.max.x - box.min.x, 3.0, 0.05);
    EXPECT_NEAR(box.max.y, 3.03 + 7.0, 0.05);
    EXPECT_NEAR(box.max.z - box.min.z, 3.6, 0.05);
    // Loop and ring are one step named "Bail".
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    // The label is capitalised here, unlike the "bail" of a joined loop.
    EXPECT_EQ(model.undoStack.back().label, "Bail");
    ASSERT_TRUE(model.undo());
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(model.component(loop), nullptr);
}

TEST_F(BailCommand, AHangingBailsChecksComeInOrder) {
    const json at = {0, 0, 0};
    // The first row also has a bad flute count, yet the profile is what gets reported, so that
    // check comes first. Several limits follow from defaults: a 'notch' of 2.9 fails because 0.4 x
    // 7 is 2.8, and an 'end_width' of 3.2 is over the 3.0 width.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"profile", "twisted"}, {"flutes", 1}}, "'profile' is flat, domed, fluted, ridge or stepped"},
        {{{"profile", "fluted"}, {"flutes", 9}}, "'flutes' is 2 to 8"},
        {{{"profile", "fluted"}, {"flutes", 1.9}}, "'flutes' is 2 to 8"},
        {{{"stones", "melee"}}, "a hanging bail's 'stones' is none or row"},
        {{{"ring_inner", 0.7}}, "'ring_inner' and 'ring_wire' are too small to hang a bail on"},
        {{{"thickness", 0.2}}, "'thickness' at least 0.3, 'end_width' 0.6 to 'width'"},
        {{{"end_width", 3.2}}, "'thickness' at least 0.3, 'end_width' 0.6 to 'width'"},
        {{{"end_width", 2.2}},
         "'end_width' must be under the ring's hole ('ring_inner' - 0.3) to pass through it"},
        {{{"depth", 2.0}}, "the bail is too small for its ring: give more 'length' or 'depth'"},
        {{{"notch", 2.9}}, "'notch' is the V's depth in mm, under 0.4 × length"},
    };
    for (const auto& c : cases) {
        // The table is const, so each row is copied before the shared 'at' and 'style' are added.
        json args = c.args;
        args["at"] = at;
        args["style"] = "hanging";
        EXPECT_EQ(error(args), c.error) << args.dump();
    }
    // The one object is the plate from SetUp.
    EXPECT_EQ(objectCount(), 1u);
}

// The fraction is dropped before the range check, so 8.9 passes as 8, while 1.9 in the table above
// becomes 1 and is refused.
TEST_F(BailCommand, EightPointNineFlutesCountEight) {
    const json reply = run({{"at", {0, 0, 0}}, {"style", "hanging"}, {"profile", "fluted"}, {"flutes", 8.9}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(userString(reply["id"], "vorlik.part"), "hanging bail");
}

TEST_F(BailCommand, AFailingJumpRingTakesTheLoopBack) {
    // A lone triangle: no closed solid to join the ring to.
    Mesh sheet;
    sheet.addTri(sheet.addVertex(-3, -3, 0), sheet.addVertex(3, -3, 0), sheet.addVertex(0, 0, 0));
    // The sheet gets a step of its own, committed before the counts are read, so they measure only
    // what the failed bail leaves behind.
    model.begin("sheet");
    const std::string open = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(sheet)),
                                             std::make_unique<ObjectAttributes>(model.newAttributes()));
    model.commit(json::object());
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    const std::string why = error({{"at", {0, 0, 0}}, {"id", open}, {"style", "hanging"}});
    // The text before the reason names the stage that failed, showing that the request passed the
    // hanging bail's own checks and stopped at the ring.
    EXPECT_EQ(why,
              "the jump ring: Bail: could not join it to the piece (its mesh is not a closed solid: checks shows "
              "why)");
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
    // Taking the loop back must not leave it as a step to redo, or the user could bring back half
    // a bail.
    EXPECT_TRUE(model.redoStack.empty());
}

}  // namespace
}  // namespace gw::testing
