// Meshing implicit solids and refining meshes for the image commands.
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/commands/image_implicit.h"
#include "kernel/geometry/mesh.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {
namespace {

using nlohmann::json;

Mesh meshOf(const MeshRecord& record) { return Mesh::fromRecord(record); }

std::string refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const cmd::CommandError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- meshing a field ----

TEST(LevelSetMesh, ABallIsClosedOutwardAndTrue) {
    const Point3 centre(1, 2, 3);
    const ScalarField ball = [&](const Point3& p) { return 2.0 - distance(p, centre); };
    std::size_t open = 99;
    const auto record = levelSetMesh(ball, BoundingBox({-1.5, -0.5, 0.5}, {3.5, 4.5, 5.5}), 0.2, "blob", "x", open);
    ASSERT_TRUE(record);
    EXPECT_EQ(open, 0u);
    const Mesh mesh = meshOf(*record);
    std::size_t openEdges = 0, nonManifold = 0;
    mesh.edgeStats(openEdges, nonManifold);
    EXPECT_EQ(openEdges, 0u);
    EXPECT_EQ(nonManifold, 0u);
    const double sphere = 4.0 / 3.0 * std::numbers::pi * 8;
    EXPECT_NEAR(record->volume(), sphere, 0.02 * sphere) << "outward faces and a true size";
    ASSERT_TRUE(record->hasVertexNormals());
    for (std::size_t i = 0; i < record->vertexCount(); ++i) {
        const auto& n = record->normals[i];
        const Vector3 out = record->vertex(i) - centre;
        ASSERT_GT(n[0] * out.x + n[1] * out.y + n[2] * out.z, 0) << "normal " << i << " points inward";
        ASSERT_NEAR(out.length(), 2.0, 0.05) << "vertex " << i << " off the surface";
    }
}

TEST(LevelSetMesh, NothingInsideGivesNullAfterOneGrid) {
    const BoundingBox box({0, 0, 0}, {2, 1, 1});
    std::atomic<std::size_t> calls{0};
    const ScalarField outside = [&](const Point3&) {
        ++calls;
        return -1.0;
    };
    std::size_t open = 5;
    EXPECT_EQ(levelSetMesh(outside, box, 0.25, "blob", "x", open), nullptr);
    EXPECT_EQ(open, 0u);
    const std::size_t meshed = calls.exchange(0);
    EXPECT_TRUE(levelSet(outside, box, 0.25).empty());
    EXPECT_EQ(meshed, calls.load()) << "no second edge length is tried";
}

TEST(LevelSetMesh, RefusesGridsPastTheCap) {
    const ScalarField ball = [](const Point3& p) { return 1.0 - p.asVector().length(); };
    const BoundingBox box({-500, -500, -500}, {500, 500, 500});
    std::size_t open = 0;
    EXPECT_EQ(refusal([&] { levelSetMesh(ball, box, 0.01, "relief", "narrow the picture", open); }),
              "relief: too many cells at this resolution (raise 'resolution' or narrow the picture)");
}

TEST(LevelSetMesh, AFieldThatFailsIsAnError) {
    const ScalarField broken = [](const Point3&) -> double { throw std::runtime_error("no"); };
    std::size_t open = 0;
    EXPECT_EQ(refusal([&] { levelSetMesh(broken, BoundingBox({0, 0, 0}, {1, 1, 1}), 0.2, "blob", "x", open); }),
              "blob: the surface could not be meshed");
}

TEST(LevelSetMesh, OpenMeshesAreSaid) {
    json closed = json::object();
    warnWhenOpen(closed, 0);
    EXPECT_FALSE(closed.contains("warning"));
    json open{{"parts", 1}};
    warnWhenOpen(open, 12);
    EXPECT_EQ(open["warning"], "the mesh is not closed (12 open edges): mend it before casting");
    EXPECT_EQ(open["parts"], 1);
}

// ---- refining ----

const DetailTest kEverywhere = [](const Point3&, const Point3&, const Point3&) { return true; };
const DetailTest kNowhere = [](const Point3&, const Point3&, const Point3&) { return false; };

Mesh triangle(const Point3& a, const Point3& b, const Point3& c) {
    Mesh m;
    m.addVertex(a);
    m.addVertex(b);
    m.addVertex(c);
    m.addTri(0, 1, 2);
    return m;
}

Vector3 areaVector(const Mesh& m, std::size_t t) {
    const Point3 a = m.vertex(m.indices[3 * t]), b = m.vertex(m.indices[3 * t + 1]), c = m.vertex(m.indices[3 * t + 2]);
    return cross(b - a, c - a) * 0.5;
}

TEST(RefineMesh, NowhereLeavesTheMeshAlone) {
    Mesh m = triangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    m.computeSmoothNormals();
    const Mesh before = m;
    refineMesh(m, 0.1, kNowhere, "texture", "x");
    EXPECT_EQ(m.positions, before.positions);
    EXPECT_EQ(m.indices, before.indices);
    EXPECT_EQ(m.normals, before.normals);
}

TEST(RefineMesh, EdgesBetweenOnceAndTwiceTheLimitSplitOnce) {
    // Edges 1.5, 1.5 and about 1.58 against a limit of 1: four triangles,
    // then every edge is short and the second pass stops.
    Mesh m = triangle({0, 0, 0}, {1.5, 0, 0}, {0.75, 1.3, 0});
    m.computeSmoothNormals();
    std::size_t asked = 0;
    refineMesh(
        m, 1.0, [&](const Point3&, const Point3&, const Point3&) { return ++asked, true; }, "texture", "x");
    EXPECT_EQ(m.triangleCount(), 4u);
    EXPECT_EQ(m.vertexCount(), 6u);
    EXPECT_EQ(asked, 1u + 4u) << "one triangle in the first pass, four in the second, none after";
    EXPECT_EQ(m.normals.size(), 9u) << "normals are the caller's to recompute";
    for (std::size_t t = 0; t < m.triangleCount(); ++t) {
        EXPECT_GT(areaVector(m, t).z, 0) << "triangle " << t << " turned over";
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(distance(m.vertex(m.indices[3 * t + k]), m.vertex(m.indices[3 * t + (k + 1) % 3])), 1.0);
    }
}

TEST(RefineMesh, SplitsByHowManyEdgesAreLong) {
    // Only the edges longer than 1 split, once each here; the pieces cover
    // the triangle exactly and keep its winding. The cases with two long
    // edges are one triangle with its corners turned, so each edge in turn
    // is the one left whole.
    struct Case {
        const char* name;
        Point3 a, b, c;
        std::size_t triangles;
    };
    const Point3 p{0, 0, 0}, q{0.9, 0, 0}, r{0.45, 1.4, 0};
    const Case cases[] = {
        {"no long edge", {0, 0, 0}, {0.6, 0, 0}, {0, 0.6, 0}, 1},
        {"edge 0 long", {0, 0, 0}, {1.2, 0, 0}, {0.6, 0.5, 0}, 2},
        {"edge 1 long", {0, 0, 0}, {0.8, 0, 0}, {0, 0.8, 0}, 2},
        {"edge 2 long", {0, 0, 0}, {0.5, 0.6, 0}, {0, 1.2, 0}, 2},
        {"edge 0 whole", p, q, r, 3},
        {"edge 1 whole", r, p, q, 3},
        {"edge 2 whole", q, r, p, 3},
        {"all three long", {0, 0, 0}, {1.5, 0, 0}, {0.75, 1.3, 0}, 4},
    };
    for (const Case& c : cases) {
        Mesh m = triangle(c.a, c.b, c.c);
        const Vector3 whole = areaVector(m, 0);
        refineMesh(m, 1.0, kEverywhere, "texture", "x");
        EXPECT_EQ(m.triangleCount(), c.triangles) << c.name;
        EXPECT_EQ(m.vertexCount(), 3 + (c.triangles - 1)) << c.name << ": one midpoint per long edge";
        Vector3 sum;
        for (std::size_t t = 0; t < m.triangleCount(); ++t) {
            const Vector3 piece = areaVector(m, t);
            EXPECT_GT(piece.z, 1e-3) << c.name << ": piece " << t << " turned over or flat";
            sum += piece;
        }
        EXPECT_NEAR(sum.z, whole.z, 1e-6) << c.name;
    }
}

TEST(RefineMesh, NeighboursOfSplitEdgesAreSplitToo) {
    // A closed octahedron of radius 2 (edges about 2.83), refined only where
    // a triangle's corners are all at or above the equator: the lower half
    // shares the equator's long edges and must be split along them, so the
    // mesh stays closed, keeps its volume and gains no T-junction.
    Mesh m;
    for (const Point3& p :
         {Point3(2, 0, 0), Point3(0, 2, 0), Point3(-2, 0, 0), Point3(0, -2, 0), Point3(0, 0, 2), Point3(0, 0, -2)})
        m.addVertex(p);
    for (uint32_t i = 0; i < 4; ++i) {
        m.addTri(i, (i + 1) % 4, 4);
        m.addTri((i + 1) % 4, i, 5);
    }
    const double volume = m.signedVolume();
    ASSERT_GT(volume, 0);
    const DetailTest upper = [](const Point3& a, const Point3& b, const Point3& c) {
        return a.z >= -1e-9 && b.z >= -1e-9 && c.z >= -1e-9;
    };
    refineMesh(m, 1.0, upper, "emboss", "x");
    std::size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_NEAR(m.signedVolume(), volume, 1e-4);
    // The lower half was split only along the equator: each of its
    // triangles keeps the pole.
    std::size_t lower = 0;
    for (std::size_t t = 0; t < m.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            if (m.indices[3 * t + k] == 5) ++lower;
    // The equator's edges end in quarters, so each lower face is four
    // triangles round its pole; each upper face is sixteen.
    EXPECT_EQ(lower, 16u) << "the lower triangles were split only where the equator was";
    EXPECT_EQ(m.triangleCount(), 4u * 16u + 16u);
}

TEST(RefineMesh, NewVerticesFollowTheirEdgesOrder) {
    // Two triangles listed so that their edges come up out of order.
    Mesh n;
    for (const Point3& p : {Point3(0, 0, 0), Point3(3, 0, 0), Point3(3, 3, 0), Point3(0, 3, 0)}) n.addVertex(p);
    n.addTri(2, 3, 0);
    n.addTri(0, 1, 2);
    refineMesh(n, 2.5, kEverywhere, "texture", "x");
    // The one pass splits every edge; its midpoints come in the order of
    // the edges 0-1, 0-2, 0-3, 1-2, 2-3, not in the order met.
    ASSERT_EQ(n.vertexCount(), 9u);
    const Point3 expected[] = {{1.5, 0, 0}, {1.5, 1.5, 0}, {0, 1.5, 0}, {3, 1.5, 0}, {1.5, 3, 0}};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(n.vertex(4 + i), expected[i]) << "midpoint " << i;
}

Mesh copies(std::size_t count, double size) {
    Mesh m = triangle({0, 0, 0}, {size, 0, 0}, {0, size, 0});
    m.indices.reserve(3 * count);
    for (std::size_t t = 1; t < count; ++t) m.addTri(0, 1, 2);
    return m;
}

TEST(RefineMesh, TheTriangleCap) {
    const char* message = "texture: too many triangles at this resolution (raise 'resolution' or limit it)";
    {
        Mesh m = copies(6'000'001, 1);
        EXPECT_EQ(refusal([&] { refineMesh(m, 0.1, kNowhere, "texture", "limit it"); }), message);
        EXPECT_EQ(m.triangleCount(), 6'000'001u) << "refused before anything changed";
    }
    {
        Mesh m = copies(6'000'000, 1);
        EXPECT_EQ(refusal([&] { refineMesh(m, 0.1, kNowhere, "texture", "limit it"); }), "(no error)");
    }
    {
        // 1,500,001 triangles split into four each pass the cap during the
        // first pass; the second pass refuses and leaves the first's work.
        Mesh m = copies(1'500'001, 1);
        EXPECT_EQ(refusal([&] { refineMesh(m, 0.1, kEverywhere, "texture", "limit it"); }), message);
        EXPECT_EQ(m.triangleCount(), 4u * 1'500'001u);
        EXPECT_EQ(m.vertexCount(), 6u);
    }
}

}  // namespace
}  // namespace gw
