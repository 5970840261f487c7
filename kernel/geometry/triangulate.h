// Triangulation of planar polygons with holes, for the caps of extruded
// outlines: an ear-clipping triangulator that keeps every input point, and a
// constrained Delaunay triangulation for the outlines ear clipping cannot
// cover completely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

// Most points one call takes; a larger polygon gives no triangles.
inline constexpr std::size_t kMaxTriangulatePoints = std::size_t{1} << 22;

// Triangles covering the polygon `loops`: the outer loop first, then its
// holes (the same layout as gw::Loops2; loops close implicitly). Indices
// number the points of all loops in order (0, 1, 2, ... across the loops).
// Either winding is accepted for each loop; every triangle comes out
// counter-clockwise. Holes are bridged to the outer loop, so a polygon of N
// points and R loops normally gives N + 2R - 4 triangles; points repeated in
// a row, collinear runs and holes touching the outer loop are handled, and
// a polygon that is not simple still ends with a bounded number of steps
// (then possibly with overlapping triangles). The work is bounded: a
// polygon whose ears keep spanning most of its points (a comb of tens of
// thousands of teeth) stops early with fewer triangles, so callers that
// need a complete cover check the count. Loops of fewer than three points,
// or with a point that is not finite, give no triangles.
std::vector<std::array<uint32_t, 3>> triangulatePolygon(const std::vector<std::vector<Point2>>& loops);

// The constrained Delaunay triangulation of the same polygon (outer loop and
// holes, filled by the even-odd rule), with every point first rounded to
// `decimals` decimal places (0..9). Triangles come as their three corner
// points, counter-clockwise; nothing (std::nullopt) when the triangulation
// fails or the input has a point that is not finite.
std::optional<std::vector<std::array<Point2, 3>>> triangulateDelaunay(
    const std::vector<std::vector<Point2>>& loops, int decimals);

}  // namespace gw
