// The pave command's working record: what it read, the faces it works,
// the stones, beads and seats it makes, and its roads (field, rings,
// flooded, automatic and a mesh's flat face). One call makes one record;
// nothing of it outlives the call except what it adds to the model.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/pave/pave_faces.h"
#include "kernel/jewelry/settings/ring_layout.h"
#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

class Brep;

namespace jewelry {

struct PaveCommand {
    explicit PaveCommand(JewelryRun& run);

    JewelryRun& run;
    const nlohmann::json& args;
    std::string id;
    bool onBail = false;
    nlohmann::json bails = nlohmann::json::array();
    std::unique_ptr<Brep> brep;  // a meshed copy of the object's B-rep
    std::vector<FaceMap> maps;   // one per face of `brep`, built on first use
    std::vector<bool> mapBuilt;

    // --- keys ---
    bool sizeGiven = false;
    double size = 0;
    std::string layout = "packed";
    std::string facing;  // "outward", "inward", "vector" or empty
    Vector3 facingVector{0, 0, 1};
    Vector3 axis{0, 0, 1};
    Point3 centre;
    double cosMaxAngle = 0;
    bool beadsOn = true;
    nlohmann::json prongs = nlohmann::json::object();
    bool seatsOn = true;
    double minSize = 0.8;
    bool bandsRow = true;
    bool rowsFitGiven = false;
    std::vector<std::string> withinIds;
    FacePave fp;  // the layout parameters and the blocks that work a face
    const Projector* projector = nullptr;
    std::unique_ptr<MeshTree> coverTree;  // the projector's mesh, built on first need

    // --- faces and their jobs ---
    std::vector<int> faces;
    std::vector<FacePave::FaceJob> jobs;
    std::vector<bool> jobs3d;  // the job's stones must pass the 3-D within test
    nlohmann::json notes = nlohmann::json::array();

    // --- what the roads make ---
    std::vector<Stone> stones;
    std::vector<int> stoneFace;  // face index of each stone
    std::vector<Point3> stonePoints;
    std::vector<FacePave::Seat> seats;
    std::vector<JewelryRun::Bead> beads;
    nlohmann::json candidates = nlohmann::json::array();
    nlohmann::json repairs = nlohmann::json::array();
    nlohmann::json failures = nlohmann::json::array();
    std::map<int, int> gripCounts;
    nlohmann::json pavedAreas = nlohmann::json::array();
    double pavedTotal = 0;
    double jobsArea = 0;
    unsigned droppedForOverlap = 0;
    unsigned beadsDropped = 0;
    unsigned extraBeads = 0;
    double diamondShowingSum = 0;
    double largestBareMax = 0;
    bool ringsRoad = false;
    bool fitRows = true;

    nlohmann::json go();

    // Keeps the stones from `first` on whose mark in `keep` (one per stone
    // from `first`) is set, with their faces, points and seats, in order;
    // the number left out.
    std::size_t keepStonesFrom(std::size_t first, const std::vector<bool>& keep);

    // Faces and the area to set.
    const FaceMap& mapOf(int face);
    void chooseFaces();
    void readWithin();
    void readKeys();
    void makeJobs();
    bool workFace(int face, FacePave::FaceJob& job, bool& threeD);
    Vector3 facingAt(const Point3& p) const;
    Vector3 turned(Vector3 n) const;

    // Roads.
    void fieldRoad();
    void chooseFieldSize();
    void beadsOfFace(const FacePave::FaceJob& job, const Region& beadArea, const Region& pavedArea,
                     const PaveResult& laid, std::vector<Circle2>& circles, std::size_t firstStone,
                     const std::vector<Circle2>& setBefore);
    void ringsRoad_();
    // Beads in the widest opening of every stone the beads do not hold, or
    // the stone left out with a repairs entry and a note.
    void holdOrLeaveOut();
    nlohmann::json tail();
    void judgeHeld(const std::vector<std::string>& stoneIds);
    nlohmann::json autoRoad();
    nlohmann::json floodedRoad();
    nlohmann::json meshFaceRoad();

    [[noreturn]] void failWithNotes(const std::string& message) const;
    bool faceIsSphere(int face, Point3* centre = nullptr) const;
};

// Keeps the items of `items` whose mark in `keep` is set, in order.
template <class T>
void keepMarked(std::vector<T>& items, const std::vector<bool>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keep.size() && i < items.size(); ++i)
        if (keep[i]) items[kept++] = std::move(items[i]);
    items.resize(kept);
}

// The flat face of a mesh round a point: its triangles within 3 degrees
// and 0.02 mm of the plane of the triangle found under the point (within
// 0.3 mm), and the loops of their outline laid in that plane.
struct FlatFace {
    Vector3 normal;
    Point3 origin;
    std::vector<std::vector<Point3>> loops;
};
enum class FlatFaceTrace { Found, NoFace, NoOutline };
FlatFaceTrace traceFlatFace(const Mesh& mesh, const Point3& point, FlatFace& out);

// The summary line of a pavé; whole, never cut.
std::string paveSummary(const nlohmann::json& bySize, double coverage, double area, double carats,
                        std::size_t stones, std::size_t prongs, const nlohmann::json& goldShowing, bool beads,
                        std::size_t held, std::size_t repaired);

}  // namespace jewelry
}  // namespace gw
