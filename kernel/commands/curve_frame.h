// The frame every curve command shares: the entry that recognises the
// family's names, the common tolerance, readers of ids, picks, text and the
// construction plane, the check of new curves and the attributes of new
// objects. Every failure is a gw::cmd::CommandError with its fixed text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/model/command_args.h"

namespace gw {

class Model;
class Curve;
struct ObjectAttributes;

// The curve family's entry, lent to the model as its curve slot. Sets
// handled false (and returns null) for names the family does not own, after
// reading the tolerance, so a bad "tolerance" fails whatever the name.
nlohmann::json curveCommand(Model& model, const std::string& name, const nlohmann::json& args, bool& handled);
// Whether the family answers the name (built or not).
bool isCurveCommand(const std::string& name);

namespace curves {

// One run of a curve command: the model, the name as the request spells it,
// the arguments and the common tolerance (millimetres, at least 1e-6).
struct CurveRun {
    Model& model;
    const std::string& name;
    const nlohmann::json& args;
    double tolerance;
};

// --- readers ---
// The string under "id": "missing 'id' (an object id)".
std::string idOf(const nlohmann::json& args);
// The curve of an object: "no object <id>", "object <id> is not a curve".
// It stays the model's; commands that change it work on copies.
const Curve& curveById(const Model& model, const std::string& id);
// Exactly two ids from "ids": "give two curve ids in 'ids'".
std::vector<std::string> twoIds(const nlohmann::json& args);
// The optional "picks": none, or exactly two points.
std::vector<Point3> picksOf(const nlohmann::json& args);
// The string under key, the fallback when absent: "'<key>' must be text".
std::string str(const nlohmann::json& args, const std::string& key, const std::string& fallback);
// The construction plane: world XY through the origin, or "plane" {origin,
// x, y}.
Plane cplaneOf(const nlohmann::json& args);
// Whole numbers from arguments, checked against their range first.
using cmd::wholeIn;

// --- new curves and their attributes ---
// Passes a newly made curve that exists and is valid; otherwise fails with
// "<what> did not give a valid curve".
std::unique_ptr<Curve> validCurve(std::unique_ptr<Curve> curve, const std::string& what);
// A copy of the source object's attributes with its id cleared (the
// model's default attributes when it has none).
std::unique_ptr<ObjectAttributes> attributesFrom(const Model& model, const std::string& sourceId);
// The default attributes, with "layer" (must exist) and a text "name".
std::unique_ptr<ObjectAttributes> attributesFromArgs(const Model& model, const nlohmann::json& args);

// --- the commands, one group per file ---
nlohmann::json runPointCommand(CurveRun& run);    // control_points, curve_points, move/insert/remove_point
nlohmann::json runOffsetCommand(CurveRun& run);   // offset, fillet, chamfer
nlohmann::json runEditCommand(CurveRun& run);     // trim, split, extend, join, explode, reverse
nlohmann::json runRefitCommand(CurveRun& run);    // rebuild, blend, project, closest_point, intersect
nlohmann::json runFitCommand(CurveRun& run);      // curve_fit
nlohmann::json runStrokeCommand(CurveRun& run);   // stroke (with thickness: a solid stroke)
nlohmann::json runTextCommand(CurveRun& run);     // text
nlohmann::json runBooleanCurves(CurveRun& run);   // curve_boolean
nlohmann::json runArrayCommand(CurveRun& run);    // array_grid, array_polar

// "command '<name>' is not built yet".
[[noreturn]] void notBuiltYet(const std::string& name);

}  // namespace curves
}  // namespace gw
