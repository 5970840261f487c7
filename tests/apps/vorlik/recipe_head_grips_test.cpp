// Heads and halos built by a recipe, then opened as a model as a user opens
// the saved piece: the stones the build calls set are the stones `checks`
// calls held, the stones it calls loose (in its warnings) are the ones
// `checks` lists, and the piece casts as one closed part.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using vorlik_test::checkRow;

using nlohmann::json;

struct Setting {
    const char* name;
    const char* metal;
    bool onBand;  // the head stands on a ring shank
    json head;    // the head op's own keys
    json halo;    // the halo op's own keys; null for a head alone
    bool allHeld;
};

void PrintTo(const Setting& s, std::ostream* out) { *out << s.name; }

const std::vector<Setting>& settings() {
    static const std::vector<Setting> list = {
        {"FourClaws", "18k_white", true, {{"size", 6.5}, {"height", 3.2}}, nullptr, true},
        {"SixClawsSmallStone", "14k_yellow", true, {{"size", 4}, {"height", 2.4}, {"claws", 6}}, nullptr, true},
        {"Basket", "platinum_950", true, {{"size", 6}, {"height", 3.4}, {"claw_taper", 0.45}}, nullptr, true},
        {"BentClawsOval", "18k_rose", true,
         {{"size", 6}, {"height", 3.2}, {"cut", "oval"}, {"claws", 6}, {"claw_style", "bent"}}, nullptr, true},
        {"EmeraldCorners", "14k_white", true, {{"size", 6}, {"height", 3.4}, {"cut", "emerald"}}, nullptr, true},
        // Over a princess's sharp corners the seat leaves a small stone's
        // claws no bite; a large one's crown rises over the seat.
        {"PrincessCorners", "18k_yellow", true, {{"size", 5.5}, {"height", 3.2}, {"cut", "princess"}}, nullptr,
         false},
        {"PrincessLargeCorners", "platinum_950", true, {{"size", 8.5}, {"height", 4.4}, {"cut", "princess"}},
         nullptr, true},
        {"CushionCorners", "14k_rose", true, {{"size", 5.5}, {"height", 3.4}, {"cut", "cushion"}}, nullptr, true},
        {"PearStandingFree", "18k_yellow", false,
         {{"size", 6}, {"cut", "pear"}, {"claws", 5}, {"rotate", 30}, {"at", {3, 2}}}, nullptr, true},
        {"MarquiseTipClaws", "14k_yellow", true,
         {{"size", 6}, {"height", 3}, {"cut", "marquise"}, {"claw_angles", {90, 270}}}, nullptr, true},
        {"ClawsToOneSide", "18k_white", true, {{"size", 6}, {"height", 3}, {"claw_angles", {0, 90}}}, nullptr,
         false},
        {"Halo", "18k_white", true, {{"size", 6.5}, {"height", 3.2}}, {{"size", 1.1}}, true},
        {"HaloSixClawsUprightFrame", "14k_rose", true, {{"size", 6}, {"height", 3.2}, {"claws", 6}},
         {{"size", 1.0}, {"taper", 0}}, true},
        {"HaloRoundAnOval", "platinum_950", true, {{"size", 5.5}, {"height", 3.4}, {"cut", "oval"}},
         {{"size", 1.2}, {"gap", 0.3}}, true},
        {"HaloWithoutProngs", "18k_yellow", true, {{"size", 6.5}, {"height", 3.2}},
         {{"size", 1.1}, {"prongs", {{"style", "none"}}}}, false},
        {"HiddenCollar", "18k_white", true, {{"size", 6.5}, {"height", 3.2}}, {{"size", 1.1}, {"style", "hidden"}},
         true},
        {"HiddenCollarRoundAnOval", "platinum_950", true, {{"size", 6}, {"height", 3.4}, {"cut", "oval"}},
         {{"size", 1.0}, {"style", "hidden"}}, true},
        {"HiddenCollarSixClaws", "14k_white", true, {{"size", 6.5}, {"height", 3.2}, {"claws", 6}},
         {{"size", 1.0}, {"style", "hidden"}, {"inset", -0.1}}, true},
        // A collar meets the claws it hangs from whatever the head's shape:
        // tapered (basket) claws round an oval, a pear and a cushion.
        {"HiddenCollarOvalBasket", "18k_yellow", true,
         {{"size", 6}, {"height", 3.8}, {"cut", "oval"}, {"claw_taper", 0.4}, {"rails", 2}},
         {{"size", 1.2}, {"style", "hidden"}}, true},
        // Round a pear's point the collar's prongs find no room for some
        // stones, which the build names and checks counts.
        {"HiddenCollarPear", "14k_white", true, {{"size", 6}, {"height", 3.6}, {"cut", "pear"}, {"claw_taper", 0.4}},
         {{"size", 1.1}, {"style", "hidden"}}, false},
        {"HiddenCollarCushion", "platinum_950", true, {{"size", 6}, {"height", 3.6}, {"cut", "cushion"}, {"rotate", 45}},
         {{"size", 1.0}, {"style", "hidden"}}, true},
    };
    return list;
}

class RecipeHeadGrips : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_head_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_P(RecipeHeadGrips, TheBuildAndTheOpenedPieceAgreeOnWhatIsHeld) {
    const Setting& s = GetParam();
    json ops = json::array();
    if (s.onBand)
        ops.push_back({{"id", "band"}, {"op", "ring_shank"}, {"size", 7}, {"width", 2.2}, {"width_top", 2.8},
                       {"thickness", 1.6}, {"thickness_top", 1.9}});
    json head = s.head;
    head["id"] = "crown";
    head["op"] = "head";
    if (s.onBand) head["on"] = "band";
    ops.push_back(head);
    if (!s.halo.is_null()) {
        json halo = s.halo;
        halo["id"] = "ring";
        halo["op"] = "halo";
        halo["around"] = "crown";
        ops.push_back(halo);
    }
    const json recipe = {{"name", "piece"}, {"metal", s.metal}, {"ops", ops}};
    const fs::path file = dir / "piece.json";
    vorlik_test::writeFile(file, recipe.dump());
    const vorlik_test::Outcome built = vorlik_test::runProgram(
        VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm,stl"}, dir);
    ASSERT_EQ(built.status, 0) << built.err << built.out.substr(0, 1000);
    const json report = json::parse(built.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << built.out.substr(0, 1000);
    ASSERT_TRUE(report.value("ok", false)) << report.value("errors", json()).dump();
    ASSERT_TRUE(fs::exists(dir / "piece.stl") && fs::file_size(dir / "piece.stl") > 84) << "no casting STL";

    // What the build says it set, and which stones it says are loose.
    long long set = 0;
    for (const json& entry : report.value("log", json::array())) {
        const std::string op = entry.value("op", "");
        if (op == "crown" && entry.contains("claws")) ++set;
        // The hidden collar's stones are counted by its row, which sets
        // them; its own record counts those laid out.
        if (op == "ring" && entry.contains("stones") && !entry.contains("style"))
            set += entry["stones"].get<long long>();
    }
    long long loose = 0;
    for (const json& warning : report.value("warnings", json::array())) {
        const std::string text = warning.value("warning", "");
        long long n = 0, of = 0;
        if (std::sscanf(text.c_str(), "ring: %lld of the %lld halo stones are not held", &n, &of) == 2) loose += n;
        if (text.rfind("crown: the claws do not hold the stone", 0) == 0) ++loose;
    }
    EXPECT_EQ(loose == 0, s.allHeld) << report.value("warnings", json()).dump();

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
    EXPECT_EQ(held.value("value", -1), loose) << held.dump().substr(0, 1500);
    EXPECT_EQ(held.value("ok", false), loose == 0) << held.dump().substr(0, 1500);
    for (const char* row : {"one_piece", "closed_metal", "watertight"}) {
        const json& r = checkRow(results[1], row);
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, RecipeHeadGrips, ::testing::ValuesIn(settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
