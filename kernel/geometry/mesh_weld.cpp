// Welding coincident vertices, and the edge statistics that judge the result.
#include <cmath>

#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_weld_key.h"

namespace gw {

std::vector<uint32_t> weldMap(const Mesh& mesh, double tolerance, size_t& newCount) {
    const size_t n = mesh.vertexCount();
    const double scale = 1.0 / tolerance;
    FlatMap<CellKey, uint32_t, CellKeyHash> cells(n);
    std::vector<uint32_t> map(n);
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        const CellKey key = cellKey(&mesh.positions[3 * i], scale);
        auto [slot, inserted] = cells.tryEmplace(key, next);
        if (inserted) ++next;
        map[i] = *slot;
    }
    newCount = next;
    return map;
}

void Mesh::weld(double tolerance) {
    size_t newCount = 0;
    const std::vector<uint32_t> map = weldMap(*this, tolerance, newCount);
    // The first vertex of each cell keeps its exact stored position.
    std::vector<float> newPositions(3 * newCount);
    std::vector<bool> placed(newCount, false);
    for (size_t i = 0; i < map.size(); ++i) {
        const uint32_t m = map[i];
        if (placed[m]) continue;
        placed[m] = true;
        newPositions[3 * m] = positions[3 * i];
        newPositions[3 * m + 1] = positions[3 * i + 1];
        newPositions[3 * m + 2] = positions[3 * i + 2];
    }
    const size_t tris = triangleCount();
    size_t out = 0;
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t a = map[indices[3 * t]], b = map[indices[3 * t + 1]], c = map[indices[3 * t + 2]];
        if (a == b || b == c || a == c) continue;
        indices[3 * out] = a;
        indices[3 * out + 1] = b;
        indices[3 * out + 2] = c;
        ++out;
    }
    indices.resize(3 * out);
    positions = std::move(newPositions);
    normals.clear();
}

FlatMap<uint64_t, uint32_t, U64Hash> edgeCounts(const Mesh& mesh) {
    FlatMap<uint64_t, uint32_t, U64Hash> counts(mesh.indices.size());
    const size_t tris = mesh.triangleCount();
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t* v = &mesh.indices[3 * t];
        ++counts[edgeKey(v[0], v[1])];
        ++counts[edgeKey(v[1], v[2])];
        ++counts[edgeKey(v[2], v[0])];
    }
    return counts;
}

void Mesh::edgeStats(size_t& open, size_t& nonManifold) const {
    open = 0;
    nonManifold = 0;
    for (const auto& e : edgeCounts(*this)) {
        if (e.value == 1) ++open;
        else if (e.value >= 3) ++nonManifold;
    }
}

std::vector<Point3> Mesh::nonManifoldEdgeMidpoints(size_t max) const {
    std::vector<Point3> out;
    for (const auto& e : edgeCounts(*this)) {
        if (out.size() >= max) break;
        if (e.value < 3) continue;
        const Point3 a = vertex(uint32_t(e.key >> 32)), b = vertex(uint32_t(e.key & 0xffffffffu));
        out.push_back((a + b) * 0.5);
    }
    return out;
}

}  // namespace gw
