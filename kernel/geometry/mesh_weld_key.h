// Weld cells shared by the welding, repair and section code: a vertex's
// coordinates divided by the tolerance, rounded half away from zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/geometry/flat_map.h"

namespace gw {

class Mesh;

struct CellKey {
    int64_t k[3];
    bool operator==(const CellKey& o) const { return k[0] == o.k[0] && k[1] == o.k[1] && k[2] == o.k[2]; }
};

struct CellKeyHash {
    uint64_t operator()(const CellKey& c) const {
        return (uint64_t(c.k[0]) * 73856093ULL) ^ (uint64_t(c.k[1]) * 19349663ULL) ^ (uint64_t(c.k[2]) * 83492791ULL);
    }
};

// One coordinate's cell. Values beyond the 64-bit range (or NaN) are clamped
// so that the conversion stays defined; such meshes are rejected at import.
inline int64_t cellCoord(double v) {
    const double r = std::round(v);
    if (!(r > -9.2e18)) return INT64_MIN;
    if (!(r < 9.2e18)) return INT64_MAX;
    return int64_t(r);
}

inline CellKey cellKey(const float* p, double scale) {
    return {{cellCoord(double(p[0]) * scale), cellCoord(double(p[1]) * scale), cellCoord(double(p[2]) * scale)}};
}

// Every vertex's welded number (first appearance order) under `tolerance`,
// without changing the mesh; newCount receives the number of cells.
std::vector<uint32_t> weldMap(const Mesh& mesh, double tolerance, size_t& newCount);

// Mesh::weldKeepingSheetsApart for the surface of a sound solid, whose every
// edge is used by two triangles, once each way, and whose triangles repeat
// no vertex: only the triangles at vertices that share a weld cell are
// looked at, with the same result and the same count of moves.
size_t weldSolidSurfaceKeepingSheetsApart(Mesh& mesh, double tolerance, double push);

}  // namespace gw
