// Opening a file as an editable model meshes what it brings without meshes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kernel/geometry/solid.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/threedm/codec.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// A quad of two triangles, whatever the object.
bool quad(const Geometry&, Mesh& mesh) {
    // The corners run counterclockwise round the unit square, and the two triangles share the
    // diagonal from a to c. The count of two is how `meshedObjects` recognises this mesh later.
    const uint32_t a = mesh.addVertex({0, 0, 0}), b = mesh.addVertex({1, 0, 0}), c = mesh.addVertex({1, 1, 0}),
                   d = mesh.addVertex({0, 1, 0});
    mesh.addTri(a, b, c);
    mesh.addTri(a, c, d);
    return true;
}

// A file of one bare two-face brep and one bare extrusion.
std::string bareFile(const std::string& name) {
    Model3dm file;
    auto brep = std::make_unique<Brep>();
    // Two parallel unit faces, at z = 0 and z = 1, so the test can tell which face receives the
    // mesh.
    for (int i = 0; i < 2; ++i)
        brep->newFace(PlaneSurface(Plane(Point3(0, 0, double(i)), Vector3(0, 0, 1)), Interval(0, 1), Interval(0, 1)));
    file.addObject(std::move(brep), ObjectAttributes(), true);
    auto extrusion = std::make_unique<Extrusion>();
    extrusion->profiles.push_back(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)));
    file.addObject(std::move(extrusion), ObjectAttributes(), true);
    // An unset or empty variable falls back to the system's temporary folder.
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const fs::path folder = fs::path(root && *root ? root : fs::temp_directory_path().string()) / "model-open";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    std::string error;
    // A function that returns a value cannot use the ASSERT macros, so a failed write is recorded
    // here and the test goes on to fail at opening the file.
    EXPECT_TRUE(write3dm(file, path, error, 80)) << error;
    return path;
}

// The bare brep and extrusion of a model carry the stand-in mesher's quad.
int meshedObjects(const Model& model) {
    int meshed = 0;
    for (const auto& object : model.model3dm().objects()) {
        if (const auto* b = Brep::cast(object->geometry.get())) {
            // A brep that was not meshed is left out of the count, so the caller sees a total
            // below 2.
            if (!b->faces[0].renderMesh) continue;
            EXPECT_EQ(b->faces[0].renderMesh->triangleCount(), 2u);
            // The mesh of the whole brep is kept on its first face and the second stays without
            // one.
            EXPECT_FALSE(b->faces[1].renderMesh);
            ++meshed;
        } else if (const auto* e = Extrusion::cast(object->geometry.get())) {
            meshed += e->renderMesh ? 1 : 0;
        }
    }
    return meshed;
}

TEST(ModelOpen, BareBrepsAndExtrusionsGetMeshes) {
    const std::string path = bareFile("bare.3dm");
    std::string error;
    // The mesher is lent before the file is opened and taken back before the first assertion,
    // because an assertion that fails returns at once and would leave it set for later tests.
    setObjectMeshers({.display = quad});
    const std::unique_ptr<Model> model = Model::open(path, error);
    setObjectMeshers({});
    ASSERT_TRUE(model) << error;
    EXPECT_EQ(meshedObjects(*model), 2);
}

// Inserting into an empty model must mesh the same two objects as opening the file does: one brep
// and one extrusion.
TEST(ModelOpen, AnInsertedFileIsMeshedAsAnOpenedOneIs) {
    const std::string path = bareFile("inserted.3dm");
    Model model;
    setObjectMeshers({.display = quad});
    const auto reply = model.command(nlohmann::json{{"command", "insert_file"}, {"path", path}});
    setObjectMeshers({});
    // A reply without "ok" counts as a failure, and its full text is printed.
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(meshedObjects(model), 2);
}

}  // namespace
}  // namespace gw
