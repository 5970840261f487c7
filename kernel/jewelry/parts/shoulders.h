// Building blocks of shoulders under a big ring head: the ray distance to
// the head's outline, the band's rounded section, the stretches of a pavé
// row round the body, the distance to the top edge and the merging of
// nearly equal section heights.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"

namespace gw {

// The sub-command's result when its "ok" is true, else "shoulders: <step>:
// " and its error (the whole result as compact JSON when it has none).
const nlohmann::json& checkShouldersStep(const nlohmann::json& result, const std::string& step);

// Distance from the centre along the angle to the outline, less the inset,
// never under 0.5 (a ray that meets nothing counts 1e9 out).
double outlineRadiusAt(const std::vector<Point2>& outline, const Point2& centre, double inset, double angle);

// The distance from the centre to a rectangle of half widths hx, hy with
// corners rounded by r, along the angle.
double roundedRectRadius(double hx, double hy, double r, double angle);
// The foot's corner radius: 0.05 when the asked radius is under 0.05, else
// the asked radius held 0.01 inside the foot's smaller half size.
double footCornerRadius(double asked, double bottomWidth, double bottomHalfWidth);
// 720 points of that rectangle.
std::vector<Point2> roundedRectOutline(double hx, double hy, double r);

// A row round the body: one flag and point per degree.
struct ShoulderRow {
    std::vector<bool> ok = std::vector<bool>(360, false);
    std::vector<Point3> points = std::vector<Point3>(360, Point3::origin());
};
struct ShoulderRun {
    bool full = false;
    std::vector<double> angles;  // degrees, increasing; a wrapping run counts on past 359
    std::vector<double> lengths;
    std::vector<Point3> points;
};
// The stretches of a row where stones may sit: a full row is one closed run
// of 361 points from 90 degrees; otherwise runs of at least two points
// between clear degrees.
std::vector<ShoulderRun> runsOfRow(const ShoulderRow& row);

// The least distance from the point to the closed polyline.
double nearestOnBand(const std::vector<Point3>& band, const Point3& point);

// A closed outline ready for matching by arc length: counter-clockwise,
// the first point repeated at the end, its running lengths and five marks
// (start at the +x end, top, left end, bottom, total length).
struct ShoulderLoop {
    std::vector<Point2> points;
    std::vector<double> lengths;
    double marks[5] = {0, 0, 0, 0, 0};
    // The point at arc length s (held on the loop's first and last segment).
    Point2 at(double s) const;
};
ShoulderLoop loopFromPath(std::vector<Point2> path);

// The neck of necked shoulders: for an angle round Z and a fraction v from
// 0 (the foot's rounded rectangle at z0) to 1 (the head's outline at z1),
// a point blending the two ("arc": the loops matched quarter by quarter;
// otherwise the rectangle point and the outline ray blended by v^power).
struct NeckSurface {
    double hx = 0, hy = 0, r = 0;
    bool arc = true;
    ShoulderLoop foot, top;
    double z0 = 0, z1 = 1;
    std::vector<Point2> outline;
    Point2 centre{0, 0};
    double inset = 0;
    double power = 1.6;
    Point3 at(double angle, double v) const;
};

// `count` points round a closed polyline (its first point repeated at the
// end), the first at its start, spaced by equal chords: a curve through
// them parametrised by chord length has evenly spaced knots, so sections
// drawn this way share one knot vector and a loft through them stays as
// light as one section. Falls back to equal arcs on a loop too short or
// too ragged for equal chords; empty for fewer than 3 points asked.
std::vector<Point2> equalChordPoints(const std::vector<Point2>& loop, int count);

// Heights closer than 0.05 count as one.
inline bool sameHeight(double a, double b) { return b - a < 0.05; }

}  // namespace gw
