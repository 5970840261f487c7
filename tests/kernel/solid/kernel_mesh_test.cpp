/*
 * Checks how shapes and breps become triangles: the limits chosen from size and density, measures
 * taken with and without meshing, the filling in of missing render meshes, and the meshers lent to
 * the mesh layer. Test shapes are built with OpenCASCADE or the NURBS classes and meshed, and
 * their triangles are read back from the shape's faces or from the brep's render meshes. They are
 * then held against exact geometry or against a second meshing. A triangulation stays stored on
 * the faces it was made for, so comparisons work on fresh copies.
 */
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <IMeshTools_Context.hxx>
#include <IMeshTools_Parameters.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Poly_Triangulation.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <limits>

#include "kernel/base/crash_guard.h"
#include "kernel/base/plane.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

TEST(KernelMesh, ParametersFollowTheSize) {
    struct Case {
        MeshDensity density;
        double diagonal, deflection, angle, minSize;
    };
    // For the large pieces the expected deflection is the diagonal times 0.00005: 3464 gives
    // 0.1732 and 4000 gives 0.2. At 160 the product is 0.008, the value Standard already has at
    // 100, so the two rules meet there without a jump. Angle stays the same for a density at each
    // size listed. The row for MeshDensity(5) expects the same numbers as Standard.
    const Case cases[] = {
        {MeshDensity::Standard, 4, 0.002, 0.09, 0.02},
        {MeshDensity::Coarse, 4, 0.005, 0.2, 0.01},
        {MeshDensity::Standard, 100, 0.008, 0.09, 0.02},
        {MeshDensity::Coarse, 100, 0.05, 0.2, 0.1},
        {MeshDensity::Casting, 1, 0.005, 0.06, 0.02},
        {MeshDensity::Casting, 100, 0.005, 0.06, 0.02},
        {MeshDensity(5), 4, 0.002, 0.09, 0.02},
        // Past about 100 mm the deflection grows with the piece.
        {MeshDensity::Standard, 160, 0.008, 0.09, 0.02},
        {MeshDensity::Standard, 3464, 0.1732, 0.09, 0.02},
        {MeshDensity::Casting, 3464, 0.1732, 0.06, 0.02},
        {MeshDensity::Coarse, 1000, 0.05, 0.2, 0.1},
        {MeshDensity::Coarse, 4000, 0.2, 0.2, 0.1},
    };
    for (const Case& c : cases) {
        const MeshParameters p = meshParameters(c.density, c.diagonal);
        EXPECT_DOUBLE_EQ(p.deflection, c.deflection) << int(c.density) << " " << c.diagonal;
        EXPECT_DOUBLE_EQ(p.angle, c.angle);
        EXPECT_DOUBLE_EQ(p.minSize, c.minSize);
    }
}

// Shapes of flat faces and straight edges: boxes every which way (a
// mirrored one, one moved by a location, one turned inside out), a prism
// with a hole, a box with a notch cut out, one loose face.
std::vector<TopoDS_Shape> flatShapes() {
    std::vector<TopoDS_Shape> out;
    out.push_back(BRepPrimAPI_MakeBox(2, 2, 1).Shape());
    out.push_back(BRepPrimAPI_MakeBox(gp_Ax2(gp_Pnt(1.5, -2, 0.25), gp_Dir(0.3, 0.1, 1), gp_Dir(1, 0, -0.3)), 2.2,
                                      3.1, 1.3)
                      .Shape());
    // Some 30000 from the origin with a side of 0.5, so rounding in the coordinates weighs more
    // against the thin side than in the boxes near the origin.
    out.push_back(BRepPrimAPI_MakeBox(gp_Ax2(gp_Pnt(-4000.125, 3e4, -77.7), gp_Dir(-1, 1, 1), gp_Dir(1, 1, 0)), 1000,
                                      0.5, 30)
                      .Shape());
    // The 0.001 side is thinner than the smallest deflection in the parameter table, 0.002.
    out.push_back(BRepPrimAPI_MakeBox(0.001, 0.3, 7).Shape());
    gp_Trsf mirror;
    mirror.SetMirror(gp_Ax2(gp_Pnt(1, 0, 0), gp_Dir(1, 0.2, 0)));
    // A mirror turns left into right, so faces would point inward unless orientation is carried
    // along. The true asks for new geometry instead of a moved reference to the old.
    out.push_back(BRepBuilderAPI_Transform(BRepPrimAPI_MakeBox(3, 4, 5).Shape(), mirror, true).Shape());
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(1, 2, 3), gp_Dir(1, 2, 2)), 0.7);
    // With false the rotation goes into the shape's location and the geometry stays where it was,
    // so a measure that forgets the location reads unturned points.
    out.push_back(BRepBuilderAPI_Transform(BRepPrimAPI_MakeBox(3, 4, 5).Shape(), turn, false).Shape());
    // The same box with its orientation flipped, so its faces point inward.
    out.push_back(BRepPrimAPI_MakeBox(3, 4, 5).Shape().Reversed());
    BRepBuilderAPI_MakePolygon outer;
    // Six steps of 60 degrees give a hexagon of radius 5, wound counterclockwise seen from above.
    for (int k = 0; k < 6; ++k) outer.Add(gp_Pnt(5 * std::cos(k * 1.0471975511965976), 5 * std::sin(k * 1.0471975511965976), 0));
    outer.Close();
    // Wound clockwise, against the hexagon, as an inner wire must be for the face to lie outside
    // it.
    BRepBuilderAPI_MakePolygon hole(gp_Pnt(-1, -1, 0), gp_Pnt(-1, 1, 0), gp_Pnt(1, 1, 0), gp_Pnt(1, -1, 0), true);
    BRepBuilderAPI_MakeFace face(outer.Wire(), true);
    face.Add(hole.Wire());
    // The sweep leans by 0.5 in x over a height of 3, so four of the hexagon's sides and two of
    // the hole's become faces that are not upright.
    out.push_back(BRepPrimAPI_MakePrism(face.Face(), gp_Vec(0.5, 0, 3)).Shape());
    out.push_back(face.Face());
    // The cutter runs past the box at both ends in y and above the top, so no faces coincide in
    // the cut. It takes out 3 by 10 by 2, leaving 340 of 400.
    out.push_back(BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(10, 10, 4).Shape(),
                                  BRepPrimAPI_MakeBox(gp_Pnt(3, -1, 2), gp_Pnt(6, 11, 5)).Shape())
                      .Shape());
    return out;
}

TEST(KernelMesh, FlatShapesMeasureAsTheirTriangulations) {
    int which = 0;
    for (const TopoDS_Shape& shape : flatShapes()) {
        SCOPED_TRACE(which++);
        const std::optional<ShapeMeshMeasure> flat = flatMeshMeasure(shape);
        ASSERT_TRUE(flat.has_value());
        // The copy takes the geometry but no triangulation, so the measure by meshing starts from
        // nothing and leaves the original as it was.
        const ShapeMeshMeasure meshed = shapeMeshMeasure(BRepBuilderAPI_Copy(shape, true, false).Shape());
        ASSERT_TRUE(meshed.complete);
        EXPECT_TRUE(flat->complete);
        EXPECT_NEAR(flat->area, meshed.area, 1e-9 * meshed.area);
        // fabs keeps the limit positive should the box turned inside out measure negative. The
        // floor of 1 matters for small volumes: the 0.001 by 0.3 by 7 box holds 0.0021, and its
        // limit stays at 1e-9.
        EXPECT_NEAR(flat->volume, meshed.volume, 1e-9 * std::max(1.0, std::fabs(meshed.volume)));
    }
    // The shape itself is left unmeshed.
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(2, 2, 1).Shape();
    ASSERT_TRUE(flatMeshMeasure(box).has_value());
    // Has to follow a call to flatMeshMeasure, since the point is that measuring left no triangles
    // on the faces.
    EXPECT_FALSE(everyFaceMeshed(box));
    // 2 by 2 by 1 holds 4; the two large faces give 8 of the area and the four sides give the
    // other 8.
    EXPECT_NEAR(flatMeshMeasure(box)->volume, 4, 1e-12);
    EXPECT_NEAR(flatMeshMeasure(box)->area, 16, 1e-12);
}

TEST(KernelMesh, CurvedShapesAreNotMeasuredFlat) {
    EXPECT_FALSE(flatMeshMeasure(BRepPrimAPI_MakeCylinder(1, 2).Shape()).has_value());
    EXPECT_FALSE(flatMeshMeasure(BRepPrimAPI_MakeSphere(1).Shape()).has_value());
    // Flat faces, but round edges where the hole meets them.
    EXPECT_FALSE(flatMeshMeasure(BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(10, 10, 4).Shape(),
                                                 BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5, 5, -1), gp_Dir(0, 0, 1)), 2, 6)
                                                     .Shape())
                                     .Shape())
                     .has_value());
    // A null shape gives no measure at all, not a measure of zero.
    EXPECT_FALSE(flatMeshMeasure(TopoDS_Shape()).has_value());
}

TEST(KernelMesh, MeasuresAgreeWithinTheirLimits) {
    auto area = [](double a) { return ShapeMeshMeasure{a, 0, true}; };
    // The pair 100.51 and 100.53 brackets the limit for an area of 100. The next check, 0 against
    // 0.02, shows that part of the limit is absolute, as a purely relative one would be zero
    // there.
    EXPECT_TRUE(sameMeshMeasure(area(100), area(100.51), false));
    EXPECT_FALSE(sameMeshMeasure(area(100), area(100.53), false));
    EXPECT_TRUE(sameMeshMeasure(area(0), area(0.02), false));
    // The same pair of volumes, 0.006 apart, is refused with the last argument true and accepted
    // with it false: that argument decides whether volume is compared.
    EXPECT_FALSE(sameMeshMeasure(ShapeMeshMeasure{1, 0, true}, ShapeMeshMeasure{1, 0.006, true}, true));
    EXPECT_TRUE(sameMeshMeasure(ShapeMeshMeasure{1, 0, true}, ShapeMeshMeasure{1, 0.006, true}, false));
    // The areas are equal, so the refusal comes from the incomplete flag alone.
    EXPECT_FALSE(sameMeshMeasure(ShapeMeshMeasure{100, 0, false}, area(100), false));
    // Comparisons with NaN are false, so a test written as "difference above the limit means
    // different" would let this pair through.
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
    // faceMesh only reads what is stored, and gives null for a face not yet meshed. That is why
    // meshShape comes before the second call.
    EXPECT_EQ(faceMesh(plain), nullptr);
    // Reversed shares the underlying face and changes the orientation flag, so the winding has to
    // be turned when the mesh is read out.
    const TopoDS_Face face = TopoDS::Face(plain.Reversed());
    meshShape(face, MeshDensity::Standard, false);
    const std::unique_ptr<MeshRecord> mesh = faceMesh(face);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertexCount(), 4u);
    EXPECT_EQ(mesh->faceCount(), 2u);
    ASSERT_TRUE(mesh->hasVertexNormals());
    for (const MeshRecord::Face& f : mesh->faces) {
        const Point3 a = mesh->vertex(size_t(f.vi[0]));
        // The cross product of two sides points where the corner order says the front is. The
        // default plane faces +z, so the reversed face must give a negative z, and the stored
        // normals must agree.
        const Vector3 n = cross(mesh->vertex(size_t(f.vi[1])) - a, mesh->vertex(size_t(f.vi[2])) - a);
        EXPECT_LT(n.z, 0);
        EXPECT_LT(mesh->normals[size_t(f.vi[0])][2], 0);
    }
}

// A cube of side 10 with a corner at the origin, six faces and no render meshes. The polyline
// repeats its first point to be closed.
std::unique_ptr<Brep> brepBox() {
    const PolylineCurve square({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    return brepExtrude(*brepTrimmedPlane(Plane(), square), Vector3(0, 0, 10), true);
}

TEST(KernelMesh, MeshMissingFillsOnlyTheGaps) {
    std::unique_ptr<Brep> box = brepBox();
    // The return value is the number of faces that got a mesh: six at first, then none, as nothing
    // is missing any more.
    ASSERT_EQ(meshMissing(*box, MeshDensity::Standard, true), 6);
    EXPECT_EQ(meshMissing(*box, MeshDensity::Standard, true), 0);
    std::vector<const MeshRecord*> kept;
    // Faces 0, 2 and 4 lose their meshes. The addresses of the others are noted, so the check
    // below can tell a mesh left alone from one rebuilt with equal contents.
    for (size_t k = 0; k < 6; ++k) {
        if (k % 2 == 0) box->faces[k].renderMesh.reset();
        kept.push_back(box->faces[k].renderMesh.get());
    }
    EXPECT_EQ(meshMissing(*box, MeshDensity::Standard, false), 3);
    for (size_t k = 1; k < 6; k += 2) EXPECT_EQ(box->faces[k].renderMesh.get(), kept[k]);
    // The face meshes together enclose the box, measured from the origin.
    double volume = 0;
    // Each triangle and the origin span a tetrahedron of signed volume a · (b × c) / 6. The three
    // faces through the origin add nothing, and the other three add 1000 / 3 each. This needs
    // outward winding throughout: a face wound the other way would subtract its share.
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
    // An index of -1 refers to no curve, so the brep can't be converted. The answer is a count of
    // 0, not an exception.
    broken->edges[0].curve3d = -1;
    EXPECT_EQ(meshMissing(*broken, MeshDensity::Standard, false), 0);
    std::unique_ptr<Brep> huge = brepBox();
    // The side of 10 becomes ten million, and the brep is left unmeshed even at the coarse
    // density.
    huge->transform(Xform::scale(Point3(0, 0, 0), 1e6));
    EXPECT_EQ(meshMissing(*huge, MeshDensity::Coarse, false), 0);
}

TEST(KernelMesh, MeshedBrepForms) {
    const PolylineCurve line({{0, 0, 0}, {1, 0, 0}});
    // A curve and a mesh have no brep form, so the answer is null.
    EXPECT_EQ(meshedBrepForm(line, MeshDensity::Standard), nullptr);
    EXPECT_EQ(meshedBrepForm(MeshRecord(), MeshDensity::Standard), nullptr);
    Extrusion extrusion;
    extrusion.profiles.push_back(std::make_unique<PolylineCurve>(
        std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}));
    // The square is swept from the origin to z = 3 and capped at both ends, and each face of the
    // result must carry a mesh.
    extrusion.pathEnd = Point3(0, 0, 3);
    extrusion.capStart = extrusion.capEnd = true;
    const std::unique_ptr<Brep> brep = meshedBrepForm(extrusion, MeshDensity::Standard);
    ASSERT_TRUE(brep);
    for (const BrepFace& f : brep->faces) EXPECT_TRUE(f.renderMesh);
}

TEST(KernelMesh, LentMeshersMeshBrepsForTheMeshLayer) {
    // Lending comes before the first request. The box has no render meshes of its own, so the
    // three calls below depend on a mesher being at hand.
    lendObjectMeshers();
    const std::unique_ptr<Brep> box = brepBox();
    Mesh display;
    ASSERT_TRUE(displayMesh(box.get(), display));
    Mesh solid;
    ASSERT_TRUE(solidMesh(box.get(), solid, 2));
    Solid closed;
    ASSERT_TRUE(closedSolid(box.get(), closed));
    EXPECT_NEAR(closed.volume(), 1000, 1e-3);
    // A single flat triangle encloses nothing, so no solid mesh can come of it.
    const std::unique_ptr<Brep> open = brepTrimmedPlane(Plane(), PolylineCurve({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    EXPECT_FALSE(solidMesh(open.get(), solid, 0));
}

// Breps as another program writes them: NURBS faces, no render meshes.
std::unique_ptr<Brep> bareBrep(const Shape& shape) {
    // The first brep is taken and at throws if there is none. Clearing the render meshes makes
    // meshMissing see each face as unmeshed.
    std::vector<std::unique_ptr<Brep>> breps = toBreps(shape);
    std::unique_ptr<Brep> brep = std::move(breps.at(0));
    for (BrepFace& f : brep->faces) f.renderMesh.reset();
    return brep;
}

size_t triangleCount(const Brep& brep) {
    size_t n = 0;
    for (const BrepFace& f : brep.faces) n += f.renderMesh ? f.renderMesh->faces.size() : 0;
    return n;
}

// Counts what is stored on the faces. An unmeshed face adds 0, so meshShape has to run first.
size_t triangleCount(const TopoDS_Shape& shape) {
    size_t n = 0;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(TopoDS::Face(e.Current()), location);
        if (!tri.IsNull()) n += size_t(tri->NbTriangles());
    }
    return n;
}

// The largest distance from the surface of the triangles' centres and edge
// middles, where a chord strays furthest.
template <class Distance>
double largestChordDeviation(const Brep& brep, Distance distance) {
    double worst = 0;
    for (const BrepFace& f : brep.faces) {
        // Infinity makes the comparison with the deflection fail. Skipping the face would let an
        // unmeshed brep pass with a deviation of 0.
        if (!f.renderMesh) return std::numeric_limits<double>::infinity();
        const MeshRecord& m = *f.renderMesh;
        for (const MeshRecord::Face& t : m.faces) {
            const Point3 a = m.vertex(size_t(t.vi[0])), b = m.vertex(size_t(t.vi[1])), c = m.vertex(size_t(t.vi[2]));
            // Corners are left out, as the error shows between them. An edge from (1, 0, 0) to (0,
            // 1, 0) on the unit sphere has its middle at radius 0.707, so it strays by 0.293.
            for (const Point3& p : {Point3((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3),
                                    Point3((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2),
                                    Point3((b.x + c.x) / 2, (b.y + c.y) / 2, (b.z + c.z) / 2),
                                    Point3((c.x + a.x) / 2, (c.y + a.y) / 2, (c.z + a.z) / 2)})
                worst = std::max(worst, distance(p));
        }
    }
    return worst;
}

// The deflection the mesher works to, from the converted shape's box.
double deflectionFor(const Brep& brep, MeshDensity density) {
    Bnd_Box box;
    BRepBndLib::Add(occShape(brepShape(brep)), box, true);
    // SquareExtent is the squared diagonal: a box of side 2 gives 12, hence a diagonal of 3.46.
    return meshParameters(density, std::sqrt(box.SquareExtent())).deflection;
}

// A sphere of radius 1 as another program may store it: a half circle
// revolved about z.
std::unique_ptr<Brep> revolvedSphere() {
    RevSurface revolved;
    const Plane xz(Point3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1));
    // The plane's second axis is world z, so the arc runs from (0, 0, -1) through (1, 0, 0) to (0,
    // 0, 1). Both ends lie on the axis, and the revolved surface closes at its poles.
    revolved.profile = std::make_unique<ArcCurve>(Arc(Circle(xz, 1.0), Interval(-M_PI / 2, M_PI / 2)));
    return brepRevSurface(revolved, false, false);
}

// A sphere or ring stored as NURBS or as a revolution meshes within the
// deflection into about as many triangles as OpenCASCADE gives the same
// analytic surface, not two to three times as many.
TEST(KernelMesh, FreeFormSpheresAndRingsMeshLikeAnalyticOnes) {
    enum Kind { NurbsSphere, RevolvedSphere, NurbsRing };
    struct Case {
        const char* name;
        Kind kind;
        MeshDensity density;
    };
    for (const Case& c : {Case{"sphere standard", NurbsSphere, MeshDensity::Standard},
                          Case{"sphere coarse", NurbsSphere, MeshDensity::Coarse},
                          Case{"revolved sphere standard", RevolvedSphere, MeshDensity::Standard},
                          Case{"revolved sphere coarse", RevolvedSphere, MeshDensity::Coarse},
                          Case{"ring standard", NurbsRing, MeshDensity::Standard},
                          Case{"ring coarse", NurbsRing, MeshDensity::Coarse}}) {
        const bool ring = c.kind == NurbsRing;
        const std::unique_ptr<Brep> brep = c.kind == RevolvedSphere ? revolvedSphere()
                                           : ring                   ? bareBrep(torus(Plane(), 4, 0.8))
                                                                    : bareBrep(sphere(Point3(0, 0, 0), 1));
        ASSERT_TRUE(brep) << c.name;
        const double deflection = deflectionFor(*brep, c.density);
        ASSERT_EQ(meshMissing(*brep, c.density, false), 1) << c.name;
        const double deviation = largestChordDeviation(*brep, [&](const Point3& p) {
            if (!ring) return std::fabs(1 - std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
            // rho is the distance from the ring's centre circle of radius 4, measured in the xy
            // plane. Together with z it gives the distance from the tube's middle, to be held
            // against 0.8: the point (4, 0, 0.7) has rho 0 and is off by 0.1.
            const double rho = std::sqrt(p.x * p.x + p.y * p.y) - 4;
            return std::fabs(std::sqrt(rho * rho + p.z * p.z) - 0.8);
        });
        EXPECT_LE(deviation, deflection) << c.name;

        const TopoDS_Shape analytic = ring ? BRepPrimAPI_MakeTorus(4, 0.8).Shape() : BRepPrimAPI_MakeSphere(1).Shape();
        meshShape(analytic, c.density, false);
        EXPECT_LE(triangleCount(*brep), 1.5 * double(triangleCount(analytic))) << c.name;
    }
}

// A free-form bicubic patch with knots in both directions.
TEST(KernelMesh, WavyNurbsPatchMeetsTheDeflection) {
    // Order 4 is cubic, and 8 by 7 control points leave 4 inner knots one way and 3 the other, so
    // 5 by 4 spans.
    NurbsSurface wavy(3, false, 4, 4, 8, 7);
    ASSERT_TRUE(wavy.makeClampedUniformKnotVector(0));
    ASSERT_TRUE(wavy.makeClampedUniformKnotVector(1));
    // Heights jump between -0.7 and 2.4 from one control point to the next: i = 1, j = 2 gives 2 *
    // 1.2 - 0.7 = 1.7.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 7; ++j) wavy.setCV(i, j, Point3(i * 1.5, j * 1.5, ((i + 2 * j) % 3) * 1.2 - (i % 2) * 0.7));
    const std::unique_ptr<Brep> brep = wavy.brepForm();
    ASSERT_TRUE(brep);
    const Handle(Geom_BSplineSurface) exact = toGeomSurface(wavy);
    double u0, u1, v0, v1;
    exact->Bounds(u0, u1, v0, v1);
    GeomAPI_ProjectPointOnSurf projection;
    projection.Init(exact, u0, u1, v0, v1, Extrema_ExtAlgo_Tree);
    for (MeshDensity density : {MeshDensity::Standard, MeshDensity::Coarse}) {
        // A fresh copy for each density, since a brep meshed in the first round would have nothing
        // missing in the second.
        Brep copy(*brep);
        const double deflection = deflectionFor(copy, density);
        ASSERT_EQ(meshMissing(copy, density, false), 1);
        const double deviation = largestChordDeviation(copy, [&](const Point3& p) {
            // The projector is set up once and reused for each point. If it finds no foot on the
            // surface, the 1e9 returned makes the test fail instead of hiding the point.
            projection.Perform(toPnt(p));
            return projection.NbPoints() > 0 ? projection.LowerDistance() : 1e9;
        });
        EXPECT_LE(deviation, deflection) << int(density);
    }
}

// A plane in B-spline dress (one bilinear span over a parallelogram, as the
// NURBS copy makes of a plane) meshes with no node inside; a twisted span
// still gets its grid.
TEST(KernelMesh, FlatBilinearPatchesNeedNoInnerNodes) {
    // With lift 0 the last pole is (10, 1) + (2, 8) = (12, 9), the fourth corner of a
    // parallelogram. Lifting it by 3 takes it out of the plane of the other three and twists the
    // span.
    auto patch = [](double lift) {
        TColgp_Array2OfPnt poles(1, 2, 1, 2);
        poles(1, 1) = gp_Pnt(0, 0, 0);
        poles(2, 1) = gp_Pnt(10, 1, 0);
        poles(1, 2) = gp_Pnt(2, 8, 0);
        poles(2, 2) = gp_Pnt(12, 9, lift);
        TColStd_Array1OfReal knots(1, 2);
        knots(1) = 0;
        knots(2) = 1;
        TColStd_Array1OfInteger mults(1, 2);
        // Multiplicity 2 at both ends is what degree 1 with two poles needs: 4 - 1 - 1 = 2. It
        // also makes the surface reach its corner poles.
        mults.Init(2);
        const Handle(Geom_BSplineSurface) s = new Geom_BSplineSurface(poles, knots, knots, mults, mults, 1, 1);
        return BRepBuilderAPI_MakeFace(s, 1e-7).Face();
    };
    auto nodes = [](const TopoDS_Face& face) {
        meshShape(face, MeshDensity::Standard, false);
        TopLoc_Location at;
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(face, at);
        return t.IsNull() ? 0 : t->NbNodes();
    };
    const TopoDS_Face flat = patch(0), twisted = patch(3);
    // Four nodes are the corners alone. A face without triangulation counts 0 and would fail both
    // checks.
    EXPECT_EQ(nodes(flat), 4);
    EXPECT_GT(nodes(twisted), 20);
    // The copy of a tilted box: two triangles a face, measuring as the box.
    const TopoDS_Shape box =
        BRepPrimAPI_MakeBox(gp_Ax2(gp_Pnt(1.5, -2, 0.25), gp_Dir(0.3, 0.1, 1), gp_Dir(1, 0, -0.3)), 2.2, 3.1, 1.3)
            .Shape();
    // The faces are read below with no meshing call between, so nurbsCopy is expected to return
    // them already triangulated.
    const TopoDS_Shape copy = nurbsCopy(box);
    for (TopExp_Explorer f(copy, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location at;
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(f.Current()), at);
        ASSERT_FALSE(t.IsNull());
        EXPECT_EQ(t->NbNodes(), 4);
        EXPECT_EQ(t->NbTriangles(), 2);
    }
    EXPECT_NEAR(shapeMeshMeasure(copy).volume, 2.2 * 3.1 * 1.3, 1e-9);
}

// Free-form shapes with holes, slots, seams and poles, their faces on
// B-spline, revolved and extruded surfaces: a ring band on one closed
// B-spline surface with a slot cut through its top (its boundary crosses
// the seam), a drilled B-spline sphere, a wavy patch with holes near its
// edges, and a revolved vase cut by a box.
std::vector<TopoDS_Shape> freeFormShapesWithHoles() {
    std::vector<TopoDS_Shape> out;
    const TopoDS_Shape band = BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeTorus(9.5, 1).Shape(), true).Shape();
    TColgp_Array1OfPnt2d ellipse(1, 33);
    for (int k = 0; k < 33; ++k)
        ellipse(k + 1) = gp_Pnt2d(7 * std::cos(k * M_PI / 16), 0.6 * std::sin(k * M_PI / 16));
    BRepBuilderAPI_MakePolygon slot;
    // Point 33 repeats point 1 after a full turn, so the loop starts with the second angle, takes
    // 32 points and leaves the joining to Close.
    for (int k = 1; k < 33; ++k) slot.Add(gp_Pnt(ellipse(k).X(), ellipse(k).Y(), 0));
    slot.Close();
    const TopoDS_Shape cutter =
        BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(slot.Wire(), true).Face(), gp_Vec(0, 0, 15)).Shape();
    gp_Trsf upright;
    // The ring now stands in the xz plane. The cutter starts at z = 0 inside its opening, as 7 is
    // less than 8.5, and goes up to 15, so the slot goes through the upper part and leaves the
    // lower one whole.
    upright.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), M_PI / 2);
    out.push_back(
        BRepAlgoAPI_Cut(BRepBuilderAPI_Transform(band, upright, true).Shape(), cutter).Shape());
    const TopoDS_Shape ball = BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeSphere(3).Shape(), true).Shape();
    // The tilted drill passes 0.44 from the lower pole, within its radius of 0.8, and 1.75 from
    // the upper one. One pole is cut away and the other stays on the surface.
    out.push_back(BRepAlgoAPI_Cut(ball, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, -5), gp_Dir(0.2, 0.1, 1)), 0.8, 10)
                                            .Shape())
                      .Shape());
    NurbsSurface wavy(3, false, 4, 4, 8, 7);
    wavy.makeClampedUniformKnotVector(0);
    wavy.makeClampedUniformKnotVector(1);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 7; ++j) wavy.setCV(i, j, Point3(i * 1.5, j * 1.5, ((i + 2 * j) % 3) * 1.2 - (i % 2) * 0.7));
    const TopoDS_Face patch = BRepBuilderAPI_MakeFace(toGeomSurface(wavy), 1e-7).Face();
    const TopoDS_Shape slab = BRepPrimAPI_MakePrism(patch, gp_Vec(0, 0, 1)).Shape();
    TopoDS_Shape drilled = slab;
    // The patch spans 10.5 by 9. The first hole leaves 0.1 to two edges, and the last one reaches
    // x = 10.5 exactly. Running from z = -5 to 7, each drill goes through the whole slab.
    for (const gp_Pnt& at : {gp_Pnt(0.4, 0.4, -5), gp_Pnt(5, 4, -5), gp_Pnt(10.2, 8.6, -5)})
        drilled = BRepAlgoAPI_Cut(drilled, BRepPrimAPI_MakeCylinder(gp_Ax2(at, gp_Dir(0, 0, 1)), 0.3, 12).Shape()).Shape();
    out.push_back(drilled);
    // The profile stays open, so the vase is a shell without bottom or lid. Radii run from 1 to
    // 2.5, and the box starts at x = 0.5, so it cuts one side of the wall.
    BRepBuilderAPI_MakePolygon profile(gp_Pnt(1, 0, 0), gp_Pnt(2.5, 0, 1), gp_Pnt(1.2, 0, 3), gp_Pnt(1.8, 0, 5), false);
    const TopoDS_Shape vase = BRepPrimAPI_MakeRevol(profile.Wire(), gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1))).Shape();
    out.push_back(BRepAlgoAPI_Cut(vase, BRepPrimAPI_MakeBox(gp_Pnt(0.5, -0.7, 0.5), 4, 1.4, 3.2).Shape()).Shape());
    return out;
}

// Flattens the stored triangles for exact comparison: per face the node count, the coordinates,
// then the corner indices. A face with 4 nodes and 2 triangles gives 1 + 12 + 6 = 19 numbers, an
// unmeshed one just -1. Locations are not applied, so compare copies of the same shape.
std::vector<double> triangulationNumbers(const TopoDS_Shape& shape) {
    std::vector<double> out;
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location at;
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(f.Current()), at);
        out.push_back(t.IsNull() ? -1 : t->NbNodes());
        if (t.IsNull()) continue;
        for (int i = 1; i <= t->NbNodes(); ++i) {
            const gp_Pnt p = t->Node(i);
            out.insert(out.end(), {p.X(), p.Y(), p.Z()});
        }
        for (int i = 1; i <= t->NbTriangles(); ++i) {
            int a, b, c;
            t->Triangle(i).Get(a, b, c);
            out.insert(out.end(), {double(a), double(b), double(c)});
        }
    }
    return out;
}

// The triangulations a copy of the shape gets from the mesher's context.
std::vector<double> meshedNumbers(const TopoDS_Shape& shape, MeshDensity density, GridNodes nodes,
                                  bool facesInParallel) {
    // Each run meshes its own copy without triangulation. Otherwise a second run could find the
    // first one's triangles and the comparison would prove nothing.
    const TopoDS_Shape copy = BRepBuilderAPI_Copy(shape, true, false).Shape();
    Bnd_Box box;
    BRepBndLib::Add(copy, box);
    const MeshParameters mp = meshParameters(density, std::sqrt(box.SquareExtent()));
    // Built without a shape, the mesher does nothing until Perform, which leaves room to set the
    // limits and pass in the context.
    BRepMesh_IncrementalMesh mesher;
    mesher.SetShape(copy);
    IMeshTools_Parameters& p = mesher.ChangeParameters();
    p.Angle = p.AngleInterior = mp.angle;
    p.Deflection = p.DeflectionInterior = mp.deflection;
    p.MinSize = mp.minSize;
    mesher.Perform(meshContext(nodes, facesInParallel));
    return triangulationNumbers(copy);
}

// Asking the classifier once per stretch of a grid line gives the mesh that
// asking it for every grid node gives, node for node, at both densities.
TEST(KernelMesh, GridNodesAskedByStretchMeshAsEachAsked) {
    int shape = 0;
    for (const TopoDS_Shape& s : freeFormShapesWithHoles()) {
        ASSERT_FALSE(s.IsNull()) << shape;
        for (MeshDensity density : {MeshDensity::Standard, MeshDensity::Coarse}) {
            const std::vector<double> byStretch = meshedNumbers(s, density, GridNodes::AskedByStretch, false);
            // Two failed runs would also be equal, each with a lone -1 per face, so a minimum
            // length is asked for first.
            EXPECT_GT(byStretch.size(), 100u) << shape;
            EXPECT_TRUE(byStretch == meshedNumbers(s, density, GridNodes::EachAsked, false))
                << "shape " << shape << " density " << int(density);
        }
        ++shape;
    }
}

// Faces meshed side by side on the pool, each under its own guard as in a
// command, mesh node for node as faces meshed one after another.
TEST(KernelMesh, FacesMeshedSideBySideMeshAsOneByOne) {
    std::vector<TopoDS_Shape> shapes = freeFormShapesWithHoles();
    // A bowl sunk into the top of a box adds plane and sphere faces to the free-form ones.
    shapes.push_back(BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(6, 6, 3).Shape(),
                                     BRepPrimAPI_MakeSphere(gp_Pnt(3, 3, 3), 2).Shape())
                         .Shape());
    int shape = 0;
    for (const TopoDS_Shape& s : shapes) {
        ASSERT_FALSE(s.IsNull()) << shape;
        const std::vector<double> oneByOne = meshedNumbers(s, MeshDensity::Standard, GridNodes::AskedByStretch, false);
        EXPECT_GT(oneByOne.size(), 100u) << shape;
        const std::vector<double> sideBySide =
            meshedNumbers(s, MeshDensity::Standard, GridNodes::AskedByStretch, true);
        // Filled inside the guarded call. Should that call break off, the list stays empty and the
        // comparison below fails.
        std::vector<double> guarded;
        runCrashGuarded(
            [&] { guarded = meshedNumbers(s, MeshDensity::Standard, GridNodes::AskedByStretch, true); });
        EXPECT_TRUE(oneByOne == sideBySide) << "shape " << shape;
        EXPECT_TRUE(oneByOne == guarded) << "shape " << shape;
        ++shape;
    }
}

// Opening a file meshes its bare breps at the coarse density.
TEST(KernelMesh, LentOpeningMesherIsCoarse) {
    lendObjectMeshers();
    const std::unique_ptr<Brep> brep = bareBrep(sphere(Point3(0, 0, 0), 1));
    Mesh opened;
    ASSERT_TRUE(freshDisplayMesh(*brep, opened, DisplayMeshing{}));
    // Two copies, as each can be filled at one density only.
    Brep coarse(*brep), standard(*brep);
    ASSERT_EQ(meshMissing(coarse, MeshDensity::Coarse, false), 1);
    ASSERT_EQ(meshMissing(standard, MeshDensity::Standard, false), 1);
    EXPECT_EQ(opened.triangleCount(), triangleCount(coarse));
    // Without this difference in counts, the match with the coarse brep above would not show which
    // density was used.
    EXPECT_LT(triangleCount(coarse), triangleCount(standard));
}

}  // namespace
}  // namespace gw::kernel
