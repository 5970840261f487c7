// Non-uniform rational B-spline curves in the form model files store them.
//
// Conventions that files and callers see:
// - The knot vector holds order + cvCount - 2 values: the full clamped
//   sequence without its first and last knot (a clamped cubic with 4 CVs has
//   knots {0, 0, 0, 1, 1, 1}).
// - Rational CVs are stored homogeneous: (x*w, y*w, z*w, w). A non-rational
//   curve has no weights (w = 1).
// - A periodic curve repeats its first `degree` CVs at the end.
// - dimension is 2 (trim curves, z = 0) or 3.
#pragma once

#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/interval.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/curve.h"

namespace gw {

class NurbsCurve : public Curve {
public:
    NurbsCurve() = default;
    // A curve with room for cvCount CVs, all zero (weights 1), knots zero.
    NurbsCurve(int dimension, bool rational, int order, int cvCount);

    // --- construction ---
    // Clamped uniform knots: degree copies of 0, then 1, 2, ..., then degree
    // copies of the end, scaled by knotDelta. False for too few points.
    static bool makeClampedUniform(NurbsCurve& out, int dimension, int order, const std::vector<Point3>& points,
                                   double knotDelta = 1.0);
    // Periodic uniform: pointCount + degree CVs (the last degree repeat the
    // first), knots spaced by knotDelta, domain [0, pointCount * knotDelta].
    // False when there are too few points for the order.
    static bool makePeriodicUniform(NurbsCurve& out, int dimension, int order, const std::vector<Point3>& points,
                                    double knotDelta = 1.0);

    // --- storage ---
    bool isRational() const { return rational_; }
    int order() const { return order_; }
    int cvCount() const { return cvCount_; }
    int knotCount() const { return order_ + cvCount_ - 2; }
    // Doubles per CV: dimension, plus the weight when rational.
    int cvSize() const { return dim_ + (rational_ ? 1 : 0); }

    std::vector<double>& knots() { return knots_; }
    const std::vector<double>& knots() const { return knots_; }
    double knot(int i) const { return knots_[i]; }
    // Number of knots equal to knot i (counting both ways from i).
    int knotMultiplicity(int i) const;
    // The Greville abscissa of CV i: the average of the degree knots
    // i .. i + degree - 1, the parameter where CV i pulls hardest.
    double grevilleAbscissa(int i) const;
    std::vector<double> grevilleAbscissae() const;

    // CV i as a Euclidean point (homogeneous coordinates divided by w).
    Point3 cvPoint(int i) const;
    // CV i homogeneous: x*w, y*w, z*w, w (w = 1 when not rational).
    void cvHomogeneous(int i, double out[4]) const;
    double weight(int i) const;
    // Sets CV i from a Euclidean point, keeping its weight (homogeneous
    // coordinates are scaled by it).
    void setCV(int i, const Point3& p);
    // Sets CV i from homogeneous coordinates; on a non-rational curve w must be 1
    // (else the curve is made rational first).
    void setCVHomogeneous(int i, const double hw[4]);
    bool makeRational();
    // Drops the weights when they are all 1 (within 1e-14).
    bool makeNonRational();
    const std::vector<double>& cvData() const { return cv_; }
    std::vector<double>& cvData() { return cv_; }

    // --- the Geometry and Curve interface ---
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<NurbsCurve>(*this); }
    int dimension() const override { return dim_; }
    int degree() const override { return order_ - 1; }
    bool nurbsForm(NurbsCurve& out) const override;  // a copy
    // Moves the end CV of a clamped end (clamping it first).
    bool setStartPoint(const Point3& p) override;
    bool setEndPoint(const Point3& p) override;
    using Curve::split;

    // --- queries ---
    bool isValid() const override;
    Interval domain() const override;
    bool setDomain(double t0, double t1) override;
    // Number of non-empty knot spans in the domain, and their breaks
    // (spanCount() + 1 increasing values).
    int spanCount() const override;
    std::vector<double> spanVector() const override;
    bool isPeriodic() const override;
    // Closed when the start and end points coincide (within 1e-12 relative to
    // the curve's size) and the curve is not a point.
    bool isClosed() const override;
    bool isClamped(int end = 2) const;  // end: 0 start, 1 end, 2 both

    // --- evaluation ---
    // Point and derivatives at t: out[0] the point (as a vector from the
    // origin), out[k] the k-th derivative, k <= derivatives. side < 0
    // evaluates from the left at a knot, side > 0 from the right, 0 either
    // (from the right, except at the domain's end). Parameters outside the
    // domain evaluate the end span's polynomial. False on an invalid curve.
    bool evaluate(double t, int derivatives, int side, Vector3* out) const override;
    Point3 pointAt(double t) const override;  // a fast path for low degrees
    // Index of the span holding t (into knots: knot[span + degree - 1] <= t <
    // knot[span + degree]) for the given side.
    int spanIndex(double t, int side) const;

    // --- editing ---
    bool reverse() override;
    bool transform(const Xform& xf) override;
    // Box around the curve (tight enough for pruning: the CV hull).
    BoundingBox boundingBox() const override;
    // Inserts knot t with the given multiplicity without changing the shape;
    // t must lie strictly inside the domain and the result multiplicity must
    // not exceed the degree.
    bool insertKnot(double t, int multiplicity = 1);
    bool increaseDegree(int desiredDegree);
    // Makes the curve clamped (knots of full multiplicity) at one or both
    // ends without changing its shape on the domain; end: 0, 1 or 2.
    bool clampEnd(int end);
    // Keeps the part over the sub-interval (clamped at the new ends).
    bool trim(const Interval& sub) override;
    bool split(double t, NurbsCurve& left, NurbsCurve& right) const;
    // Appends a curve whose start coincides with this curve's end; degrees
    // and rationality are matched first. The appended domain follows on.
    bool append(const NurbsCurve& other);
    // Extends to a wider domain by continuing the end spans' polynomials.
    bool extend(const Interval& wider);

    static const NurbsCurve* cast(const Geometry* g) { return dynamic_cast<const NurbsCurve*>(g); }
    static NurbsCurve* cast(Geometry* g) { return dynamic_cast<NurbsCurve*>(g); }

private:
    int dim_ = 3;
    bool rational_ = false;
    int order_ = 0;
    int cvCount_ = 0;
    std::vector<double> knots_;  // order + cvCount - 2 values
    std::vector<double> cv_;     // cvCount * cvSize() values
};

}  // namespace gw
