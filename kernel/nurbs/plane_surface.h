// A rectangle of a plane: S(u, v) = origin + x * s(u) + y * s(v), where the
// extents give plane coordinates and the domains map linearly onto them.
#pragma once

#include "kernel/nurbs/surface.h"

namespace gw {

class PlaneSurface : public Surface {
public:
    Plane plane;
    Interval extents[2]{{0, 1}, {0, 1}};  // plane coordinates along x and y
    Interval domains[2]{{0, 1}, {0, 1}};

    PlaneSurface() = default;
    // Extents and domains both [x0, x1] x [y0, y1] of plane coordinates.
    PlaneSurface(const Plane& p, const Interval& x, const Interval& y)
        : plane(p), extents{x, y}, domains{x, y} {}

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<PlaneSurface>(*this); }
    bool transform(const Xform& xf) override;  // affine maps (the rectangle may shear: refused)
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    Interval domain(int dir) const override { return domains[dir]; }
    bool setDomain(int dir, double t0, double t1) override;
    int degree(int) const override { return 1; }
    int spanCount(int) const override { return 1; }
    std::vector<double> spanVector(int dir) const override { return {domains[dir].t0, domains[dir].t1}; }
    bool evaluate(double u, double v, int derivatives, int side, Vector3* out) const override;
    bool isClosed(int) const override { return false; }
    bool isPlanar(Plane* out, double tolerance) const override;
    bool nurbsForm(NurbsSurface& out) const override;  // bilinear, 2 x 2 CVs
    bool transpose() override;
    bool reverse(int dir) override;

    static const PlaneSurface* cast(const Geometry* g) { return dynamic_cast<const PlaneSurface*>(g); }
};

}  // namespace gw
