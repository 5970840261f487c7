// prongs: claws round each stone at the angles asked, shared between
// neighbours, made as one setting group that replaces the stones' earlier
// holders.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/model/command_args.h"
#include "tests/kernel/jewelry/settings_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

class ProngsCommand : public SettingsModel {
protected:
    // A claw is a placed instance, so its position is where its transform takes the definition's
    // origin.
    Point3 clawAt(const std::string& id) const { return ref(id).xform.apply(Point3::origin()); }
    // The claws' directions round a stone at `centre`, in whole degrees
    // from its x axis, sorted.
    std::vector<long> anglesRound(const json& ids, const Point3& centre) const {
        std::vector<long> out;
        for (const json& id : ids) {
            const Point3 p = clawAt(id);
            // atan2 gives -180 to 180 degrees; the next line moves the negative half up, so a claw
            // straight below the centre reads 270 instead of -90.
            double a = std::atan2(p.y - centre.y, p.x - centre.x) * 180 / std::numbers::pi;
            if (a < 0) a += 360;
            // Rounding noise can turn a claw at 0 degrees into 359.9999, which rounds to 360; the
            // remainder brings it back to 0.
            out.push_back(std::lround(a) % 360);
        }
        // Sorting makes the comparison independent of the order in which the command lists its
        // claws.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ProngsCommand, ClawsStandAtTheAskedDirectionsAndCountsOutsideTwoToTwelveFail) {
    // A 3 mm stone keeps even twelve claws apart.
    const std::string stone = addStones({roundStoneAt(10, 5, 3)}).front();
    // Only x and y enter the angles, so the height given here has no effect on them.
    const Point3 centre(10, 5, 0.05);
    struct Case {
        json extra;
        std::vector<long> angles;
    };
    // Without "angle" the start depends on the count: 90 degrees for two claws, 45 for four, 0 for
    // six and twelve. A given angle sets the start, so three claws from 30 step by 120 to 150 and
    // 270. A fractional count is cut down, 12.9 to 12.
    const Case cases[] = {
        {{{"count", 2}}, {90, 270}},
        {json::object(), {45, 135, 225, 315}},
        {{{"count", 6}}, {0, 60, 120, 180, 240, 300}},
        {{{"count", 3}, {"angle", 30}}, {30, 150, 270}},
        {{{"count", 12.9}}, {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        json request = c.extra;
        request["command"] = "prongs";
        request["ids"] = json::array({stone});
        const json result = command(request);
        ASSERT_TRUE(result.value("ok", false)) << result.dump();
        EXPECT_EQ(anglesRound(result["ids"], centre), c.angles);
        EXPECT_EQ(result["id"], result["ids"][0]);
        EXPECT_EQ(result["shared"], 0);
        for (const json& claw : result["ids"]) {
            EXPECT_EQ(link(claw, "vorlik.holds"), stone);
            EXPECT_EQ(layerOf(claw), "Prongs");
            // The name is the same in every case, so neither the count nor the angle may change
            // which definition the claws use.
            EXPECT_EQ(definitionName(claw), "Bead prong d1.20 h0.84 e0.40");
        }
        // Claws leave the stone's holder link empty, unlike head, bezel and channel, which write
        // their kind there.
        EXPECT_EQ(link(stone, "vorlik.holder"), "");
        // Each case must start from a bare stone, otherwise the next run would also have earlier
        // claws to replace.
        ASSERT_TRUE(undo());
    }
    // 1.99 is cut down to 1 and refused, not rounded up to 2. 1e300 fits no integer type, so the
    // range has to be checked before any conversion, which C++ leaves undefined for such a value.
    for (const json count : {json(1), json(13), json(1.99), json(-4), json(1e300)})
        EXPECT_EQ(failure({{"command", "prongs"}, {"ids", json::array({stone})}, {"count", count}}),
                  "'count' must be 2 to 12")
            << count;
    EXPECT_EQ(failure({{"command", "prongs"}}), "'ids' needs stone ids");
}

// Two 1 mm stones 1.3 mm apart: the claw of one at 0 degrees and the claw
// of the other at 180 degrees fall on the same spot.
TEST_F(ProngsCommand, FacingClawsOfNeighboursAreSharedUnlessShareIsFalse) {
    const std::vector<std::string> stones = addStones({roundStoneAt(5, 5), roundStoneAt(6.3, 5)});
    const json shared = command({{"command", "prongs"}, {"ids", stones}, {"count", 2}, {"angle", 0}});
    ASSERT_TRUE(shared.value("ok", false)) << shared.dump();
    // Two stones with two claws each would make four; the facing pair merges into one, which
    // leaves three.
    EXPECT_EQ(shared["ids"].size(), 3u);
    EXPECT_EQ(shared["shared"], 1);
    int both = 0;
    for (const json& claw : shared["ids"])
        if (splitIds(link(claw, "vorlik.holds")).size() == 2) {
            ++both;
            // The shared claw stands midway between the stones: (5 + 6.3) / 2 = 5.65.
            EXPECT_NEAR(clawAt(claw).x, 5.65, 1e-9);
        }
    EXPECT_EQ(both, 1);
    ASSERT_TRUE(undo());

    const json apart =
        command({{"command", "prongs"}, {"ids", stones}, {"count", 2}, {"angle", 0}, {"share", false}});
    ASSERT_TRUE(apart.value("ok", false)) << apart.dump();
    EXPECT_EQ(apart["ids"].size(), 4u);
    EXPECT_EQ(apart["shared"], 0);
}

TEST_F(ProngsCommand, ARunReleasesTheStonesEarlierClawsUnlessTheyBelongToAnotherGroupKept) {
    const std::vector<std::string> stones = addStones({roundStoneAt(5, 5), roundStoneAt(6.3, 5)});
    // This leaves three claws: one for each stone alone and one shared between them.
    const json first = command({{"command", "prongs"}, {"ids", stones}, {"count", 2}, {"angle", 0}});
    ASSERT_TRUE(first.value("ok", false)) << first.dump();

    // Kept: every claw of the first group stays.
    const json kept = command({{"command", "prongs"}, {"ids", json::array({stones[0]})}, {"keep_setting", true}});
    ASSERT_TRUE(kept.value("ok", false)) << kept.dump();
    EXPECT_EQ(kept["released"], 0);
    for (const json& claw : first["ids"]) EXPECT_NE(object(claw), nullptr);
    // Takes back the kept run's claws, so the next run meets the first group alone.
    ASSERT_TRUE(undo());

    // Released: the first stone's own claw goes, the shared one keeps the
    // second stone only.
    const json again = command({{"command", "prongs"}, {"ids", json::array({stones[0]})}});
    ASSERT_TRUE(again.value("ok", false)) << again.dump();
    // Both claws that held the first stone count as released, although the shared one stays in the
    // model with a shorter link.
    EXPECT_EQ(again["released"], 2);
    for (const json& claw : first["ids"]) {
        // The first stone's own claw is gone by now; the survivors are the shared one and the
        // second stone's own.
        if (!object(claw)) continue;
        EXPECT_EQ(link(claw, "vorlik.holds"), stones[1]);
    }
    // No count is asked for, so the first stone gets the default four claws.
    EXPECT_EQ(again["ids"].size(), 4u);
}

TEST_F(ProngsCommand, TheSettingRecordKeepsTheLookNotTheCommandsOwnKeys) {
    const std::string stone = addStones({roundStoneAt(10, 5, 2)}).front();
    const json result = command({{"command", "prongs"},
                                 {"ids", json::array({stone})},
                                 {"id", "ignored"},
                                 {"layer", 0},
                                 {"join", true},
                                 {"preview", false},
                                 {"dry_run", false},
                                 {"height", 0.9}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    std::string group;
    for (const json& claw : result["ids"]) {
        const json record = json::parse(link(claw, "vorlik.setting"));
        for (const char* key : {"command", "ids", "id", "layer", "join", "preview", "dry_run"})
            EXPECT_FALSE(record.contains(key)) << key;
        EXPECT_EQ(record["kind"], "prongs");
        EXPECT_EQ(record["height"], 0.9);
        ASSERT_TRUE(record["group"].is_string());
        // The first claw's group becomes the reference for the others. If the reply listed no
        // claws it would stay empty, which the check after the loop catches.
        if (group.empty()) group = record["group"];
        EXPECT_EQ(record["group"], group);
        // "layer" was given as an index, and the claws go there instead of to "Prongs".
        EXPECT_EQ(object(claw)->attributes.layerIndex, 0);
    }
    EXPECT_FALSE(group.empty());
}

// Stones above the plate: with "on" the claws stand on the plate's top
// face, along its normal.
TEST_F(ProngsCommand, ClawsOnASurfaceStandOnIt) {
    const std::string stone = addStones({roundStoneAt(10, 5, 2, 0.8)}).front();
    const json result = command({{"command", "prongs"}, {"ids", json::array({stone})}, {"on", plate}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    for (const json& claw : result["ids"]) {
        EXPECT_NEAR(clawAt(claw).z, 0, 1e-6);
        // The claw's own z axis must still point straight up after the transform, as the plate's
        // normal does.
        EXPECT_NEAR(ref(claw).xform.apply(Vector3{0, 0, 1}).z, 1, 1e-6);
    }
    ASSERT_TRUE(undo());
    const json free = command({{"command", "prongs"}, {"ids", json::array({stone})}});
    ASSERT_TRUE(free.value("ok", false)) << free.dump();
    // Without "on" the height follows the stone: 0.8 plus 0.12 of its 2 mm size, which is 1.04,
    // well above the plate.
    EXPECT_NEAR(clawAt(free["ids"][0]).z, 0.8 + 0.12 * 2, 1e-6);
}

}  // namespace
}  // namespace gw::testing
