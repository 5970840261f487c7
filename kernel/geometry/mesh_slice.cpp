// Horizontal sections: each triangle that the plane crosses gives one
// directed segment, and segments chain through the edges they share.
#include <cstdint>
#include <vector>

#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_weld_key.h"

namespace gw {

namespace {

// Fine enough to join only copies of one vertex, so a triangle soup chains
// like its welded form without merging distinct corners of a small piece.
constexpr double kSectionWeldScale = 1e7;

// A vertex exactly on the plane is lifted by this much, so that it counts as
// above and a plane through a vertex still gives one clean crossing per edge.
constexpr double kOnPlaneLift = 1e-9;

struct Segment {
    uint64_t entryKey;
    uint64_t exitKey;
    Point3 entry;
    Point3 exit;
    Vector3 normal;
    bool visited;
};

}  // namespace

std::vector<Mesh::SliceLoop> Mesh::slice(double z) const {
    std::vector<SliceLoop> loops;
    const size_t n = vertexCount();
    const size_t tris = triangleCount();
    if (tris == 0) return loops;

    // Every vertex stands for the first vertex of its cell, keeping its own
    // number, so edge keys agree across triangles that do not share indices.
    std::vector<uint32_t> rep(n);
    {
        FlatMap<CellKey, uint32_t, CellKeyHash> cells(n);
        for (size_t i = 0; i < n; ++i)
            rep[i] = *cells.tryEmplace(cellKey(&positions[3 * i], kSectionWeldScale), uint32_t(i)).first;
    }

    // Segments live in a vector in first-key order; the table maps an entry
    // key to its slot, and a later segment with the same key overwrites it.
    std::vector<Segment> segments;
    FlatMap<uint64_t, uint32_t, U64Hash> byEntry;
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t v[3] = {rep[indices[3 * t]], rep[indices[3 * t + 1]], rep[indices[3 * t + 2]]};
        const Point3 p[3] = {vertex(v[0]), vertex(v[1]), vertex(v[2])};
        double d[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = p[k].z - z;
            if (d[k] == 0) d[k] = kOnPlaneLift;
        }
        const bool below0 = d[0] < 0, below1 = d[1] < 0, below2 = d[2] < 0;
        if (below0 == below1 && below1 == below2) continue;

        Segment s{};
        int crossings = 0;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            if ((d[k] < 0) == (d[j] < 0)) continue;
            ++crossings;
            const Point3 q = p[k] + (p[j] - p[k]) * (d[k] / (d[k] - d[j]));
            if (d[k] >= 0) {
                s.entryKey = edgeKey(v[k], v[j]);
                s.entry = q;
            } else {
                s.exitKey = edgeKey(v[k], v[j]);
                s.exit = q;
            }
        }
        if (crossings != 2) continue;
        s.normal = cross(p[1] - p[0], p[2] - p[0]);
        if (!s.normal.unitize()) s.normal = Vector3::zAxis();

        auto [slot, inserted] = byEntry.tryEmplace(s.entryKey, uint32_t(segments.size()));
        if (inserted) segments.push_back(s);
        else segments[*slot] = s;
    }

    // A segment visited by any walk is never a start again, so each segment
    // is walked at most once over the whole section.
    const size_t maxSteps = segments.size() + 1;
    SliceLoop loop;
    for (Segment& first : segments) {
        if (first.visited) continue;
        const uint64_t start = first.entryKey;
        uint64_t current = start;
        bool closed = false;
        loop.points.clear();
        loop.normals.clear();
        for (size_t step = 0; step < maxSteps; ++step) {
            const uint32_t* slot = byEntry.find(current);
            if (!slot) break;
            Segment& s = segments[*slot];
            if (s.visited) break;
            s.visited = true;
            loop.points.push_back(s.entry);
            loop.normals.push_back(s.normal);
            current = s.exitKey;
            if (current == start) {
                closed = true;
                break;
            }
        }
        if (!closed || loop.points.size() <= 2) continue;

        double twice = 0;
        const size_t m = loop.points.size();
        for (size_t i = 0; i < m; ++i) {
            const Point3& a = loop.points[i];
            const Point3& b = loop.points[(i + 1) % m];
            twice += a.x * b.y - a.y * b.x;
        }
        loop.area = 0.5 * twice;
        loops.push_back(std::move(loop));
        loop = SliceLoop{};
    }
    return loops;
}

}  // namespace gw
