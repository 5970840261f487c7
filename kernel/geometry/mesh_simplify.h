// Simplifying a closed triangle mesh by edge collapse.
//
// Edges collapse cheapest first by the plane quadric error: the sum of the
// squared distances from the merged vertex to the planes of every input
// triangle it stands for. Before every collapse the link condition is
// checked (the two ends share exactly the two neighbours across the edge),
// so a closed 2-manifold stays closed and manifold and never pinches; a
// collapse that would turn a neighbouring triangle over, or make an edge
// longer than the bound, is refused.
#pragma once

#include <cstddef>

#include "kernel/geometry/mesh.h"

namespace gw {

struct SimplifyOptions {
    // How far (mm) a merged vertex may stand from the planes it replaces:
    // collapses stop once the quadric error passes its square. 0 or less
    // (or not finite) sets no bound.
    double tolerance = 0;
    // Collapses that would leave an edge longer than this (mm) are refused;
    // 0 or less sets no bound.
    double longestEdge = 0;
    // Collapsing stops once the mesh has at most this many triangles; 0
    // sets no target.
    std::size_t targetTriangles = 0;
};

// Simplifies the mesh in place: positions and triangles are rebuilt (unused
// vertices dropped, normals emptied) and the winding kept. Returns the
// number of collapses. A mesh that is not closed and manifold (every edge in
// exactly two triangles), or a call without tolerance and target, is left
// unchanged and gives 0.
std::size_t simplifyMesh(Mesh& mesh, const SimplifyOptions& options);

}  // namespace gw
