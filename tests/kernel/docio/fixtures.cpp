/*
 * Supplies tests with known geometry, throwaway folders and raw file access. addLayer returns the
 * index that addObject takes as its layer, so layers are added first. brepWithFaces takes its
 * render meshes from boxMesh, which gives 12 triangles for each meshed face.
 */
#include "tests/kernel/docio/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kernel/nurbs/plane_surface.h"

namespace gw::test {

namespace fs = std::filesystem;

std::string scratchFolder(const std::string& name) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    // An unset or empty variable falls back to the system's temporary folder.
    fs::path folder = fs::path(root && *root ? root : fs::temp_directory_path().string()) / "docio" / name;
    // Clears what an earlier call with this name left, so a second call in one test deletes the
    // first call's files.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

Mesh boxMesh(const Point3& at) {
    Mesh m;
    // The bits of i choose the corner: i = 5 is binary 101, so x and z are raised and y is not.
    for (int i = 0; i < 8; ++i) m.addVertex(at.x + (i & 1), at.y + ((i >> 1) & 1), at.z + ((i >> 2) & 1));
    const std::uint32_t tris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                       {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& t : tris) m.addTri(t[0], t[1], t[2]);
    return m;
}

std::unique_ptr<Brep> brepWithFaces(int faces, int meshed) {
    auto brep = std::make_unique<Brep>();
    for (int i = 0; i < faces; ++i) {
        const PlaneSurface plane(Plane(Point3(0, 0, double(i)), Vector3(0, 0, 1)), Interval(0, 1), Interval(0, 1));
        const int face = brep->newFace(plane);
        // Boxes sit at z = 0, 2, 4 and are one unit high, so they never touch.
        if (i < meshed)
            brep->faces[face].renderMesh =
                std::make_shared<MeshRecord>(toMeshRecord(boxMesh(Point3(0, 0, 2.0 * i))));
    }
    return brep;
}

int addLayer(Model3dm& model, const std::string& name, const Layer* parent, bool visible) {
    Layer layer;
    layer.name = name;
    layer.visible = visible;
    if (parent) layer.parentId = parent->id;
    return model.addLayer(layer, true)->index;
}

ModelObject* addObject(Model3dm& model, std::unique_ptr<Geometry> geometry, int layer, const std::string& name,
                       ObjectMode mode) {
    ObjectAttributes a;
    a.layerIndex = layer;
    a.name = name;
    a.mode = mode;
    a.visible = mode != ObjectMode::Hidden;
    return model.addObject(std::move(geometry), a, true);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace gw::test
