// Solids from 2-D outlines and profiles, each as a closed triangle mesh (for
// booleans, volumes and display) and as B-reps (for the .3dm): regions
// extruded straight up between two heights, half profiles turned about the
// z axis, tubes along polylines, and meshes turned into one-face-per-
// triangle B-reps. Free functions without state; lengths in mm, z up.
//
// Meshes come back closed and wound counter-clockwise seen from outside;
// B-reps under shared pointers, an empty pointer (or list) meaning none
// could be made. Nothing here throws of its own or reports to a build.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/revolve_profiles.h"

namespace gw {

// The region filled between heights min(a, b) and max(a, b): one shell per
// island (gw::islands), caps and walls sharing their vertices. Bottom and
// top vertex of every loop point in loop order, then the cap triangles (top
// then bottom per cap triangle), then the walls. Empty for an empty region
// or a height that is not finite.
Mesh extrudeRegionMesh(const Region& region, double a, double b);

// The same from the region's islands as gw::islands gives them, for callers
// that extrude one region more than once.
Mesh extrudeRegionMesh(const std::vector<Island>& parts, double a, double b);

// The same solid as B-reps, one closed, outward brep per island; islands
// whose brep cannot be made are left out.
std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const Region& region, double a, double b);
std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const std::vector<Island>& parts, double a, double b);

// The same, each brep's island extruded as a mesh (extrudeRegionMesh) in
// `meshes`, in the breps' order.
std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const std::vector<Island>& parts, double a, double b,
                                                      std::vector<Mesh>& meshes);

// A polyline through (x, y, z) for every path point; closed repeats the
// first point at the end (not for an empty path).
std::unique_ptr<PolylineCurve> polylineCurve(const std::vector<Point2>& path, double z, bool closed);

// Most steps about the axis a revolve takes; more are clamped to it.
inline constexpr int kMaxRevolveSegments = 1 << 16;

// The profile turned a full revolution about the z axis in
// max(segments, 6) steps (at most kMaxRevolveSegments). An open profile
// gets poles at the heights of its first and last points and needs three
// points; a closed one is joined last ring to first. Always outward-facing.
// Empty when the profile is too short or has a point that is not finite.
Mesh revolveMesh(const Profile& profile, int segments);

// The profile revolved about the z axis as a one-face brep (uncapped); an
// empty pointer when no surface can be made.
std::shared_ptr<Brep> revolveBrep(const Profile& profile);

// One trimmed planar face per triangle, shared edges where triangles share
// vertices, every vertex, edge and trim tolerance 0; empty pointer for an
// empty mesh or when no brep can be made.
std::shared_ptr<Brep> meshToBrep(const Mesh& mesh);

// Most ring vertices and most path points a tube takes.
inline constexpr int kMaxPipeSegments = 1 << 16;
inline constexpr std::size_t kMaxPipePoints = std::size_t{1} << 20;

// A closed tube of `radius` along the polyline: a hemispherical start cap
// beyond the first point, one ring of `segments` vertices at every point
// (in the plane across the averaged tangent, not widened at corners), and a
// flat end fanned to the last point. n points give 2 + segments * (n + 3)
// vertices. Fewer than 2 points give an empty mesh; segments of 0 or less
// give the two poles and no triangles. Points repeated in a row are dropped,
// and where the path turns straight back the ring lies across the incoming
// segment. Where the path bends tighter than the tube is thick (neighbouring
// rings would cross on the inside of the bend), the bend is eased first,
// the two ends staying where they are. A radius that is not a positive number, a point that is not
// finite, or too many points or segments give an empty mesh; `warning` (when
// given) then says why, and also notes dropped points.
Mesh pipeMesh(const std::vector<Point3>& points, double radius, int segments,
              std::string* warning = nullptr);

}  // namespace gw
