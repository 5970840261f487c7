// Stones set by pave and prongs on flat, domed, round and banded metal, run
// through `vorlik model` as a user runs it: what the setting command says is
// held is what checks says is held, and the piece still casts as one closed
// part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// A dome: the cap of a ball of radius `radius` standing `rise` high over z = 0.
json dome(double radius, double rise) {
    return json::array({{{"command", "sphere"}, {"center", {0, 0, rise - radius}}, {"radius", radius}},
                        {{"command", "box"}, {"corner", {-30, -30, 0}}, {"size", {60, 60, 30}}},
                        {{"command", "intersection"}, {"ids", {"$1.id", "$2.id"}}}});
}

json ball() { return json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}}}); }

json plate() { return json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {20, 10, 2}}}}); }

// A plain band, 20 mm across the outside, 1.5 mm thick, 4 mm wide.
json band() {
    return json::array({{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 10}, {"height", 4}},
                        {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 8.5}, {"height", 6}},
                        {{"command", "difference"}, {"ids", {"$1.id"}}, {"cutters", {"$2.id"}}}});
}

class SettingGrips : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("setting_grips");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Runs the piece's commands, then `more`, then checks; the results.
    json run(json commands, const json& more) const {
        for (const json& c : more) commands.push_back(c);
        commands.push_back({{"command", "checks"}});
        const fs::path file = dir / "commands.json";
        vorlik_test::writeFile(file, commands.dump());
        const auto r = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", file.string()}, dir);
        EXPECT_EQ(r.status, 0) << r.err << r.out.substr(0, 600);
        const json summary = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(summary.is_object() && summary.contains("results")) << r.out.substr(0, 600);
        return summary.is_object() ? summary.value("results", json::array()) : json::array();
    }
    static const json& row(const json& checks, const std::string& name) {
        static const json none;
        for (const json& r : checks["checks"])
            if (r["check"] == name) return r;
        ADD_FAILURE() << "no " << name << " row";
        return none;
    }
    // The ids of the stones checks lists as not held.
    static std::set<std::string> loose(const json& checks) {
        std::set<std::string> ids;
        for (const json& s : row(checks, "stones_held").value("stones", json::array())) ids.insert(s["id"]);
        return ids;
    }
    static void castsAsOnePiece(const json& checks, const std::string& name) {
        EXPECT_EQ(row(checks, "watertight")["ok"], true) << name;
        EXPECT_EQ(row(checks, "one_piece")["ok"], true) << name;
        EXPECT_EQ(row(checks, "closed_metal")["ok"], true) << name;
    }
    fs::path dir;
};

TEST_F(SettingGrips, PaveCallsHeldWhatChecksCallsHeld) {
    struct Case {
        std::string name;
        json piece;
        json pave;  // the keys beyond id
    };
    // The packed fields on the steep domes and the ball with large stones
    // are laid out in a stretched flat map: some of their stones are loose,
    // and the command must say so as checks does.
    const std::vector<Case> cases = {
        {"steep dome, packed 1.5", dome(4, 2), {{"size", 1.5}, {"layout", "packed"}, {"face_points", {{0, 0, 2}}}}},
        {"steep dome, packed 2.5", dome(4, 2), {{"size", 2.5}, {"layout", "packed"}, {"face_points", {{0, 0, 2}}}}},
        {"dome, packed 1.0", dome(8, 3), {{"size", 1.0}, {"layout", "packed"}, {"face_points", {{0, 0, 3}}}}},
        {"dome, deeper bite", dome(8, 3), {{"size", 1.3}, {"prongs", {{"bite", 0.35}}}, {"face_points", {{0, 0, 3}}}}},
        {"low dome, packed 2.5", dome(20, 2), {{"size", 2.5}, {"layout", "packed"}, {"face_points", {{0, 0, 2}}}}},
        {"ball, rings 1.3", ball(), {{"size", 1.3}}},
        {"ball, packed 3", ball(), {{"size", 3}, {"layout", "packed"}}},
        {"plate, 1.3", plate(), {{"size", 1.3}, {"face_points", {{10, 5, 2}}}}},
        {"plate, deeper bite", plate(), {{"size", 1.3}, {"prongs", {{"bite", 0.35}}}, {"face_points", {{10, 5, 2}}}}},
        {"band, 1.3", band(), {{"size", 1.3}, {"face_points", {{10, 0, 2}}}}},
    };
    for (const Case& c : cases) {
        json pave{{"command", "pave"}, {"id", "$" + std::to_string(c.piece.size()) + ".id"}};
        pave.update(c.pave);
        const json results = run(c.piece, json::array({pave}));
        ASSERT_EQ(results.size(), c.piece.size() + 2) << c.name;
        const json& paved = results[c.piece.size()];
        const json& checks = results.back();
        ASSERT_EQ(paved["ok"], true) << c.name << paved.dump().substr(0, 400);
        const json& support = paved["support"];
        const std::size_t stones = paved["ids"].size();
        ASSERT_GT(stones, 0u) << c.name;
        const std::set<std::string> notHeld = loose(checks);
        EXPECT_EQ(support["held"].get<std::size_t>() + support["not_held"].get<std::size_t>(), stones) << c.name;
        EXPECT_EQ(support["not_held"].get<std::size_t>(), notHeld.size()) << c.name;
        EXPECT_EQ(support["failures"].size(), notHeld.size()) << c.name;
        std::size_t counted = 0;
        for (const auto& [grips, n] : support["grips"].items()) counted += n.get<std::size_t>();
        EXPECT_EQ(counted, stones) << c.name;
        for (const json& f : support["failures"]) {
            EXPECT_FALSE(f["failures"].empty()) << c.name;
            EXPECT_LT(f["grips"].get<int>(), 3 + (f["opening"].get<int>() > 150 ? 99 : 0)) << c.name;
        }
        // A stone the check finds loose is one of the command's own.
        std::set<std::string> own;
        for (const json& id : paved["ids"]) own.insert(id);
        for (const std::string& id : notHeld) EXPECT_TRUE(own.count(id)) << c.name;
        castsAsOnePiece(checks, c.name);
    }
}

struct Point {
    double x = 0, y = 0, z = 0;
};

Point pointOf(const json& xyz) { return {xyz[0].get<double>(), xyz[1].get<double>(), xyz[2].get<double>()}; }

double apart(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// A band of `height` mm round the Z axis, 12 mm across and 1 mm thick.
json narrowBand(double height) {
    return json::array({{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 6}, {"height", height}},
                        {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 5}, {"height", height + 2}},
                        {{"command", "difference"}, {"ids", {"$1.id"}}, {"cutters", {"$2.id"}}}});
}

TEST_F(SettingGrips, RingBeadsNameTheStonesTheyHoldInTheSavedPiece) {
    // One ring of stones round a narrow band, and two rings round a wider
    // one, where beads between the rings grip stones of both.
    for (const double height : {1.6, 2.8}) {
        const std::string name = "band " + std::to_string(height);
        json commands = narrowBand(height);
        commands.push_back({{"command", "pave"},
                            {"id", "$3.id"},
                            {"size", 1.0},
                            {"layout", "rings"},
                            {"face_points", {{6, 0, height / 2}}}});
        const fs::path batch = dir / "ring.json", saved = dir / "ring.3dm";
        vorlik_test::writeFile(batch, commands.dump());
        const auto made =
            vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", batch.string(), "-o", saved.string()}, dir);
        ASSERT_EQ(made.status, 0) << name << made.err << made.out.substr(0, 600);
        const json madeSummary = json::parse(made.out.substr(made.out.find('{')), nullptr, false);
        ASSERT_TRUE(madeSummary.is_object()) << name << made.out.substr(0, 600);
        const json& support = madeSummary["results"].back()["support"];

        const fs::path look = dir / "look.json";
        vorlik_test::writeFile(look, json::array({{{"command", "list"}}, {{"command", "checks"}}}).dump());
        const auto opened =
            vorlik_test::runProgram(VORLIK_EXE, {"model", "--open", saved.string(), "--run", look.string()}, dir);
        ASSERT_EQ(opened.status, 0) << name << opened.err << opened.out.substr(0, 600);
        const json summary = json::parse(opened.out, nullptr, false);
        ASSERT_TRUE(summary.is_object() && summary["results"].size() == 2) << name << opened.out.substr(0, 600);
        const json& objects = summary["results"][0]["objects"];
        const json& checks = summary["results"][1];

        std::map<std::string, Point> stones;
        for (const json& o : objects)
            if (o.value("layer_name", "").rfind("Gem", 0) == 0 && o.value("type", "") == "block")
                stones[o["id"].get<std::string>()] = pointOf(o["origin"]);
        ASSERT_GT(stones.size(), 20u) << name;
        std::map<std::string, int> namedBy;
        std::size_t beads = 0;
        for (const json& o : objects) {
            double d = 0, h = 0, e = 0;
            if (std::sscanf(o.value("block", "").c_str(), "Bead prong d%lf h%lf e%lf", &d, &h, &e) != 3) continue;
            ++beads;
            std::set<std::string> holds;
            for (const json& id : o.value("holds", json::array())) holds.insert(id.get<std::string>());
            EXPECT_FALSE(holds.empty()) << name << ": a bead names no stone";
            const Point at = pointOf(o["origin"]);
            for (const auto& [id, centre] : stones) {
                // How far the bead's foot circle comes over the stone's
                // 1 mm girdle circle, the two taken at their centres.
                const double over = 0.5 + d / 2 - apart(at, centre);
                if (holds.count(id)) {
                    EXPECT_GT(over, 0) << name << ": a bead names a stone it does not reach";
                    ++namedBy[id];
                } else {
                    EXPECT_LT(over, 0.2) << name << ": a bead deep over a stone does not name it";
                }
            }
            for (const std::string& id : holds) EXPECT_TRUE(stones.count(id)) << name << ": names no stone of the piece";
        }
        EXPECT_GT(beads, 20u) << name;
        for (const auto& [id, centre] : stones) EXPECT_GE(namedBy[id], 2) << name << ": a stone named by too few beads";
        EXPECT_EQ(support.value("not_held", -1), 0) << name << support.dump().substr(0, 400);
        EXPECT_TRUE(loose(checks).empty()) << name << row(checks, "stones_held").dump().substr(0, 400);
    }
}

TEST_F(SettingGrips, ReprongCallsHeldWhatChecksCallsHeld) {
    struct Case {
        std::string name;
        json piece;
        json pave;
    };
    const std::vector<Case> cases = {
        {"steep dome, packed 1.5", dome(4, 2), {{"size", 1.5}, {"layout", "packed"}, {"face_points", {{0, 0, 2}}}}},
        {"dome, 1.3", dome(8, 3), {{"size", 1.3}, {"face_points", {{0, 0, 3}}}}},
        {"ball, packed 3", ball(), {{"size", 3}, {"layout", "packed"}}},
        {"plate, 1.3", plate(), {{"size", 1.3}, {"face_points", {{10, 5, 2}}}}},
    };
    for (const Case& c : cases) {
        const std::string piece = "$" + std::to_string(c.piece.size()) + ".id";
        json pave{{"command", "pave"}, {"id", piece}};
        pave.update(c.pave);
        const json results = run(c.piece, json::array({pave, {{"command", "reprong"}, {"id", piece}}}));
        ASSERT_EQ(results.size(), c.piece.size() + 3) << c.name;
        const json& reprong = results[c.piece.size() + 1];
        ASSERT_EQ(reprong["ok"], true) << c.name << reprong.dump().substr(0, 400);
        std::set<std::string> notHeld;
        for (const json& id : reprong["not_held"]) notHeld.insert(id);
        EXPECT_EQ(notHeld, loose(results.back())) << c.name;
        EXPECT_EQ(reprong["support"]["not_held"].get<std::size_t>(), notHeld.size()) << c.name;
        castsAsOnePiece(results.back(), c.name);
    }
}

TEST_F(SettingGrips, ClawsHoldTheirStoneOnDomesPlatesAndBalls) {
    struct Case {
        std::string name;
        json piece;
        json at;
        double size;
        bool on;  // the claws stand on the piece's surface
    };
    // Claws that stand square to a dome lean away from the stone; those of
    // a large stone have their feet well above its girdle.
    const std::vector<Case> cases = {
        {"steep dome top, 3 mm", dome(4, 2), {0, 0, 2}, 3, true},
        {"steep dome side, 5 mm", dome(4, 2), {1.5, 0, 2}, 5, true},
        {"dome top, 3 mm", dome(8, 3), {0, 0, 3}, 3, true},
        {"dome top, 1.5 mm", dome(8, 3), {0, 0, 3}, 1.5, true},
        {"dome side, 5 mm, claws off the surface", dome(8, 3), {1.5, 0, 3}, 5, false},
        {"plate, 4 mm", plate(), {10, 5, 2}, 4, false},
        {"plate, 6 mm on the surface", plate(), {10, 5, 2}, 6, true},
        {"ball, 3 mm", ball(), {0, 0, 5}, 3, true},
    };
    for (const Case& c : cases) {
        const std::string piece = "$" + std::to_string(c.piece.size()) + ".id";
        const std::string stone = "$" + std::to_string(c.piece.size() + 1) + ".id";
        json claws{{"command", "prongs"}, {"ids", {stone}}};
        if (c.on) claws["on"] = piece;
        const json results =
            run(c.piece, json::array({{{"command", "gem"}, {"at", c.at}, {"size", c.size}, {"on", piece}}, claws}));
        ASSERT_EQ(results.size(), c.piece.size() + 3) << c.name;
        ASSERT_EQ(results[c.piece.size() + 1]["ok"], true) << c.name;
        const json& checks = results.back();
        EXPECT_EQ(row(checks, "stones_held")["value"], 0) << c.name << row(checks, "stones_held").dump();
        EXPECT_EQ(row(checks, "prongs_on_metal")["ok"], true) << c.name;
        castsAsOnePiece(checks, c.name);
    }
}

TEST_F(SettingGrips, ClawsOfStonesSetCloseInARowHoldEveryStone) {
    // Gems laid along a curve touch or nearly touch: the facing claws of
    // neighbours fall together, and one claw at their mean would stand back
    // from both girdles.
    struct Case {
        std::string name;
        json piece;
        json curve;
        double size;
        int count;
    };
    const json around = {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 10}, {"plane", {{"x", {1, 0, 0}}, {"y", {0, 1, 0}}}}};
    const json half = {{"command", "arc"}, {"points", {{-8.66, 5, 2}, {0, 10, 2}, {8.66, 5, 2}}}};
    const json straight = {{"command", "line"}, {"from", {2, 5, 2}}, {"to", {18, 5, 2}}};
    const std::vector<Case> cases = {
        {"full band, 1.6 mm, four claws", band(), around, 1.6, 4},
        {"half band, 1.3 mm, four claws", band(), half, 1.3, 4},
        {"half band, 1.3 mm, six claws", band(), half, 1.3, 6},
        {"plate row, 1.5 mm, four claws", plate(), straight, 1.5, 4},
        {"plate row, 1.5 mm, two claws across", plate(), straight, 1.5, 2},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.piece.size();
        const std::string piece = "$" + std::to_string(n) + ".id";
        json curve = c.curve;
        if (curve["command"] == "circle") {
            // Round the band's outside, in its middle.
            curve["center"] = {0, 0, 2};
        }
        const json results = run(
            c.piece,
            json::array({curve,
                         {{"command", "gems_along_curve"}, {"curve", "$" + std::to_string(n + 1) + ".id"},
                          {"size", c.size}, {"on", piece}, {"prongs", false}},
                         {{"command", "prongs"}, {"ids", "$" + std::to_string(n + 2) + ".ids"}, {"on", piece},
                          {"count", c.count}}}));
        ASSERT_EQ(results.size(), n + 4) << c.name;
        ASSERT_EQ(results[n + 1].value("ok", false), true) << c.name << results[n + 1].dump().substr(0, 400);
        ASSERT_EQ(results[n + 2].value("ok", false), true) << c.name << results[n + 2].dump().substr(0, 400);
        EXPECT_GT(results[n + 1]["ids"].size(), 5u) << c.name;
        const json& held = row(results.back(), "stones_held");
        EXPECT_EQ(held["value"], 0) << c.name << held.dump().substr(0, 600);
        castsAsOnePiece(results.back(), c.name);
    }
}

TEST_F(SettingGrips, ClawsTakenAwayLeaveTheStoneLoose) {
    // The other side of the measure: two claws side by side do not hold.
    const json results = run(dome(8, 3), json::array({{{"command", "gem"}, {"at", {0, 0, 3}}, {"size", 3}, {"on", "$3.id"}},
                                                      {{"command", "prongs"}, {"ids", {"$4.id"}}, {"on", "$3.id"},
                                                       {"count", 2}, {"angle", 0}},
                                                      {{"command", "delete"}, {"ids", {"$5.ids.0"}}}}));
    ASSERT_EQ(results.size(), 7u);
    const json& held = row(results.back(), "stones_held");
    EXPECT_EQ(held["value"], 1) << held.dump();
    EXPECT_EQ(held["stones"][0]["grips"], 1);
}

TEST_F(SettingGrips, HaloBeadsOnACollarStandOnMetal) {
    struct Case {
        std::string name;
        double stone, small;  // the centre stone's and the halo stones' sizes
        bool seats;
        double sink;  // how far the beads' stems reach into the collar; less than 0 stands clear
        std::string alloy;
    };
    // The halo's beads stand a little over the collar laid under the halo
    // stones' girdles, their stems reaching down into it.
    const std::vector<Case> cases = {
        {"6 mm, seats, stems 0.16 in", 6, 1.2, true, 0.16, "18k_yellow"},
        {"6 mm, no seats, stems 0.16 in", 6, 1.2, false, 0.16, "14k_white"},
        {"5 mm, seats, stems 0.1 in", 5, 1.0, true, 0.1, "platinum_950"},
        {"4.5 mm, no seats, stems 0.3 in", 4.5, 1.1, false, 0.3, "silver_925"},
        {"6 mm, seats, beads 0.5 off", 6, 1.2, true, -0.5, "18k_yellow"},
        {"5 mm, no seats, beads 0.5 off", 5, 1.0, false, -0.5, "14k_white"},
    };
    const double top = (11.63 + 0.8128 * 7) / 2 + 1.7;
    for (const Case& c : cases) {
        const double girdle = top + 0.45 * c.stone + 0.7;
        // Where the halo stands its beads' feet, and its beads' embedding.
        const double foot = girdle - 0.1 * c.stone + 0.12 * c.small;
        const double collarTop = foot - 0.4 + c.sink;
        json commands = json::array(
            {{{"command", "ring_shank"}, {"size", 7}, {"width", 2.5}, {"thickness", 1.7}, {"width_top", 3.0}},
             {{"command", "gem"}, {"at", {0, 0, girdle}}, {"size", c.stone}, {"normal", {0, 0, 1}}},
             {{"command", "head"}, {"ids", "$2.id"}, {"claws", 4}},
             {{"command", "halo"}, {"ids", "$2.id"}, {"size", c.small}},
             {{"command", "cylinder"},
              {"center", {0, 0, collarTop - 0.9}},
              {"radius", c.stone / 2 + 0.25 + c.small + 0.35},
              {"height", 0.9}},
             {{"command", "cylinder"}, {"center", {0, 0, collarTop - 2}}, {"radius", 0.45 * c.stone}, {"height", 3}},
             {{"command", "difference"}, {"ids", {"$5.id"}}, {"cutters", {"$6.id"}}}});
        json more = json::array();
        if (c.seats) more.push_back({{"command", "seats"}, {"ids", "$4.ids"}, {"metal", "$7.id"}});
        more.push_back({{"command", "checks"}, {"alloy", c.alloy}});
        const json results = run(commands, more);
        ASSERT_EQ(results.size(), commands.size() + more.size() + 1) << c.name;
        for (const json& r : results) ASSERT_EQ(r["ok"], true) << c.name << r.dump().substr(0, 300);
        const json& checks = results.back();
        const json& beads = row(checks, "prongs_on_metal");
        if (c.sink > 0) {
            EXPECT_EQ(beads["ok"], true) << c.name << beads.dump().substr(0, 600);
            EXPECT_EQ(row(checks, "stones_held")["ok"], true) << c.name;
            castsAsOnePiece(checks, c.name);
        } else {
            // Every bead hangs: the inner ones over the head's edge only in part.
            EXPECT_EQ(beads["ok"], false) << c.name;
            EXPECT_EQ(beads["value"], results[3]["prongs"].size()) << c.name;
            ASSERT_TRUE(beads.contains("prongs")) << c.name;
            for (const json& b : beads["prongs"]) EXPECT_GE(b["off_edge"].get<double>(), 0.5) << c.name << b.dump();
        }
    }
}

TEST_F(SettingGrips, ChannelRailsRunAlongARowRoundABand) {
    struct Case {
        std::string name;
        double ringSize, thickness, width;
        double reach;  // degrees either side of the top; 180 for all round
        double stone, wall;
        int count;  // 0: as many as fit
    };
    // Rows curving round a ring, the stones close together, and a full ring.
    const std::vector<Case> cases = {
        {"US 8, 30 degrees, 1.5 mm", 8, 1.8, 3.0, 30, 1.5, 0.5, 0},
        {"US 8, 30 degrees, 1.6 mm, thin band", 8, 1.6, 3.0, 30, 1.6, 0.45, 0},
        {"US 8, 30 degrees, 2 mm, wide band", 8, 1.8, 3.6, 30, 2.0, 0.6, 0},
        {"US 6, 20 degrees, 1.2 mm", 6, 1.7, 2.6, 20, 1.2, 0.4, 0},
        {"US 8, all round, 42 of 1.5 mm", 8, 1.8, 3.0, 180, 1.5, 0.5, 42},
    };
    constexpr double kPi = 3.14159265358979323846;
    for (const Case& c : cases) {
        const double radius = (11.63 + 0.8128 * c.ringSize) / 2 + c.thickness;
        json curve;
        if (c.reach >= 180) {
            curve = {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", radius},
                     {"plane", {{"x", {1, 0, 0}}, {"y", {0, 0, 1}}}}};
        } else {
            const double a = c.reach * kPi / 180;
            curve = {{"command", "arc"},
                     {"points",
                      {{-radius * std::sin(a), 0, radius * std::cos(a)}, {0, 0, radius},
                       {radius * std::sin(a), 0, radius * std::cos(a)}}}};
        }
        json along{{"command", "gems_along_curve"}, {"curve", "$2.id"}, {"size", c.stone}, {"on", "$1.id"},
                   {"prongs", false}};
        if (c.count > 0) along["count"] = c.count;
        const json commands = json::array(
            {{{"command", "ring_shank"}, {"size", c.ringSize}, {"width", c.width}, {"thickness", c.thickness}},
             curve, along});
        const json more = json::array({{{"command", "channel"}, {"ids", "$3.ids"}, {"wall", c.wall}},
                                       {{"command", "measure"}, {"ids", "$4.ids"}},
                                       {{"command", "seats"}, {"ids", "$3.ids"}, {"metal", "$1.id"}}});
        const json results = run(commands, more);
        ASSERT_EQ(results.size(), 7u) << c.name;
        for (const json& r : results) ASSERT_EQ(r["ok"], true) << c.name << r.dump().substr(0, 300);
        const std::size_t stones = results[2]["ids"].size();
        ASSERT_GE(stones, 2u) << c.name;
        if (c.count > 0) {
            EXPECT_EQ(stones, std::size_t(c.count)) << c.name;
        }
        // Two closed rails, each at least as long as the stones side by side
        // (rails cut short of the end stones would not be), and alike.
        const json& rails = results[4]["objects"];
        ASSERT_EQ(rails.size(), 2u) << c.name;
        const double least = 0.9 * c.wall * (0.35 + 0.8) * c.stone * double(stones);
        for (const json& rail : rails) {
            EXPECT_EQ(rail["closed"], true) << c.name;
            EXPECT_EQ(rail["valid"], true) << c.name;
            EXPECT_EQ(rail["solids"], 1) << c.name;
            EXPECT_GT(rail["volume"].get<double>(), least) << c.name;
        }
        EXPECT_NEAR(rails[0]["volume"].get<double>(), rails[1]["volume"].get<double>(),
                    0.02 * rails[0]["volume"].get<double>())
            << c.name;
        const json& checks = results.back();
        EXPECT_EQ(row(checks, "stones_held")["value"], 0) << c.name << row(checks, "stones_held").dump();
        castsAsOnePiece(checks, c.name);
    }
}


// Rows round the axis of a ring, asked to face out from it: the rows are
// sought from the ring's centre, which meets the finger side of the band
// first. No stone may stand there, sunk in the band and facing out through
// its metal: the command sets stones only where they face out of the metal,
// or says that none fit.
TEST_F(SettingGrips, RingsRoundABandSetNoStoneInItsMetal) {
    struct Case {
        const char* name;
        json band;
        double size;
    };
    const Case cases[] = {
        {"18.3 mm across, 3.7 wide", {{"command", "ring_shank"}, {"inner_diameter", 18.3}, {"width", 3.7}, {"thickness", 1.8}},
         1.41},
        {"size 8, 3.4 wide", {{"command", "ring_shank"}, {"size", 8}, {"width", 3.4}, {"thickness", 1.7}}, 1.55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json commands = json::array(
            {c.band,
             {{"command", "pave"}, {"id", "$1.id"}, {"face_points", {{0, 0, 11}}}, {"size", c.size}, {"layout", "rings"},
              {"facing", "outward"}, {"axis", {0, 1, 0}}, {"center", {0, 0, 0}}},
             {{"command", "checks"}}});
        const fs::path file = dir / "commands.json";
        vorlik_test::writeFile(file, commands.dump());
        const auto r = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", file.string()}, dir);
        const json summary = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(summary.is_object() && summary.contains("results")) << r.err << r.out.substr(0, 600);
        const json& results = summary["results"];
        ASSERT_GE(results.size(), 2u);
        const json& paved = results[1];
        if (paved["ok"] != true) {
            EXPECT_NE(paved.value("error", "").find("no stones fit"), std::string::npos) << paved.dump();
            continue;
        }
        ASSERT_EQ(results.size(), 3u);
        const json& finger = row(results[2], "finger_clear");
        EXPECT_EQ(finger["ok"], true) << finger.dump();
        castsAsOnePiece(results[2], c.name);
    }
}

// Seats of pave go through metal thinner than the stones' reach, so that
// light comes in from behind: through a plate and a band, where the holes
// run side by side. Under a paved ball or dome the holes would converge and
// run into each other deep inside, hollowing its core: there the seats stay
// blind, and the piece casts whole with most of its metal.
TEST_F(SettingGrips, PaveSeatsGoThroughOnlyWhereTheirHolesStayApart) {
    struct Case {
        std::string name;
        json piece;
        json pave;  // the keys beyond id
        bool through;
    };
    const json flatDome = json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5.5}},
                                       {{"command", "box"}, {"corner", {-7, -7, -8}}, {"size", {14, 14, 8}}},
                                       {{"command", "difference"}, {"ids", {"$1.id"}}, {"cutters", {"$2.id"}}}});
    const std::vector<Case> cases = {
        {"plate 2 mm thick", plate(), {{"size", 1.3}, {"face_points", {{10, 5, 2}}}}, true},
        {"band 1.5 mm thick", band(), {{"size", 1.3}, {"face_points", {{10, 0, 2}}}}, true},
        {"ball", ball(), {{"size", 1.3}, {"layout", "packed"}, {"face_points", {{0, 0, 5}}}}, false},
        {"ball cut flat below its middle", flatDome, {{"size", 1.4}, {"face_points", {{0, 0, 5.5}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json pave{{"command", "pave"}, {"id", "$" + std::to_string(c.piece.size()) + ".id"}};
        pave.update(c.pave);
        const json results = run(c.piece, json::array({pave, {{"command", "list"}},
                                                        {{"command", "production"}, {"cut_seats", false}},
                                                        {{"command", "production"}}}));
        ASSERT_EQ(results.size(), c.piece.size() + 5);
        std::size_t cutters = 0;
        for (const json& o : results[c.piece.size() + 1]["objects"]) {
            if (o.value("layer_name", "") != "Cutters") continue;
            ++cutters;
            const std::string block = o.value("block", "");
            const auto at = block.find(" b");
            ASSERT_NE(at, std::string::npos) << block;
            const double bottom = std::stod(block.substr(at + 2));
            if (c.through) EXPECT_LE(bottom, -2.0) << block;
            else EXPECT_GT(bottom, -1.5) << block;
        }
        EXPECT_GT(cutters, 20u);
        const json& metal = results[c.piece.size() + 2];
        const json& cast = results[c.piece.size() + 3];
        EXPECT_EQ(cast["shells"], 1);
        EXPECT_EQ(cast["watertight"], true);
        EXPECT_GT(cast["volume_mm3"].get<double>(), 0.75 * metal["volume_mm3"].get<double>());
        castsAsOnePiece(results.back(), c.name);
    }
}

}  // namespace
