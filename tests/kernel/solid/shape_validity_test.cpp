// The validity check that takes faces with many holes in pieces must judge
// like OpenCASCADE's analyzer on the whole shape: broken faces and shells
// are still caught, sound ones pass.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools_ReShape.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Circ.hxx>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

// A 10 x 10 x 1 plate with a 3 x 3 grid of holes of radius 0.5 at 2, 5, 8.
TopoDS_Shape holedPlate() {
    BRep_Builder builder;
    TopoDS_Compound cutters;
    builder.MakeCompound(cutters);
    for (double x : {2.0, 5.0, 8.0})
        for (double y : {2.0, 5.0, 8.0})
            builder.Add(cutters, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, -1), gp_Dir(0, 0, 1)), 0.5, 3).Shape());
    BRepAlgoAPI_Cut cut(BRepPrimAPI_MakeBox(10, 10, 1).Shape(), cutters);
    return cut.Shape();
}

// The plate's top face (the one at z = 1 with ten wires).
TopoDS_Face topFace(const TopoDS_Shape& plate) {
    for (TopExp_Explorer e(plate, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face& face = TopoDS::Face(e.Current());
        int wires = 0;
        for (TopoDS_Iterator it(face); it.More(); it.Next()) ++wires;
        const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(TopExp_Explorer(face, TopAbs_VERTEX).Current()));
        if (wires == 10 && std::abs(p.Z() - 1) < 1e-9) return face;
    }
    return TopoDS_Face();
}

// A circle on the plate's top as a hole's wire (clockwise seen from above).
TopoDS_Wire circleWire(double x, double y, double radius) {
    const gp_Circ circle(gp_Ax2(gp_Pnt(x, y, 1), gp_Dir(0, 0, 1)), radius);
    return TopoDS::Wire(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle)).Wire().Reversed());
}

// The face rebuilt from its wires as change leaves them.
TopoDS_Face rebuilt(const TopoDS_Face& face, const std::function<void(std::vector<TopoDS_Shape>&)>& change) {
    std::vector<TopoDS_Shape> wires;
    for (TopoDS_Iterator it(face); it.More(); it.Next()) wires.push_back(it.Value());
    change(wires);
    TopoDS_Face copy = TopoDS::Face(face.EmptyCopied());
    BRep_Builder builder;
    for (const TopoDS_Shape& w : wires) builder.Add(copy, w);
    return copy;
}

// The index of the hole at (x, y) among the face's wires.
size_t holeAt(const std::vector<TopoDS_Shape>& wires, double x, double y) {
    for (size_t i = 0; i < wires.size(); ++i) {
        const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(TopExp_Explorer(wires[i], TopAbs_VERTEX).Current()));
        if (std::hypot(p.X() - x, p.Y() - y) < 0.6) return i;
    }
    return wires.size();
}

struct FaceCase {
    std::string name;
    std::function<void(std::vector<TopoDS_Shape>&)> change;
    bool valid;
};

TEST(KernelShapeValidity, FacesInPiecesJudgeLikeTheWholeFace) {
    const TopoDS_Face top = topFace(holedPlate());
    ASSERT_FALSE(top.IsNull());
    // Added wires go last, so that cutting the list in order would put them
    // in another piece than the holes they meet.
    const std::vector<FaceCase> cases = {
        {"as cut", [](std::vector<TopoDS_Shape>&) {}, true},
        {"one more hole, apart", [](std::vector<TopoDS_Shape>& w) { w.push_back(circleWire(3.5, 3.5, 0.3)); }, true},
        {"a hole reversed", [](std::vector<TopoDS_Shape>& w) { w.at(holeAt(w, 5, 5)).Reverse(); }, false},
        {"a hole crossing another", [](std::vector<TopoDS_Shape>& w) { w.push_back(circleWire(2.6, 2, 0.4)); },
         false},
        {"a hole inside another", [](std::vector<TopoDS_Shape>& w) { w.push_back(circleWire(2, 2, 0.2)); }, false},
        {"a hole outside the face", [](std::vector<TopoDS_Shape>& w) { w.push_back(circleWire(12, 5, 0.5)); },
         false},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TopoDS_Face face = rebuilt(top, c.change);
        // The fixture is what it claims to be by the analyzer's own verdict.
        ASSERT_EQ(BRepCheck_Analyzer(face, true).IsValid(), c.valid);
        EXPECT_EQ(validShape(face, 2), c.valid);
        EXPECT_EQ(validShape(face, 1), c.valid);
    }
}

struct ShapeCase {
    std::string name;
    TopoDS_Shape shape;
};

// The plate with its shell broken: a side face gone (the shell is open),
// and the holed top turned over (its edges run the same way as its
// neighbours').
std::vector<ShapeCase> brokenShells(const TopoDS_Shape& plate) {
    const TopoDS_Face top = topFace(plate);
    std::vector<ShapeCase> cases;
    TopoDS_Face side;
    for (TopExp_Explorer e(plate, TopAbs_FACE); e.More() && side.IsNull(); e.Next()) {
        int wires = 0;
        for (TopoDS_Iterator it(e.Current()); it.More(); it.Next()) ++wires;
        if (wires == 1 &&
            BRep_Tool::Surface(TopoDS::Face(e.Current()))->DynamicType()->Name() == std::string("Geom_Plane"))
            side = TopoDS::Face(e.Current());
    }
    if (!side.IsNull()) {
        Handle(BRepTools_ReShape) reshape = new BRepTools_ReShape;
        reshape->Remove(side);
        cases.push_back({"a side face removed", reshape->Apply(plate)});
    }
    BRep_Builder builder;
    TopoDS_Shell shell;
    builder.MakeShell(shell);
    for (TopExp_Explorer e(plate, TopAbs_FACE); e.More(); e.Next())
        builder.Add(shell, e.Current().IsSame(top) ? e.Current().Reversed() : e.Current());
    TopoDS_Solid solid;
    builder.MakeSolid(solid);
    builder.Add(solid, shell);
    cases.push_back({"the top reversed", solid});
    return cases;
}

TEST(KernelShapeValidity, BrokenShellsAreCaughtBesideThePieces) {
    const TopoDS_Shape plate = holedPlate();
    ASSERT_TRUE(validShape(plate, 2));
    const std::vector<ShapeCase> cases = brokenShells(plate);
    ASSERT_EQ(cases.size(), 2u);
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(BRepCheck_Analyzer(c.shape, true).IsValid());
        EXPECT_FALSE(validShape(c.shape, 2));
    }
}

// Under a crash guard the shape is checked in parts on the pool, each part
// under its own guard, whether or not a face is split: the verdict is still
// the analyzer's, on sound shapes and on broken faces and shells.
TEST(KernelShapeValidity, GuardedChecksJudgeLikeTheAnalyzer) {
    const TopoDS_Shape plate = holedPlate();
    const TopoDS_Face top = topFace(plate);
    std::vector<ShapeCase> cases = {
        {"the holed plate", plate},
        {"a box", BRepPrimAPI_MakeBox(1, 2, 3).Shape()},
        {"a cylinder", BRepPrimAPI_MakeCylinder(1, 2).Shape()},
        {"the holed top alone", top},
        {"a hole crossing another", rebuilt(top, [](std::vector<TopoDS_Shape>& w) {
             w.push_back(circleWire(2.6, 2, 0.4));
         })},
        {"a hole reversed", rebuilt(top, [](std::vector<TopoDS_Shape>& w) { w.at(holeAt(w, 5, 5)).Reverse(); })},
    };
    for (ShapeCase& broken : brokenShells(plate)) cases.push_back(std::move(broken));
    int sound = 0;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool expected = BRepCheck_Analyzer(c.shape, true).IsValid();
        sound += expected ? 1 : 0;
        for (int holesPerPiece : {16, 2}) {
            EXPECT_EQ(validShape(c.shape, holesPerPiece), expected) << holesPerPiece;
            bool guarded = !expected;
            runCrashGuarded([&] { guarded = validShape(c.shape, holesPerPiece); });
            EXPECT_EQ(guarded, expected) << holesPerPiece;
        }
    }
    // Both verdicts are put to the test.
    EXPECT_EQ(sound, 4);
}

// A difference that leaves a face with more holes than one piece holds goes
// through the pieces and comes back whole and sound.
TEST(KernelShapeValidity, PlateWithManyHolesCutsSound) {
    std::vector<Shape> cutters;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            cutters.push_back(cylinder(Plane(Point3(1.5 + i * 1.5, 1.5 + j * 1.5, -1), Vector3(0, 0, 1)), 0.4, 3));
    const Shape plate = boolean(BoolOp::Difference, {box(Plane(), 10, 10, 1)}, cutters);
    const Measure m = measure(plate);
    EXPECT_EQ(m.faces, 6 + 36);
    EXPECT_EQ(m.solids, 1);
    EXPECT_TRUE(m.closed);
    EXPECT_NEAR(m.volume, 100 - 36 * M_PI * 0.16, 1e-6);
    EXPECT_TRUE(BRepCheck_Analyzer(occShape(plate), true).IsValid());
}

}  // namespace
}  // namespace gw::kernel
