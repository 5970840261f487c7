// A recipe piece built, saved and opened as a model as a user opens it:
// what the build's validation says of the casting (one piece, watertight,
// the parts cast on their own, the weight) is what `checks` and
// `production` say of the opened file. Tiers on posts and hinged or linked
// bails are cast as parts of their own and soldered or hung on after; the
// file keeps them apart only by the layers their metal lies on.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using vorlik_test::checkRow;
using vorlik_test::hasCheckRow;

// One case of the suite. `ops` goes into the recipe as it stands, so each op must come after the
// ops whose ids it names, as in the list below. `name` ends up in the gtest name, so it must be
// unique and made of letters, digits or underscores.
struct Piece {
    const char* name;
    const char* metal;
    json ops;
    bool productionFirst = false;  // run production before checks
};

// `more` holds the optional keys and is taken by value, so the caller's object is left alone. The
// fixed keys are written last and win over the same key in `more`.
json shape(const char* id, const char* type, double width, json more = json::object()) {
    more["id"] = id;
    more["op"] = "shape";
    more["type"] = type;
    more["width"] = width;
    return more;
}

json tier(const char* id, const char* profile, double thickness, json more = json::object()) {
    more["id"] = id;
    more["op"] = "tier";
    more["profile"] = profile;
    more["thickness"] = thickness;
    return more;
}

// Made to be passed as the `more` of tier(), which then adds its own keys. The two sets do not
// overlap, so neither overwrites the other.
json onPosts(const char* below, json more = json::object()) {
    more["on"] = below;
    more["mount"] = "posts";
    return more;
}

// Pieces cast as parts beside ordinary ones, in several metals, the
// commands run in either order.
const std::vector<Piece>& pieces() {
    static const std::vector<Piece> list = {
        {"StarOnPostsOverADisc", "silver_925",
         {shape("disc", "circle", 22), tier("base", "disc", 1.5),
          shape("star", "star", 16, {{"sides", 5}, {"inner_ratio", 0.5}, {"corner_radius", 0.6}}),
          tier("top", "star", 1.2, onPosts("base", {{"standoff", 0.8}, {"post_diameter", 1.0}}))}},
        // The top tier's posts stand in post holes cut into the middle
        // tier, itself a part on posts.
        {"ThreeTiersEachOnPosts", "14k_white",
         {shape("c", "rect", 24, {{"height", 16}}), tier("b", "c", 1.5), shape("e", "ellipse", 18, {{"height", 12}}),
          tier("m", "e", 1.2, onPosts("b")),
          shape("s", "star", 10, {{"sides", 6}, {"inner_ratio", 0.55}}), tier("t", "s", 1.0, onPosts("m"))},
         true},
        {"SquareOnFourGivenPosts", "18k_rose",
         {shape("c", "rect", 20, {{"height", 20}}), tier("b", "c", 1.5), shape("r", "rect", 12, {{"height", 12}}),
          tier("t", "r", 1.0,
               onPosts("b", {{"posts", {{-4, -4}, {4, 4}, {-4, 4}, {4, -4}}}, {"post_diameter", 1.2}}))}},
        {"HeartOnPostsOverPave", "18k_white",
         {shape("c", "circle", 22), tier("b", "c", 1.6), shape("h", "heart", 12),
          tier("t", "h", 1.2, onPosts("b", {{"standoff", 1.2}})),
          {{"id", "p"}, {"op", "pave"}, {"on", "b"}, {"size", 1.2}}}},
        {"HingedBail", "18k_yellow",
         {shape("c", "circle", 18), tier("b", "c", 2.5),
          {{"id", "bail"},
           {"op", "bail"},
           {"on", "b"},
           {"lugs", {{"thickness", 0.8}, {"gap", 0.15}, {"pin", 0.8}, {"wall", 0.6}}}}},
         true},
        // The loop is cast apart and hung through a flat ring on the piece.
        {"LoopThroughARing", "14k_rose",
         {shape("c", "circle", 16), tier("b", "c", 2.0),
          {{"id", "ring"}, {"op", "bail"}, {"on", "b"}, {"hole_axis", "z"}},
          {{"id", "loop"}, {"op", "bail"}, {"on", "b"}, {"through", "ring"}}}},
        {"HangingBailOnAHeart", "14k_yellow",
         {shape("h", "heart", 16), tier("b", "h", 2.0), {{"id", "bail"}, {"op", "bail"}, {"on", "b"}}}},
        {"HollowStar", "14k_white",
         {shape("s", "star", 24, {{"sides", 5}, {"inner_ratio", 0.5}}),
          tier("b", "s", 3.0, {{"hollow", {{"wall", 0.8}, {"top", 1.0}}}})}},
        {"RingWithAHead", "platinum_950",
         {{{"id", "r"}, {"op", "ring_shank"}, {"size", 7}}, {{"id", "h"}, {"op", "head"}, {"on", "r"}, {"size", 6.5}}}},
        // Letters apart: the build and the file both find two pieces.
        {"LettersApart", "silver_925",
         {{{"id", "t"}, {"op", "text"}, {"text", "Mia"}, {"height", 14}}, tier("b", "t", 1.4)}},
    };
    return list;
}

// The build's side of the comparison. `castingParts` keeps the order of the build's report, since
// the test pairs its entries with the production files by index.
struct Built {
    json validation;  // the build's checks, by name
    json castingParts = json::array();
    double grams = 0;
};

// The opened file's side: one result per command, stored by what it is and not by when it ran.
struct Opened {
    json checks;
    json production;
};

// The sign of the volume depends on which way the triangles wind, so only its size is compared. An
// unreadable file records a failure and counts as 0, which lets the caller carry on with its other
// parts.
double volumeOf(const fs::path& stl) {
    gw::Mesh mesh;
    std::string error;
    if (!gw::readMeshFile(stl.string(), mesh, error)) {
        ADD_FAILURE() << stl << ": " << error;
        return 0;
    }
    return std::fabs(mesh.signedVolume());
}

// gtest finds this by argument-dependent lookup and prints the case's name; otherwise it would
// print the struct's raw bytes.
void PrintTo(const Piece& piece, std::ostream* out) { *out << piece.name; }

class RecipeParts : public ::testing::TestWithParam<Piece> {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("recipe_parts");
        // A fatal failure here makes gtest skip the test body, so nothing is built without a
        // folder to hold it.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // With an error code remove_all reports a failed clean-up here instead of throwing, and
        // the test's result does not depend on it.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Returns false instead of asserting, because gtest's fatal assertions need a void function;
    // the test asserts on the result. The exit status is not looked at: a report with a
    // `validation` is what counts.
    bool build(const Piece& piece, Built& out) {
        const json recipe = {{"name", "piece"}, {"metal", piece.metal}, {"ops", piece.ops}};
        const fs::path file = dir / "piece.json";
        vorlik_test::writeFile(file, recipe.dump());
        const vorlik_test::Outcome built = vorlik_test::runProgram(
            VORLIK_EXE, {"build", file.string(), "-o", dir.string(), "--formats", "3dm,stl"}, dir);
        // With exceptions off, broken output parses to a discarded value, which is not an object
        // and so fails the test below.
        const json report = json::parse(built.out, nullptr, false);
        if (!report.is_object() || !report.contains("validation")) {
            ADD_FAILURE() << built.err << built.out.substr(0, 1000);
            return false;
        }
        out.validation = json::object();
        // Turns the list of checks into an object keyed by check name, so the test can look one up
        // directly. Were a name to come twice, the later entry would stay.
        for (const json& check : report["validation"].value("checks", json::array()))
            out.validation[check.value("check", "")] = check;
        out.castingParts = report.at("report").value("casting_parts", json::array());
        out.grams = report.at("report").at("metal").value("weight_grams_selected", 0.0);
        return true;
    }

    // Needs the piece.3dm that build() left in `dir`, so it must run second.
    bool open(const Piece& piece, Opened& out) {
        const json checks = {{"command", "checks"}};
        const json production = {{"command", "production"}, {"path", (dir / "cast.stl").string()}, {"parts", "files"}};
        // Both orders are tried, so a command that changed what the other one sees would show up
        // as a disagreement.
        const json commands =
            piece.productionFirst ? json::array({production, checks}) : json::array({checks, production});
        const fs::path run = dir / "look.json";
        vorlik_test::writeFile(run, commands.dump());
        const vorlik_test::Outcome opened = vorlik_test::runProgram(
            VORLIK_EXE, {"model", "--open", (dir / "piece.3dm").string(), "--run", run.string()}, dir);
        EXPECT_EQ(opened.status, 0) << opened.err << opened.out.substr(0, 1000);
        const json summary = json::parse(opened.out, nullptr, false);
        if (!summary.is_object() || !summary.contains("results") || summary["results"].size() != 2) {
            ADD_FAILURE() << opened.out.substr(0, 1000);
            return false;
        }
        // Results come in the order of the commands: with production first, checks are at 1 and
        // production at 0.
        out.checks = summary["results"][piece.productionFirst ? 1 : 0];
        out.production = summary["results"][piece.productionFirst ? 0 : 1];
        return true;
    }

    fs::path dir;
};

TEST_P(RecipeParts, TheOpenedPieceCastsAsTheBuildSays) {
    const Piece& piece = GetParam();
    Built built;
    Opened opened;
    ASSERT_TRUE(build(piece, built));
    ASSERT_TRUE(open(piece, opened));
    const json& checks = opened.checks;

    // Agreement is tested, not success: a piece both sides call broken passes. The defaults are
    // opposite on purpose, so an `ok` missing from both rows does not count as agreement.
    EXPECT_EQ(checkRow(checks, "one_piece").value("ok", false), built.validation["one_piece"].value("ok", true))
        << checkRow(checks, "one_piece").dump() << "\nbuild: " << built.validation["one_piece"].dump();
    EXPECT_EQ(checkRow(checks, "watertight").value("ok", false),
              built.validation["production_watertight"].value("ok", true));
    // The build does not have to report a wall check, so thin metal is compared just when it did.
    if (built.validation.contains("min_wall")) {
        EXPECT_EQ(checkRow(checks, "thin_metal").value("ok", false), built.validation["min_wall"].value("ok", true));
    }
    const double grams = checks.value("weight_grams", 0.0);
    // Two percent plus 0.02 g: a 5 g piece may differ by 0.12 g. The fixed part keeps very light
    // pieces from failing on rounding.
    EXPECT_NEAR(grams, built.grams, 0.02 * built.grams + 0.02);

    // The build's first part is the piece itself; the others are cast apart.
    std::vector<std::string> apart;
    // Starting at 1 also copes with an empty list, which leaves `apart` empty.
    for (std::size_t i = 1; i < built.castingParts.size(); ++i)
        apart.push_back(built.castingParts[i].value("part", ""));
    std::vector<std::string> castApart;
    for (const json& part : opened.production.value("cast_parts", json::array()))
        castApart.push_back(part.value("part", ""));
    // Compares names and order together; the volume loop below relies on that order.
    EXPECT_EQ(castApart, apart) << opened.production.dump().substr(0, 1000);
    EXPECT_EQ(hasCheckRow(checks, "parts_apart"), !apart.empty());
    if (!apart.empty()) {
        EXPECT_TRUE(checkRow(checks, "parts_apart").value("ok", false)) << checkRow(checks, "parts_apart").dump();
        // Each part's casting file holds the metal the build cast for it.
        const json paths = opened.production.value("part_paths", json::array());
        // Fatal, because the loop indexes `paths` by the positions in `apart`.
        ASSERT_EQ(paths.size(), apart.size()) << opened.production.dump().substr(0, 1000);
        for (std::size_t i = 0; i < apart.size(); ++i) {
            // `apart` leaves out the piece itself, so its entry 0 belongs to casting part 1 and to
            // paths[0].
            const double want = built.castingParts[i + 1].value("volume_mm3", 0.0);
            // For a part of 100 mm3 this allows 2.5 mm3 either way.
            EXPECT_NEAR(volumeOf(paths[i].value("path", "")), want, 0.02 * want + 0.5) << apart[i];
        }
        // The main casting file must hold the piece's own metal alone: a separate part left in it
        // would add its volume here.
        const double piece = built.castingParts[0].value("volume_mm3", 0.0);
        EXPECT_NEAR(volumeOf(dir / "cast.stl"), piece, 0.02 * piece + 0.5);
    } else {
        // With nothing cast apart, production writes the single casting file and lists no part
        // files.
        EXPECT_FALSE(opened.production.contains("part_paths"));
        EXPECT_TRUE(fs::exists(dir / "cast.stl"));
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, RecipeParts, ::testing::ValuesIn(pieces()),
                         [](const ::testing::TestParamInfo<Piece>& info) { return std::string(info.param.name); });

}  // namespace
