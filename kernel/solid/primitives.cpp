// The primitive solids, placed on a plane (or, for the sphere, a point).
// They are sound by construction, so they skip the result checks.
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Ax2.hxx>

#include <cmath>

#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// Builds box, cylinder, cone, sphere and torus solids. Each builder refuses unusable sizes with an
// Error, then gives OpenCASCADE positive sizes, on axes that axesOf derives from the plane; the
// sphere needs only a centre. A negative size is read as a direction: box moves its corner, while
// cylinder and cone flip a copy of the plane. The limit below applies to box sizes, to heights and
// to the difference between a cone's radii.
constexpr double kSmallest = 1e-9;

}  // namespace

// gp_Ax2 works out Y from Z and X, so the plane's yaxis is not read here. gp_Dir scales each axis
// to unit length and throws on a zero one.
gp_Ax2 axesOf(const Plane& plane) {
    return gp_Ax2(toPnt(plane.origin), gp_Dir(toVec(plane.zaxis)), gp_Dir(toVec(plane.xaxis)));
}

Shape box(const Plane& plane, double x, double y, double z) {
    return atBoundary("box", [&] {
        if (!finiteAll({x, y, z}) || std::fabs(x) < kSmallest || std::fabs(y) < kSmallest || std::fabs(z) < kSmallest)
            throw Error("a box needs a size in all three directions");
        Point3 corner = plane.origin;
        // With a unit xaxis and x = -4, the corner moves back by 4 and the box is built 4 long, so
        // it ends at the plane's origin.
        if (!(x > 0)) corner += plane.xaxis * x;
        if (!(y > 0)) corner += plane.yaxis * y;
        if (!(z > 0)) corner += plane.zaxis * z;
        Plane moved = plane;
        moved.origin = corner;
        return wrap(BRepPrimAPI_MakeBox(axesOf(moved), std::fabs(x), std::fabs(y), std::fabs(z)).Solid());
    });
}

Shape cylinder(const Plane& plane, double radius, double height) {
    return atBoundary("cylinder", [&] {
        if (!finiteAll({radius, height}) || !(radius > 0) || std::fabs(height) < kSmallest)
            throw Error("a cylinder needs a radius and a height");
        Plane base = plane;
        if (height < 0) {
            base.flip();
            height = -height;
        }
        return wrap(BRepPrimAPI_MakeCylinder(axesOf(base), radius, height).Solid());
    });
}

// One radius may be zero, which gives a point at that end. MakeCone needs two different radii, so
// equal ones go to cylinder, with the height still signed because cylinder does its own flip.
Shape cone(const Plane& plane, double baseRadius, double topRadius, double height) {
    return atBoundary("cone", [&] {
        if (!finiteAll({baseRadius, topRadius, height}) || baseRadius < 0 || topRadius < 0 ||
            (baseRadius == 0 && topRadius == 0) || std::fabs(height) < kSmallest)
            throw Error("a cone needs a radius and a height");
        // Its own failures carry the cylinder's name through this boundary.
        if (std::fabs(baseRadius - topRadius) < kSmallest) return cylinder(plane, baseRadius, height);
        Plane base = plane;
        if (height < 0) {
            base.flip();
            height = -height;
        }
        return wrap(BRepPrimAPI_MakeCone(axesOf(base), baseRadius, topRadius, height).Solid());
    });
}

Shape sphere(const Point3& centre, double radius) {
    return atBoundary("sphere", [&] {
        if (!finiteAll({radius}) || !(radius > 0))
            throw Error("a sphere needs a positive radius");
        return wrap(BRepPrimAPI_MakeSphere(toPnt(centre), radius).Solid());
    });
}

Shape torus(const Plane& plane, double ringRadius, double tubeRadius) {
    return atBoundary("torus", [&] {
        if (!finiteAll({ringRadius, tubeRadius}) || !(ringRadius > 0) || !(tubeRadius > 0))
            throw Error("a torus needs two positive radii");
        // At equal radii the tube would touch itself at the centre of the ring.
        if (!(tubeRadius < ringRadius)) throw Error("the tube radius must be smaller than the ring radius");
        return wrap(BRepPrimAPI_MakeTorus(axesOf(plane), ringRadius, tubeRadius).Solid());
    });
}

}  // namespace gw::kernel
