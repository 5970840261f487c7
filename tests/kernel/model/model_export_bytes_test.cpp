// The exported files' bytes: fixed for a given model (the fingerprints were
// taken from the writers that built each file whole in memory; the GLB's
// again when its JSON came to be written last, into room reserved ahead of
// the binary chunk: the same JSON and binary chunk, padded with more
// spaces), and the same whatever the number of threads that convert the
// meshes.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "tests/kernel/model/model_files.h"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A wavy grid of 2 * side * side triangles.
Mesh grid(int side, double offset) {
    Mesh mesh;
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) mesh.addVertex(0.05 * i + offset, 0.05 * j, 0.3 * std::sin(0.2 * (i + j)));
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const auto a = std::uint32_t(j * (side + 1) + i), b = a + 1, c = a + std::uint32_t(side) + 1, d = c + 1;
            mesh.addTri(a, b, d);
            mesh.addTri(a, d, c);
        }
    return mesh;
}

std::string meshOn(Model& m, const Mesh& mesh, const std::string& layer) {
    const json r = m.setMesh(json{{"layer", layer}}, mesh.positions.data(), mesh.vertexCount(), mesh.indices.data(),
                             mesh.indices.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["id"];
}

// Loose metal and stones, a cutter that stays out, and a block of metal
// and a stone placed moved, turned and mirrored: about 270,000 triangles,
// enough for the STL to be converted in several parts, and two dozen
// meshes, enough for the scene to be creased in several windows.
void fill(Model& m) {
    meshOn(m, grid(160, 0), "Metal");
    meshOn(m, grid(20, 12), "Gems");
    meshOn(m, test::box({-3, -3, -3}, {-2, -2, -2}), "Cutters");
    for (int k = 0; k < 20; ++k) meshOn(m, test::box({2.0 * k, 20, 0}, {2.0 * k + 1, 21, 1 + 0.1 * k}), "Metal");
    Model3dm& doc = m.model3dm();
    const Uuid block = test::defineBlock(doc, "Setting", {{grid(120, -9), 2}, {test::box({0, 0, 1}, {1, 1, 2}), 3}});
    test::placeBlock(doc, block, Xform::translation(1, 2, 3));
    test::placeBlock(doc, block, Xform::rotation(0.7, {0.2, 0.3, 1}, {1, 1, 0}));
    test::placeBlock(doc, block, Xform::mirror({2, 0, 0}, {1, 0.1, 0}));
    ++m.revision;
}

// FNV-1a, 64 bits.
std::uint64_t fingerprint(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    return h ^ bytes.size();
}

struct Export {
    json request;
    std::uint64_t fingerprint;
};

TEST(ModelExportBytes, SameFilesWhateverTheThreads) {
    const fs::path dir = test::testFolder();
    Model m;
    fill(m);
    const Export exports[] = {
        {{{"command", "export_stl"}, {"path", (dir / "cast.stl").string()}}, 17597637800336867170ull},
        {{{"command", "export_stl"}, {"path", (dir / "shown.stl").string()}, {"quality", "display"}}, 17597637800336867170ull},
        {{{"command", "export_glb"}, {"path", (dir / "scene.glb").string()}}, 14554656849029141058ull},
    };
    for (const Export& e : exports) {
        const fs::path path = e.request["path"].get<std::string>();
        std::uint64_t one = 0;
        {
            const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            ASSERT_EQ(m.command(e.request)["ok"], true) << e.request.dump();
            one = fingerprint(path);
        }
        ASSERT_EQ(m.command(e.request)["ok"], true) << e.request.dump();
        EXPECT_EQ(fingerprint(path), one) << e.request.dump();
        EXPECT_EQ(one, e.fingerprint) << e.request.dump();
    }
}

}  // namespace
}  // namespace gw
