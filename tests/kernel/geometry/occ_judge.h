// OpenCASCADE as the judge of the curve toolkit: our curves handed to it as
// B-splines of the same shape and domain.
#pragma once

#include <memory>
#include <vector>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "tests/kernel/nurbs/occ_convert.h"

namespace gw::testing {

inline Handle(Geom_BSplineCurve) toOcc(const Curve& curve) { return toOccCurve(crv::nurbsOf(curve)); }

// The curve kinds the judge sees: clamped, rational, periodic and an arc.
struct JudgedCurve {
    const char* name;
    std::shared_ptr<Curve> curve;
};

inline std::vector<JudgedCurve> judgedCurves() {
    std::vector<JudgedCurve> out;
    {
        auto c = std::make_shared<NurbsCurve>();
        NurbsCurve::makeClampedUniform(*c, 3, 4,
                                       {{0, 0, 0}, {2, 3, 0}, {5, -1, 1}, {8, 4, 0}, {11, 0, -1}, {13, 2, 0}});
        out.push_back({"clamped cubic", c});
    }
    {
        // A rational quadratic: a quarter circle of radius 5 with one heavier middle weight.
        auto c = std::make_shared<NurbsCurve>(3, true, 3, 4);
        c->knots() = {0, 0, 1, 2, 2};
        const Point3 pts[4] = {{5, 0, 0}, {5, 5, 0}, {0, 5, 1}, {-4, 6, 0}};
        const double w[4] = {1, 0.7, 1.6, 1};
        for (int i = 0; i < 4; ++i) {
            const double h[4] = {pts[i].x * w[i], pts[i].y * w[i], pts[i].z * w[i], w[i]};
            c->setCVHomogeneous(i, h);
        }
        out.push_back({"rational quadratic", c});
    }
    {
        auto c = std::make_shared<NurbsCurve>();
        NurbsCurve::makePeriodicUniform(*c, 3, 4, {{0, 0, 0}, {6, -1, 0}, {9, 4, 1}, {5, 9, 0}, {-1, 6, -1}});
        out.push_back({"periodic cubic", c});
    }
    {
        Arc a(Circle(Plane(Point3(1, 2, 0), Vector3(0.3, 0.1, 1)), 4), Interval(0.3, 4.2));
        out.push_back({"arc", std::make_shared<ArcCurve>(a)});
    }
    return out;
}

}  // namespace gw::testing
