// Beds: the metal stones are seated on (a surface, polysurface, extrusion
// or mesh object), with nearest points, the side facing a direction, and,
// on B-rep faces, each face's flattened layout in millimetres (its face
// map) and the distance to the face's trimmed edge.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/interval.h"
#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_mask.h"

namespace gw {

class Brep;
struct BrepFace;
class Surface;
class Geometry;
class JewelryRun;

// A B-rep face laid out flat: coordinates in mm along its two parameter
// directions (the mean arc length of three iso-lines).
class FaceMap {
public:
    static constexpr int kSteps = 128;
    static constexpr int kGrid = 48;

    const Surface* surface = nullptr;  // borrowed from the bed's B-rep
    bool reversed = false;
    std::array<double, kSteps + 1> uParams{}, uLengths{};
    std::array<double, kSteps + 1> vParams{}, vLengths{};

    // Fails with "a face has no surface".
    void build(const Brep& brep, const BrepFace& face);
    static void table(const Surface& surface, bool alongU, Interval interval, Interval other,
                      std::array<double, kSteps + 1>& params, std::array<double, kSteps + 1>& lengths);
    // The face at a flattened position (wrapped round closed directions).
    void at(double x, double y, Point3& point, Vector3& normal, Vector3& tangent) const;
    // Parameters of the face point nearest to the point.
    bool closestUV(const Point3& point, double& u, double& v) const;
    // Newton steps toward the nearest surface point.
    bool refineUV(const Point3& point, double& u, double& v) const;
    // The flattened position of a parameter pair.
    Point2 layout(double u, double v) const;
    double uLength() const { return uLengths.back() - uLengths.front(); }
    double vLength() const { return vLengths.back() - vLengths.front(); }
    // Whether the surface is closed in u and in v (found once, at build).
    bool closedU() const { return closed_[0]; }
    bool closedV() const { return closed_[1]; }

private:
    mutable std::vector<Point3> grid_;  // 49 x 49, filled on the first search
    bool closed_[2] = {false, false};
};

// The trimmed face's outline in its flattened layout.
Region faceOutline(const Brep& brep, int face, const FaceMap& map);
// A copy of the region moved by (du, dv).
Region regionLoops(const Region& region, double du, double dv);

class Bed {
public:
    struct Face {
        FaceMap map;
        Projector projector;  // over the face's render mesh; empty without one
        Region outline;
        BoundaryIndex index;
        bool outlined = false;
    };
    struct Hit {
        Point3 point;
        Vector3 normal;   // the face's outward normal
        Vector3 tangent;  // the surface's u direction
        int face = -1;
        double u = 0, v = 0;
        bool valid = false;
    };
    using MeshMaker = std::function<Mesh()>;

    std::unique_ptr<Brep> brep;
    std::vector<Face> faces;
    Projector projector;  // for a mesh bed

    Bed();
    ~Bed();
    Bed(const Bed&) = delete;
    Bed& operator=(const Bed&) = delete;

    // The mesh maker is called only when the geometry gives no B-rep.
    void build(const Geometry& geometry, const MeshMaker& meshMaker);
    Hit closest(const Point3& point, const Hit* seed = nullptr) const;
    Hit facing(const Point3& point, const Vector3& direction) const;
    Point2 layout(const Hit& hit) const;
    // The face with its outline and boundary index (made on first request).
    Face& outlined(int face) const;
    // Signed distance of a flattened position from the face's outline (cap
    // 5): positive inside.
    double edgeDistance(int face, Point2 at) const;
    // Signed distance of a hit from its face's edge, positive inside; far
    // inside (1e9) where the bed has no faces.
    double edgeAt(const Hit& hit) const;
    // The flattened position on `face` of the bed point nearest `q`, seeded
    // by `hint` (a hit on that face). A nearest point on a neighbouring face
    // is measured on this one from the hint's parameters, so it reads as
    // past this face's edge; closed faces are unwrapped to the period
    // nearest the hint. False when the bed gives no point.
    bool layoutNear(int face, const Point3& q, const Hit& hint, Point2& at) const;

private:
    Hit faceHit(int face, double u, double v) const;
};

// The object's bed, kept in the model's per-object cache by revision.
std::shared_ptr<Bed> bedFor(JewelryRun& run, const std::string& id);

// How far a plane point lies inside the metal's edge on a curved bed, and
// on a plane region; both positive inside, at most 5 in size.
struct BedEdgeDistance {
    const Bed* bed = nullptr;
    int face = -1;
    Point3 origin;
    Vector3 xAxis, yAxis;
    Bed::Hit hint;
    double operator()(Point2 p) const;
};
struct RegionEdgeDistance {
    const Region* region = nullptr;
    const BoundaryIndex* index = nullptr;
    double operator()(Point2 p) const;
};

}  // namespace gw
