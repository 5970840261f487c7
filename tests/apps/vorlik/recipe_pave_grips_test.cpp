// Pavé and rows of stones (side walls, ring bands, bails) laid by a recipe,
// built, then opened as a model as a user opens the saved piece: every
// stone the build set is held by the rule `checks` judges the piece by,
// the piece casts as one, and the build's own report (its stone count,
// what it says it left out, its validation) agrees with the file.
#include <gtest/gtest.h>

#include <cstdio>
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

struct Piece {
    const char* name;
    const char* metal;
    json outline;  // the outline op's own keys (a shape unless it names another op)
    json pave;   // the pave op's own keys
};

// Flat faces of several outlines (shapes and a letter), stone sizes, spacings, margins and bead
// styles; the tight discs and the heart used to leave stones on one or two
// grips at the rim.
const std::vector<Piece>& pieces() {
    static const std::vector<Piece> list = {
        {"DiscRows", "14k_rose", {{"type", "circle"}, {"width", 9}}, {{"size", 1.3}}},
        {"DiscSmallStones", "18k_yellow", {{"type", "circle"}, {"width", 6}}, {{"size", 0.8}}},
        {"DiscOverhanging", "14k_rose", {{"type", "circle"}, {"width", 8}}, {{"size", 1.3}, {"margin", -0.2}}},
        {"DiscFourOwnBeads", "platinum_950", {{"type", "circle"}, {"width", 9}},
         {{"size", 1.4}, {"prongs", {{"style", "individual"}, {"count", 4}}}}},
        {"DiscConcentric", "platinum_950", {{"type", "circle"}, {"width", 10}},
         {{"size", 1.1}, {"layout", "concentric"}, {"gap", 0.1}}},
        {"DiscGridLargeStones", "18k_white", {{"type", "circle"}, {"width", 12}}, {{"size", 2.0}, {"layout", "grid"}}},
        {"Heart", "18k_yellow", {{"type", "heart"}, {"width", 12}}, {{"size", 1.2}}},
        {"HeartWithFillSizes", "silver_925", {{"type", "heart"}, {"width", 14}},
         {{"size", 1.5}, {"fill_sizes", {1.1, 0.9}}}},
        {"Star", "14k_yellow", {{"type", "star"}, {"width", 14}}, {{"size", 1.0}}},
        {"BarSingleRow", "18k_rose", {{"type", "rect"}, {"width", 16}, {"height", 3}},
         {{"size", 1.5}, {"layout", "single"}}},
        {"OvalWideGap", "18k_white", {{"type", "ellipse"}, {"width", 12}, {"height", 8}},
         {{"size", 1.2}, {"gap", 0.3}, {"margin", 0.4}}},
        {"Cross", "14k_white", {{"type", "cross"}, {"width", 10}, {"height", 14}}, {{"size", 1.0}}},
        {"Letter", "18k_yellow", {{"op", "text"}, {"text", "S"}, {"font", "DejaVuSans-Bold"}, {"height", 16}},
         {{"size", 1.1}}},
    };
    return list;
}

struct RowPiece {
    const char* name;
    json ops;  // the recipe's ops; the op under test has the id "rows"
};

json tierOf(const json& shape, double thickness) {
    json outline = shape;
    outline["id"] = "outline";
    outline["op"] = "shape";
    return json::array({outline, {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", thickness}}});
}

json withOp(json ops, const json& op) {
    ops.push_back(op);
    return ops;
}

json sidesOn(const json& shape, double thickness, const json& keys) {
    json op = {{"id", "rows"}, {"op", "pave_sides"}, {"of", "body"}};
    op.update(keys);
    return withOp(tierOf(shape, thickness), op);
}

json bailOn(const json& keys) {
    json op = {{"id", "rows"}, {"op", "bail"}, {"on", "body"}};
    op.update(keys);
    return withOp(tierOf({{"type", "circle"}, {"width", 12}}, 3), op);
}

json bandOf(const json& shank, const json& keys) {
    json ring = {{"id", "shank"}, {"op", "ring_shank"}, {"size", 7}, {"width", 3}, {"thickness", 1.8}};
    ring.update(shank);
    json op = {{"id", "rows"}, {"op", "pave_band"}, {"on", "shank"}};
    op.update(keys);
    return json::array({ring, op});
}

// Walls straight, round, with corners and inside a letter; one row and
// two; bails upright, oval and flat; bands round the outside, in two rows
// and on the sides: stone sizes from 0.8 to 2.5 mm, touching to 0.4 mm apart.
const std::vector<RowPiece>& rowPieces() {
    static const std::vector<RowPiece> list = {
        {"WallsOfASquare", sidesOn({{"type", "rect"}, {"width", 10}}, 3, {{"size", 1.1}})},
        {"WallOfADiscSmallStones", sidesOn({{"type", "circle"}, {"width", 12}}, 3, {{"size", 0.9}, {"gap", 0.1}})},
        {"WallsOfAHeartWideGap", sidesOn({{"type", "heart"}, {"width", 14}}, 3.5, {{"size", 1.3}, {"gap", 0.3}})},
        {"WallsOfAStar", sidesOn({{"type", "star"}, {"width", 16}}, 3, {{"size", 1.0}})},
        // Staggered rows: the top stones beside a corner stand off the
        // corner's column of beads.
        {"HexWallsOfASquare", sidesOn({{"type", "rect"}, {"width", 10}}, 3, {{"size", 1.0}, {"layout", "hex"}})},
        {"HexWallsOfARectangleLargeStones",
         sidesOn({{"type", "rect"}, {"width", 12}, {"height", 8}}, 3.5, {{"size", 1.2}, {"layout", "hex"}})},
        {"HexWallsOfAHeart", sidesOn({{"type", "heart"}, {"width", 13}}, 3, {{"size", 1.0}, {"layout", "hex"}})},
        {"TwoRowsOfLargeStones", sidesOn({{"type", "rect"}, {"width", 16}, {"height", 12}}, 6,
                                         {{"size", 2.5}, {"gap", 0.05}})},
        {"WallsInsideALetter",
         json::array({{{"id", "txt"}, {"op", "text"}, {"text", "O"}, {"font", "DejaVuSans-Bold"}, {"height", 16}},
                      {{"id", "body"}, {"op", "tier"}, {"profile", "txt"}, {"thickness", 2.5}},
                      {{"id", "rows"}, {"op", "pave_sides"}, {"of", "body"}, {"size", 0.8}, {"loops", "all"}}})},
        {"Bail", bailOn({{"inner_diameter", 5}, {"width", 4.5}, {"pave", {{"size", 1.1}}}})},
        {"OvalBailLargeStones",
         bailOn({{"shape", "oval"}, {"inner_diameter", 6}, {"inner_length", 8}, {"width", 5}, {"pave", {{"size", 1.4}}}})},
        {"FlatRingBail", bailOn({{"hole_axis", "z"}, {"inner_diameter", 5}, {"width", 3}, {"pave", {{"size", 1.0}}}})},
        {"EternityBand", bandOf(json::object(), {{"size", 1.2}})},
        {"BandTwoRowsLargeStones",
         bandOf({{"width", 5.5}, {"thickness", 2.4}}, {{"size", 2.0}, {"rows", 2}, {"row_gap", 0.05}})},
        {"BandSides", bandOf({{"thickness", 2.4}}, {{"size", 1.0}, {"face", "sides"}})},
    };
    return list;
}

// A test of pieces of type P, each in a folder of its own.
template <class P>
class InAFolder : public ::testing::TestWithParam<P> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The build's report on the recipe, saved as piece.3dm; null (and a
    // failure) when it does not build.
    json build(const json& recipe) const {
        const fs::path file = dir / "piece.json";
        vorlik_test::writeFile(file, recipe.dump());
        const vorlik_test::Outcome built = vorlik_test::runProgram(
            VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
        EXPECT_EQ(built.status, 0) << built.err << built.out.substr(0, 1000);
        const json report = json::parse(built.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << built.out.substr(0, 1000);
        return built.status == 0 && report.is_object() ? report : json();
    }
    // The saved piece opened as a model: its list and its checks, or
    // nothing (and a failure) when it cannot be opened.
    json openSaved() const {
        const fs::path commands = dir / "look.json";
        vorlik_test::writeFile(commands, json::array({{{"command", "list"}}, {{"command", "checks"}}}).dump());
        const vorlik_test::Outcome opened = vorlik_test::runProgram(
            VORLIK_EXE, {"model", "--open", (dir / "piece.3dm").string(), "--run", commands.string()}, dir);
        EXPECT_EQ(opened.status, 0) << opened.err << opened.out.substr(0, 1000);
        const json summary = json::parse(opened.out, nullptr, false);
        EXPECT_TRUE(summary.is_object() && summary.contains("results")) << opened.out.substr(0, 1000);
        return summary.is_object() ? summary.value("results", json::array()) : json::array();
    }
    // The stones a list of the model holds.
    static long long gemsIn(const json& list) {
        long long gems = 0;
        for (const json& object : list.at("objects"))
            if (object.value("layer_name", "").rfind("Gem", 0) == 0 && object.value("type", "") == "block") ++gems;
        return gems;
    }
    fs::path dir;
};

class RecipePaveGrips : public InAFolder<Piece> {};
class RecipeRowGrips : public InAFolder<RowPiece> {};

TEST_P(RecipePaveGrips, EveryStoneSetIsHeldByTheChecksRule) {
    const Piece& p = GetParam();
    json shape = p.outline;
    shape["id"] = "outline";
    if (!shape.contains("op")) shape["op"] = "shape";
    json pave = p.pave;
    pave["id"] = "face";
    pave["op"] = "pave";
    pave["on"] = "body";
    const json recipe = {{"name", "piece"},
                         {"metal", p.metal},
                         {"ops", {shape, {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}}, pave}}};
    const json report = build(recipe);
    ASSERT_TRUE(report.is_object());

    // What the build says it set, and what it says it left out.
    long long set = -1;
    for (const json& entry : report.value("log", json::array()))
        if (entry.value("op", "") == "face" && entry.contains("stones")) set = entry["stones"].get<long long>();
    ASSERT_GT(set, 5) << report.dump().substr(0, 1000);
    long long leftOut = 0, laid = set;
    for (const json& warning : report.value("warnings", json::array())) {
        const std::string text = warning.value("warning", "");
        long long n = 0, of = 0;
        if (std::sscanf(text.c_str(), "face: left out %lld of %lld stones", &n, &of) == 2) leftOut = n, laid = of;
    }
    EXPECT_EQ(set + leftOut, laid) << "the build's count and its warning disagree";
    EXPECT_LE(leftOut * 4, laid) << "the stones should be held, not left out";

    const json results = openSaved();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(gemsIn(results[0]), set) << "the saved piece holds another number of stones than the build reports";

    const json& held = checkRow(results[1], "stones_held");
    EXPECT_TRUE(held.value("ok", false)) << held.dump().substr(0, 1500);
    EXPECT_EQ(held.value("value", -1), 0) << held.dump().substr(0, 1500);
    const json& onePiece = checkRow(results[1], "one_piece");
    EXPECT_TRUE(onePiece.value("ok", false)) << onePiece.dump();
}

INSTANTIATE_TEST_SUITE_P(Faces, RecipePaveGrips, ::testing::ValuesIn(pieces()),
                         [](const ::testing::TestParamInfo<Piece>& info) { return std::string(info.param.name); });

TEST_P(RecipeRowGrips, EveryStoneSetIsKeptAndHeld) {
    const RowPiece& p = GetParam();
    const json recipe = {{"name", "piece"}, {"metal", "18k_yellow"}, {"ops", p.ops}};
    const json report = build(recipe);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("errors", json::array()), json::array());
    // No stone is left out or dropped: a warning would say so.
    EXPECT_EQ(report.value("warnings", json::array()), json::array());

    long long set = 0;
    for (const json& entry : report.value("log", json::array()))
        // The op's own record: its rows, or the layout that staggers them.
        if (entry.value("op", "") == "rows" && entry.contains("stones") &&
            (entry.contains("rows") || entry.contains("layout")))
            set += entry["stones"].get<long long>();
    ASSERT_GT(set, 4) << report.dump().substr(0, 1000);

    // The build's own judgement, by the grips of its beads.
    const json& validated = checkRow(report.at("validation"), "prongs_per_stone");
    EXPECT_TRUE(validated.value("ok", false)) << validated.dump();
    EXPECT_EQ(validated["value"].value("stones_not_held", -1), 0) << validated.dump();

    const json results = openSaved();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(gemsIn(results[0]), set) << "the saved piece holds another number of stones than the build reports";

    const json& held = checkRow(results[1], "stones_held");
    EXPECT_EQ(held.value("value", -1), 0) << held.dump().substr(0, 1500);
    for (const char* name : {"one_piece", "watertight", "closed_metal", "prongs_on_metal"}) {
        const json& row = checkRow(results[1], name);
        EXPECT_TRUE(row.value("ok", false)) << row.dump().substr(0, 600);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecipeRowGrips, ::testing::ValuesIn(rowPieces()),
                         [](const ::testing::TestParamInfo<RowPiece>& info) { return std::string(info.param.name); });

}  // namespace
