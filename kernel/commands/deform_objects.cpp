// Objects bent, twisted, tapered and flowed along curves: each command
// builds its point map and hands the objects to the shared pipeline.
#include <cmath>
#include <memory>
#include <numbers>

#include "kernel/commands/deform_pipeline.h"
#include "kernel/geometry/deform.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/line_curve.h"

namespace gw::deforming {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kRadians = std::numbers::pi / 180;

bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

// The axis from "axis_start" to "axis_end", its reference direction made
// square to it.
dfm::Axis axisFrom(const json& args, const Vector3& reference) {
    const Point3 from = cmd::P(args, "axis_start", "axis_start");
    const Point3 to = cmd::P(args, "axis_end", "axis_end");
    dfm::Axis axis;
    // The test is written as a negation so that a NaN distance is refused as well as one under
    // 1e-9.
    if (!(distance(from, to) >= 1e-9) || !axis.set(from, to, reference)) throw CommandError("the axis has no length");
    return axis;
}

// When both are given, 'angle' decides the turn and 'through' only supplies the reference
// direction, unless 'direction' is there to replace it.
dfm::PointMap bendMap(const json& args) {
    const Point3 start = cmd::P(args, "axis_start", "axis_start");
    const bool through = has(args, "through");
    Point3 at;
    if (through) at = cmd::P(args, "through", "through");
    Vector3 reference = Vector3::zAxis();
    if (has(args, "direction"))
        reference = vec(args, "direction");
    else if (through)
        reference = at - start;
    const dfm::Axis axis = axisFrom(args, reference);
    double angle = 0;
    if (has(args, "angle")) {
        angle = cmd::numReq(args, "angle") * kRadians;
    } else if (through) {
        // The bent axis then ends on the line from the start to the point.
        const Vector3 v = at - start;
        // The chord of an arc leaves its start at half the angle the arc turns, hence the
        // doubling. With the start at the origin, the axis along x and the point at (5, 5, 0),
        // both dot products are 5, atan2 gives 45 degrees and the bend is 90. Since atan2 stays
        // within half a turn, the result stays within the full turn allowed below.
        angle = 2 * std::atan2(dot(v, axis.ref), dot(v, axis.dir));
    } else {
        throw CommandError("give 'angle' (degrees) or a 'through' point");
    }
    // The small slack keeps an exact 360 from being refused through rounding in the conversion to
    // radians; the negated test also refuses NaN.
    if (!(std::fabs(angle) <= 2 * std::numbers::pi + 1e-9)) throw CommandError("a bend can turn at most 360 degrees");
    return dfm::bend(axis, angle);
}

dfm::PointMap twistMap(const json& args) {
    const dfm::Axis axis = axisFrom(args, Vector3::zAxis());
    // Unlike a bend, a twist may go past one full turn: no limit is put on the angle here.
    const double angle = cmd::numReq(args, "angle") * kRadians;
    return dfm::twist(axis, angle, cmd::flag(args, "infinite", false));
}

dfm::PointMap taperMap(const json& args) {
    const Vector3 reference = has(args, "direction") ? vec(args, "direction") : Vector3::zAxis();
    const dfm::Axis axis = axisFrom(args, reference);
    const double startFactor = cmd::num(args, "start_factor", 1);
    const double endFactor = cmd::numReq(args, "end_factor");
    const bool flat = cmd::flag(args, "flat", false);
    const bool infinite = cmd::flag(args, "infinite", false);
    return dfm::taper(axis, startFactor, endFactor, flat, infinite);
}

// Appends to guides the id of each curve it reads from the model, so that deformObjects can refuse
// a guide that is also among the objects. A 'base_line' is bare points with no id, so it adds
// none, and it takes precedence over 'base'.
dfm::PointMap flowMap(const Model& model, const json& args, std::vector<std::string>& guides) {
    std::unique_ptr<dfm::Rail> base;
    if (!has(args, "base_line")) {
        const std::string id = idOf(args, "base");
        guides.push_back(id);
        base = std::make_unique<dfm::Rail>(curveOf(model, id), Vector3::zAxis());
    } else {
        const std::vector<Point3> line = cmd::points(args, "base_line", 2);
        if (!(distance(line[0], line[1]) >= 1e-9)) throw CommandError("the base line has no length");
        base = std::make_unique<dfm::Rail>(LineCurve(line[0], line[1]), Vector3::zAxis());
    }
    const std::string targetId = idOf(args, "target");
    guides.push_back(targetId);
    const dfm::Rail target(curveOf(model, targetId), Vector3::zAxis());
    if (!(base->length > 1e-9) || !(target.length > 1e-9)) throw CommandError("the curves must have length");
    const bool stretch = cmd::flag(args, "stretch", false);
    const double rotate = cmd::num(args, "rotate", 0) * kRadians;
    return dfm::flow(*base, target, stretch, rotate);
}

}  // namespace

json runDeforming(DeformRun& run) {
    const std::vector<std::string> ids = objectIds(run.model, run.args);
    DeformExtras extras;
    dfm::PointMap map;
    if (run.name == "bend")
        map = bendMap(run.args);
    else if (run.name == "twist") {
        map = twistMap(run.args);
        // Switches on the pipeline's stricter checks for closed solids: the surfaces must follow
        // the map, the edges must stay near their faces and the volume must match the one before.
        extras.keepsVolume = true;
    }
    else if (run.name == "taper") {
        map = taperMap(run.args);
        extras.reach = "'start_factor' and 'end_factor'";
        // A factor at or next to 0 draws the body's end down to a line or
        // a point, which no surface can be rebuilt through: the factor
        // nearer 0 is the one to change.
        const double start = cmd::num(run.args, "start_factor", 1);
        // Read again because taperMap hands back only the map; the default of 1 for the start
        // factor has to stay the same in both places.
        const double end = cmd::numReq(run.args, "end_factor");
        // Compared by size without sign: factors 1 and 0.001 blame the end, -0.01 and 1 the start.
        // Equal factors name the end.
        const bool atStart = std::fabs(start) < std::fabs(end);
        const std::string key = atStart ? "'start_factor'" : "'end_factor'";
        // The pipeline puts "object <id> " in front, so the text has to read on from there. It is
        // used only when the kernel fails to turn the deformed shape into breps.
        extras.unbuilt = "shrinks to nothing at the " + std::string(atStart ? "start" : "end") +
                         " of the axis: give " + key + " a value further from 0";
    } else {
        map = flowMap(run.model, run.args, extras.guides);
    }
    return deformObjects(run, ids, map, extras);
}

}  // namespace gw::deforming
