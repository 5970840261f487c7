// Refinement: edge splitting, subdivision and their commands.
#include <gtest/gtest.h>

#include "sculpt/refine.h"
#include "tests/sculpt/command_fixtures.h"

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace refine = vorlik_sculpt::refine;

// One flat triangle in z = 0 with sides of about `side`.
Mesh flat_triangle(float side) { return Mesh({{0, 0, 0}, {side, 0, 0}, {0, side, 0}}, {{{0, 1, 2}}}); }

TEST(SculptRefine, TriangleBecomesFourThenSixteen) {
    Mesh m = flat_triangle(4.0f);
    // The sides are 4, 4 and about 5.66, all above 1.5, so a single round splits each of them.
    EXPECT_EQ(refine::refine(m, std::nullopt, 1, 1.5f).split, 3u);
    EXPECT_EQ(m.triangle_count(), 4u);
    EXPECT_EQ(m.vertex_count(), 6u);
    // Flat: new vertices exactly at the midpoints.
    EXPECT_EQ(m.positions[3], Vec3(2, 0, 0));
    EXPECT_EQ(m.positions[4], Vec3(2, 2, 0));
    EXPECT_EQ(m.positions[5], Vec3(0, 2, 0));
    Mesh again = flat_triangle(4.0f);
    // The count adds up over the rounds: 3 edges first, then the 9 distinct edges of the four
    // triangles, whose shortest sides are 2.
    EXPECT_EQ(refine::refine(again, std::nullopt, 2, 1.5f).split, 12u);
    EXPECT_EQ(again.triangle_count(), 16u);
}

TEST(SculptRefine, SharedEdgeSplitOnceAndMaskAveraged) {
    // A unit square of two triangles: only the diagonal is longer than 1.2.
    Mesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 2, 3}}});
    m.mask = {1, 0, 0, 0};
    // Twelve rounds are allowed but one is enough: the diagonal of 1.41 leaves pieces of 0.71, and
    // the outer edges are 1.
    EXPECT_EQ(refine::refine(m, std::nullopt, 12, 1.2f).split, 1u);
    EXPECT_EQ(m.vertex_count(), 5u);
    EXPECT_EQ(m.triangle_count(), 4u);
    // The midpoint of the diagonal takes the mean of its ends, vertices 0 and 2: (1 + 0) / 2.
    EXPECT_FLOAT_EQ(m.mask[4], 0.5f);
    for (const auto& t : m.triangles) EXPECT_TRUE(t[0] == 4 || t[1] == 4 || t[2] == 4);
    // Every edge short enough: nothing split, normals left alone.
    m.normals[0] = Vec3(1, 0, 0);
    EXPECT_EQ(refine::refine(m, std::nullopt, 12, 5.0f).split, 0u);
    EXPECT_EQ(m.normals[0], Vec3(1, 0, 0));
}

TEST(SculptRefine, CurvedSurfaceIsPushedOutwardAndRegionLimits) {
    Mesh m = octahedron({0, 0, 0}, 1.0f);
    refine::subdivide(m, 1);
    // The first 6 vertices are the original corners. A plain edge midpoint lies 0.7071 from the
    // centre, so anything farther has been pushed outward.
    for (std::size_t v = 6; v < m.vertex_count(); ++v) EXPECT_GT(vorlik_sculpt::length(m.positions[v]), 0.7072f);
    // Only edges whose midpoint lies near +z are split.
    Mesh local = octahedron({0, 0, 0}, 1.0f);
    // Midpoints of the top edges lie 0.71 from (0, 0, 1), inside the radius, and those of the
    // equator 1.22 away. The edge limit of 0 leaves the choice to the region alone.
    const auto done = refine::refine(local, refine::Region{{0, 0, 1}, 0.75f}, 1, 0.0f);
    EXPECT_EQ(done.split, 4u);  // the four edges from the top vertex
    // The four upper triangles have two split edges each and become three, and the lower four stay
    // whole: 12 + 4.
    EXPECT_EQ(local.triangle_count(), 16u);
}

TEST(SculptRefine, CapStopsAPassAndKeepsTheMesh) {
    Mesh m = flat_triangle(4.0f);
    // Full rounds would give 4, 16, 64 and then 256 triangles, so the cap of 100 is met long
    // before edges get down to 0.001.
    const auto done = refine::refine(m, std::nullopt, 12, 0.001f, 100);
    EXPECT_TRUE(done.capped);
    EXPECT_LE(m.triangle_count(), 100u);
    // Stopping early must still leave one normal and one mask value per vertex.
    EXPECT_EQ(m.positions.size(), m.normals.size());
    EXPECT_EQ(m.positions.size(), m.mask.size());
    for (const auto& t : m.triangles)
        for (auto c : t) EXPECT_LT(c, m.vertex_count());
}

TEST(SculptRefineCommand, EdgeAndRegion) {
    Document d;
    d.add("t", flat_triangle(0.0012f));
    // 0.0001 is raised to 0.001: one round of splitting is enough.
    json r = run(d, R"({"command": "refine", "edge": 0.0001})");
    // Sides of 0.0012 and 0.0017 exceed 0.001, but their halves do not. A limit of 0.0001 would
    // have split further.
    EXPECT_EQ(r["edges_split"], 3) << r;
    EXPECT_EQ(run(d, R"({"command": "refine"})")["error"], "needs \"edge\" in mm");
    d.add("o", octahedron({0, 0, 0}, 1.0f));
    // The region reaches down to z = 0.25, so vertices added from index 6 on must lie above 0.
    r = run(d, R"({"command": "refine", "edge": 0.01, "center": [0, 0, 1], "radius": 0.75})");
    EXPECT_GT(r["edges_split"].get<int>(), 0);
    const auto& p = d.objects[1]->mesh.positions;
    for (std::size_t v = 6; v < p.size(); ++v) EXPECT_GT(p[v].z, 0.0f);  // nothing split near -z
}

TEST(SculptSubdivideCommand, LevelsAndVoxel) {
    struct Case {
        // Raw JSON text, so that a case can also pass a string.
        const char* levels;
        std::size_t triangles;
        float voxel;
    };
    // Levels are cut to whole numbers and held within 1 to 4; a string counts as 1. Each level
    // multiplies the 8 triangles by 4 and halves the voxel of 0.1: 2.7 becomes 2, giving 128 and
    // 0.025, and 9 becomes 4, giving 2048 and 0.00625.
    for (const Case& c : {Case{"0", 32, 0.05f}, Case{"-3", 32, 0.05f}, Case{"1.5", 32, 0.05f}, Case{"2.7", 128, 0.025f},
                          Case{"9", 2048, 0.00625f}, Case{"\"2\"", 32, 0.05f}}) {
        Document d;
        d.add("o", octahedron({0, 0, 0}, 1.0f));
        d.object_mut(0).voxel = 0.1f;
        const json r = run(d, (std::string(R"({"command": "subdivide", "levels": )") + c.levels + "}").c_str());
        EXPECT_EQ(r["triangles"], c.triangles) << c.levels << r;
        EXPECT_FLOAT_EQ(*d.objects[0]->voxel, c.voxel) << c.levels;
    }
    Document none;
    none.add("o", octahedron({0, 0, 0}, 1.0f));
    run(none, R"({"command": "subdivide"})");
    // An object without a voxel size does not gain one.
    EXPECT_FALSE(none.objects[0]->voxel.has_value());
}

TEST(SculptSubdivideCommand, RefusesPastFortyMillion) {
    // 156,251 triangles times 4^4 is just past the cap; 156,250 would fit.
    std::vector<vorlik_sculpt::mesh::Triangle> t(156251, {0, 1, 2});
    Document d;
    d.add("many", Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::move(t)));
    const json r = run(d, R"({"command": "subdivide", "levels": 4})");
    EXPECT_EQ(r["error"], "that would make more than 40 million triangles");
    // The refusal comes before any change to the mesh.
    EXPECT_EQ(d.objects[0]->mesh.triangle_count(), 156251u);
    EXPECT_EQ(d.objects[0]->mesh.vertex_count(), 3u);
}

}  // namespace
