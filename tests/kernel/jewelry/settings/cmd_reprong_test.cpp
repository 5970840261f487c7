// reprong: the stones named, or every stone on a named surface, get their
// shared beads and seats made again in one undo step.
#include <algorithm>
#include <set>

#include "tests/kernel/jewelry/settings_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

using ReprongCommand = SettingsModel;

TEST_F(ReprongCommand, NeedsStonesOrASurfaceAndRefusesBeforeChangingAnything) {
    field(2, 1);
    EXPECT_EQ(failure({{"command", "reprong"}}), "give 'ids' (stones) or 'id' (a surface: every stone on it)");
    EXPECT_EQ(failure({{"command", "reprong"}, {"on", ""}}),
              "give 'ids' (stones) or 'id' (a surface: every stone on it)");
    EXPECT_EQ(failure({{"command", "reprong"}, {"ids", json::array({plate})}}), "object " + plate + " is not a stone");
    EXPECT_EQ(failure({{"command", "reprong"}, {"ids", json::array()}}), "'ids' needs stone ids");
}

TEST_F(ReprongCommand, EveryStoneOnTheSurfaceGetsBeadsAndSeatsUndoneAsOneStep) {
    const std::vector<std::string> stones = field(3, 2);
    const std::size_t objects = objectCount();
    const std::size_t steps = model.undoStack.size();
    const json result = command({{"command", "reprong"}, {"id", plate}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(result["command"], "reprong");
    EXPECT_EQ(result["on"], plate);
    EXPECT_EQ(result["ids"].size(), stones.size());
    EXPECT_EQ(result["seats"].size(), stones.size());
    ASSERT_FALSE(result["prongs"].empty());
    EXPECT_EQ(result["summary"].get<std::string>().rfind("Re-pronged 6 stones: ", 0), 0u) << result["summary"];
    const std::set<std::string> known(stones.begin(), stones.end());
    for (const json& bead : result["prongs"]) {
        EXPECT_EQ(layerOf(bead), "Prongs");
        // Gap beads may hold no stone.
        const std::vector<std::string> holds = splitIds(link(bead, "vorlik.holds"));
        for (const std::string& id : holds) EXPECT_TRUE(known.count(id)) << id;
    }
    for (const json& seat : result["seats"]) EXPECT_TRUE(known.count(link(seat, "vorlik.holds")));
    EXPECT_FALSE(layerVisible("Cutters"));
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    EXPECT_EQ(model.undoStack.back().label, "reprong");

    ASSERT_TRUE(undo());
    EXPECT_EQ(objectCount(), objects);

    // A dry run answers the same and is taken back.
    const json dry = command({{"command", "reprong"}, {"id", plate}, {"dry_run", true}});
    ASSERT_TRUE(dry.value("ok", false)) << dry.dump();
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_EQ(dry["prongs"].size(), result["prongs"].size());
    EXPECT_EQ(objectCount(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
}

// "on" stands for "id"; a "prongs" that is no object reads as the default
// look; named stones find the surface under them.
TEST_F(ReprongCommand, TheSurfaceByOnOrUnderTheStonesAndTheDefaultLook) {
    const std::vector<std::string> stones = field(3, 2);
    const json plain = command({{"command", "reprong"}, {"id", plate}});
    ASSERT_TRUE(plain.value("ok", false)) << plain.dump();
    ASSERT_TRUE(undo());
    const json byOn = command({{"command", "reprong"}, {"on", plate}, {"prongs", true}});
    ASSERT_TRUE(byOn.value("ok", false)) << byOn.dump();
    EXPECT_EQ(byOn["prongs"].size(), plain["prongs"].size());
    EXPECT_EQ(byOn["ids"].size(), stones.size());
    ASSERT_TRUE(undo());

    const json named = command({{"command", "reprong"}, {"ids", json::array({stones[0], stones[1]})}});
    ASSERT_TRUE(named.value("ok", false)) << named.dump();
    EXPECT_EQ(named["on"], plate);
    EXPECT_EQ(named["ids"], json::array({std::min(stones[0], stones[1]), std::max(stones[0], stones[1])}));
    EXPECT_EQ(named["seats"].size(), 2u);
}

// A stone placed on metal at the top level is re-pronged straight away, and
// one undo takes the stone, its beads and its seat together.
TEST_F(ReprongCommand, AStonePlacedOnMetalGetsItsBeadsInTheSameUndoStep) {
    const std::size_t objects = objectCount(), steps = model.undoStack.size();
    const json placed = command({{"command", "gem"}, {"at", json::array({10, 5, 0})}, {"size", 1.5}, {"on", plate}});
    ASSERT_TRUE(placed.value("ok", false)) << placed.dump();
    ASSERT_TRUE(placed.contains("prongs"));
    ASSERT_TRUE(placed["prongs"].value("ok", false)) << placed["prongs"].dump();
    EXPECT_EQ(placed["prongs"]["command"], "reprong");
    EXPECT_FALSE(placed["prongs"]["prongs"].empty());
    EXPECT_EQ(placed["prongs"]["seats"].size(), 1u);
    for (const json& bead : placed["prongs"]["prongs"]) EXPECT_NE(object(bead), nullptr);
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    EXPECT_EQ(model.undoStack.back().label, "gem");
    ASSERT_TRUE(undo());
    EXPECT_EQ(objectCount(), objects);
}

}  // namespace
}  // namespace gw::testing
