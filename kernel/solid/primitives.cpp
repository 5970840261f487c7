// The primitive solids, placed on a plane (or at a point) of ours.
//
// Sizes below a nanometre, and sizes that are not finite numbers, are
// refused before OpenCASCADE sees them: its makers would build degenerate
// or unbounded solids from them.
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Ax2.hxx>
#include <gp_Dir.hxx>

#include <cmath>

#include "kernel/base/plane.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

constexpr double kSmallest = 1e-9;  // mm

// A size that counts as one: finite and at least a nanometre either way.
bool sized(double v) { return std::isfinite(v) && std::fabs(v) >= kSmallest; }
// A radius that counts as one: finite and above 0.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// The plane as the makers want it: turned over for a negative height, so
// the solid runs against the normal.
Plane towards(const Plane& plane, double& height) {
    Plane copy = plane;
    if (height < 0) {
        copy.flip();
        height = -height;
    }
    return copy;
}

}  // namespace

gp_Ax2 axesOf(const Plane& plane) {
    return gp_Ax2(toPnt(plane.origin), gp_Dir(toVec(plane.zaxis)), gp_Dir(toVec(plane.xaxis)));
}

Shape box(const Plane& plane, double x, double y, double z) {
    return atBoundary("box", [&] {
        if (!sized(x) || !sized(y) || !sized(z)) throw Error("a box needs a size in all three directions");
        Point3 corner = plane.origin;
        if (x < 0) corner = corner + plane.xaxis * x;
        if (y < 0) corner = corner + plane.yaxis * y;
        if (z < 0) corner = corner + plane.zaxis * z;
        Plane placed = plane;
        placed.origin = corner;
        BRepPrimAPI_MakeBox maker(axesOf(placed), std::fabs(x), std::fabs(y), std::fabs(z));
        return wrap(maker.Solid());
    });
}

Shape cylinder(const Plane& plane, double radius, double height) {
    return atBoundary("cylinder", [&] {
        if (!positive(radius) || !sized(height)) throw Error("a cylinder needs a radius and a height");
        const Plane placed = towards(plane, height);
        BRepPrimAPI_MakeCylinder maker(axesOf(placed), radius, height);
        return wrap(maker.Solid());
    });
}

Shape cone(const Plane& plane, double baseRadius, double topRadius, double height) {
    // Equal radii are a cylinder, with the cylinder's name and messages.
    if (std::isfinite(baseRadius) && std::isfinite(topRadius) && baseRadius >= 0 && topRadius >= 0 &&
        !(baseRadius == 0 && topRadius == 0) && sized(height) && std::fabs(baseRadius - topRadius) < kSmallest)
        return cylinder(plane, baseRadius, height);
    return atBoundary("cone", [&] {
        if (!std::isfinite(baseRadius) || !std::isfinite(topRadius) || baseRadius < 0 || topRadius < 0 ||
            (baseRadius == 0 && topRadius == 0) || !sized(height))
            throw Error("a cone needs a radius and a height");
        const Plane placed = towards(plane, height);
        BRepPrimAPI_MakeCone maker(axesOf(placed), baseRadius, topRadius, height);
        return wrap(maker.Solid());
    });
}

Shape sphere(const Point3& centre, double radius) {
    return atBoundary("sphere", [&] {
        if (!positive(radius)) throw Error("a sphere needs a positive radius");
        BRepPrimAPI_MakeSphere maker(toPnt(centre), radius);
        return wrap(maker.Solid());
    });
}

Shape torus(const Plane& plane, double ringRadius, double tubeRadius) {
    return atBoundary("torus", [&] {
        if (!positive(ringRadius) || !positive(tubeRadius)) throw Error("a torus needs two positive radii");
        if (tubeRadius >= ringRadius) throw Error("the tube radius must be smaller than the ring radius");
        BRepPrimAPI_MakeTorus maker(axesOf(plane), ringRadius, tubeRadius);
        return wrap(maker.Solid());
    });
}

}  // namespace gw::kernel
