// Closed 2-D outlines of loops and settings and the closed 3-D curves made
// from them: the bail loop shapes, the two-circle outline of a hanging
// loop, even resampling, and gw::loopCurve, which lifts an outline into a
// plane of the model (rails of heads, bezels, bails, earring parts).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/curve.h"

namespace gw {

using Outline2 = std::vector<Point2>;

// The k-th of m points on the circle of centre (cx, 0) and radius r,
// k = 0 ... m - 1, appended to `out`.
void circlePoints(double cx, double r, int m, Outline2& out);

// A loop whose near end is a circle of radius d about the origin and whose
// far end reaches x = a with radius b: "round", "stadium" or (any other
// name) the teardrop. Counter-clockwise convex hull.
Outline2 bailShapeOutline(const std::string& shape, double a, double b, double d);

// Two circles: radius r1 at the origin, radius r2 at (x2, 0).
struct TwoCircles {
    double r1 = 0, x2 = 0, r2 = 0;
};
// The hull of both circles grown by `offset` (shrunk when negative),
// resampled to 96 points.
Outline2 twoCircleOutline(const TwoCircles& circles, double offset);

// 96 points evenly spaced by arc length along the closed outline, starting
// at its first point.
Outline2 resampleOutline(const Outline2& outline, int count = 96);

// A closed curve through the outline lifted to height z and carried into
// the model by `frame`. Near-repeated points are dropped first; fewer than
// three points fail with "an outline is too small". A polyline (when asked,
// or when a corner turns by more than 20 degrees and resampleSharp is off)
// keeps at most n of the points; otherwise the closed interpolating curve
// runs through the points, resampled to n when there are more than n or the
// outline has a sharp corner and resampleSharp is on. Fails with "could not
// make a curve through an outline" when no curve comes out.
std::unique_ptr<Curve> loopCurve(const Outline2& outline, double z, const Xform& frame, int n, bool polyline,
                                 bool resampleSharp);

// The inputs of a hanging loop's solid: a strip of thickness T and width W
// round the two-circle outline, its face "flat", "domed", "ridge",
// "stepped" or (any other name) "fluted".
struct LoopProfile {
    std::string profile = "flat";
    TwoCircles circles;
    double thickness = 1;  // T
    double width = 2;      // W
    Xform frame;           // loop plane (x, y; z across the strip) to model
    Vector3 direction{0, 0, 1};  // the flat strip's extrusion
    int flutes = 3;
    double narrow = 2, full = 2, narrowAt = 0, fullAt = 1;  // U0, U1, U2, U3
    double extraHalfWidth = 0.15;  // X0
    double fadeStart = 0;          // F
};

// The relief of a loop's face at e (-1 ... 1 across the strip; a = (e + 1)
// / 2) for the profile; 0 at both edges for every profile.
double loopRelief(const std::string& profile, double a, double V, double T, int flutes);

}  // namespace gw
