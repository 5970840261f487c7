// gw::MeshTree: a bounding-volume tree over a copy of a mesh for nearest
// point and ray queries. Built once, then read-only; queries allocate nothing
// and may run from several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"

namespace gw {

class MeshTree {
public:
    struct Node {
        float min[3];
        float max[3];
        uint32_t first;  // leaf: first position in `triangles`
        uint32_t count;  // leaf: 1 to 4 triangles; 0 for an inner node
        uint32_t left;
        uint32_t right;
    };
    struct Hit {
        double distance = 0;  // closest: distance; ray: ray parameter
        Point3 point;
        uint32_t tri = 0;
    };

    Mesh mesh;
    std::vector<Node> nodes;
    std::vector<uint32_t> triangles;

    MeshTree() = default;
    explicit MeshTree(Mesh m) { build(std::move(m)); }

    void build(Mesh m);
    uint32_t buildNode(uint32_t first, uint32_t count, std::vector<float>& centroids);

    // The nearest point of the mesh strictly closer than maxDistance.
    bool closest(const Point3& p, double maxDistance, Hit& hit) const;
    // The nearest hit with tmin < t < tmax (t in units of direction's length).
    bool ray(const Point3& origin, const Vector3& direction, double tmin, double tmax, Hit& hit) const;

    Vector3 faceNormal(uint32_t tri) const;
    Point3 centroid(uint32_t tri) const;
    double faceArea(uint32_t tri) const;

private:
    // Derived from `nodes`, `triangles` and `mesh` at the end of build(), for
    // the nearest-point walk, which spends its time waiting on memory. One
    // record per inner node (in the order of `nodes`) holds both children's
    // boxes and where to find them, so a visit reads one cache line: a child
    // is either another record (count 0) or a leaf's range in `triangles`.
    struct alignas(64) ChildPair {
        float lo[3][2];  // [axis][child]: the children's box minima
        float hi[3][2];  // [axis][child]: the children's box maxima
        uint32_t ref[2];  // inner child: its record; leaf: first position in `triangles`
        uint32_t count[2];  // 0 for an inner child, else the leaf's triangle count
    };
    std::vector<ChildPair> pairs_;
    // The three corners of each triangle, 9 floats, in the order of
    // `triangles`, so a leaf's triangles lie in one run of memory.
    std::vector<float> corners_;

    void buildDerived();
};

}  // namespace gw
