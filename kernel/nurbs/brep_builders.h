// Ready-made B-reps: trimmed planes, planar faces extruded into capped
// solids, revolved profiles and one-face-per-triangle breps from meshes.
#pragma once

#include <memory>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/rev_surface.h"

namespace gw {

// One planar face in the plane, bounded by a closed planar boundary curve
// (which may be a chain). Null when the boundary is not closed or not in
// the plane.
std::unique_ptr<Brep> brepTrimmedPlane(const Plane& plane, const Curve& boundary);

// Extrudes every face of a brep of planar faces along the vector: a side
// face for every boundary edge and, when cap is set, a copy of the faces
// moved by the vector, so a closed planar region becomes a closed solid
// with outward faces. Null on failure.
std::unique_ptr<Brep> brepExtrude(const Brep& faces, const Vector3& path, bool cap);

// The surface of revolution as a one-face brep, with planar disc caps at
// the profile's ends when asked and the ends lie off the axis.
std::unique_ptr<Brep> brepRevSurface(const RevSurface& surface, bool capStart, bool capEnd);

// One trimmed planar face per triangle (a quad splits in two), edges shared
// where triangles share vertex pairs. Null for an empty mesh.
std::unique_ptr<Brep> brepFromMesh(const MeshRecord& mesh);

}  // namespace gw
