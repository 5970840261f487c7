// Regions built from a few numbers: the named outlines of the shape op, an
// axis-aligned box, a disc, and the side curve of the lobed heart. All are
// centred on the origin (callers move them) and measured in millimetres.
#pragma once

#include <string>

#include "kernel/regions/region.h"

namespace gw {

// Largest number of star points or polygon sides accepted.
inline constexpr int kMaxShapeSides = 10000;

// type: "circle", "ellipse"/"oval", "rect"/"rectangle"/"square", "heart",
// "star", "polygon" or "cross" (case matters). On failure returns the empty
// region and sets error; error is left untouched on success.
Region shapeRegion(const std::string& type, double width, double height, double cornerRadius,
                   int sides, double innerRatio, double barWidth, std::string& error);

// The rectangle between x0 and x1 and between y0 and y1.
Region boxRegion(double x0, double y0, double x1, double y1);

// The disc as a regular polygon. Every disc has 72 vertices whatever
// `sides` says, so discs made by different callers line up.
Region discRegion(Point2 centre, double radius, int sides);

// Vertex count of a curved outline of radius r: enough that a chord strays
// at most 0.003 mm from the curve, between 24 and 720.
int curveVertexCount(double r);

// Appends to `out` the side curve of the lobed heart on side `side` (+1
// right, -1 left): from `tip` (not itself appended) to the lobe centred at
// (side*cx, cy) with semi-axes rx across and ry up, 32 points.
void lobeSide(double side, double cx, double cy, double rx, double ry, Point2 tip, double bulge,
              double shoulder, Loop2& out);

}  // namespace gw
