// The record of one jewelry command's run and the blocks that work on it.
//
// A jewelry command makes one JewelryRun when it starts: the model, its
// JSON arguments and what is read from them once (toward direction, gem
// kind, clash gap, the stones already there), the count of bead prongs and
// seat cutters made so far, and the caches that live for the run (block
// bounds, the stone list, layer names). The blocks are its member
// functions; nothing of a run survives it except what it wrote into the
// model. One thread uses a run; nothing here is guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/color.h"
#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/mesh.h"
#include "kernel/model/link_ids.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

class Model;
class Model3dm;
class Geometry;
class Brep;
struct GemKind;
struct ObjectAttributes;
struct DisplayObject;
class Projector;

// --- readers of command arguments and links -------------------------------

// The unit vector under `key`; `fallback` when the key is absent or `args`
// is no object. Fails with "'<key>' has no direction" for a zero vector.
Vector3 vec(const nlohmann::json& args, const std::string& key, const Vector3& fallback);
// The text under `key`: the commands' one checked reader (kernel/commands'
// `text`): `fallback` when absent, "'<key>' must be a string" for any other
// value.
std::string text(const nlohmann::json& args, const std::string& key, const std::string& fallback);
// A string as a list of one; an array's strings in order; else nothing.
std::vector<std::string> idsOf(const nlohmann::json& args, const std::string& key);
// printf "%.2f".
std::string fmt2(double value);
// The user string under `key`; "" when the attributes are missing or the key
// is absent.
std::string userString(const ObjectAttributes* attributes, std::string_view key);
std::string joinIds(const std::vector<std::string>& ids);

namespace jewelry {
// The text cut to at most `limit` bytes, never inside a UTF-8 character
// (the commands' capped summaries and messages).
std::string cutBetweenCharacters(std::string text, std::size_t limit);
}  // namespace jewelry

// --- display geometry ------------------------------------------------------

// A copy of the brep showing `mesh` as its first face's render mesh; the
// mesh alone as a mesh object when there is no brep.
std::unique_ptr<Geometry> brepShowing(const std::shared_ptr<Brep>& brep, const Mesh& mesh);
// The brep form of a brep, extrusion or surface; null for anything else.
std::unique_ptr<Brep> brepOf(const Geometry* geometry);

// The name of the block definition with that id; "" when there is none.
std::string blockName(const Model3dm& model, const std::string& definitionId);

// --- stones ------------------------------------------------------------------

// Reads a block instance of definition `name`, transform `xf` and
// definition box `box` as a stone; false when it is none.
bool stoneFromInstance(const std::string& name, const Xform& xf, Stone& out, const BoundingBox& box);
// The result JSON of a stone: cut, width, length, center, normal, x, and
// the id when not empty.
nlohmann::json stoneJson(const Stone& stone, const std::string& id);
// The block definition name of a cut record: "Gem Round Brilliant" or
// "Gem <Cut> <ratio>".
std::string gemBlockName(const std::string& cut, double ratio);

// --- bead prongs and seat cutters ------------------------------------------

// CityHash64 (version 1.0) of the text; keys of 9 to 16 bytes follow that
// version exactly, other lengths take a stand-in mix (nothing reads the
// number back, it only separates block names).
std::uint64_t cutKeyHash(std::string_view text);

// --- grip measures -----------------------------------------------------------

struct MetalGrip {
    double bite = -1e9;
    std::vector<double> directions;
};
MetalGrip metalGripOnStone(const Mesh& mesh, const BoundingBox& box, const Stone& stone, double minimumBite);
Xform displayXform(const DisplayObject& object);

// The layer colours of the jewelry objects.
inline const Color kGemsColour{120, 170, 230};
inline const Color kProngsColour{190, 140, 50};
inline const Color kCuttersColour{220, 60, 60};
inline const Color kMetalColour{214, 168, 66};
inline const Color kConstructionColour{150, 150, 150};
inline const Color kProductionColour{150, 150, 150};

class JewelryRun {
public:
    // A holder object: a bead prong, a seat cutter, or linked metal sized by
    // its box.
    struct Holder {
        std::string id;
        bool cutter = false;
        Xform xform;
        Point3 at;
        double d = 0, h = 0, e = 0;
        std::vector<std::string> holds;
        bool inSetting = false;
        bool boxed = false;
        // A boxed holder's box.
        BoundingBox box;
    };
    // A bead prong to make.
    struct Bead {
        Point3 at;
        Vector3 axis{0, 0, 1};
        Vector3 xAxis{1, 0, 0};
        double diameter = 0, height = 0, embed = 0;
        std::vector<std::string> holds;
        std::vector<int> stoneIndexes;
    };
    // A stone a metal object grips (link_settings).
    struct Hit {
        int stone = -1;
        double bite = -1e9;
        std::vector<double> directions;
    };
    // A stone of link_settings with its id.
    struct StoneEntry {
        std::string id;
        Stone stone;
    };
    using GeometryMaker = std::function<std::unique_ptr<Geometry>()>;

    // Reads toward, kind, plane, clash_gap, avoid_overlap and dry_run from
    // the arguments; fails with the command's message on a bad value.
    // `name` labels the command's transaction.
    JewelryRun(Model& model, nlohmann::json args, std::string name = {});
    // Reads toward, kind and plane only; `readPlacing` reads the rest (the
    // dispatch reads the stone queries' arguments before the others).
    struct FirstReads {};
    JewelryRun(Model& model, nlohmann::json args, std::string name, FirstReads);
    // Reads clash_gap, avoid_overlap (not for "_follow") and dry_run; with
    // avoid_overlap true the stones already in the model are collected.
    void readPlacing();

    Model& model;
    nlohmann::json args;
    std::string name;
    bool towardGiven = false;
    Vector3 toward{0, 0, 1};
    const GemKind* gemKind = nullptr;
    // The plane of the arguments (default the world XY plane): its z axis
    // is the default stone normal, its x axis the default stone x direction.
    Plane plane;
    double clashGap = 0;
    bool dryRun = false;
    std::vector<Stone> stonesThere;
    unsigned placedCount = 0;

    // link_settings' set-up (gridCandidates, inIdFilter read it).
    std::vector<StoneEntry> linkStones;
    std::unordered_map<std::int64_t, std::vector<int>> stoneGrid;
    double gridMargin = 0;
    std::set<std::string> requestedIds;
    // The metal projectors of objects (projectorFor), made once per run.
    std::unordered_map<std::string, std::shared_ptr<Projector>> projectors;
    // Files every link stone in its 4 mm cell and sets the margin.
    void fileLinkStones(std::vector<StoneEntry> stones);

    // --- blocks, layers ---
    std::string makeBlockDefinition(const std::string& name, int layer, const GeometryMaker& maker);
    std::string placeBlockInstance(const std::string& definitionId, const Xform& xf, int layer,
                                   const std::string& objectName, std::string_view key1 = {},
                                   const std::string& value1 = {}, std::string_view key2 = {},
                                   const std::string& value2 = {});
    BoundingBox blockBounds(const std::string& definitionId);
    int targetLayer(const std::string& defaultName, const Color& colour);
    int ensureLayer(const std::string& layerName, const Color& colour);
    void hideLayer(int index);
    const Geometry& requireObject(const std::string& id) const;

    // --- stones ---
    std::string addStone(const Stone& stone, int layer, const std::string& surfaceId);
    std::vector<Stone> allStones();
    std::vector<std::pair<std::string, Stone>>& stonesWithIds();
    // Empties the list of stonesWithIds so the next call reads it again.
    void forgetStones();
    std::string readCut(const nlohmann::json& item) const;
    double readStoneSize(const nlohmann::json& item, const std::string& cut, double& ratio) const;

    // --- links ---
    void writeUserString(const std::string& id, std::string_view key, const std::string& value);
    bool readHolder(const std::string& id, const Geometry* geometry, const ObjectAttributes* attributes,
                    Holder& out);
    std::vector<Holder> findHolders();
    // New metal that holds these stones takes the alloy of the metal they
    // sit on, when they all sit on metal of one alloy of its own.
    void takeAlloyUnder(const std::string& objectId, const std::vector<std::string>& stoneIds);
    const std::string& layerName(int index);

    // --- bead prongs and seat cutters ---
    std::string addBeadProng(const Bead& bead, int layer,
                             const std::pair<std::string, std::string>& extraLink = {});
    std::string addSeatCutter(const Stone& stone, double seatTop, double seatBottom, double holeRatio, int layer,
                              const std::string& stoneId);

    // --- grip checks (link_settings) ---
    std::vector<int> gridCandidates(const BoundingBox& box) const;
    bool inIdFilter(int stone) const;

    // --- removing old settings ---
    unsigned removeOldSettings(const std::set<std::string>& stones, bool keepSetting);

private:
    template <class Visit>
    void forEachStoneObject(Visit&& visit);

    std::unordered_map<std::string, BoundingBox> boundsCache_;
    std::vector<std::pair<std::string, Stone>> stoneList_;
    bool stoneListBuilt_ = false;
    std::unordered_map<int, std::string> layerNames_;
    bool layerNamesRead_ = false;
};

}  // namespace gw
