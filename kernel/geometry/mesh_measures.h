// Measures of a mesh taken without copying it: its shells' volumes and
// boxes, and the edge counts of a welded copy. Each gives exactly what the
// copy would (Mesh::shells, Mesh::weld then Mesh::edgeStats) for the checks
// that only need the numbers of a mesh of a million triangles.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/geometry/mesh.h"

namespace gw {

// One shell's signed volume and the box of its vertices.
struct ShellMeasure {
    double volume = 0;
    BoundingBox box;
};

// Per shell, in the order of Mesh::shells(): the signed volume and the box
// that shell's own mesh gives, to the last bit.
std::vector<ShellMeasure> shellMeasures(const Mesh& mesh);

// What Mesh::edgeStats gives on a copy welded at `tolerance`.
void weldedEdgeStats(const Mesh& mesh, double tolerance, std::size_t& open, std::size_t& nonManifold);

}  // namespace gw
