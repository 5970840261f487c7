// OpenCASCADE as the judge of the curve toolkit: our curves handed to it as
// B-splines of the same shape and domain.
#pragma once

#include <Geom_BSplineCurve.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <gp_Pnt.hxx>

#include <memory>
#include <vector>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw::testing {

// The full knot vector (ours plus one more copy of each end knot) as
// distinct values with multiplicities, Euclidean poles, separate weights.
inline Handle(Geom_BSplineCurve) toOcc(const Curve& curve) {
    const NurbsCurve c = crv::nurbsOf(curve);
    std::vector<double> full;
    full.push_back(c.knot(0));
    for (int i = 0; i < c.knotCount(); ++i) full.push_back(c.knot(i));
    full.push_back(c.knot(c.knotCount() - 1));
    std::vector<double> distinct;
    std::vector<int> mult;
    for (double k : full) {
        if (!distinct.empty() && distinct.back() == k)
            ++mult.back();
        else {
            distinct.push_back(k);
            mult.push_back(1);
        }
    }
    TColStd_Array1OfReal knots(1, int(distinct.size()));
    TColStd_Array1OfInteger mults(1, int(mult.size()));
    for (size_t i = 0; i < distinct.size(); ++i) {
        knots(int(i) + 1) = distinct[i];
        mults(int(i) + 1) = mult[i];
    }
    TColgp_Array1OfPnt poles(1, c.cvCount());
    TColStd_Array1OfReal weights(1, c.cvCount());
    for (int i = 0; i < c.cvCount(); ++i) {
        const Point3 p = c.cvPoint(i);
        poles(i + 1) = gp_Pnt(p.x, p.y, p.z);
        weights(i + 1) = c.weight(i);
    }
    if (c.isRational()) return new Geom_BSplineCurve(poles, weights, knots, mults, c.degree(), false, false);
    return new Geom_BSplineCurve(poles, knots, mults, c.degree(), false);
}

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
