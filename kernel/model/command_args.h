// What every model command uses to read its JSON arguments and write
// geometry back, the one error type of all commands, and the small curve
// routines the commands and the display list share. The reader messages are
// part of the command protocol: users and agents read them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/color.h"
#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw::cmd {

class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// Coordinates larger than this (millimetres) are refused as points: such
// values overflow lengths and boxes to infinity.
inline constexpr double kMaxCoordinate = 1e6;

Point3 P(const nlohmann::json& value, const std::string& label);
Point3 P(const nlohmann::json& args, const std::string& key, const std::string& label);
std::vector<Point3> points(const nlohmann::json& args, const std::string& key, std::size_t minimum);
double num(const nlohmann::json& args, const std::string& key, double fallback);
// A number given for both of two things, or [first, second]: false for
// any other form, which the caller words.
bool numberOrPair(const nlohmann::json& value, double& first, double& second);
// The part of a file path after its last separator ("/" or "\\"), cut
// before its last full stop: "rings/band.final.obj" names "band.final".
std::string fileStem(const std::string& path);
// A whole number from a number argument truncated towards zero, compared
// with [lo, hi] before it is converted, so 1e300 or a NaN is refused with
// message rather than converted unchecked.
long long wholeIn(double value, long long lo, long long hi, const std::string& message);
// A size key (millimetres, fallback when absent) that must lie in
// (0, most]: a size past what the stone or piece allows asks the builders
// for shapes that only hang or fail deep inside them, so it is refused with
// the key, the allowed range and what bounds it (`bound`, e.g. "1.6 × the
// stone's width").
double sizeIn(const nlohmann::json& args, const std::string& key, double fallback, double most,
              const std::string& bound);
// The same for a length that may be 0 or negative: it must lie in
// [least, most], and is refused naming the key, the range and what bounds it.
double lengthIn(const nlohmann::json& args, const std::string& key, double fallback, double least, double most,
                const std::string& bound);
double numReq(const nlohmann::json& args, const std::string& key);
bool flag(const nlohmann::json& args, const std::string& key, bool fallback);
std::vector<std::string> idList(const nlohmann::json& args);
Plane planeOf(const nlohmann::json& args, const Point3& at);
// A colour given as a point [r, g] or [r, g, b] (blue 0 when left out),
// each component truncated to an integer that must lie in 0 to 255.
Color rgb(const nlohmann::json& value, const std::string& label);

nlohmann::json pointJ(const Point3& p);
nlohmann::json boxJ(const BoundingBox& box);

// The curve's own validity test, as strict as .3dm readers are: no two
// neighbouring points of a line or polyline, and no circle's radius, within
// the zero tolerance of the file format (a little more far from the
// origin), since readers take such a curve for a point.
bool validCurve(const Curve& curve);
// A copy of the geometry moved by xf. A reflection turns surfaces inside
// out, so solids and meshes get their faces turned back and still point
// out. Null when the geometry refuses the transform, a finite object would
// leave finite space (a huge matrix leaves coordinates no box or length can
// hold), or a valid curve would shrink to what readers take for a point.
std::unique_ptr<Geometry> transformedCopy(const Geometry& geometry, const Xform& xf);
// The cubic (or lower) curve through the points at chord-length parameters;
// null when the points do not make one.
std::unique_ptr<NurbsCurve> interpolate(std::vector<Point3> points, bool closed);
// The same through the points at the given parameters, one per point
// (closed: one more, for the first point again), rising from 0 to 1.
// Curves interpolated at one set of parameters share their knots, so a
// loft through them keeps its knots rather than taking all of theirs.
std::unique_ptr<NurbsCurve> interpolateAt(std::vector<Point3> points, bool closed, const std::vector<double>& parameters);
// The curve's display polyline as x, y, z floats.
void tessellate(const Curve& curve, std::vector<float>& out);
// The length of the display polyline; midpoint, when given, gets the point
// half-way along it.
double curveLength(const Curve& curve, Point3* midpoint = nullptr);
// Appends the geometry's preview wires (flat x, y, z arrays) to wires: a
// curve's polyline, a B-rep's edges, a mesh's border and crease edges.
void previewWires(const Geometry* geometry, nlohmann::json& wires);

}  // namespace gw::cmd
