// Edge-collapse simplification: level-set surfaces stay closed, manifold,
// facing out and near their volume; edge bounds and triangle targets hold;
// a slab thinner than the tolerance is not pinched through.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_simplify.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

constexpr double kPi = 3.14159265358979323846;

Mesh sphereSurface(double edge) {
    const ScalarField f = [](const Point3& p) { return 1.0 - std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); };
    return levelSet(f, BoundingBox{{-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}}, edge).mesh();
}

Mesh torusSurface(double edge) {
    const ScalarField f = [](const Point3& p) {
        const double ring = std::sqrt(p.x * p.x + p.y * p.y) - 2.0;
        return 0.5 - std::sqrt(ring * ring + p.z * p.z);
    };
    return levelSet(f, BoundingBox{{-2.7, -2.7, -0.7}, {2.7, 2.7, 0.7}}, edge).mesh();
}

// Closed, every edge in two triangles running opposite ways, facing out.
void expectClosedSolid(const Mesh& m, const std::string& what) {
    std::size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u) << what;
    EXPECT_EQ(nonManifold, 0u) << what;
    const Solid solid(m);
    EXPECT_TRUE(solid.ok()) << what << ": " << solid.statusText();
    EXPECT_GT(solid.volume(), 0) << what;
}

double longestEdge(const Mesh& m) {
    double longest = 0;
    for (std::size_t t = 0; t < m.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k) {
            const Point3 a = m.vertex(m.indices[3 * t + std::size_t(k)]);
            const Point3 b = m.vertex(m.indices[3 * t + std::size_t((k + 1) % 3)]);
            longest = std::max(longest, (b - a).length());
        }
    return longest;
}

struct Case {
    std::string what;
    Mesh (*surface)(double);
    double exactVolume;
    SimplifyOptions options;
    double volumeTolerance;  // relative, against the exact solid
};

TEST(MeshSimplify, LevelSetsStayClosedNearTheirVolumeWithinTheBounds) {
    constexpr double edge = 0.05;
    const double sphere = 4.0 / 3.0 * kPi;
    const double torus = 2 * kPi * kPi * 2.0 * 0.25;
    const std::vector<Case> cases = {
        {"sphere, tolerance and edge bound", sphereSurface, sphere, {0.05 * edge, 4 * edge, 0}, 0.01},
        {"torus, tolerance and edge bound", torusSurface, torus, {0.05 * edge, 4 * edge, 0}, 0.01},
        {"sphere, tight edge bound", sphereSurface, sphere, {0.05 * edge, 1.5 * edge, 0}, 0.01},
        {"sphere, target only", sphereSurface, sphere, {0, 0, 2000}, 0.03},
        {"torus, tolerance before the target", torusSurface, torus, {0.05 * edge, 0, 1000}, 0.01},
    };
    for (const Case& c : cases) {
        Mesh m = c.surface(edge);
        const std::size_t before = m.triangleCount();
        // The bound holds for every edge a collapse makes; the mesher's own
        // may be longer.
        const double bound = std::max(c.options.longestEdge, longestEdge(m));
        const std::size_t collapses = simplifyMesh(m, c.options);
        EXPECT_GT(collapses, 0u) << c.what;
        EXPECT_EQ(m.triangleCount(), before - 2 * collapses) << c.what;
        EXPECT_LT(m.triangleCount(), before / 2) << c.what;
        expectClosedSolid(m, c.what);
        EXPECT_NEAR(m.signedVolume(), c.exactVolume, c.volumeTolerance * c.exactVolume) << c.what;
        if (c.options.longestEdge > 0) EXPECT_LE(longestEdge(m), bound * (1 + 1e-6)) << c.what;
        if (c.options.targetTriangles > 0 && !(c.options.tolerance > 0))
            EXPECT_LE(m.triangleCount(), c.options.targetTriangles) << c.what;
    }
}

// A thin lens over a square: top and bottom sheets bulging 0.01 mm at most,
// meeting along the rim in shared vertices.
Mesh lens(int n) {
    Mesh m;
    const auto bump = [](double x, double y) { return 0.01 * std::sin(kPi * x / 4) * std::sin(kPi * y / 4); };
    std::vector<uint32_t> top((n + 1) * (n + 1)), bottom((n + 1) * (n + 1));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double x = 4.0 * i / n, y = 4.0 * j / n;
            const std::size_t k = std::size_t(i * (n + 1) + j);
            top[k] = m.addVertex(x, y, bump(x, y));
            const bool rim = i == 0 || j == 0 || i == n || j == n;
            bottom[k] = rim ? top[k] : m.addVertex(x, y, -bump(x, y));
        }
    const auto at = [&](const std::vector<uint32_t>& v, int i, int j) { return v[std::size_t(i * (n + 1) + j)]; };
    // Diagonals alternate, so no cell has three rim corners in one triangle.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const uint32_t t00 = at(top, i, j), t10 = at(top, i + 1, j), t11 = at(top, i + 1, j + 1),
                           t01 = at(top, i, j + 1);
            const uint32_t b00 = at(bottom, i, j), b10 = at(bottom, i + 1, j), b11 = at(bottom, i + 1, j + 1),
                           b01 = at(bottom, i, j + 1);
            if ((i + j) % 2 == 0) {
                m.addTri(t00, t10, t11);
                m.addTri(t00, t11, t01);
                m.addTri(b00, b11, b10);
                m.addTri(b00, b01, b11);
            } else {
                m.addTri(t00, t10, t01);
                m.addTri(t10, t11, t01);
                m.addTri(b00, b01, b10);
                m.addTri(b10, b01, b11);
            }
        }
    return m;
}

TEST(MeshSimplify, ThinLensIsNotPinched) {
    // Far thinner than the tolerance, and the two sheets share the rim: a
    // collapse may cross from one sheet to the other anywhere, yet the
    // result stays closed, manifold and facing out, and down to the
    // smallest count allowed.
    for (const SimplifyOptions& o : {SimplifyOptions{0.2, 0, 0}, SimplifyOptions{0, 0, 4}}) {
        Mesh m = lens(16);
        expectClosedSolid(m, "lens before");
        EXPECT_GT(simplifyMesh(m, o), 0u);
        expectClosedSolid(m, "lens after");
        EXPECT_GE(m.triangleCount(), 4u);
    }
}

TEST(MeshSimplify, ThinSlabIsNotPinchedThrough) {
    // 4 x 4 mm, 0.02 thick, against a tolerance 10 times the thickness:
    // collapses between the two faces are cheap everywhere (the faces may
    // close in from the rim within the tolerance), and only the link
    // condition keeps them from being sewn together into a pinch.
    Mesh slab = test::gridBox({0, 0, 0}, {4, 4, 0.02}, 24, 24, 1);
    slab.weld(1e-6);
    expectClosedSolid(slab, "slab before");
    const std::size_t collapses = simplifyMesh(slab, {0.2, 0, 0});
    EXPECT_GT(collapses, 0u);
    expectClosedSolid(slab, "slab after");
    const BoundingBox box = slab.bbox();
    EXPECT_GE(box.min.x, -0.2);
    EXPECT_LE(box.max.x, 4.2);
    EXPECT_GE(box.min.z, -0.2);
    EXPECT_LE(box.max.z, 0.22);
}

TEST(MeshSimplify, TargetIsMetOrCollapsingStopsAtTheLinkCondition) {
    // A fine sphere reaches a target of 100.
    Mesh ball = sphereSurface(0.1);
    simplifyMesh(ball, {0, 0, 100});
    EXPECT_LE(ball.triangleCount(), 100u);
    EXPECT_GE(ball.triangleCount(), 90u);
    expectClosedSolid(ball, "ball at 100");

    // Asked for one triangle, a closed surface ends as a tetrahedron: every
    // further collapse would flatten it.
    Mesh cube = test::unitCube();
    simplifyMesh(cube, {0, 0, 1});
    EXPECT_EQ(cube.triangleCount(), 4u);
    EXPECT_EQ(cube.vertexCount(), 4u);
    expectClosedSolid(cube, "cube down to one");
}

TEST(MeshSimplify, LeavesOpenOrUnboundedCallsAlone) {
    Mesh open = test::unitCube();
    open.indices.resize(open.indices.size() - 3);
    const Mesh openBefore = open;
    EXPECT_EQ(simplifyMesh(open, {1.0, 0, 0}), 0u);
    EXPECT_EQ(open.indices, openBefore.indices);

    Mesh ball = sphereSurface(0.2);
    const Mesh ballBefore = ball;
    EXPECT_EQ(simplifyMesh(ball, {0, 1.0, 0}), 0u);  // an edge bound alone asks for nothing
    EXPECT_EQ(simplifyMesh(ball, {-1, 0, 0}), 0u);
    EXPECT_EQ(simplifyMesh(ball, {std::nan(""), 0, 0}), 0u);
    EXPECT_EQ(ball.positions, ballBefore.positions);
    EXPECT_EQ(ball.indices, ballBefore.indices);
}

TEST(MeshSimplify, FlatStretchesKeepTheirShape) {
    // A box of many coplanar triangles: collapses within each face cost
    // nothing, corners cost everything; the box keeps its corners and volume.
    Mesh block = test::gridBox({0, 0, 0}, {2, 3, 1}, 10, 15, 5);
    block.weld(1e-6);
    const std::size_t before = block.triangleCount();
    EXPECT_GT(simplifyMesh(block, {1e-4, 0, 0}), 0u);
    EXPECT_LT(block.triangleCount(), before / 4);
    expectClosedSolid(block, "block");
    EXPECT_NEAR(block.signedVolume(), 6.0, 1e-4);
    const BoundingBox box = block.bbox();
    EXPECT_NEAR(box.min.x, 0, 1e-6);
    EXPECT_NEAR(box.max.y, 3, 1e-6);
    EXPECT_NEAR(box.max.z, 1, 1e-6);
}

}  // namespace
}  // namespace gw
