// The follow-up step after a command: stones stay seated on their metal,
// their beads are made again or carried, settings go with them, and a stone
// pulled off its metal lets go of it.
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// The gem is made with prongs off, so a stone starts with nothing holding it. Each test then adds
// its own holders, which is why the counts of moved and removed parts further down can be exact.
std::string stoneOn(Model& model, const std::string& plate, Point3 at, double size = 1.5) {
    return must(model, {{"command", "gem"}, {"at", {at.x, at.y, at.z}}, {"size", size}, {"on", plate}, {"prongs", false}})
        ["id"]
            .get<std::string>();
}

// Runs the maker inside a step of its own, as a command would.
void withRun(Model& model, const std::function<void(JewelryRun&)>& make) {
    // The begin and commit pair makes whatever the maker adds an undo step of its own. A later
    // undo of a move therefore stops short of it: the cutter in the first test is still there to
    // be measured after the undo.
    model.begin("holders");
    JewelryRun run(model, json::object(), "holders");
    make(run);
    model.commit(json::object());
}

// Scans the model again on each call, so the frame returned is the stone's current one, and a call
// before and after a move can be compared. An unknown id marks the test as failed but does not
// stop it: the caller goes on with a default Stone.
Stone stoneOf(Model& model, const std::string& id) {
    JewelryRun run(model, json::object(), "look");
    for (const auto& [sid, stone] : run.stonesWithIds())
        if (sid == id) return stone;
    ADD_FAILURE() << "no stone " << id;
    return {};
}

// The id must name a live instance. The component is dereferenced and cast without a check, so a
// test that expects an object to be gone has to ask model.component instead.
Point3 originOf(Model& model, const std::string& id) {
    return static_cast<const InstanceRef&>(*model.component(id)->geometry).xform.apply(Point3::origin());
}

// A missing object gives an empty string, which reads the same as a link that has been cleared.
// Where the difference matters, check model.component as well.
std::string link(Model& model, const std::string& id, const char* key) {
    const ModelObject* object = model.component(id);
    return object ? object->attributes.userStrings.get(key) : std::string();
}

// `by` is an offset and not a target. What happened to the stone's holders is read from the
// "follow" part of the reply.
json move(Model& model, const std::string& id, Vector3 by) {
    return must(model, {{"command", "move"}, {"ids", {id}}, {"by", {by.x, by.y, by.z}}, {"settings", false}});
}

TEST(FollowingStones, SeatCuttersAreCarriedAlongWithTheirStone) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {0, 0, 2});
    std::string cutter;
    // withRun returns nothing, so the maker hands the new id out through the captured variable.
    withRun(model, [&](JewelryRun& run) {
        cutter = run.addSeatCutter(stoneOf(model, stone), 0.3, -1, 0.5, run.ensureLayer("Cutters", kCuttersColour), stone);
    });
    // Both positions are taken before the move, since the checks below compare against them. The
    // move is purely sideways, so the stone's height must come out unchanged while the cutter
    // shifts by 1 in x.
    const Point3 cutterWas = originOf(model, cutter);
    const double heightWas = stoneOf(model, stone).frame.apply(Point3::origin()).z;

    const json moved = move(model, stone, {1, 0, 0});
    // This has to be an ASSERT. The reply is const, and operator[] on a const json with a missing
    // key is undefined behaviour, so the lines below may run only when "follow" is there.
    ASSERT_TRUE(moved.contains("follow")) << moved.dump();
    EXPECT_EQ(moved["follow"]["moved_with"], 1);
    EXPECT_EQ(moved["follow"]["removed_seats"], 0);
    EXPECT_EQ(moved["follow"]["summary"], "prongs and seats moved with their stones");
    EXPECT_NEAR(distance(originOf(model, cutter), cutterWas + Vector3{1, 0, 0}), 0, 1e-6);
    EXPECT_NEAR(stoneOf(model, stone).frame.apply(Point3::origin()).z, heightWas, 1e-6);

    // One undo takes the move and what followed it back.
    ASSERT_TRUE(model.undo());
    EXPECT_NEAR(distance(originOf(model, cutter), cutterWas), 0, 1e-9);
}

TEST(FollowingStones, BeadsOfAMovedStoneAreMadeAgain) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {0, 0, 2});
    std::string bead;
    withRun(model, [&](JewelryRun& run) {
        JewelryRun::Bead b;
        // With half the stone's size at 0.75 and a bead radius of 0.25, a bead centred at 0.9
        // starts at 0.65 and so laps 0.1 over the stone's edge.
        b.at = {0.9, 0, 2};
        b.diameter = 0.5;
        b.height = 0.4;
        b.embed = 0.3;
        // The bead names the stone it holds, which gives the move exactly one old prong to take
        // away.
        b.holds = {stone};
        bead = run.addBeadProng(b, run.ensureLayer("Prongs", kProngsColour));
    });
    const json moved = move(model, stone, {1.5, 0.5, 0});
    ASSERT_TRUE(moved.contains("follow")) << moved.dump();
    const json& follow = moved["follow"];
    EXPECT_EQ(follow["removed_prongs"], 1);
    // The old bead must be gone under its own id. A bead that had merely been carried along, as
    // the cutter is in the test above, would fail here.
    EXPECT_EQ(model.component(bead), nullptr);
    ASSERT_EQ(follow["reprong"].size(), 1u);
    // Only a lower bound is checked, because how many beads the stone gets at its new place is up
    // to the maker.
    EXPECT_GT(follow["new_prongs"].get<int>(), 0);
    // rfind with a start of 0 can match only at the beginning, so this is a prefix test. The text
    // after the bracket is left open.
    EXPECT_EQ(follow["summary"].get<std::string>().rfind("prongs and seats followed (", 0), 0u) << follow.dump();
    EXPECT_NE(moved["summary"].get<std::string>().find("prongs and seats followed"), std::string::npos);
}

TEST(FollowingStones, AStonePulledOffItsMetalIsDetached) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {0, 0, 2});
    std::string cutter;
    withRun(model, [&](JewelryRun& run) {
        cutter = run.addSeatCutter(stoneOf(model, stone), 0.3, -1, 0.5, run.ensureLayer("Cutters", kCuttersColour), stone);
    });
    // A lift of 3 takes the stone from z 2 straight up off the plate, where the sideways moves
    // above left it on the metal. The cutter is now removed and not carried, and the stone's link
    // to its metal is cleared.
    const json lifted = move(model, stone, {0, 0, 3});
    ASSERT_TRUE(lifted.contains("follow"));
    EXPECT_EQ(lifted["follow"]["detached"], json::array({stone}));
    EXPECT_EQ(lifted["follow"]["removed_seats"], 1);
    EXPECT_EQ(model.component(cutter), nullptr);
    EXPECT_EQ(link(model, stone, "vorlik.on"), "");
    const std::string summary = lifted["follow"]["summary"];
    // The expected ending is 24 characters long, so change both together. A summary shorter than
    // that would make the subtraction wrap round and substr throw.
    EXPECT_EQ(summary.substr(summary.size() - 24), "1 lifted off the surface");

    // A step that touches no stone or metal under one gets no follow-up.
    const json box = must(model, {{"command", "box"}, {"corner", {30, 30, 0}}, {"size", {1, 1, 1}}});
    EXPECT_FALSE(box.contains("follow"));
}

TEST(FollowingStones, StonesMoveOntoTheObjectThatReplacedTheirMetal) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {2, 2, 2});
    // The lump spans x from -12 to -9 and y from -1 to 1, well away from the stone at 2, 2, so the
    // union leaves the metal around the stone alone.
    const std::string lump = must(model, {{"command", "box"}, {"corner", {-12, -1, 0}}, {"size", {3, 2, 2}}})["added"][0];
    const json joined = must(model, {{"command", "union"}, {"ids", {plate, lump}}});
    // The rest means something only if the union really dropped the plate's id; if the plate lived
    // on, the old link would still be right.
    ASSERT_EQ(model.component(plate), nullptr) << joined.dump();
    // The link must be set, must differ from the old plate and must name a live object. A link to
    // some other id that no longer exists would pass the first two checks alone.
    const std::string now = link(model, stone, "vorlik.on");
    EXPECT_FALSE(now.empty());
    EXPECT_NE(now, plate);
    EXPECT_NE(model.component(now), nullptr);
}

// What holds a stone: every object whose "vorlik.holds" names it.
std::vector<std::string> holdersOf(Model& model, const std::string& stone) {
    // A bead may hold several stones, so its list is split and whole ids are compared. There is no
    // early exit: an object that named the stone twice would be counted twice.
    std::vector<std::string> out;
    for (const std::string& id : model.allObjectIds(true))
        for (const std::string& held : splitIds(link(model, id, "vorlik.holds")))
            if (held == stone) out.push_back(id);
    return out;
}

// The grips `checks` counts on each stone it finds loose, by id.
std::map<std::string, int> looseStones(Model& model) {
    const json checks = must(model, {{"command", "checks"}});
    // A stone missing from the map is not reported loose. A loose stone without a "grips" value is
    // stored as -1, which keeps it apart from one with 0 grips.
    std::map<std::string, int> out;
    for (const json& row : checks["checks"])
        if (row["check"] == "stones_held" && row.contains("stones"))
            for (const json& stone : row["stones"]) out[stone["id"].get<std::string>()] = stone.value("grips", -1);
    return out;
}

TEST(FollowingStones, MirroredStonesBringTheirSettings) {
    // A lone stone with its own beads, two stones sharing beads of which
    // one is mirrored, and a stone in a head: the mirrored copy is held as
    // its source is, and the sources keep what held them.
    struct Case {
        const char* name;
        std::vector<Point3> stones;
        std::size_t mirrored;  // how many of the stones, from the first, are mirrored
        bool head;
    };
    // The pairs stand 1.6 apart with stones of size 1.5, which leaves 0.1 between them, close
    // enough for beads to be shared.
    const Case cases[] = {
        {"lone stone", {{4, 2, 2}}, 1, false},
        {"one of a pair", {{3, 2, 2}, {4.6, 2, 2}}, 1, false},
        {"both of a pair", {{3, 2, 2}, {4.6, 2, 2}}, 2, false},
        {"stone in a head", {{4, 3, 2}}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        const std::string plate = addPlate(model);
        std::vector<std::string> stones;
        for (const Point3& at : c.stones) stones.push_back(stoneOn(model, plate, at, c.head ? 3 : 1.5));
        if (c.head) {
            withRun(model, [&](JewelryRun& run) {
                makeSettingFor(run, "head", {{stones[0], stoneOf(model, stones[0])}}, json::object(),
                               run.ensureLayer("Metal", kMetalColour), "");
            });
        } else {
            // All stones go into one command, so that neighbours can share beads. Setting them one
            // at a time would not test the shared case.
            must(model, {{"command", "prongs"}, {"ids", stones}});
        }
        // Taken before the mirror because the test asks for no change, not for every stone to be
        // tight: a source already loose may stay loose by the same count.
        const std::map<std::string, int> looseBefore = looseStones(model);
        std::vector<std::size_t> heldBy;
        for (const std::string& s : stones) heldBy.push_back(holdersOf(model, s).size());

        const std::vector<std::string> picked(stones.begin(), stones.begin() + long(c.mirrored));
        // The mirror plane is x = 0, so a stone at x 4 gets its copy at -4. All sources lie on the
        // positive side, which keeps copies clear of them.
        const json mirrored = must(model, {{"command", "mirror"}, {"ids", picked}, {"point", {0, 0, 0}}, {"normal", {1, 0, 0}}});
        // The list may be longer than the picked stones. The loop below relies on its first
        // entries being the copies of those stones, in the order they were picked.
        ASSERT_GE(mirrored["copies"].size(), picked.size());
        std::map<std::string, std::string> copies;
        for (std::size_t i = 0; i < picked.size(); ++i) {
            const std::string copy = mirrored["copies"][i].get<std::string>();
            const Point3 was = stoneOf(model, picked[i]).frame.apply(Point3::origin());
            const Point3 now = stoneOf(model, copy).frame.apply(Point3::origin());
            EXPECT_NEAR(distance(now, Point3{-was.x, was.y, was.z}), 0, 1e-6);
            EXPECT_EQ(holdersOf(model, copy).size(), heldBy[i]) << "copy of stone " << i;
            // In the head case the literal is expected, so an empty link on both source and copy
            // cannot pass as a match.
            EXPECT_EQ(link(model, copy, "vorlik.holder"), c.head ? "head" : link(model, picked[i], "vorlik.holder"));
            copies[picked[i]] = copy;
        }
        // Runs over all stones, not just the mirrored ones, so the neighbour left behind in "one
        // of a pair" must keep its shared beads too.
        for (std::size_t i = 0; i < stones.size(); ++i)
            EXPECT_EQ(holdersOf(model, stones[i]).size(), heldBy[i]) << "source stone " << i;
        // `checks` reads every copy as it reads its source, and the sources
        // as they were.
        std::map<std::string, int> expected = looseBefore;
        // A copy is expected to be loose only if its source was, with the same grips. The whole
        // maps are compared afterwards, so an extra loose stone also fails.
        for (const auto& [source, copy] : copies)
            if (const auto it = looseBefore.find(source); it != looseBefore.end()) expected[copy] = it->second;
        EXPECT_EQ(looseStones(model), expected);
    }
}

TEST(FollowingStones, AHeadMovesWithItsStoneAndIsMadeAgainWhenTheStoneGrows) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {0, 0, 2}, 3);
    std::vector<std::string> head;
    withRun(model, [&](JewelryRun& run) {
        head = makeSettingFor(run, "head", {{stone, stoneOf(model, stone)}}, json::object(),
                              run.ensureLayer("Metal", kMetalColour), "");
    });
    // Stops here on an empty list, since head.front() is read below.
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(link(model, stone, "vorlik.holder"), "head");
    const json moved = move(model, stone, {1, 0, 0});
    ASSERT_TRUE(moved.contains("follow")) << moved.dump();
    EXPECT_EQ(moved["follow"]["settings_moved"], 1);
    // A moved head keeps its ids, while one made again gets new ones. That is how the two outcomes
    // are told apart here and after the scaling.
    EXPECT_NE(model.component(head.front()), nullptr);

    // Read after the move, so the stone is scaled about its present centre: it grows from 3 to 3.6
    // without shifting.
    const Point3 c = stoneOf(model, stone).frame.apply(Point3::origin());
    const json grown = must(model, {{"command", "scale"}, {"ids", {stone}}, {"center", {c.x, c.y, c.z}}, {"factor", 1.2}});
    ASSERT_TRUE(grown.contains("follow")) << grown.dump();
    EXPECT_EQ(grown["follow"]["settings_made"], 1);
    EXPECT_EQ(model.component(head.front()), nullptr);
    EXPECT_EQ(link(model, stone, "vorlik.holder"), "head");
}

TEST(FollowingStones, ASettingThatCannotBeMadeAgainKeepsItsOldParts) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone = stoneOn(model, plate, {0, 0, 2}, 3);
    std::vector<std::string> head;
    withRun(model, [&](JewelryRun& run) {
        head = makeSettingFor(run, "head", {{stone, stoneOf(model, stone)}}, json::object(),
                              run.ensureLayer("Metal", kMetalColour), "");
    });
    ASSERT_FALSE(head.empty());
    // A record the head maker refuses, as a file written elsewhere may hold.
    for (const std::string& id : head) {
        // Each part carries the setting's record, and every one is changed, so the refusal does
        // not depend on which part is read.
        json spec = json::parse(link(model, id, "vorlik.setting"));
        spec["claws"] = 99;
        model.component(id)->attributes.userStrings.set("vorlik.setting", spec.dump());
    }
    const Point3 c = stoneOf(model, stone).frame.apply(Point3::origin());
    const json grown = must(model, {{"command", "scale"}, {"ids", {stone}}, {"center", {c.x, c.y, c.z}}, {"factor", 1.2}});
    ASSERT_TRUE(grown.contains("follow")) << grown.dump();
    ASSERT_EQ(grown["follow"]["warnings"].size(), 1u);
    // Only the start of the warning is fixed; the maker's own reason follows the colon.
    EXPECT_EQ(grown["follow"]["warnings"][0].get<std::string>().rfind("head could not be made again: ", 0), 0u);
    EXPECT_EQ(grown["follow"]["settings_made"], 0);
    // The same scaling removed the old head in the test above. Here the old parts must survive
    // under their ids, and the stone must still name its holder.
    for (const std::string& id : head) EXPECT_NE(model.component(id), nullptr);
    EXPECT_EQ(link(model, stone, "vorlik.holder"), "head");
}

}  // namespace
}  // namespace gw::testing
