/*
 * Exercises a triangle mesh whose constructor also fills vertex normals and a cached topology,
 * then checks the edits and queries built on them. The topology keeps each vertex's triangles and
 * neighbours in flat lists cut up by offset tables, which slice() reads. Edits such as append,
 * compact and transform have to leave positions, normals, mask and cache in step, so the cases
 * change the mesh and then look at the other lists. Ray hits and normals are also held to exact
 * results that must not vary with how the work is divided among threads.
 */
#include "sculpt/mesh.h"

#include "tests/sculpt/fixtures.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>

namespace {

using namespace sculpt_test;
using vorlik_sculpt::Mat4;
using vorlik_sculpt::mesh::ray_triangle;
using vorlik_sculpt::mesh::Topology;

// Copies vertex v's part of a flat list. The part ends where that of v + 1 begins, so offsets
// needs one entry more than there are vertices, and two equal offsets give an empty result.
std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& offsets,
                                 std::uint32_t v) {
    return {list.begin() + offsets[v], list.begin() + offsets[v + 1]};
}

TEST(SculptMesh, EmptyMeshHasOneOffsetNoBoundsAndNoEdges) {
    Mesh m({}, {});
    ASSERT_TRUE(m.topology_cache);
    // The offset tables hold vertex count + 1 entries, so with no vertices a single 0 remains.
    EXPECT_EQ(m.topology_cache->neighbour_offsets, std::vector<std::uint32_t>{0});
    EXPECT_EQ(m.topology_cache->triangle_offsets, std::vector<std::uint32_t>{0});
    EXPECT_FALSE(m.bounds());
    // With no edges to average the result is 0, not the NaN that dividing 0 by 0 would give.
    EXPECT_EQ(m.mean_edge(), 0.0f);
    EXPECT_FALSE(m.raycast({0, 0, 0}, {0, 0, 1}));
    m.compact();
    EXPECT_TRUE(m.positions.empty());
    EXPECT_TRUE(m.normals.empty() && m.mask.empty());
}

TEST(SculptMesh, TopologyRingsFollowTrianglesAndCornerOrder) {
    const Mesh m = box();
    const Topology& t = *m.topology_cache;
    // Vertex 0 is in triangles 0 (0,2,1), 4 (0,1,5), 5 (0,5,4), 8 (0,4,6), 9 (0,6,2).
    EXPECT_EQ(slice(t.vertex_triangles, t.triangle_offsets, 0), (std::vector<std::uint32_t>{0, 4, 5, 8, 9}));
    // Neighbours are entered once, in the order they are met: triangle 0 gives 2 and 1, triangle 4
    // adds 5, triangle 5 adds 4, triangle 8 adds 6, and triangle 9 brings nothing new.
    EXPECT_EQ(slice(t.neighbours, t.neighbour_offsets, 0), (std::vector<std::uint32_t>{2, 1, 5, 4, 6}));
    // One entry per triangle corner: 12 triangles times 3.
    EXPECT_EQ(t.vertex_triangles.size(), 36u);
    EXPECT_EQ(t.neighbour_offsets.back(), t.neighbours.size());
}

TEST(SculptMesh, RepeatedCornerIsEnteredTwiceAndUnusedVertexHasEmptyRing) {
    // Triangle 1 uses vertex 0 twice; vertex 4 is used by nothing.
    const Mesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 3, 0}});
    const Topology& t = *m.topology_cache;
    EXPECT_EQ(slice(t.vertex_triangles, t.triangle_offsets, 0), (std::vector<std::uint32_t>{0, 1, 1}));
    // A vertex is not its own neighbour: the repeated corner in triangle 1 adds 3 but not 0.
    EXPECT_EQ(slice(t.neighbours, t.neighbour_offsets, 0), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(slice(t.neighbours, t.neighbour_offsets, 4).empty());
    // A vertex without triangles has no direction to sum, so its normal falls back to +z.
    EXPECT_EQ(m.normals[4], (Vec3{0, 0, 1}));
    // The degenerate triangle adds nothing to vertex 0's normal.
    EXPECT_EQ(m.normals[0], (Vec3{0, 0, 1}));
}

TEST(SculptMesh, NormalsAreAreaWeightedAndOppositeWindingsCancel) {
    // Vertex 0 joins a large triangle facing +z and a small one facing +x.
    const Mesh m({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1}, {0, 1, 0}},
                 {{0, 1, 2}, {0, 4, 3}});
    const Vec3 n = m.normals[0];
    // Each face counts by its area, so the ratio of the components is 8 / 0.5 = 16. Equal weights
    // would give 1.
    EXPECT_NEAR(n.z / n.x, 16.0f, 1e-4f);  // areas 8 and 0.5
    EXPECT_NEAR(length(n), 1.0f, 1e-6f);

    const Mesh fin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
    // Two faces over the same corners with opposite windings sum to zero, which cannot be
    // normalised, so the +z fallback applies here too.
    for (const Vec3& v : fin.normals) EXPECT_EQ(v, (Vec3{0, 0, 1}));
}

TEST(SculptMesh, UpdateNormalsOfRefreshesOnlyTheListedVertices) {
    Mesh m = box();
    const std::vector<Vec3> before = m.normals;
    m.positions[7] = {1.5f, 1.2f, 0.9f};  // moves the normals of its ring
    // The list may name a vertex twice. The result must equal that of a full update exactly, not
    // just closely.
    m.update_normals_of({5, 5});
    // Copied after the partial update, so that the full update on the copy leaves the stale
    // normals in m to be compared.
    Mesh whole = m;
    whole.update_normals();
    EXPECT_EQ(m.normals[5], whole.normals[5]);
    EXPECT_NE(m.normals[5], before[5]);
    EXPECT_EQ(m.normals[3], before[3]);  // a neighbour that was not listed
    EXPECT_NE(whole.normals[3], before[3]);
}

TEST(SculptMesh, CompactRenumbersByFirstUseOnlyWhenSomethingIsUnused) {
    // Vertex 1 unused; first use order is 3, 0, 2.
    Mesh m({{0, 0, 0}, {9, 9, 9}, {0, 1, 0}, {1, 0, 0}}, {{3, 0, 2}});
    m.mask = {0.1f, 0.2f, 0.3f, 0.4f};
    m.compact();
    EXPECT_EQ(m.positions, (std::vector<Vec3>{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(m.triangles, (std::vector<Triangle>{{0, 1, 2}}));
    // The mask moves with its vertices: old 3, 0, 2 become 0, 1, 2, so 0.4, 0.1, 0.3 remain and
    // vertex 1's 0.2 is gone.
    EXPECT_EQ(m.mask, (std::vector<float>{0.4f, 0.1f, 0.3f}));
    EXPECT_EQ(m.topology_cache->vertex_count(), 3u);

    // All used: no renumbering although first use differs from storage order.
    Mesh all({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{2, 0, 1}});
    const auto cache = all.topology_cache;
    all.compact();
    EXPECT_EQ(all.triangles, (std::vector<Triangle>{{2, 0, 1}}));
    // With nothing to remove, compact keeps even the cached topology it found.
    EXPECT_EQ(all.topology_cache, cache);
}

TEST(SculptMesh, AppendOffsetsIndicesPadsMaskAndKeepsNormals) {
    Mesh m = box();
    m.mask.assign(8, 0.5f);
    Mesh other({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}});
    other.mask = {0.25f};  // shorter than its vertex list
    // Deliberately not the +z of the triangle itself, so that a recomputed normal would show up
    // below.
    other.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    m.append(other);
    EXPECT_EQ(m.positions.size(), 11u);
    // The box's 8 vertices come first, so the appended corners 0, 1, 2 shift to 8, 9, 10.
    EXPECT_EQ(m.triangles.back(), (Triangle{8, 9, 10}));
    EXPECT_EQ(m.mask, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0, 0}));
    EXPECT_EQ(m.normals[9], (Vec3{1, 0, 0}));
    // Append drops the cache, as it describes the old vertices. The call to topology() then builds
    // a new one.
    EXPECT_FALSE(m.topology_cache);
    EXPECT_EQ(m.topology()->vertex_count(), 11u);
}

TEST(SculptMesh, TopologyIsRebuiltWhenTheVertexCountChanged) {
    Mesh m = box();
    const auto first = m.topology();
    EXPECT_EQ(m.topology(), first);
    m.positions.push_back({3, 3, 3});
    // Normals and mask grow along with positions, as the three lists run parallel by vertex.
    m.normals.push_back({0, 0, 1});
    m.mask.push_back(0);
    const auto second = m.topology();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->vertex_count(), 9u);
}

TEST(SculptMesh, MeanEdgeSamplesEveryKthTriangle) {
    // Even triangles have unit edges, odd ones edges of 3.
    const auto strip = [](std::size_t count) {
        std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0.5f, std::sqrt(3.0f) / 2, 0},
                               {0, 0, 0}, {3, 0, 0}, {1.5f, 3 * std::sqrt(3.0f) / 2, 0}};
        // All triangles share the same six vertices, as only their number and order matter to the
        // sampling.
        std::vector<Triangle> t(count);
        for (std::size_t i = 0; i < count; ++i) t[i] = i % 2 ? Triangle{3, 4, 5} : Triangle{0, 1, 2};
        return Mesh(std::move(p), std::move(t));
    };
    EXPECT_NEAR(strip(45000).mean_edge(), 1.0f, 1e-5f);  // k = 2: only even triangles
    // All 39999 are read: 20000 even ones at 1 and 19999 odd ones at 3 average about 2. Skipping
    // every other one would give 1.
    EXPECT_NEAR(strip(39999).mean_edge(), (20000.0 + 3.0 * 19999.0) / 39999.0, 1e-4);  // all of them
}

TEST(SculptMesh, MirroringTransformSwapsCornersAndReplacesTheCacheARotationNeither) {
    Mesh m = box();
    const auto cache = m.topology_cache;
    m.transform(vorlik_sculpt::rotation_xyz_degrees({0, 0, 90}));
    // A rotation keeps the winding, so neither the corners nor the topology need to change.
    EXPECT_EQ(m.triangles, box().triangles);
    EXPECT_EQ(m.topology_cache, cache);
    EXPECT_NEAR(m.positions[1].x, 0.0f, 1e-6f);  // (1, 0, 0) turned to (0, 1, 0)
    EXPECT_NEAR(m.positions[1].y, 1.0f, 1e-6f);

    Mesh mirrored = box();
    mirrored.transform(Mat4::scaling({-1, 1, 1}));
    // The box's triangle 0 is (0, 2, 1). Negating x reverses the winding, so two corners trade
    // places to keep the face pointing outward.
    EXPECT_EQ(mirrored.triangles[0], (Triangle{0, 1, 2}));
    EXPECT_NE(mirrored.topology_cache, cache);
    EXPECT_EQ(mirrored.positions[1], (Vec3{-1, 0, 0}));
    // Faces still point outward: vertex 7 at (-1, 1, 1) leans to -x, +y, +z.
    const Vec3 n = mirrored.normals[7];
    EXPECT_LT(n.x, 0.0f);
    EXPECT_GT(n.y, 0.0f);
    EXPECT_GT(n.z, 0.0f);
}

TEST(SculptMesh, BoundsAreTheBoxOfThePositions) {
    const auto b = box({-1, 2, -3}, {4, 5, 6}).bounds();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->min, (Vec3{-1, 2, -3}));
    EXPECT_EQ(b->max, (Vec3{4, 5, 6}));
}

struct RayCase {
    const char* name;
    Vec3 origin;
    Vec3 direction;
    // Expected hit at origin + t * direction, or empty for a miss.
    std::optional<float> t;
};

TEST(SculptMesh, RayTriangleCases) {
    // On this triangle a hit's u is its x and v its y, so (0.25, 0.25) is inside with u + v = 0.5
    // and (0.75, 0.75) is outside with 1.5.
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const RayCase cases[] = {
        {"inside", {0.25f, 0.25f, 1}, {0, 0, -1}, 1.0f},
        {"from below, back face", {0.25f, 0.25f, -2}, {0, 0, 1}, 2.0f},
        {"distance in direction lengths", {0.25f, 0.25f, 1}, {0, 0, -2}, 0.5f},
        {"on the plane: t = 0", {0.25f, 0.25f, 0}, {0, 0, 1}, std::nullopt},
        {"edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, 1.0f},
        {"edge v = 0", {0.5f, 0, 1}, {0, 0, -1}, 1.0f},
        {"edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, 1.0f},
        {"corner", {1, 0, 1}, {0, 0, -1}, 1.0f},
        {"outside", {0.75f, 0.75f, 1}, {0, 0, -1}, std::nullopt},
        {"parallel", {-1, 0.25f, 0}, {1, 0, 0}, std::nullopt},
        {"behind the origin", {0.25f, 0.25f, 1}, {0, 0, 1}, std::nullopt},
    };
    for (const RayCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Compared without tolerance, which works because the inputs are binary fractions such as
        // 0.25 and 0.5.
        EXPECT_EQ(ray_triangle(rc.origin, rc.direction, a, b, c), rc.t);
    }
}

TEST(SculptMesh, RaycastTakesTheNearestAndOnTiesTheLowerIndex) {
    // Triangles 0 and 2 lie at z = 0, 1 and 3 at z = 1 (nearer from above).
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (float z : {0.0f, 1.0f, 0.0f, 1.0f}) {
        // Index of the first vertex added in this round, taken before the insert.
        const auto n = static_cast<std::uint32_t>(p.size());
        p.insert(p.end(), {{0, 0, z}, {1, 0, z}, {0, 1, z}});
        t.push_back({n, n + 1, n + 2});
    }
    // Many far triangles first, so the ties come from different tasks.
    std::vector<Triangle> padded(20000, Triangle{0, 1, 2});
    padded.insert(padded.end(), t.begin(), t.end());
    const Mesh m(p, padded);
    const auto hit = m.raycast({0.2f, 0.2f, 5}, {0, 0, -1});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->distance, 4.0f);
    // The 20000 padding triangles shift the four to 20000 through 20003. Both 20001 and 20003 lie
    // at distance 5 - 1 = 4, and the lower index wins.
    EXPECT_EQ(hit->triangle, 20001u);
    EXPECT_FALSE(m.raycast({5, 5, 5}, {0, 0, -1}));
}

TEST(SculptMesh, NormalAtInterpolatesAndFallsBackToTheFaceNormal) {
    Mesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // One axis per corner, so each component of the blended normal shows the weight of one corner.
    m.normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 at_b = m.normal_at(0, {1, 0, 0});
    EXPECT_NEAR(at_b.y, 1.0f, 1e-6f);
    // The centroid weighs all three corners by a third, hence equal components.
    const Vec3 mid = m.normal_at(0, {1.0f / 3, 1.0f / 3, 0});
    EXPECT_NEAR(mid.x, mid.y, 1e-5f);
    EXPECT_NEAR(mid.y, mid.z, 1e-5f);
    m.normals = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(m.normal_at(0, {0.2f, 0.2f, 0}), (Vec3{0, 0, 1}));
}

TEST(SculptMesh, NormalsDoNotDependOnTheThreadCount) {
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (std::uint32_t i = 0; i < 200; ++i)
        for (std::uint32_t j = 0; j < 200; ++j) p.push_back({float(i), float(j), std::sin(0.1f * float(i * j))});
    for (std::uint32_t i = 0; i + 1 < 200; ++i)
        for (std::uint32_t j = 0; j + 1 < 200; ++j) {
            // Grid vertex (i, j); v + 1 is the next j and v + 200 the next i. Both triangles share
            // the diagonal from v + 1 to v + 200.
            const std::uint32_t v = i * 200 + j;
            t.push_back({v, v + 200, v + 1});
            t.push_back({v + 1, v + 200, v + 201});
        }
    const Mesh many(p, t);
    // Limits TBB to one thread until the end of the scope, so `many` has to be built before it and
    // `single` after it.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const Mesh single(p, t);
    EXPECT_EQ(many.normals, single.normals);
    EXPECT_EQ(many.topology_cache->neighbours, single.topology_cache->neighbours);
}

}  // namespace
