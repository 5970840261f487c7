/*
 * Exercises deform, which pushes a shape through a point map, by examining both the resulting
 * B-spline surfaces and the measured solid. Affine maps must leave degrees and knot counts alone,
 * while a bend must refine the surface until it follows the map within the tolerance. A drilled
 * block checks that bent faces still meet in a closed solid, and the last test pins down the error
 * texts. The tests share no state.
 */
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <limits>

#include "kernel/solid/occ_surfaces.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

// Gives one entry per face in explorer order. A face whose surface is not a B-spline yields a null
// handle, so callers must check before dereferencing.
std::vector<Handle(Geom_BSplineSurface)> surfacesOf(const Shape& s) {
    std::vector<Handle(Geom_BSplineSurface)> out;
    for (TopExp_Explorer e(occShape(s), TopAbs_FACE); e.More(); e.Next())
        out.push_back(Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(e.Current()))));
    return out;
}

TEST(KernelDeform, AffineMapAddsNoKnot) {
    const Shape block = wrap(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    const PointMap move = [](const Point3& p) { return Point3(p.x + 5, p.y, p.z - 2); };
    const Shape moved = deform(block, move, 0.001);
    for (const Handle(Geom_BSplineSurface)& s : surfacesOf(moved)) {
        // Has to be an ASSERT, because the lines below dereference the handle.
        ASSERT_FALSE(s.IsNull());
        EXPECT_EQ(s->UDegree(), 1);
        EXPECT_EQ(s->VDegree(), 1);
        EXPECT_EQ(s->NbUKnots(), 2);
        EXPECT_EQ(s->NbVKnots(), 2);
    }
    EXPECT_NEAR(measure(moved).volume, 1000, 1e-6);
    // The block's top moves from z = 10 to z = 8, so the point straight above at z = 20 lands on
    // (10, 5, 8).
    EXPECT_LT(closestOnSurface(moved, Point3(10, 5, 20)).point.distanceTo(Point3(10, 5, 8)), 1e-7);
    expectOneValidBrep(moved, true);
    EXPECT_TRUE(measure(moved).closed);
    // A uniform scale about a point of a curved solid keeps its knots too.
    const Shape can = wrap(BRepPrimAPI_MakeCylinder(2, 5).Shape());
    // The plain NURBS conversion is the baseline, since the cylinder's own analytic faces would
    // come back from surfacesOf as null handles.
    const Shape before = wrap(BRepBuilderAPI_NurbsConvert(occShape(can), true).Shape());
    const Shape bigger = deform(can, [](const Point3& p) { return Point3(p.x * 2, p.y * 2, p.z * 2); }, 0.001);
    const auto a = surfacesOf(before), b = surfacesOf(bigger);
    ASSERT_EQ(a.size(), b.size());
    // Pairs faces by index, which relies on both shapes listing their faces in the same order.
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->NbUKnots(), b[i]->NbUKnots());
        EXPECT_EQ(a[i]->NbVKnots(), b[i]->NbVKnots());
        EXPECT_EQ(a[i]->UDegree(), b[i]->UDegree());
    }
    // Base area 4 pi times height 5, times 2 cubed for the doubled lengths.
    EXPECT_NEAR(measure(bigger).volume, M_PI * 4 * 5 * 8, 1e-3);
}

TEST(KernelDeform, BendRefinesAPlaneToTheTolerance) {
    const Shape sheet = wrap(BRepBuilderAPI_MakeFace(gp_Pln(), 0, 10, 0, 10).Face());
    const PointMap bend = [](const Point3& p) { return Point3(p.x, p.y, 0.05 * p.x * p.x); };
    const double tolerance = 0.001;
    const Shape bent = deform(sheet, bend, tolerance);
    const auto surfaces = surfacesOf(bent);
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_GE(surfaces[0]->UDegree(), 3);
    EXPECT_GE(surfaces[0]->VDegree(), 3);
    EXPECT_GT(surfaces[0]->NbUKnots(), 2) << "knots added where the bend strays";
    for (double x = 0; x <= 10; x += 0.7)
        for (double y = 0; y <= 10; y += 2.5) {
            // Measures from the exact bent point to the nearest point of the surface, so sliding
            // along the surface is not counted as error.
            const Point3 target = bend(Point3(x, y, 0));
            EXPECT_LT(closestOnSurface(bent, target).point.distanceTo(target), 2 * tolerance) << x << " " << y;
        }
}

TEST(KernelDeform, BentSolidWithAHoleStaysClosedAndValid) {
    // The cylinder runs from z = -1 to 3, past both faces of the 2 thick plate, so the hole goes
    // right through.
    const TopoDS_Shape drilled =
        BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(20, 6, 2).Shape(),
                        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10, 3, -1), gp::DZ()), 1.5, 4).Shape())
            .Shape();
    // Zero lift at the hole's axis, x = 10, rising to 2 at both ends.
    const PointMap bend = [](const Point3& p) { return Point3(p.x, p.y, p.z + 0.02 * (p.x - 10) * (p.x - 10)); };
    const Shape bent = deform(wrap(drilled), bend, 0.001);
    expectOneValidBrep(bent, true);
    EXPECT_TRUE(measure(bent).closed);
    // A shift along z that depends on x alone keeps the volume, hole and all.
    EXPECT_NEAR(measure(bent).volume, 240 - M_PI * 1.5 * 1.5 * 2, 0.01);
}

TEST(KernelDeform, Refusals) {
    const Shape block = wrap(BRepPrimAPI_MakeBox(1, 1, 1).Shape());
    const PointMap same = [](const Point3& p) { return p; };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(messageOf([&] { deform(Shape(), same, 0.01); }), "nothing to deform");
    EXPECT_EQ(messageOf([&] { deform(block, same, nan); }), "the tolerance must be a finite number");
    EXPECT_EQ(messageOf([&] { deform(block, same, inf); }), "the tolerance must be a finite number");
    // A tolerance of 0 or below is the smallest one, not a refusal.
    EXPECT_NEAR(measure(deform(block, same, -1)).volume, 1, 1e-9);
    // The return type is spelled out because a body that only throws would deduce void.
    const PointMap broken = [](const Point3&) -> Point3 { throw std::runtime_error("outside the cage"); };
    EXPECT_EQ(messageOf([&] { deform(block, broken, 0.01); }), "deforming failed: outside the cage");
}

}  // namespace
}  // namespace gw::kernel
