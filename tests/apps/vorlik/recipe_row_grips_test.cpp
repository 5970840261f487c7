// Rows of stones set by recipe ops (side walls, ring bands, bails), built,
// then opened as a model as a user opens the saved piece: every stone the
// build set is kept and held, by the build's own validation and by the rule
// `checks` judges the saved piece by, and the piece casts as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

struct Piece {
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
const std::vector<Piece>& pieces() {
    static const std::vector<Piece> list = {
        {"WallsOfASquare", sidesOn({{"type", "rect"}, {"width", 10}}, 3, {{"size", 1.1}})},
        {"WallOfADiscSmallStones", sidesOn({{"type", "circle"}, {"width", 12}}, 3, {{"size", 0.9}, {"gap", 0.1}})},
        {"WallsOfAHeartWideGap", sidesOn({{"type", "heart"}, {"width", 14}}, 3.5, {{"size", 1.3}, {"gap", 0.3}})},
        {"WallsOfAStar", sidesOn({{"type", "star"}, {"width", 16}}, 3, {{"size", 1.0}})},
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

const json& checkRow(const json& checks, const std::string& name) {
    for (const json& row : checks.at("checks"))
        if (row.value("check", "") == name) return row;
    static const json none = json::object();
    ADD_FAILURE() << "no check " << name;
    return none;
}

class RecipeRowGrips : public ::testing::TestWithParam<Piece> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_row_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_P(RecipeRowGrips, EveryStoneSetIsKeptAndHeld) {
    const Piece& p = GetParam();
    const json recipe = {{"name", "piece"}, {"metal", "18k_yellow"}, {"ops", p.ops}};
    const fs::path file = dir / "piece.json";
    vorlik_test::writeFile(file, recipe.dump());
    const vorlik_test::Outcome built =
        vorlik_test::runProgram(VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
    ASSERT_EQ(built.status, 0) << built.err << built.out.substr(0, 1000);
    const json report = json::parse(built.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << built.out.substr(0, 1000);
    EXPECT_EQ(report.value("errors", json::array()), json::array());
    // No stone is left out or dropped: a warning would say so.
    EXPECT_EQ(report.value("warnings", json::array()), json::array());

    long long set = 0;
    for (const json& entry : report.value("log", json::array()))
        if (entry.value("op", "") == "rows" && entry.contains("stones") && entry.contains("rows"))
            set += entry["stones"].get<long long>();
    ASSERT_GT(set, 4) << report.dump().substr(0, 1000);

    // The build's own judgement, by the grips of its beads.
    const json& validated = checkRow(report.at("validation"), "prongs_per_stone");
    EXPECT_TRUE(validated.value("ok", false)) << validated.dump();
    EXPECT_EQ(validated["value"].value("stones_not_held", -1), 0) << validated.dump();

    const fs::path commands = dir / "look.json";
    vorlik_test::writeFile(commands, json::array({{{"command", "list"}}, {{"command", "checks"}}}).dump());
    const vorlik_test::Outcome opened = vorlik_test::runProgram(
        VORLIK_EXE, {"model", "--open", (dir / "piece.3dm").string(), "--run", commands.string()}, dir);
    ASSERT_EQ(opened.status, 0) << opened.err << opened.out.substr(0, 1000);
    const json summary = json::parse(opened.out, nullptr, false);
    ASSERT_TRUE(summary.is_object() && summary.contains("results")) << opened.out.substr(0, 1000);
    const json& results = summary["results"];
    ASSERT_EQ(results.size(), 2u);

    long long gems = 0;
    for (const json& object : results[0].at("objects"))
        if (object.value("layer_name", "").rfind("Gem", 0) == 0 && object.value("type", "") == "block") ++gems;
    EXPECT_EQ(gems, set) << "the saved piece holds another number of stones than the build reports";

    const json& held = checkRow(results[1], "stones_held");
    EXPECT_EQ(held.value("value", -1), 0) << held.dump().substr(0, 1500);
    for (const char* name : {"one_piece", "watertight", "closed_metal", "prongs_on_metal"}) {
        const json& row = checkRow(results[1], name);
        EXPECT_TRUE(row.value("ok", false)) << row.dump().substr(0, 600);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecipeRowGrips, ::testing::ValuesIn(pieces()),
                         [](const ::testing::TestParamInfo<Piece>& info) { return std::string(info.param.name); });

}  // namespace
