#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/set_stone_beads.h"
#include "kernel/model/command_args.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// A flat plate z = 0 over [0, w] × [0, 10], with a step of `step` at
// x > w / 2 or a fold there turned by `foldDeg`.
Mesh plate(double w, double step = 0, double foldDeg = 0) {
    Mesh m;
    // The second half starts at x = h and is turned about that line, keeping its length h. For w =
    // 10 and a fold of 65 degrees its far edge lies at about x = 7.11, z = 4.53.
    const double h = w / 2, t = foldDeg * std::numbers::pi / 180;
    m.addVertex(0, 0, 0), m.addVertex(h, 0, 0), m.addVertex(h, 10, 0), m.addVertex(0, 10, 0);
    m.addTri(0, 1, 2), m.addTri(0, 2, 3);
    const double x1 = h + h * std::cos(t), z1 = h * std::sin(t);
    m.addVertex(h, 0, step), m.addVertex(x1, 0, z1 + step), m.addVertex(x1, 10, z1 + step), m.addVertex(h, 10, step);
    m.addTri(4, 5, 6), m.addTri(4, 6, 7);
    return m;
}

TEST(SetStoneBeads, BeadSizes) {
    Model model;
    JewelryRun run(model, json::object(), "set_stones");
    struct Case {
        json prongs;
        double size, diameter, height;
    };
    // Diameter and height follow the stone size by separate ratios, and a diameter worked out this
    // way does not go below 0.4: ratio 0.3 on a 1.0 stone would give 0.3 and is raised. The height
    // has no such floor here, as 0.5 with the fine look gives 0.1. A diameter or height given
    // outright is used whatever the size.
    const std::vector<Case> cases = {
        {{{"look", "fine"}}, 1.0, 0.4, 0.2},
        {json::object(), 1.0, 0.61, 0.28},
        {{{"look", "fine"}}, 0.5, 0.4, 0.1},
        {{{"ratio", 0.3}}, 1.0, 0.4, 0.28},
        {{{"ratio", 0.5}, {"height_ratio", 0.3}}, 2.0, 1.0, 0.6},
        {{{"diameter", 0.7}, {"height", 0.33}}, 2.0, 0.7, 0.33},
    };
    for (const Case& c : cases) {
        SetStoneBeads b(run, c.prongs);
        EXPECT_NEAR(b.clawDiameterFor(c.size), c.diameter, 1e-12) << c.prongs.dump();
        EXPECT_NEAR(b.clawHeightFor(c.size), c.height, 1e-12) << c.prongs.dump();
    }
}

TEST(SetStoneBeads, RootingNeedsFlatMetalAllRound) {
    Model model;
    JewelryRun run(model, json::object(), "set_stones");
    struct Case {
        Mesh metal;
        Point3 at;
        bool rooted;
    };
    // Beads of radius 0.3 are tried near the edge at x = 0 and the joint at x = 5, so that part of
    // the rim crosses it. The first and fifth cases show that level metal and a 20 degree bend are
    // still accepted.
    const std::vector<Case> cases = {
        {plate(10), {2.5, 5, 0.1}, true},
        {plate(10), {0.1, 5, 0.1}, false},            // overhangs the edge
        {plate(10, 0.3), {5.05, 5, 0.1}, false},      // a step beside it
        {plate(10, 0, 65), {4.95, 5, 0.1}, false},    // the metal turns 65 degrees
        {plate(10, 0, 20), {4.95, 5, 0.1}, true},     // a gentle bend
        {plate(10), {2.5, 5, 3}, false},              // no metal within 1.5
    };
    for (const Case& c : cases) {
        SetStoneBeads b(run);
        b.metalTrees.emplace_back("metal-1", MeshTree(c.metal));
        b.rootOnMetal({c.at, 0.6, 0.3});
        ASSERT_EQ(b.placed.size(), c.rooted ? 1u : 0u) << c.at.x << " " << c.at.z;
        if (c.rooted) {
            EXPECT_EQ(b.placed[0].metal, "metal-1");
            // The bead keeps the point it was given, 0.1 above the plate, and is not moved down to
            // the metal.
            EXPECT_EQ(b.placed[0].at, c.at);
        }
    }
    SetStoneBeads none(run);
    none.metalTrees.emplace_back("metal-1", MeshTree(plate(10)));
    // A diameter of 0 places nothing, even over good metal.
    none.rootOnMetal({{2.5, 5, 0.1}, 0, 0.3});
    EXPECT_TRUE(none.placed.empty());
}

TEST(SetStoneBeads, OpeningsAndClearance) {
    Model model;
    JewelryRun run(model, json::object(), "set_stones");
    SetStoneBeads b(run);
    SetStoneBeads::S3 stone{"s", Point3(0, 0, 0), Vector3(0, 0, 1), 0.5};
    // clearOfStones at the end of the test measures against the targets, so the stone has to be
    // listed here as well as passed to openingAround.
    b.targets = {stone};
    SetStoneBeads::StoneOpening o = b.openingAround(stone);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.widestGap, 360);
    EXPECT_EQ(o.middle, 0);
    auto bead = [&](double deg) {
        const double a = deg * std::numbers::pi / 180;
        // The beads are laid out in the opening's own axes, since the middle is an angle in that
        // frame. At 0.6 from the centre, a bead of radius 0.3 overlaps the 0.5 stone by 0.2 and so
        // counts.
        const Vector3 dir = o.a * std::cos(a) + o.b * std::sin(a);
        b.placed.push_back({Point3(0, 0, 0) + dir * 0.6, {0, 0, 1}, Point3(0, 0, 0) + dir * 0.6, 0.6, 0.3, "m"});
    };
    bead(30);
    o = b.openingAround(stone);
    EXPECT_EQ(o.count, 1);
    // A single bead leaves the whole turn open, from itself round to itself.
    EXPECT_NEAR(o.widestGap, 360, 1e-9);
    bead(150);
    bead(190);
    o = b.openingAround(stone);
    EXPECT_EQ(o.count, 3);
    // Beads at 30, 150 and 190 degrees leave gaps of 120, 40 and 200. The widest runs from 190
    // through 360 to 30, and its middle is 290.
    EXPECT_NEAR(o.widestGap, 200, 1e-9);
    // The remainder makes 290 and -70 degrees count as the same direction.
    EXPECT_NEAR(std::remainder(o.middle - 290 * std::numbers::pi / 180, 2 * std::numbers::pi), 0, 1e-9);
    // A bead 2 mm out bites nothing.
    b.placed.push_back({Point3(2, 0, 0), {0, 0, 1}, Point3(2, 0, 0), 0.6, 0.3, "m"});
    EXPECT_EQ(b.openingAround(stone).count, 3);
    // Clear of the stones: a 0.3 radius bead may reach max_bite + 0.1 in.
    EXPECT_TRUE(b.clearOfStones({0.5 + 0.3 - 0.44, 0, 0}, 0.3));
    // The two calls put the bead 0.44 and 0.46 into the stone, just either side of the limit.
    EXPECT_FALSE(b.clearOfStones({0.5 + 0.3 - 0.46, 0, 0}, 0.3));
    EXPECT_TRUE(b.clearOfStones({3, 0, 0}, 0.3));
}

class SetStonesCleanUp : public JewelryTest {
protected:
    json checksAnswer;
    ModelFamilies saved;

    void SetUp() override {
        saved = modelFamilies();
        ModelFamilies f = saved;
        f.jewelry = [this](Model&, const std::string& name, const json&, bool& handled) -> json {
            handled = name == "checks";
            if (!handled) return nullptr;
            // An answer with an error key is thrown as a command error, to play a check that
            // fails.
            if (checksAnswer.contains("error")) throw cmd::CommandError(checksAnswer["error"].get<std::string>());
            return checksAnswer;
        };
        lendModelFamilies(std::move(f));
    }
    void TearDown() override { lendModelFamilies(saved); }

    std::vector<std::string> addStones(int n) {
        model.begin("gem");
        auto r = run();
        std::vector<std::string> ids;
        // The stones stand 2 mm apart along x with a radius of 0.5. The prong positions in the
        // checks' answer are reckoned from these centres.
        for (int i = 0; i < n; ++i)
            ids.push_back(r->addStone(makeStone("round", 1, 1.0, frameXform({i * 2.0, 0, 0}, {0, 0, 1}, {1, 0, 0}), "gem"), 0, ""));
        model.commit(json::object());
        return ids;
    }
};

TEST_F(SetStonesCleanUp, StonesTheChecksReport) {
    const std::vector<std::string> ids = addStones(4);
    auto r = run(json::object(), "set_stones");
    SetStoneBeads b(*r);
    b.placedStones = {ids[0], ids[1], ids[2]};
    // The two checks name stones in different ways: one by id, the other by the place of a prong,
    // which has to be matched to a nearby stone. The bare "x" has no id and must be passed over.
    checksAnswer = {{"ok", true},
                    {"checks", json::array({
                         {{"check", "stones_held"}, {"stones", json::array({{{"id", ids[1]}}, {{"id", ids[3]}}, "x"})}},
                         {{"check", "prongs_on_metal"},
                          {"prongs", json::array({{{"at", {4.0, 1.3, 0}}}, {{"at", {0.0, 1.5, 0}}}, {{"at", {2.0, 0.5, 0}}}})}},
                     })}};
    // ids[3] is not ours; (4, 1.3) is 0.8 from ids[2]'s girdle; (0, 1.5) is
    // 1.0 from ids[0]'s: too far; (2, 0.5) is ids[1] again.
    EXPECT_EQ(b.notHeldFromChecks(), json::array({ids[1], ids[2]}));
    checksAnswer = {{"error", "no metal to check"}};
    try {
        b.notHeldFromChecks();
        FAIL();
    } catch (const cmd::CommandError& e) {
        // The failure is passed on with the step and the command in front, so the message tells
        // where it arose.
        EXPECT_STREQ(e.what(), "set_stones: checks: no metal to check");
    }
}

TEST_F(SetStonesCleanUp, LeftOutListStopsAtSixtyAndDeletesCountWhatWentAway) {
    const std::vector<std::string> ids = addStones(65);
    auto r = run(json::object(), "set_stones");
    SetStoneBeads b(*r);
    // Just ids and a reason go in, so size and position have to be looked up; the entries are made
    // while the stones are still in the model.
    b.leftOutEntry(json(ids), "beads cannot hold it");
    ASSERT_EQ(b.leftOut.size(), 60u);
    EXPECT_EQ(b.leftOut[0]["why"], "beads cannot hold it");
    EXPECT_EQ(b.leftOut[0]["size"], 1.0);
    EXPECT_EQ(b.leftOut[0]["at"].size(), 3u);
    b.newIds = ids;
    b.newIds.push_back("other");
    // The limit of 60 applies to the list alone: all 65 stones are deleted and counted. Their ids
    // also leave newIds, where the unrelated one stays.
    b.deleteObjects(json(ids));
    EXPECT_EQ(b.removed, 65u);
    EXPECT_EQ(b.newIds, std::vector<std::string>{"other"});
    EXPECT_TRUE(model.command({{"command", "list"}})["objects"].empty());
    // Deleting what is gone fails the step and counts nothing.
    try {
        // A single id is passed as a plain string here, where the call above took an array.
        b.deleteObjects(json(ids[0]));
        FAIL();
    } catch (const cmd::CommandError& e) {
        // rfind with position 0 tests for the prefix, leaving the rest of the message free.
        EXPECT_EQ(std::string(e.what()).rfind("set_stones: delete: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(b.removed, 65u);
}

}  // namespace
}  // namespace gw::testing
