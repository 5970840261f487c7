// The read-only stone questions: cuts, one stone's measures, and the
// stones in the model.
#include <cmath>
#include <string>

#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Pins the order of the list as well as its length: round comes first and trillion last, so a cut
// added or moved shows up here.
TEST(StoneQueries, CutsListTwelveWithTheirProportions) {
    Model model;
    const json r = must(model, {{"command", "gem_cuts"}});
    ASSERT_EQ(r["cuts"].size(), 12u);
    EXPECT_EQ(r["cuts"].front()["cut"], "round");
    EXPECT_DOUBLE_EQ(r["cuts"].front()["ratio"].get<double>(), 1.0);
    EXPECT_EQ(r["cuts"].back()["cut"], "trillion");
    EXPECT_NEAR(r["cuts"].back()["ratio"].get<double>(), 0.87, 1e-9);
    for (const json& cut : r["cuts"]) {
        // The depth has to be the sum of its three parts for each cut, or a stone's layers would
        // not add up to its height.
        EXPECT_NEAR(cut["depth"].get<double>(),
                    cut["crown"].get<double>() + cut["girdle"].get<double>() + cut["pavilion"].get<double>(), 1e-12);
        // Fewer than three points would enclose no area.
        EXPECT_GE(cut["outline"].size(), 3u) << cut["cut"];
    }
    // A question must not leave an undo step behind.
    EXPECT_TRUE(model.undoStack.empty());
}

TEST(StoneQueries, GemInfoSizesWeighsAndRefuses) {
    Model model;
    // The cut is matched whatever its case and comes back in lower case.
    const json oval = must(model, {{"command", "gem_info"}, {"cut", "Oval"}, {"size", 4}});
    EXPECT_EQ(oval["cut"], "oval");
    // A width of 4 with no length given takes the cut's own ratio of 1.4.
    EXPECT_NEAR(oval["length"].get<double>(), 5.6, 1e-9);

    const json stretched = must(model, {{"command", "gem_info"}, {"cut", "oval"}, {"size", 6}, {"length", 8}});
    // The ratio may be off the exact 8 / 6 by up to 0.005, so the length is checked against the
    // reported ratio and not against 8: a ratio of 1.33 would give 7.98.
    EXPECT_NEAR(stretched["ratio"].get<double>(), 8.0 / 6.0, 0.005);
    EXPECT_NEAR(stretched["length"].get<double>(), 6 * stretched["ratio"].get<double>(), 1e-9);

    const json round = must(model, {{"command", "gem_info"}, {"size", 6.5}});
    EXPECT_NEAR(round["carats"].get<double>(), 1.0, 0.1);  // a 6.5 mm round brilliant is about a carat

    // Carats win over size; a heavier kind gives a smaller stone for the
    // same weight.
    const json byWeight = must(model, {{"command", "gem_info"}, {"carats", 1}, {"size", 2}});
    // The size of 2 has no say here; a stone of that width would fail this at once.
    EXPECT_GT(byWeight["width"].get<double>(), 5.5);
    EXPECT_NEAR(byWeight["carats"].get<double>(), 1.0, 1e-6);
    const json ruby = must(model, {{"command", "gem_info"}, {"carats", 1}, {"kind", "ruby"}});
    EXPECT_LT(ruby["width"].get<double>(), byWeight["width"].get<double>());

    // 60 mm is still allowed; the first case below shows 61 refused.
    must(model, {{"command", "gem_info"}, {"size", 60}});
    struct Case {
        json request;
        std::string error;
    };
    // Zero carats is refused rather than taken as not given, and a length alone does not fix a
    // stone's size. Wrong types are named by their key, and the unknown cut is quoted in lower
    // case.
    const Case cases[] = {
        {{{"command", "gem_info"}, {"size", 61}}, "a 61.00 mm stone is too big"},
        {{{"command", "gem_info"}, {"carats", 0}}, "'carats' must be positive"},
        {{{"command", "gem_info"}, {"length", 8}}, "give the stone 'size' (width in mm) or 'carats'"},
        {{{"command", "gem_info"}, {"cut", "Star"}, {"size", 2}}, "unknown cut 'star' (gem_cuts lists them)"},
        {{{"command", "gem_info"}, {"size", "big"}}, "'size' must be a number"},
        {{{"command", "gem_info"}, {"size", 2}, {"kind", 7}}, "'kind' must be a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(model, c.request), c.error) << c.request.dump();
    EXPECT_TRUE(model.undoStack.empty());
}

// The stones stand at x = 0, 3 and 6, each 1.5 mm wide, so the distances below can be worked out
// by hand.
TEST(StoneQueries, StonesNearestFirstWithLimitAndHiddenOnes) {
    Model model;
    json empty = must(model, {{"command", "stones"}});
    EXPECT_EQ(empty["count"], 0);
    EXPECT_TRUE(empty["stones"].empty());

    std::vector<std::string> ids;
    for (double x : {0.0, 3.0, 6.0})
        ids.push_back(must(model, {{"command", "gem"}, {"at", {x, 0, 0}}, {"size", 1.5}})["id"].get<std::string>());
    // The farthest stone is hidden, to show that hiding does not take it off the list.
    must(model, {{"command", "hide"}, {"ids", {ids[2]}}});

    const json all = must(model, {{"command", "stones"}});
    ASSERT_EQ(all["count"], 3);  // the hidden stone is listed
    EXPECT_EQ(all["stones"][2]["id"], ids[2]);
    const json& first = all["stones"][0];
    EXPECT_EQ(first["cut"], "round");
    EXPECT_EQ(first["kind"], "diamond");
    EXPECT_NEAR(first["width"].get<double>(), 1.5, 1e-9);
    EXPECT_EQ(point(first["axis"]), (std::vector<double>{0, 0, 1}));
    EXPECT_GT(first["depth"].get<double>(), 0.8);
    EXPECT_GT(first["carats"].get<double>(), 0.01);

    // Within reach: centre no farther than radius + half the stone.
    const json near = must(model, {{"command", "stones"}, {"near", {1.2, 0}}, {"radius", 1.2}, {"limit", 1}});
    // The reach is 1.2 + 0.75 = 1.95, and the stones are 1.2, 1.8 and 4.8 away, so two count. The
    // limit shortens the list but not the count.
    EXPECT_EQ(near["count"], 2);
    ASSERT_EQ(near["stones"].size(), 1u);
    EXPECT_EQ(near["stones"][0]["id"], ids[0]);
    const json both = must(model, {{"command", "stones"}, {"near", {2.0, 0, 0}}, {"radius", 1.3}});
    // The reach is 1.3 + 0.75 = 2.05, which just takes in the stone 2.0 away and leaves out the
    // one at 4.0.
    ASSERT_EQ(both["count"], 2);
    EXPECT_EQ(both["stones"][0]["id"], ids[1]);  // 1.0 away before 2.0 away

    // A fractional limit is cut to its whole part; 0 and less list all.
    EXPECT_EQ(must(model, {{"command", "stones"}, {"limit", 2.9}})["stones"].size(), 2u);
    EXPECT_EQ(must(model, {{"command", "stones"}, {"limit", -1}})["stones"].size(), 3u);
    // Far beyond what an integer holds, so the limit must not be converted blindly; it simply
    // lists all three.
    EXPECT_EQ(must(model, {{"command", "stones"}, {"limit", 1e30}})["stones"].size(), 3u);
    EXPECT_EQ(failure(model, {{"command", "stones"}, {"limit", "all"}}), "'limit' must be a number");
}

TEST(StoneQueries, APlanCountsTheStonesACommandWouldAdd) {
    Model model;
    const std::string plate = addPlate(model);
    // A stone already in the model, of another size, which must not turn up in the plan's count or
    // sizes.
    must(model, {{"command", "gem"}, {"at", {-6, -6, 2}}, {"size", 1}, {"on", plate}, {"prongs", false}});
    // Both totals are taken after the setup and compared at the end, since the planned command
    // must leave neither an undo step nor an object behind.
    const std::size_t steps = model.undoStack.size();
    const std::size_t objects = model.allObjectIds(true).size();
    const json plan = must(model, {{"command", "plan"},
                                   {"run", {{"command", "gem"}, {"on", plate}, {"size", 1.5},
                                            {"stones", {{{"at", {0, 0, 2}}}, {{"at", {3, 0, 2}}}}}}}});
    EXPECT_EQ(plan["count"], 2);
    // Sizes are keyed by the width as text with two decimals, each with its number of stones.
    EXPECT_EQ(plan["sizes"], json({{"1.50", 2}}));
    ASSERT_EQ(plan["stones"].size(), 2u);
    // The planned stones keep the order of the request, so the second is the one at x = 3.
    EXPECT_NEAR(plan["stones"][1]["at"][0].get<double>(), 3, 1e-6);
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
}

}  // namespace
}  // namespace gw::testing
