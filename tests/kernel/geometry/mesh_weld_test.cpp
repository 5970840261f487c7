#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/mesh_weld_key.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

TEST(MeshWeld, CubeSoupWeldsToEightSharedVertices) {
    Mesh m = test::soup(test::unitCube());
    ASSERT_EQ(m.vertexCount(), 36u);
    m.normals.assign(m.positions.size(), 0.5f);
    const double volume = m.signedVolume();

    m.weld(1e-5);

    EXPECT_EQ(m.vertexCount(), 8u);
    EXPECT_EQ(m.triangleCount(), 12u);
    EXPECT_TRUE(m.normals.empty());
    EXPECT_DOUBLE_EQ(m.signedVolume(), volume);
    size_t open = 99, nonManifold = 99;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
}

TEST(MeshWeld, KeepsFirstPositionAndFirstAppearanceOrder) {
    Mesh m;
    m.addVertex(5.2, 0, 0);   // cell 5
    m.addVertex(0.1, 0, 0);   // cell 0
    m.addVertex(4.9, 0, 0);   // cell 5 again: maps to vertex 0, not averaged
    m.addVertex(0, 3, 0);
    m.addTri(2, 1, 3);
    m.weld(1.0);

    ASSERT_EQ(m.vertexCount(), 3u);
    EXPECT_EQ(m.positions[0], 5.2f);
    EXPECT_EQ(m.positions[3], 0.1f);
    EXPECT_EQ(m.positions[7], 3.0f);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2}));
}

struct CellCase {
    const char* name;
    double a, b;  // x of two vertices, tolerance 1
    bool merge;
};

class MeshWeldCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(MeshWeldCells, MergesExactlyWhenRoundedCoordinatesAgree) {
    const CellCase& c = GetParam();
    Mesh m;
    m.addVertex(c.a, 0, 0);
    m.addVertex(c.b, 0, 0);
    m.weld(1.0);
    EXPECT_EQ(m.vertexCount(), c.merge ? 1u : 2u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MeshWeldCells,
    ::testing::Values(CellCase{"close across a boundary stay apart", 0.3, 0.7, false},
                      CellCase{"almost a cell apart inside one cell merge", 5.55, 6.45, true},
                      CellCase{"negative half rounds away from zero", -0.5, -1.4, true},
                      CellCase{"negative half is not in cell zero", -0.5, -0.4, false},
                      CellCase{"positive half rounds away from zero", 0.5, 1.4, true},
                      CellCase{"both sides of zero share cell zero", -0.4, 0.4, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MeshWeld, ToleranceScalesTheCells) {
    // 0.4 tolerance apart across the boundary at 0.5 * tolerance.
    Mesh apart;
    apart.addVertex(0.3e-5, 0, 0);
    apart.addVertex(0.7e-5, 0, 0);
    apart.weld(1e-5);
    EXPECT_EQ(apart.vertexCount(), 2u);

    // 0.9 tolerance apart inside one cell.
    Mesh together;
    together.addVertex(3.555e-3, 0, 0);
    together.addVertex(3.645e-3, 0, 0);
    together.weld(1e-4);
    EXPECT_EQ(together.vertexCount(), 1u);
}

TEST(MeshWeld, DropsCollapsedTrianglesKeepingOrder) {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(1, 0, 0);
    m.addVertex(0, 1, 0);
    m.addVertex(1e-7, 0, 0);  // welds onto vertex 0
    m.addVertex(0, 0, 1);
    m.addTri(0, 1, 2);
    m.addTri(0, 3, 1);  // corners weld to two distinct vertices
    m.addTri(1, 2, 4);
    m.weld(1e-5);
    EXPECT_EQ(m.vertexCount(), 4u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 1, 2, 3}));
}

TEST(MeshWeld, EmptyMeshStaysEmpty) {
    Mesh m;
    m.weld(1e-5);
    EXPECT_EQ(m.vertexCount(), 0u);
    EXPECT_TRUE(m.indices.empty());
}

TEST(MeshWeld, WeldMapLeavesTheMeshAlone) {
    Mesh m = test::soup(test::unitCube());
    const std::vector<float> before = m.positions;
    size_t count = 0;
    const std::vector<uint32_t> map = weldMap(m, 1e-5, count);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(m.positions, before);
    ASSERT_EQ(map.size(), 36u);
    for (size_t i = 0; i < map.size(); ++i)
        for (size_t j = 0; j < map.size(); ++j)
            EXPECT_EQ(map[i] == map[j], m.vertex(i) == m.vertex(j)) << i << " " << j;
}

// A large soup welds on all threads to what one walk in vertex order gives:
// each cell numbered where it first appears, at its first vertex's
// position, and the triangles the weld collapses dropped in order.
TEST(MeshWeld, LargeSoupWeldsAsOneWalkOnAnyThreadCount) {
    Mesh m = test::soup(test::gridBox({-1, -2, -3}, {4, 1, 0.5}, 80, 60, 40));
    // Every fifth triangle loses its second corner onto a point beside its
    // first, within the tolerance: it collapses.
    for (size_t t = 0; t < m.triangleCount(); t += 5) {
        const Point3 p = m.vertex(m.indices[3 * t]);
        m.indices[3 * t + 1] = m.addVertex(p.x + 1e-8, p.y, p.z);
    }
    ASSERT_GE(m.triangleCount(), size_t(1) << 15);
    const double tolerance = 1e-6;
    std::map<std::array<int64_t, 3>, uint32_t> cells;
    std::vector<uint32_t> map(m.vertexCount());
    std::vector<float> positions;
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const CellKey key = cellKey(&m.positions[3 * v], 1.0 / tolerance);
        const auto [it, added] = cells.try_emplace({key.k[0], key.k[1], key.k[2]}, uint32_t(cells.size()));
        if (added) positions.insert(positions.end(), &m.positions[3 * v], &m.positions[3 * v] + 3);
        map[v] = it->second;
    }
    std::vector<uint32_t> indices;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const uint32_t a = map[m.indices[3 * t]], b = map[m.indices[3 * t + 1]], c = map[m.indices[3 * t + 2]];
        if (a != b && b != c && a != c) indices.insert(indices.end(), {a, b, c});
    }
    ASSERT_LT(indices.size(), m.indices.size());
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Mesh welded = m;
        welded.weld(tolerance);
        EXPECT_EQ(welded.positions, positions);
        EXPECT_EQ(welded.indices, indices);
    }
}

// Triangles on vertices 0..4 of a fixed point set; positions do not matter to the counts.
Mesh triangles(std::initializer_list<std::array<uint32_t, 3>> tris) {
    Mesh m;
    for (int i = 0; i < 5; ++i) m.addVertex(i, i * i, 0.5 * i);
    for (const auto& t : tris) m.addTri(t[0], t[1], t[2]);
    return m;
}

TEST(MeshEdgeStats, CountsOpenAndNonManifoldEdges) {
    struct Case {
        const char* name;
        Mesh mesh;
        size_t open, nonManifold;
    };
    const Case cases[] = {
        {"no triangles", Mesh{}, 0, 0},
        {"one triangle", triangles({{0, 1, 2}}), 3, 0},
        {"two sharing an edge", triangles({{0, 1, 2}, {0, 3, 1}}), 4, 0},
        {"orientation is not compared", triangles({{0, 1, 2}, {0, 1, 3}}), 4, 0},
        {"three on one edge", triangles({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}), 6, 1},
        {"closed cube", test::unitCube(), 0, 0},
    };
    for (const Case& c : cases) {
        size_t open = 99, nonManifold = 99;
        c.mesh.edgeStats(open, nonManifold);
        EXPECT_EQ(open, c.open) << c.name;
        EXPECT_EQ(nonManifold, c.nonManifold) << c.name;
    }
}

// A welded copy's soup of cubes, some a triangle short and some with a fin
// on an edge, with a triangle that the weld collapses; large enough to split
// the edge counting into parts.
Mesh soupOfCubes(int cubes) {
    Mesh m;
    for (int i = 0; i < cubes; ++i) {
        Mesh c = test::soup(test::box({2.0 * i, 0, 0}, {2.0 * i + 1, 1, 1}));
        if (i % 7 == 0) c.indices.resize(c.indices.size() - 3);
        if (i % 11 == 0) {
            const uint32_t a = c.addVertex(c.vertex(c.indices[0]));
            const uint32_t b = c.addVertex(c.vertex(c.indices[1]));
            c.addTri(a, b, c.addVertex(2.0 * i + 0.5, 5, 5));
        }
        m.append(c);
    }
    const uint32_t a = m.addVertex(0, 0, 0);
    m.addTri(a, m.addVertex(1e-9, 0, 0), m.addVertex(0, 7, 7));  // collapses
    return m;
}

TEST(MeshEdgeStats, WeldedCountsAreThoseOfAWeldedCopyOnAnyThreadCount) {
    struct Case {
        const char* name;
        Mesh mesh;
    };
    const Case cases[] = {
        {"no triangles", Mesh{}},
        {"cube soup", test::soup(test::unitCube())},
        {"few cubes, one table", soupOfCubes(30)},
        {"many cubes, split in parts", soupOfCubes(3000)},
    };
    for (const Case& c : cases) {
        Mesh copy = c.mesh;
        copy.weld(1e-6);
        size_t open = 0, nonManifold = 0;
        copy.edgeStats(open, nonManifold);
        for (const int threads : {1, 8}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            size_t gotOpen = 99, gotNonManifold = 99;
            weldedEdgeStats(c.mesh, 1e-6, gotOpen, gotNonManifold);
            EXPECT_EQ(gotOpen, open) << c.name << " on " << threads;
            EXPECT_EQ(gotNonManifold, nonManifold) << c.name << " on " << threads;
        }
    }
    size_t open = 0, nonManifold = 0;
    weldedEdgeStats(soupOfCubes(3000), 1e-6, open, nonManifold);
    // Every seventh cube is a triangle short (three open edges); every
    // eleventh has a fin, one edge on the cube and two open; the collapsed
    // triangle counts for nothing.
    EXPECT_EQ(open, 429u * 3 + 273u * 2);
    EXPECT_EQ(nonManifold, 273u);
}

TEST(MeshEdgeStats, NonManifoldMidpointsUpToMax) {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(2, 0, 0);
    m.addVertex(0, 1, 0);
    m.addVertex(0, -1, 0);
    m.addVertex(0, 0, 1);
    m.addVertex(4, 0, 0);
    m.addVertex(4, 2, 0);
    m.addTri(0, 1, 2);
    m.addTri(1, 0, 3);
    m.addTri(0, 1, 4);
    m.addTri(1, 5, 6);  // a manifold neighbour that must not be reported

    const std::vector<Point3> mids = m.nonManifoldEdgeMidpoints(5);
    ASSERT_EQ(mids.size(), 1u);
    EXPECT_EQ(mids[0], Point3(1, 0, 0));
    EXPECT_TRUE(m.nonManifoldEdgeMidpoints(0).empty());

    // Three fins on each of two edges: max caps the list.
    m.addTri(5, 6, 0);
    m.addTri(6, 5, 2);
    m.addTri(5, 6, 3);
    EXPECT_EQ(m.nonManifoldEdgeMidpoints(5).size(), 2u);
    EXPECT_EQ(m.nonManifoldEdgeMidpoints(1).size(), 1u);
}

// Two unit cubes with their own shared vertices, touching along the line x = y = 1.
Mesh cubesTouchingAlongEdge() {
    Mesh m = test::unitCube();
    m.append(test::box({1, 1, 0}, {2, 2, 1}));
    return m;
}

TEST(MeshWeldKeepingSheetsApart, PushesTouchingVerticesIntoTheirOwnCubes) {
    Mesh m = cubesTouchingAlongEdge();
    ASSERT_EQ(m.vertexCount(), 16u);
    const double push = 0.0002;

    const size_t moves = m.weldKeepingSheetsApart(1e-6, push);

    EXPECT_EQ(moves, 4u);
    EXPECT_EQ(m.vertexCount(), 16u);
    EXPECT_EQ(m.triangleCount(), 24u);
    size_t open = 99, nonManifold = 99;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);

    // Each touching corner now has one copy inside each cube, push away.
    for (const double z : {0.0, 1.0}) {
        const Point3 corner(1, 1, z);
        int inFirst = 0, inSecond = 0;
        for (size_t i = 0; i < m.vertexCount(); ++i) {
            const Point3 p = m.vertex(i);
            if (distance(p, corner) > 2 * push) continue;
            EXPECT_NEAR(distance(p, corner), push, 1e-6);
            if (p.x < 1 && p.y < 1) ++inFirst;
            if (p.x > 1 && p.y > 1) ++inSecond;
            EXPECT_TRUE(p.z > 0 && p.z < 1) << "z " << p.z;
        }
        EXPECT_EQ(inFirst, 1) << "z " << z;
        EXPECT_EQ(inSecond, 1) << "z " << z;
    }
}

TEST(MeshWeldKeepingSheetsApart, GivesUpAfterThreePasses) {
    // A push that cannot leave the cell: every pass moves the same four
    // vertices again, and the touching edge survives the weld.
    Mesh m = cubesTouchingAlongEdge();
    EXPECT_EQ(m.weldKeepingSheetsApart(1e-3, 0.0), 12u);
    EXPECT_EQ(m.vertexCount(), 14u);
    size_t open = 99, nonManifold = 99;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 1u);
}

TEST(MeshWeldKeepingSheetsApart, PlainWeldWhenNothingTouches) {
    Mesh m = test::soup(test::unitCube());
    m.append(test::soup(test::box({3, 0, 0}, {4, 1, 1})));
    EXPECT_EQ(m.weldKeepingSheetsApart(1e-6, 0.0002), 0u);
    EXPECT_EQ(m.vertexCount(), 16u);
    EXPECT_EQ(m.triangleCount(), 24u);
    const BoundingBox box = m.bbox();
    EXPECT_EQ(box.min, Point3(0, 0, 0));
    EXPECT_EQ(box.max, Point3(4, 1, 1));
}

// A sound solid's surface (every edge used twice, once each way) welds the
// same by the weld for such surfaces, which looks only at the vertices that
// share a cell: the same crowded edges, the same vertices pushed the same
// way, the result numbered alike.
TEST(MeshWeldKeepingSheetsApart, PairedEdgesGiveTheSameWeld) {
    // A row of cubes, each with its own vertices, every one touching the
    // next along an edge (x = k, y = k): the long row takes the split weld.
    const auto row = [](int count) {
        Mesh m;
        for (int k = 0; k < count; ++k) m.append(test::box({double(k), double(k), 0}, {k + 1.0, k + 1.0, 1}));
        return m;
    };
    Mesh apart = test::unitCube();
    apart.append(test::box({3, 0, 0}, {4, 1, 1}));
    Mesh corner = test::unitCube();
    corner.append(test::box({1, 1, 1}, {2, 2, 2}));
    // The cubes along an edge sharing one end of it by number: the crowded
    // edge has one end in a cell of two vertices and the other in a cell of
    // its own.
    Mesh oneEndShared = cubesTouchingAlongEdge();
    {
        uint32_t first = 0, second = 0;
        for (uint32_t v = 0; v < 16; ++v)
            if (oneEndShared.vertex(v) == Point3(1, 1, 0)) (v < 8 ? first : second) = v;
        // The last vertex takes the freed number.
        const uint32_t last = 15;
        for (uint32_t& i : oneEndShared.indices) i = i == second ? first : i == last ? second : i;
        std::copy_n(&oneEndShared.positions[3 * last], 3, &oneEndShared.positions[3 * second]);
        oneEndShared.positions.resize(3 * last);
    }
    // A cube with a corner in the cell one pushed copy of the touching
    // corner lands in (the cell is 0.01 wide, the push 0.02): the copy
    // joins a vertex that was alone and did not move.
    Mesh landing = cubesTouchingAlongEdge();
    {
        Mesh pushed = landing;
        pushed.weldKeepingSheetsApart(0.01, 0.02);
        size_t at = pushed.vertexCount();
        for (size_t v = 0; v < pushed.vertexCount() && at == pushed.vertexCount(); ++v)
            if (pushed.vertex(v) != landing.vertex(v)) at = v;
        ASSERT_LT(at, pushed.vertexCount());
        const Point3 p = pushed.vertex(at);
        landing.append(test::box(p, {p.x + 1, p.y + 1, p.z + 1}));
        // The copy and the corner weld into one vertex.
        Mesh welded = landing;
        welded.weldKeepingSheetsApart(0.01, 0.02);
        EXPECT_EQ(welded.vertexCount(), landing.vertexCount() - 1);
    }
    struct Case {
        const char* name;
        Mesh mesh;
        double tolerance, push;
    };
    const Case cases[] = {
        {"a pushed copy landing on a vertex that stays", landing, 0.01, 0.02},
        {"cubes apart", apart, 1e-6, 0.0002},
        {"cubes touching at a corner", corner, 1e-6, 0.0002},
        {"cubes touching along an edge", cubesTouchingAlongEdge(), 1e-6, 0.0002},
        {"cubes along an edge, one end shared", oneEndShared, 1e-6, 0.0002},
        {"a push that cannot leave the cell", cubesTouchingAlongEdge(), 1e-3, 0.0},
        {"a long row of touching cubes", row(9000), 1e-6, 0.0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh plain = c.mesh, paired = c.mesh;
        const size_t plainMoves = plain.weldKeepingSheetsApart(c.tolerance, c.push);
        const size_t pairedMoves = weldSolidSurfaceKeepingSheetsApart(paired, c.tolerance, c.push);
        EXPECT_EQ(pairedMoves, plainMoves);
        EXPECT_EQ(paired.positions, plain.positions);
        EXPECT_EQ(paired.indices, plain.indices);
        EXPECT_TRUE(paired.normals.empty());
    }
    // The row's touching edges all came apart, alike on one thread and on
    // all.
    Mesh m = row(9000), single = m;
    EXPECT_EQ(weldSolidSurfaceKeepingSheetsApart(m, 1e-6, 0.0002), size_t(4 * 8999));
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        weldSolidSurfaceKeepingSheetsApart(single, 1e-6, 0.0002);
    }
    EXPECT_EQ(single.positions, m.positions);
    EXPECT_EQ(single.indices, m.indices);
    size_t open = 99, nonManifold = 99;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
}

// Fins (triangles to a vertex of their own above the grid) on a grid edge in
// the first row and one in the last: the first row's edge has the smaller
// vertex numbers, the last row's is used first.
class MeshEdgeStatsGrid : public ::testing::TestWithParam<int> {};

TEST_P(MeshEdgeStatsGrid, CountsAndFirstUseOrderWhateverTheSizeAndThreads) {
    const int n = GetParam();
    Mesh m = test::grid(n, [](double) { return 0.0; });
    const auto fin = [&m](uint32_t a, uint32_t b) {
        const Point3 mid = (m.vertex(a) + m.vertex(b)) * 0.5;
        m.addTri(a, b, m.addVertex(mid.x, mid.y, 1.0));
    };
    const uint32_t row = uint32_t(n + 1);
    fin(0, 1);  // the first row's open bottom edge, twice
    fin(1, 0);
    fin(uint32_t((n - 1) * row), uint32_t((n - 1) * row + 1));  // an inner edge of the last row

    for (const int threads : {1, 0}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<tbb::global_control> limit;
        if (threads) limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
        size_t open = 0, nonManifold = 0;
        m.edgeStats(open, nonManifold);
        EXPECT_EQ(open, size_t(4 * n - 1 + 6));
        EXPECT_EQ(nonManifold, 2u);
        const std::vector<Point3> mids = m.nonManifoldEdgeMidpoints(5);
        ASSERT_EQ(mids.size(), 2u);
        EXPECT_EQ(mids[0], Point3(0.5, n - 1, 0));
        EXPECT_EQ(mids[1], Point3(0.5, 0, 0));
        const std::vector<Point3> first = m.nonManifoldEdgeMidpoints(1);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0], mids[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeshEdgeStatsGrid, ::testing::Values(4, 130));

// Two coincident sheets as soups, facing opposite ways: every inner edge is
// used by four triangles once welded, so every copy of a vertex that has an
// inner edge moves along its own sheet's normal, and the sheets come apart.
// Only the grid corners (n, 0) and (0, n), which have no inner edge, stay.
class MeshWeldSheetsGrid : public ::testing::TestWithParam<int> {};

TEST_P(MeshWeldSheetsGrid, CoincidentSheetsComeApart) {
    const int n = GetParam();
    const Mesh up = test::soup(test::grid(n, [](double) { return 0.0; }));
    Mesh down = up;
    for (size_t t = 0; t < down.triangleCount(); ++t) std::swap(down.indices[3 * t + 1], down.indices[3 * t + 2]);
    Mesh m = up;
    m.append(down);

    EXPECT_EQ(m.weldKeepingSheetsApart(1e-6, 0.0002), size_t(12 * n * n - 4));
    EXPECT_EQ(m.vertexCount(), size_t(2 * (n + 1) * (n + 1) - 2));
    size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, size_t(8 * n));
    EXPECT_EQ(nonManifold, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeshWeldSheetsGrid, ::testing::Values(4, 130));

// A soup's weld map numbers the grid points in the order the soup first
// reaches them, on one thread as on all.
class MeshWeldMapGrid : public ::testing::TestWithParam<int> {};

TEST_P(MeshWeldMapGrid, NumbersCellsByFirstAppearance) {
    const int n = GetParam();
    const Mesh m = test::soup(test::grid(n, [](double x) { return 0.25 * x; }));
    size_t count = 0, singleCount = 0;
    std::vector<uint32_t> single;
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        single = weldMap(m, 1e-4, singleCount);
    }
    const std::vector<uint32_t> map = weldMap(m, 1e-4, count);

    EXPECT_EQ(count, size_t((n + 1) * (n + 1)));
    EXPECT_EQ(singleCount, count);
    EXPECT_EQ(single, map);
    ASSERT_EQ(map.size(), m.vertexCount());
    std::vector<Point3> first;
    for (size_t i = 0; i < map.size(); ++i) {
        ASSERT_LE(map[i], first.size()) << i;
        if (map[i] == first.size()) first.push_back(m.vertex(i));
        ASSERT_EQ(m.vertex(i), first[map[i]]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeshWeldMapGrid, ::testing::Values(4, 130));

}  // namespace
}  // namespace gw