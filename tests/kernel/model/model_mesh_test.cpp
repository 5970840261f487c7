// Mesh objects: import_mesh, setMesh, replaceGeometry and solidMeshOf.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/model/model_files.h"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Puts triangle meshes into a Model, by import_mesh from files and by setMesh from raw arrays, and
// reads the stored MeshRecord back to check shape, name, layer and undo. Small cubes and boxes
// serve the checks of replies and refusals, while long strips of quads give meshes big enough to
// test how much memory undo steps hold. Later tests change one object again and again, then walk
// the undo stack back and forth and compare each state with what was recorded. The last ones cover
// replaceGeometry on an unknown id and solidMeshOf, which depends on a mesher installed for the
// whole process.
const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Without a 'name' the object is called after the file less its last extension only, so
// band.final.obj.stl gives "band.final.obj". A scale of 25.4 takes the unit cube's top from 1 to
// 25.4.
TEST(ModelMesh, ImportNamesScalesAndCounts) {
    const fs::path dir = test::testFolder();
    fs::create_directories(dir / "rings");
    const std::string cube = test::writeStl(dir / "rings" / "ring.stl", test::unitCube());
    const std::string dotted = test::writeStl(dir / "band.final.obj.stl", test::unitCube());
    const std::string obj = test::writeText(dir / "band.final.obj", kTriangleObj);
    struct Case {
        json request;
        std::string name;
        std::size_t triangles;
        bool closed;
        double top;  // the imported box's highest z
    } cases[] = {
        {{{"command", "import_mesh"}, {"path", cube}}, "ring", 12, true, 1},
        {{{"command", "import_mesh"}, {"path", obj}}, "band.final", 1, false, 0},
        {{{"command", "import_mesh"}, {"path", dotted}}, "band.final.obj", 12, true, 1},
        {{{"command", "import_mesh"}, {"path", cube}, {"scale", 25.4}, {"name", "inch"}, {"layer", "Metal"}},
         "inch", 12, true, 25.4},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(c.request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["triangles"], c.triangles);
        EXPECT_EQ(r["closed"], c.closed);
        EXPECT_EQ(r["ids"], json::array({r["id"]}));
        EXPECT_EQ(r["added"], json::array({r["id"]}));
        const ModelObject* o = m.component(r["id"]);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->attributes.name, c.name);
        // Index 2 is Metal in a new model. Without a 'layer' the mesh goes on layer 0.
        EXPECT_EQ(o->attributes.layerIndex, c.request.contains("layer") ? 2 : 0);
        // This has to stop the test on a mismatch, because the static_cast below does not check
        // the type.
        ASSERT_EQ(o->geometry->objectType(), ObjectType::Mesh);
        // Vertices are stored as floats, which cannot hold 25.4 exactly, hence the tolerance.
        EXPECT_NEAR(o->geometry->boundingBox().max.z, c.top, 1e-5);
        const auto* record = static_cast<const MeshRecord*>(o->geometry.get());
        // The OBJ text has no normals, so for that case both kinds must have been computed during
        // the import.
        EXPECT_TRUE(record->hasVertexNormals());
        EXPECT_TRUE(record->hasFaceNormals());
        ASSERT_EQ(m.undoStack.size(), 1u);
        EXPECT_EQ(m.undoStack.back().label, "import_mesh");
        EXPECT_TRUE(m.undo());
        EXPECT_TRUE(m.allObjectIds(true).empty());
    }
}

TEST(ModelMesh, ImportRefusals) {
    const fs::path dir = test::testFolder();
    const std::string cube = test::writeStl(dir / "cube.stl", test::unitCube());
    // Nothing is written at this path, so reading it must fail.
    const std::string missing = (dir / "none.stl").string();
    struct Case {
        // A std::string, because one of the messages includes a path known only at run time.
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "import_mesh"}}, "missing 'path' (an .stl or .obj file)"},
        {{{"command", "import_mesh"}, {"path", 3}}, "missing 'path' (an .stl or .obj file)"},
        {{{"command", "import_mesh"}, {"path", missing}}, "cannot read " + missing},
        {{{"command", "import_mesh"}, {"path", cube}, {"scale", 0}}, "'scale' must be more than 0"},
        {{{"command", "import_mesh"}, {"path", cube}, {"scale", -2}}, "'scale' must be more than 0"},
        {{{"command", "import_mesh"}, {"path", cube}, {"scale", "big"}}, "'scale' must be a number"},
        // The unit cube's far corner lands at 2e6 mm, past what the readers take.
        {{{"command", "import_mesh"}, {"path", cube}, {"scale", 2e6}},
         "'scale' takes the mesh beyond 1e6 mm from the origin (give a smaller 'scale')"},
        {{{"command", "import_mesh"}, {"path", cube}, {"layer", "Rings"}},
         "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new "
         "one)"},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(c.request);
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        EXPECT_EQ(r["error"], c.error) << c.request.dump();
        EXPECT_TRUE(m.allObjectIds(true).empty());
        EXPECT_TRUE(m.undoStack.empty());
    }
}

// The flat layout setMesh takes: three floats for each vertex and three indices for each triangle.
// Its two counts differ in kind, the first counting vertices (xyz.size() / 3) and the second
// single indices (tri.size()).
struct Arrays {
    std::vector<float> xyz;
    std::vector<std::uint32_t> tri;
};

// Both arrays are copied, so a test may alter them without touching the mesh.
Arrays arraysOf(const Mesh& mesh) { return {mesh.positions, mesh.indices}; }

// Four or two indices do not make whole triangles, and two vertices are too few for one. Index 8
// is one past the last of eight vertices. Options of the wrong type come back as the JSON
// library's own message.
TEST(ModelMesh, SetMeshRefusalsLeaveNoTrace) {
    const Arrays cube = arraysOf(test::unitCube());
    struct Case {
        json options;
        std::vector<std::uint32_t> tri;
        std::size_t vertexCount;
        std::string error;
    } cases[] = {
        {json::object(), {0, 1, 2, 3}, 8, "no triangles"},
        {json::object(), {0, 1}, 8, "no triangles"},
        {json::object(), {0, 1, 2}, 2, "no triangles"},
        {json::object(), {0, 1, 8}, 8, "a triangle names a vertex that is not there"},
        {{{"name", 5}}, {0, 1, 2}, 8, "[json.exception.type_error.302] type must be string, but is number"},
        {{{"label", true}}, {0, 1, 2}, 8, "[json.exception.type_error.302] type must be string, but is boolean"},
    };
    for (const Case& c : cases) {
        Model m;
        // Gives the model one object and one undo step, so that a refused call that dropped or
        // replaced either would be noticed.
        m.command(json::parse(R"({"command": "point", "at": [0, 0]})"));
        const std::uint64_t step = m.undoStack.back().step;
        const json r = m.setMesh(c.options, cube.xyz.data(), c.vertexCount, c.tri.data(), c.tri.size());
        // The whole reply is compared, so an extra key would fail too.
        EXPECT_EQ(r, (json{{"ok", false}, {"error", c.error}})) << c.options.dump();
        EXPECT_EQ(m.allObjectIds(true).size(), 1u);
        ASSERT_EQ(m.undoStack.size(), 1u);
        EXPECT_EQ(m.undoStack.back().step, step);
        // A refused call must not leave a transaction open behind it.
        EXPECT_FALSE(m.openTxn);
    }
    Model m;
    EXPECT_EQ(m.setMesh(json::object(), nullptr, 8, cube.tri.data(), cube.tri.size())["error"], "no triangles");
    std::vector<float> far = cube.xyz;
    // One coordinate past the 1e6 mm limit is enough to refuse the whole mesh.
    far[0] = 2e6f;
    EXPECT_EQ(m.setMesh(json::object(), far.data(), 8, cube.tri.data(), cube.tri.size())["error"],
              "a vertex is not a finite number within 1e6 mm");
}

TEST(ModelMesh, SetMeshAddsOrReplacesKeepingTheObject) {
    Model m;
    const Arrays cube = arraysOf(test::unitCube());
    const json added = m.setMesh(json{{"layer", "Metal"}, {"name", "Blob"}}, cube.xyz.data(), 8, cube.tri.data(), 36);
    ASSERT_EQ(added["ok"], true) << added.dump();
    // No 'label' was given, so the reply and the step fall under "sculpt".
    EXPECT_EQ(added["command"], "sculpt");
    EXPECT_EQ(added["triangles"], 12);
    EXPECT_EQ(added["closed"], true);
    const std::string id = added["id"];
    EXPECT_EQ(m.component(id)->attributes.name, "Blob");
    EXPECT_EQ(m.component(id)->attributes.layerIndex, 2);

    // Replacing keeps id, layer and name; undo gives the cube back.
    const Arrays open = arraysOf(test::box({0, 0, 0}, {3, 3, 3}));
    // Passing 33 of the 36 indices leaves off the last triangle, so 11 remain and the box is open.
    // The 'name' given here must be ignored, since the object already exists.
    const json replaced = m.setMesh(json{{"id", id}, {"label", "smooth"}, {"name", "Other"}}, open.xyz.data(), 8,
                                    open.tri.data(), 33);
    ASSERT_EQ(replaced["ok"], true) << replaced.dump();
    EXPECT_EQ(replaced["id"], id);
    EXPECT_EQ(replaced["changed"], json::array({id}));
    EXPECT_EQ(replaced["added"], json::array());
    EXPECT_EQ(replaced["triangles"], 11);
    EXPECT_EQ(replaced["closed"], false);
    EXPECT_EQ(m.component(id)->attributes.name, "Blob");
    EXPECT_EQ(m.component(id)->attributes.layerIndex, 2);
    EXPECT_NEAR(m.component(id)->geometry->boundingBox().max.x, 3, 1e-6);
    EXPECT_EQ(m.undoStack.back().label, "smooth");
    ASSERT_TRUE(m.undo());
    // The cube reaches x = 1 and the box that replaced it x = 3, so the bounding box tells which
    // mesh is in place.
    EXPECT_NEAR(m.component(id)->geometry->boundingBox().max.x, 1, 1e-6);

    // An id that names nothing adds a new object with the default name, and
    // an unknown layer is no error here.
    const json fresh = m.setMesh(json{{"id", "not-an-id"}, {"layer", "Nowhere"}}, cube.xyz.data(), 8,
                                 cube.tri.data(), 36);
    ASSERT_EQ(fresh["ok"], true);
    EXPECT_NE(fresh["id"], id);
    EXPECT_EQ(m.component(fresh["id"])->attributes.name, "Sculpt");
    EXPECT_EQ(m.component(fresh["id"])->attributes.layerIndex, 0);
}

// A strip of `quads` quads: 2 (quads + 1) vertices and 2 quads triangles.
Arrays strip(int quads) {
    Arrays a;
    // Column i adds vertex 2i at y = 0 and vertex 2i + 1 at y = 1.
    for (int i = 0; i <= quads; ++i) a.xyz.insert(a.xyz.end(), {float(i), 0, 0, float(i), 1, 0});
    for (int i = 0; i < quads; ++i) {
        const auto v = std::uint32_t(2 * i);
        // Quad 0 gives the triangles 0, 2, 1 and 1, 2, 3, both counterclockwise seen from above.
        // Neighbouring quads share the two vertices of the column between them.
        a.tri.insert(a.tri.end(), {v, v + 2, v + 1, v + 1, v + 2, v + 3});
    }
    return a;
}

// The cast is unchecked, so the id must name an existing mesh object.
std::size_t facesOf(const Model& m, const std::string& id) {
    return static_cast<const MeshRecord*>(m.component(id)->geometry.get())->faceCount();
}

// Each replaced mesh stays in its undo step. Past the memory budget the
// oldest steps go, the newest still undo and redo in order, and a budget
// the steps stay within keeps them all.
TEST(ModelMesh, UndoStepsStayWithinTheMemoryBudget) {
    struct Case {
        std::uint64_t budget;
        std::size_t fewest, most;  // steps kept of the twelve replacements
    };
    // Thirteen is the first setMesh plus the twelve replacements. At about 2 MB a mesh, 9 MiB has
    // room for only a few steps, and a range is accepted so that the exact size of a step does not
    // matter. A budget of one byte must still keep the newest step.
    const Case cases[] = {{Model::kUndoBudgetBytes, 13, 13}, {9u << 20, 2, 5}, {1, 1, 1}};
    constexpr int kQuads = 20000;  // about 2 MB a mesh
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        Model m;
        m.undoBudgetBytes = c.budget;
        const Arrays first = strip(kQuads);
        const json added = m.setMesh(json::object(), first.xyz.data(), first.xyz.size() / 3, first.tri.data(),
                                     first.tri.size());
        ASSERT_EQ(added["ok"], true) << added.dump();
        const std::string id = added["id"];
        for (int k = 1; k <= 12; ++k) {
            // Each replacement has one quad more than the last, so its face count tells which one
            // it is, and no two in a row have the same faces.
            const Arrays next = strip(kQuads + k);
            ASSERT_EQ(m.setMesh(json{{"id", id}}, next.xyz.data(), next.xyz.size() / 3, next.tri.data(),
                                next.tri.size())["ok"],
                      true);
            std::uint64_t held = 0;
            for (const Model::Txn& step : m.undoStack) held += step.bytes;
            // The newest step stays even when it alone is over the budget, so the limit is checked
            // only when there are more steps.
            if (m.undoStack.size() > 1) EXPECT_LE(held, c.budget) << k;
        }
        const std::size_t kept = m.undoStack.size();
        EXPECT_GE(kept, c.fewest);
        EXPECT_LE(kept, c.most);
        // Each undo gives back the mesh before, newest first.
        for (std::size_t j = 1; j <= kept && j <= 12; ++j) {
            ASSERT_TRUE(m.undo());
            // After j undos the mesh is replacement 12 - j. For j = 1 that is 20011 quads, or
            // 40022 faces.
            EXPECT_EQ(facesOf(m, id), std::size_t(2 * (kQuads + 12 - int(j)))) << j;
        }
        // Here the step that added the object has been dropped, so undo must run out while the
        // object is still there.
        if (kept <= 12) {
            EXPECT_FALSE(m.undo());
            ASSERT_TRUE(m.component(id));
        }
        // Redoes until nothing is left, which must end at the twelfth replacement whatever number
        // of steps was kept.
        while (m.redo()) {
        }
        EXPECT_EQ(facesOf(m, id), std::size_t(2 * (kQuads + 12)));
    }
}

// Everything of a mesh object that undo must give back, bit for bit.
struct MeshImage {
    std::vector<std::array<float, 3>> vertices, normals, faceNormals;
    std::vector<MeshRecord::Face> faces;
    std::string name;
    bool operator==(const MeshImage& o) const {
        const auto same = [](const auto& a, const auto& b) {
            // Comparing bytes is stricter than comparing floats, as 0 and -0 count as different.
            // The empty check comes first because data() of an empty vector may be null, which
            // memcmp must not be given.
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        return same(vertices, o.vertices) && same(normals, o.normals) && same(faceNormals, o.faceNormals) &&
               same(faces, o.faces) && name == o.name;
    }
};

MeshImage imageOf(const Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    // A missing object gives an empty image, so a comparison with a recorded mesh fails instead of
    // crashing.
    if (!o) return {};
    const auto* r = static_cast<const MeshRecord*>(o->geometry.get());
    return {r->vertices, r->normals, r->faceNormals, r->faces, o->attributes.name};
}

// Meshes rewritten with the same faces (as sculpt strokes rewrite them)
// keep in their undo steps only what moved, and undo, redo and a merge of
// the steps still give back each mesh exactly, with its name.
TEST(ModelMesh, StepsThatKeepTheFacesHoldWhatMovedAndRestoreExactly) {
    constexpr int kQuads = 20000;
    Model m;
    Arrays a = strip(kQuads);
    const json added = m.setMesh(json{{"name", "Blob"}}, a.xyz.data(), a.xyz.size() / 3, a.tri.data(), a.tri.size());
    ASSERT_EQ(added["ok"], true) << added.dump();
    const std::string id = added["id"];
    // images[k] holds the object after stroke k, and images[0] the mesh as first added.
    std::vector<MeshImage> images{imageOf(m, id)};
    // Five strokes, each lifting a few vertices (and so their normals);
    // the third renames the object, the fourth changes the faces.
    for (int k = 1; k <= 5; ++k) {
        // Offset 3v + 2 is the z of vertex v, so stroke 1 lifts vertices 100 to 107 by 0.02. The
        // strokes touch separate groups of vertices and add up, because the array is carried from
        // one to the next.
        for (int v = 100 * k; v < 100 * k + 8; ++v) a.xyz[3 * std::size_t(v) + 2] += 0.02f * float(k);
        // Swapping two indices turns the first triangle over. The swap stays in the array, so
        // stroke 5 again has the same faces as the mesh before it.
        if (k == 4) std::swap(a.tri[0], a.tri[1]);
        const json r = m.setMesh(json{{"id", id}}, a.xyz.data(), a.xyz.size() / 3, a.tri.data(), a.tri.size());
        ASSERT_EQ(r["ok"], true) << r.dump();
        if (k == 3) {
            m.begin("rename");
            // The before-image has to be taken before the name changes, or undo would bring back
            // the new name. This rename is a transaction of its own, so stroke 3 leaves two steps.
            m.touchBefore(id);
            m.component(id)->attributes.name = "Renamed";
            m.markChanged(id);
            m.commit(json::object());
        }
        images.push_back(imageOf(m, id));
        const Model::Txn& step = m.undoStack.back();
        ASSERT_EQ(step.before.size(), 1u);
        if (k == 4) {
            // A before-image with an object holds the whole mesh, while one without holds only the
            // differences.
            EXPECT_TRUE(step.before[0].object) << "new faces keep the whole mesh";
        } else if (k != 3) {
            EXPECT_FALSE(step.before[0].object) << k;
            // A whole mesh takes about 2 MB, so this bound can be met only if the unmoved vertices
            // are left out.
            EXPECT_LT(step.bytes, 20000u) << k;
        }
    }
    // One step for adding the mesh, five for the strokes and one for the rename.
    ASSERT_EQ(m.undoStack.size(), 7u);
    // Undo to the start and redo to the end, checking every state.
    for (int k = 5; k >= 1; --k) {
        ASSERT_TRUE(m.undo());
        // The undo above took back only the name, and this one takes back the mesh of stroke 3. On
        // redo the mesh comes first and the name second.
        if (k == 3) {
            ASSERT_TRUE(m.undo());
        }
        EXPECT_TRUE(imageOf(m, id) == images[std::size_t(k - 1)]) << "undo to " << k - 1;
    }
    for (int k = 1; k <= 5; ++k) {
        ASSERT_TRUE(m.redo());
        if (k == 3) {
            ASSERT_TRUE(m.redo());
        }
        EXPECT_TRUE(imageOf(m, id) == images[std::size_t(k)]) << "redo to " << k;
    }
    // Undo two, redo one, then merge the last four steps into one: its
    // undo gives back the mesh of the first stroke.
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.redo());
    EXPECT_TRUE(imageOf(m, id) == images[4]);
    // Six steps are left: the add, strokes 1 to 3, the rename and stroke 4. The mark is stroke 1,
    // and merging what came after it turns the last four into one and leaves three.
    const std::uint64_t mark = m.undoStack[1].step;
    const json merged = m.command(json{{"command", "merge_undo"}, {"since", mark}});
    ASSERT_EQ(merged["ok"], true) << merged.dump();
    ASSERT_EQ(m.undoStack.size(), 3u);
    ASSERT_TRUE(m.undo());
    // The merged step joins steps that hold only differences with one that holds a whole mesh, and
    // a single undo must pass through them all, the rename included.
    EXPECT_TRUE(imageOf(m, id) == images[1]);
    ASSERT_TRUE(m.redo());
    EXPECT_TRUE(imageOf(m, id) == images[4]);
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    EXPECT_TRUE(imageOf(m, id) == images[0]);
}

TEST(ModelMesh, ReplaceGeometryOfNothingFails) {
    Model m;
    // The failure is tested inside an open transaction, which the rollback below closes after the
    // throw.
    m.begin("x");
    EXPECT_THROW(m.replaceGeometry("b9a8f0de-0000-4000-8000-000000000001", std::make_unique<MeshRecord>()),
                 cmd::CommandError);
    m.rollback();
}

bool fakeSolid(const Geometry&, Mesh& mesh, int) {
    // Two copies of each corner, as a mesher that does not share vertices
    // hands them out, with normals.
    mesh = test::soup(test::unitCube());
    // The normals are put in on purpose, so the test can see that solidMeshOf does not pass them
    // on.
    mesh.computeSmoothNormals();
    return true;
}

TEST(ModelMesh, SolidMeshOfClosedBrepsOnly) {
    Model m;
    const std::string curve =
        m.command(json::parse(R"({"command": "line", "from": [0, 0], "to": [1, 0]})"))["id"];
    const Arrays cube = arraysOf(test::unitCube());
    const std::string mesh = m.setMesh(json::object(), cube.xyz.data(), 8, cube.tri.data(), 36)["id"];
    m.begin("brep");
    // An empty Brep is enough, because fakeSolid never looks at the geometry it is given.
    const std::string brep = m.addObject(std::make_unique<Brep>(), nullptr);
    m.commit(json::object());
    Mesh out;
    // Until the solid kernel lends its mesher nothing is a closed solid.
    EXPECT_FALSE(m.solidMeshOf(brep, out));
    // Only the second mesher is set. With it in place, the refusals that follow must come from
    // what each id names and not from a lack of a mesher.
    setObjectMeshers({nullptr, fakeSolid});
    EXPECT_FALSE(m.solidMeshOf(curve, out));
    EXPECT_FALSE(m.solidMeshOf(mesh, out));
    EXPECT_FALSE(m.solidMeshOf("nothing", out));
    ASSERT_TRUE(m.solidMeshOf(brep, out));
    // The meshers belong to no model, so they are cleared here to keep fakeSolid from reaching
    // later tests.
    setObjectMeshers({});
    EXPECT_TRUE(out.normals.empty());
    EXPECT_EQ(out.vertexCount(), 8u);  // welded
    EXPECT_EQ(out.triangleCount(), 12u);
}

}  // namespace
}  // namespace gw
