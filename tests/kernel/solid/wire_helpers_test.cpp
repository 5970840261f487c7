#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>

#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

TopoDS_Wire polygon(std::initializer_list<gp_Pnt> points, bool close) {
    BRepBuilderAPI_MakePolygon maker;
    for (const gp_Pnt& p : points) maker.Add(p);
    if (close) maker.Close();
    return maker.Wire();
}

double faceArea(const TopoDS_Shape& face) {
    GProp_GProps props;
    BRepGProp::SurfaceProperties(face, props);
    return props.Mass();
}

TEST(KernelWireHelpers, PlanarFaces) {
    // An open wire gives nothing, a square its face, a square with one
    // corner 0.002 off the plane a face on the plane that fits it, and a
    // bent outline none.
    EXPECT_TRUE(planarFace(polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, false)).IsNull());
    const TopoDS_Face square = planarFace(polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true));
    ASSERT_FALSE(square.IsNull());
    EXPECT_NEAR(faceArea(square), 16, 1e-9);
    const TopoDS_Face nearly = planarFace(polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0.002}, {0, 4, 0}}, true));
    ASSERT_FALSE(nearly.IsNull());
    EXPECT_EQ(BRepAdaptor_Surface(nearly).GetType(), GeomAbs_Plane);
    EXPECT_NEAR(faceArea(nearly), 16, 0.01);
    EXPECT_TRUE(planarFace(polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 1}, {0, 4, 0}}, true)).IsNull());
}

TEST(KernelWireHelpers, FillingOfABoundary) {
    // Four edges of a square bent up at one corner: the filling passes
    // through all of them; a guide point lifts its middle.
    const TopoDS_Wire wire = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 1}, {0, 4, 0}}, true);
    const std::vector<TopoDS_Edge> boundary = orderedEdges(wire);
    ASSERT_EQ(boundary.size(), 4u);
    const TopoDS_Face plain = fill(boundary, {}, {});
    EXPECT_TRUE(BRepCheck_Analyzer(plain).IsValid());
    const TopoDS_Face lifted = fill(boundary, {}, {Point3(2, 2, 3)});
    EXPECT_GT(faceArea(lifted), faceArea(plain) + 1);
}

TEST(KernelWireHelpers, WireStartFollowsTheWireNotTheEdge) {
    // The second edge is built backwards, then reversed in the wire: the
    // wire's end is that edge's curve start, travelling along the wire.
    const TopoDS_Edge first = BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(2, 0, 0));
    TopoDS_Edge second = BRepBuilderAPI_MakeEdge(gp_Pnt(2, 3, 0), gp_Pnt(2, 0, 0));
    second.Reverse();
    BRepBuilderAPI_MakeWire maker(first, second);
    const TopoDS_Wire wire = maker.Wire();
    gp_Pnt p;
    gp_Vec d;
    wireStart(wire, p, d, true);
    EXPECT_LT(p.Distance(gp_Pnt(2, 3, 0)), 1e-9);
    EXPECT_GT(d.Y(), 0);
    EXPECT_NEAR(d.X(), 0, 1e-9);

    // A wire whose first edge runs backwards starts at that edge's end.
    TopoDS_Edge back = BRepBuilderAPI_MakeEdge(gp_Pnt(5, 0, 0), gp_Pnt(0, 0, 0));
    back.Reverse();
    const TopoDS_Wire backwards = BRepBuilderAPI_MakeWire(back).Wire();
    wireStart(backwards, p, d, false);
    EXPECT_LT(p.Distance(gp_Pnt(0, 0, 0)), 1e-9);
    EXPECT_GT(d.X(), 0);

    // On a one-edge wire the end is the edge's end, forward.
    const TopoDS_Wire one = BRepBuilderAPI_MakeWire(first).Wire();
    wireStart(one, p, d, true);
    EXPECT_LT(p.Distance(gp_Pnt(2, 0, 0)), 1e-9);
    EXPECT_GT(d.X(), 0);

    try {
        wireStart(TopoDS_Wire(), p, d, false);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "the curve has no pieces");
    }
}

TEST(KernelWireHelpers, EdgesOfAndInWireOrder) {
    EXPECT_TRUE(edgesOf(Shape()).empty());
    // A box's explorer visits every edge from both faces it bounds.
    EXPECT_EQ(edgesOf(wrap(BRepPrimAPI_MakeBox(1, 2, 3).Shape())).size(), 24u);
    const std::vector<TopoDS_Edge> ordered =
        orderedEdges(polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true));
    EXPECT_EQ(ordered.size(), 4u);
}

TEST(KernelWireHelpers, LoftsThroughSectionsAndPoints) {
    // A square, a point above: a pyramid, closed when made solid.
    BRep_Builder builder;
    TopoDS_Vertex apex;
    builder.MakeVertex(apex, gp_Pnt(1, 1, 3), 1e-7);
    const TopoDS_Shape pyramid =
        loftWires({polygon({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, true), apex}, false, true, true, true);
    GProp_GProps props;
    BRepGProp::VolumeProperties(pyramid, props);
    EXPECT_NEAR(props.Mass(), 4.0, 1e-6);
    // Anything else than wires and end points is a type fault.
    EXPECT_THROW(loftWires({pyramid, apex}, false, false, false, false), Standard_Failure);
}

TEST(KernelWireHelpers, KinksDivideEdges) {
    // One degree-1 B-spline edge with a corner in its middle: divided there.
    TColgp_Array1OfPnt poles(1, 3);
    poles(1) = gp_Pnt(0, 0, 0);
    poles(2) = gp_Pnt(3, 0, 0);
    poles(3) = gp_Pnt(3, 3, 0);
    TColStd_Array1OfReal knots(1, 3);
    TColStd_Array1OfInteger mults(1, 3);
    knots(1) = 0, knots(2) = 1, knots(3) = 2;
    mults(1) = 2, mults(2) = 1, mults(3) = 2;
    const TopoDS_Edge bent = BRepBuilderAPI_MakeEdge(new Geom_BSplineCurve(poles, knots, mults, 1));
    int after = 0;
    for (TopExp_Explorer e(splitKinks(BRepBuilderAPI_MakeWire(bent).Wire()), TopAbs_EDGE); e.More(); e.Next()) ++after;
    EXPECT_EQ(after, 2);
    EXPECT_TRUE(splitKinks(TopoDS_Shape()).IsNull());
    // A curve of ours joins into one wire of its pieces.
    const PolylineCurve poly({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}});
    EXPECT_EQ(orderedEdges(wireFromCurve(poly)).size(), 2u);
}

TEST(KernelWireHelpers, FiniteSizes) {
    EXPECT_TRUE(finiteAll({1, -2, 0}));
    EXPECT_FALSE(finiteAll({1, std::numeric_limits<double>::quiet_NaN()}));
    EXPECT_FALSE(finiteAll({std::numeric_limits<double>::infinity()}));
}

}  // namespace
}  // namespace gw::kernel
