// Settings made for chosen stones: prongs (shared between stones or not),
// bezels with slots, channels along a row, heads; their links and groups.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::JewelryTest;

// Only moves the stone, so its girdle plane stays at z = 0 and the heights expected below are
// offsets from the girdle. The bezel test looks up the same "round", 1 cut, so the two must change
// together.
Stone roundAt(double size, double x, double y = 0) {
    return makeStone("round", 1, size, Xform::translation(x, y, 0), "gem");
}

// Turns the outcome of a call into text: "" means that nothing was thrown, so comparing with ""
// asserts success. Kernel errors get a prefix and cannot pass for a command's own message; other
// exception types go through and fail the test.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const cmd::CommandError& e) {
        return e.what();
    } catch (const kernel::Error& e) {
        return std::string("kernel: ") + e.what();
    }
    return "";
}

TEST(SettingProngs, DefaultsFourPerStoneAt45Degrees) {
    const StoneList stones{{"a", roundAt(5, 0)}};
    const std::vector<SettingProng> prongs = settingProngs(stones, json::object());
    ASSERT_EQ(prongs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // atan2 gives -180 to 180 while the expected angles run up to 315. For the third prong
        // -135 - 225 = -360, which remainder folds to 0.
        const double a = std::atan2(prongs[i].at.y, prongs[i].at.x) * 180 / std::numbers::pi;
        EXPECT_NEAR(std::remainder(a - (45 + 90.0 * double(i)), 360), 0, 1e-9);
        // The diameter is 0.4 of the stone's width: 2.0 for 5 mm, 0.8 for the 2 mm stones of the
        // next test.
        EXPECT_DOUBLE_EQ(prongs[i].diameter, 2.0);
        EXPECT_DOUBLE_EQ(prongs[i].height, 0.28 * 5);
        // The foot stands 0.6 over the girdle: the wire goes on down to 0.03
        // under the girdle's edge, past the default 0.4.
        EXPECT_NEAR(prongs[i].embed, 0.12 * 5 + 0.03, 1e-12);
        EXPECT_NEAR(prongs[i].at.z, 0.12 * 5, 1e-12);
        EXPECT_EQ(prongs[i].holds, std::vector<std::string>{"a"});
    }
    // Small stones keep a prong of 0.5 at least; two prongs stand at 90 and 270.
    const std::vector<SettingProng> two = settingProngs({{"s", roundAt(1, 0)}}, json{{"count", 2}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].diameter, 0.5);
    // Here the foot is only 0.12 above the girdle, and 0.12 + 0.03 stays under the default 0.4, so
    // the default holds.
    EXPECT_DOUBLE_EQ(two[0].embed, 0.4);
    EXPECT_NEAR(two[0].at.x, 0, 1e-12);
    EXPECT_GT(two[0].at.y, 0);
    EXPECT_LT(two[1].at.y, 0);
}

TEST(SettingProngs, NearFeetOfTwoStonesMergeAtTheirMidpointUnlessShareIsFalse) {
    // Two 2 mm stones side by side along x with prongs at 0 and 180 degrees:
    // the facing prongs' feet lie 0.1 apart.
    const double w = 1 + 0.3 * 0.8;  // outline radius plus 0.3 diameter
    // w is 1.24, so the centres are 2.58 apart: the first stone's foot stands at x = 1.24 and the
    // second's at 2.58 - 1.24 = 1.34. Their midpoint is 1.29, which is w + 0.05.
    const StoneList stones{{"a", roundAt(2, 0)}, {"b", roundAt(2, 2 * w + 0.1)}};
    const json args{{"count", 4}, {"angle", 0}};
    const std::vector<SettingProng> merged = settingProngs(stones, args);
    ASSERT_EQ(merged.size(), 7u);
    // The merged prong keeps the place of the first stone's prong at 0 degrees, hence index 0, and
    // lists both stones it holds.
    const SettingProng& shared = merged[0];
    EXPECT_EQ(shared.holds, (std::vector<std::string>{"a", "b"}));
    EXPECT_NEAR(shared.at.x, w + 0.05, 1e-9);

    json apart = args;
    apart["share"] = false;
    EXPECT_EQ(settingProngs(stones, apart).size(), 8u);
}

TEST(SettingProngs, CountIsRangeCheckedBeforeConversion) {
    const StoneList stones{{"a", roundAt(2, 0)}};
    // 1e300 fits no integer type, and converting it would be undefined behaviour, so the limits
    // have to be tested on the double. 1 and 13 are the nearest whole numbers outside the range.
    for (const double c : {1.0, 13.0, 1e300, -5.0})
        EXPECT_EQ(errorOf([&] { settingProngs(stones, json{{"count", c}}); }), "'count' must be 2 to 12") << c;
}

TEST(Bezels, DefaultBezelIsOneClosedBrepRoundTheGirdle) {
    const Stone stone = roundAt(5, 0);
    const auto geometry = buildBezel(stone, json::object());
    ASSERT_EQ(geometry.size(), 1u);
    Solid solid;
    // Fills solid for the box checks below, so a brep that is not closed must end the test here.
    ASSERT_TRUE(closedSolid(geometry[0].get(), solid));
    const BoundingBox box = solid.bbox();
    const GemCut& cut = *gemCut("round", 1);
    EXPECT_NEAR(box.max.x, 2.5 + 0.4 + 0.02, 0.02);           // wall 0.4 outside the girdle
    // The cut's proportions are fractions of the stone's width; times 5 they are millimetres from
    // the girdle plane.
    EXPECT_NEAR(box.max.z, 0.45 * cut.crown * 5, 1e-3);         // the lip
    EXPECT_NEAR(box.min.z, -cut.girdle * 5 - 0.75 * (cut.girdle + cut.pavilion) * 5, 1e-3);
}

TEST(Bezels, SlotsAndTheirChecks) {
    const Stone stone = roundAt(5, 0);
    const auto three = buildBezel(stone, json{{"gaps", 3}, {"gap", 1.0}});
    EXPECT_EQ(three.size(), 3u);  // three slots cut the ring into three bodies
    EXPECT_EQ(errorOf([&] { buildBezel(stone, json{{"gaps", 9}}); }), "'gaps' must be 0 to 8");
    EXPECT_EQ(errorOf([&] { buildBezel(stone, json{{"gaps", 2}, {"gap", 0}}); }),
              "'gap' must be more than 0 and under 80% of the stone's width");
    // 80% of 5 mm is exactly 4, so this gap sits on the limit and shows that the limit itself is
    // refused.
    EXPECT_EQ(errorOf([&] { buildBezel(stone, json{{"gaps", 2}, {"gap", 4}}); }),
              "'gap' must be more than 0 and under 80% of the stone's width");
    EXPECT_EQ(errorOf([&] { buildBezel(stone, json{{"gap", 0}}); }), "");  // not tested without gaps
}

TEST(Channels, RailsFollowTheRowWhateverTheOrderGiven) {
    // Given as middle, left, right. The rails must still span from the leftmost stone, 0 - 1 = -1,
    // to the rightmost, 4.4 + 1 = 5.4.
    const StoneList stones{{"m", roundAt(2, 2.2)}, {"l", roundAt(2, 0)}, {"r", roundAt(2, 4.4)}};
    const kernel::Shape rails = buildChannelRails(stones, json::object());
    const auto breps = kernel::toBreps(rails);
    ASSERT_EQ(breps.size(), 2u);
    // Both rails have the same x and z bounds, so the checks do not depend on which one comes
    // first.
    for (const auto& b : breps) {
        Solid solid;
        ASSERT_TRUE(closedSolid(b.get(), solid));
        const BoundingBox box = solid.bbox();
        // Each rail runs one radius past the end stones.
        EXPECT_NEAR(box.min.x, -1, 0.05);
        EXPECT_NEAR(box.max.x, 5.4, 0.05);
        EXPECT_NEAR(box.max.z, 0.35, 0.01);
        EXPECT_NEAR(box.min.z, -0.8, 0.01);
    }
    EXPECT_EQ(errorOf([&] { buildChannelRails({stones[0]}, json::object()); }),
              "channel: select at least 2 stones in a row");
}

class SettingMaker : public JewelryTest {};

TEST_F(SettingMaker, HeadsLinkEachStoneAndShareOneGroup) {
    model.begin("head");
    auto r = run();
    StoneList stones;
    for (int i = 0; i < 3; ++i) {
        const Stone s = roundAt(3, 6.0 * i);
        // Each entry pairs the id of the stone in the model with its shape; the links checked
        // later are made of these ids.
        stones.push_back({r->addStone(s, 0, ""), s});
    }
    int claws = 0;
    const std::vector<std::string> ids =
        makeSettingFor(*r, "head", stones, json{{"command", "head"}, {"ids", {"x"}}}, 0, "", &claws);
    ASSERT_EQ(ids.size(), 3u);
    // Three heads were made and the count is still 4, so it is not a total over the stones.
    EXPECT_EQ(claws, 4);
    std::string group;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(object(ids[i])->attributes.name, "Head");
        // The links go both ways: the metal names the stone's id, while the stone names only the
        // kind of its holder.
        EXPECT_EQ(link(ids[i], "vorlik.holds"), stones[i].first);
        const json setting = json::parse(link(ids[i], "vorlik.setting"));
        EXPECT_EQ(setting["kind"], "head");
        EXPECT_FALSE(setting.contains("command"));
        EXPECT_FALSE(setting.contains("ids"));
        // The group's name is generated, so the first head's is taken as the reference for the
        // others.
        if (i == 0) group = setting["group"];
        EXPECT_EQ(setting["group"], group);
        EXPECT_EQ(link(stones[i].first, "vorlik.holder"), "head");
        EXPECT_TRUE(closedMeshObject(object(ids[i])->geometry.get()));
    }
    // A second call without a group makes a group of its own; a given one is kept.
    const auto again = makeSettingFor(*r, "head", {stones[0]}, json::object(), 0, "");
    EXPECT_NE(json::parse(link(again[0], "vorlik.setting"))["group"], group);
    const auto kept = makeSettingFor(*r, "bezel", {stones[1]}, json::object(), 0, "g-1");
    EXPECT_EQ(json::parse(link(kept[0], "vorlik.setting"))["group"], "g-1");
    EXPECT_EQ(object(kept[0])->attributes.name, "Bezel");
}

TEST_F(SettingMaker, ProngsLeaveStonesUnmarkedAndNothingMadeFails) {
    model.begin("prongs");
    auto r = run();
    const Stone s = roundAt(3, 0);
    const StoneList stones{{r->addStone(s, 0, ""), s}};
    const auto ids = makeSettingFor(*r, "prongs", stones, json::object(), 0, "");
    EXPECT_EQ(ids.size(), 4u);
    // Unlike heads and channels, prongs are linked from the metal's side only; a link that is not
    // set reads as "".
    EXPECT_EQ(link(stones[0].first, "vorlik.holder"), "");
    EXPECT_EQ(link(ids[0], "vorlik.holds"), stones[0].first);
    // An empty stone list ends in an error that names the kind, not in an empty list of ids.
    EXPECT_EQ(errorOf([&] { makeSettingFor(*r, "bezel", {}, json::object(), 0, ""); }), "bezel produced nothing");
    EXPECT_EQ(errorOf([&] { makeSettingFor(*r, "head", {}, json::object(), 0, ""); }), "head produced nothing");
}

TEST_F(SettingMaker, AChannelOfFiveStonesHoldsThemAll) {
    model.begin("channel");
    auto r = run();
    StoneList stones;
    for (int i = 0; i < 5; ++i) {
        const Stone s = roundAt(2, 2.2 * i);
        stones.push_back({r->addStone(s, 0, ""), s});
    }
    const auto ids = makeSettingFor(*r, "channel", stones, json::object(), 0, "");
    ASSERT_EQ(ids.size(), 2u);
    std::vector<std::string> all;
    for (const auto& [id, s] : stones) all.push_back(id);
    for (const std::string& id : ids) {
        EXPECT_EQ(object(id)->attributes.name, "Channel");
        // Each of the two rails carries all five ids, joined in the order the stones were given.
        EXPECT_EQ(link(id, "vorlik.holds"), joinIds(all));
    }
    for (const auto& [id, s] : stones) EXPECT_EQ(link(id, "vorlik.holder"), "channel");
}

}  // namespace
}  // namespace gw
