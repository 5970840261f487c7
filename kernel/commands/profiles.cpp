// Surfaces and solids made by moving profile curves: extrude (straight,
// tapered, both ways, bevelled or along a path), revolve, rail_revolve,
// loft, sweep, sweep_two_rails and pipe. None of them deletes its inputs;
// each result takes the attributes of the profile it was made from.
#include <algorithm>
#include <cmath>
#include <memory>

#include "kernel/base/xform.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model_bound.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/sweeps.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;


// The profiles of a sweep: under "profiles" when the request has that key,
// otherwise under "ids".
std::vector<std::string> profileIds(const json& request) {
    // Asks for at least one id whichever key is used, so the sweeps can take the result's
    // attributes from the first profile without checking for an empty list.
    return idsOf(request, hasKey(request, "profiles") ? "profiles" : "ids", 1);
}

// The path is turned into a kernel shape once and shared by every profile. Each profile gives its
// own output, under its own id, so three profiles along one path make three objects.
json extrudeAlongPath(ModelingRun& run, bool cap, const std::vector<std::string>& ids) {
    const std::string pathId = idOf(run.request, "along");
    const kernel::Shape path = run.curveShapeOf(pathId);
    for (const std::string& id : ids) {
        const kernel::Shape profile = kernel::fromGeometry(run.objectGeometry(id));
        run.outputs.push_back(Out{kernel::extrudeAlong(profile, path, cap), id, {}});
    }
    return run.finishOutputs(json::object());
}

// A straight prism with a tapered band on top whose outline moves in by
// `bevel` over `bandHeight`; both parts are always capped.
kernel::Shape bevelledExtrusion(const Geometry& profile, const Vector3& unit, double length, double bandHeight,
                                double angle) {
    // The outline keeps its full size up to this height, and the band fills the rest: a length of
    // 5 with a band of 1 gives a straight part of 4 and a band from 4 to 5. The caller lets the
    // band exceed the length by up to 1e-9, so this can be slightly negative; the test below then
    // returns the band alone instead of extruding a base with no height.
    const double straight = length - bandHeight;
    std::unique_ptr<Geometry> top = profile.duplicate();
    top->transform(Xform::translation(unit * straight));
    kernel::Shape band = kernel::extrude(kernel::fromGeometry(*top), unit * bandHeight, true, angle, false);
    if (straight < 1e-6) return band;
    kernel::Shape base = kernel::extrude(kernel::fromGeometry(profile), unit * straight, true, 0.0, false);
    // The top face of the base and the bottom face of the band share the profile's outline at the
    // same height, and the union joins them into one result.
    return kernel::boolean(kernel::BoolOp::Union, {std::move(base), std::move(band)}, {});
}

// There are three ways through: 'along' returns before direction, distance, taper or bevel are
// read; no positive bevel gives the plain or tapered extrusion; a positive bevel builds the
// two-part shape. All outputs are collected in the run first, and finishOutputs is called once at
// the end.
json runExtrude(ModelingRun& run) {
    const json& r = run.request;
    const bool cap = yes(r, "cap", true);
    const std::vector<std::string> ids = idsOf(r, "ids", 1);
    if (hasKey(r, "along")) return extrudeAlongPath(run, cap, ids);

    // Either key is enough. A direction alone is used with its own length, a distance alone goes
    // along +Z, and with both the direction only gives the heading: direction (0,0,5) with
    // distance 2 moves the profile by (0,0,2).
    if (!hasKey(r, "direction") && !hasKey(r, "distance")) throw kernel::Error("missing 'direction' or 'distance'");
    Vector3 vector = hasKey(r, "direction") ? pointOf(r["direction"], "direction").asVector() : Vector3{0, 0, 1};
    if (hasKey(r, "distance")) {
        // Written as a negated comparison so that a length that is not a number is refused along
        // with a zero one, before it is divided by.
        if (!(vector.length() > 1e-12)) throw kernel::Error("the direction has no length");
        // A negative distance turns the extrusion round. The bevel branch takes its length and
        // unit vector from this vector, so there the length stays positive and the band still ends
        // up at the far end.
        vector = vector.unitized() * numberReq(r, "distance");
    }

    const double bevel = number(r, "bevel", 0.0);
    if (!(bevel > 0)) {
        for (const std::string& id : ids) {
            const kernel::Shape profile = kernel::fromGeometry(run.objectGeometry(id));
            const double taper = number(r, "taper", 0.0);
            const bool bothSides = yes(r, "both_sides", false);
            run.outputs.push_back(Out{kernel::extrude(profile, vector, cap, taper, bothSides), id, {}});
        }
        return run.finishOutputs(json::object());
    }

    const double length = vector.length();
    // Without a height of its own the band is as high as the bevel is wide, which gives 45
    // degrees.
    const double bandHeight = number(r, "bevel_height", bevel);
    // The small slack accepts a band that is meant to take up the whole length but comes out a
    // rounding error longer.
    if (!(bandHeight > 0) || bandHeight > length + 1e-9)
        throw kernel::Error("bevel_height must be more than 0 and at most the extrusion's length");
    // The mere presence of 'taper' is refused, even with a value of 0, while 'both_sides' is
    // refused only when it is true.
    if (yes(r, "both_sides", false) || hasKey(r, "taper"))
        throw kernel::Error("bevel does not combine with taper or both_sides");
    const Vector3 unit = vector.unitized();
    // The taper that moves the outline in by the bevel over the band's height, in degrees: a bevel
    // of 1 over a height of 2 gives atan(0.5), about 26.565.
    const double angle = std::atan2(bevel, bandHeight) * 180.0 / kPi;
    for (const std::string& id : ids)
        run.outputs.push_back(Out{bevelledExtrusion(run.objectGeometry(id), unit, length, bandHeight, angle), id, {}});
    // Only the reported angle is rounded to a tenth, 26.6 in that case; the shape was built with
    // the full value.
    return run.finishOutputs(json{{"bevel_angle", std::round(angle * 10.0) / 10.0}});
}

// A capped revolve of a profile that is no closed outline (an arc from the
// axis out, a line beside it) leaves flat round openings where the
// profile's ends ran: those are capped. What stays open is counted.
kernel::Shape cappedRevolve(const kernel::Shape& revolved, int& naked) {
    // Set first, so that each return that leaves nothing open reports 0.
    naked = 0;
    const kernel::Measure was = kernel::measure(revolved);
    if (was.closed || was.nakedEdges == 0) return revolved;
    try {
        kernel::Shape capped = kernel::capPlanarHoles(revolved);
        const kernel::Measure now = kernel::measure(capped);
        // The capped shape is kept only when it closes completely. If one opening is flat and
        // another is not, the partly capped result is dropped, and the untouched revolve goes back
        // with its own edge count.
        if (now.closed) return capped;
    } catch (const kernel::Error&) {
        // Openings that are not flat stay open; the answer says so.
    }
    naked = was.nakedEdges;
    return revolved;
}

json runRevolve(ModelingRun& run) {
    const json& r = run.request;
    const Point3 axisStart = pointReq(r, "axis_start");
    const Point3 axisEnd = pointReq(r, "axis_end");
    // Both of these gather over all profiles: the ids that stay open, and the sum of their naked
    // edges for the note.
    json open = json::array();
    int naked = 0;
    for (const std::string& id : idsOf(r, "ids", 1)) {
        const kernel::Shape profile = kernel::fromGeometry(run.objectGeometry(id));
        const double startAngle = number(r, "start_angle", 0.0);
        const double angle = number(r, "angle", 360.0);
        const bool cap = yes(r, "cap", true);
        kernel::Shape shape = kernel::revolve(profile, axisStart, axisEnd - axisStart, startAngle, angle, cap);
        // With 'cap' off the shape is not measured, so an open result is then neither listed nor
        // noted.
        if (cap) {
            int left = 0;
            shape = cappedRevolve(shape, left);
            if (left > 0) open.push_back(id), naked += left;
        }
        run.outputs.push_back(Out{std::move(shape), id, {}});
    }
    json extra = json::object();
    // An open result is no error: the shapes are still delivered, and these keys appear only when
    // at least one profile stayed open.
    if (!open.empty()) {
        extra["open"] = open;
        extra["note"] = std::to_string(open.size()) + " revolved profile(s) stay open (" + std::to_string(naked) +
                        " naked edge(s); 'open' lists the profiles): 'cap' closes only flat openings; revolve a "
                        "closed outline, or a full turn of a curve whose ends lie on the axis or turn in flat circles";
    }
    return run.finishOutputs(std::move(extra));
}

// Takes one profile and one rail and makes one output, which is filed under the profile's id; the
// rail only shapes it. The axis is passed as a start point and the vector to its end.
json runRailRevolve(ModelingRun& run) {
    const json& r = run.request;
    const std::string profileId = idOf(r, "profile");
    const Point3 axisStart = pointReq(r, "axis_start");
    const Point3 axisEnd = pointReq(r, "axis_end");
    const Curve& profile = run.curveOf(profileId);
    const Curve& rail = run.curveOf(idOf(r, "rail"));
    const bool scaleHeight = yes(r, "scale_height", false);
    run.outputs.push_back(
        Out{kernel::railRevolve(profile, rail, axisStart, axisEnd - axisStart, scaleHeight), profileId, {}});
    return run.finishOutputs(json::object());
}

json runLoft(ModelingRun& run) {
    const json& r = run.request;
    const std::vector<std::string> ids = idsOf(r, "ids", 2);
    const bool closed = yes(r, "closed", false);
    const bool cap = yes(r, "cap", false);
    const bool ruled = yes(r, "ruled", false);
    // The sections go to the kernel in the order of the request, so that order matters. There is
    // one result for all of them, with the attributes of the first.
    run.outputs.push_back(Out{kernel::loft(run.shapesOf(ids), closed, cap, ruled), ids.front(), {}});
    return run.finishOutputs(json::object());
}

json runSweep(ModelingRun& run) {
    const json& r = run.request;
    const std::vector<std::string> ids = profileIds(r);
    std::vector<kernel::Shape> profiles;
    // Each profile is fetched as a curve before it is converted, unlike in extrude and revolve,
    // which take the object's geometry as it is.
    for (const std::string& id : ids) profiles.push_back(kernel::fromGeometry(run.curveOf(id)));
    const kernel::Shape rail = run.curveShapeOf(idOf(r, "rail"));
    const bool cap = yes(r, "cap", false);
    const std::string frame = text(r, "frame", "corrected");
    run.outputs.push_back(Out{kernel::sweep(rail, profiles, cap, frame), ids.front(), {}});
    return run.finishOutputs(json::object());
}

json runSweepTwoRails(ModelingRun& run) {
    const json& r = run.request;
    const std::vector<std::string> railIds = idsOf(r, "rails", 2);
    const std::vector<std::string> ids = profileIds(r);
    // These are borrowed pointers to the run's curves, not copies, so the curves must stay in
    // place until the kernel call below has returned.
    std::vector<const Curve*> profiles;
    for (const std::string& id : ids) profiles.push_back(&run.curveOf(id));
    const Curve& rail1 = run.curveOf(railIds[0]);
    const Curve& rail2 = run.curveOf(railIds[1]);
    const bool cap = yes(r, "cap", false);
    const bool keepHeight = yes(r, "keep_height", false);
    run.outputs.push_back(Out{kernel::sweepTwoRails(rail1, rail2, profiles, cap, keepHeight), ids.front(), {}});
    return run.finishOutputs(json::object());
}

json runPipe(ModelingRun& run) {
    const json& r = run.request;
    const double radius = numberReq(r, "radius");
    for (const std::string& id : idsOf(r, "ids", 1)) {
        const kernel::Shape path = run.curveShapeOf(id);
        // Without 'end_radius' the pipe has the same radius all along.
        const double endRadius = number(r, "end_radius", radius);
        // Checked before the tube is built: one a million times too wide is
        // meshed into gigabytes before the step's own check sees it.
        if (cmd::pastModelBound(run.curveOf(id).boundingBox(), std::max(std::fabs(radius), std::fabs(endRadius))))
            throw kernel::Error("'radius' and 'end_radius' must keep the pipe within 1000000 mm");
        const bool cap = yes(r, "cap", true);
        run.outputs.push_back(Out{kernel::pipe(path, radius, endRadius, cap), id, {}});
    }
    return run.finishOutputs(json::object());
}

}  // namespace

// The one entry point for all commands of this family. It picks the handler by the run's name, and
// a name with no handler is an error, so a new command needs a line here too.
json runProfile(ModelingRun& run) {
    if (run.name == "extrude") return runExtrude(run);
    if (run.name == "revolve") return runRevolve(run);
    if (run.name == "rail_revolve") return runRailRevolve(run);
    if (run.name == "loft") return runLoft(run);
    if (run.name == "sweep") return runSweep(run);
    if (run.name == "sweep_two_rails") return runSweepTwoRails(run);
    if (run.name == "pipe") return runPipe(run);
    throw kernel::Error("unknown command '" + run.name + "'");
}

}  // namespace gw
