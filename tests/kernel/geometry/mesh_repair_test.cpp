/*
 * Checks three mesh repair operations on small hand-built meshes: dropping triangles that repeat
 * the same three vertices, splitting edges where several sheets meet, and judging whether a mesh
 * would be closed once repaired. Expected results are exact index lists and counts, so triangle
 * order and the choice of surviving triangle matter as well as the shape. The two boxes touching
 * along one edge serve both the splitting test and the closedness table. Inputs that must stay
 * untouched are compared with a copy or snapshot taken before the call.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using Tri = std::array<uint32_t, 3>;

// Indices in the triangles must stay below 6. The x coordinate equals the index, so no two
// vertices coincide.
Mesh onSixVertices(const std::vector<Tri>& tris) {
    Mesh m;
    for (int i = 0; i < 6; ++i) m.addVertex(i, i % 2, i / 3);
    for (const Tri& t : tris) m.addTri(t[0], t[1], t[2]);
    return m;
}

TEST(MeshRemoveDuplicateTriangles, KeepsOneOfTheMajorityOrientation) {
    struct Case {
        const char* name;
        std::vector<Tri> in;
        // Flat index list, three per surviving triangle, in the order and corner rotation they had
        // in the input.
        std::vector<uint32_t> kept;
    };
    // Rotations count as the same orientation, swaps as the opposite one. In the last case {0, 1,
    // 2} and {0, 2, 1} cancel, while {5, 3, 4} repeats {3, 4, 5} and goes. Two triangles stay, so
    // 5 - 6 / 3 = 3 are removed.
    const Case cases[] = {
        {"no duplicates", {{0, 1, 2}, {2, 1, 3}}, {0, 1, 2, 2, 1, 3}},
        {"opposite pair vanishes", {{0, 1, 2}, {0, 2, 1}}, {}},
        {"three alike leave the first", {{1, 2, 0}, {0, 1, 2}, {2, 0, 1}}, {1, 2, 0}},
        {"two against one leave the first of the two", {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}}, {0, 1, 2}},
        {"balanced four vanish", {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}}, {}},
        {"others keep their order",
         {{0, 1, 2}, {3, 4, 5}, {0, 2, 1}, {1, 3, 4}, {5, 3, 4}},
         {3, 4, 5, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        Mesh m = onSixVertices(c.in);
        const size_t removed = m.removeDuplicateTriangles();
        EXPECT_EQ(removed, c.in.size() - c.kept.size() / 3) << c.name;
        EXPECT_EQ(m.indices, c.kept) << c.name;
        // Vertices stay even when no triangle uses them any more.
        EXPECT_EQ(m.vertexCount(), 6u) << c.name;
    }
}

// Two closed unit boxes, welded, that share exactly the edge x = y = 1.
Mesh boxesSharingAnEdge() {
    Mesh m = test::unitCube();
    m.append(test::box({1, 1, 0}, {2, 2, 1}));
    // Merges the corners at (1, 1, 0) and (1, 1, 1), taking 16 vertices to 14 and leaving four
    // triangles on the shared edge.
    m.weld(1e-5);
    return m;
}

// Lists positions per triangle corner, so the result stays comparable when a split renumbers the
// vertices.
std::vector<Point3> cornerPositions(const Mesh& m) {
    std::vector<Point3> out;
    for (uint32_t v : m.indices) out.push_back(m.vertex(v));
    return out;
}

TEST(MeshSplitPinchedEdges, SeparatesBoxesSharingAnEdge) {
    Mesh m = boxesSharingAnEdge();
    ASSERT_EQ(m.vertexCount(), 14u);
    size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    ASSERT_EQ(nonManifold, 1u);
    // Normals tell the vertices apart, so the copies' normals can be checked.
    for (size_t i = 0; i < m.vertexCount(); ++i) {
        m.normals.push_back(float(i));
        m.normals.push_back(0);
        m.normals.push_back(0);
    }
    const std::vector<Point3> before = cornerPositions(m);
    const std::vector<uint32_t> indicesBefore = m.indices;

    EXPECT_EQ(m.splitPinchedEdges(), 1u);

    // Both ends of the shared edge gain one copy: 14 + 2.
    EXPECT_EQ(m.vertexCount(), 16u);
    EXPECT_EQ(cornerPositions(m), before);
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    ASSERT_EQ(m.normals.size(), m.positions.size());
    // Each normal's x holds the vertex's old index, so a corner moved to a copy must still find
    // its source's normal there.
    for (size_t c = 0; c < m.indices.size(); ++c)
        EXPECT_EQ(m.normals[3 * m.indices[c]], float(indicesBefore[c])) << "corner " << c;

    // The first box's 12 triangles and the second's use disjoint vertices.
    const std::set<uint32_t> first(m.indices.begin(), m.indices.begin() + 36);
    for (size_t c = 36; c < m.indices.size(); ++c) EXPECT_FALSE(first.count(m.indices[c])) << "corner " << c;
}

TEST(MeshSplitPinchedEdges, OddCountIsLeftAlone) {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(0, 0, 1);
    m.addVertex(1, 0, 0);
    m.addVertex(-1, 1, 0);
    m.addVertex(-1, -1, 0);
    // Three triangles use edge 0-1, so they cannot all be paired off and the edge stays
    // non-manifold.
    m.addTri(0, 1, 2);
    m.addTri(0, 1, 3);
    m.addTri(1, 0, 4);
    const Mesh before = m;
    EXPECT_EQ(m.splitPinchedEdges(), 0u);
    EXPECT_EQ(m.indices, before.indices);
    EXPECT_EQ(m.positions, before.positions);
    size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(nonManifold, 1u);
}

TEST(MeshSplitPinchedEdges, AbandonsAnEdgeWhoseSheetsAllTurnOneWay) {
    // Four fins around the z axis, each facing against the direction of
    // growing angle: no fin can find a partner that closes a wedge.
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(0, 0, 1);
    const double dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const auto& d : dirs) {
        const uint32_t tip = m.addVertex(d[0], d[1], 0.5);
        // Every fin runs along the axis from vertex 1 to vertex 0. The count of four is even, so
        // it is direction alone that prevents pairing.
        m.addTri(0, tip, 1);
    }
    const Mesh before = m;
    EXPECT_EQ(m.splitPinchedEdges(), 0u);
    EXPECT_EQ(m.indices, before.indices);
    EXPECT_EQ(m.vertexCount(), before.vertexCount());
}

TEST(MeshSplitPinchedEdges, NothingToSplitOnAClosedCube) {
    Mesh m = test::unitCube();
    EXPECT_EQ(m.splitPinchedEdges(), 0u);
    EXPECT_EQ(m.indices, test::unitCube().indices);
}

TEST(MeshClosedAfterRepair, JudgesTheRepairedCopy) {
    Mesh cubeWithDoubleWall = test::unitCube();
    // These two face opposite ways over the same corners, so they cancel as duplicates and leave
    // the plain cube.
    cubeWithDoubleWall.addTri(0, 3, 7);
    cubeWithDoubleWall.addTri(0, 7, 3);
    Mesh cubeWithRepeatedTriangle = test::unitCube();
    // Repeats the cube's first triangle, which would otherwise put three triangles on each of its
    // edges.
    cubeWithRepeatedTriangle.addTri(0, 2, 3);
    Mesh cubeWithFin = test::unitCube();
    // Edge 0-3 is the bottom face's diagonal, already used by two triangles. The fin duplicates
    // neither, and its other two edges stay open.
    cubeWithFin.addTri(0, 3, cubeWithFin.addVertex(2, -1, 0));
    Mesh openBox = test::unitCube();
    // Drops the last two triangles, which are the cube's +x face.
    openBox.indices.resize(openBox.indices.size() - 6);
    Mesh unwelded = test::unitCube();
    unwelded.append(test::box({1, 1, 0}, {2, 2, 1}));

    struct Case {
        const char* name;
        // A reference, so each mesh is a named local that outlives the table.
        const Mesh& mesh;
        bool closed;
    };
    const Mesh empty;
    const Mesh soupCube = test::soup(test::unitCube());
    const Mesh twoBoxes = boxesSharingAnEdge();
    const Case cases[] = {
        {"no triangles", empty, false},
        {"open box", openBox, false},
        {"cube soup", soupCube, true},
        {"boxes sharing an edge", twoBoxes, true},
        {"unwelded boxes sharing an edge", unwelded, true},
        {"internal double wall", cubeWithDoubleWall, true},
        {"repeated triangle", cubeWithRepeatedTriangle, true},
        {"fin on an edge", cubeWithFin, false},
    };
    for (const Case& c : cases) {
        // The query must leave its mesh alone, even where the answer depends on joining vertices,
        // as with the soup.
        const std::vector<uint32_t> indices = c.mesh.indices;
        const size_t vertices = c.mesh.vertexCount();
        EXPECT_EQ(c.mesh.closedAfterRepair(), c.closed) << c.name;
        EXPECT_EQ(c.mesh.indices, indices) << c.name;
        EXPECT_EQ(c.mesh.vertexCount(), vertices) << c.name;
    }
}

}  // namespace
}  // namespace gw
