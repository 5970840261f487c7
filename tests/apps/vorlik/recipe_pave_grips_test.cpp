// Pavé laid by a recipe, built, then opened as a model as a user opens the
// saved piece: every stone the build set is held by the rule `checks`
// judges the piece by, the piece casts as one, and the build's own report
// (its stone count and what it says it left out) agrees with the file.
#include <gtest/gtest.h>

#include <cstdio>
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

const json& checkRow(const json& checks, const std::string& name) {
    for (const json& row : checks.at("checks"))
        if (row.value("check", "") == name) return row;
    static const json none = json::object();
    ADD_FAILURE() << "no check " << name;
    return none;
}

class RecipePaveGrips : public ::testing::TestWithParam<Piece> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_pave_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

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
    const fs::path file = dir / "piece.json";
    vorlik_test::writeFile(file, recipe.dump());
    const vorlik_test::Outcome built =
        vorlik_test::runProgram(VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
    ASSERT_EQ(built.status, 0) << built.err << built.out.substr(0, 1000);
    const json report = json::parse(built.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << built.out.substr(0, 1000);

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
    EXPECT_TRUE(held.value("ok", false)) << held.dump().substr(0, 1500);
    EXPECT_EQ(held.value("value", -1), 0) << held.dump().substr(0, 1500);
    const json& onePiece = checkRow(results[1], "one_piece");
    EXPECT_TRUE(onePiece.value("ok", false)) << onePiece.dump();
}

INSTANTIATE_TEST_SUITE_P(Faces, RecipePaveGrips, ::testing::ValuesIn(pieces()),
                         [](const ::testing::TestParamInfo<Piece>& info) { return std::string(info.param.name); });

}  // namespace
