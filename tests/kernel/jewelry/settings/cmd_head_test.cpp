// head, bezel and channel: settings built round placed stones, each one
// group whose objects hold their stones and carry the arguments that made
// them, replacing what held the stones before.
#include <set>

#include "kernel/nurbs/brep.h"
#include "tests/kernel/jewelry/settings_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// The initialiser runs before main, so the environment is registered by the time the tests start.
// Googletest takes ownership of the pointer, so it must not be deleted here.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

class SettingCommands : public SettingsModel {
protected:
    // The parser throws on text that is not JSON, so calling this on an object without a setting
    // record ends the test with an exception.
    json record(const std::string& id) const { return json::parse(link(id, "vorlik.setting")); }
    // A reply without "ok" counts as a failure. The check does not stop the caller, so after a
    // refused command the lookups that follow may fail too; the first message carries the whole
    // reply.
    json ok(const json& request) {
        const json result = command(request);
        EXPECT_TRUE(result.value("ok", false)) << result.dump();
        return result;
    }
    // Every object of the model carrying a setting record.
    std::size_t settingObjects() const {
        // The negated empty() adds 1 for an object with a record and 0 for one without.
        std::size_t n = 0;
        for (const std::string& id : model.allObjectIds(true)) n += !link(id, "vorlik.setting").empty();
        return n;
    }
};

TEST_F(SettingCommands, AHeadPerStoneHoldingItsOwnStoneAllOfOneGroup) {
    const std::vector<std::string> stones =
        addStones({roundStoneAt(4, 5, 3), roundStoneAt(10, 5, 3), roundStoneAt(16, 5, 3)});
    // A "layer" that names no layer is refused; without one "Metal" is made.
    const json result = command({{"command", "head"}, {"ids", stones}, {"layer", "Nowhere"}});
    // The fallback is true here, so a reply with no "ok" at all also stops the test instead of
    // passing for a refusal.
    ASSERT_FALSE(result.value("ok", true));
    EXPECT_EQ(result["error"], model.noLayer("Nowhere"));

    // The extra "dry_run", "join" and "id" are there so that the loop below can prove they stay
    // out of the record; the command must succeed in spite of them.
    const json head = ok({{"command", "head"}, {"ids", stones}, {"dry_run", false}, {"join", true}, {"id", "x"}});
    ASSERT_EQ(head["ids"].size(), 3u);
    EXPECT_EQ(head["id"], head["ids"][0]);
    EXPECT_EQ(head["claws"], 4);
    // One object per stone leaves no extra pieces, hence 0 for three heads; a single stone's bezel
    // cut in two counts 1.
    EXPECT_EQ(head["separate_parts"], 0);
    // Equal group names collapse in the set, so three heads of one group leave a single entry.
    std::set<std::string> groups;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string id = head["ids"][i];
        EXPECT_EQ(object(id)->attributes.name, "Head");
        EXPECT_EQ(layerOf(id), "Metal");
        // The reply's ids follow the order of the stones in the request: head i holds stone i.
        EXPECT_EQ(link(id, "vorlik.holds"), stones[i]);
        const json r = record(id);
        for (const char* key : {"command", "ids", "id", "layer", "join", "preview", "dry_run"})
            EXPECT_FALSE(r.contains(key)) << key;
        EXPECT_EQ(r["kind"], "head");
        groups.insert(r["group"].get<std::string>());
        // The stone's own link names the kind of setting, not the id of the object holding it.
        EXPECT_EQ(link(stones[i], "vorlik.holder"), "head");
    }
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(model.undoStack.back().label, "head");
}

// One stone is set five times with no undo between: head, bezel, prongs, a head with
// "keep_setting", and a last head without it. Each step therefore starts from what the one before
// left.
TEST_F(SettingCommands, ABezelReplacesAHeadAndKeepSettingLeavesAnotherGroupsClaws) {
    const std::string stone = addStones({roundStoneAt(10, 5, 3)}).front();
    const json head = ok({{"command", "head"}, {"ids", json::array({stone})}});
    const json bezel = ok({{"command", "bezel"}, {"ids", json::array({stone})}, {"gaps", 2}, {"gap", 1}});
    EXPECT_EQ(object(head["id"]), nullptr);
    EXPECT_EQ(link(stone, "vorlik.holder"), "bezel");
    EXPECT_FALSE(bezel.contains("claws"));
    // An empty list would let the loop pass without checking anything, and size() - 1 further down
    // would wrap round to a huge number.
    ASSERT_FALSE(bezel["ids"].empty());
    for (const json& id : bezel["ids"]) {
        EXPECT_EQ(object(id)->attributes.name, "Bezel");
        EXPECT_EQ(record(id)["kind"], "bezel");
        EXPECT_EQ(record(id)["gaps"], 2);
    }
    // Two slots through the wall leave two pieces.
    EXPECT_EQ(bezel["separate_parts"], bezel["ids"].size() - 1);

    const json claws = ok({{"command", "prongs"}, {"ids", json::array({stone})}});
    const json kept = ok({{"command", "head"}, {"ids", json::array({stone})}, {"keep_setting", true}});
    for (const json& claw : claws["ids"]) EXPECT_EQ(link(claw, "vorlik.holds"), stone);
    // Without "keep_setting" the new head clears both groups left on the stone: the claws and the
    // head made beside them.
    const json replaced = ok({{"command", "head"}, {"ids", json::array({stone})}});
    for (const json& claw : claws["ids"]) EXPECT_EQ(object(claw), nullptr);
    EXPECT_EQ(object(kept["id"]), nullptr);
    EXPECT_NE(object(replaced["id"]), nullptr);
}

TEST_F(SettingCommands, BuilderRefusalsLeaveTheModelAsItWas) {
    const std::vector<std::string> stones = addStones({roundStoneAt(4, 5, 3), roundStoneAt(10, 5, 3)});
    // The first stone gets claws beforehand, so a builder that released the old setting before
    // refusing would show as a lower count.
    ok({{"command", "prongs"}, {"ids", json::array({stones[0]})}});
    // The numbers lie just past their limits: 9 gaps where 8 is the most, a taper of 0.75 against
    // 0.7, and one stone where a channel needs two.
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "head"}, {"ids", json::array({stones[0]})}, {"style", "wire"}},
         "'style' must be claws, basket or crossover"},
        {{{"command", "bezel"}, {"ids", json::array({stones[0]})}, {"gaps", 9}}, "'gaps' must be 0 to 8"},
        {{{"command", "head"}, {"ids", json::array({stones[0]})}, {"taper", 0.75}}, "'taper' must be 0 to 0.7"},
        {{{"command", "channel"}, {"ids", json::array({stones[0]})}}, "channel: select at least 2 stones in a row"},
        {{{"command", "bezel"}}, "'ids' needs stone ids"},
    };
    for (const auto& c : cases) {
        const std::size_t settings = settingObjects();
        EXPECT_EQ(failure(c.request), c.error);
        EXPECT_EQ(settingObjects(), settings);
    }
}

TEST_F(SettingCommands, ChannelRailsHoldTheWholeRow) {
    const std::vector<std::string> stones =
        addStones({roundStoneAt(4, 5, 1.5), roundStoneAt(5.6, 5, 1.5), roundStoneAt(7.2, 5, 1.5)});
    // "join" without a piece makes plain rails.
    const json result = ok({{"command", "channel"}, {"ids", stones}, {"join", true}, {"wall", 0.6}});
    EXPECT_EQ(result["stones"], 3);
    ASSERT_FALSE(result["ids"].empty());
    EXPECT_EQ(result["id"], result["ids"][0]);
    for (const json& id : result["ids"]) {
        EXPECT_EQ(object(id)->attributes.name, "Channel");
        EXPECT_EQ(layerOf(id), "Metal");
        // Each piece of the channel names the whole row, in the order the stones were passed,
        // where a head names a single stone.
        EXPECT_EQ(link(id, "vorlik.holds"), joinIds(stones));
        EXPECT_EQ(record(id)["kind"], "channel");
        EXPECT_EQ(record(id)["wall"], 0.6);
        EXPECT_FALSE(record(id).contains("join"));
    }
    for (const std::string& stone : stones) EXPECT_EQ(link(stone, "vorlik.holder"), "channel");
}

TEST_F(SettingCommands, AJoinedChannelBecomesPartOfThePiece) {
    auto breps = kernel::toBreps(kernel::box(Plane(Point3(2, 3, -2), Vector3{1, 0, 0}, Vector3{0, 1, 0}), 8, 4, 2));
    ASSERT_EQ(breps.size(), 1u);
    model.begin("piece");
    const std::string piece = model.addObject(std::move(breps.front()), nullptr);
    model.commit(json::object());
    const std::vector<std::string> stones =
        addStones({roundStoneAt(4, 5, 1.5), roundStoneAt(5.6, 5, 1.5), roundStoneAt(7.2, 5, 1.5)}, piece);
    // The piece was taken for the stones' holder before: the join keeps it.
    model.begin("links");
    run()->writeUserString(piece, "vorlik.holds", joinIds(stones));
    model.commit(json::object());
    // Counted after the piece, the stones and the links are in place, so the comparison after the
    // undo covers the channel command alone.
    const std::size_t objects = objectCount();
    const json result = ok({{"command", "channel"}, {"ids", stones}, {"id", piece}, {"join", true}});
    ASSERT_EQ(result["ids"].size(), 1u);
    EXPECT_NE(object(result["id"]), nullptr);
    // The joined body must not name the stones, or it would still count as their holder when they
    // are set again.
    EXPECT_EQ(link(result["id"], "vorlik.holds"), "");
    ASSERT_FALSE(result["ids"].empty());
    // The join gives the body a new id. Code that goes on working with the piece has to take it
    // from the reply.
    EXPECT_EQ(object(piece), nullptr);
    // No loose rails are left behind, and the joined body carries no setting record either.
    EXPECT_EQ(settingObjects(), 0u);
    for (const std::string& stone : stones) EXPECT_EQ(link(stone, "vorlik.holder"), "channel");
    // A single undo has to bring back the piece under its old id, the object count and the stones'
    // cleared holder links.
    ASSERT_TRUE(undo());
    EXPECT_NE(object(piece), nullptr);
    EXPECT_EQ(objectCount(), objects);
    for (const std::string& stone : stones) EXPECT_EQ(link(stone, "vorlik.holder"), "");
}

}  // namespace
}  // namespace gw::testing
