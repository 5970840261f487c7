// The shoulders command's working state, shared by its stages: the body
// (straight or necked), the hollow with its liner and windows, and the
// paving of the sides. One Shoulders lives for one call of the command.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/jewelry/parts/shoulders.h"

namespace gw {

class Model;
class JewelryRun;

namespace jewelry {

struct Shoulders {
    explicit Shoulders(JewelryRun& run);

    JewelryRun& run;
    Model& model;
    const nlohmann::json& args;

    // The band, the head and the ring's measures.
    std::string bandId;
    std::string headId;
    bool hasHead = false;
    BoundingBox headBox;
    double innerRadius = 0;
    double bandOuterX = 0;
    double bandWidth = 0;
    bool bandTrimmed = false;

    // The values used (mm).
    double bottomZ = 0, topZ = 0, halfWidth = 0, topWidth = 0, bottomWidth = 0, bottomHalfWidth = 0;
    double topCenter = 0, curve = 1.6;
    bool curveGiven = false;
    bool arc = true;  // the profile of necked shoulders
    bool wallTopGiven = false;
    double wallTop = 0;

    // Paving and hollow flags and the hollow's values.
    bool planMode = false;
    bool paving = false;
    bool hollowRequested = false;
    bool hollowBuilt = false;
    double wall = 0.8;
    bool linerOn = false;
    bool linerExpected = false;
    double linerThickness = 0.6, cell = 2.8, rib = 0.6, linerMargin = 0.4;

    // What the steps made.
    std::uint64_t mark = 0;
    std::string bodyId;
    nlohmann::json block;
    nlohmann::json fingerIds = nlohmann::json::array();
    std::string pieceId;
    nlohmann::json windowCutters = nlohmann::json::array();
    double hollowFromZ = 0;
    int linerWindows = -1;

    // Every id a step reported added, changed or removed, and those added.
    std::vector<std::string> touched;
    std::set<std::string> addedByUs;
    // The first step the solid kernel could not do, done on closed meshes
    // instead, and its note: the steps after it work on meshes, and a step
    // that then fails says where that began.
    std::string firstMeshStep, firstMeshNote;

    // The necked body's neck surface.
    std::vector<Point2> outline;
    Point2 centre{0, 0};
    double inset = 0.3;
    std::unique_ptr<NeckSurface> neck;
    nlohmann::json sections = nlohmann::json::array();

    // Runs one sub-command through the model; when `step` is not empty its
    // result must be ok, else the command fails "shoulders: <step>: ...".
    nlohmann::json step(nlohmann::json request, const std::string& stepName = {});
    // The closed curve through the neck's points at fraction f, put at
    // height z; its id joins `list`.
    void sectionCurve(double f, double z, nlohmann::json& list);

    // Stages.
    void readHollow();
    void buildNeckedBody();
    void buildHollow();
    // Paves the sides; gives the report `paved`.
    nlohmann::json pave();
    nlohmann::json paveField();
    nlohmann::json paveRows();
};

// The id a cutting or joining result names: the single entry of its `ids`
// when it holds exactly one, else its `id`.
std::string resultId(const nlohmann::json& result);
// The first entry of `ids` when it is a non-empty list, else `id`.
std::string firstId(const nlohmann::json& result);

}  // namespace jewelry
}  // namespace gw
