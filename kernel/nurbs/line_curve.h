// A straight segment as a curve. Its default domain is [0, length].
#pragma once

#include "kernel/base/line.h"
#include "kernel/nurbs/curve.h"

namespace gw {

// The line holds the shape and t the parametrization, and they vary separately: transform() and
// the end-point setters change only the line, setDomain() only t, while reverse() and trim()
// update both together.
class LineCurve : public Curve {
public:
    Line line;
    // Need not match the line's length, but isValid() requires it finite and increasing.
    Interval t{0, 1};
    // 2 or 3; with 2, both ends must have z = 0. Constructors leave it at 3.
    int dim = 3;

    LineCurve() = default;
    explicit LineCurve(const Line& l);  // domain [0, length] (or [0, 1] when zero length)
    LineCurve(const Point3& a, const Point3& b) : LineCurve(Line(a, b)) {}
    // The domain is stored unchecked; isValid() reports a reversed or empty one.
    LineCurve(const Line& l, const Interval& domain) : line(l), t(domain) {}

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<LineCurve>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    int dimension() const override { return dim; }
    Interval domain() const override { return t; }
    bool setDomain(double t0, double t1) override;
    int degree() const override { return 1; }
    int spanCount() const override { return 1; }
    std::vector<double> spanVector() const override { return {t.t0, t.t1}; }
    bool evaluate(double param, int derivatives, int side, Vector3* out) const override;
    bool isClosed() const override { return false; }
    // The tolerance is ignored because a segment is exactly straight.
    bool isLinear(double) const override { return isValid(); }
    bool isArc(const Plane*, Arc*, double) const override { return false; }
    bool nurbsForm(NurbsCurve& out) const override;
    bool reverse() override;
    bool trim(const Interval& sub) override;
    bool setStartPoint(const Point3& p) override;
    bool setEndPoint(const Point3& p) override;

    // Null when g is null or another kind of object.
    static const LineCurve* cast(const Geometry* g) { return dynamic_cast<const LineCurve*>(g); }
};

}  // namespace gw
