// gw::kernel surface work: questions about where a shape's faces are
// (nearest point, nearest face, a grid of frames over one face), bending a
// shape through a point map, and free-form surfaces that fill or bridge
// gaps (network, patch, blend). Like everything in kernel.h these report
// failure as gw::kernel::Error with a sentence a user can read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/solid/kernel.h"

namespace gw::kernel {

// A place on a face: the point, the unit normal the way the face is
// oriented (outward on a solid), the unit u direction of the surface (its v
// direction where u has no length) and the face's index in the shape's face
// list (the brep's face order for a converted brep), -1 when none.
struct SurfaceFrame {
    Point3 point;
    Vector3 normal;
    Vector3 tangent;
    int face = -1;
};

// --- surface queries ---
// The frame at the point of the shape's faces nearest to point; of faces
// equally near, the first in the face list.
SurfaceFrame closestOnSurface(const Shape& shape, const Point3& point);
// The index of the face nearest to point.
int faceNear(const Shape& shape, const Point3& point);
// Frames of a countU by countV grid over the face's parameter box, rows of
// increasing v, each of increasing u. A count of 1 takes the middle; a
// direction that wraps round the face is not sampled twice at its seam.
// Grid points off the face's trimmed area are left out; a count below 1
// gives nothing.
std::vector<SurfaceFrame> surfaceGrid(const Shape& shape, int face, int countU, int countV);

// --- deformation ---
// Moves a point of space to where the deformation takes it.
using PointMap = std::function<Point3(const Point3&)>;
// The shape with every surface and curve rebuilt as a B-spline through the
// mapped control points, refined until it follows the mapped geometry
// within tolerance (at least 0.00001 mm); faces, edges and trims keep
// their topology. The map is called many times.
Shape deform(const Shape& shape, const PointMap& map, double tolerance);
// The same where only the exact form will do (a closed solid): followed
// tells whether every surface and curve came within the tolerance before
// its bound on refinement; the rebuild ends at the first that did not and
// the shape is then empty.
Shape deformFollowing(const Shape& shape, const PointMap& map, double tolerance, bool& followed);
// The farthest any edge or corner of the shape is let lie off the faces it
// bounds (the largest of their tolerances); 0 for an empty shape. A
// deformed shape whose edges no longer meet its rebuilt faces shows it
// here before it is converted or meshed.
double largestGap(const Shape& shape);

// --- free-form surfaces ---
// A surface through curves: the first chain of them that closes end to end
// is its boundary, the others shape its inside.
Shape network(const std::vector<Shape>& curves);
// A surface filling the closed loop the boundary curves make, passing
// through the guides (curves, surfaces or points); without guides a flat
// loop gives its exact planar face.
Shape patch(const std::vector<Shape>& boundary, const std::vector<Shape>& guides);
// A surface bridging an edge of surface a and an edge of surface b.
// Continuity "position" bridges in straight lines; any other word leaves
// both surfaces tangentially, each side standing out by its bulge factor.
Shape blend(const Shape& a, const PartRef& edgeA, const Shape& b, const PartRef& edgeB,
            const std::string& continuity, double bulgeA, double bulgeB);

}  // namespace gw::kernel
