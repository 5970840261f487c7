// gw::Surface: the interface every surface kind answers (NURBS, plane,
// revolution, extrusion). Direction 0 is u, 1 is v.
#pragma once

#include <memory>
#include <vector>

#include "kernel/base/interval.h"
#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/nurbs/geometry.h"

namespace gw {

class NurbsSurface;
class Brep;
class Curve;

// Which side of the parameter rectangle, or which iso direction, a curve in
// a surface's parameter plane runs along.
enum class TrimIso { None, X, Y, West, South, East, North };

struct Sphere {
    Point3 center;
    double radius = 0;
};

class Surface : public Geometry {
public:
    ObjectType objectType() const override { return ObjectType::Surface; }

    virtual Interval domain(int dir) const = 0;
    virtual bool setDomain(int dir, double t0, double t1) = 0;
    virtual int degree(int dir) const = 0;
    virtual int spanCount(int dir) const = 0;
    virtual std::vector<double> spanVector(int dir) const = 0;

    // Point and partial derivatives at (u, v). out receives, in order, the
    // point (as a vector from the origin), then for each order k = 1..n the
    // k + 1 partials d^k / du^(k-i) dv^i (i = 0..k): for n = 2 that is
    // P, Su, Sv, Suu, Suv, Svv. side is a quadrant at span breaks: 0 or 1
    // from above in u and v, 2 below in u, 3 below in both, 4 below in v.
    // False when the surface cannot be evaluated there.
    virtual bool evaluate(double u, double v, int derivatives, int side, Vector3* out) const = 0;
    Point3 pointAt(double u, double v) const;
    bool ev1Der(double u, double v, Point3& p, Vector3& du, Vector3& dv) const;
    // Unit normal Su x Sv; where that vanishes (a pole) it is found from the
    // second partials; zero when undefined.
    Vector3 normalAt(double u, double v) const;

    virtual bool isClosed(int dir) const;
    virtual bool isPeriodic(int) const { return false; }
    virtual bool isPlanar(Plane* plane = nullptr, double tolerance = kZeroTolerance) const;
    virtual bool isSphere(Sphere* sphere = nullptr, double tolerance = 0.001) const;
    // The iso kind of a 2-D curve (x = u, y = v) over sub (its whole domain
    // when null): constant u gives X, or West / East on the domain's sides;
    // constant v gives Y, or South / North.
    TrimIso isIsoparametric(const Curve& curve2d, const Interval* sub = nullptr) const;
    // The box of the surface itself (not of its control points), of the
    // surface moved by xf when given; grown from box when grow is set and
    // box is valid. False when the surface cannot be evaluated.
    bool tightBoundingBox(BoundingBox& box, bool grow = false, const Xform* xf = nullptr) const;

    // The exact NURBS form (same shape, same domains).
    virtual bool nurbsForm(NurbsSurface& out) const = 0;
    // A B-rep of one face on a copy of this surface, untrimmed; null on failure.
    virtual std::unique_ptr<Brep> brepForm() const;
    // Swaps u and v.
    virtual bool transpose() = 0;
    // Reverses direction dir (its domain is mirrored).
    virtual bool reverse(int dir) = 0;

    std::unique_ptr<Surface> duplicateSurface() const;
    static const Surface* cast(const Geometry* g);
    static Surface* cast(Geometry* g);
};

}  // namespace gw
