/*
 * Checks the conversion from the program's own curves and breps to Open CASCADE shapes. It goes
 * from the bottom up: knot vectors first, then single curves, edges and wires, then whole breps
 * and the errors for objects that cannot be converted. Geometry is compared by points and volumes,
 * while sharing of vertices and edges is checked by identity, since shapes that merely coincide do
 * not make a closed wire or solid.
 */
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <cmath>

#include "kernel/base/plane.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

// Parallel lists: mults[i] tells how often distinct[i] is repeated.
struct Knots {
    std::vector<double> distinct;
    std::vector<int> mults;
};

Knots convert(const std::vector<double>& ours) {
    // One-element arrays to start with; knotsToOcc gives them their real bounds, so the loops
    // below ask for Lower and Upper.
    TColStd_Array1OfReal k(1, 1);
    TColStd_Array1OfInteger m(1, 1);
    knotsToOcc(ours.data(), int(ours.size()), k, m);
    Knots out;
    for (int i = k.Lower(); i <= k.Upper(); ++i) out.distinct.push_back(k(i));
    for (int i = m.Lower(); i <= m.Upper(); ++i) out.mults.push_back(m(i));
    return out;
}

TEST(KernelKnots, TranslatesOurVectors) {
    struct Case {
        std::vector<double> ours;
        std::vector<double> distinct;
        std::vector<int> mults;
    };
    // Our vectors leave out one knot at each end, so an end multiplicity grows by one: three zeros
    // become 4. Inner knots 1e-15 apart merge into one of multiplicity 2, while 1e-9 apart at 1000
    // they stay separate.
    const Case cases[] = {
        {{0, 0, 0, 1, 1, 1}, {0, 1}, {4, 4}},
        {{0, 0, 1.0, 1.0 + 1e-15, 2, 2}, {0, 1, 2}, {3, 2, 3}},
        {{0, 0, 1000.0, 1000.0 + 1e-9, 2000, 2000}, {0, 1000, 1000 + 1e-9, 2000}, {3, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        const Knots k = convert(c.ours);
        // Compared exactly, so a merged pair must keep its first value, 1, and not 1 + 1e-15.
        EXPECT_EQ(k.distinct, c.distinct);
        EXPECT_EQ(k.mults, c.mults);
    }
}

// Five points for four sides: the last repeats the first, which is what closes the curve.
std::unique_ptr<PolylineCurve> rectangle(double w, double h) {
    return std::make_unique<PolylineCurve>(
        std::vector<Point3>{{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}, {0, 0, 0}});
}

TEST(KernelCurves, PeriodicCurveBecomesClampedSameShape) {
    NurbsCurve periodic;
    ASSERT_TRUE(NurbsCurve::makePeriodicUniform(periodic, 3, 4,
                                                {{0, 0, 0}, {4, 0, 1}, {4, 4, 0}, {0, 4, 2}, {-2, 2, 0}}));
    const Handle(Geom_BSplineCurve) b = toGeomCurve(periodic);
    EXPECT_FALSE(b->IsPeriodic());
    const Interval d = periodic.domain();
    for (int i = 0; i <= 10; ++i) {
        // The same t goes to both curves, so the conversion must keep the parameters as well as
        // the shape.
        const double t = d.parameterAt(i / 10.0);
        EXPECT_LT(toPoint(b->Value(t)).distanceTo(periodic.pointAt(t)), 1e-9);
    }
}

TEST(KernelCurves, PlanarCurveGetsZeroHeight) {
    NurbsCurve flat;
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(flat, 2, 3, {{0, 0, 0}, {1, 2, 0}, {3, 1, 0}}));
    const Handle(Geom_BSplineCurve) b = toGeomCurve(flat);
    // Open CASCADE numbers its poles from 1.
    for (int i = 1; i <= b->NbPoles(); ++i) EXPECT_EQ(b->Pole(i).Z(), 0);
    const Handle(Geom2d_BSplineCurve) b2 = toGeom2dCurve(flat);
    EXPECT_EQ(b2->NbPoles(), 3);
}

TEST(KernelCurves, RectangleGivesFourLinesOnFourVertices) {
    const std::vector<TopoDS_Edge> edges = curveEdges(*rectangle(4, 3));
    ASSERT_EQ(edges.size(), 4u);
    for (const TopoDS_Edge& e : edges) {
        double f, l;
        // Straight segments must arrive as true lines and not as splines of degree 1.
        EXPECT_EQ(BRep_Tool::Curve(e, f, l)->DynamicType()->Name(), std::string("Geom_Line"));
    }
    // The true argument takes the edge's orientation into account, giving the ends in the
    // direction of travel. IsSame asks for the same vertex, not one at equal coordinates.
    EXPECT_TRUE(TopExp::LastVertex(edges[3], true).IsSame(TopExp::FirstVertex(edges[0], true)));
    TopTools_IndexedMapOfShape vertices;
    for (const TopoDS_Edge& e : edges) TopExp::MapShapes(e, TopAbs_VERTEX, vertices);
    // The map holds a shared vertex once. The four edges have eight ends, which come down to 4 if
    // neighbours share theirs.
    EXPECT_EQ(vertices.Extent(), 4);
    EXPECT_TRUE(BRep_Tool::IsClosed(TopoDS::Wire(occShape(curveShape(*rectangle(4, 3))))));
}

TEST(KernelCurves, RationalCircleGivesOneClosedCircleEdge) {
    NurbsCurve circle;
    ASSERT_TRUE(ArcCurve(Arc(Circle(Point3(1, 2, 0), 5), 2 * M_PI)).nurbsForm(circle));
    // Makes sure the input really is a rational spline, so that the circle found below was
    // recognised and not passed through.
    ASSERT_TRUE(circle.isRational());
    const std::vector<TopoDS_Edge> edges = curveEdges(circle);
    ASSERT_EQ(edges.size(), 1u);
    double f, l;
    EXPECT_EQ(BRep_Tool::Curve(edges[0], f, l)->DynamicType()->Name(), std::string("Geom_Circle"));
    EXPECT_TRUE(TopExp::FirstVertex(edges[0]).IsSame(TopExp::LastVertex(edges[0])));
}

TEST(KernelCurves, ZeroLengthSegmentIsDropped) {
    const PolylineCurve poly({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // Four points make three segments; the middle one has no length, leaving 2 edges.
    EXPECT_EQ(curveEdges(poly).size(), 2u);
    EXPECT_TRUE(curveShape(poly).isCurve());
}

TEST(KernelCurves, WireOfMessages) {
    auto message = [](const Shape& s, const char* name) {
        try {
            wireOf(s, name);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        // Returned when nothing was thrown, so a missing error shows up as a text mismatch.
        return std::string("no error");
    };
    EXPECT_EQ(message(Shape(), "rail"), "no rail");
    BRep_Builder b;
    // The two edges end at x = 1 and start at x = 5, so no single wire can join them.
    TopoDS_Compound two;
    b.MakeCompound(two);
    b.Add(two, BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Edge());
    b.Add(two, BRepBuilderAPI_MakeEdge(gp_Pnt(5, 0, 0), gp_Pnt(6, 0, 0)).Edge());
    EXPECT_EQ(message(wrap(two), "path"), "the path is not one connected curve");
    const TopoDS_Wire one = wireOf(wrap(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Edge()), "curve");
    int n = 0;
    for (TopExp_Explorer e(one, TopAbs_EDGE); e.More(); e.Next()) ++n;
    EXPECT_EQ(n, 1);
}

std::unique_ptr<Brep> brepBox() {
    const std::unique_ptr<Brep> base = brepTrimmedPlane(Plane(), *rectangle(10, 10));
    return brepExtrude(*base, Vector3(0, 0, 10), true);
}

// Counts distinct subshapes. Walking with an explorer instead would meet a box edge once for each
// of the two faces it borders.
int count(const TopoDS_Shape& s, TopAbs_ShapeEnum kind) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(s, kind, map);
    return map.Extent();
}

TEST(KernelBreps, BoxBecomesSolidWithItsLists) {
    const std::unique_ptr<Brep> box = brepBox();
    ASSERT_TRUE(box && box->isSolid());
    const Shape s = fromGeometry(*box);
    EXPECT_TRUE(s.isSolid());
    EXPECT_EQ(s.impl->faces.size(), 6u);
    EXPECT_EQ(s.impl->edges.size(), 12u);
    // The list has an entry per brep edge, so its size alone would not reveal one left unfilled.
    for (const TopoDS_Edge& e : s.impl->edges) EXPECT_FALSE(e.IsNull());
    EXPECT_EQ(count(occShape(s), TopAbs_FACE), 6);
    EXPECT_NEAR(shapeMeshMeasure(s).volume, 1000, 1e-6);
}

TEST(KernelBreps, OneFaceIsAFaceAndOpenBrepAShell) {
    const std::unique_ptr<Brep> square = brepTrimmedPlane(Plane(), *rectangle(2, 2));
    EXPECT_EQ(occShape(fromGeometry(*square)).ShapeType(), TopAbs_FACE);
    // Without caps the square gives four walls open at both ends, so the result can be a shell but
    // not a solid.
    const std::unique_ptr<Brep> open = brepExtrude(*square, Vector3(0, 0, 1), false);
    ASSERT_TRUE(open);
    EXPECT_EQ(occShape(fromGeometry(*open)).ShapeType(), TopAbs_SHELL);
}

TEST(KernelBreps, CylinderSeamGetsTwoCurvesOnItsFace) {
    RevSurface rev;
    // A vertical line at distance 3 from the z axis, turned about it, makes a cylinder of radius 3
    // and height 5.
    rev.profile = std::make_unique<LineCurve>(Line(Point3(3, 0, 0), Point3(3, 0, 5)));
    rev.axis = Line(Point3(0, 0, 0), Point3(0, 0, 1));
    const std::unique_ptr<Brep> tube = brepRevSurface(rev, true, true);
    ASSERT_TRUE(tube);
    const Shape s = fromGeometry(*tube);
    EXPECT_TRUE(s.isSolid());
    // BRep_Tool::IsClosed with a face is true for an edge that has two curves on that face, one
    // for each side of the seam.
    int seams = 0;
    for (TopExp_Explorer f(occShape(s), TopAbs_FACE); f.More(); f.Next())
        for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next())
            if (BRep_Tool::IsClosed(TopoDS::Edge(e.Current()), TopoDS::Face(f.Current()))) ++seams;
    EXPECT_EQ(seams, 2);  // met twice in its face
    // The exact volume is 45 * pi, about 141.4. The mesh has flat facets, hence a slack of 0.5
    // where the box allows 1e-6.
    EXPECT_NEAR(shapeMeshMeasure(s).volume, M_PI * 9 * 5, 0.5);
}

TEST(KernelBreps, ObjectMessages) {
    auto message = [](const Geometry& g) {
        try {
            fromGeometry(g);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A mesh record is neither curve, brep nor point, so it stands for the kinds fromGeometry
    // turns down.
    MeshRecord mesh;
    EXPECT_EQ(message(mesh), "this kind of object cannot be used here");
    EXPECT_EQ(occShape(fromGeometry(PointObject(Point3(1, 2, 3)))).ShapeType(), TopAbs_VERTEX);

    std::unique_ptr<Brep> broken = brepBox();
    broken->edges[0].curve3d = -1;  // a trim still uses it
    EXPECT_EQ(message(*broken), "an edge could not be converted");
}

}  // namespace
}  // namespace gw::kernel
