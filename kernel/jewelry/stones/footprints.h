// Stones side by side in a flat tangent plane: footprints (a circle for a
// round stone, the convex outline of its cut otherwise), convex hulls,
// signed distances, the clear gap between two footprints, snapping a new
// footprint into a clicked gap, the coarse-then-halving search for how far a
// move may go, the largest free circle near a click, the best centre and
// turn of a non-round outline, and the standard size series.
//
// Everything here is a pure function of its arguments: no state, no throws.
// Lengths are mm in the tangent plane.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// A stone's or shape's outline in the tangent plane. A round footprint has
// an empty outline and its radius is the stone's radius; an outline
// footprint carries the counter-clockwise convex hull (absolute plane
// coordinates) and, as radius, its in-radius about the centre (used only for
// the nestling bonus of snapping).
struct Footprint {
    Point2 centre;
    double radius = 0;
    std::vector<Point2> outline;
};

// The places one footprint's centre must keep away from because of another:
// a convex polygon grown by radius, or a circle when the outline is empty.
struct Obstacle {
    std::vector<Point2> outline;
    Point2 centre;
    double radius = 0;
};

struct SnapResult {
    bool found = false;
    Point2 position;
    int touching = 0;
};

// The largest free circle found near a click.
struct Room {
    bool ok = false;
    Point2 centre;
    double radius = 0;
    std::string message;
};

// The best centre and turn of a non-round outline.
struct ShapeFit {
    bool ok = false;
    Point2 centre;
    double angle = 0;
    double clearance = -1e300;
};

// Positive inside the metal, negative outside; its size is the distance to
// the metal's edge.
using EdgeDistance = std::function<double(Point2)>;

Footprint circleFootprint(Point2 centre, double radius);
Footprint outlineFootprint(Point2 centre, std::vector<Point2> points);

// Counter-clockwise hull starting at the lowest-leftmost point, without
// repeating it; collinear and near-duplicate points (1e-12) are dropped.
std::vector<Point2> convexHull(std::vector<Point2> points);

// Signed distance from a point to a polygon: negative inside (three or more
// points), 0 on an edge, 1e300 for an empty polygon. When direction is given
// it receives the unit direction in which the distance grows.
double convexDistance(Point2 point, const std::vector<Point2>& polygon,
                      Vector2* direction = nullptr);

// Distance from a point to a footprint's edge (the outline, or the circle).
double footprintDistance(Point2 point, const Footprint& footprint,
                         Vector2* direction = nullptr);

// Clear gap between two footprints, negative when they overlap.
double footprintGap(const Footprint& a, const Footprint& b);

// Where the moving footprint's centre must not go because of the fixed one.
Obstacle obstacleFor(const Footprint& moving, const Footprint& fixed);

// Moves a footprint from the click to the nearest place that keeps gap to
// every other footprint, nestling it against its neighbours within reach.
SnapResult snapShape(Point2 click, const Footprint& footprint,
                     const std::vector<Footprint>& others, double gap, double reach);
// The same for a round stone of radius r among round stones.
SnapResult snapStone(Point2 click, double r, const std::vector<Circle2>& circles,
                     double gap, double reach);

// How far a move may go, as a fraction in 0..1: the first failing coarse
// step, then halvings between it and the step before.
double furthest(const std::function<bool(double)>& predicate, int steps, int halvings);

// The largest free circle near the click, climbing to the place whose
// clearance is greatest (stopping at cap).
Room largestRoom(Point2 click, const std::vector<Footprint>& footprints, double gap,
                 const EdgeDistance& edge, double margin, double cap);

// The centre and turn (of the given angles, radians) with the greatest
// clearance near the click for an outline given relative to its centre.
ShapeFit fitShape(Point2 click, const std::vector<Point2>& outline,
                  const std::vector<double>& angles, const std::vector<Footprint>& footprints,
                  double gap, const EdgeDistance& edge, double margin);

// Every 0.1 mm step between the limits (1e-7 margins), ascending.
std::vector<double> stockSizes(double lo, double hi);
// n sizes graded from `from` to `to`, rounded to 0.1 mm, at least 0.1.
std::vector<double> graduatedSizes(double from, double to, int n);

// The standard stone sizes the pavé fill draws from (mm).
const std::vector<double>& stockSizeList();

}  // namespace gw
