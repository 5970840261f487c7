// seats: one seat cutter per stone, holding its stone, blind or measured
// through the metal under it.
#include "tests/kernel/jewelry/settings_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Sends the seats command to a fixture model and reads each cutter back through its block name,
// its layer and its "vorlik.holds" link to the stone. A test first adds stones, then passes their
// ids, since the command refuses an object that is not a stone. That link is also what the last
// test relies on when it moves a stone and looks for the cutter. The environment is registered
// while statics initialise, before the tests start, and googletest owns and deletes it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

using SeatsCommand = SettingsModel;

TEST_F(SeatsCommand, EachCutterIsNamedBySizeAndHoldsItsStone) {
    // A stone sunk 0.1 mm: blind, its seat ends 0.3 mm below the culet;
    // through the plate, 0.3 mm past the plate's back 1.1 mm below it.
    const std::string stone = addStones({roundStoneAt(10, 5, 1.5, -0.1)}).front();
    struct Case {
        json extra;
        std::string block;
        bool hidden;
    };
    // The block name carries the measurements, so comparing it checks the geometry. With no metal
    // the seat is blind: the culet is at -0.70, and 0.3 mm more gives b-1.00. A depth_extra of 0.8
    // gives -0.70 - 0.80 = b-1.50. Style "blind" wins over a given metal, so the third row has the
    // first row's name.
    const Case cases[] = {
        {json::object(), "Seat cutter w1.50 t0.82 b-1.00 h0.50", true},
        {{{"metal", plate}}, "Seat cutter w1.50 t0.82 b-1.50 h0.50", true},
        {{{"metal", plate}, {"style", "blind"}, {"hide", false}}, "Seat cutter w1.50 t0.82 b-1.00 h0.50", false},
        {{{"hole_ratio", 0.4}, {"clearance", 0.8}, {"depth_extra", 0.8}}, "Seat cutter w1.50 t1.02 b-1.50 h0.40",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        json request = c.extra;
        request["command"] = "seats";
        request["ids"] = json::array({stone});
        const std::size_t objects = objectCount();
        const json result = command(request);
        // Stops the test here on a refusal, because reading a missing key from a const json below
        // is undefined behaviour.
        ASSERT_TRUE(result.value("ok", false)) << result.dump();
        ASSERT_EQ(result["ids"].size(), 1u);
        const std::string cutter = result["id"];
        EXPECT_EQ(result["ids"][0], cutter);
        EXPECT_EQ(definitionName(cutter), c.block);
        EXPECT_EQ(object(cutter)->attributes.name, "Seat cutter");
        EXPECT_EQ(link(cutter, "vorlik.holds"), stone);
        EXPECT_EQ(layerOf(cutter), "Cutters");
        EXPECT_EQ(layerVisible("Cutters"), !c.hidden);
        // Taking each cutter back lets every case start from the same model, and one undo must be
        // enough.
        ASSERT_TRUE(undo());
        EXPECT_EQ(objectCount(), objects);
    }
}

TEST_F(SeatsCommand, OneCutterPerStoneInTheirOrderAndClearRefusals) {
    const std::vector<std::string> stones = field(3, 1);
    // The ids are passed out of model order and skip the middle stone, so an answer sorted by
    // model order or covering the whole row would fail.
    const json result = command({{"command", "seats"}, {"ids", json::array({stones[2], stones[0]})}, {"layer", 0}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    ASSERT_EQ(result["ids"].size(), 2u);
    EXPECT_EQ(link(result["ids"][0], "vorlik.holds"), stones[2]);
    EXPECT_EQ(link(result["ids"][1], "vorlik.holds"), stones[0]);
    EXPECT_EQ(object(result["ids"][0])->attributes.layerIndex, 0);

    EXPECT_EQ(failure({{"command", "seats"}}), "'ids' needs stone ids");
    EXPECT_EQ(failure({{"command", "seats"}, {"ids", json::array({plate})}}), "object " + plate + " is not a stone");
    EXPECT_EQ(failure({{"command", "seats"}, {"ids", json::array({stones[0]})}, {"metal", "nothing"}}),
              "object nothing has no surface to place on");
}

// A cutter holds its stone, so it goes where the stone goes.
TEST_F(SeatsCommand, ACutterFollowsItsStone) {
    const std::string stone = addStones({roundStoneAt(10, 5, 1.5)}).front();
    const json seat = command({{"command", "seats"}, {"ids", json::array({stone})}});
    ASSERT_TRUE(seat.value("ok", false)) << seat.dump();
    const std::string cutter = seat["id"];
    // Only the stone is named in the move, so the cutter can reach (12, 6) only by following it.
    const json moved = command({{"command", "move"}, {"ids", json::array({stone})}, {"by", json::array({2, 1, 0})}});
    ASSERT_TRUE(moved.value("ok", false)) << moved.dump();
    const Point3 at = ref(cutter).xform.apply(Point3::origin());
    const Point3 centre = ref(stone).xform.apply(Point3::origin());
    EXPECT_NEAR(at.x, 12, 1e-6);
    EXPECT_NEAR(at.y, 6, 1e-6);
    EXPECT_NEAR(at.x, centre.x, 1e-6);
    EXPECT_NEAR(at.y, centre.y, 1e-6);
    EXPECT_EQ(link(cutter, "vorlik.holds"), stone);
}

}  // namespace
}  // namespace gw::testing
