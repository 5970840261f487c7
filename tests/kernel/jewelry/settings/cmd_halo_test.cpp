// halo: small stones round each centre stone's girdle, sized from it, with
// a pair of beads in each gap; one step for several centres; refusals and
// clashes leave the model as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/stone_record.h"
#include "tests/kernel/jewelry/cmd_ring_parts_env.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// The variable exists only so that the registration runs during static initialisation, before any
// test starts. GoogleTest takes ownership of the environment, so it must not be deleted here.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new RingPartsEnvironment);

// Builds the stone directly and commits it as one undo step, so tests that count steps should take
// their count after calling this. The frame's normal is +Z, so a drop below the girdle shows up as
// a lower z.
std::string stoneAt(Model& model, double size, const Point3& at, const std::string& cut = "round", double ratio = 1) {
    model.begin("gem");
    JewelryRun run(model, json::object(), "gem");
    const Stone stone = makeStone(cut, ratio, size, frameXform(at, Vector3{0, 0, 1}, Vector3{1, 0, 0}), "gem");
    const std::string id = run.addStone(stone, run.ensureLayer("Gems", kGemsColour), "");
    model.commit(json{{"command", "gem"}, {"id", id}});
    return id;
}

// The id must name a live instance: the component is dereferenced and cast unchecked.
Point3 originOf(const Model& model, const json& id) {
    const auto& ref = static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry);
    return ref.xform * Point3::origin();
}

TEST(HaloCommand, StoneSizeFollowsTheCentreStone) {
    struct Case {
        double centre;
        std::string name;
    };
    // 0.72 rounds to 0.70 and is raised to 0.8; 1.08 rounds to 1.10.
    for (const Case c : {Case{4, "Round 0.80 mm"}, Case{6, "Round 1.10 mm"}}) {
        Model model;
        const std::string centre = stoneAt(model, c.centre, Point3{0, 0, 0});
        const json result = okOf(model, json{{"command", "halo"}, {"ids", centre}});
        ASSERT_GE(result["ids"].size(), 3u);
        EXPECT_EQ(model.component(result["id"])->attributes.name, c.name);
        // The halo is a closed ring, so it has as many gaps as stones, and two beads in each gap
        // make twice the stone count.
        EXPECT_EQ(result["prongs"].size(), 2 * result["ids"].size());
        EXPECT_EQ(result["skipped"], 0);
        EXPECT_EQ(model.undoStack.back().label, "halo");
    }
}

TEST(HaloCommand, StonesAndBeadsFollowTheGirdleBelowIt) {
    Model model;
    // The centre is off the origin on all three axes, so a halo laid out round the origin would
    // fail the checks below.
    const std::string centre = stoneAt(model, 4, Point3{1, 2, 3});
    const json result = okOf(model, json{{"command", "halo"}, {"ids", centre}});
    // A 4 mm stone: the path runs 0.4 + 0.25 mm outside the girdle, 18
    // stones of 0.8 mm at 0.12 mm apart fit round it.
    EXPECT_EQ(result["ids"].size(), 18u);
    for (const json& id : result["ids"]) {
        const Point3 p = originOf(model, id);
        // Half the centre stone, 2, plus 0.4 and 0.25 gives 2.65. The path is then about 16.65
        // long, and at 0.8 + 0.12 = 0.92 a stone it takes 18.09, cut to the 18 expected above.
        EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 2.65, 0.03);
        EXPECT_NEAR(p.z, 3 - 0.4, 1e-9);
    }
    // Beads in pairs, inside and outside the path, 0.36 of the stone size off it.
    for (const json& id : result["prongs"]) {
        const Point3 p = originOf(model, id);
        const double r = std::hypot(p.x - 1, p.y - 2);
        // 0.36 of 0.8 is 0.288, so beads sit near radius 2.36 or 2.94. The absolute value accepts
        // either side; it does not check that each pair has one of each.
        EXPECT_NEAR(std::abs(r - 2.65), 0.288, 0.03);
        // Beads stand 0.12 of the stone size, 0.096, above the halo stones' origins: z 2.696
        // against 2.6.
        EXPECT_NEAR(p.z, 3 + 0.12 * 0.8 - 0.4, 1e-9);
        // Each bead names the halo stones it reaches over: one or both of
        // the two it stands between.
        const std::string holds = model.component(id)->attributes.userStrings.get("vorlik.holds");
        const std::vector<std::string> held = splitIds(holds);
        EXPECT_TRUE(held.size() == 1 || held.size() == 2) << holds;
        for (const std::string& stone : held)
            EXPECT_NE(std::find(result["ids"].begin(), result["ids"].end(), json(stone)), result["ids"].end());
    }
}

// The halo's own stones, read by checks on a piece with metal under it:
// none may be loose, whatever the centre stone, the halo cut or the spacing.
TEST(HaloCommand, ChecksHoldEveryHaloStone) {
    struct Case {
        double centre;
        std::string centreCut;
        double ratio;
        json extra;
    };
    const Case cases[] = {
        {4, "round", 1, json::object()},
        {6.5, "round", 1, json::object()},
        {8, "round", 1, {{"size", 1.3}}},
        {7, "oval", 1.4, json::object()},
        {6, "round", 1, {{"gap", 0.35}}},
        {6, "round", 1, {{"prong", 0.3}}},
        {6, "round", 1, {{"cut", "princess"}, {"size", 1.0}}},
        {5, "cushion", 1, {{"offset", 0.5}, {"drop", 0.3}}},
    };
    for (const Case& c : cases) {
        Model model;
        const std::string centre = stoneAt(model, c.centre, Point3{0, 0, 3}, c.centreCut, c.ratio);
        // The slab's top is at z 1.5, below the centre stone at 3, and it reaches 8 out from the
        // middle, well past the widest halo here.
        okOf(model, json{{"command", "box"}, {"corner", {-8, -8, 0}}, {"size", {16, 16, 1.5}}});
        json request{{"command", "halo"}, {"ids", centre}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) request[it.key()] = it.value();
        const json result = okOf(model, request);
        ASSERT_GE(result["ids"].size(), 3u) << c.extra.dump();
        // A reply without a note falls back to an empty string and fails this check.
        EXPECT_NE(result.value("note", std::string()).find("frame"), std::string::npos);
        const json checks = okOf(model, json{{"command", "checks"}});
        // The centre stone is left out, as nothing in this test sets it; only the halo's own
        // stones have to be held.
        json loose = json::array();
        for (const json& row : checks["checks"])
            if (row["check"] == "stones_held" && row.contains("stones"))
                for (const json& stone : row["stones"])
                    if (stone["id"] != centre) loose.push_back(stone);
        EXPECT_TRUE(loose.empty()) << c.centre << " " << c.extra.dump() << ": " << loose.dump();
    }
}

TEST(HaloCommand, SeveralCentresAreOneStepAndProngsFalseAddsStonesOnly) {
    Model model;
    const std::string a = stoneAt(model, 4, Point3{0, 0, 0});
    const std::string b = stoneAt(model, 6, Point3{20, 0, 0});
    const std::size_t steps = model.undoStack.size();
    const json result = okOf(model, json{{"command", "halo"}, {"ids", {a, b}}, {"prongs", false}});
    EXPECT_EQ(model.undoStack.size(), steps + 1);
    EXPECT_TRUE(result["prongs"].empty());
    EXPECT_EQ(result["id"], result["ids"][0]);
    // Ids come in the order of the centres. The first halo lies round x 0 with a path radius of
    // 2.65, and the second round x 20, so 5 and 15 separate them clearly.
    EXPECT_LT(originOf(model, result["id"]).x, 5);
    EXPECT_GT(originOf(model, result["ids"].back()).x, 15);
    ASSERT_TRUE(model.undo());
    // One undo must take both halos away and leave just the two centre stones.
    EXPECT_EQ(model.allObjectIds(true).size(), 2u);
}

TEST(HaloCommand, ClashesDropPositionsUnlessOverlapIsAllowed) {
    Model crowded, free;
    // The path of about 16.65 takes 18 stones of 0.8, so asking for 30 puts them some 0.56 apart
    // and they must clash. Placed and skipped together still account for all 30 positions.
    const json crowdedResult = okOf(crowded, json{{"command", "halo"},
                                                  {"ids", stoneAt(crowded, 4, Point3{0, 0, 0})},
                                                  {"count", 30}});
    EXPECT_GT(crowdedResult["skipped"].get<int>(), 0);
    EXPECT_EQ(crowdedResult["ids"].size() + crowdedResult["skipped"].get<std::size_t>(), 30u);
    // The fraction in the count is cut off, not rounded: 30.9 gives 30. With the overlap check
    // off, none of them is dropped.
    const json freeResult = okOf(free, json{{"command", "halo"},
                                            {"ids", stoneAt(free, 4, Point3{0, 0, 0})},
                                            {"count", 30.9},
                                            {"avoid_overlap", false}});
    EXPECT_EQ(freeResult["ids"].size(), 30u);
    EXPECT_EQ(freeResult["skipped"], 0);
}

TEST(HaloCommand, RefusalsLeaveTheModelAsItWas) {
    Model model;
    const std::string centre = stoneAt(model, 4, Point3{0, 0, 0});
    const std::string box = okOf(model, json{{"command", "box"}, {"corner", {9, 9, 0}}, {"size", {1, 1, 1}}})["id"];
    // A big stone just below takes every halo position.
    const std::string under = stoneAt(model, 9, Point3{0, 0, -0.2});
    // Taken once all three objects are in place, since every refusal is compared with this state.
    const std::string before = modelState(model);
    const std::string kSizes =
        "'size' must be 0.50 to 4.00 mm (from the smallest stone set by hand to the centre stone's width, or 1 mm)";
    struct Case {
        json extra;
        std::string error;
    };
    // The two small counts turn the overlap check off, so the big stone below cannot be what
    // refuses them; 2.9 is cut to 2. The size cases lie at or just past the limits of 0.50 and
    // 4.00. A size of 0.8 with a gap of -0.8 leaves no spacing at all, so the number of stones
    // would have no bound. The last case adds nothing to the request and fails only because of the
    // stone below.
    const Case cases[] = {
        {{{"count", 2}, {"avoid_overlap", false}}, "the halo is too small for stones of 0.80 mm"},
        {{{"count", 2.9}, {"size", 1}, {"avoid_overlap", false}}, "the halo is too small for stones of 1.00 mm"},
        {{{"count", 1e300}}, "'count' must be at most 100000 stones"},
        {{{"count", 100001}}, "'count' must be at most 100000 stones"},
        {{{"size", 0}}, kSizes},
        {{{"size", 0.49}}, kSizes},
        {{{"size", 4.01}}, kSizes},
        {{{"prong", 1.01}}, "'prong' must be more than 0 and at most 1 mm (the halo stones' size, or 1 mm)"},
        {{{"size", 0.8}, {"gap", -0.8}}, "the halo would hold more than 100000 stones: raise 'size' or 'gap'"},
        {{{"cut", "blob"}}, "unknown cut 'blob' (gem_cuts lists them)"},
        {{{"ids", box}}, "object " + box + " is not a stone"},
        {{{"ids", json::array()}}, "'ids' needs stone ids"},
        {json::object(), "no halo stones fit"},
    };
    for (const Case& c : cases) {
        json request{{"command", "halo"}, {"ids", centre}};
        // Copying key by key lets a case replace a default as well as add to it, which the "ids"
        // cases depend on.
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) request[it.key()] = it.value();
        EXPECT_EQ(failureOf(model, request), c.error) << c.extra.dump();
        // The cases share one model, so a refusal that changed it would spoil the ones after it.
        // That is why this check stops the test while the message check does not.
        ASSERT_EQ(modelState(model), before);
    }
    (void)under;
}

}  // namespace
}  // namespace gw::testing
