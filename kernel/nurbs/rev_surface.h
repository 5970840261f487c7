// A surface of revolution: a profile curve turned about an axis line.
// Unless transposed, u is the angle direction (parameter t mapped linearly
// onto the angle interval, radians) and v the profile's parameter.
#pragma once

#include <memory>

#include "kernel/base/line.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"

namespace gw {

class RevSurface : public Surface {
public:
    std::unique_ptr<Curve> profile;
    Line axis{Point3(0, 0, 0), Point3(0, 0, 1)};
    Interval angle{0, 6.283185307179586};
    Interval t{0, 6.283185307179586};
    bool transposed = false;

    RevSurface() = default;
    RevSurface(const RevSurface& other);
    RevSurface& operator=(const RevSurface& other);

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<RevSurface>(*this); }
    bool transform(const Xform& xf) override;  // similarity maps only
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    Interval domain(int dir) const override;
    bool setDomain(int dir, double t0, double t1) override;
    int degree(int dir) const override;
    int spanCount(int dir) const override;
    std::vector<double> spanVector(int dir) const override;
    bool evaluate(double u, double v, int derivatives, int side, Vector3* out) const override;
    bool isClosed(int dir) const override;
    bool nurbsForm(NurbsSurface& out) const override;
    bool transpose() override;
    bool reverse(int dir) override;

    static const RevSurface* cast(const Geometry* g) { return dynamic_cast<const RevSurface*>(g); }
};

}  // namespace gw
