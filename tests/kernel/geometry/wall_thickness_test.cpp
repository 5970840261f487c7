#include "kernel/geometry/wall_thickness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/geometry/mesh_tree.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// The ray starts this far inside the face, so a wall of thickness w measures
// w minus this.
constexpr double kStart = 1e-5;

Mesh joined(const Mesh& a, const Mesh& b) {
    Mesh m = a;
    m.append(b);
    return m;
}

void expectBox(const BoundingBox& box, const Point3& lo, const Point3& hi) {
    EXPECT_NEAR(box.min.x, lo.x, 1e-6);
    EXPECT_NEAR(box.min.y, lo.y, 1e-6);
    EXPECT_NEAR(box.min.z, lo.z, 1e-6);
    EXPECT_NEAR(box.max.x, hi.x, 1e-6);
    EXPECT_NEAR(box.max.y, hi.y, 1e-6);
    EXPECT_NEAR(box.max.z, hi.z, 1e-6);
}

// A plate 2 thick along x and 20 x 20 across: its two large faces share no
// vertex, so only the link across the metal puts them in one region.
TEST(WallThickness, ThinPlateIsOneRegionOfBothWalls) {
    const MeshTree tree(test::box({0, 0, 0}, {2, 20, 20}));
    const WallThicknessResult r = wallThickness(tree, 3, nullptr);
    EXPECT_NEAR(r.thinnest, 2 - kStart, 1e-9);
    EXPECT_TRUE(std::abs(r.at.x) < 1e-9 || std::abs(r.at.x - 2) < 1e-9) << r.at.x;
    EXPECT_NEAR(r.thinArea, 800, 1e-9);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_NEAR(r.regions[0].area, 800, 1e-9);
    EXPECT_NEAR(r.regions[0].thinnest, 2 - kStart, 1e-9);
    expectBox(r.regions[0].box, {0, 0, 0}, {2, 20, 20});
}

TEST(WallThickness, MinimumDecidesWhichFacesAreThin) {
    const MeshTree tree(test::box({0, 0, 0}, {2, 20, 20}));
    struct Case {
        double minimum;
        double thinArea;
        size_t regions;
    };
    const Case cases[] = {
        {1, 0, 0},
        {2 - 2 * kStart, 0, 0},
        {2, 800, 1},
        {25, 960, 1},  // the narrow faces measure 20 across
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        const WallThicknessResult r = wallThickness(tree, c.minimum, nullptr);
        EXPECT_NEAR(r.thinnest, 2 - kStart, 1e-9);
        EXPECT_NEAR(r.thinArea, c.thinArea, 1e-9);
        EXPECT_EQ(r.regions.size(), c.regions);
    }
}

TEST(WallThickness, RegionsComeLargestFirst) {
    // The smaller, thinner plate comes first in the mesh.
    const Mesh mesh = joined(test::box({50, 0, 0}, {51, 10, 10}), test::box({0, 0, 0}, {2, 20, 20}));
    const WallThicknessResult r = wallThickness(MeshTree(mesh), 3, nullptr);
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_NEAR(r.regions[0].area, 800, 1e-9);
    EXPECT_NEAR(r.regions[0].thinnest, 2 - kStart, 1e-9);
    expectBox(r.regions[0].box, {0, 0, 0}, {2, 20, 20});
    EXPECT_NEAR(r.regions[1].area, 200, 1e-9);
    EXPECT_NEAR(r.regions[1].thinnest, 1 - kStart, 1e-9);
    EXPECT_GE(r.regions[1].at.x, 50 - 1e-9);
    EXPECT_LE(r.regions[1].at.x, 51 + 1e-9);
    expectBox(r.regions[1].box, {50, 0, 0}, {51, 10, 10});
    EXPECT_NEAR(r.thinArea, 1000, 1e-9);
    EXPECT_NEAR(r.thinnest, 1 - kStart, 1e-9);
    EXPECT_NEAR(r.at.x, r.regions[1].at.x, 1e-9);
}

TEST(WallThickness, WallsBeyondReachAreNeverThin) {
    // Across the 60 mm faces the far wall is out of the rays' 50 mm reach.
    const MeshTree tree(test::box({0, 0, 0}, {2, 60, 60}));
    const WallThicknessResult r = wallThickness(tree, 100, nullptr);
    EXPECT_NEAR(r.thinnest, 2 - kStart, 1e-9);
    EXPECT_NEAR(r.thinArea, 2 * 3600, 1e-6);
    ASSERT_EQ(r.regions.size(), 1u);
}

TEST(WallThickness, WallFacingTheSameWayIsNotTheFarSide) {
    // A box inside a box, both facing out: the outer faces' rays meet the
    // inner box's near faces, which face the same way and so do not count.
    const Mesh mesh = joined(test::box({0, 0, 0}, {6, 6, 6}), test::box({1, 1, 1}, {5, 5, 5}));
    const WallThicknessResult r = wallThickness(MeshTree(mesh), 3, nullptr);
    EXPECT_NEAR(r.thinnest, 4 - kStart, 1e-9);
    EXPECT_TRUE(r.regions.empty());
    EXPECT_EQ(r.thinArea, 0);
}

TEST(WallThickness, SkippedFacesAreNotMeasured) {
    const MeshTree tree(test::box({0, 0, 0}, {2, 20, 20}));
    const std::vector<bool> all(tree.mesh.triangleCount(), true);
    const WallThicknessResult none = wallThickness(tree, 3, &all);
    EXPECT_EQ(none.thinnest, -1);
    EXPECT_EQ(none.thinArea, 0);
    EXPECT_TRUE(none.regions.empty());

    // Skipping the x = 0 face (triangles 8 and 9) leaves the x = 2 face thin
    // on its own: its opposite was never measured.
    std::vector<bool> left(tree.mesh.triangleCount(), false);
    left[8] = left[9] = true;
    const WallThicknessResult r = wallThickness(tree, 3, &left);
    EXPECT_NEAR(r.thinArea, 400, 1e-9);
    ASSERT_EQ(r.regions.size(), 1u);
    expectBox(r.regions[0].box, {2, 0, 0}, {2, 20, 20});
    EXPECT_NEAR(r.at.x, 2, 1e-9);
}

TEST(WallThickness, NothingToMeasure) {
    Mesh open;
    open.addTri(open.addVertex(0, 0, 0), open.addVertex(1, 0, 0), open.addVertex(0, 1, 0));
    Mesh degenerate;
    degenerate.addTri(degenerate.addVertex(0, 0, 0), degenerate.addVertex(1, 1, 1), degenerate.addVertex(2, 2, 2));
    for (const Mesh& m : {Mesh{}, open, degenerate}) {
        const WallThicknessResult r = wallThickness(MeshTree(m), 3, nullptr);
        EXPECT_EQ(r.thinnest, -1);
        EXPECT_EQ(r.thinArea, 0);
        EXPECT_TRUE(r.regions.empty());
    }
}

TEST(MeshGap, CubesHalfAMillimetreApart) {
    const MeshTree a(test::unitCube());
    const MeshTree b(test::box({1.5, 0, 0}, {2.5, 1, 1}));
    const MeshGapResult r = meshGap(a, b, 1);
    EXPECT_NEAR(r.gap, 0.5, 1e-12);
    EXPECT_NEAR(r.aPoint.x, 1, 1e-12);
    EXPECT_NEAR(r.bPoint.x, 1.5, 1e-12);
    EXPECT_NEAR(distance(r.aPoint, r.bPoint), 0.5, 1e-12);

    EXPECT_EQ(meshGap(a, b, 0.4).gap, -1);
    EXPECT_EQ(meshGap(a, b, 0.5).gap, -1);  // the limit is exclusive
}

TEST(MeshGap, SecondMeshVertexNearFirstMeshFace) {
    // The plate's corners are far from the cube; only the cube's lower
    // corners come near, over the middle of the plate's top face.
    const MeshTree plate(test::box({-10, -10, -1}, {10, 10, 0}));
    const MeshTree cube(test::box({-0.5, -0.5, 0.3}, {0.5, 0.5, 1.3}));
    const MeshGapResult r = meshGap(plate, cube, 5);
    EXPECT_NEAR(r.gap, 0.3, 1e-6);
    EXPECT_NEAR(r.aPoint.z, 0, 1e-12);
    EXPECT_NEAR(r.bPoint.z, 0.3, 1e-6);
    EXPECT_NEAR(r.aPoint.x, r.bPoint.x, 1e-12);
    EXPECT_NEAR(r.aPoint.y, r.bPoint.y, 1e-12);
}

TEST(MeshGap, OverlapIsNeverNegative) {
    const MeshTree a(test::unitCube());
    // Each cube holds one corner of the other, half a millimetre from its faces.
    const MeshGapResult r = meshGap(a, MeshTree(test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5})), 10);
    EXPECT_NEAR(r.gap, 0.5, 1e-12);
    // Identical meshes touch at every vertex.
    EXPECT_EQ(meshGap(a, a, 10).gap, 0);
}

TEST(MeshGap, EmptyMeshGivesNoGap) {
    const MeshTree a(test::unitCube());
    const MeshTree empty(Mesh{});
    EXPECT_EQ(meshGap(a, empty, 10).gap, -1);
    EXPECT_EQ(meshGap(empty, a, 10).gap, -1);
}

}  // namespace
}  // namespace gw
