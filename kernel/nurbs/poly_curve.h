// A chain of curves joined end to start. Segment i covers parameters
// [t[i], t[i+1]] of the chain, mapped linearly onto its own domain.
#pragma once

#include <memory>
#include <vector>

#include "kernel/nurbs/curve.h"

namespace gw {

class PolyCurve : public Curve {
public:
    PolyCurve() = default;
    PolyCurve(const PolyCurve& other);
    PolyCurve& operator=(const PolyCurve& other);
    PolyCurve(PolyCurve&&) = default;
    PolyCurve& operator=(PolyCurve&&) = default;

    // Appends a segment; its chain domain follows on with the segment's own
    // domain length. False for an invalid segment.
    bool append(std::unique_ptr<Curve> segment);
    int count() const { return int(segments_.size()); }
    const Curve* segmentCurve(int i) const;
    Curve* segmentCurve(int i);
    const std::vector<double>& segmentParameters() const { return t_; }
    // Segment holding chain parameter param (the later one at a joint when
    // side >= 0, the earlier one when side < 0), or -1.
    int segmentIndex(double param, int side) const;

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<PolyCurve>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    int dimension() const override;
    Interval domain() const override;
    bool setDomain(double t0, double t1) override;
    int degree() const override;  // the highest segment degree
    int spanCount() const override;
    std::vector<double> spanVector() const override;
    bool evaluate(double param, int derivatives, int side, Vector3* out) const override;
    bool nurbsForm(NurbsCurve& out) const override;
    bool reverse() override;
    bool trim(const Interval& sub) override;
    bool setStartPoint(const Point3& p) override;
    bool setEndPoint(const Point3& p) override;

    static const PolyCurve* cast(const Geometry* g) { return dynamic_cast<const PolyCurve*>(g); }

private:
    std::vector<std::unique_ptr<Curve>> segments_;
    std::vector<double> t_;  // count() + 1 breaks
};

}  // namespace gw
