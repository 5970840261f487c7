/*
 * Checks the basic solids by their bounding boxes, volumes and refusals. Sizes are measured from
 * the given plane, so boxOf and expectBox can compare both corners with plain numbers, including
 * for negative sizes. Bad sizes are refused with the kernel's own words, while a plane with a zero
 * axis gets past those checks and comes back as an OpenCASCADE failure headed by the operation's
 * name.
 */
#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>

#include <cmath>
#include <limits>

#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

struct Box3 {
    Point3 lo, hi;
};

// AddOptimal with both flags false works from the exact geometry, without using a mesh or adding
// the shape's tolerances. The looser box of a plain Add could miss the 1e-6 that expectBox allows
// on curved faces.
Box3 boxOf(const Shape& s) {
    Bnd_Box b;
    BRepBndLib::AddOptimal(occShape(s), b, false, false);
    double x0, y0, z0, x1, y1, z1;
    b.Get(x0, y0, z0, x1, y1, z1);
    return {{x0, y0, z0}, {x1, y1, z1}};
}

void expectBox(const Shape& s, const Point3& lo, const Point3& hi) {
    const Box3 b = boxOf(s);
    EXPECT_LT(b.lo.distanceTo(lo), 1e-6) << b.lo.x << " " << b.lo.y << " " << b.lo.z;
    EXPECT_LT(b.hi.distanceTo(hi), 1e-6) << b.hi.x << " " << b.hi.y << " " << b.hi.z;
}

TEST(KernelPrimitives, PlacedOnThePlane) {
    expectBox(box(Plane(), 2, 3, 4), {0, 0, 0}, {2, 3, 4});
    // A negative size builds backwards from the plane's origin: -2 along x covers -2 to 0, and the
    // solid must still be a proper one with positive extent.
    expectBox(box(Plane(), -2, 3, -4), {-2, 0, -4}, {0, 3, 0});
    expectBox(cylinder(Plane(), 1, -5), {-1, -1, -5}, {1, 1, 0});
    expectBox(cone(Plane(), 2, 0, 3), {-2, -2, 0}, {2, 2, 3});
    expectBox(sphere(Point3(1, 1, 1), 2), {-1, -1, -1}, {3, 3, 3});
    // The ring radius 5 plus the tube radius 1 reaches 6 outward, while the height is the tube's
    // alone.
    expectBox(torus(Plane(), 5, 1), {-6, -6, -1}, {6, 6, 1});
    for (const Shape& s : {box(Plane(), 1, 1, 1), cylinder(Plane(), 1, 1), sphere(Point3(), 1), torus(Plane(), 2, 1)}) {
        EXPECT_TRUE(s.isSolid());
        EXPECT_EQ(occShape(s).ShapeType(), TopAbs_SOLID);
        // Primitives carry no index tables, so their edges cannot be picked by number, only by
        // point.
        EXPECT_TRUE(s.impl->edges.empty() && s.impl->faces.empty());
    }
}

TEST(KernelPrimitives, ConesAndTheirCylinder) {
    // Equal radii give a cylinder: three faces, no apex.
    const Measure same = measure(cone(Plane(), 2, 2, 3));
    EXPECT_NEAR(same.volume, M_PI * 4 * 3, 1e-6);
    EXPECT_EQ(same.faces, 3);
    // The apex may be at the bottom as well: a first radius of 0 gives a third of that cylinder,
    // about 12.57.
    EXPECT_NEAR(measure(cone(Plane(), 0, 2, 3)).volume, M_PI * 4 * 3 / 3, 1e-6);
}

TEST(KernelPrimitives, RefusedSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Each call is stored, not made, so that it throws inside messageOf and not while the
        // table is being built.
        std::function<Shape()> make;
        const char* text;
    };
    // The size 1e-10 is not 0 but still too thin to accept. A cone may have one zero radius, not
    // two, and a torus with equal radii gets its own message, apart from the one for radii that
    // are not positive.
    const Case cases[] = {
        {[] { return box(Plane(), 1, 1e-10, 1); }, "a box needs a size in all three directions"},
        {[&] { return box(Plane(), 1, nan, 1); }, "a box needs a size in all three directions"},
        {[&] { return box(Plane(), inf, 1, 1); }, "a box needs a size in all three directions"},
        {[] { return cylinder(Plane(), 0, 5); }, "a cylinder needs a radius and a height"},
        {[] { return cylinder(Plane(), 1, 0); }, "a cylinder needs a radius and a height"},
        {[&] { return cylinder(Plane(), nan, 1); }, "a cylinder needs a radius and a height"},
        {[&] { return cylinder(Plane(), 1, nan); }, "a cylinder needs a radius and a height"},
        {[] { return cone(Plane(), 0, 0, 1); }, "a cone needs a radius and a height"},
        {[] { return cone(Plane(), -1, 2, 1); }, "a cone needs a radius and a height"},
        {[&] { return cone(Plane(), 1, 2, nan); }, "a cone needs a radius and a height"},
        {[] { return sphere(Point3(), -1); }, "a sphere needs a positive radius"},
        {[&] { return sphere(Point3(), inf); }, "a sphere needs a positive radius"},
        {[] { return torus(Plane(), 5, 5); }, "the tube radius must be smaller than the ring radius"},
        {[] { return torus(Plane(), 5, 0); }, "a torus needs two positive radii"},
        {[&] { return torus(Plane(), nan, 1); }, "a torus needs two positive radii"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.make), c.text);
}

TEST(KernelPrimitives, ZeroAxisIsAnOpenCascadeError) {
    Plane bad;
    // Only the z axis is spoiled and the sizes are good, so the failure comes from making a
    // direction out of a zero vector.
    bad.zaxis = Vector3(0, 0, 0);
    EXPECT_EQ(messageOf([&] { return box(bad, 1, 1, 1); }), "box failed: a direction came out with no length (points that coincide, or a zero vector)");
    EXPECT_EQ(messageOf([&] { return torus(bad, 2, 1); }), "torus failed: a direction came out with no length (points that coincide, or a zero vector)");
}

}  // namespace
}  // namespace gw::kernel
