// The export commands: what enters the casting STL and the GLB scene, and
// the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep.h"
#include "tests/kernel/model/model_files.h"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds small models in memory, runs the export commands on them and checks the reply against the
// file that was written. Meshes enter through meshOn, which places them on a named layer, because
// the layer decides whether an object counts as metal, stone or cutter. STL results are read back
// with readBack to count triangles and measure size, and fileBytes serves where the raw content
// matters. Tests that change the document directly also raise the model's revision themselves, as
// no command does it for them.
std::string meshOn(Model& m, const Mesh& mesh, const std::string& layer) {
    const json r = m.setMesh(json{{"layer", layer}}, mesh.positions.data(), mesh.vertexCount(), mesh.indices.data(),
                             mesh.indices.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["id"];
}

// Opened in binary mode so that the bytes arrive unchanged; a file that can't be opened gives an
// empty string.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A failed read is reported as a test failure but does not stop the caller, which then gets
// whatever mesh was filled so far.
Mesh readBack(const fs::path& path) {
    Mesh mesh;
    std::string error;
    EXPECT_TRUE(readMeshFile(path.string(), mesh, error)) << error;
    return mesh;
}

TEST(ModelExport, Refusals) {
    const fs::path dir = test::testFolder();
    const std::string out = (dir / "out.stl").string();
    // This model holds a curve on the Metal layer, which shows that the layer alone is not enough:
    // a curve has no surface or mesh to export.
    Model curves;
    curves.command(json::parse(R"({"command": "circle", "center": [0, 0], "radius": 3, "layer": "Metal"})"));
    Model metal;
    meshOn(metal, test::unitCube(), "Metal");
    struct Case {
        Model* model;
        json request;
        std::string error;
    } cases[] = {
        {&curves, {{"command", "export_stl"}, {"path", out}}, "nothing to export: no metal surfaces or meshes are shown"},
        {&curves, {{"command", "export_glb"}, {"path", out}}, "nothing to export: nothing is shown"},
        {&metal, {{"command", "export_stl"}}, "missing 'path'"},
        {&metal, {{"command", "export_glb"}, {"path", 1}}, "missing 'path'"},
        {&metal, {{"command", "export_stl"}, {"path", out}, {"quality", "fine"}}, "quality must be casting or display"},
        {&metal, {{"command", "export_stl"}, {"path", out}, {"quality", 2}},
         "[json.exception.type_error.302] type must be string, but is number"},
    };
    // A refusal must not raise the revision, since nothing in the model has changed. The request
    // with a numeric quality fails inside the JSON library, and its message comes back as an
    // ordinary error reply instead of an exception.
    for (const Case& c : cases) {
        const std::uint64_t revision = c.model->revision;
        const json r = c.model->command(c.request);
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        EXPECT_EQ(r["error"], c.error) << c.request.dump();
        EXPECT_EQ(c.model->revision, revision);
    }
    // The cases that give a usable path share this one, so a single check at the end covers them.
    EXPECT_FALSE(fs::exists(out));
}

TEST(ModelExport, SelectionAndHiddenObjects) {
    const fs::path dir = test::testFolder();
    const std::string out = (dir / "metal.stl").string();
    Model m;
    const std::string cube = meshOn(m, test::unitCube(), "Metal");
    meshOn(m, test::box({5, 0, 0}, {6, 1, 1}), "Gems");
    const std::string hidden = meshOn(m, test::box({0, 5, 0}, {2, 7, 2}), "Metal");
    // The mode is written straight into the document, past the commands, so the revision has to be
    // raised by hand below.
    m.model3dm().object(m.component(hidden)->id())->attributes.mode = ObjectMode::Hidden;
    ++m.revision;
    struct Case {
        json ids;
        std::size_t triangles;  // 0: nothing to export
    } cases[] = {
        {nullptr, 12},                    // shown metal only: no stone, nothing hidden
        {json::array({hidden}), 12},      // a selected hidden object is exported
        {hidden, 12},                     // one id as a string selects that object
        {json::array({cube, hidden}), 24},
        {json::array({"no-such-id"}), 0},
    };
    for (const Case& c : cases) {
        json request = {{"command", "export_stl"}, {"path", out}};
        // A null entry leaves the key out of the request altogether, which means no selection.
        if (!c.ids.is_null()) request["ids"] = c.ids;
        // The objects are plain meshes, which have no finer form, so both qualities must give the
        // same triangle count.
        for (const char* quality : {"casting", "display"}) {
            request["quality"] = quality;
            // Without this, a file from the round before could be read back and hide an export
            // that wrote nothing.
            fs::remove(out);
            const json r = m.command(request);
            if (c.triangles == 0) {
                EXPECT_EQ(r["error"], "nothing to export: no metal surfaces or meshes are shown");
                continue;
            }
            ASSERT_EQ(r["ok"], true) << r.dump();
            EXPECT_EQ(r["triangles"], c.triangles) << request.dump();
            EXPECT_EQ(r["path"], out);
            const Mesh back = readBack(out);
            EXPECT_EQ(back.triangleCount(), c.triangles);
            // Starting at 9 makes sure that the zeros below were really set by edgeStats.
            std::size_t open = 9, nonManifold = 9;
            back.edgeStats(open, nonManifold);
            EXPECT_EQ(open, 0u);
            EXPECT_EQ(nonManifold, 0u);
        }
    }
    // Hiding the only shown metal leaves nothing to export without a selection.
    m.model3dm().object(m.component(cube)->id())->attributes.mode = ObjectMode::Hidden;
    ++m.revision;
    EXPECT_EQ(m.command(json{{"command", "export_stl"}, {"path", out}})["error"],
              "nothing to export: no metal surfaces or meshes are shown");
}

// Stands in for the real solid mesher: it ignores the geometry, so an empty Brep will do, and
// returns a closed box whose height is 1 plus the density. The density that was asked for can then
// be read from the exported file.
bool fakeSolid(const Geometry&, Mesh& mesh, int density) {
    mesh = test::box({0, 0, 0}, {1, 1, 1.0 + density});
    return true;
}

TEST(ModelExport, CastingTakesClosedSolidsOfMetalRowsOnly) {
    const fs::path dir = test::testFolder();
    Model m;
    m.begin("solids");
    // The ids are kept in layer order so that the second export can select all three solids by
    // name.
    std::string ids[3];
    int k = 0;
    for (const int layer : {2, 3, 5}) {  // Metal, Gems, Cutters
        ObjectAttributes a = m.newAttributes();
        a.layerIndex = layer;
        ids[k++] = m.addObject(std::make_unique<Brep>(), std::make_unique<ObjectAttributes>(a));
    }
    m.commit(json::object());
    // The meshers are set through a free function, not on the model, so they outlive this test's
    // Model and are put back before the checks.
    setObjectMeshers({nullptr, fakeSolid});
    const json shown = m.command(json{{"command", "export_stl"}, {"path", (dir / "a.stl").string()}});
    const json chosen = m.command(json{{"command", "export_stl"}, {"path", (dir / "b.stl").string()},
                                       {"ids", json::array({ids[0], ids[1], ids[2]})}});
    setObjectMeshers({});
    // The seat cutter and the stone are closed solids too, but never metal.
    EXPECT_EQ(shown["triangles"], 12) << shown.dump();
    // Selecting the stone and the cutter explicitly doesn't bring them in: of three boxes only the
    // metal one, 12 triangles, is written.
    EXPECT_EQ(chosen["triangles"], 12) << chosen.dump();
    EXPECT_NEAR(readBack(dir / "a.stl").bbox().max.z, 3.0, 1e-6);  // meshed at the casting density
}

TEST(ModelExport, GlbBatchesBlocksAndLeavesOutCutters) {
    const fs::path dir = test::testFolder();
    Model m;
    Model3dm& doc = m.model3dm();
    // The members lie on Metal (2) and Gems (3), while the placements below go on layer 0, so it
    // is the members' layers that decide what is metal.
    const Uuid setting = test::defineBlock(doc, "Setting", {{test::unitCube(), 2}, {test::box({0, 0, 1}, {1, 1, 2}), 3}});
    for (int i = 0; i < 20; ++i) test::placeBlock(doc, setting, Xform::translation(3.0 * i, 0, 0));
    ++m.revision;
    meshOn(m, test::unitCube(), "Cutters");
    const json r = m.command(json{{"command", "export_glb"}, {"path", (dir / "stones.glb").string()}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["meshes"], 2);
    // Twenty placements of a block with two members make 40, while each member's mesh is stored
    // once. The loose cube on Cutters would have made it 3 meshes and 41 placements.
    EXPECT_EQ(r["placements"], 40);
    // A binary glTF file starts with these four characters.
    EXPECT_EQ(fileBytes(dir / "stones.glb").substr(0, 4), "glTF");

    // The casting STL takes the blocks' metal, placed twenty times.
    const json stl = m.command(json{{"command", "export_stl"}, {"path", (dir / "stones.stl").string()}});
    EXPECT_EQ(stl["triangles"], 20 * 12);
}

TEST(ModelExport, NeverOverTheModelsOwnFile) {
    const fs::path dir = test::testFolder();
    const std::string own = (dir / "piece.3dm").string();
    Model m;
    meshOn(m, test::unitCube(), "Metal");
    std::string error;
    // Saving ties the model to this path, which is what makes the exports below refuse it.
    ASSERT_TRUE(m.save(own, 8, error)) << error;
    const std::string before = fileBytes(own);
    for (const char* command : {"export_stl", "export_glb"}) {
        const json r = m.command(json{{"command", command}, {"path", own}});
        EXPECT_EQ(r["ok"], false);
        EXPECT_NE(r.value("error", "").find("the file the document was read from"), std::string::npos) << r.dump();
        // The content is compared as well as the reply, because a refusal that came after the file
        // was opened for writing would already have emptied it.
        EXPECT_EQ(fileBytes(own), before);
    }
}

TEST(ModelExport, ReportAnswersTheModelsReport) {
    Model m;
    meshOn(m, test::box({0, 0, 0}, {2, 3, 4}), "Metal");
    const json r = m.command(json::parse(R"({"command": "report"})"));
    ASSERT_EQ(r["ok"], true);
    EXPECT_EQ(r["report"], m.report());
    // The box spans 2, 3 and 4 along the axes. The JSON library compares numbers by value, so
    // whole numbers here match floating-point sizes.
    EXPECT_EQ(r["report"]["size_mm"], json::array({2, 3, 4}));
}

}  // namespace
}  // namespace gw
