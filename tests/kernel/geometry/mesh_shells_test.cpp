#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// Vertices along a line, joined only by the given triangles.
Mesh topology(size_t vertexCount, const std::vector<std::array<uint32_t, 3>>& tris) {
    Mesh m;
    for (size_t i = 0; i < vertexCount; ++i) m.addVertex(double(i), double(i * i % 7), double(i % 3));
    for (const auto& t : tris) m.addTri(t[0], t[1], t[2]);
    return m;
}

TEST(MeshShells, TwoDisjointCubesSplitInOrderOfFirstTriangle) {
    Mesh m = test::box({5, 0, 0}, {6, 1, 1});
    m.append(test::unitCube());
    m.computeSmoothNormals();

    EXPECT_EQ(m.shellCount(), 2u);
    const std::vector<Mesh> shells = m.shells();
    ASSERT_EQ(shells.size(), 2u);
    for (const Mesh& s : shells) {
        EXPECT_EQ(s.vertexCount(), 8u);
        EXPECT_EQ(s.triangleCount(), 12u);
        EXPECT_TRUE(s.normals.empty());
        EXPECT_DOUBLE_EQ(s.signedVolume(), 1.0);
    }
    EXPECT_EQ(shells[0].bbox(), (BoundingBox{{5, 0, 0}, {6, 1, 1}}));
    EXPECT_EQ(shells[1].bbox(), (BoundingBox{{0, 0, 0}, {1, 1, 1}}));

    const std::vector<Mesh::Shell> volumes = m.shellVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_DOUBLE_EQ(volumes[0].volume, 1.0);
    EXPECT_DOUBLE_EQ(volumes[1].volume, 1.0);
    EXPECT_EQ(volumes[0].point, (Point3{5, 0, 0}));
    EXPECT_EQ(volumes[1].point, (Point3{0, 0, 0}));
}

TEST(MeshShells, ShellsKeepMeshOrderAndNumberVerticesByFirstUse) {
    // Two cubes with their triangles interleaved and the second cube's
    // vertices listed first, so that neither input order survives by luck.
    const Mesh a = test::box({0, 0, 0}, {1, 1, 1});
    const Mesh b = test::box({3, 0, 0}, {4, 2, 1});
    Mesh m;
    m.positions = b.positions;
    m.positions.insert(m.positions.end(), a.positions.begin(), a.positions.end());
    std::vector<std::vector<size_t>> trisOfShell(2);
    for (size_t t = 0; t < 12; ++t) {
        const uint32_t* tb = &b.indices[3 * (11 - t)];
        const uint32_t* ta = &a.indices[3 * t];
        trisOfShell[0].push_back(m.triangleCount());
        m.addTri(ta[0] + 8, ta[1] + 8, ta[2] + 8);
        trisOfShell[1].push_back(m.triangleCount());
        m.addTri(tb[0], tb[1], tb[2]);
    }

    const std::vector<Mesh> shells = m.shells();
    ASSERT_EQ(shells.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const Mesh& shell = shells[s];
        ASSERT_EQ(shell.triangleCount(), 12u);
        uint32_t nextNew = 0;
        for (size_t k = 0; k < 12; ++k)
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = shell.indices[3 * k + c];
                EXPECT_LE(v, nextNew);
                if (v == nextNew) ++nextNew;
                EXPECT_EQ(shell.vertex(v), m.vertex(m.indices[3 * trisOfShell[s][k] + c]));
            }
        EXPECT_EQ(nextNew, 8u);
    }
    const std::vector<Mesh::Shell> volumes = m.shellVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_DOUBLE_EQ(volumes[0].volume, 1.0);
    EXPECT_DOUBLE_EQ(volumes[1].volume, 2.0);
}

TEST(MeshShells, TriangleSoupIsOneShellPerTriangle) {
    const Mesh m = test::soup(test::unitCube());
    EXPECT_EQ(m.shellCount(), 12u);
    const std::vector<Mesh> shells = m.shells();
    ASSERT_EQ(shells.size(), 12u);
    for (size_t t = 0; t < 12; ++t) {
        EXPECT_EQ(shells[t].vertexCount(), 3u);
        EXPECT_EQ(shells[t].indices, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(shells[t].vertex(0), m.vertex(3 * t));
    }
    double total = 0;
    for (const Mesh::Shell& s : m.shellVolumes()) total += s.volume;
    EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(MeshShells, CubesSharingOneVertexAreOneShellAndUnusedVerticesVanish) {
    Mesh m = test::unitCube();
    m.append(test::box({1, 1, 1}, {2, 2, 2}));
    // Weld the second cube's low corner onto the first cube's high corner;
    // vertex 8 is then used by nothing.
    for (uint32_t& i : m.indices)
        if (i == 8) i = 7;
    m.addVertex(50, 50, 50);

    EXPECT_EQ(m.shellCount(), 1u);
    const std::vector<Mesh> shells = m.shells();
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0].vertexCount(), 15u);
    EXPECT_EQ(shells[0].triangleCount(), 24u);
    EXPECT_EQ(shells[0].bbox(), (BoundingBox{{0, 0, 0}, {2, 2, 2}}));
    const std::vector<Mesh::Shell> volumes = m.shellVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_DOUBLE_EQ(volumes[0].volume, 2.0);
}

TEST(MeshShells, InsideOutShellHasNegativeVolume) {
    Mesh inner = test::box({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75});
    inner.flip();
    Mesh m = test::box({0, 0, 0}, {1, 1, 1});
    m.append(inner);
    const std::vector<Mesh::Shell> volumes = m.shellVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_DOUBLE_EQ(volumes[0].volume, 1.0);
    EXPECT_DOUBLE_EQ(volumes[1].volume, -0.125);
    EXPECT_DOUBLE_EQ(volumes[0].volume + volumes[1].volume, m.signedVolume());
}

TEST(MeshShells, MeshWithoutTrianglesHasNoShells) {
    Mesh m;
    m.addVertex(1, 2, 3);
    m.addVertex(4, 5, 6);
    EXPECT_EQ(m.shellCount(), 0u);
    EXPECT_TRUE(m.shells().empty());
    EXPECT_TRUE(m.shellVolumes().empty());
    EXPECT_EQ(Mesh().shellCount(), 0u);
}

// The measures stand in for the copied shells in the casting checks, whose
// records print them: each must be the copy's own volume and box exactly,
// for shells whose triangles interleave in the mesh, and with vertices that
// no triangle uses left out of every box.
TEST(MeshShells, MeasuresAreExactlyThoseOfTheCopiedShells) {
    Mesh m = test::box({0.1, 0.2, 0.3}, {1.7, 1.1, 2.9});
    const Mesh other = test::box({3.3, -1.9, 0.7}, {4.1, 0.6, 1.3});
    const uint32_t base = uint32_t(m.vertexCount());
    m.addVertex(100, 100, 100);  // used by no triangle
    m.positions.insert(m.positions.end(), other.positions.begin(), other.positions.end());
    const std::vector<uint32_t> first = m.indices;
    m.indices.clear();
    for (size_t t = 0; t < 12; ++t) {
        m.addTri(other.indices[3 * t] + base + 1, other.indices[3 * t + 1] + base + 1, other.indices[3 * t + 2] + base + 1);
        m.addTri(first[3 * t], first[3 * t + 1], first[3 * t + 2]);
    }
    m.addVertex(-50, 0, 0);  // nor this one

    const std::vector<Mesh> shells = m.shells();
    const std::vector<ShellMeasure> measures = shellMeasures(m);
    ASSERT_EQ(measures.size(), shells.size());
    ASSERT_EQ(measures.size(), 2u);
    for (size_t k = 0; k < shells.size(); ++k) {
        EXPECT_EQ(measures[k].volume, shells[k].signedVolume()) << k;
        EXPECT_EQ(measures[k].box, shells[k].bbox()) << k;
    }
    EXPECT_EQ(measures[0].box, (BoundingBox{{3.3f, -1.9f, 0.7f}, {4.1f, 0.6f, 1.3f}}));
    EXPECT_TRUE(shellMeasures(Mesh()).empty());
}

// Large meshes are measured on all threads: the shells, volumes and boxes
// must be those of one walk over the triangles in order, to the last bit
// (the sign of a zero bound included), on any number of threads. Here many
// shells interleave, two are joined only by the last triangle, and the
// zeros on the boxes' bounds alternate in sign.
TEST(MeshShells, LargeMeshMeasuresAreThoseOfOneWalkOnAnyThreadCount) {
    const Mesh a = test::gridBox({0, 0, 0}, {3, 2, 1}, 48, 40, 20);
    const Mesh b = test::gridBox({-4, 0, -1}, {-1, 1.5, 0}, 40, 30, 16);
    const Mesh c = test::gridBox({5, -2, 0}, {7, 0, 2}, 30, 30, 30);
    Mesh m;
    m.positions = a.positions;
    const uint32_t bBase = uint32_t(m.vertexCount());
    m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
    const uint32_t cBase = uint32_t(m.vertexCount());
    m.positions.insert(m.positions.end(), c.positions.begin(), c.positions.end());
    for (size_t i = 0; i < m.positions.size(); ++i)
        if (m.positions[i] == 0 && (i / 3) % 2) m.positions[i] = -0.0f;
    const size_t at = a.triangleCount(), bt = b.triangleCount();
    for (size_t t = 0; t < std::max(at, bt); ++t) {
        if (t < bt) m.addTri(b.indices[3 * t] + bBase, b.indices[3 * t + 1] + bBase, b.indices[3 * t + 2] + bBase);
        if (t < at) m.addTri(a.indices[3 * t], a.indices[3 * t + 1], a.indices[3 * t + 2]);
    }
    for (size_t t = 0; t < c.triangleCount(); ++t)
        m.addTri(c.indices[3 * t] + cBase, c.indices[3 * t + 1] + cBase, c.indices[3 * t + 2] + cBase);
    m.addTri(0, bBase, cBase);  // joins a shell of each box, last
    ASSERT_GE(m.triangleCount(), size_t(1) << 15);

    // One walk: shells by first triangle, found by joining every triangle.
    std::vector<uint32_t> parent(m.vertexCount());
    for (uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
    const auto root = [&](uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    for (size_t t = 0; t < m.triangleCount(); ++t)
        for (int k = 1; k < 3; ++k) {
            const uint32_t x = root(m.indices[3 * t]), y = root(m.indices[3 * t + k]);
            if (x != y) parent[y] = x;
        }
    std::vector<uint32_t> shellOf(m.vertexCount(), UINT32_MAX);
    std::vector<ShellMeasure> expected;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const uint32_t* v = &m.indices[3 * t];
        uint32_t& s = shellOf[root(v[0])];
        if (s == UINT32_MAX) {
            s = uint32_t(expected.size());
            expected.emplace_back();
        }
        const Point3 p = m.vertex(v[0]), q = m.vertex(v[1]), r = m.vertex(v[2]);
        expected[s].volume += dot(p.asVector(), cross(q.asVector(), r.asVector()));
        for (const Point3& x : {p, q, r}) expected[s].box.grow(x);
    }
    for (ShellMeasure& e : expected) e.volume /= 6.0;
    // Six faces of their own a box, two of them joined by the last triangle.
    ASSERT_EQ(expected.size(), 16u);

    const auto bits = [](double x) { return std::signbit(x) ? -1 : 1; };
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const std::vector<ShellMeasure> got = shellMeasures(m);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t s = 0; s < got.size(); ++s) {
            EXPECT_EQ(got[s].volume, expected[s].volume) << s;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(got[s].box.min[i], expected[s].box.min[i]) << s;
                EXPECT_EQ(got[s].box.max[i], expected[s].box.max[i]) << s;
                EXPECT_EQ(bits(got[s].box.min[i]), bits(expected[s].box.min[i])) << s << " axis " << i;
                EXPECT_EQ(bits(got[s].box.max[i]), bits(expected[s].box.max[i])) << s << " axis " << i;
            }
        }
    }
    const std::vector<Mesh> shells = m.shells();
    ASSERT_EQ(shells.size(), expected.size());
    for (size_t s = 0; s < shells.size(); ++s) EXPECT_EQ(shells[s].signedVolume(), expected[s].volume) << s;
}

// Joins that only connect through later triangles, through the third corner,
// or through roots deep in the forest.
TEST(MeshShells, ConnectivityTable) {
    struct Case {
        const char* name;
        size_t vertices;
        std::vector<std::array<uint32_t, 3>> tris;
        size_t shells;
    };
    const std::vector<Case> cases = {
        {"bridged later", 10, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {2, 5, 9}, {9, 8, 0}}, 1},
        {"joined by third corner", 9, {{0, 1, 2}, {3, 4, 5}, {6, 7, 3}, {8, 8, 2}}, 2},
        {"joined by second corner", 6, {{0, 1, 2}, {3, 4, 5}, {4, 0, 4}}, 1},
        {"two chains built backwards", 8, {{6, 7, 6}, {5, 6, 5}, {4, 5, 4}, {2, 3, 2}, {1, 2, 1}, {0, 1, 0}}, 2},
        {"separate pairs", 8, {{0, 1, 0}, {2, 3, 2}, {4, 5, 4}, {6, 7, 6}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh m = topology(c.vertices, c.tris);
        EXPECT_EQ(m.shellCount(), c.shells);
        const std::vector<Mesh> shells = m.shells();
        EXPECT_EQ(shells.size(), c.shells);
        EXPECT_EQ(m.shellVolumes().size(), c.shells);
        EXPECT_EQ(shellMeasures(m).size(), c.shells);
        size_t tris = 0;
        for (const Mesh& s : shells) tris += s.triangleCount();
        EXPECT_EQ(tris, c.tris.size());
    }
}

}  // namespace
}  // namespace gw
