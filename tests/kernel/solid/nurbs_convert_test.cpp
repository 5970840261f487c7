// The conversion to B-splines with its face curves worked out in parallel
// gives what the serial conversion gives, bit for bit, on shapes with many
// edges on curved faces, whatever the thread count; and what OpenCASCADE's
// own conversion gives, but for the face curves of straight edges on
// planes, which keep their exact lines (the same within rounding).
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include <tbb/global_control.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"
#include "tests/kernel/solid/shaping_fixtures.h"

namespace gw::kernel {
namespace {

TopoDS_Shape fused(const TopoDS_Shape& base, const std::vector<TopoDS_Shape>& tools, bool cut) {
    TopTools_ListOfShape arguments, cutters;
    arguments.Append(base);
    for (const TopoDS_Shape& t : tools) cutters.Append(t);
    if (cut) {
        BRepAlgoAPI_Cut op;
        op.SetArguments(arguments);
        op.SetTools(cutters);
        op.Build();
        return op.Shape();
    }
    BRepAlgoAPI_Fuse op;
    op.SetArguments(arguments);
    op.SetTools(cutters);
    op.Build();
    return op.Shape();
}

// A plate drilled with slanted and upright holes and cones.
TopoDS_Shape drilledPlate() {
    std::vector<TopoDS_Shape> tools;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) {
            const gp_Pnt at(1.5 + 3 * i, 1.5 + 3 * j, -1);
            if ((i + j) % 2 == 0)
                tools.push_back(BRepPrimAPI_MakeCylinder(gp_Ax2(at, gp_Dir(0.2, 0.1, 1)), 0.6, 4).Shape());
            else
                tools.push_back(BRepPrimAPI_MakeCone(gp_Ax2(at, gp_Dir(0, 0, 1)), 0.9, 0.3, 4).Shape());
        }
    return fused(BRepPrimAPI_MakeBox(18, 9, 2).Shape(), tools, true);
}

// Cups side by side: cones and cylinders whose walls cross, and balls.
TopoDS_Shape cupChain() {
    std::vector<TopoDS_Shape> tools;
    for (int i = 1; i < 4; ++i) {
        tools.push_back(BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(1.5 * i, 0, 0), gp_Dir(0, 0, 1)), 0.5, 0.85, 1).Shape());
        tools.push_back(BRepPrimAPI_MakeSphere(gp_Pnt(1.5 * i + 0.75, 0.7, 1), 0.3).Shape());
    }
    const TopoDS_Shape first = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0.85, 1).Shape();
    return fused(first, tools, false);
}

// A disc with balls and cross bars set into its edge.
TopoDS_Shape studdedDisc() {
    std::vector<TopoDS_Shape> tools;
    for (int i = 0; i < 4; ++i) {
        const double a = i * 1.5707963267948966;
        tools.push_back(BRepPrimAPI_MakeSphere(gp_Pnt(5 * std::cos(a), 5 * std::sin(a), 0.8), 0.7).Shape());
        tools.push_back(
            BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(4 * std::cos(a), 4 * std::sin(a), 0), gp_Dir(std::cos(a), std::sin(a), 0)),
                                     0.25, 2)
                .Shape());
    }
    return fused(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 5, 1.6).Shape(), tools, false);
}

// Studs on a plate: each a ball with a slanted bar running down from its
// foot into the plate. The first conversion turns such a ball's face into
// one the check finds unorientable, so the second conversion's copy is
// taken.
TopoDS_Shape studdedPlate() {
    std::vector<TopoDS_Shape> studs;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const gp_Pnt ball(2.0 * i, 2.0 * j, 0);
            studs.push_back(BRepPrimAPI_MakeSphere(ball, 0.3).Shape());
            studs.push_back(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(ball.X(), ball.Y(), -0.3),
                                                            gp_Dir(std::sin(0.5), 0, -std::cos(0.5))),
                                                     0.3, 1)
                                .Shape());
        }
    return fused(BRepPrimAPI_MakeBox(gp_Pnt(-1, -1, -1.5), 5, 4, 0.5).Shape(), studs, false);
}

std::string written(const TopoDS_Shape& shape) {
    std::ostringstream out;
    BRepTools::Write(shape, out);
    return out.str();
}

TEST(KernelNurbsConvert, SameAsTheSerialConversionOnAnyThreadCount) {
    for (const TopoDS_Shape& shape : {drilledPlate(), cupChain(), studdedDisc()}) {
        ASSERT_FALSE(shape.IsNull());
        const TopoDS_Shape serial = nurbsConverted(shape, false);
        ASSERT_FALSE(serial.IsNull());
        const std::string expected = written(serial);
        for (int threads : {1, 4}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
            const TopoDS_Shape converted = nurbsConverted(shape);
            ASSERT_FALSE(converted.IsNull());
            EXPECT_EQ(written(converted), expected) << threads << " threads";
            for (TopExp_Explorer f(converted, TopAbs_FACE); f.More(); f.Next())
                EXPECT_FALSE(
                    Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(f.Current()))).IsNull());
        }
    }
}

// Boxes placed every which way: sizes from a micron to a metre, far from
// the origin, tilted, one moved by a location rather than a copy.
std::vector<TopoDS_Shape> boxes() {
    std::vector<TopoDS_Shape> out;
    const double sizes[][3] = {{2, 2, 1}, {0.001, 0.3, 7}, {1000, 0.5, 30}, {2.2, 3.1, 1.3}};
    const gp_Ax2 frames[] = {gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)),
                             gp_Ax2(gp_Pnt(1.5, -2, 0.25), gp_Dir(0.3, 0.1, 1), gp_Dir(1, 0, -0.3)),
                             gp_Ax2(gp_Pnt(-4000.125, 3e4, -77.7), gp_Dir(-1, 1, 1), gp_Dir(1, 1, 0))};
    for (const auto& size : sizes)
        for (const gp_Ax2& frame : frames) out.push_back(BRepPrimAPI_MakeBox(frame, size[0], size[1], size[2]).Shape());
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(1, 2, 3), gp_Dir(1, 2, 2)), 0.7);
    out.push_back(BRepBuilderAPI_Transform(BRepPrimAPI_MakeBox(3, 4, 5).Shape(), turn, false).Shape());
    return out;
}

// A hexagonal prism with a square hole through it.
TopoDS_Shape holedPrism() {
    BRepBuilderAPI_MakePolygon outer;
    for (int k = 0; k < 6; ++k) outer.Add(gp_Pnt(5 * std::cos(k * 1.0471975511965976), 5 * std::sin(k * 1.0471975511965976), 0));
    outer.Close();
    BRepBuilderAPI_MakePolygon hole(gp_Pnt(-1, -1, 0), gp_Pnt(-1, 1, 0), gp_Pnt(1, 1, 0), gp_Pnt(1, -1, 0), true);
    BRepBuilderAPI_MakeFace face(outer.Wire(), true);
    face.Add(hole.Wire());
    return BRepPrimAPI_MakePrism(face.Face(), gp_Vec(0.5, 0, 3)).Shape();
}

// Poles of two B-spline face curves: the same form, the same knots, the
// poles within 1e-12 of the face's size.
void expectSameCurveOnFace(const Handle(Geom2d_Curve)& a, const Handle(Geom2d_Curve)& b, double size) {
    const Handle(Geom2d_BSplineCurve) x = Handle(Geom2d_BSplineCurve)::DownCast(a);
    const Handle(Geom2d_BSplineCurve) y = Handle(Geom2d_BSplineCurve)::DownCast(b);
    ASSERT_FALSE(x.IsNull());
    ASSERT_FALSE(y.IsNull());
    ASSERT_EQ(x->Degree(), y->Degree());
    ASSERT_EQ(x->NbPoles(), y->NbPoles());
    ASSERT_EQ(x->NbKnots(), y->NbKnots());
    EXPECT_EQ(x->IsRational(), y->IsRational());
    for (int i = 1; i <= x->NbKnots(); ++i) EXPECT_EQ(x->Knot(i), y->Knot(i));
    for (int i = 1; i <= x->NbPoles(); ++i) EXPECT_LE(x->Pole(i).Distance(y->Pole(i)), 1e-12 * size);
}

TEST(KernelNurbsConvert, AgreesWithOpenCascadesConversion) {
    std::vector<TopoDS_Shape> shapes = boxes();
    shapes.push_back(holedPrism());
    shapes.push_back(drilledPlate());
    shapes.push_back(cupChain());
    for (const TopoDS_Shape& shape : shapes) {
        BRepBuilderAPI_NurbsConvert own;
        own.Perform(shape, true);
        ASSERT_TRUE(own.IsDone());
        const TopoDS_Shape ours = nurbsConverted(shape);
        ASSERT_FALSE(ours.IsNull());
        TopTools_IndexedMapOfShape theirFaces, ourFaces, theirVertices, ourVertices;
        TopExp::MapShapes(own.Shape(), TopAbs_FACE, theirFaces);
        TopExp::MapShapes(ours, TopAbs_FACE, ourFaces);
        TopExp::MapShapes(own.Shape(), TopAbs_VERTEX, theirVertices);
        TopExp::MapShapes(ours, TopAbs_VERTEX, ourVertices);
        ASSERT_EQ(theirFaces.Extent(), ourFaces.Extent());
        ASSERT_EQ(theirVertices.Extent(), ourVertices.Extent());
        for (int v = 1; v <= ourVertices.Extent(); ++v) {
            const TopoDS_Vertex& a = TopoDS::Vertex(theirVertices(v));
            const TopoDS_Vertex& b = TopoDS::Vertex(ourVertices(v));
            EXPECT_TRUE(BRep_Tool::Pnt(a).IsEqual(BRep_Tool::Pnt(b), 0));
            EXPECT_EQ(BRep_Tool::Tolerance(a), BRep_Tool::Tolerance(b));
        }
        for (int f = 1; f <= ourFaces.Extent(); ++f) {
            const TopoDS_Face& a = TopoDS::Face(theirFaces(f));
            const TopoDS_Face& b = TopoDS::Face(ourFaces(f));
            EXPECT_EQ(a.Orientation(), b.Orientation());
            const Handle(Geom_BSplineSurface) sa = Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(a));
            const Handle(Geom_BSplineSurface) sb = Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(b));
            ASSERT_FALSE(sa.IsNull());
            ASSERT_FALSE(sb.IsNull());
            ASSERT_EQ(sa->NbUPoles(), sb->NbUPoles());
            ASSERT_EQ(sa->NbVPoles(), sb->NbVPoles());
            double size = 1;
            for (int i = 1; i <= sa->NbUPoles(); ++i)
                for (int j = 1; j <= sa->NbVPoles(); ++j) {
                    EXPECT_TRUE(sa->Pole(i, j).IsEqual(sb->Pole(i, j), 0));
                    size = std::max(size, sa->Pole(i, j).XYZ().Modulus());
                }
            TopExp_Explorer eb(b, TopAbs_EDGE);
            for (TopExp_Explorer ea(a, TopAbs_EDGE); ea.More(); ea.Next(), eb.Next()) {
                ASSERT_TRUE(eb.More());
                const TopoDS_Edge& x = TopoDS::Edge(ea.Current());
                const TopoDS_Edge& y = TopoDS::Edge(eb.Current());
                EXPECT_EQ(BRep_Tool::Tolerance(x), BRep_Tool::Tolerance(y));
                double tf = 0, tl = 0, of = 0, ol = 0;
                const Handle(Geom_BSplineCurve) tx = Handle(Geom_BSplineCurve)::DownCast(BRep_Tool::Curve(x, tf, tl));
                const Handle(Geom_BSplineCurve) ty = Handle(Geom_BSplineCurve)::DownCast(BRep_Tool::Curve(y, of, ol));
                ASSERT_EQ(tx.IsNull(), ty.IsNull());
                if (!tx.IsNull()) {
                    EXPECT_EQ(tf, of);
                    EXPECT_EQ(tl, ol);
                    ASSERT_EQ(tx->NbPoles(), ty->NbPoles());
                    for (int i = 1; i <= tx->NbPoles(); ++i) EXPECT_TRUE(tx->Pole(i).IsEqual(ty->Pole(i), 0));
                }
                double xf, xl, yf, yl;
                const Handle(Geom2d_Curve) cx = BRep_Tool::CurveOnSurface(x, a, xf, xl);
                const Handle(Geom2d_Curve) cy = BRep_Tool::CurveOnSurface(y, b, yf, yl);
                if (cx.IsNull() || cy.IsNull()) {
                    EXPECT_EQ(cx.IsNull(), cy.IsNull());
                    continue;
                }
                EXPECT_EQ(xf, yf);
                EXPECT_EQ(xl, yl);
                expectSameCurveOnFace(cx, cy, size);
            }
        }
    }
}

// The box's converted face curves are its own lines' B-spline forms: the
// poles are the lines' points at the edge's ends.
TEST(KernelNurbsConvert, StraightEdgesOnPlanesKeepTheirLines) {
    int which = 0;
    for (const TopoDS_Shape& box : boxes()) {
        SCOPED_TRACE(which++);
        const TopoDS_Shape converted = nurbsConverted(box);
        TopExp_Explorer fo(box, TopAbs_FACE);
        for (TopExp_Explorer f(converted, TopAbs_FACE); f.More(); f.Next(), fo.Next()) {
            TopExp_Explorer eo(fo.Current(), TopAbs_EDGE);
            for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next(), eo.Next()) {
                double f0, l0, f1, l1;
                const Handle(Geom2d_Curve) line =
                    BRep_Tool::CurveOnSurface(TopoDS::Edge(eo.Current()), TopoDS::Face(fo.Current()), f0, l0);
                const Handle(Geom2d_BSplineCurve) made = Handle(Geom2d_BSplineCurve)::DownCast(
                    BRep_Tool::CurveOnSurface(TopoDS::Edge(e.Current()), TopoDS::Face(f.Current()), f1, l1));
                ASSERT_FALSE(made.IsNull());
                ASSERT_EQ(made->Degree(), 1);
                ASSERT_EQ(made->NbPoles(), 2);
                // The conversion may move the ends by a few bits.
                EXPECT_NEAR(f0, f1, 1e-12 * std::max(1.0, l0 - f0));
                EXPECT_NEAR(l0, l1, 1e-12 * std::max(1.0, l0 - f0));
                EXPECT_TRUE(made->Pole(1).IsEqual(line->Value(f0), 0));
                EXPECT_TRUE(made->Pole(2).IsEqual(line->Value(l0), 0));
            }
        }
    }
}

TEST(KernelNurbsConvert, SmallShapesAndTheCheckedCopy) {
    // Too few edges for the table: the conversion alone, still the same.
    const TopoDS_Shape box = BRepPrimAPI_MakeCylinder(1, 2).Shape();
    BRepBuilderAPI_NurbsConvert serial;
    serial.Perform(box, true);
    EXPECT_EQ(written(nurbsConverted(box)), written(serial.Shape()));
    // The checked copy takes the converted shape, sound and measuring like
    // its source.
    const TopoDS_Shape plate = drilledPlate();
    const TopoDS_Shape copy = nurbsCopy(plate);
    EXPECT_TRUE(sameMeshMeasure(shapeMeshMeasure(copy), shapeMeshMeasure(plate), true));
}

bool allBSplineSurfaces(const TopoDS_Shape& shape) {
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next())
        if (Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(f.Current()))).IsNull()) return false;
    return true;
}

// The second conversion worked out beside the first gives the copy the
// second conversion in its turn gives, bit for bit (triangulations too):
// on studs, where the first candidate fails and the second is taken, and
// on a drilled plate, where the first is taken.
// The default starts it on these small curved shapes too (their checks
// mesh them), with the same copy.
TEST(KernelNurbsConvert, SecondConversionBesideTheFirstGivesTheSameCopy) {
    const TopoDS_Shape studs = studdedPlate();
    const TopoDS_Shape inTurn = nurbsCopy(studs, SecondBeside::Never);
    EXPECT_FALSE(allBSplineSurfaces(inTurn)) << "the second conversion keeps the balls' spheres";
    EXPECT_EQ(written(nurbsCopy(studs, SecondBeside::Always)), written(inTurn));
    EXPECT_EQ(written(nurbsCopy(studs)), written(inTurn));

    const TopoDS_Shape plate = drilledPlate();
    const TopoDS_Shape first = nurbsCopy(plate, SecondBeside::Never);
    EXPECT_TRUE(allBSplineSurfaces(first)) << "the first conversion's copy";
    EXPECT_EQ(written(nurbsCopy(plate, SecondBeside::Always)), written(first));
    EXPECT_EQ(written(nurbsCopy(plate)), written(first));
}

// A checked boolean's result is marked as checked, and its NURBS copy, which
// then skips checking it again, is the copy a fresh check gives. A shape
// that was not checked as it stands is not marked.
TEST(KernelNurbsConvert, ACheckedResultIsNotCheckedAgain) {
    const Shape block = box(Plane(), 4, 4, 2);
    const Shape drill = cylinder(Plane(Point3(2, 2, -1), Vector3(0, 0, 1)), 0.7, 4);
    const Shape drilled = boolean(BoolOp::Difference, {block}, {drill});
    ASSERT_TRUE(drilled.impl->checkedValid);
    EXPECT_FALSE(booleanStep(BoolOp::Difference, {block}, {drill}).impl->checkedValid);
    EXPECT_FALSE(wrap(occShape(drilled)).impl->checkedValid);
    EXPECT_FALSE(placed(drilled, Xform::translation(Vector3(1, 0, 0))).impl->checkedValid);
    for (NurbsRoad road : {NurbsRoad::Full, NurbsRoad::QuadricsKeptFirst})
        EXPECT_EQ(written(nurbsCopy(occShape(drilled), SecondBeside::WhereItPays, road, true)),
                  written(nurbsCopy(occShape(drilled), SecondBeside::WhereItPays, road)))
            << int(road);
}

// Asked to go first, the second conversion gives the copy the default gives
// where the first candidate fails (studs), and its own copy, cones and
// cylinders kept, where the first would have been taken (a drilled plate):
// sound, and measuring like the source.
TEST(KernelNurbsConvert, SecondConversionFirstWhenAsked) {
    const TopoDS_Shape studs = studdedPlate();
    EXPECT_EQ(written(nurbsCopy(studs, SecondBeside::WhereItPays, NurbsRoad::QuadricsKeptFirst)),
              written(nurbsCopy(studs)));

    const TopoDS_Shape plate = drilledPlate();
    const TopoDS_Shape kept = nurbsCopy(plate, SecondBeside::WhereItPays, NurbsRoad::QuadricsKeptFirst);
    EXPECT_FALSE(allBSplineSurfaces(kept)) << "the hole's cylinder is kept";
    EXPECT_TRUE(BRepCheck_Analyzer(kept, true).IsValid());
    EXPECT_EQ(freeEdges(kept), 0);
    EXPECT_TRUE(sameMeshMeasure(shapeMeshMeasure(kept), shapeMeshMeasure(plate), true));
}

TEST(KernelNurbsConvert, FacesRoundTheirSeamPastByARoundingConvert) {
    // A face all round a cylinder or cone, its outline reaching a rounding
    // error past the seam (as booleans leave them on turned cups): once the
    // patch cut for it had a sliver of a span and the conversion failed.
    const double turn = 2 * M_PI;
    struct Case {
        const char* name;
        Handle(Geom_Surface) surface;
        double u0, u1;
    };
    const gp_Ax3 axis(gp_Pnt(1, 2, 0), gp_Dir(0, 0, 1));
    const Handle(Geom_Surface) cylinder = new Geom_CylindricalSurface(axis, 0.3);
    const Handle(Geom_Surface) cone = new Geom_ConicalSurface(axis, M_PI / 6, 0.3);
    const Case cases[] = {
        {"cylinder, starting short of the seam", cylinder, -1.3e-13, turn - 1.3e-13},
        {"cylinder, ending past the seam", cylinder, 2e-13, turn + 2e-13},
        {"cone, starting short of the seam", cone, -1.3e-13, turn - 1.3e-13},
        {"cylinder, exactly one turn", cylinder, 0, turn},
    };
    for (const Case& c : cases) {
        const TopoDS_Face face = BRepBuilderAPI_MakeFace(c.surface, c.u0, c.u1, 0.1, 0.8, 1e-7).Face();
        GProp_GProps exact;
        BRepGProp::SurfaceProperties(face, exact, 1e-9);
        std::unique_ptr<Brep> brep;
        ASSERT_NO_THROW(brep = bodyBrep(face, NurbsRoad::QuadricsKeptFirst)) << c.name;
        ASSERT_EQ(brep->faces.size(), 1u) << c.name;
        GProp_GProps converted;
        BRepGProp::SurfaceProperties(occShape(brepShape(*brep)), converted, 1e-9);
        EXPECT_NEAR(converted.Mass(), exact.Mass(), 1e-6 * exact.Mass()) << c.name;
    }
}

// Volume and area of a shape, integrated closely enough that the rational
// forms of cones and cylinders measure to 1e-8 (the default precision is
// off by a few millionths on them).
std::pair<double, double> closeMeasure(const TopoDS_Shape& shape) {
    GProp_GProps volume, area;
    BRepGProp::VolumeProperties(shape, volume, 1e-13);
    BRepGProp::SurfaceProperties(shape, area, 1e-13);
    return {volume.Mass(), area.Mass()};
}

TEST(KernelNurbsConvert, CurvedFacesCutAcrossTheirSeamKeepTheirArea) {
    // Faces on cones, cylinders, spheres and tori cut by other faces (a
    // seat cone and a hole wall bitten by a neighbouring cup, a drilled
    // cone, a drilled ball, a notched ring), turned about their axis so the
    // seam falls across, beside and away from the cut. The B-spline form of
    // such a surface does not run at an even angle: the face's own curves
    // laid on it once cut the face up to a few hundredths of a turn away
    // from its edges, and the saved copy measured up to 0.6 % off, by the
    // seam's angle alone.
    const gp_Ax2 up(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
    auto cut = [](const TopoDS_Shape& a, const TopoDS_Shape& b) { return BRepAlgoAPI_Cut(a, b).Shape(); };
    struct Case {
        const char* name;
        std::function<TopoDS_Shape(double)> make;  // turned by the angle about z
    };
    auto turned = [](const TopoDS_Shape& shape, double angle) {
        gp_Trsf r;
        r.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), angle);
        return BRepBuilderAPI_Transform(shape, r, true).Shape();
    };
    const Case cases[] = {
        {"cup with a seat cone and a hole, bitten by its neighbour",
         [&](double angle) {
             TopoDS_Shape cup = BRepPrimAPI_MakeCylinder(up, 1.0, 1.0).Shape();
             cup = cut(cup, BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(0, 0, 0.4), gp_Dir(0, 0, 1)), 0.3, 0.8, 0.61).Shape());
             cup = cut(cup, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, -1), gp_Dir(0, 0, 1)), 0.3, 3).Shape());
             const TopoDS_Shape neighbour =
                 BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(1.5, 0, -1), gp_Dir(0, 0, 1)), 0.9, 3).Shape();
             return cut(turned(cup, angle), neighbour);
         }},
        {"cone drilled through its side",
         [&](double angle) {
             const TopoDS_Shape cone = BRepPrimAPI_MakeCone(up, 1.2, 0.5, 1.5).Shape();
             const TopoDS_Shape drill =
                 BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0.7), gp_Dir(1, 0, 0)), 0.25, 3).Shape();
             return cut(turned(cone, angle), drill);
         }},
        {"ball drilled off its axis",
         [&](double angle) {
             const TopoDS_Shape ball = BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 0), 1.0).Shape();
             const TopoDS_Shape drill =
                 BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0.3), gp_Dir(1, 0, 0)), 0.3, 3).Shape();
             return cut(turned(ball, angle), drill);
         }},
        {"ring with a notch",
         [&](double angle) {
             const TopoDS_Shape ring = BRepPrimAPI_MakeTorus(up, 1.0, 0.3).Shape();
             const TopoDS_Shape notch = BRepPrimAPI_MakeBox(gp_Pnt(0.8, -0.15, 0.1), 1.0, 0.3, 1.0).Shape();
             return cut(turned(ring, angle), notch);
         }},
    };
    for (const Case& c : cases)
        for (const double angle : {0.0, 0.05, -0.2, 1.3, 2.9, 4.4}) {
            const TopoDS_Shape shape = c.make(angle);
            TopExp_Explorer solid(shape, TopAbs_SOLID);
            ASSERT_TRUE(solid.More()) << c.name;
            const auto [volume, area] = closeMeasure(solid.Current());
            std::unique_ptr<Brep> brep;
            ASSERT_NO_THROW(brep = bodyBrep(solid.Current(), NurbsRoad::QuadricsKeptFirst)) << c.name;
            const auto [savedVolume, savedArea] = closeMeasure(occShape(brepShape(*brep)));
            EXPECT_NEAR(savedArea, area, 1e-6 * area) << c.name << ", turned " << angle;
            EXPECT_NEAR(savedVolume, volume, 1e-6 * volume) << c.name << ", turned " << angle;
        }
}

// The shape as a model object gives it back: curved faces carried by the
// brep's own B-spline surfaces, flat faces by planes.
TopoDS_Shape throughBrep(const Shape& shape) {
    const std::vector<std::unique_ptr<Brep>> breps = toBreps(shape);
    if (breps.size() != 1) return {};
    return occShape(brepShape(*breps.front()));
}

// An open tube read back from its model object, its two ends capped (the
// cap command's way): a side of B-splines between two flat faces.
TopoDS_Shape cappedTube(const Point3& centre, double radius, double height) {
    const Shape side = extrude(fixtures::circle(centre, radius), Vector3(0, 0, height), false, 0, false);
    return occShape(capPlanarHoles(wrap(throughBrep(side))));
}

// Every surface and curve of the shape's faces and edges, each with the
// number of its holders.
std::vector<std::pair<Handle(Standard_Transient), int>> geometryHeld(const TopoDS_Shape& shape) {
    std::vector<std::pair<Handle(Standard_Transient), int>> held;
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next())
        held.emplace_back(BRep_Tool::Surface(TopoDS::Face(f.Current())), 0);
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) {
        double first = 0, last = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(TopoDS::Edge(e.Current()), first, last);
        if (!curve.IsNull()) held.emplace_back(curve, 0);
    }
    for (auto& [geometry, holders] : held) holders = geometry->GetRefCount();
    return held;
}

// Flat caps sewn onto a side of B-splines: while it places the vertices of
// the edges it makes anew, the modifier asks for face curves with no new
// face. The conversion answers as OpenCASCADE's own does, bit for bit, on
// one thread and with its table of face curves (twenty tubes), without a
// fault, and keeps hold of none of the shape's geometry afterwards.
TEST(KernelNurbsConvert, CapsSewnOntoASideOfBSplines) {
    const TopoDS_Shape tube = cappedTube(Point3(0, 0, 0), 2, 5);
    TopoDS_Compound tubes;
    BRep_Builder builder;
    builder.MakeCompound(tubes);
    for (int i = 0; i < 20; ++i) builder.Add(tubes, cappedTube(Point3(5.0 * i, 0, 0), 1 + 0.05 * i, 2 + 0.1 * i));
    for (const TopoDS_Shape* shape : {&tube, static_cast<const TopoDS_Shape*>(&tubes)}) {
        SCOPED_TRACE(shape == &tube ? "one tube" : "twenty tubes");
        ASSERT_FALSE(shape->IsNull());
        const auto held = geometryHeld(*shape);
        std::string own;
        {
            BRepBuilderAPI_NurbsConvert conversion;
            conversion.Perform(*shape, true);
            ASSERT_TRUE(conversion.IsDone());
            own = written(conversion.Shape());
        }
        for (const bool inParallel : {false, true}) {
            TopoDS_Shape converted;
            EXPECT_NO_THROW(crashGuard("the conversion", [&] { converted = nurbsConverted(*shape, inParallel); }));
            EXPECT_FALSE(converted.IsNull());
            if (converted.IsNull()) continue;
            EXPECT_TRUE(BRepCheck_Analyzer(converted).IsValid());
            EXPECT_TRUE(allBSplineSurfaces(converted));
            EXPECT_EQ(written(converted), own) << (inParallel ? "with the table" : "on one thread");
        }
        for (const auto& [geometry, holders] : held) EXPECT_EQ(geometry->GetRefCount(), holders);
    }
}

}  // namespace
}  // namespace gw::kernel
