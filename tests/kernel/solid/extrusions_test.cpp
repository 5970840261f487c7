#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/base/plane.h"
#include "tests/kernel/solid/solid_checks.h"
#include "tests/kernel/solid/shaping_fixtures.h"

namespace gw::kernel {
namespace {

using fixtures::bounds;
using fixtures::expectClosedBreps;
using fixtures::polyline;
using fixtures::square;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The volume of a square frustum of base side 6 and height 2 whose top is
// inset (or outset, for a negative taper) by tan(taper) on every side.
double frustum(double taperDegrees) {
    const double top = 6 - 2 * 2 * std::tan(taperDegrees * M_PI / 180);
    return 2.0 / 3 * (36 + top * top + 6 * top);
}

TEST(KernelExtrude, Refusals) {
    const Shape sq = square(0, 0, 6);
    const Shape open = polyline({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}});
    const Shape solid = box(Plane(), 1, 1, 1);
    struct Case {
        std::function<Shape()> make;
        std::string text;
    };
    const Case cases[] = {
        {[&] { return extrude(sq, Vector3(0, 0, 0), true, 0, false); }, "the extrusion has no length"},
        {[&] { return extrude(sq, Vector3(0, 0, 0), true, 10, false); }, "the extrusion has no length"},
        {[&] { return extrude(sq, Vector3(0, 0, 1e-10), false, 0, true); }, "the extrusion has no length"},
        {[&] { return extrude(sq, Vector3(0, 0, nan), true, 0, false); }, "the extrusion has no length"},
        {[&] { return extrude(sq, Vector3(inf, 0, 1), true, 0, false); }, "the extrusion has no length"},
        {[&] { return extrude(sq, Vector3(0, 0, 2), true, nan, false); }, "the taper is too steep for this outline"},
        {[&] { return extrude(open, Vector3(0, 0, 2), true, 10, false); },
         "a tapered extrusion needs a closed planar curve"},
        {[&] { return extrude(open, Vector3(0, 0, 2), false, -5, false); },
         "a tapered extrusion needs a closed planar curve"},
        {[&] { return extrude(sq, Vector3(3, 1, 0), true, 10, false); },
         "a tapered extrusion must leave the curve's plane"},
        // The outline of a 1 mm square vanishes long before an inset of 5.8.
        {[&] { return extrude(square(0, 0, 1), Vector3(0, 0, 10), true, 30, false); },
         "the taper is too steep for this outline"},
        // An empty profile would crash OpenCASCADE's prism.
        {[&] { return extrude(Shape(), Vector3(0, 0, 1), true, 0, false); }, "nothing to extrude"},
        {[&] { return extrude(Shape(), Vector3(0, 0, 1), true, 5, true); }, "nothing to extrude"},
        // A taper needs one planar face to offset; a solid is none.
        {[&] { return extrude(solid, Vector3(0, 0, 1), true, 10, false); }, "extrude failed: the geometry library could not work with these values"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.make), c.text);
}

TEST(KernelExtrude, StraightPrisms) {
    const Shape capped = extrude(square(0, 0, 6), Vector3(0, 0, 2), true, 0, false);
    EXPECT_NEAR(measure(capped).volume, 72, 1e-6);
    expectClosedBreps(capped);

    // Both sides: 10 mm in all, centred on the profile.
    const Shape centred = extrude(square(0, 0, 6), Vector3(0, 0, 5), true, 0, true);
    Point3 lo, hi;
    bounds(centred, lo, hi);
    EXPECT_NEAR(lo.z, -5, 1e-6);
    EXPECT_NEAR(hi.z, 5, 1e-6);
    EXPECT_NEAR(measure(centred).volume, 360, 1e-6);
    expectClosedBreps(centred);

    // A cap on an open curve still gives its surface, and no solid.
    const Shape wall = extrude(polyline({{0, 0, 0}, {6, 0, 0}, {6, 6, 0}}), Vector3(0, 0, 2), true, 0, false);
    const Measure m = measure(wall);
    EXPECT_FALSE(wall.isSolid());
    EXPECT_EQ(m.faces, 2);
    EXPECT_NEAR(m.area, 24, 1e-6);
    // Without a cap a closed curve is a tube, not a solid.
    EXPECT_FALSE(extrude(square(0, 0, 6), Vector3(0, 0, 2), false, 0, false).isSolid());
}

TEST(KernelExtrude, TaperedFrustums) {
    struct Case {
        bool clockwise;
        Vector3 direction;
        double taper;
        double volume;
    };
    const Case cases[] = {
        {false, {0, 0, 2}, 10, 63.868},
        // However the outline runs, and whichever way it rises.
        {true, {0, 0, 2}, 10, 63.868},
        {false, {0, 0, -2}, 10, 63.868},
        // Only the height above the plane counts, not the sideways part.
        {false, {3, -1, 2}, 10, 63.868},
        {false, {0, 0, 2}, -10, frustum(-10)},
        {true, {0, 0, 2}, -10, frustum(-10)},
    };
    EXPECT_NEAR(frustum(10), 63.868, 0.001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taper);
        const Shape s = extrude(square(0, 0, 6, 0, c.clockwise), c.direction, true, c.taper, false);
        EXPECT_NEAR(measure(s).volume, c.volume, 0.001);
        Point3 lo, hi;
        bounds(s, lo, hi);
        EXPECT_NEAR(hi.z - lo.z, 2, 1e-6);
        // Straight above the profile: a narrowing top stays within it.
        if (c.taper > 0) {
            EXPECT_NEAR(lo.x, 0, 1e-6);
            EXPECT_NEAR(hi.x, 6, 1e-6);
        } else {
            EXPECT_NEAR(hi.x - lo.x, 6 + 4 * std::tan(10 * M_PI / 180), 1e-6);
        }
        expectClosedBreps(s);
    }
}

TEST(KernelExtrude, TaperKeepsOnlyTheOuterOutline) {
    // A wide hole leaves less face than the narrowed top has: the top is
    // still the inset outline, not the outset one.
    for (double hole : {2.0, 5.0}) {
        SCOPED_TRACE(hole);
        // The holed face as a command hands it over: one brep face.
        const double at = 3 - hole / 2;
        const Shape holed = fromGeometry(*toBreps(planarSurface({square(0, 0, 6), square(at, at, hole)})).at(0));
        ASSERT_NEAR(measure(holed).area, 36 - hole * hole, 1e-6);
        const Shape s = extrude(holed, Vector3(0, 0, 2), true, 10, false);
        EXPECT_NEAR(measure(s).volume, 63.868, 0.001);
        expectClosedBreps(s);
    }
}

TEST(KernelExtrudeAlong, ProfileKeepsItsOrientation) {
    // A circle carried up a slanted line stays level: an oblique cylinder
    // whose volume is the circle times the height, not the path's length.
    const Shape s = extrudeAlong(fixtures::circle(Point3(0, 0, 0), 1), polyline({{0, 0, 0}, {3, 0, 4}}), true);
    EXPECT_NEAR(measure(s).volume, M_PI * 4, 1e-3);
    Point3 lo, hi;
    bounds(s, lo, hi);
    EXPECT_NEAR(lo.x, -1, 1e-6);
    EXPECT_NEAR(hi.x, 4, 1e-6);
    expectClosedBreps(s);
    // Without a cap, the open pipe only.
    EXPECT_FALSE(extrudeAlong(fixtures::circle(Point3(0, 0, 0), 1), polyline({{0, 0, 0}, {0, 0, 4}}), false).isSolid());
    EXPECT_EQ(messageOf([] { return extrudeAlong(fixtures::circle(Point3(), 1), Shape(), true); }),
              "no path");
}

// A 1 x 1 square standing in the xz plane, 2 to 3 from the z axis.
Shape standingSquare() { return polyline({{2, 0, 0}, {3, 0, 0}, {3, 0, 1}, {2, 0, 1}, {2, 0, 0}}); }

TEST(KernelRevolve, Refusals) {
    const Shape p = standingSquare();
    const Point3 o;
    struct Case {
        std::function<Shape()> make;
        std::string text;
    };
    const Case cases[] = {
        // The angle is heard about before the axis.
        {[&] { return revolve(p, o, Vector3(0, 0, 0), 0, 1e-10, true); }, "the angle must not be 0"},
        {[&] { return revolve(p, o, Vector3(0, 0, 1), 0, nan, true); }, "the angle must not be 0"},
        {[&] { return revolve(p, o, Vector3(0, 0, 1), inf, 90, true); }, "the angle must not be 0"},
        {[&] { return revolve(p, o, Vector3(0, 0, 0), 0, 90, true); }, "the axis has no direction"},
        {[&] { return revolve(p, o, Vector3(0, nan, 1), 0, 90, true); }, "the axis has no direction"},
        {[&] { return revolve(p, Point3(nan, 0, 0), Vector3(0, 0, 1), 0, 90, true); }, "the axis has no direction"},
        {[&] { return revolve(Shape(), o, Vector3(0, 0, 1), 0, 90, true); }, "nothing to revolve"},
        {[&] { return revolve(fixtures::polyline({{-1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {-1, 0, 0}}), o,
                              Vector3(0, 0, 1), 0, 360, true); },
         "the revolve could not be built (does the curve cross the axis?)"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.make), c.text);
}

TEST(KernelRevolve, RingsAndPartTurns) {
    const double ring = M_PI * (9 - 4);
    struct Case {
        bool cap;
        double start, angle, volume;
    };
    const Case cases[] = {
        {true, 0, 360, ring},
        // More than a turn is one turn.
        {true, 0, 720, ring},
        {true, 0, -90, ring / 4},
        // A closed result is a solid even without a cap.
        {false, 0, 360, ring},
        {true, 90, 90, ring / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const Shape s = revolve(standingSquare(), Point3(), Vector3(0, 0, 1), c.start, c.angle, c.cap);
        EXPECT_TRUE(s.isSolid());
        EXPECT_NEAR(measure(s).volume, c.volume, 1e-6);
        expectClosedBreps(s);
    }
    // Started a quarter turn on, a quarter turn lies in the second quadrant.
    Point3 lo, hi;
    bounds(revolve(standingSquare(), Point3(), Vector3(0, 0, 1), 90, 90, true), lo, hi);
    EXPECT_NEAR(lo.x, -3, 1e-6);
    EXPECT_NEAR(hi.x, 0, 1e-6);
    EXPECT_NEAR(lo.y, 0, 1e-6);
    EXPECT_NEAR(hi.y, 3, 1e-6);
}

}  // namespace
}  // namespace gw::kernel
