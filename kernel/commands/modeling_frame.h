// The frame every surface and solid command shares: argument readers with
// their fixed messages, access to objects by id, and the finishing step that
// turns kernel results into model objects as one undo step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/solid/kernel.h"

namespace gw {

class Model;
class Geometry;
class Curve;
class Brep;
struct ObjectAttributes;

// --- argument readers (every failure is a gw::kernel::Error) ---
bool yes(const nlohmann::json& request, const std::string& key, bool fallback);
double number(const nlohmann::json& request, const std::string& key, double fallback);
double numberReq(const nlohmann::json& request, const std::string& key);
std::string text(const nlohmann::json& request, const std::string& key, const std::string& fallback);
std::string idOf(const nlohmann::json& request, const std::string& key);
// A string (one id) or an array whose string members are taken in order;
// fewer than `least` ids fails with "'key' needs ...".
std::vector<std::string> idsOf(const nlohmann::json& request, const std::string& key, int least);
Point3 pointReq(const nlohmann::json& request, const std::string& key);
Point3 pointOf(const nlohmann::json& value, const std::string& name);
// The placing plane of a primitive or profile command: "plane" {origin, x,
// y} then "axis", always through the given point.
Plane planeFrom(const nlohmann::json& request, const Point3& at);

// --- small helpers of the command files ---
// Whether the request carries the key (a request that is no object carries
// none).
bool hasKey(const nlohmann::json& request, const std::string& key);
// A number in fixed notation with `decimals` after the point, as messages
// write them; one of a billion or more (or not finite) in three figures
// with an exponent ("1e+300").
std::string fixed(double value, int decimals);
// A number rounded to thousandths, as answers give lengths and areas.
double thousandths(double value);

// --- meshing shared with other commands ---
// A closed brep whose standard mesh, welded and repaired, has no open and
// no non-manifold edge.
bool watertight(const Brep& brep);
// watertight() for a brep fresh from the solid kernel's conversion, judged
// on the render meshes the conversion gave its faces: the same mesher at
// the same density that watertight() would run again. A brep with a face
// left without a mesh is meshed afresh by watertight() itself.
bool convertedWatertight(const Brep& brep);
// The refusal of a command whose closed inputs gave a result that is not
// watertight: "<name> left an open surface ..." with the command's hint.
std::string openSurfaceMessage(const std::string& name);

// One result of a command before it enters the model.
struct Out {
    kernel::Shape shape;
    std::string source;                       // whose attributes the result takes; empty for fresh ones
    std::vector<std::shared_ptr<Brep>> breps;  // ready-made; used instead of the shape when given
};

// One run of a surface or solid command.
class ModelingRun {
public:
    ModelingRun(Model& model, std::string name, const nlohmann::json& request);

    Model& model;
    const std::string name;
    const nlohmann::json& request;

    std::vector<Out> outputs;
    std::vector<std::string> removeIds;
    std::vector<std::string> solidCheckIds;

    // --- objects by id ---
    const Geometry& objectGeometry(const std::string& id) const;
    const Curve& curveOf(const std::string& id) const;
    kernel::Shape curveShapeOf(const std::string& id) const;
    std::vector<kernel::Shape> shapesOf(const std::vector<std::string>& ids) const;

    // --- finishing ---
    // Converts, checks, adds and removes as one transaction; the answer
    // starts from extra.
    nlohmann::json finishOutputs(nlohmann::json extra);
    ObjectAttributes newObjectAttributes(const std::string& source) const;
    bool isHelperLayer(int layerIndex) const;
};

// Commands of each group; each returns the command's answer.
nlohmann::json runPrimitive(ModelingRun& run);
nlohmann::json runProfile(ModelingRun& run);
nlohmann::json runMeasure(ModelingRun& run);
nlohmann::json runRoundingShell(ModelingRun& run);
nlohmann::json runBoundary(ModelingRun& run);
nlohmann::json runBooleanCommand(ModelingRun& run);
nlohmann::json runRimCarve(ModelingRun& run);
nlohmann::json runStud(ModelingRun& run);
nlohmann::json runInterlace(ModelingRun& run);
nlohmann::json runShankBranch(ModelingRun& run);
nlohmann::json runPull(ModelingRun& run);

// The measure entry of an object measured by the kernel.
nlohmann::json measureJ(const std::string& id, const kernel::Measure& measure);

}  // namespace gw
