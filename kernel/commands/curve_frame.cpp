// The curve family's entry and the readers its commands share.
#include "kernel/commands/curve_frame.h"

#include "kernel/commands/deform_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

using Runner = json (*)(curves::CurveRun&);

// One row of the command table. Several names may share a runner, which then tells them apart by
// the name in its CurveRun, as runEditCommand does.
struct Entry {
    const char* name;
    Runner run;
};

// Every name of the family, in the order the entry recognises them.
const Entry kCurveCommands[] = {
    {"control_points", curves::runPointCommand},
    {"closest_point", curves::runRefitCommand},
    {"curve_points", curves::runPointCommand},
    {"intersect", curves::runRefitCommand},
    {"move_points", curves::runPointCommand},
    {"insert_point", curves::runPointCommand},
    {"remove_point", curves::runPointCommand},
    {"offset", curves::runOffsetCommand},
    {"fillet", curves::runOffsetCommand},
    {"chamfer", curves::runOffsetCommand},
    {"trim", curves::runEditCommand},
    {"split", curves::runEditCommand},
    {"extend", curves::runEditCommand},
    {"curve_fit", curves::runFitCommand},
    {"stroke", curves::runStrokeCommand},
    {"join", curves::runEditCommand},
    {"explode", curves::runEditCommand},
    {"reverse", curves::runEditCommand},
    {"rebuild", curves::runRefitCommand},
    {"blend", curves::runRefitCommand},
    {"project", curves::runRefitCommand},
    {"text", curves::runTextCommand},
    {"curve_boolean", curves::runBooleanCurves},
    {"array_grid", curves::runArrayCommand},
    {"array_polar", curves::runArrayCommand},
};

// Compares the whole name, case included, row by row. The pointer leads into the static table, so
// it stays good for the life of the program; null means the name is not a curve command.
const Entry* findCurveCommand(const std::string& name) {
    for (const Entry& e : kCurveCommands)
        if (name == e.name) return &e;
    return nullptr;
}

bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

}  // namespace

bool isCurveCommand(const std::string& name) { return findCurveCommand(name) != nullptr; }

json curveCommand(Model& model, const std::string& name, const json& args, bool& handled) {
    handled = true;
    double tolerance = cmd::num(args, "tolerance", 0.001);
    // Zero, negative values and NaN all end up as 1e-6; the negated test is what catches NaN. The
    // runners can therefore count on a tolerance above zero.
    if (!(tolerance >= 1e-6)) tolerance = 1e-6;
    const Entry* entry = findCurveCommand(name);
    if (!entry) {
        // An unknown name is no error here: handled turns false and the json is null, so the
        // caller must look at handled before using the answer.
        handled = false;
        return json();
    }
    curves::CurveRun run{model, name, args, tolerance};
    return entry->run(run);
}

namespace curves {

// Because it is declared as not returning, a runner can end with this call and needs no return
// value after it.
[[noreturn]] void notBuiltYet(const std::string& name) {
    throw CommandError("command '" + name + "' is not built yet");
}

std::string idOf(const json& args) {
    if (!has(args, "id") || !args["id"].is_string()) throw CommandError("missing 'id' (an object id)");
    return args["id"].get<std::string>();
}

// The reference points at geometry the model owns, so it is good only while that object keeps it.
// Commands that change a curve work on a duplicate or finish reading before they replace it. A
// missing object and one without geometry get the same answer, while another kind of geometry is
// named as not a curve.
const Curve& curveById(const Model& model, const std::string& id) {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw CommandError("no object " + id);
    const Curve* curve = Curve::cast(object->geometry.get());
    if (!curve) throw CommandError("object " + id + " is not a curve");
    return *curve;
}

std::vector<std::string> twoIds(const json& args) {
    std::vector<std::string> ids = cmd::idList(args);
    if (ids.size() != 2) throw CommandError("give two curve ids in 'ids'");
    return ids;
}

// Picks are optional: without them the list is empty, and otherwise it holds exactly two points in
// the order given. A caller must test for empty before it indexes the list.
std::vector<Point3> picksOf(const json& args) {
    if (!has(args, "picks")) return {};
    const json& picks = args["picks"];
    if (!picks.is_array() || picks.size() != 2) throw CommandError("'picks' must hold 2 points");
    return {cmd::P(picks[0], "picks"), cmd::P(picks[1], "picks")};
}

// The fallback is for a missing key only. A key that is present with a number or null is refused,
// so a mistyped option does not quietly turn into the default.
std::string str(const json& args, const std::string& key, const std::string& fallback) {
    if (!has(args, key)) return fallback;
    if (!args[key].is_string()) throw CommandError("'" + key + "' must be text");
    return args[key].get<std::string>();
}

Plane cplaneOf(const json& args) {
    Point3 origin{0, 0, 0};
    // An origin can be read only when 'plane' is an object; for other forms of 'plane' the zero
    // origin is passed on and planeOf settles the rest.
    if (has(args, "plane") && args["plane"].is_object() && args["plane"].contains("origin"))
        origin = cmd::P(args["plane"]["origin"], "plane.origin");
    return cmd::planeOf(args, origin);
}

// Takes the curve and hands it back, so the check can be wrapped round an argument as the curve is
// stored. Null is tested first, which lets callers pass on a failed builder's result unexamined.
// The text in what opens the message, as in "joining did not give a valid curve".
std::unique_ptr<Curve> validCurve(std::unique_ptr<Curve> curve, const std::string& what) {
    if (!curve || !cmd::validCurve(*curve)) throw CommandError(what + " did not give a valid curve");
    return curve;
}

std::unique_ptr<ObjectAttributes> attributesFrom(const Model& model, const std::string& sourceId) {
    // Exactly what copies of the deform commands take.
    return deforming::copiedAttributes(model, sourceId);
}

// For curves with no source object to copy from, such as a fit: it starts from the model's
// attributes for new objects and lays the arguments over them. An unknown layer is refused, while
// a name that is not text is passed over.
std::unique_ptr<ObjectAttributes> attributesFromArgs(const Model& model, const json& args) {
    auto attrs = std::make_unique<ObjectAttributes>(model.newAttributes());
    if (has(args, "layer")) {
        const int layer = model.layerIndex(args["layer"]);
        if (layer < 0) throw CommandError(model.noLayer(args["layer"]));
        attrs->layerIndex = layer;
    }
    if (has(args, "name") && args["name"].is_string()) attrs->name = args["name"].get<std::string>();
    return attrs;
}

}  // namespace curves
}  // namespace gw
