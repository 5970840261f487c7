// Pieces a recipe built, edited through `vorlik model` as a user edits
// them: opened from the .3dm the build wrote, or inserted with
// insert_recipe, then a stone moved, slid, mirrored or deleted. The prongs
// and seat the build made for the stone go with it, and the casting stays
// one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using vorlik_test::checkRow;

using nlohmann::json;

// A round pendant with pavé on its face (beads shared between stones, one
// seat per stone).
json pavePendant() {
    return json::parse(R"({
      "name": "pave disc", "metal": "14k_rose",
      "ops": [
        {"id": "disc", "op": "shape", "type": "circle", "width": 11},
        {"id": "body", "op": "tier", "profile": "disc", "thickness": 2.2},
        {"id": "face", "op": "pave", "on": "body", "size": 1.6}
      ]})");
}

// A ring whose centre stone sits in a claw head, with pavé down one
// shoulder.
json headRing() {
    return json::parse(R"({
      "name": "head ring", "metal": "18k_white",
      "ops": [
        {"id": "shank", "op": "ring_shank", "size": 6, "width": 2.4, "width_top": 3, "thickness": 1.7},
        {"id": "head", "op": "head", "on": "shank", "size": 5.2, "height": 3},
        {"id": "side", "op": "pave_band", "on": "shank", "size": 1.3, "arc": [45, 100]}
      ]})");
}

struct Point {
    double x = 0, y = 0, z = 0;
};

// The middle of an object's box (min x, y, z, then max x, y, z).
Point centreOf(const json& object) {
    const json& b = object.at("bbox");
    return {(b[0].get<double>() + b[3].get<double>()) / 2, (b[1].get<double>() + b[4].get<double>()) / 2,
            (b[2].get<double>() + b[5].get<double>()) / 2};
}

double widthOf(const json& object) {
    const json& b = object.at("bbox");
    return std::max(b[3].get<double>() - b[0].get<double>(), b[4].get<double>() - b[1].get<double>());
}

Point originOf(const json& stone) {
    const json& o = stone.at("origin");
    return {o[0].get<double>(), o[1].get<double>(), o[2].get<double>()};
}

double apart(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

bool holds(const json& object, const std::string& stone) {
    if (!object.contains("holds")) return false;
    for (const json& id : object["holds"])
        if (id == stone) return true;
    return false;
}

bool isSeat(const json& object) { return object.value("name", "") == "Seat cutter"; }

const json* findObject(const json& list, const std::string& id) {
    for (const json& object : list.at("objects"))
        if (object.value("id", "") == id) return &object;
    return nullptr;
}

enum class Route { Opened, Inserted };
enum class Action { Move, Slide, Mirror, Delete, MoveThenReprong };

struct Case {
    const char* name;
    json (*recipe)();
    Route route;
    Action action;
    // The piece has a head of its own whose claws may hold the stone moved.
    bool inOwnClaws = false;
};

class RecipeLinks : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_links");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The results of one `vorlik model` run of the commands, the model
    // opened from `from` when given and saved to `to`.
    json runModel(const std::optional<fs::path>& from, const json& commands, const fs::path& to) {
        const fs::path batch = dir / ("batch" + std::to_string(++batches) + ".json");
        vorlik_test::writeFile(batch, commands.dump());
        std::vector<std::string> words = {"model"};
        if (from) words.insert(words.end(), {"--open", from->string()});
        words.insert(words.end(), {"--run", batch.string(), "-o", to.string()});
        const vorlik_test::Outcome r = vorlik_test::runProgram(VORLIK_EXE, words, dir);
        EXPECT_EQ(r.status, 0) << r.err << r.out.substr(0, 2000);
        const json summary = json::parse(r.out, nullptr, false);
        if (!summary.is_object() || !summary.contains("results")) {
            ADD_FAILURE() << r.out.substr(0, 2000);
            return json::array();
        }
        return summary["results"];
    }
    fs::path dir;
    int batches = 0;
};

TEST_P(RecipeLinks, TheStonesProngsAndSeatGoWithIt) {
    const Case& c = GetParam();
    const fs::path start = dir / "start.3dm";
    const json look = json::array({{{"command", "list"}}, {{"command", "checks"}}});
    json first;
    if (c.route == Route::Opened) {
        const fs::path recipe = dir / "piece.json";
        vorlik_test::writeFile(recipe, c.recipe().dump());
        const vorlik_test::Outcome built =
            vorlik_test::runProgram(VORLIK_EXE, {"build", recipe.string(), "-o", dir.string(), "--formats", "3dm"}, dir);
        ASSERT_EQ(built.status, 0) << built.err << built.out.substr(0, 2000);
        ASSERT_TRUE(fs::exists(dir / "piece.3dm"));
        first = runModel(dir / "piece.3dm", look, start);
    } else {
        json commands = look;
        commands.insert(commands.begin(), json{{"command", "insert_recipe"}, {"recipe", c.recipe()}});
        first = runModel(std::nullopt, commands, start);
        if (first.size() == 3) first.erase(first.begin());
    }
    ASSERT_EQ(first.size(), 2u) << first.dump().substr(0, 2000);
    const json& before = first[0];
    const json& checksBefore = first[1];

    // The stone with the most prongs and seats of its own: those the build
    // made for it alone must go where it goes.
    std::string stone;
    std::vector<std::string> own;
    for (const json& object : before["objects"]) {
        if (object.value("type", "") != "block" || object.value("layer_name", "").rfind("Gem", 0) != 0) continue;
        const std::string id = object["id"];
        std::vector<std::string> mine;
        bool seat = false;
        for (const json& other : before["objects"])
            if (holds(other, id) && other["holds"].size() == 1) {
                mine.push_back(other["id"]);
                seat = seat || isSeat(other);
            }
        if (seat && mine.size() > own.size()) {
            stone = id;
            own = mine;
        }
    }
    ASSERT_FALSE(stone.empty()) << "no stone is linked to a seat of its own";
    const json& stoneBefore = *findObject(before, stone);
    const Point was = originOf(stoneBefore);
    std::size_t ownSeats = 0, ownProngs = 0;
    for (const std::string& id : own) (isSeat(*findObject(before, id)) ? ownSeats : ownProngs) += 1;
    // A stone with no prongs of its own on a piece with a head sits in the
    // head's claws, which are the piece's metal and stay where they are.
    const bool leavesItsClaws = c.inOwnClaws && ownProngs == 0 && c.action != Action::Delete;

    // Along the x axis: across the pendant's face, round the ring's top.
    json action;
    switch (c.action) {
        case Action::Move:
        case Action::MoveThenReprong:
            action = {{"command", "move"}, {"ids", {stone}}, {"by", {0.3, 0, 0}}};
            break;
        case Action::Slide:
            action = {{"command", "slide_stones"}, {"ids", {stone}}, {"by", {0.3, 0, 0}}, {"stop", false}};
            break;
        case Action::Mirror:
            action = {{"command", "mirror"},     {"ids", {stone}}, {"copy", false},
                      {"point", {was.x + 0.15, was.y, was.z}}, {"normal", {1, 0, 0}}};
            break;
        case Action::Delete:
            action = {{"command", "delete"}, {"ids", {stone}}};
            break;
    }
    json commands = json::array({action, {{"command", "list"}}, {{"command", "checks"}}});
    if (c.action == Action::MoveThenReprong)
        commands.insert(commands.end(), {{{"command", "reprong"}, {"ids", {stone}}}, {{"command", "list"}},
                                         {{"command", "checks"}}});
    const json after = runModel(start, commands, dir / "after.3dm");
    ASSERT_EQ(after.size(), commands.size()) << after.dump().substr(0, 2000);
    const json& reply = after[0];
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 2000);
    ASSERT_TRUE(reply.contains("follow")) << reply.dump().substr(0, 2000);
    const json& follow = reply["follow"];
    const json& list = after[after.size() - 2];
    const json& checks = after[after.size() - 1];

    if (c.action == Action::Delete) {
        EXPECT_EQ(follow.value("removed_seats", -1), int(ownSeats)) << follow.dump();
        EXPECT_EQ(follow.value("removed_prongs", -1), int(ownProngs)) << follow.dump();
        for (const std::string& id : own) EXPECT_EQ(findObject(list, id), nullptr) << id << " stayed behind";
        for (const json& object : list["objects"]) EXPECT_FALSE(holds(object, stone)) << object.dump();
    } else {
        const json* now = findObject(list, stone);
        ASSERT_NE(now, nullptr);
        const Point is = originOf(*now);
        // 0.3 mm along x carries a stone on the ring's sloping shoulder
        // about 0.18 mm along the band.
        ASSERT_GT(apart(was, is), 0.15) << "the stone did not move";
        // Each prong or seat of its own was carried with it (as far from
        // it as before) or made again round it; none stays where it was.
        std::size_t seats = 0, prongs = 0;
        for (const std::string& id : own) {
            const json* old = findObject(before, id);
            const json* moved = findObject(list, id);
            if (!moved) continue;
            EXPECT_GT(apart(centreOf(*old), centreOf(*moved)), 0.1) << id << " stayed where it was";
            EXPECT_NEAR(apart(centreOf(*moved), is), apart(centreOf(*old), was), 0.1) << id;
        }
        for (const json& object : list["objects"]) {
            if (!holds(object, stone)) continue;
            (isSeat(object) ? seats : prongs) += 1;
            EXPECT_LT(apart(centreOf(object), is), widthOf(stoneBefore)) << object.dump();
        }
        EXPECT_EQ(seats, ownSeats) << "one seat, no second one";
        EXPECT_GE(prongs, ownProngs > 0 ? 1u : 0u);
    }

    // Nothing left loose in the casting, and no stone that was held lost
    // its grips.
    const json& onePiece = checkRow(checks, "one_piece");
    EXPECT_EQ(onePiece.value("ok", false), checkRow(checksBefore, "one_piece").value("ok", false)) << onePiece.dump();
    // A stone moved off the claws of the piece's own head is loose, and the
    // checks say so; every other stone keeps its grips.
    const auto notHeld = [](const json& row) {
        std::set<std::string> ids;
        for (const json& entry : row.value("stones", json::array())) ids.insert(entry.value("id", ""));
        return ids;
    };
    const json& heldAfter = checkRow(checks, "stones_held");
    std::set<std::string> looseBefore = notHeld(checkRow(checksBefore, "stones_held")), now = notHeld(heldAfter);
    if (leavesItsClaws) {
        EXPECT_EQ(looseBefore.count(stone), 0u) << "the stone was not held in its claws before it moved";
        EXPECT_EQ(now.count(stone), 1u) << heldAfter.dump();
        now.erase(stone);
    }
    for (const std::string& id : now) EXPECT_EQ(looseBefore.count(id), 1u) << id << " lost its grips: " << heldAfter.dump();
    EXPECT_LE(heldAfter.value("value", 99), checkRow(checksBefore, "stones_held").value("value", 0) +
                                                 (leavesItsClaws ? 1 : 0))
        << heldAfter.dump();
}

const Case kCases[] = {
    {"PendantOpenedMove", pavePendant, Route::Opened, Action::Move},
    {"PendantOpenedDelete", pavePendant, Route::Opened, Action::Delete},
    {"PendantOpenedMirror", pavePendant, Route::Opened, Action::Mirror},
    {"PendantInsertedSlide", pavePendant, Route::Inserted, Action::Slide},
    {"PendantInsertedMoveThenReprong", pavePendant, Route::Inserted, Action::MoveThenReprong},
    {"PendantInsertedDelete", pavePendant, Route::Inserted, Action::Delete},
    {"RingOpenedMove", headRing, Route::Opened, Action::Move, true},
    {"RingInsertedMirror", headRing, Route::Inserted, Action::Mirror, true},
    {"RingInsertedDelete", headRing, Route::Inserted, Action::Delete, true},
};

INSTANTIATE_TEST_SUITE_P(Pieces, RecipeLinks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
