// Welding coincident vertices, and the edge statistics that judge the result.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_weld_key.h"

namespace gw {

namespace {

// Edge use counts, either on the mesh's own vertex numbers (map null) or on
// welded numbers; under a map, triangles that would collapse in the weld
// are left out because the weld drops them.
FlatMap<uint64_t, uint32_t, U64Hash> countEdges(const Mesh& mesh, const uint32_t* map) {
    FlatMap<uint64_t, uint32_t, U64Hash> counts(mesh.indices.size());
    const size_t tris = mesh.triangleCount();
    for (size_t t = 0; t < tris; ++t) {
        uint32_t a = mesh.indices[3 * t], b = mesh.indices[3 * t + 1], c = mesh.indices[3 * t + 2];
        if (map) {
            a = map[a];
            b = map[b];
            c = map[c];
            if (a == b || b == c || a == c) continue;
        }
        ++counts[edgeKey(a, b)];
        ++counts[edgeKey(b, c)];
        ++counts[edgeKey(c, a)];
    }
    return counts;
}

}  // namespace

std::vector<uint32_t> weldMap(const Mesh& mesh, double tolerance, size_t& newCount) {
    using Cells = FlatMap<CellKey, uint32_t, CellKeyHash>;
    const size_t n = mesh.vertexCount();
    const double scale = 1.0 / tolerance;
    Cells cells(n);
    std::vector<uint32_t> map(n);
    // The table outgrows the cache on big meshes, so lookups are pipelined:
    // a vertex's slot is prefetched kAhead vertices early and its entry half
    // way there. The ring holds the keys and hashes in flight.
    constexpr size_t kAhead = 16;
    CellKey keys[kAhead];
    uint64_t hashes[kAhead];
    const size_t lead = std::min(n, kAhead);
    for (size_t i = 0; i < lead; ++i) {
        keys[i] = cellKey(&mesh.positions[3 * i], scale);
        hashes[i] = Cells::hashOf(keys[i]);
        cells.prefetchSlot(hashes[i]);
    }
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = i % kAhead;
        const CellKey key = keys[r];
        const uint64_t hash = hashes[r];
        if (i + kAhead / 2 < n) cells.prefetchEntry(hashes[(i + kAhead / 2) % kAhead]);
        if (i + kAhead < n) {
            keys[r] = cellKey(&mesh.positions[3 * (i + kAhead)], scale);
            hashes[r] = Cells::hashOf(keys[r]);
            cells.prefetchSlot(hashes[r]);
        }
        auto [slot, inserted] = cells.tryEmplaceHashed(key, hash, next);
        if (inserted) ++next;
        map[i] = *slot;
    }
    newCount = next;
    return map;
}

void Mesh::weld(double tolerance) {
    size_t newCount = 0;
    const std::vector<uint32_t> map = weldMap(*this, tolerance, newCount);
    // New numbers follow first appearance, so a cell's first vertex is the
    // one whose number equals the count placed so far; it keeps its exact
    // stored position (no averaging, so repeated welds do not drift).
    std::vector<float> newPositions(3 * newCount);
    uint32_t placed = 0;
    for (size_t i = 0; i < map.size() && placed < newCount; ++i) {
        if (map[i] != placed) continue;
        newPositions[3 * placed] = positions[3 * i];
        newPositions[3 * placed + 1] = positions[3 * i + 1];
        newPositions[3 * placed + 2] = positions[3 * i + 2];
        ++placed;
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

size_t Mesh::weldKeepingSheetsApart(double tolerance, double push) {
    size_t moves = 0;
    for (int pass = 0; pass < 3; ++pass) {
        size_t cellCount = 0;
        const std::vector<uint32_t> map = weldMap(*this, tolerance, cellCount);
        const auto counts = countEdges(*this, map.data());
        std::vector<char> pinched(cellCount, 0);
        bool any = false;
        for (const auto& e : counts) {
            if (e.value < 3) continue;
            pinched[e.key >> 32] = 1;
            pinched[e.key & 0xffffffffu] = 1;
            any = true;
        }
        if (!any) break;

        // Normals from the unwelded mesh: each shell's copy of a touching
        // vertex sees only its own shell's triangles, so the copies move
        // apart, each into its own solid.
        const size_t n = vertexCount();
        std::vector<Vector3> vertexNormals(n);
        const size_t tris = triangleCount();
        for (size_t t = 0; t < tris; ++t) {
            const uint32_t* v = &indices[3 * t];
            const Point3 p0 = vertex(v[0]);
            const Vector3 area = cross(vertex(v[1]) - p0, vertex(v[2]) - p0);
            vertexNormals[v[0]] += area;
            vertexNormals[v[1]] += area;
            vertexNormals[v[2]] += area;
        }
        size_t passMoves = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!pinched[map[i]]) continue;
            Vector3 nrm = vertexNormals[i];
            if (!nrm.unitize()) continue;
            positions[3 * i] -= float(push * nrm.x);
            positions[3 * i + 1] -= float(push * nrm.y);
            positions[3 * i + 2] -= float(push * nrm.z);
            ++passMoves;
        }
        moves += passMoves;
        if (passMoves == 0) break;
    }
    weld(tolerance);
    return moves;
}

FlatMap<uint64_t, uint32_t, U64Hash> edgeCounts(const Mesh& mesh) { return countEdges(mesh, nullptr); }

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
    if (max == 0) return out;
    for (const auto& e : edgeCounts(*this)) {
        if (e.value < 3) continue;
        const Point3 a = vertex(uint32_t(e.key >> 32)), b = vertex(uint32_t(e.key & 0xffffffffu));
        out.push_back((a + b) * 0.5);
        if (out.size() >= max) break;
    }
    return out;
}

}  // namespace gw
