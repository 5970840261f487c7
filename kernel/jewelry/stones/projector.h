// Ray casts and nearest points on a triangle mesh of metal, with a surface
// normal at the nearest point, and the jewelry run's projectors by object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"

namespace gw {

class JewelryRun;
struct DisplayObject;

struct SurfaceHit {
    Point3 point;
    Vector3 normal;
    double distance = 0;
};

class Projector {
public:
    Mesh mesh;
    std::vector<BoundingBox> boxes;  // one per triangle, in triangle order

    // Takes the mesh over; smooth vertex normals are made when it has none.
    void build(Mesh m);
    bool empty() const { return boxes.empty(); }

    // Distance (in lengths of direction) of the first hit beyond minimum,
    // both sides of a triangle counting; -1 when nothing is hit.
    double ray(const Point3& origin, const Vector3& direction, double minimum) const;
    // The nearest mesh point with its normal: the interpolated vertex
    // normal, or the face normal on the same side when the two part by 20
    // degrees or more. Of equally near triangles the first wins. False (and
    // a distance of 1e150) when the mesh has no triangle.
    bool closest(const Point3& point, SurfaceHit& hit) const;
    // The same answer by a plain walk over every triangle in order.
    bool closestScan(const Point3& point, SurfaceHit& hit) const;

private:
    struct Node {
        BoundingBox box;
        std::uint32_t first = 0, count = 0;  // leaf: a range of order_
        std::uint32_t left = 0, right = 0;
    };
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> order_;
    void buildNode(std::uint32_t index, std::uint32_t first, std::uint32_t count);
    // Squared distance to triangle t with the point's surface hit.
    double triangleHit(std::uint32_t t, const Point3& p, SurfaceHit& hit) const;
};

// The key of a display part's mesh as the object is modelled: a part shown
// with its seats cut reads as the plain mesh, so that nothing measured on
// it depends on the seats it already has.
std::string uncutPartKey(const DisplayObject& row, const std::string& partKey);
// The object's metal (every display part that is not a gem, seats not cut)
// as one mesh in model coordinates; fails with "object <id> has no surface to place on".
Mesh metalMeshOf(JewelryRun& run, const std::string& id);
// The object's projector, made once per run (an object whose metal cannot
// be read keeps an empty projector for the rest of the run).
const Projector& projectorFor(JewelryRun& run, const std::string& id);
// The nearest point of the object's metal, its normal turned to the run's
// toward direction when one is given.
SurfaceHit requirePlaceSurface(JewelryRun& run, const std::string& id, const Point3& point);

}  // namespace gw
