// The drawing commands: each adds one new point or curve as one undo step.
// Geometry is checked before the transaction opens; the layer is resolved
// inside it, so an unknown layer is rolled back by the envelope.
#include <cmath>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Measures two things: as a length, how close points may come before they count as one, and in
// drawArc, as an angle in radians, the smallest sweep taken as it stands.
constexpr double kTiny = 1e-9;
constexpr double kTwoPi = 6.283185307179586;

// Counts are compared as numbers before they become integers, so 1e300 or
// NaN cannot overflow the conversion.
int countArg(const json& args, const std::string& key, double fallback, int lo, int hi, const std::string& message) {
    // The fraction is cut off before the range check, so 3.9 sides pass as 3 while 2.9 become 2
    // and are refused.
    const double value = std::trunc(cmd::num(args, key, fallback));
    if (!(value >= lo && value <= hi)) throw CommandError(message);
    return int(value);
}

std::unique_ptr<Curve> drawLine(const json& args) {
    const Point3 a = cmd::P(args, "from", "from"), b = cmd::P(args, "to", "to");
    // Refused here so that the caller gets a precise reason instead of the general message of
    // drawCommand.
    if (distance(a, b) < kTiny) throw CommandError("the line has no length");
    return std::make_unique<LineCurve>(a, b);
}

std::unique_ptr<Curve> drawPolyline(const json& args) {
    std::vector<Point3> pts = cmd::points(args, "points", 2);
    // A polyline is closed by repeating its first point: four points become five. Two points stay
    // an open segment even when "closed" is set, since closing them would only run back over the
    // same line.
    if (cmd::flag(args, "closed", false) && pts.size() > 2) pts.push_back(pts.front());
    return std::make_unique<PolylineCurve>(std::move(pts));
}

// Both corners are turned into plane coordinates and the other two are combined from them, so the
// sides follow the plane's axes. In the world XY plane, corners (0,0) and (4,3) give (0,0), (4,0),
// (4,3), (0,3) and (0,0) again. An opposite corner off the plane is projected onto it.
std::unique_ptr<Curve> drawRectangle(const json& args) {
    const Point3 corner = cmd::P(args, "corner", "corner");
    const Point3 opposite = cmd::P(args, "opposite", "opposite");
    const Plane plane = cmd::planeOf(args, corner);
    double a0, b0, a1, b1;
    plane.closestPoint(corner, &a0, &b0);
    plane.closestPoint(opposite, &a1, &b1);
    if (std::fabs(a1 - a0) < kTiny || std::fabs(b1 - b0) < kTiny) throw CommandError("the rectangle has no area");
    return std::make_unique<PolylineCurve>(std::vector<Point3>{plane.pointAt(a0, b0), plane.pointAt(a1, b0),
                                                               plane.pointAt(a1, b1), plane.pointAt(a0, b1),
                                                               plane.pointAt(a0, b0)});
}

// A curve reaching past the bound that points are held to is refused like
// such a point (radii are checked first, so that no box overflows). The
// box may stray past the bound by rounding.
void keepWithinBound(const Curve& curve, const char* message) {
    // The slack is relative: at a bound of 1000000 mm it is 0.001 mm.
    const double bound = cmd::kMaxCoordinate * (1 + 1e-9);
    const BoundingBox box = curve.boundingBox();
    // The two box corners hold the extremes on every axis, so no other point needs a test. The
    // comparison is negated so that a NaN coordinate is refused too.
    for (const Point3* p : {&box.min, &box.max})
        if (!(std::fabs(p->x) <= bound && std::fabs(p->y) <= bound && std::fabs(p->z) <= bound))
            throw CommandError(message);
}

std::unique_ptr<Curve> drawCircle(const json& args) {
    const Point3 center = cmd::P(args, "center", "center");
    const double radius = cmd::numReq(args, "radius");
    // Written as a negation so that NaN, which fails every comparison, is refused as well.
    if (!(radius > 0)) throw CommandError("radius must be positive");
    const char* tooLarge = "radius must keep the circle within 1000000 mm";
    if (!(radius <= cmd::kMaxCoordinate)) throw CommandError(tooLarge);
    auto curve = std::make_unique<ArcCurve>(Circle(cmd::planeOf(args, center), radius));
    // The radius alone does not settle it: a circle of radius 5 centred at x = 999999 passes the
    // check above but reaches 1000004, and is refused here.
    keepWithinBound(*curve, tooLarge);
    return curve;
}

// Takes either three points on the arc or a center, start and end. When "points" is given the
// other form is not read, and only the first three points count.
std::unique_ptr<Curve> drawArc(const json& args) {
    if (args.contains("points")) {
        const std::vector<Point3> pts = cmd::points(args, "points", 3);
        Arc arc;
        if (!Arc::fromThreePoints(pts[0], pts[1], pts[2], arc)) throw CommandError("the three points are in a line");
        return std::make_unique<ArcCurve>(arc);
    }
    const Point3 center = cmd::P(args, "center", "center");
    const Point3 start = cmd::P(args, "start", "start");
    const Point3 end = cmd::P(args, "end", "end");
    const Plane plane = cmd::planeOf(args, center);
    const Vector3 n = plane.zaxis;
    Vector3 v = start - center;
    const double radius = v.length();
    if (radius < kTiny) throw CommandError("the start point is on the center");
    // Drops the part along the normal, leaving the direction of the start within the plane. A
    // start straight above the center has a radius but no such direction, hence the second check.
    v = v - n * dot(v, n);
    if (!v.unitize()) throw CommandError("the start point is on the center");
    // A plane of the arc's own, with x towards the start, puts angle zero there. Taking y as
    // normal cross x makes positive angles run counterclockwise about the normal.
    Plane own;
    own.origin = center;
    own.xaxis = v;
    own.zaxis = n;
    own.yaxis = cross(n, v);
    double s, t;
    own.closestPoint(end, &s, &t);
    // The end point gives only a direction; its distance from the center plays no part. atan2
    // answers between minus and plus pi, and a full turn is added to what is not positive: an end
    // at -90 degrees gives a sweep of 270, and an end in the start's direction gives a full
    // circle.
    double sweep = std::atan2(t, s);
    if (sweep <= kTiny) sweep += kTwoPi;
    return std::make_unique<ArcCurve>(Arc(Circle(own, radius), sweep));
}

std::unique_ptr<Curve> drawEllipse(const json& args) {
    const Point3 center = cmd::P(args, "center", "center");
    const double rx = cmd::numReq(args, "x_radius"), ry = cmd::numReq(args, "y_radius");
    if (!(rx > 0) || !(ry > 0)) throw CommandError("radii must be positive");
    const char* tooLarge = "radii must keep the ellipse within 1000000 mm";
    if (!(rx <= cmd::kMaxCoordinate) || !(ry <= cmd::kMaxCoordinate)) throw CommandError(tooLarge);
    Plane plane = cmd::planeOf(args, center);
    if (args.contains("angle")) {
        const double a = cmd::num(args, "angle", 0) * kTwoPi / 360.0;
        // The angle is in degrees and turns the axes within the plane. Both new axes are computed
        // before either is stored, because each needs both old ones. At 90 degrees, x_radius lies
        // along the old y axis.
        const Vector3 x = plane.xaxis * std::cos(a) + plane.yaxis * std::sin(a);
        const Vector3 y = plane.yaxis * std::cos(a) - plane.xaxis * std::sin(a);
        plane.xaxis = x;
        plane.yaxis = y;
    }
    // An ellipse is made as a unit circle in NURBS form, then stretched by the two radii along the
    // plane's axes. An arc curve has a single radius and could not hold the result.
    auto curve = std::make_unique<NurbsCurve>();
    if (!ArcCurve(Circle(plane, 1.0)).nurbsForm(*curve)) throw CommandError("those points do not make a valid curve");
    curve->transform(Xform::planarScale(plane, rx, ry, 1.0));
    keepWithinBound(*curve, tooLarge);
    return curve;
}

std::unique_ptr<Curve> drawPolygon(const json& args) {
    const Point3 center = cmd::P(args, "center", "center");
    const Point3 corner = cmd::P(args, "corner", "corner");
    const int sides = countArg(args, "sides", 6, 3, 1000, "sides must be 3 to 1000");
    const Plane plane = cmd::planeOf(args, center);
    const Vector3 n = plane.zaxis;
    Vector3 v = corner - center;
    // The corner is brought into the plane first, so the polygon is flat and its size comes from
    // the projected corner.
    v = v - n * dot(v, n);
    if (v.length() < kTiny) throw CommandError("the corner is on the center");
    std::vector<Point3> pts;
    pts.reserve(std::size_t(sides) + 1);
    pts.push_back(center + v);
    // Each corner is rotated from the first one, not from its neighbour, so rounding does not
    // build up. Six sides step by 60 degrees.
    for (int i = 1; i < sides; ++i) pts.push_back(Xform::rotation(i * kTwoPi / sides, n, center).apply(center + v));
    // Copying the first point closes the outline exactly, which a rotation by a full turn might
    // miss by rounding.
    pts.push_back(pts.front());
    return std::make_unique<PolylineCurve>(std::move(pts));
}

std::unique_ptr<Curve> drawCurveThrough(const json& args) {
    std::vector<Point3> pts = cmd::points(args, "points", 2);
    const bool closed = cmd::flag(args, "closed", false);
    // Two points give a straight line, whatever "closed" says.
    if (pts.size() == 2) return std::make_unique<LineCurve>(pts[0], pts[1]);
    return cmd::interpolate(std::move(pts), closed);
}

std::unique_ptr<Curve> drawNurbs(const json& args) {
    const std::vector<Point3> pts = cmd::points(args, "points", 2);
    const int degree = countArg(args, "degree", 3, 1, 11, "degree must be 1 to 11");
    const bool closed = cmd::flag(args, "closed", false);
    // The order is the degree plus one and cannot exceed the number of points, so the degree is
    // lowered quietly when points are few: three points with degree 3 give order 3, a curve of
    // degree 2.
    const int order = std::min(int(pts.size()) - 1, degree) + 1;
    auto curve = std::make_unique<NurbsCurve>();
    // A closed curve needs at least three control points; with two, the flag is ignored and an
    // open curve is made.
    const bool made = closed && pts.size() > 2 ? NurbsCurve::makePeriodicUniform(*curve, 3, order, pts)
                                               : NurbsCurve::makeClampedUniform(*curve, 3, order, pts);
    if (!made) throw CommandError("could not make a curve from those control points");
    return curve;
}

}  // namespace

json Model::drawCommand(const std::string& name, const json& args) {
    std::unique_ptr<Geometry> geometry;
    if (name != "point") {
        std::unique_ptr<Curve> curve;
        if (name == "line") curve = drawLine(args);
        else if (name == "polyline") curve = drawPolyline(args);
        else if (name == "rectangle") curve = drawRectangle(args);
        else if (name == "circle") curve = drawCircle(args);
        else if (name == "arc") curve = drawArc(args);
        else if (name == "ellipse") curve = drawEllipse(args);
        else if (name == "polygon") curve = drawPolygon(args);
        else if (name == "curve_through") curve = drawCurveThrough(args);
        else if (name == "curve") curve = drawNurbs(args);
        // A name that matches no branch leaves the curve null and ends here too, so the null test
        // must come before the dereference.
        if (!curve || !cmd::validCurve(*curve)) throw CommandError("those points do not make a valid curve");
        geometry = std::move(curve);
    }
    begin(name);
    // Geometry is still null only for "point". Its coordinates are read with the transaction
    // already open, so a bad "at" relies on the same rollback as an unknown layer.
    if (!geometry) geometry = std::make_unique<PointObject>(cmd::P(args, "at", "at"));
    auto attrs = std::make_unique<ObjectAttributes>(newAttributes());
    if (args.contains("layer")) {
        const int layer = layerIndex(args["layer"]);
        if (layer < 0) throw CommandError(noLayer(args["layer"]));
        attrs->layerIndex = layer;
    }
    // A name that is not a string is ignored, not refused.
    if (args.contains("name") && args["name"].is_string()) attrs->name = args["name"].get<std::string>();
    const std::string id = addObject(std::move(geometry), std::move(attrs));
    // An empty id is how addObject reports refusal. Throwing here keeps the step from reaching
    // commit.
    if (id.empty()) throw CommandError("the model refused the new object");
    return commit(json{{"command", name}, {"id", id}});
}

}  // namespace gw
