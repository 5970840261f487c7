// The casting join shared by production and checks: the shown metal
// gathered and united, seats cut, prongs added, kept in the model so the
// next command at the same revision and key joins nothing again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"

namespace gw {

class Model;
class JewelryRun;
struct DisplayObject;

struct JoinCache {
    std::uint64_t revision = 0;
    std::string key;
    std::vector<Solid> metal;
    std::vector<Solid> cutters;
    std::vector<Solid> prongs;
    std::vector<Solid> mainMetal;
    nlohmann::json openObjects = nlohmann::json::array();
    // Seat cutters whose meshes would not close or were refused: their
    // seats are missing from the join, so production can say which.
    nlohmann::json droppedCutters = nlohmann::json::array();
    nlohmann::json parts = nlohmann::json::array();
    std::vector<BoundingBox> partBoxes;
    std::vector<std::pair<std::string, Solid>> namedParts;
    std::size_t metalObjects = 0;
    // The alloys the gathered metal objects carry ("" for none), which
    // decide what the metal is weighed in when no alloy is asked for.
    std::set<std::string> alloyTags;
    Solid joinedMetal;
    // The metal's volume before any seat is cut (at least its largest
    // solid; the prongs' own volume when there is no other metal): a
    // casting far under it lost metal that no seat should take.
    double metalVolume = 0;
    Solid productionSolid;
    Mesh productionMesh;
    std::size_t specksRemoved = 0;
    std::size_t openEdges = 0;
    std::size_t overSharedEdges = 0;
};

struct PieceOf {
    Solid piece;
    int part = -1;
    bool fused = false;
};

// Stage times in milliseconds (rounded to 0.1) under their names.
struct StageTimer {
    nlohmann::json timing = nlohmann::json::object();
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    void lapMs(const std::string& name);
};

// Removes duplicate triangles where edges are over-shared and, when no edge
// is open, turns the mesh outward and splits pinched edges; leaves the
// final counts.
void repairMesh(std::size_t& openEdges, std::size_t& overSharedEdges, Mesh& mesh);
// The union of the metal, less the union of the cutters (when there are
// any and the arguments' cut_seats holds, default true), united with the
// extra solids.
Solid cutSeats(std::span<const Solid> metal, std::span<const Solid> cutters, const nlohmann::json& args,
               std::span<const Solid> extra);
std::set<SolidId> inputIdsOf(const Solid& solid);
std::vector<PieceOf> piecesOf(const Solid& joined, const std::vector<std::pair<std::string, Solid>>& parts,
                              std::span<const Solid> mainMetal, const std::vector<BoundingBox>& partBoxes);

// The triangles of every shell under 0.01 mm3 taken out, when the mesh has
// more than one shell; gives how many shells went.
std::size_t removeSpecks(Mesh& mesh);

// Empty when the casting kept its metal; else why it is not a casting: a
// production mesh with no volume, or one under half the metal it was
// joined from.
std::string castingLoss(const JoinCache& join);

// The cache key of a join: quality, seat cutting and the ids it was limited to.
std::string joinKey(const std::string& quality, bool cutSeatsOn, std::vector<std::string> ids);
// The model's join for the run's arguments ("quality", "cut_seats", "ids";
// `defaultQuality` when no quality is given): reused when the cache matches
// the model's revision and key (stages "gather_reused", "join_reused"),
// else gathered and joined afresh (stages "gather", "join") and stored.
// Fails with "no closed metal objects" when nothing can be joined.
std::shared_ptr<const JoinCache> joinFor(JewelryRun& run, StageTimer& timer, const std::string& defaultQuality);

}  // namespace gw
