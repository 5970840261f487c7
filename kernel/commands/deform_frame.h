// The frame the deform commands share: the entry that recognises the
// family's names, the readers of ids, vectors and planes, and the
// attributes of copies. Every failure is a gw::cmd::CommandError.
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
class Geometry;
struct ObjectAttributes;

// The deform family's entry, lent to the model as its deform slot: handled
// false (and null) for names outside the family.
nlohmann::json deformCommand(Model& model, const std::string& name, const nlohmann::json& args, bool& handled);

namespace deforming {

// One run of a deform command: the model, its name and its arguments.
struct DeformRun {
    Model& model;
    const std::string& name;
    const nlohmann::json& args;
};

// --- readers ---
// The text under key: "missing '<key>' (an object id)".
std::string idOf(const nlohmann::json& args, const std::string& key);
// A required vector, read like a point: "missing '<key>'".
Vector3 vec(const nlohmann::json& args, const std::string& key);
// World XY through origin, or the plane under key {origin, x, y}.
Plane planeFrom(const nlohmann::json& args, const std::string& key, const Point3& origin);
// The object's geometry: "no object <id>".
const Geometry& geometryOf(const Model& model, const std::string& id);
// The object's curve: "object <id> is not a curve".
const Curve& curveOf(const Model& model, const std::string& id);
// The ids under "ids", every one naming an object: "no objects given ('ids')".
std::vector<std::string> objectIds(const Model& model, const nlohmann::json& args);
// A copy of the object's attributes (the model's defaults when it has none)
// with the id cleared, so the model gives the copy a fresh one.
std::unique_ptr<ObjectAttributes> copiedAttributes(const Model& model, const std::string& id);
// Whole numbers from arguments, checked against their range first.
using cmd::wholeIn;

// --- the commands, one group per file ---
nlohmann::json runPlacing(DeformRun& run);     // array_curve, array_surface, orient_on_surface
nlohmann::json runDeforming(DeformRun& run);   // flow, bend, twist, taper
nlohmann::json runCage(DeformRun& run);        // cage_points, cage_deform
nlohmann::json runRingSize(DeformRun& run);    // ring_size


}  // namespace deforming
}  // namespace gw
