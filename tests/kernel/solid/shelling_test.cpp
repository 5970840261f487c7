/*
 * Tests hollowing solids into walls, capping flat openings and sewing loose faces together. Open
 * inputs are made by dropping the faces of one surface type from a solid, which gives tubes and
 * domes whose true volumes are known. Results are judged by volume and extent against hand-worked
 * formulas, and many are also converted to breps that must be valid and closed. Refusals are
 * compared by their full message.
 */
#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRep_Builder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/base/plane.h"
#include "tests/kernel/solid/solid_checks.h"
#include "tests/kernel/solid/shaping_fixtures.h"

namespace gw::kernel {
namespace {

using fixtures::expectClosedBreps;

// NaN is false in every ordered comparison, so a check written as "thickness <= 0" would let it
// through.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The faces of the shape whose surface is not of the type (a cylinder or a
// half sphere without its flat faces).
Shape withoutFacesOf(const Shape& shape, GeomAbs_SurfaceType type) {
    // The faces go loose into a compound, so the result is no solid even though neighbours still
    // share their edges.
    TopoDS_Compound kept;
    BRep_Builder builder;
    builder.MakeCompound(kept);
    for (TopExp_Explorer e(occShape(shape), TopAbs_FACE); e.More(); e.Next())
        if (BRepAdaptor_Surface(TopoDS::Face(e.Current())).GetType() != type) builder.Add(kept, e.Current());
    return wrap(kept);
}

Shape halfSphere(double radius, bool upper) {
    // The angles are latitudes: 0 to 90 degrees for the upper half, -90 to 0 for the lower.
    // Removing the flat disc leaves a dome open along its rim at z = 0, where the two halves meet.
    const double a = upper ? 0 : -M_PI / 2, b = upper ? M_PI / 2 : 0;
    return withoutFacesOf(wrap(BRepPrimAPI_MakeSphere(radius, a, b).Shape()), GeomAbs_Plane);
}

// Returns the extent along x and fills in the z range on the way, so zLow and zHigh hold results
// only after the call.
double width(const Shape& s, double& zLow, double& zHigh) {
    Point3 lo, hi;
    fixtures::bounds(s, lo, hi);
    zLow = lo.z;
    zHigh = hi.z;
    return hi.x - lo.x;
}


// Picks a face by a point on it, which keeps the tests independent of how faces are numbered.
PartRef near(const Point3& p) {
    PartRef ref;
    ref.byPoint = true;
    ref.point = p;
    return ref;
}

TEST(KernelShell, Refusals) {
    const Shape cube = box(Plane(), 10, 10, 10);
    const Shape face = withoutFacesOf(cylinder(Plane(), 2, 5), GeomAbs_Plane);
    EXPECT_EQ(messageOf([&] { return shell(cube, {}, 0, false); }), "the thickness must be positive");
    EXPECT_EQ(messageOf([&] { return shell(cube, {}, -1, true); }), "the thickness must be positive");
    EXPECT_EQ(messageOf([&] { return shell(cube, {}, nan, false); }), "the thickness must be positive");
    EXPECT_EQ(messageOf([&] { return shell(face, {}, 1, false); }), "only closed solids can be shelled");
    EXPECT_EQ(messageOf([&] { return shell(cube, {PartRef{4}}, 1, false); }), "no face 4");
    // Walls of 6 cannot fit inside a 10 mm cube, opened or sealed.
    EXPECT_EQ(messageOf([&] { return shell(cube, {near(Point3(5, 5, 10))}, 6, false); }),
              "the shell failed: the offset faces could not be joined at their edges (is the thickness too large?)");
    // Two walls of 6 need 12 of the 10 available. With no face opened the same thickness ends in a
    // different message, so both are checked.
    EXPECT_EQ(messageOf([&] { return shell(cube, {}, 6, false); }), "the shell failed (do the objects overlap?)");
}

TEST(KernelShell, OpenBoxes) {
    const Shape cube = box(Plane(), 10, 10, 10);
    struct Case {
        bool outward;
        // The extent along x, the lowest z and the volume of the walls. Inward, a cavity of 8 x 8
        // x 9 = 576 leaves 424; outward, a block of 12 x 12 x 11 = 1584 less the cube leaves 584.
        double outside, bottom, volume;
    };
    // The top face open: walls and floor 1 mm thick, inside or outside the
    // cube's skin.
    const Case cases[] = {{false, 10, 0, 1000 - 8 * 8 * 9}, {true, 12, -1, 12 * 12 * 11 - 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outward);
        const Shape s = shell(cube, {near(Point3(5, 5, 10))}, 1, c.outward);
        double lo = 0, hi = 0;
        EXPECT_NEAR(width(s, lo, hi), c.outside, 1e-6);
        EXPECT_NEAR(lo, c.bottom, 1e-6);
        // The rim stays at the opened face in both directions: outward walls grow sideways and
        // down, not above z = 10.
        EXPECT_NEAR(hi, 10, 1e-6);
        EXPECT_NEAR(measure(s).volume, c.volume, 1e-6);
        expectClosedBreps(s);
    }
}

TEST(KernelShell, SealedSphere) {
    const Shape ball = sphere(Point3(), 5);
    const double k = 4.0 / 3 * M_PI;
    // With no face opened the result is a closed ball with a void inside. Inward the radii are 5
    // and 4, outward 6 and 5, giving volumes of about 255.5 and 381.2.
    const Shape inward = shell(ball, {}, 1, false);
    EXPECT_NEAR(measure(inward).volume, k * (125 - 64), 0.01);
    const Shape outward = shell(ball, {}, 1, true);
    EXPECT_NEAR(measure(outward).volume, k * (216 - 125), 0.01);
    double lo = 0, hi = 0;
    EXPECT_NEAR(width(outward, lo, hi), 12, 1e-3);
    expectClosedBreps(inward);
    expectClosedBreps(outward);
}

// The body as a model document holds it: through openNURBS and back, so
// its round faces and straight edges are carried by B-splines.
Shape asStored(const Shape& shape) {
    const std::vector<std::unique_ptr<Brep>> breps = toBreps(shape);
    EXPECT_EQ(breps.size(), 1u);
    // The count above does not stop the test, so an empty list yields an empty Shape here instead
    // of reading a missing element.
    return breps.empty() ? Shape() : brepShape(*breps.front());
}

TEST(KernelShell, OpenedBSplineBodies) {
    const double k = 2.0 / 3 * M_PI;
    const Shape dome = asStored(wrap(BRepPrimAPI_MakeSphere(5, 0, M_PI / 2).Shape()));
    const Shape cube = asStored(box(Plane(), 10, 10, 10));
    struct Case {
        const char* what;
        // A reference, so dome and cube must outlive the table of cases.
        const Shape& body;
        std::vector<PartRef> opened;
        double thickness;
        bool outward;
        // An open side gets no wall, so only closed sides count. Cube in: the cavity is 9 x 8 x 9
        // = 648, leaving 352. Cube out: 11 x 12 x 11 = 1452 less 1000 leaves 452. Half ball out:
        // the radius grows from 5 to 7 and the walls stop at the flat face's plane.
        double volume;
    };
    // The half ball's flat face opened; the cube's top and one side, so the
    // outward walls run on past two openings.
    const Case cases[] = {
        {"half ball in", dome, {near(Point3(1, 1, 0))}, 1, false, k * (125 - 64)},
        {"half ball out", dome, {near(Point3(1, 1, 0))}, 2, true, k * (343 - 125)},
        {"cube in", cube, {near(Point3(5, 5, 10)), near(Point3(10, 5, 5))}, 1, false, 1000 - 9 * 9 * 8},
        {"cube out", cube, {near(Point3(5, 5, 10)), near(Point3(10, 5, 5))}, 1, true, 11 * 11 * 12 - 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shape s;
        // A case that throws is reported with its message and skipped, so the remaining cases
        // still run.
        try {
            s = shell(c.body, c.opened, c.thickness, c.outward);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // The tolerance scales with the volume, for example about 0.035 on 352.
        EXPECT_NEAR(measure(s).volume, c.volume, 1e-4 * c.volume);
        expectClosedBreps(s);
    }
}

TEST(KernelCap, OpeningsClosed) {
    // An open tube: both ends capped, the seam left alone.
    const Shape tube = capPlanarHoles(withoutFacesOf(cylinder(Plane(), 2, 5), GeomAbs_Plane));
    // The seam bounds the one side face twice, so counting distinct faces at each edge would
    // mistake it for an opening.
    EXPECT_TRUE(tube.isSolid());
    EXPECT_NEAR(measure(tube).volume, M_PI * 4 * 5, 1e-6);
    expectClosedBreps(tube);

    // Only the rim is a real opening. The pole is a degenerate edge of no length and must not be
    // taken for one.
    const Shape dome = capPlanarHoles(halfSphere(3, true));
    EXPECT_TRUE(dome.isSolid());
    EXPECT_NEAR(measure(dome).volume, 2.0 / 3 * M_PI * 27, 1e-3);
    expectClosedBreps(dome);
}

TEST(KernelCap, NothingToCap) {
    // A closed solid, an empty shape and an opening that is not flat all end in the same message.
    EXPECT_EQ(messageOf([] { return capPlanarHoles(box(Plane(), 1, 1, 1)); }), "there are no planar openings to cap");
    EXPECT_EQ(messageOf([] { return capPlanarHoles(Shape()); }), "there are no planar openings to cap");
    // A folded sheet: its one opening runs up and over the fold, in no plane.
    const Shape saddle =
        extrude(fixtures::polyline({{0, 0, 0}, {1, 0, 1}, {2, 0, 0}}), Vector3(0, 3, 0), false, 0, false);
    EXPECT_EQ(messageOf([&] { return capPlanarHoles(saddle); }), "there are no planar openings to cap");
}

TEST(KernelSew, HalvesMakeASolid) {
    // The rims coincide at z = 0, so the halves join into a full ball of volume 36 pi, about
    // 113.1.
    const Shape ball = sew({halfSphere(3, true), halfSphere(3, false)}, 0.01);
    EXPECT_TRUE(ball.isSolid());
    EXPECT_NEAR(measure(ball).volume, 4.0 / 3 * M_PI * 27, 1e-3);
    expectClosedBreps(ball);
    // Two faces sharing an edge give one open shell.
    const Shape l = sew({extrude(fixtures::polyline({{0, 0, 0}, {1, 0, 0}}), Vector3(0, 0, 1), false, 0, false),
                         extrude(fixtures::polyline({{1, 0, 0}, {1, 1, 0}}), Vector3(0, 0, 1), false, 0, false)},
                        0.01);
    EXPECT_EQ(occShape(l).ShapeType(), TopAbs_SHELL);
    // Two four-sided sheets have 8 edges; the pair along x = 1, y = 0 becomes one shared edge,
    // which leaves 6 naked.
    EXPECT_EQ(measure(l).nakedEdges, 6);
}

TEST(KernelSew, Refusals) {
    const Shape half = halfSphere(3, true);
    // Infinity is greater than zero, so a test for a positive value alone would accept it; NaN,
    // zero and negative values must be refused too.
    for (double tolerance : {nan, 0.0, -1.0, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(messageOf([&] { return sew({half}, tolerance); }), "the tolerance must be a positive number");
    EXPECT_EQ(messageOf([] { return sew({}, 0.01); }), "the join produced no surfaces");
    // A list holding just an empty shape is refused in the same words as an empty list.
    EXPECT_EQ(messageOf([] { return sew({Shape()}, 0.01); }), "the join produced no surfaces");
}

}  // namespace
}  // namespace gw::kernel
