// gw::kernel shaping operations: a profile extruded or revolved into a
// surface or solid, faces offset or thickened, closed planar curves turned
// into flat faces, solids hollowed, flat openings capped and faces sewn.
//
// Like everything in kernel.h these take and return shape handles, leave
// their inputs untouched and report failure as gw::kernel::Error with a
// sentence a user can read. Lengths are millimetres, angles degrees.
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/solid/kernel.h"

namespace gw::kernel {

// --- extrusions and revolutions ---
// A curve profile is used as its wire; where a face is wanted (cap, taper)
// a closed planar curve becomes its planar face, any other curve stays a
// wire and gives a surface. Other shapes are used as they are.

// The profile moved along direction (its length is the extrusion length).
// bothSides starts the extrusion as far behind the profile as it ends in
// front of it. A taper (degrees, 0 for none) lofts the profile's outline to
// an outline inset by tan(taper) times the height above the profile's
// plane: a positive taper narrows the top, a negative one widens it; only
// the direction's part along the plane's normal counts then.
Shape extrude(const Shape& profile, const Vector3& direction, bool cap, double taper, bool bothSides);
// The profile curve carried along the path curve without turning.
Shape extrudeAlong(const Shape& profile, const Shape& path, bool cap);
// The profile turned about the axis by angle (held within one turn either
// way), after first being turned by startAngle. A result that closes is
// always a solid.
Shape revolve(const Shape& profile, const Point3& axisPoint, const Vector3& axisDirection, double startAngle,
              double angle, bool cap);

// --- offset and planar surfaces ---
// Every face moved by distance along its normal (outward of a solid for a
// positive distance). With thicken an open surface becomes a solid of that
// thickness instead; a solid is offset either way.
Shape offsetSurface(const Shape& shape, double distance, bool thicken);
// Flat faces bounded by closed planar curves. A curve inside a larger one in
// the same plane is its hole, a curve inside a hole an island with a face
// of its own, and so on.
Shape planarSurface(const std::vector<Shape>& curves);

// --- shelling, capping and sewing ---
// A closed solid hollowed to a wall of thickness, grown outward from its
// surface or inward. The picked faces are left open; with none picked the
// result is a closed body around a sealed cavity.
Shape shell(const Shape& solid, const std::vector<PartRef>& openFaces, double thickness, bool outward);
// Every flat opening of an open body closed with a planar face and sewn on;
// a body that closes becomes a solid.
Shape capPlanarHoles(const Shape& shape);
// The faces of all shapes sewn along edges that meet within tolerance (a
// positive number); a shell that closes becomes a solid.
Shape sew(const std::vector<Shape>& shapes, double tolerance);

}  // namespace gw::kernel
