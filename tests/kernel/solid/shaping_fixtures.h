// Profiles and checks shared by the tests of the shaping operations.
#pragma once

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel::fixtures {

// A polyline through the points; closed when the last point repeats the first.
inline Shape polyline(std::vector<Point3> points) { return curveShape(PolylineCurve(std::move(points))); }

// An axis-aligned square in the plane z = height, drawn anticlockwise seen
// from above unless clockwise is set.
inline Shape square(double x0, double y0, double size, double height = 0, bool clockwise = false) {
    std::vector<Point3> corners = {{x0, y0, height},
                                   {x0 + size, y0, height},
                                   {x0 + size, y0 + size, height},
                                   {x0, y0 + size, height},
                                   {x0, y0, height}};
    if (clockwise) std::reverse(corners.begin(), corners.end());
    return polyline(corners);
}

inline Shape circle(const Point3& centre, double radius) { return curveShape(ArcCurve(Circle(centre, radius))); }

// The shape's tight axis-aligned bounds.
inline void bounds(const Shape& s, Point3& lo, Point3& hi) {
    Bnd_Box b;
    BRepBndLib::AddOptimal(occShape(s), b, false, false);
    b.Get(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
}

// Every solid a command keeps must come back from the kernel as closed,
// valid breps.
inline void expectClosedBreps(const Shape& shape) {
    const std::vector<std::unique_ptr<Brep>> breps = toBreps(shape);
    ASSERT_FALSE(breps.empty());
    for (const std::unique_ptr<Brep>& b : breps) {
        EXPECT_TRUE(b->isValid());
        EXPECT_TRUE(b->isSolid());
    }
}

}  // namespace gw::kernel::fixtures
