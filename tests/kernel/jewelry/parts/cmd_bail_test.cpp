// The bail command on a small flat pendant: loop bails, the hanging bail on
// its jump ring, the hinged bail and the checks each kind makes before it
// makes anything.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/model.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Lends the operations, meshers and commands once for the whole test program, before the first
// test builds its model.
class BailEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};
// Registration happens while globals are initialised, because the environment has to be known
// before the tests start running. GoogleTest takes ownership of the pointer, so nothing here may
// delete it.
const ::testing::Environment* const kBailCommands = ::testing::AddGlobalTestEnvironment(new BailEnvironment);

// Each test gets its own model holding one plate, made through the command interface. That makes
// one object and one undo step the starting point, which several tests compare against directly.
class BailCommand : public ::testing::Test {
protected:
    Model model;
    std::string pendant;

    // A 12 x 12 x 2 plate whose top edge runs along y = 0, its face toward +z.
    void SetUp() override {
        const json reply = model.command(
            json{{"command", "box"}, {"corner", {-6, -12, -1}}, {"size", {12, 12, 2}}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        pendant = reply["id"].get<std::string>();
    }
    // The request is taken by value, so adding the command name does not alter a table entry or a
    // caller's object.
    json run(json request) {
        request["command"] = "bail";
        return model.command(request);
    }
    // The default of true makes a reply without an "ok" field count as a failure. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    std::string error(json request) {
        const json reply = run(std::move(request));
        EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
        return reply.value("error", std::string());
    }
    std::string userString(const std::string& id, const char* key) const {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.userStrings.get(key) : std::string();
    }
    // The record is stored as JSON text. When the object is gone the text is empty and the parse
    // throws, which fails the test at this point.
    json records(const std::string& id) const { return json::parse(userString(id, "vorlik.bails")); }
    std::string nameOf(const std::string& id) const {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.name : std::string();
    }
    // Objects hold a layer index, so the name is looked up among the model's layers. An unknown
    // object or index gives an empty name, which matches no expected layer.
    std::string layerOf(const std::string& id) const {
        const ModelObject* o = model.component(id);
        for (const json& layer : model.layersJson())
            if (o && layer["index"] == o->attributes.layerIndex) return layer["name"];
        return "";
    }
    size_t objectCount() const { return model.allObjectIds(true).size(); }
};

// The ASSERT leaves only this helper, so the calling test goes on after a malformed point. It also
// keeps the indexing below from reaching past a short array.
void expectPoint(const json& p, double x, double y, double z) {
    ASSERT_TRUE(p.is_array() && p.size() == 3) << p.dump();
    EXPECT_NEAR(p[0].get<double>(), x, 1e-9);
    EXPECT_NEAR(p[1].get<double>(), y, 1e-9);
    EXPECT_NEAR(p[2].get<double>(), z, 1e-9);
}

// --- loop bails -----------------------------------------------------------------

TEST_F(BailCommand, ARoundLoopIsJoinedToThePieceAndRecordedOnIt) {
    const std::uint64_t before = model.undoStack.size();
    // `hinged` has to be switched off here: a request with only a place and a pendant makes a
    // hinged bail.
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"hinged", false}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    // centre = at + up x (5/2 + 1.2 - 0.6 x 1.2)
    expectPoint(reply["centre"], 0, 2.98, 0);
    EXPECT_TRUE(reply["joined"].get<bool>());
    ASSERT_EQ(reply["ids"].size(), 1u);
    const std::string joined = reply["id"];
    // Joining gives the piece a new id and retires the old one, so anything that still holds the
    // pendant's id must take the one from the reply.
    EXPECT_EQ(model.component(pendant), nullptr);
    const json record = records(joined);
    ASSERT_EQ(record.size(), 1u);
    expectPoint(record[0]["axis"], 1, 0, 0);  // upright: the loop turns about `across`
    // The outer radius is half the hole plus the wire, 2.5 + 1.2 = 3.7. With the centre at 2.98
    // the loop's lowest point is at -0.72, so 0.6 of the wire is sunk into the plate.
    EXPECT_DOUBLE_EQ(record[0]["outer"].get<double>(), 3.7);
    EXPECT_DOUBLE_EQ(record[0]["width"].get<double>(), 1.2);
    EXPECT_FALSE(record[0].contains("hinged"));
    // The piece grew by the loop above its top edge.
    const BoundingBox box = model.component(joined)->geometry->boundingBox();
    EXPECT_NEAR(box.max.y, 2.98 + 3.7, 0.05);
    // One step, which takes the piece back.
    EXPECT_EQ(model.undoStack.size(), before + 1);
    EXPECT_EQ(model.undoStack.back().label, "bail");
    // Undo must restore the old pendant and remove the joined piece together; if either check
    // failed, the join and the loop would not be a single step.
    ASSERT_TRUE(model.undo());
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(model.component(joined), nullptr);
}

TEST_F(BailCommand, AFlatLoopLiesInThePendantsPlane) {
    // `flat` is enough to leave the hinged default, without `hinged` being given. The loop then
    // turns about the pendant's normal instead of the line across it.
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"flat", true}, {"style", "band"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const json record = records(reply["id"]);
    expectPoint(record[0]["axis"], 0, 0, 1);
    EXPECT_DOUBLE_EQ(record[0]["width"].get<double>(), 2.4);
    // A band of wall 0.9: centre at 2.5 + 0.9 - 0.54.
    expectPoint(reply["centre"], 0, 2.86, 0);
    const BoundingBox box = model.component(reply["id"])->geometry->boundingBox();
    EXPECT_NEAR(box.max.z - box.min.z, 2.4, 0.01);  // the band's width lies along the normal
}

TEST_F(BailCommand, WithoutAPieceTheLoopStandsAloneAndCarriesItsRecord) {
    // No `id` is given, so there is nothing to join even though a plate lies at that very place.
    // The plate must keep its id, and the loop itself has to carry the record.
    const json reply = run({{"at", {0, 0, 0}}, {"hinged", false}, {"style", "band"}, {"shape", "teardrop"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_FALSE(reply["joined"].get<bool>());
    const std::string loop = reply["id"];
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(nameOf(loop), "Bail");
    EXPECT_EQ(layerOf(loop), "Metal");
    const json record = records(loop);
    EXPECT_DOUBLE_EQ(record[0]["outer"].get<double>(), 1.5);
    // base at + up x (0.675 - 0.54); centre base + up x (H - 1.5), H = 0.54 + 5 - 0.675
    expectPoint(reply["centre"], 0, 0.135 + 4.865 - 1.5, 0);
    const BoundingBox box = model.component(loop)->geometry->boundingBox();
    // The foot still goes 0.54 below `at`, which is 0.6 of the 0.9 wall, although there is no
    // piece to sink into. The top is the centre plus the outer radius, 3.5 + 1.5 = 5.
    EXPECT_NEAR(box.min.y, -0.54, 0.02);
    EXPECT_NEAR(box.max.y, 5.0, 0.02);
    EXPECT_NEAR(box.max.x - box.min.x, 2.4, 0.01);  // the band's width along `across`
}

// The positive-size message also covers values that are merely too small, such as a wire of 0.2 or
// a hole of 0.5. The normal {0, 3, 0} shows that directions need not have unit length, and that
// `up` defaults to the y axis. A stadium without a style is refused because the default style is
// round.
TEST_F(BailCommand, RefusesBadLoopsBeforeMakingAnything) {
    const json at = {0, 0, 0};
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
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    for (const auto& c : cases) EXPECT_EQ(error(c.args), c.error) << c.args.dump();
    // The counts are compared once after the loop, so a leftover from one of the refusals would
    // show here, though not which one made it.
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
}

// --- the hanging bail ------------------------------------------------------------

TEST_F(BailCommand, AHangingBailHangsOnAJumpRingJoinedToThePiece) {
    const std::uint64_t steps = model.undoStack.size();
    // The ring's wire is 0.7 and its hole 2.4, which gives the 1.55 to the middle of the wire: 1.2
    // + 0.35. The ring is sunk by 0.6 of its wire, 0.42, and the hook sits on the wire's centre
    // line at the top, 1.48 + 1.55 = 3.03.
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"style", "hanging"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["style"], "hanging");
    // Rc = 1.55; ring centre at + up x (1.55 + 0.35 - 0.42); hook 1.55 above it.
    expectPoint(reply["ring_centre"], 0, 1.48, 0);
    expectPoint(reply["hook"], 0, 3.03, 0);
    const std::string loop = reply["id"];
    EXPECT_EQ(userString(loop, "vorlik.part"), "hanging bail");
    EXPECT_EQ(nameOf(loop), "Bail");
    ASSERT_TRUE(reply["ring"].is_array() && reply["ring"].size() == 1u) << reply.dump();
    // `ring` names the piece with the ring joined to it, while `id` names the loose loop. The
    // record belongs to the piece, so it is read from there.
    const std::string joined = reply["ring"][0];
    const json record = records(joined);
    expectPoint(record[0]["axis"], 0, 0, 1);  // the ring lies in the pendant's plane
    expectPoint(record[0]["centre"], 0, 1.48, 0);
    // The loop stands across the ring, its band 3 wide at the far end.
    const BoundingBox box = model.component(loop)->geometry->boundingBox();
    EXPECT_NEAR(box.max.x - box.min.x, 3.0, 0.05);
    EXPECT_NEAR(box.max.y, 3.03 + 7.0, 0.05);
    EXPECT_NEAR(box.max.z - box.min.z, 3.6, 0.05);
    // Loop and ring are one step named "Bail".
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    // Labels are compared by exact text: this one has a capital, unlike the "bail" of a plain
    // loop.
    EXPECT_EQ(model.undoStack.back().label, "Bail");
    ASSERT_TRUE(model.undo());
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_EQ(model.component(loop), nullptr);
}

// A hanging bail with a relief profile either comes out a valid closed
// loop with at least the metal a flat one has, or is refused as a trim the
// kernel could not finish, leaving the model as it was: never a loop that
// meshes across itself into a fraction of its metal, called sound.
TEST_F(BailCommand, AReliefProfileGivesAWholeLoopOrARefusal) {
    // Measures just the loop, so the total volume in the reply is the loop's own. It must also be
    // valid and closed, since the volume of an open or broken shape says nothing about its metal.
    const auto loopVolume = [&](const json& reply) {
        const json m = model.command({{"command", "measure"}, {"ids", {reply["id"]}}});
        EXPECT_TRUE(m.value("ok", false)) << m.dump();
        EXPECT_TRUE(m["objects"][0]["valid"].get<bool>()) << m.dump();
        EXPECT_TRUE(m["objects"][0]["closed"].get<bool>()) << m.dump();
        return m["volume"].get<double>();
    };
    const json flat = run({{"at", {0, 0, 0}}, {"id", pendant}, {"style", "hanging"}});
    ASSERT_TRUE(flat.value("ok", false)) << flat.dump();
    const double flatVolume = loopVolume(flat);
    // Undoing brings the plate back under its old id, so the profiles below start from the same
    // pendant as the flat bail did.
    ASSERT_TRUE(model.undo());
    for (const char* profile : {"domed", "fluted", "ridge", "stepped"}) {
        const size_t objects = objectCount();
        const std::uint64_t steps = model.undoStack.size();
        const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"style", "hanging"}, {"profile", profile}});
        if (reply.value("ok", false)) {
            // The floor is four fifths of the flat bail's volume: if that were 50, a relief loop
            // would need at least 40. A trim that lost a large part of the band falls below it.
            EXPECT_GE(loopVolume(reply), 0.8 * flatVolume) << profile;
            ASSERT_TRUE(model.undo());
        } else {
            // The message is searched for a phrase and not compared whole, so it may carry more
            // detail. A refusal must also leave the object count and the undo steps as they were.
            EXPECT_NE(reply.value("error", std::string()).find("the bail could not be trimmed to its outline"),
                      std::string::npos)
                << profile << ": " << reply.dump();
            EXPECT_EQ(objectCount(), objects) << profile;
            EXPECT_EQ(model.undoStack.size(), steps) << profile;
        }
    }
}

// Some entries break two rules at once to fix which check speaks first: the profile before the
// flutes, the flutes before the stones. The flute count is cut to a whole number, so 1.9 becomes 1
// and is refused. An `end_width` of 2.2 is within the width of 3 but over 2.4 - 0.3 = 2.1, and a
// notch of 2.9 is over 0.4 x 7 = 2.8.
TEST_F(BailCommand, AHangingBailsChecksComeInOrder) {
    const json at = {0, 0, 0};
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"profile", "twisted"}, {"flutes", 1}}, "'profile' is flat, domed, fluted, ridge or stepped"},
        {{{"profile", "fluted"}, {"flutes", 9}}, "'flutes' is 2 to 8"},
        {{{"profile", "fluted"}, {"flutes", 1.9}}, "'flutes' is 2 to 8"},
        // 8.9 flutes count 8: the count passes and the next refusal speaks.
        {{{"profile", "fluted"}, {"flutes", 8.9}, {"stones", "melee"}}, "a hanging bail's 'stones' is none or row"},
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
        // Place and style are added to a copy, so the table needs to list only what each case
        // changes.
        json args = c.args;
        args["at"] = at;
        args["style"] = "hanging";
        EXPECT_EQ(error(args), c.error) << args.dump();
    }
    EXPECT_EQ(objectCount(), 1u);
}

// The loop is sound here and only the ring fails, at the join. The command therefore has to remove
// what it has already made, not just stop before making anything.
TEST_F(BailCommand, AFailingJumpRingTakesTheLoopBack) {
    // A lone triangle: no closed solid to join the ring to.
    Mesh sheet;
    // C++ does not fix the order in which the three vertices are added, but the triangle's corners
    // follow the argument positions, so its shape and winding do not depend on it.
    sheet.addTri(sheet.addVertex(-3, -3, 0), sheet.addVertex(3, -3, 0), sheet.addVertex(0, 0, 0));
    model.begin("sheet");
    const std::string open = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(sheet)),
                                             std::make_unique<ObjectAttributes>(model.newAttributes()));
    model.commit(json::object());
    // Counted after the sheet has been committed, because adding the sheet is a step of its own
    // that must survive the refusal.
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    const std::string why = error({{"at", {0, 0, 0}}, {"id", open}, {"style", "hanging"}});
    EXPECT_EQ(why,
              "the jump ring: Bail: could not join it to the piece (its mesh is not a closed solid: checks shows "
              "why)");
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
    // An empty redo stack shows that the discarded loop cannot be brought back by a redo.
    EXPECT_TRUE(model.redoStack.empty());
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// --- the hinged bail -------------------------------------------------------------

TEST_F(BailCommand, AHingedBailsDefaultsPinItBetweenTwoLugs) {
    // A place and a pendant are all that is given, so the numbers below fix the defaults. Changing
    // a default in the command means working out the values derived from it here again.
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_TRUE(reply["hinged"].get<bool>());
    // The gap between the lugs is 2.2, so a knuckle of 2.0 has 0.1 of play on either side. The
    // hole is 0.06 wider than the pin.
    EXPECT_DOUBLE_EQ(reply["knuckle_width"].get<double>(), 2.0);
    expectPoint(reply["knuckle"], 0, 2.15, 0);  // end radius 1.8 + 0.35 above `at`
    EXPECT_DOUBLE_EQ(reply["pin_mm"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(reply["pin_hole_mm"].get<double>(), 1.06);
    // The pin stands clear above the plate: no hole runs on through it.
    EXPECT_DOUBLE_EQ(reply["pin_through_mm"].get<double>(), 0);
    EXPECT_EQ(reply["note"],
              "cast the bail on its own; push a 1.00 mm pin through lug, knuckle and lug and solder its ends");
    const std::string loop = reply["id"];
    EXPECT_EQ(userString(loop, "vorlik.part"), "hinged bail");
    EXPECT_EQ(nameOf(loop), "Bail");
    // Joined lugs come back as one id, that of the piece they are now part of; lugs left unjoined
    // give two.
    ASSERT_EQ(reply["lugs"].size(), 1u);
    const json record = records(reply["lugs"][0]);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_TRUE(record[0]["hinged"].get<bool>());
    expectPoint(record[0]["centre"], 0, 2.15, 0);
    expectPoint(record[0]["axis"], 1, 0, 0);
    EXPECT_DOUBLE_EQ(record[0]["outer"].get<double>(), 1.15 + 0.8);      // lug rounding 1.15
    EXPECT_DOUBLE_EQ(record[0]["width"].get<double>(), 2.2 + 2.4 + 0.4);  // hinge 2.2, two lugs of 1.2
    // The loop stands 11 mm above the pin, 3.6 wide and 8 deep.
    const BoundingBox box = model.component(loop)->geometry->boundingBox();
    EXPECT_NEAR(box.max.y, 2.15 + 11, 0.02);
    EXPECT_NEAR(box.max.x - box.min.x, 3.6, 0.02);
    EXPECT_NEAR(box.max.z - box.min.z, 8.0, 0.05);
    // Loop and joined piece are closed solids.
    for (const std::string& id : {loop, reply["lugs"][0].get<std::string>()}) {
        const auto* brep = dynamic_cast<const Brep*>(model.component(id)->geometry.get());
        ASSERT_NE(brep, nullptr);
        EXPECT_TRUE(brep->isSolid()) << id;
    }
    EXPECT_EQ(model.undoStack.back().label, "bail");
}

// The loop is cut clear of the lugs round the pin; where its foot curves
// round the pin nearly as the cut does, no blade of metal is left along
// the cut: the casting checks find no thin area, and the bail still swings.
TEST_F(BailCommand, AHingedBailLeavesNoBladeBesideItsKnuckle) {
    // The empty object stands for the default teardrop. The others change what shapes the foot
    // near the pin: the outline, the hinge with a narrower end, and a smaller loop.
    const json cases[] = {
        json::object(),
        {{"shape", "stadium"}},
        {{"shape", "round"}},
        {{"hinge", "tab"}, {"end_width", 3.0}},
        {{"depth", 6}, {"length", 9}},
    };
    for (const json& extra : cases) {
        SCOPED_TRACE(extra.dump());
        // A new model per case keeps the bail of one case out of the checks of the next, since the
        // checks command looks at the model as a whole.
        Model fresh;
        const json plate = fresh.command(json{{"command", "box"}, {"corner", {-6, -12, -1}}, {"size", {12, 12, 2}}});
        ASSERT_TRUE(plate.value("ok", false));
        json request{{"command", "bail"}, {"at", {0, 0, 0}}, {"id", plate["id"]}};
        // The merge overwrites fields of the same name, so a case could replace the place or the
        // pendant as well as add to the request.
        request.update(extra);
        const json reply = fresh.command(request);
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        const json checks = fresh.command(json{{"command", "checks"}});
        ASSERT_TRUE(checks.value("ok", false)) << checks.dump().substr(0, 400);
        int seen = 0;
        for (const json& row : checks["checks"]) {
            if (row["check"] == "thin_metal") {
                ++seen;
                // No region may be reported as thin, while a scattered thin area of less than 0.5
                // in total is let through.
                EXPECT_TRUE(row["regions"].empty()) << row.dump();
                EXPECT_LT(row["thin_area"].get<double>(), 0.5) << row.dump();
            }
            if (row["check"] == "bail_swing" || row["check"] == "watertight" || row["check"] == "parts_apart") {
                ++seen;
                EXPECT_TRUE(row["ok"].get<bool>()) << row.dump();
            }
        }
        // The four are thin_metal, bail_swing, watertight and parts_apart, one row apiece. Without
        // the count, a check that was left out of the reply would pass unnoticed.
        EXPECT_EQ(seen, 4);
    }
}

TEST_F(BailCommand, UnjoinedLugsStandAloneWithTheRecord) {
    struct Case {
        json lugs;
        double recordWidth;
    };
    // A lug of 0.2 is raised to 0.5, so the first record is 2.2 + 0.5 + 1.2 + 0.4 = 4.3 wide. A
    // list of three is not a pair of lugs and falls back to 1.2 each, giving 2.2 + 2.4 + 0.4 =
    // 5.0.
    for (const Case& c : {Case{json::array({0.2, 1.2}), 2.2 + 0.5 + 1.2 + 0.4},
                          Case{json::array({1.0, 1.0, 1.0}), 2.2 + 2.4 + 0.4}}) {
        const json reply = run({{"at", {0, 0, 0}}, {"lugs", c.lugs}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_DOUBLE_EQ(reply["pin_through_mm"].get<double>(), 0);
        EXPECT_EQ(reply["note"],
                  "cast the bail on its own; push a 1.00 mm pin through lug, knuckle and lug and solder its ends");
        ASSERT_EQ(reply["lugs"].size(), 2u);  // two lugs apart
        // With nothing to join them, the two lugs stay separate objects, and the record is read
        // from the first of them.
        const std::string lugs = reply["lugs"][0];
        EXPECT_EQ(nameOf(lugs), "Bail lugs");
        EXPECT_EQ(layerOf(lugs), "Metal");
        EXPECT_DOUBLE_EQ(records(lugs)[0]["width"].get<double>(), c.recordWidth) << c.lugs.dump();
    }
    EXPECT_NE(model.component(pendant), nullptr);
}

// The tab is 1.6 wide. With the same 0.2 of play as between lugs, an end of 2.8 would leave (2.8 -
// 1.6 - 0.2) / 2 = 0.5 a cheek, and 3.0 leaves 0.6, which is just enough.
TEST_F(BailCommand, ATabNeedsCheeksOfSixTenths) {
    EXPECT_EQ(error({{"at", {0, 0, 0}}, {"hinge", "tab"}, {"end_width", 2.8}}),
              "the bail's cheeks round the tab would be thinner than 0.6 mm: give a narrower knuckle_width or a "
              "wider end_width");
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"hinge", "tab"}, {"end_width", 3.0}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_DOUBLE_EQ(reply["knuckle_width"].get<double>(), 1.6);
    // With a tab the loop's own cheeks lie outermost on the pin, so the recorded width starts from
    // the loop's 3.6 and not from a gap with two lugs.
    EXPECT_DOUBLE_EQ(records(reply["lugs"][0])[0]["width"].get<double>(), 3.6 + 0.4);
    // The loop narrows to 3.0 round the knuckle.
    const BoundingBox box = model.component(reply["id"])->geometry->boundingBox();
    // The narrowing at the knuckle does not show in the box, which measures the loop at its
    // widest.
    EXPECT_NEAR(box.max.x - box.min.x, 3.6, 0.05);
}

TEST_F(BailCommand, RefusesBadHingedBailsBeforeMakingAnything) {
    const json at = {0, 0, 0};
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"shape", "heart"}}, "'shape' must be teardrop, stadium or round"},
        {{{"hinge", "ball"}}, "'hinge' must be lugs or tab"},
        {{{"length", 5}}, "the bail is too small for its knuckle and walls"},
        {{{"depth", 3}}, "the bail is too small for its knuckle and walls"},
        {{{"width", 0.9}, {"knuckle_width", 0.5}}, "the bail is too small for its knuckle and walls"},
        {{{"length", 6.5}}, "'length' is too short for this 'depth'"},
        {{{"knuckle_width", 3.7}}, "'knuckle_width' must not be wider than the bail"},
        {{{"end_width", 1.9}}, "'end_width' must be at least the knuckle's width (2.00 mm)"},
        {{{"thickness", 3.2}, {"depth", 7.4}, {"length", 9.7}, {"end_radius", 7}}, "the bail is too small for an opening"},
    };
    for (const auto& c : cases) {
        // The case fields go in first and the place and pendant after them, so a table entry
        // cannot override either.
        json args = c.args;
        args["at"] = at;
        args["id"] = pendant;
        EXPECT_EQ(error(args), c.error) << args.dump();
    }
    EXPECT_EQ(objectCount(), 1u);
    // The single step is the plate from SetUp, so a refused bail has left nothing to undo.
    EXPECT_EQ(model.undoStack.size(), 1u);
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// --- the notch seat ------------------------------------------------------------

class BailNotch : public BailCommand {
protected:
    // Cuts a 3 mm wide, 3 mm deep notch into the plate's top edge at each x.
    void notchAt(std::initializer_list<double> xs) {
        json cutters = json::array();
        for (double x : xs) {
            const json box =
                model.command(json{{"command", "box"}, {"corner", {x - 1.5, -3, -2}}, {"size", {3, 4, 4}}});
            ASSERT_TRUE(box.value("ok", false)) << box.dump();
            cutters.push_back(box["id"]);
        }
        const json cut = model.command(json{{"command", "difference"}, {"ids", {pendant}}, {"cutters", cutters}});
        ASSERT_TRUE(cut.value("ok", false)) << cut.dump();
        // The notches must not split the plate, since the bail takes a single pendant id.
        ASSERT_EQ(cut["ids"].size(), 1u) << cut.dump();
        pendant = cut["ids"][0];
    }
};

TEST_F(BailNotch, SeatsTheKnuckleBetweenThePendantsOwnLugs) {
    notchAt({0.4});
    // The place is deliberately off, 0.4 to the side of the notch and 0.7 toward the front. The
    // search has to find the notch, and the pin is set from the metal and not from the point
    // given.
    const json reply = run({{"seat", "notch"}, {"at", {0, 0, 0.7}}, {"id", pendant}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const json& seat = reply["seat"];
    EXPECT_TRUE(seat["notch"].get<bool>());
    // The searched position is allowed 0.05 of error, while the pin further down must match the
    // notch's middle to a millionth, so the seat is refined from the gap between the bars.
    EXPECT_NEAR(seat["across"].get<double>(), 0.4, 0.051);
    EXPECT_NEAR(seat["depth"].get<double>(), 3.0, 0.01);
    ASSERT_TRUE(seat["bars"].is_object()) << seat.dump();
    EXPECT_NEAR(seat["bars"]["gap"].get<double>(), 3.0, 1e-6);
    // The knuckle fills the gap less its clearances.
    EXPECT_NEAR(reply["knuckle_width"].get<double>(), 3.0 - 0.2 - 0.16, 1e-6);
    // One try with nothing raised means that the knuckle swung far enough at the first height, so
    // the seat was not lifted.
    ASSERT_EQ(seat["tries"].size(), 1u);
    EXPECT_EQ(seat["tries"][0]["raised"], 0.0);
    EXPECT_TRUE(seat["tries"][0]["bars"].get<bool>());
    EXPECT_GE(seat["swing"]["front_deg"].get<double>(), 45);
    EXPECT_GE(seat["swing"]["back_deg"].get<double>(), 45);
    // The pin sits in the notch, read half way through the plate.
    EXPECT_NEAR(reply["knuckle"][0].get<double>(), 0.4, 1e-6);
    EXPECT_NEAR(reply["knuckle"][2].get<double>(), 0, 1e-9);
    EXPECT_EQ(userString(reply["id"], "vorlik.part"), "hinged bail");
    EXPECT_EQ(model.undoStack.back().label, "bail");
}

TEST_F(BailNotch, AStraightEdgeStillTakesASeatAndOfTwoEqualNotchesTheLeftWins) {
    {
        // A straight edge is accepted as a seat with a depth of 0, and the reply says so through
        // `notch`. The undo brings the whole plate back before the notches are cut into it.
        const json reply = run({{"seat", "notch"}, {"at", {0, 0, 0}}, {"id", pendant}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_FALSE(reply["seat"]["notch"].get<bool>());
        EXPECT_NEAR(reply["seat"]["depth"].get<double>(), 0, 0.01);
        ASSERT_TRUE(model.undo());
    }
    // Both notches are 3 from the place given, so distance cannot decide between them and the left
    // one has to win the tie. A rewrite of the search must keep that order, or the same request
    // would seat the bail elsewhere.
    notchAt({-3, 3});
    const json reply = run({{"seat", "notch"}, {"at", {0, 0, 0}}, {"id", pendant}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_NEAR(reply["seat"]["across"].get<double>(), -3, 0.051);
    EXPECT_TRUE(reply["seat"]["notch"].get<bool>());
}

TEST_F(BailNotch, ABailThatCannotSwingFarEnoughIsTakenBack) {
    notchAt({0});
    // Counted after the notch is cut, because the cut has its own steps and objects that must
    // remain.
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    // No bail swings past 90 degrees. The loop's foot is cut clear of the
    // knuckle, so the best it finds is 80 degrees each way.
    EXPECT_EQ(error({{"seat", "notch"}, {"at", {0, 0, 0}}, {"id", pendant}, {"swing", 95}, {"search", 0}}),
              "the bail cannot swing 95.00° each way in this notch (best: front 80.00°, back 80.00° after 16 tries)");
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_NE(model.component(pendant), nullptr);
    EXPECT_TRUE(model.redoStack.empty());
}

// An id that is a number is treated like one that is absent. A normal opposite to `up` is refused
// just as a parallel one is. A place at x = 30 is far beyond the plate's edge at 6, and a negative
// search leaves no position to look at.
TEST_F(BailNotch, RefusesWhatIsNoNotchSeat) {
    const json at = {0, 0, 0};
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"at", at}}, "a notch seat needs the pendant ('id')"},
        {{{"at", at}, {"id", 7}}, "a notch seat needs the pendant ('id')"},
        {{{"at", at}, {"id", "p"}, {"flat", true}}, "'seat': 'notch' is for hinged bails"},
        {{{"at", at}, {"id", "p"}, {"hinged", false}}, "'seat': 'notch' is for hinged bails"},
        {{{"at", at}, {"id", "p"}, {"normal", {0, 0, 0}}}, "'up' and 'normal' must be directions"},
        {{{"at", at}, {"id", "p"}, {"normal", {0, -1, 0}}}, "'normal' must not run along 'up'"},
        {{{"at", {30, 0, 0}}, {"id", "p"}}, "no place near 'at' with metal either side for the lugs"},
        {{{"at", at}, {"id", "p"}, {"search", -1}}, "no place near 'at' with metal either side for the lugs"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["seat"] = "notch";
        // The "p" in the table becomes the plate's id here, while a missing id and the number 7 go
        // through as they are, since those are the faults under test.
        if (args.contains("id") && args["id"] == "p") args["id"] = pendant;
        EXPECT_EQ(error(args), c.error) << args.dump();
    }
    EXPECT_EQ(objectCount(), 1u);
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// --- stones on a bail ------------------------------------------------------------

std::vector<Point3> stoneCentres(const Model& model, const json& ids) {
    std::vector<Point3> out;
    for (const json& id : ids) {
        const ModelObject* o = model.component(id.get<std::string>());
        if (!o) continue;
        const BoundingBox box = o->geometry->boundingBox();
        out.push_back(Point3{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2});
    }
    return out;
}

TEST_F(BailCommand, AnUprightBandTakesMeleeOrARowOnItsFrontAboveTheHook) {
    struct Case {
        const char* stones;
        double size;
    };
    // A band 2.4 wide, rails 0.35: 1.66 across; melee 1.3 leaves 0.36 (1.2
    // would leave 0.46); a row rounds 1.66 down to 1.6.
    for (const Case c : {Case{"melee", 1.3}, Case{"row", 1.6}}) {
        const size_t objects = objectCount();
        const size_t steps = model.undoStack.size();
        const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"hinged", false}, {"style", "band"},
                                {"stones", c.stones}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_DOUBLE_EQ(reply["size"].get<double>(), c.size) << c.stones;
        EXPECT_EQ(reply["columns"], 1);
        ASSERT_GT(reply["stones"].get<int>(), 2);
        EXPECT_EQ(reply["stone_ids"].size(), reply["stones"].get<size_t>());
        EXPECT_EQ(reply["rows"], reply["stones"]);
        EXPECT_NE(reply["summary"].get<std::string>().find("Re-pronged"), std::string::npos);
        // On the loop's outer circle (radius 3.4 about 0, 2.86, 0), on the
        // front, above the hook.
        for (const Point3& p : stoneCentres(model, reply["stone_ids"])) {
            EXPECT_GT(p.z, 0.5);
            EXPECT_GT(p.y, 0.8);
            EXPECT_NEAR(std::hypot(p.y - 2.86, p.z), 3.4, 0.5);
            EXPECT_NEAR(p.x, 0, 0.05);
        }
        // One undo step takes the loop, its stones and their prongs back.
        EXPECT_EQ(model.undoStack.size(), steps + 1);
        EXPECT_EQ(model.undoStack.back().label, "Bail");
        // Besides testing the step, this gives the second case the untouched plate under the same
        // id.
        ASSERT_TRUE(model.undo());
        EXPECT_EQ(objectCount(), objects);
        EXPECT_NE(model.component(pendant), nullptr);
    }
}

TEST_F(BailCommand, AHingedBandTakesTwoColumnsOfMelee) {
    // Far from the origin: the stones face the pendant's normal wherever
    // the bail stands.
    const json reply = run({{"at", {40, 30, 0}}, {"stones", "melee"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_DOUBLE_EQ(reply["size"].get<double>(), 1.3);
    EXPECT_EQ(reply["columns"], 2);
    EXPECT_EQ(reply["stones"].get<int>(), 2 * reply["rows"].get<int>());
    // Up the front of the loop, 1.35 apart across it.
    for (const Point3& p : stoneCentres(model, reply["stone_ids"])) {
        EXPECT_GT(p.z, 0);
        // Two columns 1.35 apart lie half of that, 0.675, to either side of the bail's middle.
        // With stones of 1.3 this leaves 0.05 between them.
        EXPECT_NEAR(std::fabs(p.x - 40), 0.675, 0.05);
    }
    EXPECT_EQ(model.undoStack.back().label, "Bail");
}

TEST_F(BailCommand, AHangingBandTooNarrowForStonesWarnsAndStaysOneStep) {
    const size_t steps = model.undoStack.size();
    // A width of 1.4 leaves 1.4 - 0.7 - 0.04 = 0.66 between the rails, under the 0.8 that is the
    // least for a stone on a bail. A hanging bail is then made without stones and the reply warns,
    // where a hinged one is refused.
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"style", "hanging"}, {"stones", "row"},
                            {"width", 1.4}, {"end_width", 1.0}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["warning"], "the bail is too narrow for a row of stones between its rails");
    EXPECT_FALSE(reply.contains("stones"));
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    EXPECT_EQ(model.undoStack.back().label, "Bail");
}

TEST_F(BailCommand, RefusedStonesTakeTheWholeBailBack) {
    const json at = {0, 0, 0};
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"hinged", false}, {"flat", true}, {"style", "band"}, {"stones", "row"}},
         "stones go on an upright band bail (style band, flat false)"},
        {{{"hinged", false}, {"stones", "melee"}}, "stones go on an upright band bail (style band, flat false)"},
        {{{"stones", "pave"}}, "'stones' must be none, melee, row or graded"},
        {{{"stones", "graded"}, {"columns", 5}}, "'columns' must be 1 to 4"},
        {{{"stones", "graded"}, {"sizes", {1.5, 1.2, 1.0}}},
         "a 1.50 mm row does not fit: 2 stones of 1.00 mm at most fit between the rails"},
        {{{"stones", "graded"}, {"sizes", 1.2}}, "'sizes' is a list of stone sizes, one per row, the top row first"},
        {{{"stones", "graded"}, {"columns", 1}, {"sizes", {0.7}}}, "stones on a bail must be 0.8 mm or more"},
        {{{"stones", "graded"}, {"field_depth", 0.9}}, "'field_depth' must leave 0.4 mm of the band's 1.20 mm under the stones"},
        {{{"stones", "row"}, {"rail", 1.6}}, "the bail is too narrow for stones between its rails"},
    };
    const size_t objects = objectCount();
    const size_t steps = model.undoStack.size();
    for (const auto& c : cases) {
        json args = c.args;
        args["at"] = at;
        args["id"] = pendant;
        EXPECT_EQ(error(args), c.error) << args.dump();
        // Checked inside the loop, so a bail left behind is blamed on its own case and cannot
        // affect the next.
        EXPECT_EQ(objectCount(), objects) << args.dump();
        EXPECT_EQ(model.undoStack.size(), steps) << args.dump();
        EXPECT_NE(model.component(pendant), nullptr);
        EXPECT_TRUE(model.redoStack.empty());
    }
}

TEST_F(BailCommand, GradedRowsShrinkTowardTheKnuckleInAPocket) {
    const size_t objects = objectCount();
    const json reply = run({{"at", {0, 0, 0}}, {"id", pendant}, {"stones", "graded"}, {"columns", 1}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_DOUBLE_EQ(reply["field_depth"].get<double>(), 0.5);
    const json sizes = reply["sizes"];
    // At least two rows are needed, or the comparison of neighbours below would pass without
    // checking anything. Equal sizes are allowed; a row may just not be larger than the one above
    // it.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(sizes[0].get<double>(), 2.0);  // 3.6 - 0.7 - 0.04 - 0.8 = 2.06 across, at most 2.0
    for (size_t k = 1; k < sizes.size(); ++k) EXPECT_LE(sizes[k].get<double>(), sizes[k - 1].get<double>());
    EXPECT_EQ(reply["stones"].get<size_t>(), sizes.size());
    // The stones sit on the loop cut with its pocket, which replaced it.
    EXPECT_EQ(userString(reply["id"], "vorlik.part"), "hinged bail");
    // Cutting the pocket gives the loop a new id, so the stones must refer to the loop in the
    // reply and not to the one from before the cut.
    for (const json& id : reply["stone_ids"]) EXPECT_EQ(userString(id, "vorlik.on"), reply["id"]);
    EXPECT_EQ(model.undoStack.back().label, "Bail");
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(objectCount(), objects);
}

TEST_F(BailCommand, RowsTooLongForTheFrontAreRefused) {
    // One column of 2.0 across; 1.5 + 1.2 + 1.0 with two gaps of 0.3 needs
    // 4.3 mm of front on a short loop.
    const std::string why = error({{"at", {0, 0, 0}}, {"id", pendant}, {"stones", "graded"}, {"columns", 1},
                                   {"sizes", {1.5, 1.2, 1.0}}, {"length", 5.2}, {"depth", 3.4}, {"thickness", 0.9},
                                   {"field_depth", 0}});
    // Only the start and the end of the message are compared, which leaves the measured length of
    // the front between them open.
    EXPECT_EQ(why.find("the bail's front ("), 0u) << why;
    EXPECT_NE(why.find(" mm) is too short for those rows"), std::string::npos) << why;
    // The bail has to be gone as well as the stones, leaving just the plate.
    EXPECT_EQ(objectCount(), 1u);
}

}  // namespace
}  // namespace gw::testing
