#include "render/gems.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vorlik_engine::MeshData;
using vorlik_render::gems::facets;

void box_of(MeshData& m) {
    m.min = {INFINITY, INFINITY, INFINITY};
    m.max = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            m.min[a] = std::min(m.min[a], m.positions[i + a]);
            m.max[a] = std::max(m.max[a], m.positions[i + a]);
        }
}

// An axis-aligned box of 12 triangles, some wound each way.
MeshData cube(float x0, float y0, float z0, float x1, float y1, float z1) {
    MeshData m;
    m.positions = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    m.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    box_of(m);
    return m;
}

bool has_plane(const std::vector<std::array<float, 4>>& planes, std::size_t first, std::size_t last,
               std::array<float, 4> want) {
    for (std::size_t i = first; i < last; ++i)
        if (std::fabs(planes[i][0] - want[0]) < 1e-6 && std::fabs(planes[i][1] - want[1]) < 1e-6 &&
            std::fabs(planes[i][2] - want[2]) < 1e-6 && std::fabs(planes[i][3] - want[3]) < 1e-6)
            return true;
    return false;
}

TEST(GemFacets, CubeMergesToSixFacesThenTheBox) {
    const MeshData m = cube(-1, -2, 0, 3, 2, 1);
    const auto f = facets(m);
    ASSERT_EQ(f.planes.size(), 12u);
    const std::array<std::array<float, 4>, 6> faces{{{1, 0, 0, 3}, {-1, 0, 0, 1}, {0, 1, 0, 2},
                                                     {0, -1, 0, 2}, {0, 0, 1, 1}, {0, 0, -1, 0}}};
    for (const auto& p : faces) EXPECT_TRUE(has_plane(f.planes, 0, 6, p)) << p[0] << p[1] << p[2] << p[3];
    for (int i = 0; i < 6; ++i) {
        auto want = faces[i];
        want[3] += 0.0001f;
        EXPECT_FLOAT_EQ(f.planes[6 + i][3], want[3]) << i;
        EXPECT_EQ(f.planes[6 + i][0], want[0]);
        EXPECT_EQ(f.planes[6 + i][1], want[1]);
        EXPECT_EQ(f.planes[6 + i][2], want[2]);
    }
    EXPECT_FLOAT_EQ(f.centroid[0], 1);
    EXPECT_FLOAT_EQ(f.centroid[1], 0);
    EXPECT_FLOAT_EQ(f.centroid[2], 0.5f);
}

TEST(GemFacets, DentedTopLosesTheDentPlanes) {
    // A cube whose top face has a vertex pushed down into a shallow dent:
    // the four dent triangles are not supporting planes and drop out.
    MeshData m = cube(0, 0, 0, 2, 2, 2);
    const std::uint32_t top[4] = {4, 5, 6, 7};
    m.positions.insert(m.positions.end(), {1, 1, 1.5f});
    const std::uint32_t dent = 8;
    // Replace the two top triangles by a fan round the dent.
    m.indices.erase(m.indices.begin() + 6, m.indices.begin() + 12);
    for (int i = 0; i < 4; ++i) m.indices.insert(m.indices.end(), {top[i], top[(i + 1) % 4], dent});
    const auto f = facets(m);
    // Five remaining faces, no top face at all (only the dent touched it), six box planes.
    ASSERT_EQ(f.planes.size(), 11u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_LT(f.planes[i][2], 0.5f) << i;
}

TEST(GemFacets, EdgeCases) {
    MeshData empty;
    auto f = facets(empty);
    EXPECT_TRUE(f.planes.empty());
    EXPECT_EQ(f.centroid, (std::array<float, 3>{0, 0, 0}));

    MeshData no_triangles = cube(0, 0, 0, 1, 1, 1);
    no_triangles.indices.clear();
    f = facets(no_triangles);
    EXPECT_EQ(f.planes.size(), 6u);
    EXPECT_FLOAT_EQ(f.centroid[0], 0.5f);

    MeshData degenerate = cube(0, 0, 0, 1, 1, 1);
    degenerate.indices = {0, 0, 1, 2, 2, 2, 7};  // plus a trailing incomplete triple
    EXPECT_EQ(facets(degenerate).planes.size(), 6u);

    // Unsound meshes are treated as empty.
    MeshData past_end = cube(0, 0, 0, 1, 1, 1);
    past_end.indices[5] = 8;
    EXPECT_TRUE(facets(past_end).planes.empty());
    MeshData not_finite = cube(0, 0, 0, 1, 1, 1);
    not_finite.positions[4] = NAN;
    EXPECT_TRUE(facets(not_finite).planes.empty());
    EXPECT_EQ(facets(not_finite).centroid, (std::array<float, 3>{0, 0, 0}));
}

TEST(GemFacets, ParallelInnerTriangleIsDropped) {
    MeshData m = cube(0, 0, 0, 1, 1, 1);
    // A lone triangle just under the top face, facing up: it merges with
    // nothing (0.01 below, over the 0.002 tolerance) and is not supporting.
    const auto base = std::uint32_t(m.positions.size() / 3);
    m.positions.insert(m.positions.end(), {0.2f, 0.2f, 0.99f, 0.8f, 0.2f, 0.99f, 0.5f, 0.8f, 0.99f});
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    EXPECT_EQ(facets(m).planes.size(), 12u);
}

// A convex prism of `sides` faces round the z axis at distance `away` from
// the origin along x. Plane distances are measured from the origin, so far
// from it neighbouring faces differ in distance by more than any merge
// tolerance and stay separate facets at every pass.
MeshData prism(int sides, float away) {
    MeshData m;
    for (int j = 0; j < sides; ++j) {
        const double ph = 2 * M_PI * j / sides;
        const float x = away + float(std::cos(ph)), y = float(std::sin(ph));
        m.positions.insert(m.positions.end(), {x, y, 0, x, y, 1});
    }
    for (int j = 0; j < sides; ++j) {
        const std::uint32_t a = 2 * j, b = 2 * ((j + 1) % sides);
        m.indices.insert(m.indices.end(), {a, b, a + 1, b, b + 1, a + 1});
        if (j > 0 && j + 1 < sides) m.indices.insert(m.indices.end(), {0, b, a, 1, a + 1, b + 1});
    }
    box_of(m);
    return m;
}

TEST(GemFacets, ManyFacetsAreCutTo198WithoutTheBox) {
    const MeshData m = prism(300, 1000);
    const auto f = facets(m);
    ASSERT_EQ(f.planes.size(), 198u);
    const std::array<float, 4> box_x{1, 0, 0, m.max[0] + 0.0001f};
    for (const auto& p : f.planes) EXPECT_NE(p, box_x);

    // A few dozen sides stay under the cap and keep the box planes.
    const MeshData few = prism(40, 1000);
    const auto g = facets(few);
    ASSERT_EQ(g.planes.size(), 42u + 6u);
    EXPECT_EQ(g.planes.back(), (std::array<float, 4>{0, 0, -1, 0.0001f - few.min[2]}));
}

}  // namespace
