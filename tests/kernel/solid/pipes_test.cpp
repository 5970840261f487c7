/*
 * Checks the pipe sweeps at two levels: the helpers that place circles along a path, and pipe
 * itself, whose results are judged by volume, closedness and conversion back to breps. Closed
 * paths get a series of circles from closedPipeSections, while open ones go through openPipe,
 * which needs one circle for a constant radius and two when the ends differ. circleOf reads
 * circles back from their wires so that radius, place and tilt can be compared with formulas. The
 * refusal tests pin exact messages, so rewording one in the kernel fails here.
 */
#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <cmath>
#include <functional>
#include <limits>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ_sweeps.h"
#include "kernel/solid/sweeps.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

TopoDS_Wire ringPath(double radius) {
    return wireOf(curveShape(ArcCurve(Circle(Plane(), radius))), "curve");
}

// Reads the first edge only, which is enough because a section wire here is one full circle.
gp_Circ circleOf(const TopoDS_Wire& wire) {
    BRepAdaptor_Curve at(TopoDS::Edge(TopExp_Explorer(wire, TopAbs_EDGE).Current()));
    EXPECT_EQ(at.GetType(), GeomAbs_Circle);
    return at.Circle();
}

TEST(KernelPipe, CirclesRoundClosedPaths) {
    // About one circle per radius of path, from 32 to 96.
    struct Case {
        double length, radius;
        size_t circles;
    };
    // Length over radius gives 10, raised to 32; 500, cut to 96; 60.0 / 0.9 = 66.7, rounded up to
    // 67; and exactly 60, which rounding noise in the measured length must not tip to 61.
    const Case cases[] = {{10, 1, 32}, {500, 1, 96}, {2 * M_PI * 9.55, 0.9, 67}, {60, 1, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The path is a circle, so its radius is the wanted length over 2 pi, and each section's
        // centre must lie that far from the z axis.
        const double ring = c.length / (2 * M_PI);
        const std::vector<TopoDS_Wire> circles = closedPipeSections(ringPath(ring), c.radius, c.radius);
        ASSERT_EQ(circles.size(), c.circles);
        for (const TopoDS_Wire& w : circles) {
            const gp_Circ circle = circleOf(w);
            EXPECT_NEAR(circle.Radius(), c.radius, 1e-9);
            EXPECT_NEAR(std::hypot(circle.Location().X(), circle.Location().Y()), ring, 1e-6);
            // Square to the path: the circle's axis runs along the ring.
            EXPECT_NEAR(circle.Axis().Direction().Dot(gp_Dir(circle.Location().XYZ())), 0, 1e-6);
        }
    }
}

TEST(KernelPipe, ClosedPathRadiusSwellsToHalfwayAndBack) {
    const std::vector<TopoDS_Wire> circles = closedPipeSections(ringPath(10), 0.5, 1);
    ASSERT_EQ(circles.size(), 63u);  // 62.8 mm by the larger radius, rounded up
    // 0.5 at the start, 1 halfway (between circles 31 and 32), back to 0.5.
    EXPECT_NEAR(circleOf(circles[0]).Radius(), 0.5, 1e-12);
    // Circle i sits at i / 63 of the way round. As 63 is odd, none lands on the halfway point: 31
    // and 32 lie evenly about it, both with radius 0.992. Circle 62 is back to 0.516, one step
    // short of the start, so the first circle is not repeated.
    EXPECT_NEAR(circleOf(circles[31]).Radius(), 0.5 + 31.0 / 63, 1e-12);
    EXPECT_NEAR(circleOf(circles[32]).Radius(), 1 - (64.0 / 63 - 1) * 0.5, 1e-12);
    EXPECT_NEAR(circleOf(circles[62]).Radius(), 1 - (124.0 / 63 - 1) * 0.5, 1e-12);
    const Shape ring = pipe(curveShape(ArcCurve(Circle(Plane(), 3))), 0.5, 1, false);
    const Measure m = measure(ring);
    EXPECT_TRUE(m.closed);
    // Between the tubes of the two radii.
    EXPECT_GT(m.volume, 2 * M_PI * 3 * M_PI * 0.25);
    // The bounds are the ring volumes 2 pi 3 times pi r squared, about 14.8 for r = 0.5 and 59.2
    // for r = 1.
    EXPECT_LT(m.volume, 2 * M_PI * 3 * M_PI);
    EXPECT_TRUE(m.valid);
}

TEST(KernelPipe, RingVolumeByPappus) {
    // 2 pi 8 times pi 0.81 = 127.91 mm3, whatever cap says.
    const Shape path = curveShape(ArcCurve(Circle(Plane(), 8)));
    // A closed path has no ends to cap, so both settings must give the same closed solid.
    for (bool cap : {false, true}) {
        const Shape ring = pipe(path, 0.9, 0.9, cap);
        const Measure m = measure(ring);
        EXPECT_NEAR(m.volume, 127.91, 0.1);
        EXPECT_TRUE(m.closed);
        EXPECT_TRUE(m.valid);
        // Meshing this ring back into breps takes seconds; once will do.
        if (cap) expectSoundBreps(ring, true);
    }
}

TEST(KernelPipe, OpenPathsSweepOneCircleOrTwo) {
    const TopoDS_Wire path = wireOf(curveShape(LineCurve(Point3(0, 0, 0), Point3(0, 0, 10))), "curve");
    struct Case {
        double start, end;
        int circles;
        double volume;  // capped
    };
    // Radii 1e-10 apart count as equal and take the single circle route. The frustum follows pi h
    // / 3 times (r1 r1 + r1 r2 + r2 r2), about 73.3.
    const Case cases[] = {
        {1, 1, 1, M_PI * 10},
        {1, 1.0000000001, 1, M_PI * 10},
        {1, 2, 2, M_PI * 10 * (1 + 2 + 4) / 3.0},  // a frustum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        int circles = 0;
        const Shape capped = wrap(finish(openPipe(path, c.start, c.end, true, &circles), "the pipe", true));
        EXPECT_EQ(circles, c.circles);
        EXPECT_NEAR(measure(capped).volume, c.volume, c.volume * 1e-3);
        expectSoundBreps(capped, true);
    }
    // Uncapped, the tube stays open.
    const Shape open = pipe(wrap(path), 1, 1, false);
    EXPECT_FALSE(open.isSolid());
    expectSoundBreps(open, false);
}

TEST(KernelPipe, BentOpenPathCapped) {
    // Two legs of 10 at a right angle make 20 of path, so about 15.7 in volume; the tolerance of
    // 0.5 leaves some 3 % for the corner.
    const PolylineCurve bend({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    const Shape tube = pipe(curveShape(bend), 0.5, 0.5, true);
    const Measure m = measure(tube);
    EXPECT_TRUE(m.closed);
    // Two straight legs and a round corner of radius 0 between them.
    EXPECT_NEAR(m.volume, M_PI * 0.25 * 20, 0.5);
    expectSoundBreps(tube, true);
}

TEST(KernelPipe, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Shape path = curveShape(LineCurve(Point3(0, 0, 0), Point3(0, 0, 10)));
    struct Case {
        double start, end;
    };
    // NaN is neither above nor below 0, so a check written as "radius <= 0" would let it through,
    // and infinity would pass a plain "radius > 0". Both ends are tried because one good radius
    // must not hide a bad one.
    const Case cases[] = {{0, 1}, {1, 0}, {-1, 1}, {nan, 1}, {1, nan}, {inf, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { return pipe(path, c.start, c.end, true); }), "a pipe needs a positive radius");
    // The radii are good here, so the refusal can only come from the empty path.
    EXPECT_EQ(messageOf([&] { return pipe(Shape(), 1, 1, true); }), "no curve");
}

TEST(KernelPipe, CircleSectionConstruction) {
    const gp_Vec x(1, 0, 0);
    // The direction has length 2 to show that only where it points counts, not its length. The
    // optional last argument fixes where the circle's x axis points.
    const gp_Circ circle = circleOf(circleSection(gp_Pnt(1, 2, 3), gp_Vec(0, 0, 2), 0.5, &x));
    EXPECT_NEAR(circle.Radius(), 0.5, 1e-12);
    EXPECT_TRUE(circle.Position().XDirection().IsEqual(gp_Dir(1, 0, 0), 1e-12));
    // Called directly, circleSection has no operation name to report; atBoundary puts the "pipe
    // failed:" in front, from the name it is given.
    EXPECT_EQ(messageOf([] { return atBoundary("pipe", [] { return wrap(circleSection(gp_Pnt(), gp_Vec(0, 0, 1), -1)); }); }),
              "pipe failed: a radius came out as 0 or below");
    EXPECT_EQ(messageOf([] { return atBoundary("pipe", [] { return wrap(circleSection(gp_Pnt(), gp_Vec(), 1)); }); }),
              "pipe failed: a direction came out with no length (points that coincide, or a zero vector)");
}

}  // namespace
}  // namespace gw::kernel
