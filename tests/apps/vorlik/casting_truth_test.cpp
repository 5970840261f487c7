// Every road that writes or judges a casting tells the same truth: the STL
// is the production casting or nothing, a saved piece is judged by its
// casting checks, weighed by its casting, and shown in the alloy each
// object carries. Run through `vorlik`, `vorlik model` and `vorlik mcp` as
// a user runs them, each case judged by the files and the next command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CastingTruth : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("casting_truth");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    vorlik_test::Outcome run(const std::vector<std::string>& words) {
        return vorlik_test::runProgram(VORLIK_EXE, words, dir);
    }
    // Runs the commands on a new model and saves it to `out`.
    json model(const json& commands, const fs::path& out, const fs::path& open = {}) {
        const fs::path list = dir / "commands.json";
        std::ofstream(list, std::ios::binary) << commands.dump();
        std::vector<std::string> words = {"model", "--run", list.string(), "-o", out.string()};
        if (!open.empty()) words.insert(words.begin() + 1, {"--open", open.string()});
        const auto r = run(words);
        return json::parse(r.out, nullptr, false);
    }
    // The piece of the commands saved as a .3dm.
    fs::path saved(const json& commands, const std::string& name) {
        const fs::path path = dir / (name + ".3dm");
        const json summary = model(commands, path);
        EXPECT_EQ(summary.value("ok", false), true) << summary.dump().substr(0, 2000);
        return path;
    }
    fs::path dir;
};

json band() { return {{"command", "ring_shank"}, {"size", 7}, {"width", 3}, {"thickness", 1.8}}; }

// Stones over the band's top half, held by their prongs or loose.
json bandWithStones(bool prongs) {
    return json::array({band(),
                        {{"command", "arc"}, {"points", {{-10.62, 0, 0}, {0, 0, 10.62}, {10.62, 0, 0}}}},
                        {{"command", "gems_along_curve"}, {"curve", "$2.id"}, {"size", 1.5}, {"on", "$1.id"},
                         {"prongs", prongs}}});
}

// A plate whose cutter takes most of it: production refuses the casting.
json lostMetal() {
    return json::array({{{"command", "box"}, {"corner", {-5, -5, 0}}, {"size", {10, 10, 2}}},
                        {{"command", "box"}, {"corner", {-6, -6, -1}}, {"size", {8, 12, 4}}, {"layer", "Cutters"}}});
}

double stlVolume(const fs::path& path) {
    gw::Mesh mesh;
    std::string error;
    if (!gw::readMeshFile(path.string(), mesh, error)) return -1;
    return std::abs(mesh.signedVolume());
}

enum class Target { Link, Folder, Fifo, LostMetal };

// The MCP server saving the .3dm as a session's model to `stl`; its answer.
json mcpSave(const fs::path& dir, const fs::path& piece, const fs::path& stl) {
    const fs::path in = dir / "calls.jsonl", out = dir / "answers.jsonl";
    std::ofstream lines(in, std::ios::binary);
    lines << json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                  {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()},
                              {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}}.dump() << "\n";
    lines << json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                  {"params", {{"name", "model_open"}, {"arguments", {{"path", piece.string()}}}}}}.dump() << "\n";
    lines << json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                  {"params", {{"name", "model_save"}, {"arguments", {{"path", stl.string()}}}}}}.dump() << "\n";
    lines.close();
    const std::string command = std::string("'") + VORLIK_EXE + "' mcp < '" + in.string() + "' > '" + out.string() +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return json();
    std::ifstream answers(out);
    json last;
    for (std::string line; std::getline(answers, line);) {
        json a = json::parse(line, nullptr, false);
        if (a.is_object() && a.value("id", 0) == 3) last = a;
    }
    return last;
}

}  // namespace

// Every casting road, with a link, a folder and a FIFO planted at the target
// and with a casting that lost its metal: a link is replaced by the joined,
// seat-cut casting (its old file untouched); anything else fails with status
// 2 (isError on the server) and writes no file.
TEST_F(CastingTruth, EveryCastingRoadWritesTheCastingOrNothing) {
    const fs::path piece = saved(bandWithStones(true), "piece");
    const fs::path lost = saved(lostMetal(), "lost");
    // The casting as production writes it, to measure the roads against.
    const fs::path reference = dir / "reference.stl";
    ASSERT_EQ(run({"export", piece.string(), "--stl", reference.string()}).status, 0);
    const double castVolume = stlVolume(reference);
    ASSERT_GT(castVolume, 100);

    const char* roads[] = {"build", "export", "model", "mcp"};
    const Target targets[] = {Target::Link, Target::Folder, Target::Fifo, Target::LostMetal};
    int n = 0;
    for (const char* road : roads)
        for (const Target target : targets) {
            const std::string name = std::string(road) + "_" + std::to_string(++n);
            SCOPED_TRACE(name);
            const fs::path folder = dir / name;
            fs::create_directories(folder);
            const fs::path input = target == Target::LostMetal ? lost : piece;
            // build names its STL after the input.
            const fs::path stl = std::string(road) == "build" ? folder / (input.stem().string() + ".stl")
                                                              : folder / "cast.stl";
            const fs::path linked = folder / "linked.txt";
            if (target == Target::Link) {
                std::ofstream(linked) << "keep";
                fs::create_symlink(linked, stl);
            } else if (target == Target::Folder) {
                fs::create_directory(stl);
            } else if (target == Target::Fifo) {
                ASSERT_EQ(mkfifo(stl.c_str(), 0600), 0);
            }
            int status = -1;
            bool isError = false;
            if (std::string(road) == "build") {
                status = run({"build", input.string(), "-o", folder.string(), "--formats", "stl"}).status;
            } else if (std::string(road) == "export") {
                status = run({"export", input.string(), "--stl", stl.string()}).status;
            } else if (std::string(road) == "model") {
                const json s = model(json::array(), stl, input);
                status = s.is_object() && s.value("ok", false) ? 0 : 2;
            } else {
                const json answer = mcpSave(folder, input, stl);
                ASSERT_TRUE(answer.is_object());
                isError = answer["result"].value("isError", false);
                status = isError ? 2 : 0;
            }
            if (target == Target::Link) {
                EXPECT_EQ(status, 0);
                EXPECT_FALSE(fs::is_symlink(fs::symlink_status(stl))) << "the link itself is replaced";
                EXPECT_NEAR(stlVolume(stl), castVolume, castVolume * 1e-6) << "the joined, seat-cut casting";
                EXPECT_EQ(vorlik_test::slurp(linked), "keep") << "the link is never followed";
            } else {
                EXPECT_EQ(status, 2);
                const fs::file_status now = fs::symlink_status(stl);
                if (target == Target::LostMetal) EXPECT_FALSE(fs::exists(now)) << "no file for a refused casting";
                if (target == Target::Folder) EXPECT_TRUE(fs::is_directory(now));
                if (target == Target::Fifo) EXPECT_TRUE(fs::is_fifo(now));
            }
        }
}

// A saved piece with loose stones fails build and validate by its casting
// checks; held, it passes both; validate lists the file's own rows first.
TEST_F(CastingTruth, ASavedPieceIsJudgedByItsCastingChecks) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "loose");
        const fs::path piece = saved(bandWithStones(held), held ? "held" : "loose");
        const auto validated = run({"validate", piece.string()});
        EXPECT_EQ(validated.status, 0);
        const json v = json::parse(validated.out, nullptr, false);
        ASSERT_TRUE(v.is_object()) << validated.out;
        EXPECT_EQ(v["checks"][0]["check"], "open_polysurfaces");
        bool stonesHeld = false, rowSeen = false;
        for (const json& row : v["checks"])
            if (row["check"] == "stones_held") rowSeen = true, stonesHeld = row["ok"].get<bool>();
        EXPECT_TRUE(rowSeen);
        EXPECT_EQ(stonesHeld, held);
        EXPECT_EQ(v["ok"], held);
        const auto built = run({"build", piece.string(), "-o", (dir / "out").string(), "--formats", "3dm"});
        EXPECT_EQ(built.status, held ? 0 : 2) << built.err;
        EXPECT_EQ(built.err.find("check failed: stones_held") != std::string::npos, !held) << built.err;
    }
}

// The shipped examples' own .3dm files validate, their rails included.
TEST_F(CastingTruth, TheShippedExamplesValidate) {
    for (const char* example : {"eternity_band", "solitaire_ring", "name_pendant", "hollow_heart"}) {
        SCOPED_TRACE(example);
        const fs::path recipe = fs::path(VORLIK_SOURCE_DIR) / "examples" / (std::string(example) + ".json");
        ASSERT_EQ(run({"build", recipe.string(), "-o", dir.string(), "--formats", "3dm"}).status, 0);
        const auto r = run({"validate", (dir / (std::string(example) + ".3dm")).string()});
        const json v = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v["ok"], true) << v.dump();
    }
}

// An edited piece is weighed as it casts: the report of the saved file and
// of the file build made from it give the weight of the casting STL.
TEST_F(CastingTruth, AnEditedPieceWeighsItsCasting) {
    const fs::path piece = saved(bandWithStones(true), "piece");
    // One stone deleted: its prongs and seat go with it.
    const json listed = model(json::array({{{"command", "list"}}}), dir / "same.3dm", piece);
    std::string stone;
    for (const json& o : listed["results"][0]["objects"])
        if (o.value("layer_name", "") == "Gems") stone = o.value("id", "");
    ASSERT_FALSE(stone.empty());
    const fs::path edited = dir / "edited.3dm";
    ASSERT_EQ(model(json::array({{{"command", "delete"}, {"ids", {stone}}}}), edited, piece).value("ok", false), true);
    const fs::path stl = dir / "edited.stl";
    ASSERT_EQ(run({"export", edited.string(), "--stl", stl.string()}).status, 0);
    const double cast = stlVolume(stl);
    ASSERT_GT(cast, 100);
    ASSERT_EQ(run({"build", edited.string(), "-o", (dir / "out").string(), "--formats", "3dm"}).status, 0);
    for (const fs::path& file : {edited, dir / "out" / "edited.3dm"}) {
        const json report = json::parse(run({"report", file.string()}).out, nullptr, false);
        ASSERT_TRUE(report.is_object());
        EXPECT_NEAR(report["metal"]["volume_mm3"].get<double>(), cast, 0.01 + cast * 1e-4) << file;
        EXPECT_FALSE(report["metal"].contains("note")) << "not the parts added up";
    }
}

// An alloy set on a paved piece's metal goes to its beads; the report weighs
// it in that alloy and an unknown alloy is refused with the known names.
TEST_F(CastingTruth, SettingMetalTakesTheAlloySetOnItsMetal) {
    const fs::path piece = saved(bandWithStones(true), "piece");
    const json listed = model(json::array({{{"command", "list"}}}), dir / "same.3dm", piece);
    std::string metal;
    for (const json& o : listed["results"][0]["objects"])
        if (o.value("layer_name", "") == "Metal") metal = o.value("id", "");
    ASSERT_FALSE(metal.empty());
    const fs::path white = dir / "white.3dm";
    ASSERT_EQ(model(json::array({{{"command", "set"}, {"ids", {metal}}, {"metal", "18k_white"}}}), white, piece)
                  .value("ok", false),
              true);
    const json after = model(json::array({{{"command", "list"}},
                                          {{"command", "production"}, {"alloy", "18k_yelow"}}}),
                             dir / "again.3dm", white);
    int beads = 0, white18 = 0;
    for (const json& o : after["results"][0]["objects"]) {
        if (o.value("layer_name", "") != "Prongs") continue;
        ++beads;
        const json info = model(json::array({{{"command", "info"}, {"ids", {o["id"]}}}}), dir / "i.3dm", white);
        if (info["results"][0]["objects"][0].dump().find("18k_white") != std::string::npos) ++white18;
        if (beads >= 3) break;
    }
    EXPECT_GT(beads, 0);
    EXPECT_EQ(white18, beads) << "the beads take the alloy of the metal they stand on";
    const std::string refused = after["results"][1].value("error", "");
    EXPECT_NE(refused.find("unknown alloy"), std::string::npos) << refused;
    EXPECT_NE(refused.find("18k_yellow"), std::string::npos) << "the known names are given";
    const json report = json::parse(run({"report", white.string()}).out, nullptr, false);
    EXPECT_EQ(report["metal"].value("alloy", ""), "18k_white");

    // The .glb of the piece before and after: every metal material after is
    // the one colour of the white metal, and none is the colour it had.
    const auto metalColours = [&](const fs::path& from, const std::string& name) {
        const fs::path glb = dir / name;
        const auto o = run({"export", from.string(), "--glb", glb.string()});
        EXPECT_EQ(o.status, 0) << o.err;
        std::ifstream in(glb, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::vector<double>> colours;
        if (bytes.size() < 20) return colours;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 12, 4);
        const json gltf = json::parse(std::string(bytes.data() + 20, std::min<std::size_t>(length, bytes.size() - 20)),
                                      nullptr, false);
        for (const json& m : gltf.value("materials", json::array()))
            if (m.value("name", "") == "metal")
                colours.push_back(m["pbrMetallicRoughness"]["baseColorFactor"].get<std::vector<double>>());
        return colours;
    };
    const auto before = metalColours(piece, "before.glb");
    const auto whites = metalColours(white, "white.glb");
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(whites.empty());
    for (const auto& c : whites) EXPECT_EQ(c, whites.front()) << "one alloy on every metal batch";
    for (const auto& c : before) EXPECT_NE(c, whites.front()) << "no batch keeps the colour it had";
}
