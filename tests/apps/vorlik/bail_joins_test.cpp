// Bails of every style at the tips and sides of drops, discs and bars, run
// through `vorlik model` as a user runs them: a bail joined to the piece is
// one casting with it (checks one_piece, the STL's shells), a hinged bail's
// loop is the one part cast on its own, and a place whose metal the lugs
// cannot reach is refused rather than left standing off the piece.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using vorlik_test::checkRow;

// A drop: a round body of radius 6 under a tip whose top stands at y = 10,
// the tip a circle of the given radius (0: a point), as a closed polyline.
json dropOutline(double tip) {
    json points = json::array();
    for (int k = 0; k <= 24; ++k) {
        const double a = (20 - k * 220.0 / 24) * std::numbers::pi / 180;
        points.push_back({6 * std::cos(a), 6 * std::sin(a)});
    }
    for (int k = 0; k <= (tip > 0 ? 16 : 0); ++k) {
        const double a = (160 - k * 140.0 / 16) * std::numbers::pi / 180;
        points.push_back(tip > 0 ? json{tip * std::cos(a), 10 - tip + tip * std::sin(a)} : json{0, 10});
    }
    return {{"command", "polyline"}, {"points", points}, {"closed", true}};
}

struct Piece {
    const char* name;
    json outline;
    json tipAt, tipUp, sideAt, sideUp;
};

const std::vector<Piece>& pieces() {
    static const std::vector<Piece> list = {
        {"Drop", dropOutline(3), {0, 10, 1.25}, {0, 1, 0}, {6, 0, 1.25}, {1, 0, 0}},
        {"Disc", {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 7}}, {0, 7, 1.25}, {0, 1, 0},
         {-7, 0, 1.25}, {-1, 0, 0}},
        {"Bar", {{"command", "rectangle"}, {"corner", {-3, -12}}, {"opposite", {3, 12}}}, {0, 12, 1.25}, {0, 1, 0},
         {3, 0, 1.25}, {1, 0, 0}},
    };
    return list;
}

struct Style {
    const char* name;
    json keys;
};

const std::vector<Style>& styles() {
    static const std::vector<Style> list = {
        {"Hinged", json::object()},
        {"HingedTab", {{"hinge", "tab"}}},
        {"Round", {{"hinged", false}}},
        {"Band", {{"hinged", false}, {"style", "band"}}},
        {"Flat", {{"flat", true}}},
        {"Hanging", {{"style", "hanging"}}},
    };
    return list;
}

struct Case {
    std::string name;
    const Piece* piece;
    bool tip;
    const Style* style;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Piece& p : pieces())
        for (const bool tip : {true, false})
            for (const Style& s : styles())
                all.push_back({std::string(p.name) + (tip ? "Tip" : "Side") + s.name, &p, tip, &s});
    return all;
}

// The number of shells (connected triangle sets) of a binary STL.
long long stlShells(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t count = 0;
    in.read(header, 80);
    in.read(reinterpret_cast<char*>(&count), 4);
    std::vector<std::array<float, 9>> tris(count);
    for (auto& t : tris) {
        char record[50];
        in.read(record, 50);
        std::memcpy(t.data(), record + 12, 36);
    }
    if (!in) return -1;
    // Union-find over vertices welded by their exact coordinates.
    std::map<std::array<float, 3>, std::size_t> ids;
    std::vector<std::size_t> parent;
    auto find = [&](std::size_t a) {
        while (parent[a] != a) a = parent[a] = parent[parent[a]];
        return a;
    };
    for (const auto& t : tris) {
        std::size_t v[3];
        for (int k = 0; k < 3; ++k) {
            const std::array<float, 3> p{t[3 * k], t[3 * k + 1], t[3 * k + 2]};
            auto [it, added] = ids.emplace(p, parent.size());
            if (added) parent.push_back(parent.size());
            v[k] = it->second;
        }
        parent[find(v[1])] = find(v[0]);
        parent[find(v[2])] = find(v[0]);
    }
    long long roots = 0;
    for (std::size_t i = 0; i < parent.size(); ++i) roots += find(i) == i;
    return roots;
}

class BailJoins : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("bail_joins");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Runs the commands; the summary's results.
    json run(const json& commands) {
        const fs::path file = dir / "piece.json";
        vorlik_test::writeFile(file, commands.dump());
        const vorlik_test::Outcome ran = vorlik_test::runProgram(
            VORLIK_EXE, {"model", "--run", file.string(), "-o", (dir / "piece.3dm").string()}, dir);
        const json summary = json::parse(ran.out, nullptr, false);
        EXPECT_TRUE(summary.is_object() && summary.contains("results")) << ran.err << ran.out.substr(0, 500);
        return summary.is_object() ? summary.value("results", json::array()) : json::array();
    }
    fs::path dir;
};

TEST_P(BailJoins, CastsAsOnePieceWithTheBailsOwnParts) {
    const Case& c = GetParam();
    json bail = {{"command", "bail"}, {"id", "$2.id"}, {"at", c.tip ? c.piece->tipAt : c.piece->sideAt},
                 {"up", c.tip ? c.piece->tipUp : c.piece->sideUp}};
    bail.update(c.style->keys);
    const fs::path stl = dir / "piece.stl";
    const json results = run(json::array({c.piece->outline,
                                          {{"command", "extrude"}, {"ids", "$1"}, {"distance", 2.5}},
                                          bail,
                                          {{"command", "production"}, {"path", stl.string()}},
                                          {{"command", "checks"}}}));
    ASSERT_EQ(results.size(), 5u) << results.dump().substr(0, 1500);
    for (const json& r : results) ASSERT_TRUE(r.value("ok", false)) << r.dump().substr(0, 800);
    const json& checks = results[4];
    const long long parts = static_cast<long long>(checks.value("cast_parts", json::array()).size());
    const json& onePiece = checkRow(checks, "one_piece");
    EXPECT_TRUE(onePiece.value("ok", false)) << onePiece.dump();
    EXPECT_EQ(onePiece.value("value", -1), 1 + parts) << onePiece.dump();
    EXPECT_EQ(results[3].value("shells", -1), 1 + parts);
    EXPECT_EQ(stlShells(stl), 1 + parts) << "the casting STL falls into other pieces";
    EXPECT_TRUE(fs::exists(dir / "piece.3dm"));
}

INSTANTIATE_TEST_SUITE_P(Places, BailJoins, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The default hinged bail joined after paving: its lugs reach the drop's
// edge where it curves away under them (a tip of radius 3, and one of
// radius 1 off which the lugs' feet used to stand) and the paved piece
// casts as one with the loop apart; on a pointed tip, where the lugs would
// hang far past any metal, it is refused as a notch seat refuses such a
// place.
TEST_F(BailJoins, AfterPavingTheLugsReachTheEdgeOrTheBailIsRefused) {
    const fs::path stl = dir / "piece.stl";
    for (const double tip : {3.0, 1.0}) {
        SCOPED_TRACE(tip);
        const json results =
            run(json::array({dropOutline(tip),
                             {{"command", "extrude"}, {"ids", "$1"}, {"distance", 2.5}},
                             {{"command", "pave"}, {"id", "$2.id"}, {"face_points", {{0, 0, 2.5}}}, {"size", 1.3}},
                             {{"command", "bail"}, {"id", "$2.id"}, {"at", {0, 10, 1.25}}},
                             {{"command", "production"}, {"path", stl.string()}},
                             {{"command", "checks"}}}));
        ASSERT_EQ(results.size(), 6u) << results.dump().substr(0, 1500);
        for (const json& r : results) ASSERT_TRUE(r.value("ok", false)) << r.dump().substr(0, 800);
        const json& onePiece = checkRow(results[5], "one_piece");
        EXPECT_TRUE(onePiece.value("ok", false)) << onePiece.dump();
        EXPECT_EQ(onePiece.value("value", -1), 2);
        EXPECT_EQ(results[4].value("shells", -1), 2);
        EXPECT_EQ(stlShells(stl), 2);
    }

    const json results = run(json::array({dropOutline(0),
                                          {{"command", "extrude"}, {"ids", "$1"}, {"distance", 2.5}},
                                          {{"command", "bail"}, {"id", "$2.id"}, {"at", {0, 10, 1.25}}}}));
    ASSERT_EQ(results.size(), 3u) << results.dump().substr(0, 1500);
    EXPECT_FALSE(results[2].value("ok", true));
    EXPECT_NE(results[2].value("error", "").find("no place near 'at' with metal either side for the lugs"),
              std::string::npos)
        << results[2].dump();
}

}  // namespace
