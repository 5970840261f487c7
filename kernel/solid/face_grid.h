// Faces meshed straight off their surface. A face whose outer loop is its
// surface's parameter rectangle (a band, a sphere, a bare surface, a tube)
// needs no boundary recovery and no point classification: a grid of
// parameter lines, each direction cut as finely as the surface's bending
// asks, meets the deflection and the angle, and its cells split into two
// triangles each. Its sides are its own: seams (both sides of one edge,
// sampled alike), edges no other face uses, and collapsed sides (poles).
// Faces that share an edge with another face, or carry holes or trims,
// go to the solid kernel's mesher.
#pragma once
#include <memory>
#include <vector>

namespace gw {
class Brep;
class Surface;
struct MeshRecord;
}  // namespace gw

namespace gw::kernel {

struct GridTolerances {
    double deflection = 0;  // greatest distance of the surface from its triangles
    double angle = 0;       // greatest turn of the normal across one grid step
    double minSize = 0;     // no grid step shorter than this (0: no limit)
};

// The parameter lines of a grid over the whole of a surface's domain, both
// ends included, in increasing order.
struct FaceGrid {
    std::vector<double> u, v;
};

// The grid a surface's domain is cut into for these tolerances, its samples
// taken on several threads when inParallel is set (the same grid either
// way). Empty when the surface cannot be evaluated over its domain.
FaceGrid surfaceGrid(const Surface& surface, const GridTolerances& tolerances, bool inParallel = true);

// Whether face `face` of the brep is meshed off its surface's grid.
bool gridMeshable(const Brep& brep, int face);

// The face's render mesh off its surface's grid (winding and normals
// turned over on a reversed face, seam sides with the same points, a
// collapsed side one vertex); null when the face is not grid-meshable or
// its surface cannot be evaluated.
std::unique_ptr<MeshRecord> gridFaceMesh(const Brep& brep, int face, const GridTolerances& tolerances,
                                         bool inParallel = true);

}  // namespace gw::kernel
