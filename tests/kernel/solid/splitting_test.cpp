#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <algorithm>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/rounding.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

// A square sheet across x = at, larger than the 10 mm box.
Shape wallAt(double at) {
    return wrap(BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(at, 0, 0), gp::DX()), -20, 20, -20, 20).Shape());
}

int facesOf(const Shape& s) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(occShape(s), TopAbs_FACE, faces);
    return faces.Extent();
}

TEST(KernelSplit, BoxesFallIntoSolids) {
    const Shape cube = box(Plane(), 10, 10, 10);
    const std::vector<Shape> two = split(cube, {wallAt(4)});
    ASSERT_EQ(two.size(), 2u);
    double total = 0;
    for (const Shape& piece : two) {
        const Measure m = measure(piece);
        EXPECT_TRUE(m.closed);
        EXPECT_EQ(m.solids, 1);
        total += m.volume;
        const auto breps = toBreps(piece);
        ASSERT_EQ(breps.size(), 1u);
        EXPECT_TRUE(breps[0]->isValid());
        EXPECT_TRUE(breps[0]->isSolid());
    }
    EXPECT_NEAR(total, 1000, 1e-6);
    EXPECT_NEAR(std::min(measure(two[0]).volume, measure(two[1]).volume), 400, 1e-6);

    // Empty cutters are left out.
    const std::vector<Shape> three = split(cube, {wallAt(2), Shape(), wallAt(7)});
    ASSERT_EQ(three.size(), 3u);
    std::vector<double> volumes;
    for (const Shape& piece : three) volumes.push_back(measure(piece).volume);
    std::sort(volumes.begin(), volumes.end());
    EXPECT_NEAR(volumes[0], 200, 1e-6);
    EXPECT_NEAR(volumes[1], 300, 1e-6);
    EXPECT_NEAR(volumes[2], 500, 1e-6);
    // The object is untouched.
    EXPECT_EQ(measure(cube).faces, 6);
}

TEST(KernelSplit, Refusals) {
    const Shape cube = box(Plane(), 10, 10, 10);
    EXPECT_EQ(messageOf([&] { split(cube, {}); }), "nothing to split with");
    EXPECT_EQ(messageOf([&] { split(cube, {Shape()}); }), "the cutters do not divide the object");
    EXPECT_EQ(messageOf([&] { split(cube, {wallAt(40)}); }), "the cutters do not divide the object");
}

TEST(KernelSplit, SurfacesFallIntoSewnPatches) {
    // The box's skin without its solid: an open shell of the five faces
    // other than the top.
    const TopoDS_Shape solid = BRepPrimAPI_MakeBox(10, 10, 10).Shape();
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(solid, TopAbs_FACE, faces);
    BRepBuilderAPI_Sewing sew(0.001);
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        const gp_Pln plane = BRepAdaptor_Surface(face).Plane();
        const bool top = std::abs(plane.Axis().Direction().Z()) > 0.5 && plane.Location().Z() > 5;
        if (!top) sew.Add(face);
    }
    sew.Perform();
    const Shape tray = wrap(sew.SewedShape());
    ASSERT_FALSE(tray.isSolid());
    ASSERT_EQ(facesOf(tray), 5);
    // Cut across: each side keeps four of its faces joined (the bottom
    // and three walls' halves, or all of a wall), sewn into one patch.
    const std::vector<Shape> halves = split(tray, {wallAt(4)});
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(facesOf(halves[0]) + facesOf(halves[1]), 8);
    for (const Shape& h : halves) {
        EXPECT_EQ(occShape(h).ShapeType(), TopAbs_SHELL);
        EXPECT_EQ(facesOf(h), 4);
        EXPECT_EQ(toBreps(h).size(), 1u);
    }
    // A single sheet cut in two gives two lone faces.
    const Shape across = wrap(BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0), gp::DY()), -30, 30, -30, 30).Shape());
    const std::vector<Shape> sheets = split(wallAt(0), {across});
    ASSERT_EQ(sheets.size(), 2u);
    for (const Shape& s : sheets) EXPECT_EQ(occShape(s).ShapeType(), TopAbs_FACE);
}

}  // namespace
}  // namespace gw::kernel
