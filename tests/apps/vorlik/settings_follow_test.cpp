// Stones edited after they were set, through `vorlik model` as a user runs
// it: pavé on a disc, a heart, a band and a dome, laid by a recipe (opened
// from the built file, or inserted into a model) or by the pave command,
// one stone nudged, slid, resized, or moved out and back. After each edit
// the follow-up's own word on what is not held must be what `checks`
// finds, every stone keeps exactly one seat cutter, beads far from the
// stone stay as they stood, and the saved file and its casting say the
// same. Undone (through `vorlik mcp`, which keeps the history), the edit
// leaves the setting exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using vorlik_test::checkRow;

enum class Shape { Disc, Heart, Band, Dome };
enum class Road { Opened, Inserted, PaveCommand };
enum class Edit { Move, Slide, Resize, OutAndBack };

struct Case {
    const char* name;
    Shape shape;
    Road road;
    Edit edit;
    double by;  // mm along x (the new width for a resize)
    // Whether the stone's beads must all stay: a nudge within their bite.
    bool beadsStay;
};

json tierOf(const json& outline) {
    return json::array({outline, {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 2.0}}});
}

// The recipe of the piece; without its stones for the pave command to set.
json recipeOf(Shape shape, bool paved) {
    json ops;
    if (shape == Shape::Band) {
        ops = json::array({{{"id", "shank"}, {"op", "ring_shank"}, {"size", 7}, {"width", 3}, {"thickness", 1.8}}});
        if (paved) ops.push_back({{"id", "rows"}, {"op", "pave_band"}, {"on", "shank"}, {"size", 1.3}, {"arc", {-60, 60}}});
    } else {
        ops = tierOf({{"id", "outline"}, {"op", "shape"}, {"type", shape == Shape::Heart ? "heart" : "circle"}, {"width", 12}});
        if (paved) ops.push_back({{"id", "face"}, {"op", "pave"}, {"on", "body"}, {"size", 1.3}});
    }
    return {{"name", "piece"}, {"metal", "14k_yellow"}, {"ops", ops}};
}

// The top of the piece, where the pave command is aimed and the edited
// stone is taken nearest to.
std::array<double, 3> topOf(Shape shape) {
    switch (shape) {
        case Shape::Band: return {0, 0, (11.63 + 0.8128 * 7) / 2 + 1.8};
        case Shape::Dome: return {0, 0, 6};
        default: return {0, 0, 2};
    }
}

// The pave command on the metal of the plain piece.
json paveCommand(Shape shape, const std::string& body) {
    const auto top = topOf(shape);
    json pave = {{"command", "pave"}, {"id", body}, {"size", 1.3}, {"face_points", {{top[0], top[1], top[2]}}}};
    if (shape == Shape::Band) pave.update({{"facing", "outward"}, {"axis", {0, 1, 0}}, {"center", {0, 0, 0}}});
    return pave;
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
    // The paved piece as the road makes it, saved as a model file.
    fs::path pavedPiece(Shape shape, Road road) const {
        const fs::path saved = dir / "start.3dm";
        if (road == Road::Opened) {
            const fs::path recipe = dir / "piece.json";
            vorlik_test::writeFile(recipe, recipeOf(shape, true).dump());
            const vorlik_test::Outcome built =
                vorlik_test::runProgram(VORLIK_EXE, {"build", recipe.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
            EXPECT_EQ(built.status, 0) << built.err;
            fs::rename(dir / "piece.3dm", saved);
        } else if (road == Road::Inserted) {
            runModel({}, json::array({{{"command", "insert_recipe"}, {"recipe", recipeOf(shape, true)}}}), saved);
        } else {
            const fs::path plain = dir / "plain.3dm";
            json make = json::array({{{"command", "insert_recipe"}, {"recipe", recipeOf(shape, false)}}});
            if (shape == Shape::Dome)
                // A ball of 6 mm cut flat through its middle.
                make = json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 6}},
                                    {{"command", "box"}, {"corner", {-7, -7, -8}}, {"size", {14, 14, 8}}},
                                    {{"command", "difference"}, {"ids", {"$1.id"}}, {"cutters", {"$2.id"}}}});
            make.push_back({{"command", "list"}});
            const json made = runModel({}, make, plain);
            std::string body;
            for (const json& object : made.back().at("objects"))
                if (object.value("type", "") == "polysurface") body = object["id"];
            EXPECT_FALSE(body.empty());
            runModel(plain, json::array({paveCommand(shape, body)}), saved);
        }
        return saved;
    }
    // The replies of a `vorlik mcp` session on the model in `start`: each
    // request a tool call with its arguments, answered with its value.
    json runMcp(const fs::path& start, const std::vector<std::pair<std::string, json>>& calls) const {
        std::string text = json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "tools/call"},
                                {"params", {{"name", "model_open"}, {"arguments", {{"path", start.string()}}}}}}
                               .dump() +
                           "\n";
        for (std::size_t i = 0; i < calls.size(); ++i)
            text += json{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"},
                         {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}
                        .dump() +
                    "\n";
        const fs::path requests = dir / "requests.jsonl";
        vorlik_test::writeFile(requests, text);
        const vorlik_test::Outcome ran = vorlik_test::runProgram(
            "sh", {"-c", "exec \"$0\" mcp < \"$1\"", VORLIK_EXE, requests.string()}, dir);
        EXPECT_EQ(ran.status, 0) << ran.err;
        json replies = json::array();
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) {
            const json reply = json::parse(line, nullptr, false);
            if (!reply.is_object() || !reply.contains("result")) continue;
            const json& result = reply["result"];
            EXPECT_FALSE(result.value("isError", false)) << line.substr(0, 600);
            json value = result.value("structuredContent", json());
            if (value.is_null() && result.contains("content") && !result["content"].empty())
                value = json::parse(result["content"][0].value("text", ""), nullptr, false);
            replies.push_back(value);
        }
        return replies;
    }
    // The paved piece saved, its list and checks, and the stone the edit
    // takes up (nearest the top of the piece) with where it stood.
    void startPiece(const Case& c);
    fs::path dir, start;
    json before;
    std::string stone;
    std::array<double, 3> at{};
    std::size_t gems = 0;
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
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The stone nearest the top of the piece, where it stood, and how many
// stones there are.
std::size_t stoneNearest(const json& list, const std::array<double, 3>& top, std::string& stone,
                         std::array<double, 3>& at) {
    double best = 1e9;
    std::size_t gems = 0;
    for (const json& object : list.at("objects")) {
        if (!isGem(object)) continue;
        ++gems;
        const auto m = middle(object);
        if (apart(m, top) < best) best = apart(m, top), stone = object["id"], at = m;
    }
    return gems;
}

// The edit the case makes to the stone, as model commands.
json editsOf(const Case& c, const std::string& stone) {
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
    return edits;
}

// Each setting object (stone, bead, seat cutter) by id, with its box.
std::map<std::string, json> settingObjects(const json& list) {
    std::map<std::string, json> found;
    for (const json& object : list.at("objects"))
        if (isGem(object) || isBead(object) || isCutter(object)) found[object["id"]] = object.at("bbox");
    return found;
}

void SettingsFollowEdits::startPiece(const Case& c) {
    start = pavedPiece(c.shape, c.road);
    ASSERT_TRUE(fs::exists(start));
    before = runModel(start, json::array({{{"command", "list"}}, {{"command", "checks"}}}));
    ASSERT_EQ(before.size(), 2u);
    gems = stoneNearest(before[0], topOf(c.shape), stone, at);
    ASSERT_GT(gems, 10u);
}

TEST_P(SettingsFollowEdits, TheReplyNamesTheStonesChecksFindsLooseAndNoOthers) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPiece(c));
    ASSERT_TRUE(looseIn(before[1]).empty()) << checkRow(before[1], "stones_held").dump();
    const json edits = editsOf(c, stone);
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

    // Beads beyond the moved stones' (the edited one, and those a resize
    // pushed) and their direct neighbours' stand as they stood (a nudge
    // within their bite leaves every bead as it was).
    std::map<std::string, std::array<double, 3>> beadsBefore, beadsAfter;
    std::vector<std::array<double, 3>> moved = {at};
    std::map<std::string, json> stonesBefore;
    for (const json& object : before[0]["objects"]) {
        if (isBead(object)) beadsBefore[object["id"]] = middle(object);
        if (isGem(object)) stonesBefore[object["id"]] = object.at("bbox");
    }
    for (const json& object : list["objects"]) {
        if (isBead(object)) beadsAfter[object["id"]] = middle(object);
        const auto was = stonesBefore.find(object.value("id", ""));
        if (isGem(object) && was != stonesBefore.end() && was->second != object.at("bbox")) {
            moved.push_back(middle(object));
            moved.push_back({(was->second[0].get<double>() + was->second[3].get<double>()) / 2,
                             (was->second[1].get<double>() + was->second[4].get<double>()) / 2,
                             (was->second[2].get<double>() + was->second[5].get<double>()) / 2});
        }
    }
    const double reach = c.edit == Edit::Resize || c.road == Road::PaveCommand ? 4.5 : 2.5;
    for (const auto& [id, m] : beadsBefore) {
        double nearest = 1e9;
        for (const auto& p : moved) nearest = std::min(nearest, apart(m, p));
        if (!c.beadsStay && nearest < reach) continue;
        const auto now = beadsAfter.find(id);
        ASSERT_NE(now, beadsAfter.end()) << "bead " << nearest << " mm from a moved stone went";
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

// Undone, step by step as the edit made them, the edit leaves every stone,
// bead and seat cutter as it stood (the same ids, in the same places), and
// the checks, the saved file and its casting as they were.
TEST_P(SettingsFollowEdits, UndoingTheEditLeavesTheSettingAsItStood) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPiece(c));
    const json edits = editsOf(c, stone);

    const fs::path saved = dir / "undone.3dm", stl = dir / "undone.stl";
    std::vector<std::pair<std::string, json>> calls;
    for (const json& edit : edits) calls.push_back({"model_command", {{"command", edit}}});
    calls.push_back({"model_command", {{"command", {{"command", "list"}}}, {"full", true}}});
    calls.push_back({"model_undo", {{"steps", edits.size()}}});
    calls.push_back({"model_command", {{"command", {{"command", "list"}}}, {"full", true}}});
    calls.push_back({"model_command", {{"command", {{"command", "checks"}}}, {"full", true}}});
    calls.push_back({"model_save", {{"path", saved.string()}}});
    calls.push_back({"model_save", {{"path", stl.string()}}});
    const json replies = runMcp(start, calls);
    ASSERT_EQ(replies.size(), calls.size() + 1) << replies.dump().substr(0, 2000);
    const std::size_t n = edits.size();
    for (std::size_t i = 1; i <= n; ++i) ASSERT_EQ(replies[i].value("ok", false), true) << replies[i].dump().substr(0, 1000);
    ASSERT_EQ(replies[n + 2].value("steps", 0u), n) << replies[n + 2].dump();

    // The edit did something, and undoing it put back what stood.
    const std::map<std::string, json> was = settingObjects(before[0]);
    EXPECT_NE(settingObjects(replies[n + 1]), was);
    const std::map<std::string, json> undone = settingObjects(replies[n + 3]);
    ASSERT_EQ(undone.size(), was.size());
    for (const auto& [id, box] : was) {
        const auto now = undone.find(id);
        ASSERT_NE(now, undone.end()) << id << " is gone";
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(now->second[k].get<double>(), box[k].get<double>(), 1e-6) << id;
    }
    const json& checks = replies[n + 4];
    EXPECT_EQ(looseIn(checks), looseIn(before[1]));
    EXPECT_EQ(checkRow(checks, "stones_held").value("value", -1), checkRow(before[1], "stones_held").value("value", -2));

    // The file saved after the undo, and its casting.
    const json reopened = runModel(saved, json::array({{{"command", "checks"}}}));
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(looseIn(reopened[0]), looseIn(before[1]));
    EXPECT_EQ(checkRow(reopened[0], "one_piece").value("ok", false), true);
    EXPECT_EQ(checkRow(reopened[0], "watertight").value("ok", false), true);
    ASSERT_TRUE(fs::exists(stl));
    EXPECT_GT(fs::file_size(stl), 84u + 50u * 1000u);
}

// The metal of a paved dome moved, turned or mirrored in place with its
// stones (or moved alone): one transform carries every stone, bead and seat
// cutter, so the setting keeps its ids, nothing is laid again, and checks
// find every stone held as before.
class SettingsFollowWhole : public SettingsFollowEdits {};

TEST_F(SettingsFollowWhole, OneTransformOfMetalAndStonesCarriesTheSettingWhole) {
    ASSERT_NO_FATAL_FAILURE(startPiece(Case{"Dome", Shape::Dome, Road::PaveCommand, Edit::Move, 0, false}));
    std::string metal;
    std::vector<std::string> stones;
    for (const json& object : before[0]["objects"]) {
        if (object.value("type", "") == "polysurface") metal = object["id"];
        if (isGem(object)) stones.push_back(object["id"]);
    }
    ASSERT_FALSE(metal.empty());
    std::vector<std::string> all = stones;
    all.push_back(metal);
    struct Transform {
        const char* what;
        json command;
        bool shifted;  // every object moved 1 mm along x
    };
    const Transform cases[] = {
        {"move", {{"command", "move"}, {"ids", all}, {"by", {1, 0, 0}}}, true},
        {"rotate", {{"command", "rotate"}, {"ids", all}, {"angle", 17}, {"center", {1, 2, 0}}, {"axis", {0.3, 0.2, 1}}}, false},
        {"mirror", {{"command", "mirror"}, {"ids", all}, {"point", {3, 0, 0}}, {"normal", {1, 0.2, 0}}, {"copy", false}}, false},
        {"metal moved alone", {{"command", "move"}, {"ids", {metal}}, {"by", {1, 0, 0}}}, true},
    };
    const std::map<std::string, json> was = settingObjects(before[0]);
    for (const Transform& t : cases) {
        SCOPED_TRACE(t.what);
        const json after = runModel(start, json::array({t.command, {{"command", "list"}}, {{"command", "checks"}}}));
        ASSERT_EQ(after.size(), 3u) << after.dump().substr(0, 2000);
        ASSERT_TRUE(after[0].value("ok", false)) << after[0].dump().substr(0, 2000);
        const json& follow = after[0].at("follow");
        EXPECT_EQ(follow.value("new_prongs", -1), 0) << follow.dump().substr(0, 1000);
        EXPECT_EQ(follow.value("removed_prongs", -1), 0);
        EXPECT_EQ(follow.value("removed_seats", -1), 0);
        EXPECT_TRUE(follow.value("not_held", json::array()).empty());

        // The same stones, beads and seat cutters, each carried along.
        const std::map<std::string, json> now = settingObjects(after[1]);
        ASSERT_EQ(now.size(), was.size());
        for (const auto& [id, box] : was) {
            const auto it = now.find(id);
            ASSERT_NE(it, now.end()) << id << " is gone";
            EXPECT_NE(it->second, box) << id << " stayed behind";
            if (t.shifted)
                for (std::size_t k = 0; k < 6; ++k)
                    EXPECT_NEAR(it->second[k].get<double>(), box[k].get<double>() + (k % 3 == 0 ? 1 : 0), 1e-6) << id;
        }
        EXPECT_TRUE(looseIn(after[2]).empty()) << checkRow(after[2], "stones_held").dump();
        EXPECT_EQ(checkRow(after[2], "stones_held").value("value", -1), checkRow(before[1], "stones_held").value("value", -2));
    }
}

// Nudges within the beads' bite (0.01 to 0.1 mm) and larger moves (0.2 and
// 0.5 mm); a slide, a resize and a move out and back; on a disc, a heart,
// a band and a dome.
INSTANTIATE_TEST_SUITE_P(
    Edits, SettingsFollowEdits,
    ::testing::Values(Case{"OpenedNudged001", Shape::Disc, Road::Opened, Edit::Move, 0.01, true},
                      Case{"OpenedNudged005", Shape::Disc, Road::Opened, Edit::Move, 0.05, true},
                      Case{"OpenedNudged01", Shape::Disc, Road::Opened, Edit::Move, 0.1, true},
                      Case{"OpenedMoved02", Shape::Disc, Road::Opened, Edit::Move, 0.2, false},
                      Case{"OpenedMoved05", Shape::Disc, Road::Opened, Edit::Move, 0.5, false},
                      Case{"OpenedSlid", Shape::Disc, Road::Opened, Edit::Slide, 0.05, true},
                      Case{"OpenedResized", Shape::Disc, Road::Opened, Edit::Resize, 1.8, false},
                      Case{"OpenedOutAndBack", Shape::Disc, Road::Opened, Edit::OutAndBack, 0.2, false},
                      Case{"InsertedNudged", Shape::Disc, Road::Inserted, Edit::Move, 0.05, true},
                      Case{"InsertedResized", Shape::Disc, Road::Inserted, Edit::Resize, 1.8, false},
                      Case{"CommandNudged", Shape::Disc, Road::PaveCommand, Edit::Move, 0.02, false},
                      Case{"CommandMoved", Shape::Disc, Road::PaveCommand, Edit::Move, 0.3, false},
                      Case{"CommandOutAndBack", Shape::Disc, Road::PaveCommand, Edit::OutAndBack, 0.2, false},
                      Case{"HeartOpenedNudged", Shape::Heart, Road::Opened, Edit::Move, 0.05, true},
                      Case{"HeartInsertedResized", Shape::Heart, Road::Inserted, Edit::Resize, 1.6, false},
                      Case{"HeartCommandNudged", Shape::Heart, Road::PaveCommand, Edit::Move, 0.05, false},
                      Case{"HeartCommandOutAndBack", Shape::Heart, Road::PaveCommand, Edit::OutAndBack, 0.3, false},
                      Case{"BandOpenedNudged", Shape::Band, Road::Opened, Edit::Move, 0.05, true},
                      Case{"BandOpenedResized", Shape::Band, Road::Opened, Edit::Resize, 1.5, false},
                      Case{"BandCommandNudged", Shape::Band, Road::PaveCommand, Edit::Move, 0.05, false},
                      Case{"BandCommandSlid", Shape::Band, Road::PaveCommand, Edit::Slide, 0.2, false},
                      Case{"DomeCommandNudged", Shape::Dome, Road::PaveCommand, Edit::Move, 0.05, false},
                      Case{"DomeCommandMoved", Shape::Dome, Road::PaveCommand, Edit::Move, 0.5, false},
                      Case{"DomeCommandResized", Shape::Dome, Road::PaveCommand, Edit::Resize, 1.6, false},
                      Case{"DomeCommandOutAndBack", Shape::Dome, Road::PaveCommand, Edit::OutAndBack, 0.2, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
