#include <gtest/gtest.h>

#include <cmath>

#include "kernel/geometry/mesh.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// A square ring: outer walls on [0, 3]², inner walls on [1, 2]² facing the
// hole, closed by top and bottom annuli; z from 0 to 1.
Mesh squareTube() {
    Mesh m;
    const double lo[2] = {0, 1}, hi[2] = {3, 2};
    for (int r = 0; r < 2; ++r)
        for (int h = 0; h < 2; ++h) {
            m.addVertex(lo[r], lo[r], h);
            m.addVertex(hi[r], lo[r], h);
            m.addVertex(hi[r], hi[r], h);
            m.addVertex(lo[r], hi[r], h);
        }
    auto v = [](int ring, int level, int corner) { return uint32_t(ring * 8 + level * 4 + corner % 4); };
    auto quad = [&m](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        m.addTri(a, b, c);
        m.addTri(a, c, d);
    };
    for (int i = 0; i < 4; ++i) {
        const int j = i + 1;
        quad(v(0, 0, i), v(0, 0, j), v(0, 1, j), v(0, 1, i));  // outer wall
        quad(v(1, 0, j), v(1, 0, i), v(1, 1, i), v(1, 1, j));  // inner wall
        quad(v(0, 1, i), v(0, 1, j), v(1, 1, j), v(1, 1, i));  // top
        quad(v(0, 0, j), v(0, 0, i), v(1, 0, i), v(1, 0, j));  // bottom
    }
    return m;
}

bool onUnitSquareOutline(const Point3& p) {
    const double eps = 1e-9;
    const bool inside = p.x > -eps && p.x < 1 + eps && p.y > -eps && p.y < 1 + eps;
    const bool onSide = std::abs(p.x) < eps || std::abs(p.x - 1) < eps || std::abs(p.y) < eps ||
                        std::abs(p.y - 1) < eps;
    return inside && onSide;
}

TEST(MeshSlice, TubeFixtureIsClosedAndOutward) {
    const Mesh tube = squareTube();
    size_t open = 0, nonManifold = 0;
    tube.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_NEAR(tube.signedVolume(), 8.0, 1e-9);
}

TEST(MeshSlice, CubeAtMidHeightGivesOneCounterClockwiseLoopOnTheOutline) {
    const auto loops = test::unitCube().slice(0.5);
    ASSERT_EQ(loops.size(), 1u);
    const auto& loop = loops[0];
    // Each side face adds a point on its diagonal besides its corners' edges.
    ASSERT_EQ(loop.points.size(), 8u);
    ASSERT_EQ(loop.normals.size(), 8u);
    EXPECT_NEAR(loop.area, 1.0, 1e-9);
    for (size_t i = 0; i < loop.points.size(); ++i) {
        const Point3& p = loop.points[i];
        const Vector3& n = loop.normals[i];
        EXPECT_NEAR(p.z, 0.5, 1e-9);
        EXPECT_TRUE(onUnitSquareOutline(p)) << p.x << ", " << p.y;
        EXPECT_NEAR(n.length(), 1.0, 1e-12);
        EXPECT_EQ(n.z, 0.0);
        EXPECT_NEAR(std::abs(n.x) + std::abs(n.y), 1.0, 1e-12) << "normal not along x or y";
        // The segment that starts here runs along the face this normal
        // leaves, so its outward side is away from the square's centre.
        const Point3& q = loop.points[(i + 1) % loop.points.size()];
        const Point3 mid((p.x + q.x) / 2, (p.y + q.y) / 2, 0);
        EXPECT_GT(dot(mid - Point3(0.5, 0.5, 0), n), 0.0);
    }
}

TEST(MeshSlice, CubeThroughTopFaceGivesTheTopSquare) {
    const auto loops = test::unitCube().slice(1.0);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].points.size(), 8u);
    EXPECT_NEAR(loops[0].area, 1.0, 1e-6);
    // The top corners count as above the plane, so the walls are crossed
    // just below them rather than at the corners themselves.
    for (const Point3& p : loops[0].points) {
        EXPECT_NEAR(p.z, 1.0, 1e-6);
        EXPECT_LT(p.z, 1.0);
    }
}

TEST(MeshSlice, PlanesThatGiveNoLoop) {
    const Mesh cube = test::unitCube();
    // Through the bottom face nothing lies below; the others miss the cube.
    for (const double z : {0.0, 1.5, -0.5, 1e9}) EXPECT_TRUE(cube.slice(z).empty()) << "z = " << z;
    EXPECT_TRUE(Mesh().slice(0).empty());
}

TEST(MeshSlice, TubeGivesAnOuterAndAHoleLoop) {
    const auto loops = squareTube().slice(0.25);
    ASSERT_EQ(loops.size(), 2u);
    double positive = 0, negative = 0;
    for (const auto& loop : loops) {
        EXPECT_EQ(loop.points.size(), 8u);
        (loop.area > 0 ? positive : negative) += loop.area;
    }
    EXPECT_NEAR(positive, 9.0, 1e-9);
    EXPECT_NEAR(negative, -1.0, 1e-9);
}

TEST(MeshSlice, OpenMeshWhoseRimIsCutGivesNoLoop) {
    // The cube without its +x face: the section is an open chain.
    Mesh open = test::unitCube();
    open.indices.resize(open.indices.size() - 6);
    EXPECT_TRUE(open.slice(0.5).empty());

    // An open chain is dropped without taking a closed loop elsewhere with it.
    Mesh both = open;
    both.append(test::box({5, 5, 0}, {7, 6, 1}));
    const auto loops = both.slice(0.5);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(loops[0].area, 2.0, 1e-9);
}

TEST(MeshSlice, SoupGivesTheSameLoopsAsItsWeldedForm) {
    for (const Mesh& welded : {test::unitCube(), squareTube()}) {
        const Mesh soup = test::soup(welded);
        for (const double z : {0.5, 1.0}) {
            const auto a = welded.slice(z);
            const auto b = soup.slice(z);
            ASSERT_EQ(a.size(), b.size()) << "z = " << z;
            for (size_t l = 0; l < a.size(); ++l) {
                EXPECT_DOUBLE_EQ(a[l].area, b[l].area);
                ASSERT_EQ(a[l].points.size(), b[l].points.size());
                for (size_t i = 0; i < a[l].points.size(); ++i) {
                    EXPECT_EQ(a[l].points[i], b[l].points[i]);
                    EXPECT_EQ(a[l].normals[i], b[l].normals[i]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace gw
