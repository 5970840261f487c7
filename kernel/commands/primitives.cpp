// Primitive solids from numbers alone: box, cylinder, cone, sphere, torus.
#include <algorithm>
#include <cmath>

#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model_bound.h"

namespace gw {

using nlohmann::json;

namespace {

// A solid whose size passes the model's bound is refused before it is
// built: the kernel would mesh a sphere a million times too large into
// gigabytes before the step's own check ever saw it.
void keepWithinBound(const Point3& centre, double reach, const std::string& keys, const char* what) {
    if (cmd::pastModelBound(BoundingBox(centre, centre), reach))
        throw kernel::Error(keys + " must keep the " + what + " within 1000000 mm");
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
        shape = kernel::box(plane, length, width, height);
    } else if (run.name == "sphere") {
        const Point3 centre = pointReq(r, "center");
        const double radius = numberReq(r, "radius");
        keepWithinBound(centre, radius, "'radius'", "sphere");
        shape = kernel::sphere(centre, radius);
    } else {
        const Point3 centre = pointReq(r, "center");
        const Plane plane = planeFrom(r, centre);
        if (run.name == "cylinder") {
            const double radius = numberReq(r, "radius");
            const double height = numberReq(r, "height");
            keepWithinBound(centre, std::hypot(radius, height), "'radius' and 'height'", "cylinder");
            shape = kernel::cylinder(plane, radius, height);
        } else if (run.name == "cone") {
            const double radius = numberReq(r, "radius");
            const double top = number(r, "top_radius", 0.0);
            const double height = numberReq(r, "height");
            keepWithinBound(centre, std::hypot(std::max(std::fabs(radius), std::fabs(top)), height),
                            "'radius', 'top_radius' and 'height'", "cone");
            shape = kernel::cone(plane, radius, top, height);
        } else {
            const double major = numberReq(r, "major_radius");
            const double minor = numberReq(r, "minor_radius");
            keepWithinBound(centre, std::fabs(major) + std::fabs(minor), "'major_radius' and 'minor_radius'", "torus");
            shape = kernel::torus(plane, major, minor);
        }
    }
    run.outputs.push_back(Out{std::move(shape), "", {}});
    return run.finishOutputs(json::object());
}

}  // namespace gw
