// Pieces set by command and cast, run through `vorlik model` as a user runs
// it: eternity bands set every way cast whole, a setting command run again
// on a piece that did not change leaves it as it was, the finger hole is
// judged on rings only, a casting that lost its metal is refused, not
// weighed, and copies standing in one place cast as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

class CastingRuns : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("casting_runs");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The command list run in one go; the results, or a failed test with
    // what the program said.
    json results(const json& commands, bool allOk = true) {
        const fs::path path = dir / "commands.json";
        std::ofstream(path, std::ios::binary) << commands.dump();
        const auto r = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", path.string()}, dir);
        const json summary = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(summary.is_object()) << r.err << r.out;
        if (!summary.is_object()) return json::array();
        if (allOk) {
            EXPECT_EQ(summary.value("ok", false), true) << r.out.substr(0, 4000);
        }
        return summary.value("results", json::array());
    }
    fs::path dir;
};

const json* row(const json& checks, const std::string& name) {
    for (const json& r : checks["checks"])
        if (r.value("check", "") == name) return &r;
    return nullptr;
}

// A US size 7 band 3 mm wide about the Y axis, outside radius about 10.6 mm.
json band() { return {{"command", "ring_shank"}, {"size", 7}, {"width", 3}, {"thickness", 1.8}}; }

// 1.5 mm stones along the band's outside: all round it, or over its top half.
json stonesAlong(bool full) {
    const json curve = full ? json{{"command", "circle"},
                                   {"center", {0, 0, 0}},
                                   {"radius", 10.62},
                                   {"plane", {{"x", {1, 0, 0}}, {"y", {0, 0, 1}}}}}
                            : json{{"command", "arc"}, {"points", {{-10.62, 0, 0}, {0, 0, 10.62}, {10.62, 0, 0}}}};
    return json::array({band(), curve,
                        {{"command", "gems_along_curve"}, {"curve", "$2.id"}, {"size", 1.5}, {"on", "$1.id"},
                         {"prongs", false}}});
}

struct Road {
    const char* name;
    json command;  // run on the stones of command 3 on the band of command 1
};

std::vector<Road> roads() {
    return {
        {"setter beads", {{"command", "row_prongs"}, {"ids", "$3.ids"}}},
        {"classic beads", {{"command", "row_prongs"}, {"ids", "$3.ids"}, {"style", "classic"}}},
        {"claws", {{"command", "prongs"}, {"ids", "$3.ids"}, {"on", "$1.id"}}},
        {"re-pronged like pave", {{"command", "reprong"}, {"on", "$1.id"}}},
        {"through seats", {{"command", "seats"}, {"ids", "$3.ids"}, {"metal", "$1.id"}}},
    };
}

// The casting of a set band is one closed shell holding nearly all of the
// band's metal, and checks says the same of it.
TEST_F(CastingRuns, EternityBandsSetEveryWayCastWhole) {
    for (const bool full : {true, false})
        for (const Road& road : roads()) {
            SCOPED_TRACE(std::string(full ? "full" : "half") + " eternity band, " + road.name);
            json commands = stonesAlong(full);
            commands.push_back(road.command);
            commands.push_back({{"command", "production"}});
            commands.push_back({{"command", "checks"}});
            const json r = results(commands);
            ASSERT_EQ(r.size(), commands.size());
            const json& production = r[4];
            EXPECT_GT(production.value("volume_mm3", 0.0), 250.0);
            EXPECT_EQ(production["shells"], 1);
            EXPECT_EQ(production["watertight"], true);
            const json& checks = r[5];
            EXPECT_DOUBLE_EQ(checks.value("volume_mm3", 0.0), production.value("volume_mm3", -1.0));
            for (const char* name : {"closed_metal", "one_piece", "watertight", "metal_kept"}) {
                const json* found = row(checks, name);
                ASSERT_NE(found, nullptr) << name;
                EXPECT_EQ((*found)["ok"], true) << found->dump();
            }
            EXPECT_EQ((*row(checks, "one_piece"))["value"], 1);
            // Seats take their stones' room and no more.
            EXPECT_GT((*row(checks, "metal_kept"))["value"].get<double>(), 0.8);
        }
}

// The seat cutters and the metal (sorted boxes), the prongs and the
// casting's volume: what a rerun must leave as it was.
struct Setting {
    std::vector<std::array<double, 6>> cutters, metal;
    std::size_t prongs = 0;
    double volume = 0;
};

Setting settingOf(const json& list, const json& production) {
    Setting s;
    for (const json& o : list["objects"]) {
        const std::string layer = o.value("layer_name", "");
        std::array<double, 6> box{};
        for (int k = 0; k < 6; ++k) box[std::size_t(k)] = o["bbox"][std::size_t(k)].get<double>();
        if (layer == "Cutters") s.cutters.push_back(box);
        else if (layer == "Metal") s.metal.push_back(box);
        else if (layer == "Prongs") ++s.prongs;
    }
    std::sort(s.cutters.begin(), s.cutters.end());
    std::sort(s.metal.begin(), s.metal.end());
    s.volume = production.value("volume_mm3", 0.0);
    return s;
}

void expectSameBoxes(const std::vector<std::array<double, 6>>& second, const std::vector<std::array<double, 6>>& first,
                     const char* what) {
    ASSERT_EQ(second.size(), first.size()) << what;
    for (std::size_t i = 0; i < first.size(); ++i)
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(second[i][k], first[i][k], 1e-6) << what << " " << i << " coordinate " << k;
}

TEST_F(CastingRuns, ASettingCommandRunAgainOnAnUnchangedPieceChangesNothing) {
    struct Case {
        std::string name;
        json piece;
        json command;
    };
    std::vector<Case> cases;
    for (const Road& road : roads()) cases.push_back({road.name, stonesAlong(false), road.command});
    // A row laid down a stroke on a plate 2 mm thick, its top at z = 0.
    cases.push_back({"rows down strokes",
                     json::array({{{"command", "box"}, {"corner", {-10, -3, -2}}, {"size", {20, 6, 2}}},
                                  {{"command", "line"}, {"from", {-8, 0, 0}}, {"to", {8, 0, 0}}}}),
                     {{"command", "set_rows"}, {"on", "$1.id"}, {"curves", {"$2.id"}}, {"size", 1.5}}});
    // Rails along the row, metal of their own rather than cutters or beads.
    cases.push_back({"channel rails", stonesAlong(false), {{"command", "channel"}, {"ids", "$3.ids"}, {"wall", 0.5}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json commands = c.piece;
        const std::size_t n = commands.size();
        commands.push_back({{"command", "list"}});
        for (int run = 0; run < 2; ++run) {
            commands.push_back(c.command);
            commands.push_back({{"command", "production"}});
            commands.push_back({{"command", "list"}});
        }
        commands.push_back({{"command", "checks"}});
        const json r = results(commands);
        ASSERT_EQ(r.size(), commands.size());
        const Setting before = settingOf(r[n], json::object());
        const Setting first = settingOf(r[n + 3], r[n + 2]), second = settingOf(r[n + 6], r[n + 5]);
        const json* overlapping = row(r.back(), "overlapping_stones");
        EXPECT_TRUE(overlapping == nullptr || (*overlapping)["ok"] == true) << overlapping->dump();
        EXPECT_GT(first.cutters.size() + first.prongs + first.metal.size(), before.metal.size())
            << "the command set nothing";
        expectSameBoxes(second.cutters, first.cutters, "cutter");
        expectSameBoxes(second.metal, first.metal, "metal");
        EXPECT_EQ(second.prongs, first.prongs);
        EXPECT_NEAR(second.volume, first.volume, 1e-6 * first.volume);
    }
}

// Whether stones or metal press on the finger is read on a ring only: a
// band of any setting whose finger hole is clear passes, a stone standing in
// the hole is named where it stands, and a hollow pendant round the origin
// has no finger hole to judge.
TEST_F(CastingRuns, TheFingerHoleIsJudgedOnRingsAndNotOnHollowPendants) {
    struct Case {
        const char* name;
        json commands;
        bool ring;
        int stones;  // in the finger hole
    };
    json pendant = json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 8}},
                                {{"command", "shell"}, {"id", "$1.id"}, {"thickness", 1}}});
    json outside = stonesAlong(false);
    outside.push_back({{"command", "row_prongs"}, {"ids", "$3.ids"}});
    const Case cases[] = {
        {"a plain band", json::array({band()}), true, 0},
        {"stones set round the band's outside", outside, true, 0},
        {"a stone standing in the finger hole",
         json::array({band(), {{"command", "gem"}, {"at", {0, 0, -7.6}}, {"size", 1.5}, {"normal", {0, 0, 1}}}}), true,
         1},
        {"a hollow pendant round the origin", pendant, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json commands = c.commands;
        commands.push_back({{"command", "checks"}});
        const json r = results(commands);
        ASSERT_EQ(r.size(), commands.size());
        const json* finger = row(r.back(), "finger_clear");
        if (!c.ring) {
            EXPECT_EQ(finger, nullptr) << finger->dump();
            continue;
        }
        ASSERT_NE(finger, nullptr);
        EXPECT_NE((*finger)["detail"].get<std::string>().find("inner diameter 17.30 mm"), std::string::npos)
            << finger->dump();
        EXPECT_EQ((*finger)["ok"], c.stones == 0) << finger->dump();
        EXPECT_EQ((*finger)["value"], c.stones);
        if (c.stones) {
            ASSERT_EQ((*finger)["stones"].size(), std::size_t(c.stones));
            EXPECT_NEAR((*finger)["stones"][0]["at"][2].get<double>(), -7.6, 1e-6);
        }
    }
}

// A 10 x 10 x 2 plate (200 mm3) and a cutting box on the Cutters layer
// taking the given share of it.
TEST_F(CastingRuns, ACastingThatLostItsMetalIsRefusedAndChecksFailIt) {
    struct Case {
        const char* name;
        double cutTo;  // the cutting box runs from x = -6 to here
        bool sound;
        const char* error;
    };
    const Case cases[] = {
        {"a seat-sized cut", -4.5, true, ""},
        {"under half the plate cut", -1, true, ""},
        {"most of the plate cut", 2, false, "the casting lost most of its metal"},
        {"the whole plate cut", 6, false, "the casting came out empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stl = dir / "casting.stl";
        fs::remove(stl);
        const json setup = json::array(
            {{{"command", "box"}, {"corner", {-5, -5, 0}}, {"size", {10, 10, 2}}},
             {{"command", "box"}, {"corner", {-6, -6, -1}}, {"size", {c.cutTo + 6, 12, 4}}, {"layer", "Cutters"}}});
        json commands = setup;
        commands.push_back({{"command", "checks"}});
        const json r = results(commands);
        ASSERT_EQ(r.size(), 3u);
        const json& checks = r[2];
        const json* kept = row(checks, "metal_kept");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ((*kept)["ok"], c.sound) << kept->dump();
        const double share = (c.cutTo > 5 ? 0.0 : 5 - std::max(c.cutTo, -5.0)) / 10;
        EXPECT_NEAR((*kept)["value"].get<double>(), share, 0.01);
        EXPECT_EQ((*row(checks, "one_piece"))["ok"], c.cutTo < 5) << checks.dump().substr(0, 2000);
        EXPECT_EQ((*row(checks, "watertight"))["ok"], c.cutTo < 5);

        commands = setup;
        commands.push_back({{"command", "production"}, {"path", stl.string()}});
        const json p = results(commands, c.sound);
        ASSERT_EQ(p.size(), 3u);
        if (c.sound) {
            EXPECT_NEAR(p[2].value("volume_mm3", 0.0), 200 * share, 0.5);
            EXPECT_TRUE(fs::exists(stl));
        } else {
            EXPECT_EQ(p[2]["ok"], false);
            EXPECT_NE(p[2].value("error", "").find(c.error), std::string::npos) << p[2].dump();
            EXPECT_FALSE(fs::exists(stl)) << "no file is written for a casting that lost its metal";
        }
    }
}

// The stones (ids and sorted boxes) and the metal's sorted boxes of a list.
struct StonesAndMetal {
    std::vector<std::string> ids;
    std::vector<std::array<double, 6>> stones, metal;
    std::size_t prongs = 0;
};

StonesAndMetal stonesAndMetalOf(const json& list) {
    StonesAndMetal s;
    for (const json& o : list["objects"]) {
        const std::string layer = o.value("layer_name", "");
        std::array<double, 6> box{};
        for (int k = 0; k < 6; ++k) box[std::size_t(k)] = o["bbox"][std::size_t(k)].get<double>();
        if (layer == "Gems") {
            s.ids.push_back(o.value("id", ""));
            s.stones.push_back(box);
        } else if (layer == "Metal") {
            s.metal.push_back(box);
        } else if (layer == "Prongs") {
            ++s.prongs;
        }
    }
    std::sort(s.ids.begin(), s.ids.end());
    std::sort(s.stones.begin(), s.stones.end());
    std::sort(s.metal.begin(), s.metal.end());
    return s;
}

// pave run again with the same keys over the stones it set: the layout is
// the same, its stones stand already, and where the first run took a stone
// out for want of beads the second finds the same lack of room. It sets
// nothing new, says why, and the piece saved again is the piece it was.
TEST_F(CastingRuns, PaveRunAgainOverItsOwnStonesSetsNothingNew) {
    struct Case {
        std::string name;
        json piece;  // its last command makes the metal
        json pave;   // without its id
    };
    const Case cases[] = {
        {"plate", json::array({{{"command", "box"}, {"corner", {-10, -5, -2}}, {"size", {20, 10, 2}}}}),
         {{"command", "pave"}, {"size", 1.5}, {"face_points", {{0, 0, 0}}}}},
        {"dome",
         json::array({{{"command", "arc"}, {"points", {{8, 0, 0}, {5.657, 0, 5.657}, {0, 0, 8}}}},
                      {{"command", "polyline"}, {"points", {{0, 0, 8}, {0, 0, 0}, {8, 0, 0}}}},
                      {{"command", "join"}, {"ids", {"$1.id", "$2.id"}}},
                      {{"command", "revolve"}, {"ids", "$3.id"}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}}}),
         {{"command", "pave"}, {"size", 1.5}, {"face_points", {{4, 0, 6.93}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (c.name + ".3dm");
        const fs::path path = dir / "commands.json";
        auto batch = [&](const json& commands, bool open) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << commands.dump();
            std::vector<std::string> words{"model"};
            if (open) words.insert(words.end(), {"--open", file.string()});
            words.insert(words.end(), {"--run", path.string(), "-o", file.string()});
            const auto r = vorlik_test::runProgram(VORLIK_EXE, words, dir);
            const json summary = json::parse(r.out, nullptr, false);
            EXPECT_TRUE(summary.is_object()) << r.err << r.out.substr(0, 2000);
            return summary.is_object() ? summary.value("results", json::array()) : json::array();
        };
        json commands = c.piece;
        const std::size_t n = commands.size();
        json pave = c.pave;
        pave["id"] = "$" + std::to_string(n) + ".id";
        commands.push_back(pave);
        commands.push_back({{"command", "list"}});
        const json first = batch(commands, false);
        ASSERT_EQ(first.size(), n + 2);
        ASSERT_EQ(first[n]["ok"], true) << first[n].dump().substr(0, 2000);
        const std::string metal = first[n - 1]["id"];
        const StonesAndMetal before = stonesAndMetalOf(first[n + 1]);
        ASSERT_FALSE(before.ids.empty());

        pave["id"] = metal;
        const json again = batch(json::array({pave}), true);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0]["ok"], false) << again[0].dump().substr(0, 2000);
        const std::string error = again[0].value("error", "");
        EXPECT_NE(error.find("no stones fit"), std::string::npos) << error;

        const json reopened = batch(json::array({{{"command", "list"}}}), true);
        ASSERT_EQ(reopened.size(), 1u);
        const StonesAndMetal after = stonesAndMetalOf(reopened[0]);
        EXPECT_EQ(after.ids, before.ids);
        EXPECT_EQ(after.prongs, before.prongs);
        expectSameBoxes(after.stones, before.stones, "stone");
        expectSameBoxes(after.metal, before.metal, "metal");
    }
}

// Copy i moved by `offset` along its own direction: every copy lies within
// the offset of the original.
json nudge(int i, double offset) {
    const double a = 2.399963 * i, z = std::cos(1.1 * i), r = std::sqrt(1 - z * z);
    return json::array({r * std::cos(a) * offset, r * std::sin(a) * offset, z * offset});
}

struct Shape {
    const char* name;
    json made;     // the commands that make one
    json copied;   // the ids of what each copy takes, as references into them
    double area;   // its surface, mm2: the volume a nudge may add is area x offset
};

const Shape kShapes[] = {
    {"ball", json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 1.5}}}), json::array({"$1.ids"}),
     28.3},
    {"plate", json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 2}}}}),
     json::array({"$1.ids"}), 280},
    {"set stone's metal",
     json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 2}}},
                  {{"command", "gem"}, {"at", {5, 5, 2}}, {"size", 3}, {"on", "$1.id"}}}),
     json::array({"$1.ids", "$2.ids", "$2.prongs.added"}), 300},
};

struct Read {
    double volume = 0;
    std::size_t shells = 0, triangles = 0;
};

Read readBack(const fs::path& path) {
    gw::Mesh mesh;
    std::string error;
    EXPECT_TRUE(gw::readMeshFile(path.string(), mesh, error)) << error;
    return {std::fabs(mesh.signedVolume()), mesh.shellCount(), mesh.triangleCount()};
}

// Metal standing in one place: copies of a ball, a plate and a set stone's
// metal, stacked or nudged, cast as one solid of one copy's volume, the file
// read back, the reply held against it and checks on the same metal saying
// the same. Per shape, in one model: the shape alone cast as the measure, then for
// each count and offset that many copies (the original among them) cast on
// their own by their ids, and checked.
TEST_F(CastingRuns, StackedAndNudgedCopiesCastAsOneSolidOfOneCopysVolume) {
    struct Stack {
        int count;
        double offset;
    };
    const Stack stacks[] = {{2, 0}, {2, 1e-3}, {30, 0}, {30, 1e-7}, {30, 1e-4}, {30, 1e-3}, {50, 1e-4}};
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        json commands = shape.made;
        const int made = int(commands.size());
        commands.push_back({{"command", "production"}, {"path", (dir / "one.stl").string()}, {"ids", shape.copied}});
        std::vector<int> castAt;  // the production command of each stack
        for (const Stack& s : stacks) {
            if (s.count == 50 && std::string(shape.name) == "ball") continue;  // the plate and the setting suffice
            // The ids of this stack: the original's, then each copy's.
            json ids = shape.copied;
            for (int i = 1; i < s.count; ++i) {
                for (const json& what : shape.copied) {
                    commands.push_back({{"command", "copy"}, {"ids", what}, {"by", nudge(i, s.offset)}});
                    ids.push_back("$" + std::to_string(commands.size()) + ".copies");
                }
            }
            const std::string file = "stack_" + std::to_string(castAt.size()) + ".stl";
            commands.push_back({{"command", "production"}, {"path", (dir / file).string()}, {"ids", ids}});
            castAt.push_back(int(commands.size()));
            commands.push_back({{"command", "checks"}, {"ids", ids}, {"quality", "casting"}});
        }
        const json r = results(commands);
        ASSERT_EQ(int(r.size()), int(commands.size()));
        const json& alone = r[size_t(made)];
        const Read one = readBack(dir / "one.stl");
        ASSERT_EQ(one.shells, 1u);
        EXPECT_NEAR(alone["volume_mm3"].get<double>(), one.volume, 1e-3);
        size_t k = 0;
        for (const Stack& s : stacks) {
            if (s.count == 50 && std::string(shape.name) == "ball") continue;
            SCOPED_TRACE(std::to_string(s.count) + " copies " + std::to_string(s.offset) + " mm apart");
            const json& cast = r[size_t(castAt[k] - 1)];
            const json& checked = r[size_t(castAt[k])];
            const Read read = readBack(dir / ("stack_" + std::to_string(k) + ".stl"));
            ++k;
            EXPECT_EQ(read.shells, 1u);
            EXPECT_NEAR(read.volume, one.volume, s.offset * shape.area + 1e-3);
            EXPECT_EQ(read.triangles, one.triangles);
            // The reply is the file's.
            EXPECT_EQ(cast["shells"], read.shells);
            EXPECT_EQ(cast["triangles"], read.triangles);
            EXPECT_NEAR(cast["volume_mm3"].get<double>(), read.volume, 1e-3);
            // checks on the same metal agrees and finds it one piece.
            EXPECT_DOUBLE_EQ(checked.value("volume_mm3", 0.0), cast.value("volume_mm3", -1.0));
            for (const json& row : checked["checks"])
                if (row["check"] == "one_piece" || row["check"] == "watertight") EXPECT_TRUE(row["ok"]) << row.dump();
        }
    }
}

}  // namespace

namespace {

// Thirty plates of different heights on one footprint, each nudged by a
// ten-thousandth of a micron: the casting is the tallest plate, one closed
// solid, as the file read back and checks on the same metal say.
TEST_F(CastingRuns, PlatesOfDifferentHeightsNudgedByAHairCastAsTheTallest) {
    const int count = 30;
    json commands = json::array();
    json ids = json::array();
    for (int i = 0; i < count; ++i) {
        const json corner = i == 0 ? json::array({0, 0, 0}) : nudge(i, 1e-7);
        commands.push_back({{"command", "box"}, {"corner", corner}, {"size", {10, 10, 2 + 0.1 * i}}});
        ids.push_back("$" + std::to_string(commands.size()) + ".ids");
    }
    commands.push_back({{"command", "production"}, {"path", (dir / "plates.stl").string()}, {"ids", ids}});
    commands.push_back({{"command", "checks"}, {"ids", ids}, {"quality", "casting"}});
    const json r = results(commands);
    ASSERT_EQ(int(r.size()), int(commands.size()));
    const json& cast = r[size_t(count)];
    const json& checked = r[size_t(count) + 1];
    const Read read = readBack(dir / "plates.stl");
    const double tallest = 10 * 10 * (2 + 0.1 * (count - 1));
    EXPECT_EQ(read.shells, 1u);
    EXPECT_NEAR(read.volume, tallest, 1e-3);
    EXPECT_EQ(cast["shells"], read.shells);
    EXPECT_NEAR(cast["volume_mm3"].get<double>(), read.volume, 1e-3);
    EXPECT_DOUBLE_EQ(checked.value("volume_mm3", 0.0), cast.value("volume_mm3", -1.0));
    for (const json& row : checked["checks"])
        if (row["check"] == "one_piece" || row["check"] == "watertight") EXPECT_TRUE(row["ok"]) << row.dump();
}

}  // namespace
