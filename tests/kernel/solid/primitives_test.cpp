#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

struct Span {
    Point3 lo, hi;
};

Span spanOf(const Shape& shape) {
    Bnd_Box box;
    BRepBndLib::AddOptimal(occShape(shape), box, false, false);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return {{x0, y0, z0}, {x1, y1, z1}};
}

void expectSpan(const Shape& shape, const Point3& lo, const Point3& hi) {
    const Span s = spanOf(shape);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(s.lo[i], lo[i], 1e-6) << "min " << i;
        EXPECT_NEAR(s.hi[i], hi[i], 1e-6) << "max " << i;
    }
}

int solids(const Shape& shape) {
    int n = 0;
    for (TopExp_Explorer e(occShape(shape), TopAbs_SOLID); e.More(); e.Next()) ++n;
    return n;
}

TEST(Primitives, PlacesAndSpans) {
    const Plane xy;
    expectSpan(box(xy, 2, 3, 4), {0, 0, 0}, {2, 3, 4});
    expectSpan(box(xy, -2, 3, -4), {-2, 0, -4}, {0, 3, 0});
    expectSpan(cylinder(xy, 1, -5), {-1, -1, -5}, {1, 1, 0});
    expectSpan(cone(xy, 2, 2, 3), {-2, -2, 0}, {2, 2, 3});  // equal radii: a cylinder
    expectSpan(cone(xy, 0, 2, -3), {-2, -2, -3}, {2, 2, 0});
    expectSpan(sphere(Point3(1, 2, 3), 2), {-1, 0, 1}, {3, 4, 5});
    expectSpan(torus(Plane(Point3(0, 0, 1), Vector3(0, 0, 1)), 5, 1), {-6, -6, 0}, {6, 6, 2});
    for (const Shape& s : {box(xy, 1, 1, 1), cylinder(xy, 1, 1), cone(xy, 2, 0, 1), sphere(Point3(), 1),
                           torus(xy, 3, 1)}) {
        EXPECT_EQ(solids(s), 1);
        EXPECT_TRUE(s.impl->edges.empty());
        EXPECT_TRUE(s.impl->faces.empty());
    }
}

TEST(Primitives, RefusalsNameWhatIsWrong) {
    const Plane xy;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Plane flat;
    flat.zaxis = Vector3(0, 0, 0);
    struct Case {
        std::function<Shape()> make;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return box(xy, 1, 1e-10, 1); }, "a box needs a size in all three directions"},
        {[&] { return box(xy, 1, nan, 1); }, "a box needs a size in all three directions"},
        {[&] { return box(xy, inf, 1, 1); }, "a box needs a size in all three directions"},
        {[&] { return box(flat, 1, 1, 1); }, "box failed: gp_Dir() - input vector has zero norm"},
        {[&] { return cylinder(xy, 0, 1); }, "a cylinder needs a radius and a height"},
        {[&] { return cylinder(xy, 1, 0); }, "a cylinder needs a radius and a height"},
        {[&] { return cylinder(xy, inf, 1); }, "a cylinder needs a radius and a height"},
        {[&] { return cone(xy, 0, 0, 1); }, "a cone needs a radius and a height"},
        {[&] { return cone(xy, -1, 2, 1); }, "a cone needs a radius and a height"},
        {[&] { return cone(xy, 1, 2, nan); }, "a cone needs a radius and a height"},
        {[&] { return sphere(Point3(), -1); }, "a sphere needs a positive radius"},
        {[&] { return sphere(Point3(), inf); }, "a sphere needs a positive radius"},
        {[&] { return torus(xy, 5, 5); }, "the tube radius must be smaller than the ring radius"},
        {[&] { return torus(xy, 5, 0); }, "a torus needs two positive radii"},
        {[&] { return torus(xy, nan, 1); }, "a torus needs two positive radii"},
    };
    for (const Case& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "no refusal, expected: " << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace gw::kernel
