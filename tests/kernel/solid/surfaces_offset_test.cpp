#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <limits>

#include "kernel/base/plane.h"
#include "tests/kernel/solid/solid_checks.h"
#include "tests/kernel/solid/shaping_fixtures.h"

namespace gw::kernel {
namespace {

using fixtures::circle;
using fixtures::expectClosedBreps;
using fixtures::square;

// A 10 x 10 sheet in the xy plane.
Shape sheet() { return wrap(BRepBuilderAPI_MakeFace(gp_Pln(gp::Origin(), gp::DZ()), 0, 10, 0, 10).Face()); }

TEST(KernelOffset, Refusals) {
    const Shape cube = box(Plane(), 10, 10, 10);
    for (double d : {0.0, 1e-10, -1e-10, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
        EXPECT_EQ(messageOf([&] { return offsetSurface(cube, d, false); }), "the distance must not be 0");
    // Checked before the shape is read.
    EXPECT_EQ(messageOf([] { return offsetSurface(Shape(), 0, true); }), "the distance must not be 0");
    EXPECT_EQ(messageOf([] { return offsetSurface(Shape(), 1, true); }), "nothing to offset");
}

TEST(KernelOffset, SolidsGrowAndShrink) {
    const Shape cube = box(Plane(), 10, 10, 10);
    // Grown by 1 with round joins: faces, quarter-cylinder edges, sphere corners.
    const double grown = 1000 + 6 * 100 + 12 * 10 * M_PI / 4 + 4.0 / 3 * M_PI;
    for (bool thicken : {false, true}) {
        const Shape up = offsetSurface(cube, 1, thicken);
        EXPECT_NEAR(measure(up).volume, grown, 0.01);
        expectClosedBreps(up);
        const Shape down = offsetSurface(cube, -1, thicken);
        EXPECT_NEAR(measure(down).volume, 512, 1e-6);
        expectClosedBreps(down);
    }
}

double zOf(const Shape& s, bool top) {
    Point3 lo, hi;
    fixtures::bounds(s, lo, hi);
    return top ? hi.z : lo.z;
}

TEST(KernelOffset, SheetsMoveOrThicken) {
    // The sign chooses the side the slab grows to.
    for (double d : {1.0, -1.0}) {
        const Shape slab = offsetSurface(sheet(), d, true);
        EXPECT_TRUE(slab.isSolid());
        EXPECT_NEAR(measure(slab).volume, 100, 1e-6);
        EXPECT_NEAR(zOf(slab, d > 0), d, 1e-6);
        EXPECT_NEAR(zOf(slab, d < 0), 0, 1e-6);
        expectClosedBreps(slab);
    }
    const Shape moved = offsetSurface(sheet(), 1, false);
    EXPECT_FALSE(moved.isSolid());
    EXPECT_NEAR(measure(moved).area, 100, 1e-6);
}

TEST(KernelPlanarSurface, NestedLoops) {
    const double pi = M_PI;
    const Point3 o;
    struct Case {
        std::vector<Shape> curves;
        int faces;
        double area;
    };
    const Case cases[] = {
        {{circle(o, 3), circle(o, 5)}, 1, pi * (25 - 9)},
        // A disc inside the hole is an island of its own.
        {{circle(o, 1), circle(o, 5), circle(o, 3)}, 2, pi * (25 - 9) + pi},
        {{circle(o, 1), circle(Point3(5, 0, 0), 1)}, 2, 2 * pi},
        // A circle 1 mm above the big one's plane is no hole of it.
        {{circle(o, 5), circle(Point3(0, 0, 1), 3)}, 2, pi * (25 + 9)},
        // A hole drawn either way round is cut out.
        {{square(0, 0, 6), square(2, 2, 2)}, 1, 32},
        {{square(0, 0, 6), square(2, 2, 2, 0, true)}, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        const Measure m = measure(planarSurface(c.curves));
        EXPECT_EQ(m.faces, c.faces);
        EXPECT_NEAR(m.area, c.area, 1e-6);
        EXPECT_TRUE(m.valid);
    }
    // The ring is one face with a hole, and converts to a valid brep.
    const auto breps = toBreps(planarSurface({circle(o, 5), circle(o, 3)}));
    ASSERT_EQ(breps.size(), 1u);
    EXPECT_TRUE(breps[0]->isValid());
    EXPECT_EQ(breps[0]->loops.size(), 2u);
}

TEST(KernelPlanarSurface, Refusals) {
    const Shape open = fixtures::polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    const Shape bent = fixtures::polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(messageOf([&] { return planarSurface({circle(Point3(), 5), open}); }),
              "every curve must be closed and planar");
    EXPECT_EQ(messageOf([&] { return planarSurface({bent}); }), "every curve must be closed and planar");
    EXPECT_EQ(messageOf([] { return planarSurface({}); }), "the planar surface produced no surfaces");
}

}  // namespace
}  // namespace gw::kernel
