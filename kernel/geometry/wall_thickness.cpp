// Wall thickness by one inward ray per face, thin faces grouped into regions;
// the gap between two meshes by vertex-to-surface queries both ways.
#include "kernel/geometry/wall_thickness.h"

#include <algorithm>
#include <cstdint>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/union_find.h"

namespace gw {

namespace {

// Rays start this far behind the face and ignore hits closer than it, so the
// face itself and its neighbours at a shared edge are never taken for the
// far wall.
constexpr double kRayOffset = 1e-5;
// Walls farther than this are not walls a casting cares about.
constexpr double kRayReach = 50.0;
// Faces smaller than this have no reliable normal.
constexpr double kMinFaceArea = 1e-9;

}  // namespace

WallThicknessResult wallThickness(const MeshTree& tree, double minimum, const std::vector<bool>* skip) {
    WallThicknessResult result;
    const Mesh& mesh = tree.mesh;
    const size_t triCount = mesh.triangleCount();
    std::vector<double> thickness(triCount, -1.0);
    std::vector<uint32_t> opposite(triCount, 0);

    for (size_t i = 0; i < triCount; ++i) {
        const uint32_t tri = uint32_t(i);
        if (skip && i < skip->size() && (*skip)[i]) continue;
        if (tree.faceArea(tri) < kMinFaceArea) continue;
        const Vector3 n = tree.faceNormal(tri);
        const Point3 c = tree.centroid(tri);
        MeshTree::Hit hit;
        if (!tree.ray(c - n * kRayOffset, -n, kRayOffset, kRayReach, hit)) continue;
        // A wall facing the same way is a nested surface, not the back of
        // this one.
        if (dot(tree.faceNormal(hit.tri), n) > 0) continue;
        thickness[i] = hit.distance;
        opposite[i] = hit.tri;
        if (result.thinnest < 0 || result.thinnest > hit.distance) {
            result.thinnest = hit.distance;
            result.at = c;
        }
    }

    auto isThin = [&](size_t t) { return thickness[t] >= 0 && thickness[t] < minimum; };

    // Regions join thin faces that share a vertex, and each thin face with
    // the thin face across the metal from it, so both walls of one thin
    // place land in one region even when no vertex links them.
    UnionFind forest(mesh.vertexCount());
    const uint32_t* idx = mesh.indices.data();
    bool anyThin = false;
    for (size_t t = 0; t < triCount; ++t) {
        if (!isThin(t)) continue;
        anyThin = true;
        const uint32_t r = forest.joinTriangle(idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]);
        const uint32_t o = opposite[t];
        if (isThin(o)) forest.attach(idx[3 * size_t(o)], r);
    }
    if (!anyThin) return result;

    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> regionOf(mesh.vertexCount(), kNone);
    for (size_t t = 0; t < triCount; ++t) {
        if (!isThin(t)) continue;
        const uint32_t root = forest.root(idx[3 * t]);
        if (regionOf[root] == kNone) {
            regionOf[root] = uint32_t(result.regions.size());
            result.regions.emplace_back();
        }
        ThinRegion& region = result.regions[regionOf[root]];
        const double area = tree.faceArea(uint32_t(t));
        region.area += area;
        result.thinArea += area;
        for (int k = 0; k < 3; ++k) region.box.grow(mesh.vertex(idx[3 * t + k]));
        if (thickness[t] < region.thinnest) {
            region.thinnest = thickness[t];
            region.at = tree.centroid(uint32_t(t));
        }
    }
    // Stable, so equal areas keep the order of first appearance and the
    // report is the same on every run.
    std::stable_sort(result.regions.begin(), result.regions.end(),
                     [](const ThinRegion& a, const ThinRegion& b) { return a.area > b.area; });
    return result;
}

MeshGapResult meshGap(const MeshTree& a, const MeshTree& b, double limit) {
    MeshGapResult result;
    MeshTree::Hit hit;
    const size_t aCount = a.mesh.vertexCount();
    for (size_t i = 0; i < aCount; ++i) {
        const Point3 v = a.mesh.vertex(i);
        if (!b.closest(v, limit, hit)) continue;
        result.aPoint = v;
        result.bPoint = hit.point;
        result.gap = limit = hit.distance;
    }
    const size_t bCount = b.mesh.vertexCount();
    for (size_t i = 0; i < bCount; ++i) {
        const Point3 v = b.mesh.vertex(i);
        if (!a.closest(v, limit, hit)) continue;
        result.aPoint = hit.point;
        result.bPoint = v;
        result.gap = limit = hit.distance;
    }
    return result;
}

}  // namespace gw
