// gw::crv: the curve toolkit. Curves are turned into ordered samples,
// measured, cut at their corners, joined, offset in their plane, rebuilt,
// blended and extended. Every function takes its curves by const
// reference, never changes them, keeps no state and reports bad input by
// an empty result (with a short text where one helps), never by throwing.
// Parameters are the curve's own; lengths are model units.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw::crv {

using CurvePtr = std::unique_ptr<Curve>;

// --- sampling and measuring ---

struct Sample {
    double t = 0;
    Point3 point;
};

// Scale for relative tolerances: the diagonal of the curve's (plain) box,
// 1 when the box is not valid.
double sizeOf(const Curve& c);
// A curve measured exactly between its span breaks: lines, polylines and
// anything of degree 1.
bool isLinear(const Curve& c);

// A NURBS copy of the curve (a default curve when it has no NURBS form).
NurbsCurve nurbsOf(const Curve& c);
// The span breaks, ascending and distinct; always at least two.
std::vector<double> spanParams(const Curve& c);
// Ordered samples from the start: every span cut into at least minPerSpan
// steps, each step halved until its middle lies within tol of its chord.
// Linear curves give exactly their span breaks. A tolerance below 1e-9 of
// the curve's size counts as that, and refinement stops splitting once the
// list holds about two million samples.
std::vector<Sample> sample(const Curve& c, double tol, int minPerSpan);
// Straight within tol, never running back on itself; closed curves are not.
bool isStraight(const Curve& c, double tol);
double length(const Curve& c);
double length(const Curve& c, double t0, double t1);  // either order
// Parameter at arc length s from the start (clamped to the domain).
double paramAtLength(const Curve& c, double s);
// n parameters evenly spaced by arc length: an open curve gets both ends,
// a closed one n values round the loop without repeating the start. Empty
// for n below 1 or above 4,194,304.
std::vector<double> evenParams(const Curve& c, int n);
// Parameter of the curve point nearest p; its distance written when asked.
double closestParam(const Curve& c, const Point3& p, double* distance = nullptr);


// --- intersection and kinks ---

// A meeting point of two curves: both parameters and the midpoint of the
// two curves' points there.
struct Hit {
    double ta = 0;
    double tb = 0;
    Point3 point;
};

// Where the curves come within tol of each other, ordered by ta; near-equal
// hits (closer than max(10 tol, 1e-6)) are reported once.
std::vector<Hit> intersect(const Curve& a, const Curve& b, double tol);
// Interior span breaks where the tangent turns by more than angle
// (radians), ascending. seam, when given, tells whether a closed curve
// also turns by more than angle at its start.
std::vector<double> kinks(const Curve& c, double angle, bool* seam = nullptr);


// --- pieces, joins and planes ---

// The piece from t0 to t1; on a closed curve t0 >= t1 runs across the seam
// (t0 == t1 inside gives the whole loop re-started there). Empty when there
// is no such piece.
CurvePtr sub(const Curve& c, double t0, double t1);
// The pieces between the given parameters; parameters within tol of an
// open curve's ends, or of the previous kept parameter, are ignored.
std::vector<CurvePtr> splitAt(const Curve& c, std::vector<double> params, double tol);
// Pieces in order, each starting where the previous one ends, as one
// curve: a line or polyline when all are linear, else one NURBS curve
// parameterised roughly by arc length (a poly-curve when they will not
// append). Closed exactly when the ends lie within tol.
CurvePtr joinChain(std::vector<CurvePtr> pieces, double tol);
// Chains an unordered set of curves end to end (reversing where needed);
// closed inputs pass through unchanged.
std::vector<CurvePtr> join(std::vector<CurvePtr> curves, double tol);
// Lines, arcs and the remaining smooth pieces of a curve, in order.
std::vector<CurvePtr> explode(const Curve& c);
// The plane the points lie in within tol (false when they do not); out is
// always set: the fallback moved to the first point unless a better plane
// is found, and the fallback's own axes when the normals agree.
bool fitPlane(const std::vector<Point3>& points, double tol, const Plane& fallback, Plane& out);
bool planeOfCurves(const std::vector<const Curve*>& curves, double tol, const Plane& fallback, Plane& out);


// --- rebuild ---

// A NURBS curve of the given degree (1 to 11) and number of distinct
// control points (up to 1000) fitted to the curve by least squares: an
// open curve keeps its end points exactly and is parameterised over the
// input's arc length; a closed one becomes periodic. Null with the reason
// in error on bad input.
std::unique_ptr<NurbsCurve> rebuild(const Curve& c, int count, int degree, std::string& error);


// --- planar polygons ---

// The curve's samples (tolerance tol) in the plane's coordinates; a closed
// curve's polygon repeats its first point at the end.
std::vector<Point2> polygon2(const Curve& c, const Plane& plane, double tol);
// Even-odd inside test; the polygon is closed implicitly.
bool insidePolygon(const std::vector<Point2>& polygon, const Point2& p);
// Distance to the nearest side between consecutive vertices (no closing
// side is added); 1e300 with fewer than two vertices.
double distanceToPolygon(const std::vector<Point2>& polygon, const Point2& p);


// --- planar offsets ---

// The curve moved sideways in the plane by a signed distance: a positive
// distance goes to the left of the direction of travel seen from the side
// the plane's normal points to. Corners are mitred (or rounded) outside
// and trimmed inside. Null with the reason in error on failure.
CurvePtr offset(const Curve& c, double distance, const Plane& plane, bool roundCorners, double tol, std::string& error);
// Like offset, but the result is cut where it crosses itself and the parts
// that come too close to the input are dropped, so an outline offset past a
// waist gives separate loops (or open pieces for an open curve).
std::vector<CurvePtr> offsetLoops(const Curve& c, double distance, const Plane& plane, bool roundCorners, double tol,
                                  std::string& error);


// --- blend and extend ---

enum class ExtendKind { Line = 0, Smooth = 1 };

// A single Bezier span bridging the chosen ends (true: end, false: start)
// of two curves with continuity 0 (position), 1 (tangent) or 2 and more
// (curvature); the bulges scale the tangent handles. Null when the ends
// already meet or a bulge is not a finite number.
std::unique_ptr<NurbsCurve> blend(const Curve& a, bool atEndA, const Curve& b, bool atEndB, int continuity,
                                  double bulgeA, double bulgeB);
// The curve lengthened at one end by length (model units), straight on or
// along its own shape. Null with the reason in error on failure.
CurvePtr extend(const Curve& c, bool atEnd, double length, ExtendKind kind, std::string& error);

}  // namespace gw::crv
