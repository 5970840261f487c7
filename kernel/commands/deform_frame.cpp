// The deform family's entry and the readers its commands share.
#include "kernel/commands/deform_frame.h"


#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

using Runner = json (*)(deforming::DeformRun&);

// One row of the dispatch table. Several names share a runner, so the runner has to look at
// run.name again to tell them apart.
struct Entry {
    const char* name;
    Runner run;
};

// Every name of the family, in the order "commands" lists them.
const Entry kDeformCommands[] = {
    {"array_curve", deforming::runPlacing},   {"array_surface", deforming::runPlacing},
    {"orient_on_surface", deforming::runPlacing}, {"flow", deforming::runDeforming},
    {"bend", deforming::runDeforming},         {"twist", deforming::runDeforming},
    {"taper", deforming::runDeforming},        {"cage_points", deforming::runCage},
    {"cage_deform", deforming::runCage},       {"ring_size", deforming::runRingSize},
};

// Arguments that are not a JSON object count as holding no key, so the readers below end in a
// CommandError or a default rather than a JSON type error.
bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

}  // namespace

json deformCommand(Model& model, const std::string& name, const json& args, bool& handled) {
    handled = false;
    for (const Entry& e : kDeformCommands)
        if (name == e.name) {
            // Set before the runner starts, so when a command throws, the caller still sees that
            // the name belonged to this family.
            handled = true;
            // The run holds references to the caller's model, name and arguments, so it must not
            // outlive this call.
            deforming::DeformRun run{model, name, args};
            return e.run(run);
        }
    return json();
}

namespace deforming {

std::string idOf(const json& args, const std::string& key) {
    if (!has(args, key) || !args[key].is_string()) throw CommandError("missing '" + key + "' (an object id)");
    return args[key].get<std::string>();
}

Vector3 vec(const json& args, const std::string& key) { return cmd::P(args, key, key).asVector(); }

Plane planeFrom(const json& args, const std::string& key, const Point3& origin) {
    if (!has(args, key)) {
        Plane plane;
        plane.origin = origin;
        return plane;
    }
    const json& p = args[key];
    if (!p.is_object()) throw CommandError("'" + key + "' must be {\"origin\", \"x\", \"y\"}");
    // Each missing part falls back on its own, and the defaults do not adapt to each other: a
    // plane given only x = (0, 1, 0) meets the default y = (0, 1, 0) and is refused below as
    // parallel.
    const Point3 at = p.contains("origin") ? cmd::P(p["origin"], key + ".origin") : origin;
    const Vector3 x = p.contains("x") ? cmd::P(p["x"], key + ".x").asVector() : Vector3{1, 0, 0};
    const Vector3 y = p.contains("y") ? cmd::P(p["y"], key + ".y").asVector() : Vector3{0, 1, 0};
    const std::string parallel = "the axes of '" + key + "' must not be parallel";
    // A zero x fails the first test; a zero y, or one along x, gives a zero cross product and
    // fails the second.
    if (x.unitized().isZero() || cross(x, y).unitized().isZero()) throw CommandError(parallel);
    Plane plane(at, x, y);
    if (!plane.isValid()) throw CommandError(parallel);
    return plane;
}

const Geometry& geometryOf(const Model& model, const std::string& id) {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw CommandError("no object " + id);
    return *object->geometry;
}

const Curve& curveOf(const Model& model, const std::string& id) {
    const Curve* curve = Curve::cast(&geometryOf(model, id));
    if (!curve) throw CommandError("object " + id + " is not a curve");
    return *curve;
}

std::vector<std::string> objectIds(const Model& model, const json& args) {
    std::vector<std::string> ids = cmd::idList(args);
    if (ids.empty()) throw CommandError("no objects given ('ids')");
    // Looked up only for the exception: an unknown id stops the command here, before the pipeline
    // changes the model.
    for (const std::string& id : ids) (void)geometryOf(model, id);
    return ids;
}

std::unique_ptr<ObjectAttributes> copiedAttributes(const Model& model, const std::string& id) {
    const ModelObject* source = model.component(id);
    auto attrs = std::make_unique<ObjectAttributes>(source ? source->attributes : model.newAttributes());
    attrs->id = Uuid{};
    return attrs;
}

}  // namespace deforming
}  // namespace gw
