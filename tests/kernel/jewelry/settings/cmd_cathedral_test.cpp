// cathedral: arches from the band up under one stone, joined to the band as
// one undo step; refusals before any change, and a failed join taking the
// arches already made back out.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/recipe/stone_record.h"
#include "tests/kernel/jewelry/cmd_ring_parts_env.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Runs the cathedral command on models with a ring shank and a stone, and checks the arches, the
// reported values and the undo history. Solitaire makes the band and then the stone, and its
// request names both, so a test adds just the arguments it is about. Refused and failed runs are
// judged by comparing modelState before and after. The environment is registered at namespace
// scope so that it is set up before the first test, and googletest owns and deletes it.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new RingPartsEnvironment);

// A stone of `size` on the finger's top line at height z, made the way
// the stone commands make one.
std::string stoneAt(Model& model, double size, const Point3& at) {
    // The stone is added between begin and commit, so it is finished before the command under test
    // opens its own step.
    model.begin("gem");
    JewelryRun run(model, json::object(), "gem");
    const Stone stone = makeStone("round", 1, size, frameXform(at, Vector3{0, 0, 1}, Vector3{1, 0, 0}), "gem");
    const std::string id = run.addStone(stone, run.ensureLayer("Gems", kGemsColour), "");
    model.commit(json{{"command", "gem"}, {"id", id}});
    return id;
}

struct Solitaire {
    Model model;
    std::string band, stone;
    Solitaire(double size = 6.5, double z = 13) {
        band = okOf(model, json{{"command", "ring_shank"}})["id"];
        stone = stoneAt(model, size, Point3{0, 0, z});
    }
    // Extra keys replace the defaults of the same name, which is how a case can swap 'ids' or
    // 'shank' for a wrong value.
    json request(json extra = json::object()) const {
        json r{{"command", "cathedral"}, {"ids", json::array({stone})}, {"shank", band}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
};

TEST(CathedralCommand, TwoArchesJoinTheBandAsOneUndoStep) {
    Solitaire s;
    // Counted after the band and stone are in place, so that the difference is the cathedral's own
    // step.
    const std::size_t steps = s.model.undoStack.size();
    const double bandVolume = volumeOf(s.model, s.band);
    const json result = okOf(s.model, s.request());
    ASSERT_EQ(result["arches"].size(), 2u);
    EXPECT_EQ(result["command"], "cathedral");
    EXPECT_EQ(result["from"], 40);
    // The arch top under a 6.5 mm stone at 13 mm: 0.35 w across, 0.3 w down.
    EXPECT_NEAR(result["to"].get<double>(), 11.6, 0.051);
    EXPECT_GT(result["lift"].get<double>(), 1.0);
    ASSERT_TRUE(result["ids"].is_array());
    EXPECT_NE(result["id"], s.band);
    // Joining replaces the band with a new object, so ids kept from before the command no longer
    // find it. The undo below has to bring the old id back.
    EXPECT_EQ(s.model.component(s.band), nullptr);
    EXPECT_GT(volumeOf(s.model, result["id"]), bandVolume + 1) << int(s.model.component(result["id"])->geometry->objectType());
    ASSERT_EQ(s.model.undoStack.size(), steps + 1);
    EXPECT_EQ(s.model.undoStack.back().label, "Cathedral");
    ASSERT_TRUE(s.model.undo());
    EXPECT_NE(s.model.component(s.band), nullptr);
}

TEST(CathedralCommand, UnjoinedPairsOfRailsStaySeparate) {
    Solitaire s;
    const json result = okOf(s.model, s.request(json{{"join", false}, {"rails", 2}}));
    // Two rails on both sides make four arches. Entries 0 and 1 are the pair on the negative x
    // side, and entry 2 is on the positive side.
    ASSERT_EQ(result["arches"].size(), 4u);
    EXPECT_EQ(result["id"], s.band);
    EXPECT_FALSE(result.contains("ids"));
    // The two rails of a side lie apart along the finger.
    const BoundingBox a = s.model.component(result["arches"][0])->geometry->boundingBox();
    const BoundingBox b = s.model.component(result["arches"][1])->geometry->boundingBox();
    // The sum of max and min is twice the middle, so these limits put the rails more than 0.75 mm
    // either side of y = 0.
    EXPECT_LT(a.max.y + a.min.y, -1.5);
    EXPECT_GT(b.max.y + b.min.y, 1.5);
    EXPECT_LT(a.max.x, 0);
    EXPECT_GT(s.model.component(result["arches"][2])->geometry->boundingBox().min.x, 0);
    EXPECT_EQ(s.model.undoStack.back().label, "Cathedral");
    // rails 1.9 counts as one.
    Solitaire t;
    EXPECT_EQ(okOf(t.model, t.request(json{{"join", false}, {"rails", 1.9}}))["arches"].size(), 2u);
}

TEST(CathedralCommand, RefusalsComeBeforeAnyChange) {
    Solitaire s;
    // A second real stone, so the case with two ids fails on their number and not on an unknown
    // id.
    const std::string other = stoneAt(s.model, 1.5, Point3{5, 0, 12});
    const std::string before = modelState(s.model);
    struct Case {
        json extra;
        std::string error;
    };
    // A 'from' of 15 is within the range, yet the arch top of this stone is at 11.63 degrees,
    // which leaves 3.37 between them, less than the 5 needed.
    const Case cases[] = {
        {{{"from", 14}}, "'from' (degrees from the top where the arches leave the band) must be 15 to 80"},
        {{{"from", 81}}, "'from' (degrees from the top where the arches leave the band) must be 15 to 80"},
        {{{"width", 0.5}}, "'width' and 'thickness' at least 0.6 mm"},
        {{{"thickness", 0.59}}, "'width' and 'thickness' at least 0.6 mm"},
        {{{"rails", 0}}, "'rails' is 1 (one arch each side) or 2 (a pair each side, apart along the finger)"},
        {{{"rails", 3}}, "'rails' is 1 (one arch each side) or 2 (a pair each side, apart along the finger)"},
        {{{"taper", 0.2}}, "'taper' must be 0.3 to 1"},
        {{{"from", 15}}, "the stone is too wide for arches from 15.00\u00b0: raise 'from'"},
        {{{"ids", json::array({s.stone, other})}}, "'ids': the one stone the arches carry"},
        {{{"shank", "nothing"}}, "'shank': the band's id"},
        {{{"shank", 5}}, "'shank': the band's id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(s.model, s.request(c.extra)), c.error) << c.extra.dump();
        // Compared inside the loop, so a change is blamed on the case that made it.
        EXPECT_EQ(modelState(s.model), before);
    }
    // A wide stone sitting low leaves its arch top within 5 degrees of 'from'.
    Solitaire wide(12, 11);
    // The top is 4.2 across and 11 - 3.6 = 7.4 up, about 29.6 degrees, almost at the 30 asked for.
    EXPECT_EQ(failureOf(wide.model, wide.request(json{{"from", 30}})),
              "the stone is too wide for arches from 30.00\u00b0: raise 'from'");
}

TEST(CathedralCommand, WithoutARingTheSizeCannotBeRead) {
    Model model;
    const std::string stone = stoneAt(model, 3, Point3{0, 0, 6});
    const std::string before = modelState(model);
    // The stone's own id stands in as the shank: it names an object in the model, so the run gets
    // as far as reading a band size.
    const std::string error =
        failureOf(model, json{{"command", "cathedral"}, {"ids", json::array({stone})}, {"shank", stone}});
    // Finding the text at position 0 tests the start of the message and leaves the reason after it
    // free.
    EXPECT_EQ(error.rfind("cathedral: the band's size could not be read: ", 0), 0u) << error;
    EXPECT_EQ(modelState(model), before);
}

TEST(CathedralCommand, AFailedJoinTakesTheArchesBackOut) {
    Solitaire s;
    const std::string line =
        okOf(s.model, json{{"command", "polyline"}, {"points", {{30, 0, 0}, {31, 0, 0}, {31, 1, 0}}}})["id"];
    // The polyline is a real object, so it is accepted as a shank and the failure comes at the
    // join, after the arches are made.
    const std::string before = modelState(s.model);
    const std::size_t redo = s.model.redoStack.size();
    const std::string error =
        failureOf(s.model, s.request(json{{"shank", line}, {"width", 2.4}, {"thickness", 1.6}}));
    EXPECT_EQ(error.rfind("cathedral: the arches could not be joined to the band: ", 0), 0u) << error;
    EXPECT_EQ(modelState(s.model), before);
    // The redo stack must not grow either, or the failed run could be brought back with a redo.
    EXPECT_EQ(s.model.redoStack.size(), redo);
}

}  // namespace
}  // namespace gw::testing
