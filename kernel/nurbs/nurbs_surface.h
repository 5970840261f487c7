// Tensor-product NURBS surfaces, stored as model files store them: in each
// direction order + cvCount - 2 knots; rational CVs homogeneous
// (x*w, y*w, z*w, w); CV (i, j) with i along u and j along v.
#pragma once

#include <vector>

#include "kernel/nurbs/surface.h"

namespace gw {

class NurbsCurve;

class NurbsSurface : public Surface {
public:
    NurbsSurface() = default;
    // Room for cvCountU x cvCountV CVs (zero, weights 1), knots zero.
    NurbsSurface(int dimension, bool rational, int orderU, int orderV, int cvCountU, int cvCountV);

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<NurbsSurface>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    Interval domain(int dir) const override;
    bool setDomain(int dir, double t0, double t1) override;
    int degree(int dir) const override { return order_[dir] - 1; }
    int spanCount(int dir) const override;
    std::vector<double> spanVector(int dir) const override;
    bool evaluate(double u, double v, int derivatives, int side, Vector3* out) const override;
    bool isPeriodic(int dir) const override;
    bool nurbsForm(NurbsSurface& out) const override;
    bool transpose() override;
    bool reverse(int dir) override;

    int dimension() const { return dim_; }
    bool isRational() const { return rational_; }
    int order(int dir) const { return order_[dir]; }
    int cvCount(int dir) const { return cvCount_[dir]; }
    int knotCount(int dir) const { return order_[dir] + cvCount_[dir] - 2; }
    int cvSize() const { return dim_ + (rational_ ? 1 : 0); }
    std::vector<double>& knots(int dir) { return knots_[dir]; }
    const std::vector<double>& knots(int dir) const { return knots_[dir]; }

    Point3 cvPoint(int i, int j) const;
    void cvHomogeneous(int i, int j, double out[4]) const;
    double weight(int i, int j) const;
    void setCV(int i, int j, const Point3& p);  // keeps the CV's weight
    void setCVHomogeneous(int i, int j, const double hw[4]);
    bool makeRational();

    // Uniform knots spaced by delta (periodic form: the first and last
    // degree CVs in that direction must repeat) or clamped uniform knots.
    bool makeClampedUniformKnotVector(int dir, double delta = 1.0);
    bool makePeriodicUniformKnotVector(int dir, double delta = 1.0);
    bool clampEnd(int dir, int end);  // end: 0 start, 1 end, 2 both
    bool insertKnot(int dir, double t, int multiplicity = 1);
    bool increaseDegree(int dir, int desiredDegree);
    // The iso-curve at a fixed parameter of the other direction: dir 0 gives
    // the curve along u at v = c.
    bool isoCurve(int dir, double c, NurbsCurve& out) const;

    static const NurbsSurface* cast(const Geometry* g) { return dynamic_cast<const NurbsSurface*>(g); }

private:
    int dim_ = 3;
    bool rational_ = false;
    int order_[2] = {0, 0};
    int cvCount_[2] = {0, 0};
    std::vector<double> knots_[2];
    std::vector<double> cv_;  // (i * cvCount_[1] + j) * cvSize()
};

}  // namespace gw
