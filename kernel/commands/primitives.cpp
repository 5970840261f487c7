// Primitive solids from numbers alone: box, cylinder, cone, sphere, torus.
#include "kernel/commands/modeling_frame.h"

namespace gw {

using nlohmann::json;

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
        shape = kernel::sphere(centre, numberReq(r, "radius"));
    } else {
        const Point3 centre = pointReq(r, "center");
        const Plane plane = planeFrom(r, centre);
        if (run.name == "cylinder") {
            const double radius = numberReq(r, "radius");
            shape = kernel::cylinder(plane, radius, numberReq(r, "height"));
        } else if (run.name == "cone") {
            const double radius = numberReq(r, "radius");
            const double top = number(r, "top_radius", 0.0);
            shape = kernel::cone(plane, radius, top, numberReq(r, "height"));
        } else {
            const double major = numberReq(r, "major_radius");
            shape = kernel::torus(plane, major, numberReq(r, "minor_radius"));
        }
    }
    run.outputs.push_back(Out{std::move(shape), "", {}});
    return run.finishOutputs(json::object());
}

}  // namespace gw
