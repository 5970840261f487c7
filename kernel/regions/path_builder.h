// gw::PathBuilder: turns path elements (moves, lines, quadratic and cubic
// curves, closes) into closed loops of points. Lettering and SVG path data
// both draw through it so their curves are flattened the same way.
#pragma once

#include <cstddef>

#include "kernel/regions/region.h"

namespace gw {

struct PathBuilder {
    Loops2 loops;         // finished loops
    Loop2 current;        // the loop being drawn
    Point2 start;         // first point of the current sub-path (where a close returns)
    Point2 pen;           // the current point
    double tolerance = 0.004;  // flattening tolerance, in the units of the points
    double scale = 1;          // units to millimetres, for the step count

    // Outside input (fonts, path data) decides how many points get drawn;
    // past this many the builder stops appending and sets `overflow`, so a
    // hostile input cannot make it allocate without bound.
    static constexpr std::size_t kMaxPoints = 4000000;
    std::size_t pointCount = 0;
    bool overflow = false;

    // Closes the current loop and starts a new one at p.
    void moveTo(Point2 p);
    // Appends p (after the pen when the loop is still empty).
    void lineTo(Point2 p);
    void quadTo(Point2 control, Point2 end);
    void cubicTo(Point2 control1, Point2 control2, Point2 end);
    // Ends the current loop: kept with at least three points, dropped
    // otherwise. The pen does not move; callers that follow a close
    // command send it back to `start` themselves.
    void close();

    // Steps used for a curve whose control polygon is `length` long.
    int curveSteps(double length) const;
};

}  // namespace gw
