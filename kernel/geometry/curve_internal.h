// Helpers the curve toolkit's stages share; not for callers outside it.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/curve_toolkit.h"

namespace gw::crv::detail {

// Distance from p to the segment a-b; the fraction along it of the nearest
// point is written when asked.
double segDistance(const Point3& p, const Point3& a, const Point3& b, double* fraction = nullptr);
// The derivative of a non-rational NURBS curve of degree 2 or more as a
// B-spline of one degree less (its points are the derivative vectors);
// false for other curves.
bool hodograph(const NurbsCurve& n, NurbsCurve& out);
// First derivative from a side (-1 left, 0 either, +1 right); where it
// vanishes a short chord stands in (its direction alone is meaningful).
Vector3 derivative(const Curve& c, double t, int side);

// Least-squares fit of the free control points of a spline (order, cvCount
// and stored knots) to points at params. cvs holds the current control
// points and receives the fitted ones; fixed ones do not move. With
// periodicCount > 0 control point i stands for i mod periodicCount and cvs
// holds that many. False when the normal equations cannot be solved.
bool fitControlPoints(int order, int cvCount, const std::vector<double>& knots, const std::vector<double>& params,
                      const std::vector<Point3>& points, std::vector<Point3>& cvs, const std::vector<bool>& fixed,
                      int periodicCount);

// The offset of one piece as a function of the piece's parameter.
struct OffsetFn {
    const Curve* curve = nullptr;
    Vector3 normal;
    double distance = 0;

    Point3 operator()(double t) const;
    // One-sided difference: forwards when side >= 1, else backwards.
    Vector3 deriv(double t, int side) const;
};

// The offset stretches of one corner-free piece, in order (exact for lines
// and arcs, else sampled, cleared of loops and fitted by cubics).
std::vector<CurvePtr> offsetPiece(const Curve& piece, double distance, const Vector3& normal, double tol);

// The curve cut at its corners and each piece offset: the offsets that did
// not vanish, each with the corner at its piece's end.
struct CornerOffsets {
    enum class Status { Ok, NoPieces, NothingLeft } status = Status::Ok;
    std::vector<CurvePtr> offsets;
    std::vector<Point3> corners;
    bool smoothLoop = false;  // a closed curve that was one piece without corners
};
CornerOffsets offsetAtCorners(const Curve& c, double distance, const Vector3& normal, double tol);

// The reason an offset's numbers or plane are refused, or empty when they
// are fine.
std::string badOffsetInput(double distance, const Plane& plane, double tol);

}  // namespace gw::crv::detail
