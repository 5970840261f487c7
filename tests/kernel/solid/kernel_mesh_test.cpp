#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <limits>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

TEST(KernelMesh, ParametersFollowTheSize) {
    struct Case {
        MeshDensity density;
        double diagonal, deflection, angle, minSize;
    };
    const Case cases[] = {
        {MeshDensity::Standard, 4, 0.002, 0.09, 0.02},
        {MeshDensity::Coarse, 4, 0.005, 0.2, 0.01},
        {MeshDensity::Standard, 100, 0.008, 0.09, 0.02},
        {MeshDensity::Coarse, 100, 0.05, 0.2, 0.1},
        {MeshDensity::Casting, 1, 0.005, 0.06, 0.02},
        {MeshDensity::Casting, 100, 0.005, 0.06, 0.02},
        {MeshDensity(5), 4, 0.002, 0.09, 0.02},
    };
    for (const Case& c : cases) {
        const MeshParameters p = meshParameters(c.density, c.diagonal);
        EXPECT_DOUBLE_EQ(p.deflection, c.deflection) << int(c.density) << " " << c.diagonal;
        EXPECT_DOUBLE_EQ(p.angle, c.angle);
        EXPECT_DOUBLE_EQ(p.minSize, c.minSize);
    }
}

TEST(KernelMesh, MeasuresAgreeWithinTheirLimits) {
    auto area = [](double a) { return ShapeMeshMeasure{a, 0, true}; };
    EXPECT_TRUE(sameMeshMeasure(area(100), area(100.51), false));
    EXPECT_FALSE(sameMeshMeasure(area(100), area(100.53), false));
    EXPECT_TRUE(sameMeshMeasure(area(0), area(0.02), false));
    EXPECT_FALSE(sameMeshMeasure(ShapeMeshMeasure{1, 0, true}, ShapeMeshMeasure{1, 0.006, true}, true));
    EXPECT_TRUE(sameMeshMeasure(ShapeMeshMeasure{1, 0, true}, ShapeMeshMeasure{1, 0.006, true}, false));
    EXPECT_FALSE(sameMeshMeasure(ShapeMeshMeasure{100, 0, false}, area(100), false));
    EXPECT_FALSE(sameMeshMeasure(area(std::numeric_limits<double>::quiet_NaN()), area(100), false));
}

TEST(KernelMesh, CubeMeasure) {
    const ShapeMeshMeasure m = shapeMeshMeasure(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    EXPECT_TRUE(m.complete);
    EXPECT_NEAR(m.area, 600, 1e-9);
    EXPECT_NEAR(m.volume, 1000, 1e-9);
    EXPECT_TRUE(sameMeshMeasure(m, m, true));
}

TEST(KernelMesh, ReversedSquareWindsAgainstThePlane) {
    const TopoDS_Face plain = BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Face();
    EXPECT_EQ(faceMesh(plain), nullptr);
    const TopoDS_Face face = TopoDS::Face(plain.Reversed());
    meshShape(face, MeshDensity::Standard, false);
    const std::unique_ptr<MeshRecord> mesh = faceMesh(face);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertexCount(), 4u);
    EXPECT_EQ(mesh->faceCount(), 2u);
    ASSERT_TRUE(mesh->hasVertexNormals());
    for (const MeshRecord::Face& f : mesh->faces) {
        const Point3 a = mesh->vertex(size_t(f.vi[0]));
        const Vector3 n = cross(mesh->vertex(size_t(f.vi[1])) - a, mesh->vertex(size_t(f.vi[2])) - a);
        EXPECT_LT(n.z, 0);
        EXPECT_LT(mesh->normals[size_t(f.vi[0])][2], 0);
    }
}

std::unique_ptr<Brep> brepBox() {
    const PolylineCurve square({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    return brepExtrude(*brepTrimmedPlane(Plane(), square), Vector3(0, 0, 10), true);
}

TEST(KernelMesh, MeshMissingFillsOnlyTheGaps) {
    std::unique_ptr<Brep> box = brepBox();
    ASSERT_EQ(meshMissing(*box, MeshDensity::Standard, true), 6);
    EXPECT_EQ(meshMissing(*box, MeshDensity::Standard, true), 0);
    std::vector<const MeshRecord*> kept;
    for (size_t k = 0; k < 6; ++k) {
        if (k % 2 == 0) box->faces[k].renderMesh.reset();
        kept.push_back(box->faces[k].renderMesh.get());
    }
    EXPECT_EQ(meshMissing(*box, MeshDensity::Standard, false), 3);
    for (size_t k = 1; k < 6; k += 2) EXPECT_EQ(box->faces[k].renderMesh.get(), kept[k]);
    // The face meshes together enclose the box, measured from the origin.
    double volume = 0;
    for (const BrepFace& f : box->faces)
        for (const MeshRecord::Face& t : f.renderMesh->faces)
            volume += dot(f.renderMesh->vertex(size_t(t.vi[0])).asVector(),
                          cross(f.renderMesh->vertex(size_t(t.vi[1])).asVector(),
                                f.renderMesh->vertex(size_t(t.vi[2])).asVector())) /
                      6;
    EXPECT_NEAR(volume, 1000, 1e-6);
}

TEST(KernelMesh, UnconvertibleOrHugeBrepsGetNothing) {
    std::unique_ptr<Brep> broken = brepBox();
    broken->edges[0].curve3d = -1;
    EXPECT_EQ(meshMissing(*broken, MeshDensity::Standard, false), 0);
    std::unique_ptr<Brep> huge = brepBox();
    huge->transform(Xform::scale(Point3(0, 0, 0), 1e6));
    EXPECT_EQ(meshMissing(*huge, MeshDensity::Coarse, false), 0);
}

TEST(KernelMesh, MeshedBrepForms) {
    const PolylineCurve line({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(meshedBrepForm(line, MeshDensity::Standard), nullptr);
    EXPECT_EQ(meshedBrepForm(MeshRecord(), MeshDensity::Standard), nullptr);
    Extrusion extrusion;
    extrusion.profiles.push_back(std::make_unique<PolylineCurve>(
        std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}));
    extrusion.pathEnd = Point3(0, 0, 3);
    extrusion.capStart = extrusion.capEnd = true;
    const std::unique_ptr<Brep> brep = meshedBrepForm(extrusion, MeshDensity::Standard);
    ASSERT_TRUE(brep);
    for (const BrepFace& f : brep->faces) EXPECT_TRUE(f.renderMesh);
}

TEST(KernelMesh, LentMeshersMeshBrepsForTheMeshLayer) {
    lendObjectMeshers();
    const std::unique_ptr<Brep> box = brepBox();
    Mesh display;
    ASSERT_TRUE(displayMesh(box.get(), display));
    Mesh solid;
    ASSERT_TRUE(solidMesh(box.get(), solid, 2));
    Solid closed;
    ASSERT_TRUE(closedSolid(box.get(), closed));
    EXPECT_NEAR(closed.volume(), 1000, 1e-3);
    const std::unique_ptr<Brep> open = brepTrimmedPlane(Plane(), PolylineCurve({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    EXPECT_FALSE(solidMesh(open.get(), solid, 0));
}

}  // namespace
}  // namespace gw::kernel
