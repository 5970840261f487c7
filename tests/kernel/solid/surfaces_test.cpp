/*
 * Checks the surface queries (nearest point, nearest face and grid of frames) on boxes, spheres
 * and cylinders whose answers can be worked out by hand. Faces are named by their index in the
 * list facesOf gives, so the two helpers look up the expected index by geometry instead of
 * assuming the order in which OpenCASCADE lists a primitive's faces. Most tests read one shared
 * cube; the others build a shape for the case they need, such as a pole, a seam, a hole or a gap
 * in the face list.
 */
#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <TopoDS.hxx>

#include <cmath>

#include "kernel/solid/occ_surfaces.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

// Index in the shape's face list of the first face of the given kind.
int faceOfKind(const Shape& s, GeomAbs_SurfaceType kind) {
    const std::vector<TopoDS_Face> faces = facesOf(s);
    for (size_t i = 0; i < faces.size(); ++i)
        if (BRepAdaptor_Surface(faces[i]).GetType() == kind) return int(i);
    return -1;
}

// Index of the face of a box that lies on the plane coordinate[axis] = at.
int boxFace(const Shape& s, int axis, double at) {
    const std::vector<TopoDS_Face> faces = facesOf(s);
    for (size_t i = 0; i < faces.size(); ++i) {
        // The frame is taken at the middle of the face's parameter range. Position alone is not
        // enough: on the 10 cube the four side faces have their middles at z = 5, so axis 2 with
        // at = 5 would match them, but their normals have no z part. The normal's sign is ignored,
        // so the same test finds the top and the bottom.
        SurfaceFrame f;
        double u0, u1, v0, v1;
        BRepAdaptor_Surface a(faces[i]);
        u0 = a.FirstUParameter(), u1 = a.LastUParameter(), v0 = a.FirstVParameter(), v1 = a.LastVParameter();
        if (!frameAt(faces[i], (u0 + u1) / 2, (v0 + v1) / 2, f)) continue;
        const double c[] = {f.point.x, f.point.y, f.point.z};
        const double n[] = {f.normal.x, f.normal.y, f.normal.z};
        if (std::fabs(c[axis] - at) < 1e-9 && std::fabs(std::fabs(n[axis]) - 1) < 1e-9) return int(i);
    }
    return -1;
}

// Built once for the whole file and const, so no test may depend on changing it.
const Shape cube = wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape());

TEST(KernelSurfaceQueries, NearestPointOfABoxIsOnTheFacingFace) {
    const SurfaceFrame f = closestOnSurface(cube, Point3(4, 6, 15));
    EXPECT_LT(f.point.distanceTo(Point3(4, 6, 10)), 1e-9);
    EXPECT_LT((f.normal - Vector3(0, 0, 1)).length(), 1e-9);  // outward
    EXPECT_NEAR(f.tangent.length(), 1, 1e-12);
    EXPECT_NEAR(f.tangent.z, 0, 1e-12);
    EXPECT_EQ(f.face, boxFace(cube, 2, 10));
    EXPECT_EQ(faceNear(cube, Point3(-3, 5, 5)), boxFace(cube, 0, 0));
    // The point is 3 below the top, 5 from each side and 7 above the bottom, so being inside the
    // solid must not change which face is nearest.
    EXPECT_EQ(faceNear(cube, Point3(5, 5, 7)), boxFace(cube, 2, 10)) << "inside, nearest the top";
}

TEST(KernelSurfaceQueries, TieOnAnEdgeGoesToTheEarlierFace) {
    // (10, 5, 10) is as near on the top as on the side: the earlier face wins.
    const SurfaceFrame f = closestOnSurface(cube, Point3(12, 5, 12));
    EXPECT_LT(f.point.distanceTo(Point3(10, 5, 10)), 1e-7);
    EXPECT_EQ(f.face, std::min(boxFace(cube, 2, 10), boxFace(cube, 0, 10)));
}

// At the pole the derivative along the parallels vanishes, so the cross product of the two surface
// derivatives gives no normal there; the query must still return a unit one.
TEST(KernelSurfaceQueries, PoleOfASphereHasANormal) {
    const Shape ball = wrap(BRepPrimAPI_MakeSphere(2).Shape());
    const SurfaceFrame f = closestOnSurface(ball, Point3(0, 0, 7));
    EXPECT_LT(f.point.distanceTo(Point3(0, 0, 2)), 1e-7);
    EXPECT_GT(f.normal.z, 0.999);
    EXPECT_NEAR(f.normal.length(), 1, 1e-12);
}

TEST(KernelSurfaceQueries, GridOnACylinderSideWrapsOnce) {
    const Shape can = wrap(BRepPrimAPI_MakeCylinder(2, 6).Shape());
    const int side = faceOfKind(can, GeomAbs_Cylinder);
    const std::vector<SurfaceFrame> grid = surfaceGrid(can, side, 4, 3);
    ASSERT_EQ(grid.size(), 12u);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            // Frames come row by row, with 4 columns round the side in each of 3 rows: index 6 is
            // row 1, column 2, at height 3 and half a turn.
            const SurfaceFrame& f = grid[size_t(j * 4 + i)];
            EXPECT_EQ(f.face, side);
            EXPECT_NEAR(f.point.z, 3.0 * j, 1e-9) << "rows from bottom to top edge";
            const double angle = std::atan2(f.point.y, f.point.x);
            // atan2 returns -90 degrees for the last column where 270 is expected; the remainder
            // takes out the whole turn between them. Four columns a quarter turn apart also show
            // that the seam is not sampled twice.
            EXPECT_NEAR(std::remainder(angle - M_PI / 2 * i, 2 * M_PI), 0, 1e-9) << "quarter turns";
            EXPECT_LT((f.normal - Vector3(f.point.x / 2, f.point.y / 2, 0)).length(), 1e-9) << "outward";
        }
}

TEST(KernelSurfaceQueries, GridOnPlanesAndPartFaces) {
    // A flat face: columns run edge to edge.
    const int top = boxFace(cube, 2, 10);
    const std::vector<SurfaceFrame> flat = surfaceGrid(cube, top, 4, 2);
    ASSERT_EQ(flat.size(), 8u);
    // Sorting makes the check independent of which way the face's parameters run; only the
    // extremes are compared.
    std::vector<double> xs, ys;
    for (const SurfaceFrame& f : flat) {
        xs.push_back(f.point.x);
        ys.push_back(f.point.y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    EXPECT_NEAR(xs.front(), 0, 1e-9);
    EXPECT_NEAR(xs.back(), 10, 1e-9);
    EXPECT_NEAR(ys.front(), 0, 1e-9);
    EXPECT_NEAR(ys.back(), 10, 1e-9);
    // One by one is the middle.
    const std::vector<SurfaceFrame> one = surfaceGrid(cube, top, 1, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_LT(one[0].point.distanceTo(Point3(5, 5, 10)), 1e-9);
    // Half a cylinder does not meet itself: both of its straight edges get
    // their column.
    const Shape half = wrap(BRepPrimAPI_MakeCylinder(2, 6, M_PI).Shape());
    const std::vector<SurfaceFrame> arc = surfaceGrid(half, faceOfKind(half, GeomAbs_Cylinder), 3, 1);
    ASSERT_EQ(arc.size(), 3u);
    // Three columns over half a turn stand at 0, 90 and 180 degrees, and a single row lies at half
    // the height, z = 3.
    EXPECT_LT(arc[0].point.distanceTo(Point3(2, 0, 3)), 1e-9);
    EXPECT_LT(arc[1].point.distanceTo(Point3(0, 2, 3)), 1e-9);
    EXPECT_LT(arc[2].point.distanceTo(Point3(-2, 0, 3)), 1e-9);
}

TEST(KernelSurfaceQueries, GridLeavesOutAHole) {
    const TopoDS_Shape drilled =
        BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(10, 10, 10).Shape(),
                        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5, 5, -1), gp::DZ()), 2, 12).Shape())
            .Shape();
    const Shape s = wrap(drilled);
    // The middle of this face falls in the hole. It is still found, because boxFace evaluates the
    // underlying surface there.
    const int top = boxFace(s, 2, 10);
    ASSERT_GE(top, 0);
    const std::vector<SurfaceFrame> grid = surfaceGrid(s, top, 5, 5);
    // Grid points are 2.5 apart, so only the centre one, (5, 5), falls in the hole of radius 2.
    // Its nearest neighbours are 2.5 away and stay, which leaves 25 - 1.
    EXPECT_EQ(grid.size(), 24u);
    for (const SurfaceFrame& f : grid) EXPECT_GT(f.point.distanceTo(Point3(5, 5, 10)), 2);
}

TEST(KernelSurfaceQueries, FaceListOfAConvertedBrepKeepsItsOrder) {
    // A box of its own, since the test replaces its face list.
    Shape s = wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    const std::vector<TopoDS_Face> parts = facesOf(s);
    const int top = boxFace(s, 2, 10), bottom = boxFace(s, 2, 0);
    // As a brep's face list after conversion: entries lost are skipped.
    s.impl->faces = {parts[size_t(top)], TopoDS_Face(), parts[size_t(bottom)]};
    // The null entry takes no index, so the bottom face, third in the stored list, is number 1 for
    // every query below.
    EXPECT_EQ(facesOf(s).size(), 2u);
    EXPECT_EQ(faceNear(s, Point3(5, 5, -4)), 1);
    EXPECT_EQ(surfaceGrid(s, 1, 1, 1).at(0).face, 1);
}

TEST(KernelSurfaceQueries, Refusals) {
    const Shape curve = wrap(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Shape());
    EXPECT_EQ(messageOf([&] { closestOnSurface(curve, Point3()); }), "the object has no surfaces");
    EXPECT_EQ(messageOf([&] { faceNear(Shape(), Point3()); }), "the object has no surfaces");
    EXPECT_EQ(messageOf([&] { surfaceGrid(cube, -1, 2, 2); }), "the object has no face -1");
    EXPECT_EQ(messageOf([&] { surfaceGrid(cube, 6, 2, 2); }), "the object has no face 6");
    EXPECT_EQ(messageOf([&] { surfaceGrid(curve, 0, 2, 2); }), "the object has no face 0");
    // A count of zero or less gives an empty grid and no error, unlike a bad face index.
    EXPECT_TRUE(surfaceGrid(cube, 0, 0, 3).empty());
    EXPECT_TRUE(surfaceGrid(cube, 0, 3, -1).empty());
}

}  // namespace
}  // namespace gw::kernel
