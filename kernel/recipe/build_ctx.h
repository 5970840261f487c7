// gw::BuildCtx: the state of one recipe build, and the records it holds.
// The dispatcher runs every op against one context; ops read earlier ops'
// results from it (by reference strings such as "base.top") and add their
// own. Every problem becomes an error or warning record tagged with the op
// that was running, never an exception.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/recipe/document.h"
#include "kernel/regions/region.h"
#include "kernel/stones/revolve_profiles.h"
#include "kernel/stones/round_brilliant.h"

namespace gw {

class Brep;
struct Shank;

// Work started for a later op while the op before it runs (see runOps),
// kept until that op takes it: the op's id; the rest is the op's own.
struct WorkAhead {
    std::string op;
    virtual ~WorkAhead() = default;
};

// A named face of an entity, in plan with its height.
struct Face {
    Region region;
    double z = 0;
    int facing = 1;       // +1 looks up, -1 looks down (a tier's bottom)
    double base = 0;      // underside of the metal under the face
    bool onMetal = false; // faces a tier made
    int part = 0;         // casting part of the face's metal
    // The centre stone of a head's halo_base; empty or zero elsewhere.
    std::string stoneCut;
    double stoneRatio = 0;
    double stoneSize = 0;
    Point2 stoneCentre;
    std::vector<Point2> claws;
    double clawDiameter = 0;
    double rotation = 0;  // radians
};

// One side wall of a solid: a loop of its outline between two heights.
struct WallLoop {
    std::vector<Point2> points;
    double z = 0;
    double top = 0;
    bool outer = true;
    double conformRadius = 0;  // 0 when the wall was not bent round a ring
    std::shared_ptr<Shank> shank;
};

// The loop or jump ring a bail built, for a later bail to pass through.
struct RingRecord {
    Xform frame;       // ring-local to model; the hole's axis is local z
    double outside = 0;
    double wire = 0;
    bool flat = false;  // the hole's axis is the model's z
    double width = 0;       // band width along the hole's axis
    double insideAcross = 0;  // half the hole's size across (local x); 0: as its half length
    bool stadium = false;     // the hole's ends are half circles of radius insideAcross
    double stoneFloor = 0;  // lowest height (model y) stones on the ring may sit
};

// The result of one op, stored under the op's id when the op succeeded.
struct Entity {
    std::string op;
    std::string kind;  // "region", "solid" or "stones"
    Region region;
    std::map<std::string, Face> faces;
    std::vector<WallLoop> walls;
    std::optional<RingRecord> ring;
    double z0 = 0;
    double z1 = 0;
    double base = 0;
    Region profile;
    bool hollow = false;
    int part = 0;
    std::shared_ptr<Shank> shank;
    std::shared_ptr<Mesh> mesh;
    std::vector<std::size_t> stones;  // indices into the document's stones
};

// A closed mesh of a brep, made with it (an island's extrusion is its
// brep's whole surface), with the brep's vertices as they were then: the
// mesh stands for the brep only while they are unchanged.
struct KnownBrepMesh {
    std::shared_ptr<const Brep> brep;
    std::vector<Point3> corners;
    Mesh mesh;
};

// The brep's closed mesh, with its vertices as they are now.
KnownBrepMesh knownBrepMesh(std::shared_ptr<const Brep> brep, Mesh mesh);

// Whether `known` is a mesh of `brep` as it stands.
bool knownMeshOf(const KnownBrepMesh& known, const Brep& brep);

struct MetalBody {
    std::string name;
    std::string op;
    int part = 0;
    Mesh mesh;
    std::vector<std::shared_ptr<Brep>> breps;
    // Closed meshes of some of the breps, where the op had them at hand: the
    // .3dm model takes them where a brep's share of the body's mesh does not
    // close, instead of meshing the brep afresh.
    std::vector<KnownBrepMesh> brepMeshes;
    // The body in double precision, where an op made it by booleans: its
    // mesh is this solid rounded to single precision, which can cross itself
    // where faces lie closer than that precision. Production joins this
    // solid instead while the mesh is still the one it rounds to.
    std::shared_ptr<const Solid> exact;
    // Metal that laps over stones' girdles to hold them (a channel's
    // rails): joined after the seats are cut, as prongs are, since the seat
    // of each stone would cut away the very lip that holds it.
    bool overSeats = false;
};

// Whether the body's double-precision solid is still the one its mesh is
// rounded from (no op has changed the mesh since).
bool exactIsCurrent(const MetalBody& body);

// One placed copy of a shared part (a registered profile or part mesh).
struct PlacedProfile {
    std::string key;
    Xform xform;  // part space to model space
    std::string op;
    int part = 0;
};

// The 2-D outline of a region op, for the Creation Curves layer.
struct CreationCurve {
    std::string op;
    Loops2 loops;
};

class BuildCtx {
public:
    explicit BuildCtx(Document& document) : doc(document) {}
    BuildCtx(const BuildCtx&) = delete;
    BuildCtx& operator=(const BuildCtx&) = delete;

    Document& doc;
    double stoneDepth = 0;  // percent of a stone's width; 0 = none
    nlohmann::json recipe;
    std::string baseDir;
    std::map<std::string, Entity> entities;
    std::vector<std::string> order;
    std::vector<MetalBody> bodies;
    std::map<std::string, Profile> profiles;
    std::map<std::string, Mesh> partMeshes;
    std::vector<PlacedProfile> seats;
    std::vector<PlacedProfile> placedProngs;
    std::vector<CreationCurve> creationCurves;
    GemProportions gem;
    std::vector<std::string> partNames;
    int part = 0;
    std::map<int, std::pair<Region, double>> partFootprints;
    // Marks a text op kept apart ("dots": "keep"), by op id and count: the
    // build warns about them once the piece shows whether they cast loose.
    std::vector<std::pair<std::string, std::size_t>> keptMarks;
    // The pieces the assembled metal came in, loose chips included; 0 when
    // no piece was made.
    std::size_t castPieces = 0;
    nlohmann::json log = nlohmann::json::array();
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json warnings = nlohmann::json::array();
    std::string currentOp;
    // Work for the next op, started while the op before it runs.
    std::shared_ptr<WorkAhead> ahead;

    // A copy of the face `ref` names ("id" or "id.face"); a bare id of a
    // solid means `defaultFace`, a bare id of a region op its region at
    // height 0. Records the error and gives nothing when there is none.
    std::optional<Face> face(const std::string& ref, const std::string& defaultFace);
    // The region of the face an op parameter names (default face "top").
    std::optional<Region> region(const nlohmann::json& ref);

    void error(const std::string& text);
    void warn(const std::string& text);

    // Registers the profile under its part key (the name and its points to
    // three significant digits) unless that key is taken; returns the key.
    std::string addProfile(const std::string& name, const Profile& profile);

    // The shape of a part key in its own frame: the stored part mesh, else
    // the registered profile revolved in `segments` steps, else empty.
    // Assembly uses 20 segments for booleans, 16 for display, 24 for blocks.
    Mesh partMesh(const std::string& key, int segments) const;
};

// A number as the recipe ops print it into keys and messages: "%.3g".
std::string fmt(double v);

// The most stones one build sets. Every stone costs a seat, prongs and a
// clash test against its neighbours; far past this a recipe only runs for
// hours and ends in a file no one can cast.
inline constexpr std::size_t kMaxBuildStones = 20000;

// Whether `more` further stones keep the build within kMaxBuildStones.
// Layouts ask before they grow, with their count or an upper estimate of
// it; when the answer is no, the op's error is recorded.
bool stoneBudgetAllows(BuildCtx& ctx, double more);

// The largest length an op may grow, shrink or overhang a piece `size` mm
// across by: ten times the piece and 10 mm besides. Work such as offsets
// and rows grows with these lengths, so they are bounded by the piece
// rather than by what a number can hold.
double lengthBound(double size);

// The larger side of the region's bounding box; 0 when it is empty.
double regionSize(const Region& region);

// The message for a length beyond lengthBound of a piece `size` mm across,
// empty when it is within; `what` names the piece ("the profile").
std::string lengthProblem(const std::string& name, double value, double size, const std::string& what);

}  // namespace gw
