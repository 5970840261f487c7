// Stones a recipe set in rows round a ring band or along a face, built,
// then opened as a model as a user opens the saved piece: what the build
// says it set and held is what `checks` and `link_settings` say of the
// file, and the piece casts as one closed part. Channel rows are held by
// their rails alone, so the file must say which stones the rails hold;
// bars and prongs are judged by their own shapes in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using vorlik_test::checkRow;

using nlohmann::json;

struct Road {
    const char* name;
    const char* metal;
    json base;    // the ops the row is set on
    json row;     // the row op's own keys (id "row")
};

json shank(double size, double width, double thickness, double dome = 0) {
    return {{"id", "band"}, {"op", "ring_shank"}, {"size", size}, {"width", width}, {"thickness", thickness},
            {"dome", dome}};
}

json bandRow(json keys) {
    keys["op"] = "pave_band";
    keys["on"] = "band";
    return keys;
}

json heart() {
    return json::array({{{"id", "outline"}, {"op", "shape"}, {"type", "heart"}, {"width", 14}},
                        {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}}});
}

json alongRow(json keys) {
    keys["op"] = "stones_along";
    keys["on"] = "body.pave";
    return keys;
}

// Ring sizes, band widths, stone sizes, whole and part circles, the band's
// outside and its side faces, channels and beads, and a row round a face.
const std::vector<Road>& roads() {
    static const json noOuter = {{"outer", false}};
    static const std::vector<Road> list = {
        {"ChannelEternity", "platinum_950", {shank(6, 3.2, 1.8)}, bandRow({{"size", 1.5}, {"setting", "channel"}})},
        {"ChannelThreeRowsWideBand", "18k_white", {shank(8, 6, 2.0)},
         bandRow({{"size", 1.3}, {"rows", 3}, {"setting", "channel"}})},
        {"ChannelHalfOnADomedBand", "14k_yellow", {shank(5, 3, 1.8, 0.25)},
         bandRow({{"size", 1.3}, {"arc", {-90, 90}}, {"setting", "channel"}})},
        {"ChannelOnBothSideFaces", "18k_rose", {shank(7, 3, 3.0)},
         bandRow({{"size", 1.2}, {"face", "sides"}, {"setting", "channel"}})},
        {"ChannelCountedLargeStones", "palladium_950", {shank(9, 3.5, 1.8)},
         bandRow({{"size", 1.8}, {"count", 20}, {"setting", "channel"}})},
        {"ChannelInnerRailsAndEdgeRails", "18k_yellow", {shank(8, 6, 2.0)},
         bandRow({{"size", 1.3},
                  {"offsets", {-2.05, -0.7, 0.7, 2.05}},
                  {"setting", "channel"},
                  {"channel", noOuter},
                  {"edge_rails", {{"wall", 0.4}}}})},
        {"ChannelEdgeRailsOnAnArc", "silver_925", {shank(7, 4, 1.8)},
         bandRow({{"size", 1.5}, {"arc", {-120, 120}}, {"setting", "channel"}, {"edge_rails", {{"wall", 0.4}}}})},
        {"BeadsEternity", "18k_yellow", {shank(6, 3.2, 1.8)}, bandRow({{"size", 1.5}})},
        {"BeadsHalfLargeStones", "14k_white", {shank(7, 3, 1.8, 0.25)},
         bandRow({{"size", 1.8}, {"arc", {-80, 80}}})},
        {"OwnProngs", "platinum_950", {shank(7, 3.5, 1.8)},
         bandRow({{"size", 1.5}, {"prongs", {{"style", "individual"}}}})},
        {"BeadsOnBothSideFaces", "18k_white", {shank(7, 3, 3.0)}, bandRow({{"size", 1.2}, {"face", "sides"}})},
        {"BeadsWithEdgeRails", "14k_rose", {shank(7, 4, 1.8)},
         bandRow({{"size", 1.5}, {"edge_rails", {{"wall", 0.4}}}})},
        {"BarsEternity", "platinum_950", {shank(7, 3.5, 1.8)},
         bandRow({{"size", 1.5}, {"prongs", {{"style", "bar"}}}})},
        {"BarsHalfOnADomedBand", "14k_yellow", {shank(6, 3, 1.8, 0.25)},
         bandRow({{"size", 1.6}, {"arc", {-70, 70}}, {"prongs", {{"style", "bar"}}}})},
        {"AlongAHeartOwnProngs", "18k_yellow", heart(),
         alongRow({{"size", 1.2}, {"prongs", {{"style", "individual"}}}})},
        // The heart's point and its cleft turn sharply: the stones there
        // used to keep only the gap prongs on the inside of the turn.
        {"AlongAHeartSharedProngs", "18k_rose", heart(), alongRow({{"size", 1.2}})},
        {"AlongAHeartPosts", "14k_white", heart(), alongRow({{"size", 1.2}, {"prongs", {{"style", "post"}}}})},
        {"BarsTwoRowsWideBand", "18k_white", {shank(7, 6, 2.0)},
         bandRow({{"size", 1.3}, {"rows", 2}, {"prongs", {{"style", "bar"}}}})},
        {"BarsOnBothSideFaces", "14k_rose", {shank(6, 3, 3.0)},
         bandRow({{"size", 1.1}, {"face", "sides"}, {"prongs", {{"style", "bar"}}}})},
        // Small stones whose own beads, at the smallest bead size, used to
        // reach exactly the 0.1 mm a grip needs and no more.
        {"AlongAHeartSmallStonesOwnProngs", "platinum_950", heart(),
         alongRow({{"size", 1.0}, {"prongs", {{"style", "individual"}}}})},
        // Stones set farther apart than their gap posts reach across.
        {"AlongAStarPosts", "18k_rose",
         json::array({{{"id", "outline"}, {"op", "shape"}, {"type", "star"}, {"width", 18}},
                      {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}}}),
         alongRow({{"size", 1.1}, {"prongs", {{"style", "post"}}}})},
        {"AlongAStar", "silver_925",
         json::array({{{"id", "outline"}, {"op", "shape"}, {"type", "star"}, {"width", 16}},
                      {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}}}),
         alongRow({{"size", 1.0}})},
    };
    return list;
}

class RecipeBandGrips : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_band_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    struct Seen {
        long long set = -1;        // stones the build's log says the row set
        long long buildLoose = -1; // stones the build's own check finds without a hold
        long long gems = 0;        // stone objects in the saved file
        json checks;               // `checks` on the opened file
        json links;                // a dry run of link_settings on it
        json objects;              // the opened file's objects, as list gives them
    };

    // Builds the road's recipe, opens the .3dm and looks at it.
    Seen buildAndOpen(const Road& road) {
        Seen seen;
        json ops = road.base;
        json row = road.row;
        row["id"] = "row";
        ops.push_back(row);
        const json recipe = {{"name", "piece"}, {"metal", road.metal}, {"ops", ops}};
        const fs::path file = dir / "piece.json";
        vorlik_test::writeFile(file, recipe.dump());
        const vorlik_test::Outcome built =
            vorlik_test::runProgram(VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
        EXPECT_EQ(built.status, 0) << built.err << built.out.substr(0, 1000);
        const json report = json::parse(built.out, nullptr, false);
        if (!report.is_object()) {
            ADD_FAILURE() << built.out.substr(0, 1000);
            return seen;
        }
        for (const json& entry : report.value("log", json::array()))
            if (entry.value("op", "") == "row" && entry.contains("stones"))
                seen.set = std::max(seen.set, 0LL) + entry["stones"].get<long long>();
        for (const json& check : report.at("validation").value("checks", json::array()))
            if (check.value("check", "") == "prongs_per_stone")
                seen.buildLoose = check.at("value").value("stones_not_held", -1LL);

        const fs::path commands = dir / "look.json";
        vorlik_test::writeFile(commands, json::array({{{"command", "list"}},
                                                      {{"command", "checks"}},
                                                      {{"command", "link_settings"}, {"dry_run", true}}})
                                             .dump());
        const vorlik_test::Outcome opened = vorlik_test::runProgram(
            VORLIK_EXE, {"model", "--open", (dir / "piece.3dm").string(), "--run", commands.string()}, dir);
        EXPECT_EQ(opened.status, 0) << opened.err << opened.out.substr(0, 1000);
        const json summary = json::parse(opened.out, nullptr, false);
        if (!summary.is_object() || !summary.contains("results") || summary["results"].size() != 3) {
            ADD_FAILURE() << opened.out.substr(0, 1000);
            return seen;
        }
        const json& results = summary["results"];
        for (const json& object : results[0].at("objects"))
            if (object.value("layer_name", "").rfind("Gem", 0) == 0 && object.value("type", "") == "block")
                ++seen.gems;
        seen.objects = results[0].at("objects");
        seen.checks = results[1];
        seen.links = results[2];
        return seen;
    }

    fs::path dir;
};

TEST_F(RecipeBandGrips, EveryStoneTheBuildSetIsHeldInTheOpenedFile) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        const Seen seen = buildAndOpen(road);
        if (seen.checks.is_null()) continue;
        EXPECT_GT(seen.set, 5);
        EXPECT_EQ(seen.gems, seen.set) << "the saved piece holds another number of stones than the build reports";
        EXPECT_EQ(seen.buildLoose, 0) << "the build finds stones without a hold";

        const json& held = checkRow(seen.checks, "stones_held");
        EXPECT_TRUE(held.value("ok", false)) << held.dump().substr(0, 1500);
        EXPECT_EQ(held.value("value", -1), 0);
        EXPECT_TRUE(checkRow(seen.checks, "one_piece").value("ok", false));
        EXPECT_TRUE(checkRow(seen.checks, "closed_metal").value("ok", false));
        // Rails are found round the stones they hold as they lie in the
        // file, and their stones counted held.
        if (road.row.value("setting", "") == "channel") {
            EXPECT_EQ(seen.links.value("held", -1LL), seen.set) << seen.links.dump().substr(0, 1000);
            EXPECT_TRUE(seen.links.value("not_held", json::array()).empty());
        }
    }
}

// Without its outer rails and with nothing at the band's edges, a channel
// holds only its middle row: the outer rows lie against one rail. The
// build, the checks of the file and link_settings all say so, and count
// the same stones.
TEST_F(RecipeBandGrips, StonesWithARailOnOneSideOnlyAreLooseEverywhere) {
    const Road road{"ChannelWithoutOuterRails", "18k_white", {shank(8, 6, 2.0)},
                    bandRow({{"size", 1.3}, {"rows", 3}, {"setting", "channel"}, {"channel", {{"outer", false}}}})};
    const Seen seen = buildAndOpen(road);
    ASSERT_FALSE(seen.checks.is_null());
    ASSERT_GT(seen.set, 30);
    EXPECT_EQ(seen.gems, seen.set);
    const json& held = checkRow(seen.checks, "stones_held");
    EXPECT_FALSE(held.value("ok", true));
    const long long loose = held.value("value", -1LL);
    // The two outer rows of three.
    EXPECT_GT(loose * 3, seen.set * 2 - 6);
    EXPECT_LT(loose * 3, seen.set * 2 + 6);
    EXPECT_EQ(seen.buildLoose, loose);
    EXPECT_EQ(static_cast<long long>(seen.links.value("not_held", json::array()).size()), loose);
    EXPECT_TRUE(checkRow(seen.checks, "one_piece").value("ok", false));
}

// The file marks its channel stones held; that mark is the build's own,
// so the prongs of the piece's other rows are still linked to their
// stones when it is opened, as those of a piece without a channel are.
TEST_F(RecipeBandGrips, ProngsBesideAChannelAreLinkedWhenTheFileIsOpened) {
    const Road road{"ChannelOnTopBeadsOnTheSides", "18k_yellow",
                    {shank(7, 3, 3.0),
                     bandRow({{"id", "top"}, {"size", 1.3}, {"setting", "channel"}, {"arc", {-60, 60}}})},
                    bandRow({{"size", 1.2}, {"face", "sides"}})};
    const Seen seen = buildAndOpen(road);
    ASSERT_FALSE(seen.checks.is_null());
    EXPECT_TRUE(checkRow(seen.checks, "stones_held").value("ok", false));
    std::size_t prongs = 0, linked = 0;
    for (const json& object : seen.objects) {
        if (object.value("name", "") != "Prong") continue;
        ++prongs;
        linked += !object.value("holds", json::array()).empty();
    }
    EXPECT_GT(prongs, 20u);
    EXPECT_EQ(linked, prongs);
}

// Pieces of several ops, pave on two tiers with their own or shared beads,
// rows round walls and on a bail: the build's own count of stones without a
// hold is the count the checks of the saved piece give, loose stones or
// none. The build used to measure the beads it writes as revolved blocks
// by their round section, where the file is judged by the blocks' boxes,
// and called tens of stones loose that the file holds.
const std::vector<Road>& mixedPieces() {
    static const std::vector<Road> list = {
        {"RoseLetterBeadsOnTwoTiersBailPave", "18k_rose",
         json::parse(R"([
             {"id":"txt","op":"text","text":"M","font":"DejaVuSerif-Bold","height":15.0,"tracking":-0.9},
             {"id":"base","op":"tier","profile":"txt","thickness":2.0,"offset":1.5},
             {"id":"top","op":"tier","profile":"txt","thickness":0.8,"on":"base","offset":-0.3,"rim":{"width":0.48,"height":0.31}},
             {"op":"pave","size":1.24,"layout":"single","cut":"oval","prongs":{"style":"individual","count":4},"seat":{"style":"blind"},"id":"p_top","on":"top"},
             {"op":"pave","size":1.09,"cut":"oval","id":"p_base","on":"base"},
             {"id":"sides","op":"pave_sides","of":"base","size":1.01}])"),
         json::parse(R"({"op":"bail","on":"base","inner_diameter":5.9,"width":4.3,"thickness":1.8,"pave":{"size":1.08}})")},
        {"StarOnPostsOverADiscOwnBeads", "14k_yellow",
         json::parse(R"([
             {"id":"disc","op":"shape","type":"circle","width":18.7,"sides":8,"corner_radius":1.5},
             {"id":"base","op":"tier","profile":"disc","thickness":1.7},
             {"id":"star","op":"shape","type":"circle","width":11.6,"sides":5,"inner_ratio":0.5,"corner_radius":0.6,"cusp":0.18},
             {"id":"top","op":"tier","profile":"star","thickness":1.1,"on":"base","mount":"posts","standoff":0.8,"post_diameter":1.0},
             {"op":"pave","size":1.0,"fill_sizes":[0.85],"grid_angle":30,"prongs":{"style":"individual","count":3},"id":"p_base","on":"base"},
             {"op":"pave","size":1.23,"layout":"grid","fill_sizes":[1.05],"id":"p_top","on":"top"},
             {"id":"bail","op":"bail","on":"base","hole_axis":"z","inner_diameter":3.7,"width":2.2}])"),
         json::parse(R"({"op":"bail","on":"base","through":"bail","inner_diameter":4.7,"width":2.6})")},
    };
    return list;
}

TEST_F(RecipeBandGrips, TheBuildCountsTheLooseStonesTheOpenedFileCounts) {
    for (const Road& road : mixedPieces()) {
        SCOPED_TRACE(road.name);
        const Seen seen = buildAndOpen(road);
        if (seen.checks.is_null()) continue;
        EXPECT_GT(seen.gems, 50);
        const json& held = checkRow(seen.checks, "stones_held");
        const long long loose = held.value("value", -1LL);
        EXPECT_GE(loose, 0) << held.dump().substr(0, 600);
        EXPECT_EQ(seen.buildLoose, loose) << held.dump().substr(0, 1500);
        EXPECT_TRUE(checkRow(seen.checks, "one_piece").value("ok", false));
    }
}

}  // namespace
