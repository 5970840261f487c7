// gw::Curve: the interface every curve kind answers (line, arc, polyline,
// NURBS, poly-curve). Parameters are the curve's own, within domain().
#pragma once

#include <memory>
#include <vector>

#include "kernel/base/interval.h"
#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/nurbs/geometry.h"

namespace gw {

class NurbsCurve;
struct Arc;

class Curve : public Geometry {
public:
    ObjectType objectType() const override { return ObjectType::Curve; }

    // 3 for space curves; 2 for trim curves in a surface's parameter plane
    // (their points have z = 0).
    virtual int dimension() const { return 3; }
    virtual Interval domain() const = 0;
    // Reparameterizes linearly onto [t0, t1]; false when t0 >= t1.
    virtual bool setDomain(double t0, double t1) = 0;
    virtual int degree() const = 0;
    // The number of smooth pieces and their breaks (spanCount() + 1
    // increasing parameters from the domain's start to its end).
    virtual int spanCount() const = 0;
    virtual std::vector<double> spanVector() const = 0;

    // Point (out[0], as a vector from the origin) and derivatives out[1..n]
    // at t. side < 0 takes the limit from the left at a span break, side > 0
    // from the right, 0 from the right except at the domain's end. False
    // when the curve cannot be evaluated there.
    virtual bool evaluate(double t, int derivatives, int side, Vector3* out) const = 0;
    virtual Point3 pointAt(double t) const;
    Point3 pointAtStart() const { return pointAt(domain().t0); }
    Point3 pointAtEnd() const { return pointAt(domain().t1); }
    bool ev1Der(double t, Point3& p, Vector3& d1, int side = 0) const;
    bool ev2Der(double t, Point3& p, Vector3& d1, Vector3& d2, int side = 0) const;
    // Unit tangent (from the second derivative where the first vanishes);
    // zero when undefined.
    Vector3 tangentAt(double t) const;
    // Curvature vector: towards the centre of curvature, length 1 / radius.
    Vector3 curvatureAt(double t) const;
    // The first parameter in (t0, t1) where the tangent direction jumps:
    // the unit tangents from the two sides meet with a cosine below
    // cosAngle (the default is one degree). False when there is none.
    bool nextG1Discontinuity(double t0, double t1, double& t, double cosAngle = 0.9998476951563913) const;
    // The box of the curve itself (not of its control points), of the curve
    // moved by xf when given; grown from box when grow is set and box is
    // valid. False when the curve cannot be evaluated.
    bool tightBoundingBox(BoundingBox& box, bool grow = false, const Xform* xf = nullptr) const;

    // Start and end coincide (within kZeroTolerance relative to the curve's
    // size) and the curve is not a single point or a doubled-back segment.
    virtual bool isClosed() const;
    virtual bool isPeriodic() const { return false; }
    // Straight within tolerance (every sample within tolerance of the chord).
    virtual bool isLinear(double tolerance = kZeroTolerance) const;
    // An arc or circle within tolerance; when plane is given the arc must lie
    // in it. The arc found is written to arc when given.
    virtual bool isArc(const Plane* plane = nullptr, Arc* arc = nullptr, double tolerance = kZeroTolerance) const;
    // Lies in a plane within tolerance; the plane found is written when given.
    virtual bool isPlanar(Plane* plane = nullptr, double tolerance = kZeroTolerance) const;

    // The exact NURBS form over the whole domain (same shape, same domain).
    virtual bool nurbsForm(NurbsCurve& out) const = 0;
    // Same shape, opposite direction; the domain is mirrored ([-t1, -t0]).
    virtual bool reverse() = 0;
    // Keeps the part over sub (inside the domain, non-empty).
    virtual bool trim(const Interval& sub) = 0;
    // Two pieces meeting at t, strictly inside the domain.
    virtual bool split(double t, std::unique_ptr<Curve>& left, std::unique_ptr<Curve>& right) const;
    // Moves the start or end point, changing the curve near that end only.
    virtual bool setStartPoint(const Point3& p) = 0;
    virtual bool setEndPoint(const Point3& p) = 0;

    std::unique_ptr<Curve> duplicateCurve() const;

    // The curve kind behind a Geometry pointer (null when it is no curve).
    static const Curve* cast(const Geometry* g);
    static Curve* cast(Geometry* g);
};

}  // namespace gw
