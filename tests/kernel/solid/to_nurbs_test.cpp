/*
 * Checks the conversion of OpenCASCADE shapes and curves into the kernel's own breps and NURBS
 * curves, and back again. Primitives with known topology go through toBreps, and the tests count
 * the vertices, edges and trims that come out, with seams and cone tips as the special cases.
 * Curves go through toNurbsCurve over a chosen parameter range, including ranges that run past the
 * knots. The last test closes the circle: shape to brep to shape, compared with the shape it
 * started from.
 */
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <GC_MakeSegment.hxx>
#include <Geom_Circle.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Line.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <BRep_Tool.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>

#include <cmath>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

// Counts distinct subshapes, not visits. The map treats a shape met twice as one, whatever its
// orientation, so a box has 12 edges here although its six faces refer to 24.
int count(const TopoDS_Shape& s, TopAbs_ShapeEnum kind) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(s, kind, map);
    return map.Extent();
}

// Only groups the shapes, in the order given; nothing is sewn or fused, so each one remains a
// separate piece.
TopoDS_Shape compoundOf(std::initializer_list<TopoDS_Shape> shapes) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : shapes) b.Add(c, s);
    return c;
}

// A 40 x 40 x 2 plate with a grid of round holes, cut in one difference.
TopoDS_Shape plate(int perSide) {
    const TopoDS_Shape slab = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 40, 2).Shape();
    TopTools_ListOfShape args, tools;
    args.Append(slab);
    // The step leaves a margin as wide as the spacing. With perSide = 3 it is 10: nine holes of
    // radius 2.5 centred at 10, 20 and 30 each way. The cutters run from z = -1 to 3, past both
    // sides of the plate, so no cutter face coincides with a plate face.
    const double step = 40.0 / (perSide + 1);
    for (int i = 1; i <= perSide; ++i)
        for (int j = 1; j <= perSide; ++j)
            tools.Append(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(i * step, j * step, -1), gp::DZ()), step / 4, 4).Shape());
    BRepAlgoAPI_Cut cut;
    cut.SetArguments(args);
    cut.SetTools(tools);
    cut.SetRunParallel(true);
    cut.Build();
    return cut.Shape();
}

TEST(KernelToBreps, OcctBoxIsOneClosedMeshedBrep) {
    const auto breps = toBreps(wrap(BRepPrimAPI_MakeBox(10, 20, 30).Shape()));
    ASSERT_EQ(breps.size(), 1u);
    const Brep& b = *breps[0];
    EXPECT_EQ(b.vertices.size(), 8u);
    EXPECT_EQ(b.edges.size(), 12u);
    EXPECT_EQ(b.faces.size(), 6u);
    // Each of the 12 edges is used once by each of its two neighbouring faces, or four trims on
    // each of six faces.
    EXPECT_EQ(b.trims.size(), 24u);
    EXPECT_TRUE(b.isSolid());
    EXPECT_TRUE(b.isValid());
    for (const BrepFace& f : b.faces) EXPECT_TRUE(f.renderMesh && f.renderMesh->faceCount() > 0);
    EXPECT_NEAR(b.volume(), 6000, 1e-6);
}

TEST(KernelToBreps, PiecesInOrderAndCurvesDropped) {
    const TopoDS_Shape face = BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 50), gp::DZ()), 0, 1, 0, 1).Shape();
    const auto breps = toBreps(wrap(compoundOf({BRepPrimAPI_MakeBox(1, 1, 1).Shape(),
                                                BRepPrimAPI_MakeSphere(gp_Pnt(10, 0, 0), 2).Shape(), face})));
    // The two solids and the loose face give one brep each, in the order they were added. The face
    // counts 6 and 1 tell the box from the sphere.
    ASSERT_EQ(breps.size(), 3u);
    EXPECT_EQ(breps[0]->faces.size(), 6u);
    EXPECT_EQ(breps[1]->faces.size(), 1u);
    EXPECT_TRUE(breps[1]->isSolid());
    EXPECT_FALSE(breps[2]->isSolid());
    // A shape without faces gives an empty list, and so does an empty Shape.
    EXPECT_TRUE(toBreps(wrap(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Shape())).empty());
    EXPECT_TRUE(toBreps(Shape()).empty());
}

// The side of a cylinder meets itself along one straight edge, which its loop runs along twice,
// once up and once down.
TEST(KernelToBreps, CylinderSeamUsedBothWays) {
    const auto breps = toBreps(wrap(BRepPrimAPI_MakeCylinder(2, 5).Shape()));
    ASSERT_EQ(breps.size(), 1u);
    const Brep& b = *breps[0];
    bool seam = false;
    for (const BrepLoop& loop : b.loops) {
        for (int t : loop.trims)
            for (int u : loop.trims) {
                const BrepTrim &a = b.trims[size_t(t)], &c = b.trims[size_t(u)];
                // The two trims must be different ones in the same loop, share an edge and run
                // opposite ways along it. Trims without an edge carry -1 and would otherwise match
                // each other, hence the test on a.edge.
                if (t != u && a.edge >= 0 && a.edge == c.edge && a.reversed3d != c.reversed3d) seam = true;
            }
    }
    EXPECT_TRUE(seam);
    EXPECT_TRUE(b.isSolid());
}

// At the tip the cone's side shrinks to a point: one side of the parameter rectangle has no length
// in space. It needs a trim to close the loop but has no edge, so it carries a vertex, here at
// height 4.
TEST(KernelToBreps, ConeApexIsASingularTrim) {
    const auto breps = toBreps(wrap(BRepPrimAPI_MakeCone(3, 0, 4).Shape()));
    ASSERT_EQ(breps.size(), 1u);
    const Brep& b = *breps[0];
    int singular = 0;
    for (const BrepTrim& t : b.trims) {
        if (t.type != TrimType::Singular) continue;
        ++singular;
        EXPECT_EQ(t.edge, -1);
        EXPECT_NEAR(b.vertices[size_t(t.vertex[0])].point.z, 4, 1e-9);
    }
    EXPECT_EQ(singular, 1);
}

TEST(KernelToBreps, CurvesOverRanges) {
    Handle(Geom_Circle) circle = new Geom_Circle(gp_Ax2(gp_Pnt(0, 0, 0), gp::DZ()), 2);
    const std::unique_ptr<NurbsCurve> full = toNurbsCurve(circle, 0, 2 * M_PI);
    EXPECT_TRUE(full->isRational());
    EXPECT_TRUE(full->isClosed());
    // The full circle closes because its end points meet, not through a periodic knot vector.
    EXPECT_FALSE(full->isPeriodic());
    const std::unique_ptr<NurbsCurve> half = toNurbsCurve(circle, 0, M_PI);
    EXPECT_LT(half->pointAtEnd().distanceTo(Point3(-2, 0, 0)), 1e-9);
    // By symmetry the middle of the domain falls at a quarter turn.
    EXPECT_LT(half->pointAt(half->domain().mid()).distanceTo(Point3(0, 2, 0)), 1e-6);

    const Handle(Geom_Curve) line = new Geom_Line(gp_Pnt(0, 0, 0), gp::DX());
    // The line itself is unbounded; the range cuts it to a single segment and is kept as the
    // copy's domain.
    const std::unique_ptr<NurbsCurve> straight = toNurbsCurve(line, 0, 10);
    EXPECT_EQ(straight->degree(), 1);
    EXPECT_EQ(straight->cvCount(), 2);
    EXPECT_EQ(straight->domain(), Interval(0, 10));
}

// An edge may use a B-spline past its knots; the copy follows the curve
// there as OpenCASCADE evaluates it, for lines, cubics and rational
// curves, past either end or both, with one piece or several.
TEST(KernelToBreps, CurvesUsedPastTheirKnotsAreCarriedOn) {
    // One B-spline and the range to copy, first to last, which reaches outside the knots. The
    // multiplicities must add up to poles + degree + 1, or OpenCASCADE refuses the curve: for the
    // cubic, 4 + 1 + 4 = 5 + 3 + 1.
    struct Case {
        const char* what;
        std::vector<gp_Pnt> poles;
        std::vector<double> weights;  // empty: not rational
        std::vector<double> knots;
        std::vector<int> mults;
        int degree;
        double first, last;
    } cases[] = {
        {"a line past its end", {gp_Pnt(0, 0, 0), gp_Pnt(0, 1.6, 0)}, {}, {0, 1.6}, {2, 2}, 1, 0, 2.5},
        {"a line past its start", {gp_Pnt(0, 0, 0), gp_Pnt(0, 1.6, 0)}, {}, {0, 1.6}, {2, 2}, 1, -0.9, 1.6},
        {"a cubic of two pieces past both ends",
         {gp_Pnt(0, 0, 0), gp_Pnt(1, 2, 0), gp_Pnt(2, -1, 1), gp_Pnt(3, 1, 0), gp_Pnt(4, 0, 2)},
         {},
         {0, 0.4, 1},
         {4, 1, 4},
         3,
         -0.3,
         1.4},
        {"a rational quadratic past its end",
         {gp_Pnt(2, 0, 0), gp_Pnt(2, 2, 0), gp_Pnt(0, 2, 0)},
         {1, 0.7071067811865476, 1},
         {0, 1},
         {3, 3},
         2,
         0,
         1.3},
    };
    for (const Case& c : cases) {
        // OpenCASCADE arrays are indexed from 1 here, the vectors from 0, hence the + 1 in each
        // copy.
        TColgp_Array1OfPnt poles(1, int(c.poles.size()));
        for (size_t i = 0; i < c.poles.size(); ++i) poles(int(i) + 1) = c.poles[i];
        TColStd_Array1OfReal knots(1, int(c.knots.size()));
        TColStd_Array1OfInteger mults(1, int(c.mults.size()));
        for (size_t i = 0; i < c.knots.size(); ++i) {
            knots(int(i) + 1) = c.knots[i];
            mults(int(i) + 1) = c.mults[i];
        }
        Handle(Geom_BSplineCurve) curve;
        if (c.weights.empty()) {
            curve = new Geom_BSplineCurve(poles, knots, mults, c.degree);
        } else {
            TColStd_Array1OfReal weights(1, int(c.weights.size()));
            for (size_t i = 0; i < c.weights.size(); ++i) weights(int(i) + 1) = c.weights[i];
            curve = new Geom_BSplineCurve(poles, weights, knots, mults, c.degree);
        }
        const std::unique_ptr<NurbsCurve> copy = toNurbsCurve(curve, c.first, c.last);
        ASSERT_TRUE(copy) << c.what;
        // The copy keeps the asked range as its domain, so the same t can be put to both curves
        // below.
        EXPECT_NEAR(copy->domain().t0, c.first, 1e-12) << c.what;
        EXPECT_NEAR(copy->domain().t1, c.last, 1e-12) << c.what;
        // The 21 samples fall both inside and beyond the knots. For the first line they are 0.125
        // apart, and from k = 13 (t = 1.625) on they lie past its last knot at 1.6.
        for (int k = 0; k <= 20; ++k) {
            const double t = c.first + (c.last - c.first) * k / 20;
            const gp_Pnt want = curve->Value(t);
            EXPECT_LT(copy->pointAt(t).distanceTo(Point3(want.X(), want.Y(), want.Z())), 1e-9) << c.what << " at " << t;
        }
    }
}

TEST(KernelToBreps, FreeEdgesAndCurvesOnFaces) {
    // Every edge of a box lies between two faces, so none is free; a lone square has all four of
    // its edges free.
    EXPECT_EQ(freeEdges(BRepPrimAPI_MakeBox(1, 1, 1).Shape()), 0);
    const TopoDS_Face square = BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Face();
    EXPECT_EQ(freeEdges(square), 4);
    EXPECT_FALSE(missingPCurve(BRepPrimAPI_MakeBox(1, 1, 1).Shape()));
    // A cylindrical face bounded by an edge that only has a 3-D curve.
    Handle(Geom_Surface) cyl = new Geom_CylindricalSurface(gp_Ax3(), 1);
    // Built by hand with BRep_Builder, which stores only what it is given: the face gets its
    // surface and the edge its circle in space, and nobody computes the matching curve in the
    // surface's parameters. The circle does lie on the cylinder, both having radius 1 about the z
    // axis.
    BRep_Builder b;
    TopoDS_Face bare;
    b.MakeFace(bare, cyl, 1e-7);
    TopoDS_Wire wire;
    b.MakeWire(wire);
    b.Add(wire, BRepBuilderAPI_MakeEdge(Handle(Geom_Curve)(new Geom_Circle(gp_Ax2(), 1))).Edge());
    b.Add(bare, wire);
    EXPECT_TRUE(missingPCurve(bare));
}

// Our breps from OpenCASCADE solids and back keep their topology and size.
TEST(KernelToBreps, RoundTripsKeepCountsAndMeasures) {
    struct Case {
        const char* name;
        TopoDS_Shape shape;
    };
    // Between them the shapes cover plain faces, a seam, poles, a face closed in both directions,
    // and faces with many inner loops.
    const Case cases[] = {
        {"box", BRepPrimAPI_MakeBox(10, 20, 30).Shape()},
        {"cylinder", BRepPrimAPI_MakeCylinder(2, 5).Shape()},
        {"sphere", BRepPrimAPI_MakeSphere(3).Shape()},
        {"torus", BRepPrimAPI_MakeTorus(8, 1.5).Shape()},
        {"plate with holes", plate(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto breps = toBreps(wrap(c.shape));
        ASSERT_EQ(breps.size(), 1u);
        EXPECT_TRUE(breps[0]->isValid());
        EXPECT_TRUE(breps[0]->isSolid());
        for (const BrepFace& f : breps[0]->faces) EXPECT_TRUE(f.renderMesh);
        const Shape back = fromGeometry(*breps[0]);
        // As count takes a shared subshape once, these also show that neighbouring faces still
        // share their edges and vertices. A box whose faces each came back with edges of their own
        // would count 24 edges, not 12.
        EXPECT_EQ(count(occShape(back), TopAbs_FACE), count(c.shape, TopAbs_FACE));
        EXPECT_EQ(count(occShape(back), TopAbs_EDGE), count(c.shape, TopAbs_EDGE));
        EXPECT_EQ(count(occShape(back), TopAbs_VERTEX), count(c.shape, TopAbs_VERTEX));
        // The measure is compared with that of the starting shape, so an error made on either leg
        // of the trip shows up.
        EXPECT_TRUE(sameMeshMeasure(shapeMeshMeasure(back), shapeMeshMeasure(wrap(c.shape)), true));
        EXPECT_TRUE(back.isSolid());
    }
}

}  // namespace
}  // namespace gw::kernel
