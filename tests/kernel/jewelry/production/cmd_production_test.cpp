// production and checks: the casting mesh, its measures and files, and the
// rows that say whether a piece will cast.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh_files.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/jewelry/production/cmd_production.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "kernel/stones/catalogue.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Lends the jewelry commands and the object meshers once for the whole test program. GoogleTest
// calls an environment's SetUp before the first test, so a fixture can rely on both being in
// place.
class CastingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        kernel::lendObjectMeshers();
    }
};
// The initializer registers the environment while static objects are set up, before the tests
// start. GoogleTest takes ownership of the object, so the pointer must not be deleted here; the
// constant exists to make the registration happen.
const ::testing::Environment* const kCasting = ::testing::AddGlobalTestEnvironment(new CastingEnvironment);

Mesh boxMesh(const Point3& lo, const Point3& hi) { return Solid::box(BoundingBox(lo, hi)).mesh(); }

// A tube round the Y axis: inner and outer radius, width along Y.
Mesh tubeAboutY(double inner, double outer, double width, int n = 192) {
    // Each of the n steps adds four vertices in a fixed order: inner at -Y, inner at +Y, outer at
    // -Y, outer at +Y. The index lambda below depends on that order.
    Mesh m;
    for (int i = 0; i < n; ++i) {
        // The angle runs from +Z towards +X. The walls are flat between steps, so with 192 steps
        // an inner radius of 8.5 shrinks to about 8.4989 at mid-facet, and a diameter measured
        // there still prints as 17.00.
        const double t = 2 * std::numbers::pi * i / n;
        for (double r : {inner, outer})
            for (double y : {-width / 2, width / 2}) m.addVertex(r * std::sin(t), y, r * std::cos(t));
    }
    // Turns step, ring (0 inner, 1 outer) and side (0 at -Y, 1 at +Y) into a vertex index; step 2,
    // outer, +Y gives 2*4 + 2 + 1 = 11. The modulo sends step n back to step 0, which closes the
    // tube on shared vertices.
    auto v = [&](int i, int ring, int side) { return std::uint32_t(((i % n) * 4) + ring * 2 + side); };
    for (int i = 0; i < n; ++i) {
        const int j = i + 1;
        // outer wall faces out, inner wall faces the axis, the two sides face ±Y
        m.addTri(v(i, 1, 0), v(j, 1, 0), v(j, 1, 1)), m.addTri(v(i, 1, 0), v(j, 1, 1), v(i, 1, 1));
        // The inner wall is wound the opposite way to the outer one, and the two sides opposite to
        // each other, so that all faces agree on which side is out.
        m.addTri(v(i, 0, 0), v(j, 0, 1), v(j, 0, 0)), m.addTri(v(i, 0, 0), v(i, 0, 1), v(j, 0, 1));
        m.addTri(v(i, 0, 0), v(j, 0, 0), v(j, 1, 0)), m.addTri(v(i, 0, 0), v(j, 1, 0), v(i, 1, 0));
        m.addTri(v(i, 0, 1), v(j, 1, 1), v(j, 0, 1)), m.addTri(v(i, 0, 1), v(i, 1, 1), v(j, 1, 1));
    }
    // A closed mesh wound inside out has a negative signed volume. Flipping it then gives outward
    // faces whichever way the loops above were wound.
    if (m.signedVolume() < 0) m.flip();
    return m;
}

// Gives each test an empty folder for its files and short helpers to add meshes, send commands and
// pick one row out of a checks reply.
class Production : public JewelryTest {
protected:
    fs::path folder;
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folder.
        folder = fs::temp_directory_path() / ("vorlik_production_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would make the tests that look for
        // absent files fail, so it is cleared first.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Adds a copy of the mesh as a model object and returns its id; the caller's mesh is untouched
    // and can be added again. The tests call it between begin and commit. The user string is set
    // just for a named part, and that is what makes the tests' bails and earring backs count as
    // parts.
    std::string add(const Mesh& mesh, int layer = 0, const std::string& name = "", const std::string& part = "") {
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        attributes->layerIndex = layer;
        attributes->name = name;
        if (!part.empty()) attributes->userStrings.set("vorlik.part", part);
        return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
    }
    // Returns the index of the named layer, for use as the layer argument of add().
    int layer(const std::string& name, const Color& colour = kMetalColour) {
        auto r = run();
        return r->ensureLayer(name, colour);
    }
    json cmd(json request) { return model.command(request); }
    // Returns a reference into the reply, so the reply must outlive it; a temporary reply is good
    // for one expression only. A row that is not there comes back as a static null, which lets
    // tests ask is_null() to see that a check was left out.
    static const json& row(const json& result, const std::string& name) {
        static const json none;
        for (const json& r : result["checks"])
            if (r["check"] == name) return r;
        return none;
    }
};

TEST_F(Production, MeasuresJoinsAndReuses) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    const int cutters = layer("Cutters", kCuttersColour);
    const int prongs = layer("Prongs", kProngsColour);
    // A seat cutter on a hidden layer still cuts; a prong standing in it is not cut.
    add(boxMesh({2, 2, 1}, {4, 4, 3}), cutters);
    // The prong starts at z = 0.5, below the seat floor the cutter leaves at z = 1. It therefore
    // still stands in metal after the cut, and plate and prong come out as one shell.
    add(boxMesh({2.5, 2.5, 0.5}, {3, 3, 3}), prongs);
    // Two chips of 0.005 mm³ beside the piece are dropped.
    add(boxMesh({20, 0, 0}, {20.5, 0.1, 0.1}));
    add(boxMesh({30, 0, 0}, {30.5, 0.1, 0.1}));
    run()->hideLayer(cutters);
    model.commit(json::object());

    const json first = cmd({{"command", "production"}});
    ASSERT_TRUE(first["ok"]) << first.dump();
    // The cutter overlaps the plate by 2 x 2 x 1 = 4. The prong then shows from the seat floor at
    // z = 1 up to z = 3, which is 0.5 x 0.5 x 2 = 0.5, so 196.5 in all.
    const double expected = 200 - 4 + 0.25 * 2.0;  // plate less the seat, the prong above the plate's cut top
    EXPECT_NEAR(first["volume_mm3"].get<double>(), expected, 1e-4);
    // The dropped chips must be missing from the volume too: one of them is 0.005, fifty times the
    // tolerance above.
    EXPECT_EQ(first["specks_removed"], 2);
    EXPECT_EQ(first["cutters"], 1);
    EXPECT_EQ(first["shells"], 1);
    EXPECT_TRUE(first["watertight"]);
    EXPECT_EQ(first["alloy"], "14k_yellow");
    // Dividing by 1000 turns mm³ into cm³, so that the density gives grams.
    EXPECT_NEAR(first["weight_grams"].get<double>(), expected / 1000 * findAlloy("14k_yellow")->density, 1e-9);
    EXPECT_EQ(first["weight_grams_by_alloy"].size(), alloys().size());
    EXPECT_TRUE(first["timing_ms"].contains("gather"));
    EXPECT_TRUE(first["timing_ms"].contains("join"));
    EXPECT_FALSE(first.contains("path"));

    // An alloy the catalogue does not know weighs nothing: refused, with
    // the names it knows.
    const json unknown = model.command({{"command", "production"}, {"alloy", "unobtainium"}});
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_NE(unknown.value("error", std::string()).find("unknown alloy \"unobtainium\""), std::string::npos);
    EXPECT_NE(unknown.value("error", std::string()).find("14k_white"), std::string::npos);

    // The alloy changes the weight but not the mesh, so both the gathered objects and the join are
    // reused. The name is matched whatever its case and is reported as the catalogue spells it.
    const json again = cmd({{"command", "production"}, {"alloy", "18K_White"}});
    EXPECT_TRUE(again["timing_ms"].contains("gather_reused"));
    EXPECT_TRUE(again["timing_ms"].contains("join_reused"));
    EXPECT_EQ(again["alloy"], "18k_white");

    // Leaving the seats uncut changes what is gathered, so the earlier result cannot serve. The
    // plate now keeps its full 200 and the prong shows above z = 2 only: 0.25 x 1.
    const json uncut = cmd({{"command", "production"}, {"cut_seats", false}});
    EXPECT_TRUE(uncut["timing_ms"].contains("gather"));
    EXPECT_NEAR(uncut["volume_mm3"].get<double>(), 200 + 0.25 * 1.0, 1e-4);
}

TEST_F(Production, FailuresAndOpenObjects) {
    // With nothing in the model the message ends here; the list of open objects is added when
    // there are some to name.
    EXPECT_EQ(cmd({{"command", "production"}})["error"], "no closed metal objects");
    model.begin("build");
    Mesh sheet;
    sheet.addVertex(0, 0, 0), sheet.addVertex(1, 0, 0), sheet.addVertex(0, 1, 0);
    // A single triangle has three free edges, the smallest mesh that is not a closed solid.
    sheet.addTri(0, 1, 2);
    const std::string open = add(sheet);
    const int cutters = layer("Cutters", kCuttersColour);
    const std::string openCutter = add(sheet, cutters);
    model.commit(json::object());
    // The same sheet also lies on the cutter layer, yet just the metal one is listed: open cutters
    // are reported apart from open metal.
    EXPECT_EQ(cmd({{"command", "production"}})["error"], "no closed metal objects (open: [\"" + open + "\"])");
    // There is still no closed metal at this point, so this answer shows that the quality is
    // judged before the metal is.
    EXPECT_EQ(cmd({{"command", "production"}, {"quality", "fine"}})["error"], "quality must be casting or display");

    model.begin("more");
    const std::string hidden = add(boxMesh({0, 0, 0}, {1, 1, 1}));
    model.commit(json::object());
    ASSERT_TRUE(cmd({{"command", "hide"}, {"ids", hidden}})["ok"]);
    // rfind with position 0 matches at the start only, so this tests the beginning of the message
    // and leaves out the list of open objects after it. The closed box does not count while it is
    // hidden.
    EXPECT_EQ(cmd({{"command", "production"}})["error"].get<std::string>().rfind("no closed metal objects", 0), 0u);
    // Naming ids does two things here: it reaches the hidden box, and it leaves out the open sheet
    // that would otherwise make the call fail.
    const json limited = cmd({{"command", "production"}, {"ids", json::array({hidden})}});
    ASSERT_TRUE(limited["ok"]) << limited.dump();
    EXPECT_NEAR(limited["volume_mm3"].get<double>(), 1, 1e-9);
    // A seat cutter that cannot be closed is named: its seat is missing.
    EXPECT_EQ(limited["open_cutters"], json::array({openCutter}));
    const json checks = cmd({{"command", "checks"}, {"ids", json::array({hidden})}});
    const json& closed = row(checks, "closed_metal");
    // The box itself is closed, so the open cutter alone makes this row fail. The cutter is
    // considered although it is not among the ids.
    EXPECT_FALSE(closed["ok"]);
    EXPECT_EQ(closed["value"], 1);
    EXPECT_EQ(closed["open_cutters"], json::array({openCutter}));

    const json badParts = cmd({{"command", "production"}, {"ids", json::array({hidden})},
                               {"path", (folder / "x.stl").string()}, {"parts", "loose"}});
    EXPECT_EQ(badParts["error"], "parts is apart, files or assembled");
}

TEST_F(Production, AddTwiceKeepsOneMeshAndIsOneStep) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {2, 2, 2}));
    model.commit(json::object());
    const json first = cmd({{"command", "production"}, {"add", true}});
    ASSERT_TRUE(first["ok"]) << first.dump();
    const json second = cmd({{"command", "production"}, {"add", true}});
    ASSERT_TRUE(second["ok"]) << second.dump();
    int meshes = 0;
    // Counts by name over the whole model, because a second mesh beside the first would not show
    // in the reply to the second call.
    for (const std::string& id : model.allObjectIds(true))
        if (model.component(id)->attributes.name == "Production mesh (watertight metal)") ++meshes;
    EXPECT_EQ(meshes, 1);
    // The id in the second reply must belong to the mesh that is in the model now, not to one that
    // was replaced.
    ASSERT_TRUE(model.component(second["id"].get<std::string>()));
    // The production layer is never gathered again.
    const json third = cmd({{"command", "production"}});
    EXPECT_NEAR(third["volume_mm3"].get<double>(), 8, 1e-9);
    // The volume could not show a mistake alone, since the added mesh fills the same 8 mm³ as the
    // box. Gathering it again would make this count 2.
    EXPECT_EQ(third["metal_objects"], 1);
}

// A dry run measures what it would write or add and leaves the files, the
// model and its history as they were; what it refuses it refuses as the
// real run does.
TEST_F(Production, ADryRunWritesAndAddsNothing) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {2, 2, 2}));
    model.commit(json::object());
    // This file exists before the dry runs, so its content and not its presence tells whether one
    // of them wrote over it.
    const fs::path kept = folder / "kept.stl";
    { std::ofstream(kept) << "earlier casting"; }
    struct Case {
        const char* what;
        json request;
        fs::path file;  // must not be there afterwards (empty: none)
    };
    // The requests leave out the command and the dry_run flag, which the loop adds to each. The
    // cases without a file name have no new file to look for; the kept file is read back after
    // every case.
    const Case cases[] = {
        {"a new file", {{"path", (folder / "new.stl").string()}}, folder / "new.stl"},
        {"part files", {{"path", (folder / "ring.stl").string()}, {"parts", "files"}}, folder / "ring.stl"},
        {"an existing file", {{"path", kept.string()}}, {}},
        {"added to the model", {{"add", true}}, {}},
        {"added and written", {{"add", true}, {"path", (folder / "both.stl").string()}}, folder / "both.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json request = c.request;
        request["command"] = "production";
        request["dry_run"] = true;
        // Object count, undo steps and revision are taken anew for each case, so a failure points
        // at the case that changed the model.
        const std::size_t objects = model.allObjectIds(true).size();
        const std::size_t steps = model.undoStack.size();
        const std::uint64_t revision = model.revision;
        const json r = cmd(request);
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        EXPECT_EQ(r["dry_run"], true);
        EXPECT_NEAR(r["volume_mm3"].get<double>(), 8, 1e-9);
        // A path or an id in the reply would tell the caller of a file or an object that does not
        // exist.
        EXPECT_FALSE(r.contains("path"));
        EXPECT_FALSE(r.contains("id"));
        if (!c.file.empty()) EXPECT_FALSE(fs::exists(c.file));
        std::string left;
        std::getline(std::ifstream(kept), left);
        EXPECT_EQ(left, "earlier casting");
        EXPECT_EQ(model.allObjectIds(true).size(), objects);
        EXPECT_EQ(model.undoStack.size(), steps);
        EXPECT_EQ(model.revision, revision);
    }
    EXPECT_EQ(cmd({{"command", "production"}, {"dry_run", true}, {"path", kept.string()}, {"parts", "loose"}})["error"],
              "parts is apart, files or assembled");
    // Only the real run writes.
    ASSERT_TRUE(cmd({{"command", "production"}, {"path", (folder / "new.stl").string()}})["ok"]);
    // The same path stayed empty in the first case above, so it was the dry run and not an
    // unusable path that kept the file away.
    EXPECT_TRUE(fs::exists(folder / "new.stl"));
}

TEST(ProductionFiles, PartFileNames) {
    // The part number and name go in before the extension, and the space becomes a hyphen.
    EXPECT_EQ(partFileName("out/ring.stl", 1, "earring back"), "out/ring_part1_earring-back.stl");
    // The dot belongs to the folder name, so the path has no extension: the suffix goes at the end
    // and .stl is added.
    EXPECT_EQ(partFileName("pieces.old/ring", 1, "earring back"), "pieces.old/ring_part1_earring-back.stl");
    // A backslash separates folders as well, so the dot in b.c is no extension either. An empty
    // part name leaves just the number, with no underscore after it.
    EXPECT_EQ(partFileName("a\\b.c\\ring", 2, ""), "a\\b.c\\ring_part2.stl");
    // The extension keeps its case. The slash gives one hyphen and the two bytes of the accented
    // letter give two, hence three.
    EXPECT_EQ(partFileName("r.STL", 3, "bail/é"), "r_part3_bail---.STL");  // é is two bytes
}

TEST(ProductionFiles, ApartColumnsTopAligned) {
    const BoundingBox main(Point3(0, 0, 0), Point3(10, 10, 2));
    const std::vector<BoundingBox> parts{BoundingBox(Point3(50, 50, 5), Point3(52, 56, 6)),
                                         BoundingBox(Point3(0, 0, 0), Point3(3, 3, 1)),
                                         BoundingBox(Point3(0, 0, 0), Point3(1, 4, 1))};
    const std::vector<Vector3> moves = apartMoves(&main, parts, 3);
    ASSERT_EQ(moves.size(), 3u);
    // First: left side at 13, top at 10, bottom at 0.
    EXPECT_DOUBLE_EQ(moves[0].x, 13 - 50);
    // The part's top at y = 56 has to come to the top of the main box at y = 10, a move of -46. In
    // z its underside goes from 5 to 0, level with the main box.
    EXPECT_DOUBLE_EQ(moves[0].y, 10 - 6 - 50);
    EXPECT_DOUBLE_EQ(moves[0].z, -5);
    // Second under it: top at 10 - 6 - 3 = 1, which runs below the box: it still
    // fits the rule (cursor 1 - 3 < 0 and cursor below 10): a new column at 13 + 2 + 3.
    EXPECT_DOUBLE_EQ(moves[1].x, 18);
    // A new column starts again at the top of the main box: this part's top goes from 3 to 10, a
    // move of 7.
    EXPECT_DOUBLE_EQ(moves[1].y, 7);
    // Third below the second in that column.
    EXPECT_DOUBLE_EQ(moves[2].x, 18);
    // The cursor is now 10 - 3 - 3 = 4 and this part is 4 tall, so it ends exactly at the bottom
    // of the main box. Reaching that line still counts as fitting, and the move is 0.
    EXPECT_DOUBLE_EQ(moves[2].y, 10 - 3 - 3 - 4);

    // Without main metal the first part stays; the next goes right of it at the gap.
    const std::vector<Vector3> alone = apartMoves(nullptr, {BoundingBox(Point3(0, 0, 0), Point3(4, 4, 1)),
                                                            BoundingBox(Point3(0, 0, 0), Point3(2, 2, 1))}, 3);
    EXPECT_DOUBLE_EQ(alone[0].x, 0);
    EXPECT_DOUBLE_EQ(alone[0].y, 0);
    // The first part ends at x = 4, and the gap of 3 puts the next one at 7. Its top at 2 is
    // raised to the first part's top at 4, a move of 2.
    EXPECT_DOUBLE_EQ(alone[1].x, 7);
    EXPECT_DOUBLE_EQ(alone[1].y, 2);
}

// Returns the text in the 80-byte header that opens a binary STL, up to the first zero byte. A
// header filled to the end comes back whole, as find then gives npos, and a file shorter than 80
// bytes leaves the rest of the buffer zero.
std::string fileHead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(80, '\0');
    in.read(head.data(), 80);
    return head.substr(0, head.find('\0'));
}

TEST_F(Production, WritesPiecesApartInFilesAndAssembled) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    const std::string back = add(boxMesh({0, 0, 5}, {4, 4, 6}), 0, "Earring back", "earring back");
    model.commit(json::object());

    const fs::path ring = folder / "ring.stl";
    const json files = cmd({{"command", "production"}, {"path", ring.string()}, {"parts", "files"}});
    ASSERT_TRUE(files["ok"]) << files.dump();
    EXPECT_EQ(files["path"], ring.string());
    ASSERT_EQ(files["part_paths"].size(), 1u);
    EXPECT_EQ(files["part_paths"][0]["path"], (folder / "ring_part1_earring-back.stl").string());
    EXPECT_EQ(files["part_paths"][0]["id"], back);
    EXPECT_EQ(files["part_paths"][0]["part"], "earring back");
    EXPECT_EQ(files["cast_parts"].size(), 1u);
    // A binary STL is 80 bytes of header, 4 of triangle count and 50 for each triangle. A box has
    // 12 triangles, so this size shows that the part is not in the main file.
    EXPECT_EQ(fs::file_size(ring), 84u + 50u * 12);
    EXPECT_EQ(fileHead(ring), "Brisolt Vorlik binary STL (millimeters)");
    EXPECT_TRUE(files["timing_ms"].contains("write"));

    const fs::path apartPath = folder / "apart.stl";
    // No parts value is given: setting the parts apart is the default when a path is written.
    const json apart = cmd({{"command", "production"}, {"path", apartPath.string()}});
    ASSERT_TRUE(apart["ok"]) << apart.dump();
    ASSERT_EQ(apart["parts_apart"].size(), 1u);
    // The part's left side goes from 0 to 10 + 3 = 13, its top from 4 to 10 and its underside from
    // 5 to 0.
    EXPECT_EQ(apart["parts_apart"][0]["moved"], json::array({13.0, 6.0, -5.0}));
    EXPECT_EQ(fs::file_size(apartPath), 84u + 50u * 24);

    const fs::path whole = folder / "whole.stl";
    ASSERT_TRUE(cmd({{"command", "production"}, {"path", whole.string()}, {"parts", "assembled"}})["ok"]);
    // The two boxes do not touch, so joining them where they stand keeps all 24 triangles.
    EXPECT_EQ(fs::file_size(whole), 84u + 50u * 24);

    // No extension: the main piece goes to the path itself.
    fs::create_directories(folder / "pieces.old");
    // The dot in the folder name must not be taken for the start of an extension, neither for the
    // main file nor for the name made for the part.
    const json bare = cmd({{"command", "production"}, {"path", (folder / "pieces.old" / "ring").string()}, {"parts", "files"}});
    ASSERT_TRUE(bare["ok"]) << bare.dump();
    EXPECT_TRUE(fs::exists(folder / "pieces.old" / "ring"));
    EXPECT_TRUE(fs::exists(folder / "pieces.old" / "ring_part1_earring-back.stl"));
}

// The reply tells what the files hold: shells, triangles and volume of the
// meshes read back, and the weight of that volume, on every road of
// `parts`, also where a part touches the piece and is cast on its own.
TEST_F(Production, TheReplyGivesTheFiguresOfTheFilesWritten) {
    model.begin("build");
    // The bail below is 4 x 4 x 2 = 32 and shares 2 x 2 x 1 = 4 with this plate. Cast separately
    // the two make 232 in two shells; joined as assembled they make 228 in one.
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    add(boxMesh({8, 8, 1}, {12, 12, 3}), 0, "Bail", "bail");  // runs into the piece
    model.commit(json::object());
    struct Case {
        const char* parts;
        // The first name is the path asked for; a further one is the name the command is expected
        // to derive for the part.
        std::vector<std::string> files;
        double volume;
        std::size_t shells;
    } cases[] = {
        {"apart", {"apart.stl"}, 200 + 32, 2},
        {"files", {"files.stl", "files_part1_bail.stl"}, 200 + 32, 2},
        {"assembled", {"assembled.stl"}, 200 + 32 - 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        const json reply = cmd({{"command", "production"}, {"path", (folder / c.files[0]).string()}, {"parts", c.parts}});
        ASSERT_TRUE(reply["ok"]) << reply.dump();
        double volume = 0;
        std::size_t shells = 0, triangles = 0;
        for (const std::string& name : c.files) {
            Mesh read;
            std::string error;
            ASSERT_TRUE(readMeshFile((folder / name).string(), read, error)) << error;
            // Each file's volume is taken without its sign and summed, as with separate files the
            // reply covers all of them together.
            volume += std::fabs(read.signedVolume());
            shells += read.shellCount();
            triangles += read.triangleCount();
        }
        EXPECT_NEAR(volume, c.volume, 1e-4);
        EXPECT_EQ(shells, c.shells);
        EXPECT_NEAR(reply["volume_mm3"].get<double>(), volume, 1e-4);
        EXPECT_EQ(reply["shells"], shells);
        EXPECT_EQ(reply["triangles"], triangles);
        EXPECT_TRUE(reply["watertight"]);
        const double density = findAlloy(reply["alloy"].get<std::string>())->density;
        EXPECT_NEAR(reply["weight_grams"].get<double>(), volume / 1000 * density, 1e-6);
        // The dry run tells the same and writes nothing.
        fs::remove(folder / c.files[0]);
        const json dry = cmd({{"command", "production"}, {"path", (folder / c.files[0]).string()}, {"parts", c.parts},
                              {"dry_run", true}});
        // The dry run has to go through the same layout and join as the real one, or its shells
        // and triangles would differ.
        EXPECT_EQ(dry["shells"], shells) << dry.dump();
        EXPECT_EQ(dry["triangles"], triangles);
        // The real run's file was removed just above, so one found here could come from the dry
        // run only.
        EXPECT_FALSE(fs::exists(folder / c.files[0]));
    }
}

// Metal that cannot be closed is left out of the join: production says so
// and writes nothing; checks still answers, its closed_metal row failing.
TEST_F(Production, MetalLeftOutOfTheCastingIsAFailure) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    Mesh open = boxMesh({0, 0, 3}, {10, 10, 5});
    open.indices.resize(open.indices.size() - 3);  // a face missing
    const std::string band = add(open, 0, "Band");
    model.commit(json::object());
    const fs::path stl = folder / "piece.stl";
    // The message names the open object and the ways to go on, and the loop expects the same words
    // with no path, with a path and in a dry run.
    const std::string said = "metal is left out of the casting: 1 object is not a closed solid (open: [\"" + band +
                             "\"]); mend or hide it, or give 'ids' without it";
    for (const json& extra : {json::object(), json{{"path", stl.string()}}, json{{"path", stl.string()}, {"dry_run", true}}}) {
        json request = extra;
        request["command"] = "production";
        const json reply = cmd(request);
        EXPECT_FALSE(reply["ok"]) << reply.dump();
        EXPECT_EQ(reply["error"], said);
        EXPECT_FALSE(fs::exists(stl));
    }
    const json checks = cmd({{"command", "checks"}});
    // The ok of the whole reply says that the checks could be run; the verdict on the piece is in
    // the ok of each row.
    ASSERT_TRUE(checks["ok"]) << checks.dump();
    EXPECT_FALSE(row(checks, "closed_metal")["ok"]);
    EXPECT_EQ(checks["open_objects"], json::array({band}));
    // With the open band hidden, the plate casts.
    ASSERT_TRUE(cmd({{"command", "hide"}, {"ids", band}})["ok"]);
    const json shown = cmd({{"command", "production"}, {"path", stl.string()}});
    ASSERT_TRUE(shown["ok"]) << shown.dump();
    EXPECT_NEAR(shown["volume_mm3"].get<double>(), 200, 1e-6);
    EXPECT_TRUE(fs::exists(stl));
}

TEST_F(Production, AFailingFileLeavesNoneOfTheCallBehind) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    add(boxMesh({0, 0, 5}, {4, 4, 6}), 0, "Earring back", "earring back");
    model.commit(json::object());
    // The part's file name is taken by a folder: the part cannot be written.
    fs::create_directories(folder / "ring_part1_earring-back.stl" / "inside");
    // The folder in the way has another folder inside it, so it cannot be removed as an empty one
    // or replaced by renaming a file over it. The failure comes at the part, when the main piece
    // is already part of the same call.
    const json failed = cmd({{"command", "production"}, {"path", (folder / "ring.stl").string()}, {"parts", "files"}});
    EXPECT_FALSE(failed["ok"]);
    EXPECT_NE(failed["error"].get<std::string>().find("ring_part1_earring-back.stl"), std::string::npos) << failed.dump();
    EXPECT_FALSE(fs::exists(folder / "ring.stl"));
    // Goes through the whole folder, so a temporary file left behind under another name would be
    // found as well.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "ring_part1_earring-back.stl") << entry.path();

    // Never over the model's own file.
    model.doc.sourcePath = (folder / "piece.3dm").string();
    { std::ofstream(folder / "piece.3dm") << "x"; }
    const json own = cmd({{"command", "production"}, {"path", (folder / "piece.3dm").string()}});
    EXPECT_FALSE(own["ok"]);
    // The size is still the one byte written above, so the refusal came before the file was opened
    // for writing.
    EXPECT_EQ(fs::file_size(folder / "piece.3dm"), 1u);
}

// --- checks ----------------------------------------------------------------

TEST(GripsHold, TwoFacingOrThreeRound) {
    // Factor from degrees to radians, the unit gripsHold takes.
    const double d = std::numbers::pi / 180;
    struct Case {
        std::vector<double> angles;
        bool held;
    };
    // Either of two rules is enough: a pair of grips about 140° apart or more, or no opening much
    // over 150°. Three at 120° pass by the second rule, 10° and 200° by the first, being 170°
    // apart the short way. Two at 120° leave 240° open and fail both, and no grips at all hold
    // nothing.
    const Case cases[] = {
        {{0, 120 * d, 240 * d}, true},
        {{0, 120 * d}, false},
        {{0, 140.01 * d}, true},
        {{0, 139.9 * d}, false},
        {{10 * d, 200 * d}, true},
        {{0, 100 * d, 200 * d}, true},   // openings 100, 100, 160? no: 160 > 150.5 but 0 and 200 are 160 apart
        {{0, 60 * d, 120 * d}, false},   // 240° open, no pair 140° apart
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(gripsHold(c.angles), c.held) << c.angles.size();
}

// Adds stones with bead prongs to the production fixture. The metal id given to the helper is that
// of an object added earlier, and the tests call it inside an open step.
class Checks : public Production {
protected:
    // A 2 mm round stone resting on a plate, with beads round it at the angles.
    std::string stoneWithBeads(const std::vector<double>& degrees, const std::string& metal) {
        auto r = run();
        const int gems = r->ensureLayer("Gems", kGemsColour);
        const int prongs = r->ensureLayer("Prongs", kProngsColour);
        // The stone is added before the beads because each bead records the stone's id as the one
        // it holds.
        const std::string stone =
            r->addStone(makeStone("round", 1, 2, Xform::translation(5, 5, 2.4), "gem"), gems, metal);
        for (const double deg : degrees) {
            const double t = deg * std::numbers::pi / 180;
            JewelryRun::Bead bead;
            // The bead centres lie 1.2 mm from the stone's centre and the beads are 0.4 mm in
            // radius. They reach in to 0.8 mm, which is 0.2 mm over the edge of a stone 1 mm in
            // radius. The height z = 2 is the top of the plate.
            bead.at = Point3(5 + 1.2 * std::cos(t), 5 + 1.2 * std::sin(t), 2);
            bead.diameter = 0.8;
            bead.height = 0.8;
            bead.embed = 0.2;
            bead.holds = {stone};
            r->addBeadProng(bead, prongs);
        }
        return stone;
    }
};

TEST_F(Checks, StonesHeldByBeadsHeadsAndHolders) {
    model.begin("build");
    const std::string plate = add(boxMesh({0, 0, 0}, {10, 10, 2}));
    const std::string held = stoneWithBeads({0, 120, 240}, plate);
    model.commit(json::object());
    json result = cmd({{"command", "checks"}});
    ASSERT_TRUE(result["ok"]) << result.dump();
    EXPECT_TRUE(row(result, "stones_held")["ok"]) << row(result, "stones_held").dump();

    // Without the third bead the two left stand 120° apart: not held.
    model.begin("drop");
    // The bead at 0° stands at x = 5 + 1.2 = 6.2, while those at 120° and 240° both stand at x =
    // 4.4, so the position picks out just one.
    for (const JewelryRun::Holder& h : run()->findHolders())
        if (std::fabs(h.at.x - 6.2) < 1e-6) model.removeObject(h.id);
    model.commit(json::object());
    result = cmd({{"command", "checks"}});
    const json& notHeld = row(result, "stones_held");
    EXPECT_FALSE(notHeld["ok"]);
    ASSERT_EQ(notHeld["stones"].size(), 1u);
    EXPECT_EQ(notHeld["stones"][0]["id"], held);
    EXPECT_EQ(notHeld["stones"][0]["grips"], 2);
    // The two beads left are 120° apart, and the opening is the larger way round: 360 - 120 = 240.
    EXPECT_EQ(notHeld["stones"][0]["opening_deg"], 240);
    // The hint about link settings is for stones that have no prongs; this one has two, so the
    // text must not offer it.
    EXPECT_EQ(notHeld["detail"].get<std::string>().find("link_settings"), std::string::npos);

    // A head round it holds it.
    model.begin("head");
    // The box spans 3.5 to 6.5 in x and y, outside the stone's 4 to 6 on every side, and starts
    // 0.1 mm below the plate's top.
    add(boxMesh({3.5, 3.5, 1.9}, {6.5, 6.5, 3}), 0, "Head");
    model.commit(json::object());
    EXPECT_TRUE(row(cmd({{"command", "checks"}}), "stones_held")["ok"]);
}

// Every row, the overlapping stones' too, says what it measured and what
// that means; the overlap count is that row's value.
TEST_F(Checks, EveryRowHasAValueAndADetail) {
    model.begin("build");
    const std::string plate = add(boxMesh({0, 0, 0}, {10, 10, 2}));
    model.commit(json::object());
    // Two 2 mm stones apart, then a third over the second.
    const double xs[] = {3, 6, 7.5};
    // The number of overlaps expected after each stone. Centres at 3 and 6 are 3 mm apart, more
    // than the two radii of 1 mm together; 6 and 7.5 are 1.5 mm apart and overlap. The first entry
    // is not read, as the loop goes on before checking a single stone.
    const int overlapping[] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        model.begin("stone");
        auto r = run();
        const int gems = r->ensureLayer("Gems", kGemsColour);
        r->addStone(makeStone("round", 1, 2, Xform::translation(xs[k], 5, 2.4), "gem"), gems, plate);
        model.commit(json::object());
        if (k == 0) continue;
        const json result = cmd({{"command", "checks"}});
        ASSERT_TRUE(result["ok"]) << result.dump();
        // Inside this loop the variable hides the fixture's row() helper, so the helper is called
        // after it.
        for (const json& row : result["checks"]) {
            EXPECT_TRUE(row.contains("value")) << row.dump();
            ASSERT_TRUE(row.contains("detail")) << row.dump();
            EXPECT_TRUE(row["detail"].is_string() && !row["detail"].get<std::string>().empty()) << row.dump();
        }
        const json& overlaps = row(result, "overlapping_stones");
        // The row has to be there even when nothing overlaps; it then passes with the value 0.
        ASSERT_FALSE(overlaps.is_null()) << result.dump();
        EXPECT_EQ(overlaps["value"], overlapping[k]) << overlaps.dump();
        EXPECT_EQ(overlaps["ok"], overlapping[k] == 0);
    }
}

TEST_F(Checks, StonesWithNoProngsGetTheLinkHint) {
    model.begin("build");
    const std::string plate = add(boxMesh({0, 0, 0}, {10, 10, 2}));
    // An empty list of angles adds the stone with no beads at all.
    stoneWithBeads({}, plate);
    model.commit(json::object());
    const json result = cmd({{"command", "checks"}});
    const json& held = row(result, "stones_held");
    ASSERT_FALSE(held.is_null()) << result.dump();
    EXPECT_FALSE(held["ok"]);
    // With no grips there are no angles to measure between, and the whole circle counts as open.
    EXPECT_EQ(held["stones"][0]["opening_deg"], 360);
    EXPECT_NE(held["detail"].get<std::string>().find("Link settings (link_settings) recognises a file's own"),
              std::string::npos);
}

TEST_F(Checks, PiecesHollowsAndPartsApart) {
    model.begin("build");
    const std::string plate = add(boxMesh({0, 0, 0}, {10, 10, 2}));
    const std::string ring = add(boxMesh({20, 0, 0}, {22, 2, 2}));  // a loose jump ring
    model.commit(json::object());
    json result = cmd({{"command", "checks"}});
    EXPECT_FALSE(row(result, "one_piece")["ok"]);
    EXPECT_EQ(row(result, "one_piece")["value"], 2);
    // The model has no parts, so there is nothing to compare. Such a row is left out of the reply
    // rather than passed, and row() gives null for it.
    EXPECT_TRUE(row(result, "parts_apart").is_null());
    EXPECT_TRUE(row(result, "bail_swing").is_null());
    EXPECT_TRUE(row(result, "gold_showing").is_null());
    // Two loose pieces can each be closed, so this row passes while one_piece fails.
    EXPECT_TRUE(row(result, "watertight")["ok"]);

    // The ring hollowed: a sealed hollow is no piece, it is listed.
    model.begin("hollow");
    model.removeObject(ring);
    model.removeObject(plate);
    add(subtract(Solid::box(BoundingBox(Point3(0, 0, 5), Point3(4, 4, 9))),
                 Solid::box(BoundingBox(Point3(1, 1, 6), Point3(3, 3, 8))))
            .mesh());
    model.commit(json::object());
    result = cmd({{"command", "checks"}});
    const json& one = row(result, "one_piece");
    // The wall of the hollow is a second closed surface inside the box. Counting it as a piece
    // would fail this row, so it is listed under voids, with its 2 x 2 x 2 = 8 mm³.
    EXPECT_TRUE(one["ok"]) << one.dump();
    ASSERT_EQ(one["voids"].size(), 1u);
    EXPECT_NEAR(one["voids"][0]["volume_mm3"].get<double>(), 8, 1e-9);
    EXPECT_NE(one["detail"].get<std::string>().find("; 1 sealed hollow(s) inside the metal"), std::string::npos);
}

TEST_F(Checks, APartOverlappingThePieceFailsPartsApart) {
    model.begin("build");
    add(boxMesh({0, 0, 0}, {10, 10, 2}));
    const std::string part = add(boxMesh({9.9, 0, 1.8}, {10.9, 0.1, 2.8}), 0, "Bail", "hinged bail");
    model.commit(json::object());
    const json result = cmd({{"command", "checks"}});
    const json& apart = row(result, "parts_apart");
    EXPECT_FALSE(apart["ok"]) << apart.dump();
    ASSERT_EQ(apart["overlaps"].size(), 1u);
    // The bail and the plate share 0.1 x 0.1 x 0.2 = 0.002 mm³. The entry is compared as a whole,
    // so a further key in it would fail the test too.
    EXPECT_EQ(apart["overlaps"][0], (json{{"part", part}, {"with", "the piece"}, {"overlap_mm3", 0.002}}));
}

TEST_F(Checks, BeadOffTheEdgeAndThinMetal) {
    model.begin("build");
    const std::string plate = add(boxMesh({0, 0, 0}, {10, 10, 2}));
    auto r = run();
    const int prongs = r->ensureLayer("Prongs", kProngsColour);
    JewelryRun::Bead bead;
    // The bead's centre lies exactly on the plate's edge at x = 10, which puts half of its round
    // foot in the air; off_edge is that share, about 0.5.
    bead.at = Point3(10, 5, 2);  // half its foot over the edge
    bead.diameter = 0.8, bead.height = 0.6, bead.embed = 0.2;
    r->addBeadProng(bead, prongs);
    // A 0.4 mm wall over 3 mm²... a fin 0.4 thick, 2 tall, 3 long.
    add(boxMesh({2, 2, 2}, {5, 2.4, 4}));
    model.commit(json::object());
    (void)plate;
    // The limits are chosen for the fin: its 0.4 mm is under the 0.5 mm wall, and one side of 3 x
    // 2 = 6 mm² is well over the 2 mm² allowed.
    const json result = cmd({{"command", "checks"}, {"min_wall", 0.5}, {"max_thin_area", 2}});
    const json& beads = row(result, "prongs_on_metal");
    EXPECT_FALSE(beads["ok"]);
    ASSERT_EQ(beads["prongs"].size(), 1u);
    EXPECT_NEAR(beads["prongs"][0]["off_edge"].get<double>(), 0.5, 0.05);
    const json& thin = row(result, "thin_metal");
    EXPECT_NE(thin["detail"].get<std::string>().find("thinner than 0.50 mm is over 2.00 mm²"), std::string::npos);
    EXPECT_FALSE(thin["ok"]) << thin.dump();
    // The value of this row is the thinnest wall found, not the thin area.
    EXPECT_NEAR(thin["value"].get<double>(), 0.4, 0.02);
}

TEST_F(Checks, FingerHoleOfARingAboutY) {
    model.begin("build");
    const std::string band = add(tubeAboutY(8.5, 10, 2));
    model.commit(json::object());
    const json result = cmd({{"command", "checks"}});
    const json& finger = row(result, "finger_clear");
    ASSERT_FALSE(finger.is_null()) << result.dump();
    EXPECT_TRUE(finger["ok"]);
    EXPECT_NE(finger["detail"].get<std::string>().find("inner diameter 17.00 mm"), std::string::npos);

    // Turned to stand on Z it reads as no ring.
    ASSERT_TRUE(cmd({{"command", "rotate"}, {"ids", band}, {"center", {0, 0, 0}}, {"angle", 90}, {"axis", {1, 0, 0}}})["ok"]);
    // The quarter turn about X takes the tube's axis from Y to Z. The hole is then not looked for
    // along Y, and the row is left out instead of failing.
    EXPECT_TRUE(row(cmd({{"command", "checks"}}), "finger_clear").is_null());
}

TEST_F(Checks, FingerClearIsReadOnEveryRingAndOnlyOnARing) {
    // The ray from the origin 185.55° round from +Z leaves the band at the
    // bottom through x of about -0.9: a seat cut there opens its way out.
    const Mesh seatCut = boxMesh({-1.3, -0.5, -10.5}, {-0.4, 0.5, -8});
    // 1.2 mm of metal into the hole at the top of the band.
    const Mesh lump = boxMesh({-1, -1, 7.3}, {1, 1, 9});
    // A closed box with walls 2 mm thick all round the origin: metal lies in every direction from
    // the centre as it does with a band, but there is no hole for a finger to go through.
    const Mesh hollow = subtract(Solid::box(BoundingBox({-8, -8, -8}, {8, 8, 8})),
                                 Solid::box(BoundingBox({-6, -6, -6}, {6, 6, 6})))
                            .mesh();
    struct Case {
        const char* what;
        // A null entry stands for the plain band, which is built after this table.
        std::vector<const Mesh*> metal;
        bool seatCut;
        // Whether finger_clear is expected in the reply at all; the ok field below counts only
        // when it is.
        bool row;
        bool ok;
    } cases[] = {
        {"a plain band", {nullptr}, false, true, true},
        {"a band with a seat cut through its bottom", {nullptr}, true, true, true},
        {"a seat cut and metal in the hole", {nullptr, &lump}, true, true, false},
        {"a hollow pendant round the origin", {&hollow}, false, false, false},
    };
    const Mesh band = tubeAboutY(8.5, 10, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes back the one step the previous case committed, so that its metal and seat cutter
        // do not stay for this one. The address comparison works because c refers to the array
        // element itself.
        if (&c != &cases[0]) model.undo();  // the case before
        model.begin("build");
        for (const Mesh* m : c.metal) add(m ? *m : band);
        if (c.seatCut) add(seatCut, layer("Cutters"));
        model.commit(json::object());
        const json result = cmd({{"command", "checks"}});
        ASSERT_TRUE(result.value("ok", false)) << result.dump().substr(0, 400);
        const json& finger = row(result, "finger_clear");
        if (!c.row) {
            EXPECT_TRUE(finger.is_null()) << finger.dump();
            continue;
        }
        ASSERT_FALSE(finger.is_null()) << result.dump().substr(0, 400);
        // The diameter is still that of the band when a seat opens its bottom or a lump stands in
        // the hole; the lump is reported as metal in the way and does not make the ring smaller.
        EXPECT_NE(finger["detail"].get<std::string>().find("inner diameter 17.00 mm"), std::string::npos);
        EXPECT_EQ(finger["ok"], c.ok) << finger.dump();
        if (!c.ok) {
            // The lower corners of the lump are hypot(1, 7.3) = 7.368 mm from the axis, so 8.4 -
            // 7.368 = 1.032 mm is expected. The middle of its underside, at 7.3, would give 1.1,
            // which is outside the tolerance.
            EXPECT_NEAR(finger["metal"]["deepest_mm"].get<double>(), 8.4 - std::hypot(1.0, 7.3), 0.02);
        }
    }
}

}  // namespace
}  // namespace gw::testing
