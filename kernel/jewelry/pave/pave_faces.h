// Pavé on the faces of a surface or polysurface: a face's wrap round a
// closed direction, its region shifted, swapped and trimmed of sharp
// points, the fill sizes for a main size, each laid circle turned into a
// stone on the face with the tests that keep or drop it and its seat, and
// the end of a failed flooded pavé. The pave command fills a FacePave with
// what it read once and calls these blocks in its own order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/pave/pave_records.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region.h"

namespace gw {

class Model;
class Projector;

struct FacePave {
    // How a face closes round on itself.
    struct Wrap {
        int around = -1;     // -1 open; 0 u runs round; 1 v runs round
        double start = 0;    // flattened coordinate where the round direction starts
        double span = 0;     // the period
        std::vector<std::pair<double, double>> samples;  // (across, length round), increasing
    };
    struct FaceJob {
        int faceIndex = -1;
        FaceMap map;
        Region region;
        Wrap wrap;
    };
    // A 'within' curve seen from its plane.
    struct Seen {
        Plane plane;
        std::vector<Point2> outline;
    };
    // A stone's seat: the cutter's extent along the stone's axis.
    struct Seat {
        Stone stone;
        double top = 0;
        double bottom = 0;
    };

    // --- what the pave command captured ---
    const FaceMap* faceMap = nullptr;     // the face being set
    bool facingSet = false;               // turn normals toward `facingDirection`
    Vector3 facingDirection{0, 0, 1};
    double girdleDepth = -0.05;           // fraction of the stone size
    std::vector<Seen> within;
    const Projector* projector = nullptr;  // the piece's metal; may be absent
    bool barePoints = false;              // `points` is "bare"
    PaveParams params;
    bool fillSizesGiven = false;          // `fill_sizes` given as an array
    nlohmann::json args = nlohmann::json::object();
    double minSize = 0.8;
    std::string facing;                   // "outward", "inward" or empty
    Point3 centre;
    Vector3 axis{0, 0, 1};
    Model* model = nullptr;
    std::uint64_t floodMark = 0;          // newest undo step when the flooded pavé began

    Wrap sampleFace(const FaceMap& map) const;
    PaveResult layoutFace(const Region& region, PaveParams copy, const Wrap& wrap) const;
    static Region swapRegion(const Region& region);
    static Region shiftRegion(const Region& region, double du, double dv);
    Region trimSharpPoints(const Region& region, double size) const;
    std::vector<double> fillSizesFor(double size) const;
    Stone circleToStone(const Circle2& circle, Point3* point = nullptr, Vector3* normal = nullptr) const;
    nlohmann::json circlePointJson(const Circle2& circle) const;
    bool insideWithin(const Point3& p, const Vector3& n, double r) const;
    static bool nearBail(bool onBail, const nlohmann::json& entries, const Point3& p);
    Vector3 radialDirection(const Point3& p) const;
    Seat seatFor(const Stone& stone, const Point3& p, const Vector3& n) const;
    [[noreturn]] void failFlooded(const std::string& reason) const;
    static Vector3 triangleNormal(const Mesh& mesh, int triangle);
    static bool onInnerSide(const Point3& q, const Vector3& n, const Point3& a, const Point3& b);
};

}  // namespace gw
