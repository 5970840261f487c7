/*
 * Checks two ways of filling curves with a surface: network, which takes curves alone, and patch,
 * which takes a boundary and optional guide points. Small builders wrap edges, arcs and polylines
 * as shapes, these go into the call, and the resulting face is judged by its type, area, distance
 * to known points and expectOneValidBrep. Refused input is judged by the exact text that messageOf
 * brings back.
 */
#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>

#include "kernel/solid/occ_surfaces.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

Shape line(const gp_Pnt& a, const gp_Pnt& b) { return wrap(BRepBuilderAPI_MakeEdge(a, b).Edge()); }

// The three points must not lie on one line, or there is no circle to take the arc from. (5, 0,
// 0), (5, 5, 2), (5, 10, 0) give a radius of 7.25.
Shape arc(const gp_Pnt& a, const gp_Pnt& middle, const gp_Pnt& b) {
    return wrap(BRepBuilderAPI_MakeEdge(GC_MakeArcOfCircle(a, middle, b).Value()).Edge());
}

// Gives one wire holding several edges, where sides gives one shape per edge. Close adds the edge
// back to the first point, so callers need not repeat it.
Shape polygon(std::initializer_list<gp_Pnt> points, bool close) {
    BRepBuilderAPI_MakePolygon maker;
    for (const gp_Pnt& p : points) maker.Add(p);
    if (close) maker.Close();
    return wrap(maker.Wire());
}

// The four sides of a square from (0, 0) to (10, 10), the corners lifted
// to the given heights.
std::vector<Shape> sides(double z0, double z1, double z2, double z3) {
    const gp_Pnt c[] = {{0, 0, z0}, {10, 0, z1}, {10, 10, z2}, {0, 10, z3}};
    return {line(c[0], c[1]), line(c[1], c[2]), line(c[2], c[3]), line(c[3], c[0])};
}

int faceCount(const Shape& s) {
    int n = 0;
    for (TopExp_Explorer e(occShape(s), TopAbs_FACE); e.More(); e.Next()) ++n;
    return n;
}

// Reads the first face met, so the shape must have one.
GeomAbs_SurfaceType kindOf(const Shape& s) {
    return BRepAdaptor_Surface(TopoDS::Face(TopExp_Explorer(occShape(s), TopAbs_FACE).Current())).GetType();
}

double gapTo(const Shape& s, const gp_Pnt& p) { return distanceTo(occShape(s), toPoint(p)); }

TEST(KernelNetwork, FourCurvesGiveAFaceThroughThem) {
    // Opposite corner heights sum to 0 and 4, so no plane holds the four corners and the face has
    // to bend.
    const std::vector<Shape> curves = sides(0, 2, 0, 2);
    const Shape face = network(curves);
    EXPECT_EQ(faceCount(face), 1);
    for (const Shape& c : curves) {
        BRepAdaptor_Curve a(TopoDS::Edge(occShape(c)));
        for (double f : {0.0, 0.3, 0.5, 0.8, 1.0})
            EXPECT_LT(gapTo(face, a.Value(a.FirstParameter() * (1 - f) + a.LastParameter() * f)), 0.01);
    }
    expectOneValidBrep(face, false);
}

TEST(KernelNetwork, InnerCurveShapesButDoesNotBound) {
    // An arc across a flat square, standing 2 high: the surface rises to it
    // and is still bounded by the four sides alone.
    std::vector<Shape> curves = sides(0, 0, 0, 0);
    // Placed second, so its position in the list can't tell the sort that it is an inner curve. It
    // ends at the middles of two sides, not at corners.
    curves.insert(curves.begin() + 1, arc({5, 0, 0}, {5, 5, 2}, {5, 10, 0}));
    const Network sorted = sortNetwork({TopoDS::Edge(occShape(curves[0])), TopoDS::Edge(occShape(curves[1])),
                                        TopoDS::Edge(occShape(curves[2])), TopoDS::Edge(occShape(curves[3])),
                                        TopoDS::Edge(occShape(curves[4]))});
    EXPECT_EQ(sorted.boundary.size(), 4u);
    ASSERT_EQ(sorted.inner.size(), 1u);
    // IsSame ignores orientation, so the sort may turn an edge round.
    EXPECT_TRUE(sorted.inner[0].IsSame(occShape(curves[1])));
    const Shape face = network(curves);
    EXPECT_LT(gapTo(face, {5, 5, 2}), 0.05);
    expectOneValidBrep(face, false);
}

TEST(KernelNetwork, OneClosedCurveOfThreeEdgesBoundsIt) {
    // One shape with three edges is enough, since curves are counted by edge. The legs of 6 and 4
    // enclose 12.
    const Shape face = network({polygon({{0, 0, 0}, {6, 0, 0}, {0, 4, 0}}, true)});
    EXPECT_NEAR(measure(face).area, 12, 0.01);
    expectOneValidBrep(face, false);
}

TEST(KernelNetwork, Refusals) {
    std::vector<Shape> gapped = sides(0, 0, 0, 0);
    // Stops half a unit short of the starting corner.
    gapped[3] = line({0, 10, 0}, {0, 0.5, 0});
    const Shape square = wrap(BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Face());
    EXPECT_EQ(messageOf([&] { network(gapped); }), "the outer curves must meet end to end and form a closed boundary");
    EXPECT_EQ(messageOf([&] { network({line({0, 0, 0}, {1, 0, 0}), square, line({1, 0, 0}, {0, 1, 0})}); }),
              "the network takes curves only");
    // Two entries are also too few, but the wrong kind is reported first.
    EXPECT_EQ(messageOf([&] { network({line({0, 0, 0}, {1, 0, 0}), fromPoint(Point3(0, 1, 0))}); }),
              "the network takes curves only");
    EXPECT_EQ(messageOf([&] { network({line({0, 0, 0}, {1, 0, 0}), line({1, 0, 0}, {0, 1, 0})}); }),
              "a network needs at least three curves");
}

TEST(KernelPatch, FlatLoopIsItsPlanarFace) {
    const Shape flat = patch(sides(1, 1, 1, 1), {});
    EXPECT_EQ(kindOf(flat), GeomAbs_Plane);
    EXPECT_NEAR(measure(flat).area, 100, 1e-9);
    expectOneValidBrep(flat, false);
    // A guide point turns it into a filling that passes near the point.
    const Shape raised = patch(sides(1, 1, 1, 1), {fromPoint(Point3(5, 5, 3))});
    // The guide lies 2 above the loop, so the plane would miss it by far more than 0.05.
    EXPECT_NE(kindOf(raised), GeomAbs_Plane);
    EXPECT_LT(gapTo(raised, {5, 5, 3}), 0.05);
    expectOneValidBrep(raised, false);
    // A loop that is not flat is filled through its edges.
    const Shape bent = patch({polygon({{0, 0, 0}, {10, 0, 2}, {10, 10, 0}, {0, 10, 2}}, true)}, {});
    EXPECT_LT(gapTo(bent, {10, 0, 2}), 0.01);
    expectOneValidBrep(bent, false);
}

TEST(KernelPatch, Refusals) {
    // Two loops, one 5 above the other: each is closed, yet they don't join into one.
    std::vector<Shape> two = sides(0, 0, 0, 0);
    for (const Shape& s : sides(5, 5, 5, 5)) two.push_back(s);
    std::vector<Shape> open = sides(0, 0, 0, 0);
    open.pop_back();
    EXPECT_EQ(messageOf([&] { patch({}, {}); }), "a patch needs boundary curves");
    // A null shape counts as no curve.
    EXPECT_EQ(messageOf([&] { patch({Shape()}, {}); }), "a patch needs boundary curves");
    EXPECT_EQ(messageOf([&] { patch(two, {}); }), "the boundary curves must join into one closed loop");
    EXPECT_EQ(messageOf([&] { patch(open, {}); }), "the boundary curves must join into one closed loop");
}

}  // namespace
}  // namespace gw::kernel
