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

// Heights closer than 0.05 count as one.
inline bool sameHeight(double a, double b) { return b - a < 0.05; }

}  // namespace gw
