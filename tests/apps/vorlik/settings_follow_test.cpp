// Stones edited after they were set, through `vorlik model` as a user runs
// it: a pavé disc laid by a recipe (opened from the built file, or inserted
// into a model) or by the pave command, one stone nudged, slid, resized,
// or moved out and back. After each edit the follow-up's
// own word on what is not held must be what `checks` finds, every stone
// keeps exactly one seat cutter, beads far from the stone stay as they
// stood, and the saved file and its casting say the same.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using vorlik_test::checkRow;

enum class Road { Opened, Inserted, PaveCommand };
enum class Edit { Move, Slide, Resize, OutAndBack };

struct Case {
    const char* name;
    Road road;
    Edit edit;
    double by;  // mm along x (the new width for a resize)
    // Whether the stone's beads must all stay: a nudge within their bite.
    bool beadsStay;
};

const json& disc() {
    static const json recipe = {
        {"name", "disc"},
        {"metal", "14k_yellow"},
        {"ops",
         {{{"id", "outline"}, {"op", "shape"}, {"type", "circle"}, {"width", 12}},
          {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}},
          {{"id", "face"}, {"op", "pave"}, {"on", "body"}, {"size", 1.3}}}}};
    return recipe;
}

json plainDisc() {
    json recipe = disc();
    recipe["ops"].erase(2);
    return recipe;
}

class SettingsFollowEdits : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("settings_follow");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The results of the commands run on the model in `start` (a new model
    // when empty), saved to `out` when given.
    json runModel(const fs::path& start, const json& commands, const fs::path& out = {}) const {
        const fs::path file = dir / "commands.json";
        vorlik_test::writeFile(file, commands.dump());
        std::vector<std::string> words = {"model"};
        if (!start.empty()) words.insert(words.end(), {"--open", start.string()});
        words.insert(words.end(), {"--run", file.string()});
        if (!out.empty()) words.insert(words.end(), {"-o", out.string()});
        const vorlik_test::Outcome ran = vorlik_test::runProgram(VORLIK_EXE, words, dir);
        EXPECT_EQ(ran.status, 0) << ran.err << ran.out.substr(0, 2000);
        const json summary = json::parse(ran.out, nullptr, false);
        return summary.is_object() ? summary.value("results", json::array()) : json::array();
    }
    // The paved disc as the road makes it, saved as a model file.
    fs::path pavedDisc(Road road) const {
        const fs::path saved = dir / "start.3dm";
        if (road == Road::Opened) {
            const fs::path recipe = dir / "disc.json";
            vorlik_test::writeFile(recipe, disc().dump());
            const vorlik_test::Outcome built =
                vorlik_test::runProgram(VORLIK_EXE, {"build", recipe.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
            EXPECT_EQ(built.status, 0) << built.err;
            fs::rename(dir / "disc.3dm", saved);
        } else if (road == Road::Inserted) {
            runModel({}, json::array({{{"command", "insert_recipe"}, {"recipe", disc()}}}), saved);
        } else {
            const fs::path plain = dir / "plain.3dm";
            const json made = runModel({}, json::array({{{"command", "insert_recipe"}, {"recipe", plainDisc()}},
                                                        {{"command", "list"}}}),
                                       plain);
            std::string body;
            for (const json& object : made.at(1).at("objects"))
                if (object.value("type", "") == "polysurface") body = object["id"];
            EXPECT_FALSE(body.empty());
            runModel(plain, json::array({{{"command", "pave"}, {"id", body}, {"size", 1.3}, {"face_points", {{0, 0, 2}}}}}),
                     saved);
        }
        return saved;
    }
    fs::path dir;
};

std::set<std::string> looseIn(const json& checks) {
    std::set<std::string> ids;
    for (const json& entry : checkRow(checks, "stones_held").value("stones", json::array()))
        ids.insert(entry.value("id", ""));
    return ids;
}

std::set<std::string> idsOf(const json& list) {
    std::set<std::string> ids;
    for (const json& id : list) ids.insert(id.get<std::string>());
    return ids;
}

bool isGem(const json& object) {
    return object.value("type", "") == "block" && object.value("layer_name", "").rfind("Gem", 0) == 0;
}
bool isCutter(const json& object) { return object.value("name", "") == "Seat cutter"; }
bool isBead(const json& object) { return object.value("name", "") == "Prong"; }

std::array<double, 3> middle(const json& object) {
    const json& b = object.at("bbox");
    return {(b[0].get<double>() + b[3].get<double>()) / 2, (b[1].get<double>() + b[4].get<double>()) / 2,
            (b[2].get<double>() + b[5].get<double>()) / 2};
}

double apart(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

TEST_P(SettingsFollowEdits, TheReplyNamesTheStonesChecksFindsLooseAndNoOthers) {
    const Case& c = GetParam();
    const fs::path start = pavedDisc(c.road);
    ASSERT_TRUE(fs::exists(start));
    const json before = runModel(start, json::array({{{"command", "list"}}, {{"command", "checks"}}}));
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(looseIn(before[1]).empty()) << checkRow(before[1], "stones_held").dump();

    // The stone nearest the middle of the disc.
    std::string stone;
    std::array<double, 3> at{};
    double best = 1e9;
    std::size_t gems = 0;
    for (const json& object : before[0]["objects"]) {
        if (!isGem(object)) continue;
        ++gems;
        const auto m = middle(object);
        if (std::hypot(m[0], m[1]) < best) best = std::hypot(m[0], m[1]), stone = object["id"], at = m;
    }
    ASSERT_GT(gems, 30u);

    const json move = {{"command", "move"}, {"ids", {stone}}, {"by", {c.by, 0, 0}}};
    json edits = json::array();
    switch (c.edit) {
        case Edit::Move: edits.push_back(move); break;
        case Edit::Slide:
            edits.push_back({{"command", "slide_stones"}, {"ids", {stone}}, {"by", {c.by, 0, 0}}, {"stop", false}});
            break;
        case Edit::Resize: edits.push_back({{"command", "resize_stones"}, {"ids", {stone}}, {"size", c.by}}); break;
        case Edit::OutAndBack:
            edits.push_back(move);
            edits.push_back({{"command", "move"}, {"ids", {stone}}, {"by", {-c.by, 0, 0}}});
            break;
    }
    json commands = edits;
    commands.push_back({{"command", "list"}});
    commands.push_back({{"command", "checks"}});
    const fs::path saved = dir / "after.3dm";
    const json after = runModel(start, commands, saved);
    ASSERT_EQ(after.size(), commands.size()) << after.dump().substr(0, 2000);
    const json& list = after[after.size() - 2];
    const json& checks = after[after.size() - 1];

    // Each setting reply names the stones the checks find loose, and no others.
    std::set<std::string> said;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        ASSERT_EQ(after[i].value("ok", false), true) << after[i].dump().substr(0, 2000);
        if (after[i].contains("follow") && after[i]["follow"].is_object())
            said = idsOf(after[i]["follow"].value("not_held", json::array()));
    }
    EXPECT_EQ(said, looseIn(checks)) << checkRow(checks, "stones_held").dump();
    if (c.beadsStay) EXPECT_TRUE(looseIn(checks).empty());

    // One seat cutter a stone, each naming its stone.
    std::map<std::string, int> seats;
    std::size_t gemsAfter = 0;
    for (const json& object : list["objects"]) {
        if (isGem(object)) ++gemsAfter;
        if (isCutter(object))
            for (const json& id : object.value("holds", json::array())) ++seats[id.get<std::string>()];
    }
    EXPECT_EQ(gemsAfter, gems);
    EXPECT_EQ(seats.size(), gems);
    for (const auto& [id, n] : seats) EXPECT_EQ(n, 1) << id;

    // Beads beyond the moved stone's and its direct neighbours' stand as they
    // stood (a nudge within their bite leaves every bead as it was).
    std::map<std::string, std::array<double, 3>> beadsBefore, beadsAfter;
    for (const json& object : before[0]["objects"])
        if (isBead(object)) beadsBefore[object["id"]] = middle(object);
    for (const json& object : list["objects"])
        if (isBead(object)) beadsAfter[object["id"]] = middle(object);
    const double reach = c.edit == Edit::Resize || c.road == Road::PaveCommand ? 4.5 : 2.5;
    for (const auto& [id, m] : beadsBefore) {
        if (!c.beadsStay && apart(m, at) < reach) continue;
        const auto now = beadsAfter.find(id);
        ASSERT_NE(now, beadsAfter.end()) << "bead " << apart(m, at) << " mm from the stone went";
        EXPECT_LT(apart(now->second, m), 1e-6);
    }

    // The saved piece and its casting agree with the model.
    const fs::path stl = dir / "after.stl";
    const json reopened = runModel(saved, json::array({{{"command", "checks"}}, {{"command", "export_stl"}, {"path", stl.string()}}}));
    ASSERT_EQ(reopened.size(), 2u);
    EXPECT_EQ(looseIn(reopened[0]), looseIn(checks));
    EXPECT_EQ(checkRow(reopened[0], "one_piece").value("ok", false), true) << checkRow(reopened[0], "one_piece").dump();
    EXPECT_EQ(checkRow(reopened[0], "watertight").value("ok", false), true);
    EXPECT_GT(reopened[1].value("triangles", 0), 1000);
    EXPECT_GT(fs::file_size(stl), 84u);
}

// Nudges within the beads' bite (0.01 to 0.1 mm) and larger moves (0.2 and
// 0.5 mm); a slide, a resize and a move out and back.
INSTANTIATE_TEST_SUITE_P(
    Edits, SettingsFollowEdits,
    ::testing::Values(Case{"OpenedNudged001", Road::Opened, Edit::Move, 0.01, true},
                      Case{"OpenedNudged005", Road::Opened, Edit::Move, 0.05, true},
                      Case{"OpenedNudged01", Road::Opened, Edit::Move, 0.1, true},
                      Case{"OpenedMoved02", Road::Opened, Edit::Move, 0.2, false},
                      Case{"OpenedMoved05", Road::Opened, Edit::Move, 0.5, false},
                      Case{"OpenedSlid", Road::Opened, Edit::Slide, 0.05, true},
                      Case{"OpenedResized", Road::Opened, Edit::Resize, 1.8, false},
                      Case{"OpenedOutAndBack", Road::Opened, Edit::OutAndBack, 0.2, false},
                      Case{"InsertedNudged", Road::Inserted, Edit::Move, 0.05, true},
                      Case{"InsertedResized", Road::Inserted, Edit::Resize, 1.8, false},
                      Case{"CommandNudged", Road::PaveCommand, Edit::Move, 0.02, false},
                      Case{"CommandMoved", Road::PaveCommand, Edit::Move, 0.3, false},
                      Case{"CommandOutAndBack", Road::PaveCommand, Edit::OutAndBack, 0.2, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
