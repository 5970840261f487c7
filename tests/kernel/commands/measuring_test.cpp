// The measure command on meshes (cleaned as the mesh booleans clean them)
// and on kernel solids.
#include <gtest/gtest.h>

#include "kernel/model/model.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// A cube of side 10 as 8 corners and 12 outward triangles.
struct CubeMesh {
    std::vector<float> vertices{0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 10, 10, 0, 10, 10, 10, 10, 0, 10, 10};
    // Corners are listed counter-clockwise as seen from outside, which makes the normals point
    // outwards. For the first triangle 0, 2, 1, the edges (10, 10, 0) and (10, 0, 0) have the
    // cross product (0, 0, -100), so it faces down from the bottom of the cube.
    std::vector<std::uint32_t> indices{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
};

std::string addMesh(Model& m, const CubeMesh& cube) {
    // The two counts use different units: points for the vertices (24 floats / 3 = 8) but single
    // indices for the triangles (36, not 12).
    const json r = m.setMesh(json::object(), cube.vertices.data(), cube.vertices.size() / 3, cube.indices.data(),
                             cube.indices.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// The ids go through unchanged, so a caller may pass one id as a string or several as an array.
json measure(Model& m, const json& ids) { return m.command(json{{"command", "measure"}, {"ids", ids}}); }

TEST(Measure, MeshesCleanedFirst) {
    CubeMesh whole;
    CubeMesh missing = whole;
    // Dropping the last triangle (3, 4, 7) leaves its three edges with one neighbour each, hence 3
    // naked edges, 11 faces and an expected volume of 0 for the open mesh.
    missing.indices.resize(missing.indices.size() - 3);
    CubeMesh doubled = whole;
    // Repeats the first triangle. Cleaning has to drop the copy, otherwise the count would be 13
    // faces instead of 12.
    doubled.indices.insert(doubled.indices.end(), {0, 2, 1});
    CubeMesh inverted = whole;
    // Swapping two corners reverses a triangle's winding. With all of them reversed the cube faces
    // inwards, yet the volume must still come out as +1000.
    for (std::size_t i = 0; i < inverted.indices.size(); i += 3) std::swap(inverted.indices[i + 1], inverted.indices[i + 2]);
    struct Case {
        const char* what;
        CubeMesh mesh;
        bool closed;
        double volume;
        std::size_t naked;
        std::size_t faces;
    } cases[] = {
        {"closed cube", whole, true, 1000, 0, 12},
        {"one triangle less", missing, false, 0, 3, 11},
        {"a doubled triangle", doubled, true, 1000, 0, 12},
        {"inside out", inverted, true, 1000, 0, 12},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = addMesh(m, c.mesh);
        // Counted after the mesh is added, so a step recorded by the setup is not mistaken for one
        // made by measuring.
        const std::size_t steps = m.undoStack.size();
        const json r = measure(m, id);
        ASSERT_EQ(r["ok"], true) << c.what << r.dump();
        ASSERT_EQ(r["objects"].size(), 1u);
        const json& e = r["objects"][0];
        EXPECT_EQ(e["id"], id);
        EXPECT_EQ(e["closed"], c.closed) << c.what;
        EXPECT_NEAR(e["volume"].get<double>(), c.volume, 1e-6) << c.what;
        EXPECT_NEAR(r["volume"].get<double>(), c.volume, 1e-6) << c.what;
        EXPECT_EQ(e["naked_edges"], c.naked) << c.what;
        EXPECT_EQ(e["faces"], c.faces) << c.what;
        EXPECT_EQ(e["solids"], c.closed ? 1 : 0) << c.what;
        EXPECT_EQ(e["mesh"], true);
        EXPECT_EQ(e["valid"], true);
        // Each triangle is half of a 10 x 10 side, so 50: 12 faces give 600, and the open mesh
        // with 11 gives 550.
        EXPECT_NEAR(e["area"].get<double>(), c.faces * 50.0, 1e-6) << c.what;
        EXPECT_EQ(m.undoStack.size(), steps) << "measuring is no undo step";
    }
}

TEST(Measure, BrepAndMeshTogether) {
    Model m;
    const std::string mesh = addMesh(m, CubeMesh{});
    const json box = m.command(json::parse(R"({"command": "box", "corner": [0, 0, 0], "size": [2, 3, 4]})"));
    ASSERT_EQ(box["ok"], true);
    // The brep goes first in the ids, and the checks below rely on the answer keeping that order.
    const json r = measure(m, json::array({box["id"], mesh}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const json& b = r["objects"][0];
    EXPECT_NEAR(b["volume"].get<double>(), 24, 1e-6);
    // The sides of the 2 x 3 x 4 box add up to 2 x (6 + 8 + 12) = 52.
    EXPECT_NEAR(b["area"].get<double>(), 52, 1e-6);
    EXPECT_EQ(b["closed"], true);
    EXPECT_EQ(b["faces"], 6);
    EXPECT_EQ(b["edges"], 12);
    EXPECT_EQ(b["naked_edges"], 0);
    // A brep's entry leaves the key out instead of setting it to false.
    EXPECT_FALSE(b.contains("mesh"));
    EXPECT_TRUE(r["objects"][1]["mesh"]);
    // The total adds both kinds of object: 24 for the box and 1000 for the cube.
    EXPECT_NEAR(r["volume"].get<double>(), 1024, 1e-6);
}

}  // namespace
}  // namespace gw
