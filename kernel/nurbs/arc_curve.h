// A circle or arc as a curve. Its default domain is the arc's angle
// interval in radians. The NURBS form is degree 2 and rational, one
// rational quadratic piece per quarter turn (or less), clamped, with the
// closing control point equal to the first for a full circle.
#pragma once

#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/curve.h"

namespace gw {

class ArcCurve : public Curve {
public:
    Arc arc;
    Interval t{0, 6.283185307179586};
    int dim = 3;

    ArcCurve() = default;
    explicit ArcCurve(const Arc& a) : arc(a), t(a.angle) {}
    explicit ArcCurve(const Circle& c) : ArcCurve(Arc(c, Interval(0, 6.283185307179586))) {}
    ArcCurve(const Arc& a, const Interval& domain) : arc(a), t(domain) {}

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<ArcCurve>(*this); }
    bool transform(const Xform& xf) override;  // similarity maps only
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    int dimension() const override { return dim; }
    Interval domain() const override { return t; }
    bool setDomain(double t0, double t1) override;
    int degree() const override { return 2; }
    int spanCount() const override { return 1; }
    std::vector<double> spanVector() const override { return {t.t0, t.t1}; }
    bool evaluate(double param, int derivatives, int side, Vector3* out) const override;
    bool isClosed() const override { return arc.isCircle(); }
    bool isLinear(double) const override { return false; }
    bool isArc(const Plane* plane, Arc* out, double tolerance) const override;
    bool isPlanar(Plane* plane, double tolerance) const override;
    // Same domain, end points and points at the piece joints (its span
    // breaks); between joints a rational quadratic is not angle-linear, so a
    // parameter gives another point of the same circle.
    bool nurbsForm(NurbsCurve& out) const override;
    bool reverse() override;
    bool trim(const Interval& sub) override;
    bool setStartPoint(const Point3&) override { return false; }
    bool setEndPoint(const Point3&) override { return false; }

    bool isCircle() const { return arc.isCircle(); }
    // Parameter of an arc angle and back (the domain maps linearly onto the angle).
    double angleAt(double param) const;
    double parameterAtAngle(double angle) const;

    static const ArcCurve* cast(const Geometry* g) { return dynamic_cast<const ArcCurve*>(g); }
};

}  // namespace gw
