/*
 * Checks how references to edges and faces, given as an index or a point, are resolved against a
 * shape, and how measure, volumeOf and clampRange judge geometry. Picking tests start either from
 * brepBox, converted by fromGeometry with its index tables filled, or from an OpenCASCADE solid
 * passed through wrap, which has none, so an index can work on one and be refused on the other.
 * The measuring tests use shapes whose volumes and edge counts can mostly be worked out by hand,
 * then hold the quick volume against the full one.
 */
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Line.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>

#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/volume.h"

namespace gw::kernel {
namespace {

// The outline repeats its first corner because a polyline closes only when its ends meet. Extruded
// by 10 along z it gives a cube with edges 0 to 11 and a face 5, which the index tests rely on.
std::unique_ptr<Brep> brepBox() {
    const PolylineCurve square({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    return brepExtrude(*brepTrimmedPlane(Plane(), square), Vector3(0, 0, 10), true);
}

// The flag tells the two kinds of reference apart: an index leaves it false, while a point sets it
// and leaves the index at -1.
PartRef byIndex(int i) { return PartRef{i, false, {}}; }
PartRef byPoint(const Point3& p) { return PartRef{-1, true, p}; }

// Only the kernel's own Error is turned into text; another exception type would escape and fail
// the test. "no error" matches none of the expected messages, so a missing refusal shows up too.
std::string edgeError(const Shape& s, const std::vector<PartRef>& refs) {
    try {
        resolveEdges(s, refs);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(KernelPicking, IndicesAndPoints) {
    const Shape box = fromGeometry(*brepBox());
    const std::vector<TopoDS_Edge> one = resolveEdges(box, {byIndex(3)});
    ASSERT_EQ(one.size(), 1u);
    // IsSame ignores orientation, so this asks for the very edge in the table and not merely one
    // lying in the same place.
    EXPECT_TRUE(one[0].IsSame(box.impl->edges[3]));
    // The same edge by index twice and by a point on it comes back once.
    const Point3 onIt = toPoint(BRep_Tool::Pnt(TopExp::FirstVertex(one[0]))) * 0.5 +
                        toPoint(BRep_Tool::Pnt(TopExp::LastVertex(one[0]))) * 0.5;
    EXPECT_EQ(resolveEdges(box, {byIndex(3), byIndex(3), byPoint(onIt)}).size(), 1u);
    // An empty list means all edges here, but for faces, a few lines down, it means none.
    EXPECT_EQ(resolveEdges(box, {}).size(), 12u);
    // Twelve edges are numbered 0 to 11, so 12 is the first index past the end.
    EXPECT_EQ(edgeError(box, {byIndex(12)}), "no edge 12");
    EXPECT_EQ(edgeError(box, {PartRef{}}), "no edge near the picked point");
    EXPECT_EQ(resolveFaces(box, {byIndex(5)}).size(), 1u);
    EXPECT_TRUE(resolveFaces(box, {}).empty());
}

TEST(KernelPicking, ShapesFromOperationsHaveNoIndices) {
    const Shape made = wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    // Index 3 would be in range for a box's twelve edges, but the wrapped solid carries no table
    // to look it up in. The point still works, since (5, 0, 0) lies on the bottom edge along x.
    EXPECT_EQ(edgeError(made, {byIndex(3)}), "no edge 3");
    EXPECT_EQ(resolveEdges(made, {byPoint(Point3(5, 0, 0))}).size(), 1u);
}

TEST(KernelPicking, LostEdge) {
    Shape box = fromGeometry(*brepBox());
    // The Impl is copied so that the table can be changed without touching the one box holds.
    // Entry 5 then names an edge of an unrelated cube: the index is in range, yet its edge is not
    // in the shape, which gets a different message from an index out of range.
    auto impl = std::make_shared<Shape::Impl>(*box.impl);
    impl->edges[5] = TopoDS::Edge(TopExp_Explorer(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), TopAbs_EDGE).Current());
    EXPECT_EQ(edgeError(Shape(impl), {byIndex(5)}), "the edge 5 was lost converting the object");
}

TEST(KernelPicking, TieGoesToTheFirstEdge) {
    // The point is as far from the bottom front edge as from the bottom
    // left one; part order decides.
    const Shape box = wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    const std::vector<TopoDS_Edge> all = resolveEdges(box, {});
    const std::vector<TopoDS_Edge> picked = resolveEdges(box, {byPoint(Point3(-1, -1, 5))});
    ASSERT_EQ(picked.size(), 1u);
    size_t first = all.size();
    for (size_t i = 0; i < all.size() && first == all.size(); ++i)
        if (std::abs(distanceTo(all[i], Point3(-1, -1, 5)) - distanceTo(picked[0], Point3(-1, -1, 5))) < 1e-12) first = i;
    EXPECT_TRUE(all[first].IsSame(picked[0]));
}

TEST(KernelMeasure, Shapes) {
    const Measure box = measure(wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape()));
    EXPECT_TRUE(box.closed);
    EXPECT_TRUE(box.valid);
    EXPECT_EQ(box.faces, 6);
    EXPECT_EQ(box.edges, 12);
    EXPECT_EQ(box.nakedEdges, 0);
    EXPECT_NEAR(box.volume, 1000, 1e-6);
    EXPECT_NEAR(box.area, 600, 1e-6);

    // A lone face encloses nothing, so its volume is exactly 0, and each of its four edges borders
    // one face only, which makes all four naked.
    const Measure square = measure(wrap(BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Shape()));
    EXPECT_EQ(square.volume, 0);
    EXPECT_EQ(square.solids, 0);
    EXPECT_FALSE(square.closed);
    EXPECT_EQ(square.nakedEdges, 4);

    // The side face alone keeps its two rim circles as open borders, while the seam is used twice
    // by that same face. Counting distinct faces per edge instead of uses would give 3.
    TopoDS_Shape side;
    for (TopExp_Explorer e(BRepPrimAPI_MakeCylinder(1, 2).Shape(), TopAbs_FACE); e.More(); e.Next())
        if (BRep_Tool::Surface(TopoDS::Face(e.Current()))->DynamicType()->Name() == std::string("Geom_CylindricalSurface"))
            side = e.Current();
    EXPECT_EQ(measure(wrap(side)).nakedEdges, 2);  // the seam is not naked

    // The blocks span x 0 to 1 and 5 to 7, so they stay two solids, with volumes 1 + 2 = 3.
    BRep_Builder b;
    TopoDS_Compound two;
    b.MakeCompound(two);
    b.Add(two, BRepPrimAPI_MakeBox(1, 1, 1).Shape());
    b.Add(two, BRepPrimAPI_MakeBox(gp_Pnt(5, 0, 0), 2, 1, 1).Shape());
    const Measure pair = measure(wrap(two));
    EXPECT_EQ(pair.solids, 2);
    EXPECT_TRUE(pair.closed);
    EXPECT_NEAR(pair.volume, 3, 1e-9);

    const Measure none = measure(Shape());
    EXPECT_EQ(none.faces, 0);
    EXPECT_FALSE(none.valid);
}

// The quick volume agrees with the full measure to well within the booleans'
// checks (1 % for cuts at 1e-3, 0.3 % for unions at 1e-5), on analytic and
// free-form solids, and is 0 where the measure finds no solid.
TEST(KernelMeasure, QuickVolumeAgreesWithTheFullMeasure) {
    // The torus cuts a groove round the sphere's equator and the cylinder a hole from the centre
    // up through the top, so curved faces meet along intersection curves.
    const Shape lumpy = boolean(BoolOp::Difference, {sphere(Point3(0, 0, 0), 3)},
                                {torus(Plane(), 3, 1), cylinder(Plane(), 0.7, 5)});
    // The order matters: entry 4, the flat face, is looked up by position below. The fourth shape
    // is lumpy sent through breps and back.
    const std::vector<Shape> shapes{wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape()),
                                    wrap(BRepPrimAPI_MakeCylinder(1, 2).Shape()),
                                    lumpy,
                                    fromGeometry(*toBreps(lumpy)[0]),
                                    wrap(BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Shape()),
                                    Shape()};
    for (const Shape& s : shapes) {
        const double full = measure(s).volume;
        // The tolerance is the integrator's estimate; within twice it, 1e-3
        // still leaves the cut's 1 % check five times the room.
        for (double tolerance : {1e-3, 1e-5})
            EXPECT_NEAR(volumeOf(s, tolerance), full, 2 * tolerance * full + 1e-9);
    }
    // Agreement alone would also hold if both volumes were 0, so the cut solid must show a real
    // one.
    EXPECT_GT(volumeOf(lumpy, 1e-3), 1);
    EXPECT_EQ(volumeOf(shapes[4], 1e-3), 0);
}

TEST(KernelMeasure, ClampRange) {
    Handle(Geom_Curve) line = new Geom_Line(gp_Pnt(0, 0, 0), gp::DX());
    double f = -5, l = 5;
    clampRange(line, f, l);
    EXPECT_EQ(f, -5);
    EXPECT_EQ(l, 5);
    // The asked range of 10 is longer than one turn of 2 pi, yet a circle is periodic and so is
    // left alone. Only the trimmed segment, defined from 0 to 2, pulls -1 and 9 in to its ends.
    Handle(Geom_Curve) circle = new Geom_Circle(gp_Ax2(), 1);
    f = -1, l = 9;
    clampRange(circle, f, l);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(l, 9);
    Handle(Geom_Curve) segment = new Geom_TrimmedCurve(line, 0, 2);
    f = -1, l = 9;
    clampRange(segment, f, l);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(l, 2);
}

}  // namespace
}  // namespace gw::kernel
