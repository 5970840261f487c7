// Primitive solids from numbers alone: box, cylinder, cone, sphere, torus.
#include "kernel/commands/modeling_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kernel/model/model_bound.h"

namespace gw {

using nlohmann::json;

namespace {

// Refuses a primitive whose box, the corners origin + x·a + y·b + z·c over
// the given spans, reaches past the model's bound: the kernel would build
// (and the file keep) a solid no reader can take, or abort on it.
void keepPrimitiveWithin(const Plane& plane, const std::array<double, 2>& xs, const std::array<double, 2>& ys,
                         const std::array<double, 2>& zs, const std::string& message) {
    for (double a : xs)
        for (double b : ys)
            for (double c : zs) {
                const Point3 p = plane.origin + plane.xaxis * a + plane.yaxis * b + plane.zaxis * c;
                if (cmd::pastModelBound(BoundingBox(p, p))) throw kernel::Error(message);
            }
}

// How far the stored control points of a full turn of radius r reach
// along the frame's x and y axes: the turn is kept as three 120° arcs from
// the x axis, whose middle control points lie at twice the radius (so
// from -2r to r along x and ±√3·r along y).
std::array<double, 2> turnXs(double r) {
    return {-2 * r, r};
}
std::array<double, 2> turnYs(double r) {
    return {-std::sqrt(3.0) * r, std::sqrt(3.0) * r};
}

}  // namespace

json runPrimitive(ModelingRun& run) {
    const json& r = run.request;
    kernel::Shape shape;
    if (run.name == "box") {
        const Point3 corner = pointReq(r, "corner");
        const Plane plane = planeFrom(r, corner);
        double length = 0, width = 0, height = 0;
        if (r.is_object() && r.contains("size")) {
            const Point3 size = pointOf(r["size"], "size");
            length = size.x;
            width = size.y;
            height = size.z;
        } else {
            const Vector3 d = pointReq(r, "opposite") - corner;
            length = dot(d, plane.xaxis);
            width = dot(d, plane.yaxis);
            height = dot(d, plane.zaxis);
            if (r.is_object() && r.contains("height")) height = numberReq(r, "height");
        }
        keepPrimitiveWithin(plane, {0, length}, {0, width}, {0, height},
                            "'size' must keep the box within 1000000 mm");
        shape = kernel::box(plane, length, width, height);
    } else if (run.name == "sphere") {
        const Point3 centre = pointReq(r, "center");
        const double radius = numberReq(r, "radius");
        keepPrimitiveWithin(Plane(centre, Vector3{0, 0, 1}), turnXs(radius), turnYs(radius), {-radius, radius},
                            "'radius' must keep the sphere within 1000000 mm");
        shape = kernel::sphere(centre, radius);
    } else {
        const Point3 centre = pointReq(r, "center");
        const Plane plane = planeFrom(r, centre);
        if (run.name == "cylinder") {
            const double radius = numberReq(r, "radius"), height = numberReq(r, "height");
            keepPrimitiveWithin(plane, turnXs(radius), turnYs(radius), {0, height},
                                "'radius' and 'height' must keep the cylinder within 1000000 mm");
            shape = kernel::cylinder(plane, radius, height);
        } else if (run.name == "cone") {
            const double radius = numberReq(r, "radius");
            const double top = number(r, "top_radius", 0.0), height = numberReq(r, "height");
            const double widest = std::max(std::fabs(radius), std::fabs(top));
            keepPrimitiveWithin(plane, turnXs(widest), turnYs(widest), {0, height},
                                "'radius', 'top_radius' and 'height' must keep the cone within 1000000 mm");
            shape = kernel::cone(plane, radius, top, height);
        } else {
            const double major = numberReq(r, "major_radius"), minor = numberReq(r, "minor_radius");
            const double reach = std::fabs(major) + std::fabs(minor);
            keepPrimitiveWithin(plane, {-reach, reach}, {-reach, reach}, {-minor, minor},
                                "'major_radius' and 'minor_radius' must keep the torus within 1000000 mm");
            shape = kernel::torus(plane, major, minor);
        }
    }
    run.outputs.push_back(Out{std::move(shape), "", {}});
    return run.finishOutputs(json::object());
}

}  // namespace gw
