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

#include <BRep_Tool.hxx>
#include <GC_MakeCircle.hxx>
#include <Geom_BSplineSurface.hxx>
#include <gp_Ax2.hxx>

#include <cmath>
#include <vector>

#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/sweeps.h"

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

// Closed circles round Z at the given heights and radii.
std::vector<TopoDS_Shape> circles(const std::vector<std::pair<double, double>>& heightsAndRadii) {
    std::vector<TopoDS_Shape> wires;
    for (const auto& [z, r] : heightsAndRadii) {
        const gp_Ax2 axis(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1));
        wires.push_back(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(GC_MakeCircle(axis, r).Value())).Wire());
    }
    return wires;
}

// How far the loft's faces, sampled densely, reach below `floor`, above
// `ceiling` and out past `radius` from the Z axis, and how far a line
// across the sections turns back down.
struct Overshoot {
    double below = 0, above = 0, out = 0, back = 0;
};
Overshoot overshoot(const TopoDS_Shape& loft, double floor, double ceiling, double radius) {
    Overshoot o;
    for (TopExp_Explorer f(loft, TopAbs_FACE); f.More(); f.Next()) {
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(TopoDS::Face(f.Current()));
        if (Handle(Geom_BSplineSurface)::DownCast(surface).IsNull()) continue;  // the caps
        double u0, u1, v0, v1;
        surface->Bounds(u0, u1, v0, v1);
        for (int i = 0; i <= 48; ++i) {
            double highest = -1e300;
            for (int j = 0; j <= 600; ++j) {
                const gp_Pnt p = surface->Value(u0 + (u1 - u0) * i / 48, v0 + (v1 - v0) * j / 600);
                o.below = std::max(o.below, floor - p.Z());
                o.above = std::max(o.above, p.Z() - ceiling);
                o.out = std::max(o.out, std::hypot(p.X(), p.Y()) - radius);
                if (highest > -1e300) o.back = std::max(o.back, highest - p.Z());
                highest = std::max(highest, p.Z());
            }
        }
    }
    return o;
}

TEST(KernelWireHelpers, LoftThroughUnevenSectionsStaysBetweenThem) {
    // A cavity's sections: three tall steps narrowing, then close ones
    // under the head, the last four alike. A loft of one high-degree piece
    // through them rings: it dips under its first section, swells out past
    // the widest and runs back down (1.2 mm here). The loft operation is
    // cubic across the sections and keeps between them (within 0.01 mm).
    const std::vector<TopoDS_Shape> sections =
        circles({{1.32, 9.7}, {4.21, 8.7}, {7.11, 7.2}, {10.0, 5.2}, {10.4, 4.9}, {10.56, 4.7}, {10.7, 4.7},
                 {10.9, 4.7}, {11.1, 4.7}});
    const Overshoot rings = overshoot(loftWires(sections, false, false, false, true), 1.32, 11.1, 9.7);
    EXPECT_GT(rings.below, 1.0);
    EXPECT_GT(rings.back, 1.0);

    std::vector<Shape> shapes;
    for (const TopoDS_Shape& w : sections) shapes.push_back(wrap(w));
    const TopoDS_Shape cubic = occShape(loft(shapes, false, true, false));
    const Overshoot kept = overshoot(cubic, 1.32, 11.1, 9.7);
    EXPECT_LT(kept.below, 0.01);
    EXPECT_LT(kept.above, 1e-6);
    EXPECT_LT(kept.out, 1e-6);
    EXPECT_LT(kept.back, 0.01);
    EXPECT_TRUE(BRepCheck_Analyzer(cubic).IsValid());
    GProp_GProps props;
    BRepGProp::VolumeProperties(cubic, props);
    EXPECT_GT(props.Mass(), 0);
    for (TopExp_Explorer f(cubic, TopAbs_FACE); f.More(); f.Next()) {
        const Handle(Geom_BSplineSurface) s =
            Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(f.Current())));
        if (!s.IsNull()) EXPECT_LE(s->VDegree(), 3);  // across the sections
    }
}

TEST(KernelWireHelpers, LoftsThroughFourSectionsOrFewerKeepTheirDegree) {
    // Two to four sections: the cap on the degree changes nothing.
    const std::vector<std::pair<double, double>> all{{0, 3}, {1, 2}, {4, 2.5}, {4.5, 1}};
    for (size_t n = 2; n <= all.size(); ++n) {
        const std::vector<TopoDS_Shape> sections =
            circles(std::vector<std::pair<double, double>>(all.begin(), all.begin() + std::ptrdiff_t(n)));
        const TopoDS_Shape free = loftWires(sections, false, false, false, true);
        const TopoDS_Shape capped = loftWires(sections, false, false, false, true, 3);
        TopExp_Explorer a(free, TopAbs_FACE), b(capped, TopAbs_FACE);
        for (; a.More() && b.More(); a.Next(), b.Next()) {
            const Handle(Geom_BSplineSurface) sa =
                Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(a.Current())));
            const Handle(Geom_BSplineSurface) sb =
                Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(b.Current())));
            ASSERT_EQ(sa.IsNull(), sb.IsNull()) << n;
            if (sa.IsNull()) continue;
            ASSERT_EQ(sa->NbUPoles(), sb->NbUPoles()) << n;
            ASSERT_EQ(sa->NbVPoles(), sb->NbVPoles()) << n;
            EXPECT_EQ(sa->VDegree(), sb->VDegree()) << n;
            for (int i = 1; i <= sa->NbUPoles(); ++i)
                for (int j = 1; j <= sa->NbVPoles(); ++j) EXPECT_EQ(sa->Pole(i, j).Distance(sb->Pole(i, j)), 0.0) << n;
        }
        EXPECT_EQ(a.More(), b.More()) << n;
    }
}

TEST(KernelWireHelpers, FiniteSizes) {
    EXPECT_TRUE(finiteAll({1, -2, 0}));
    EXPECT_FALSE(finiteAll({1, std::numeric_limits<double>::quiet_NaN()}));
    EXPECT_FALSE(finiteAll({std::numeric_limits<double>::infinity()}));
}

}  // namespace
}  // namespace gw::kernel
