// The conversion to B-splines with its face curves worked out in parallel
// gives what OpenCASCADE's serial conversion gives, bit for bit, on shapes
// with many edges on curved faces, whatever the thread count.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>

#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/solid/occ.h"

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
        BRepBuilderAPI_NurbsConvert serial;
        serial.Perform(shape, true);
        ASSERT_TRUE(serial.IsDone());
        const std::string expected = written(serial.Shape());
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
TEST(KernelNurbsConvert, SecondConversionBesideTheFirstGivesTheSameCopy) {
    const int never = std::numeric_limits<int>::max();
    const TopoDS_Shape studs = studdedPlate();
    const TopoDS_Shape inTurn = nurbsCopy(studs, never);
    EXPECT_FALSE(allBSplineSurfaces(inTurn)) << "the second conversion keeps the balls' spheres";
    EXPECT_EQ(written(nurbsCopy(studs, 0)), written(inTurn));

    const TopoDS_Shape plate = drilledPlate();
    const TopoDS_Shape first = nurbsCopy(plate, never);
    EXPECT_TRUE(allBSplineSurfaces(first)) << "the first conversion's copy";
    EXPECT_EQ(written(nurbsCopy(plate, 0)), written(first));
}

}  // namespace
}  // namespace gw::kernel
