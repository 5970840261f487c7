// Our NURBS curves and surfaces handed to OpenCASCADE, the reference the
// tests judge against. OpenCASCADE wants each full knot vector (ours plus
// one more copy of each end knot) as distinct values with multiplicities,
// and Euclidean poles with separate weights. It accepts unclamped and
// periodic-shaped knots as an ordinary non-periodic B-spline with the same
// domain.
#pragma once

#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Pnt.hxx>

#include <vector>

#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw::testing {

struct OccKnots {
    TColStd_Array1OfReal knots;
    TColStd_Array1OfInteger mults;
};

inline OccKnots occKnots(const std::vector<double>& k) {
    std::vector<double> full;
    full.push_back(k.front());
    full.insert(full.end(), k.begin(), k.end());
    full.push_back(k.back());
    std::vector<double> distinct;
    std::vector<int> mult;
    for (double x : full) {
        if (!distinct.empty() && distinct.back() == x)
            ++mult.back();
        else {
            distinct.push_back(x);
            mult.push_back(1);
        }
    }
    OccKnots r{TColStd_Array1OfReal(1, int(distinct.size())), TColStd_Array1OfInteger(1, int(mult.size()))};
    for (size_t i = 0; i < distinct.size(); ++i) {
        r.knots(int(i) + 1) = distinct[i];
        r.mults(int(i) + 1) = mult[i];
    }
    return r;
}

inline Handle(Geom_BSplineCurve) toOccCurve(const NurbsCurve& c) {
    const OccKnots k = occKnots(c.knots());
    TColgp_Array1OfPnt poles(1, c.cvCount());
    TColStd_Array1OfReal weights(1, c.cvCount());
    for (int i = 0; i < c.cvCount(); ++i) {
        const Point3 p = c.cvPoint(i);
        poles(i + 1) = gp_Pnt(p.x, p.y, p.z);
        weights(i + 1) = c.weight(i);
    }
    if (c.isRational()) return new Geom_BSplineCurve(poles, weights, k.knots, k.mults, c.degree(), false, false);
    return new Geom_BSplineCurve(poles, k.knots, k.mults, c.degree(), false);
}

inline Handle(Geom_BSplineSurface) toOccSurface(const NurbsSurface& s) {
    const OccKnots ku = occKnots(s.knots(0)), kv = occKnots(s.knots(1));
    TColgp_Array2OfPnt poles(1, s.cvCount(0), 1, s.cvCount(1));
    TColStd_Array2OfReal weights(1, s.cvCount(0), 1, s.cvCount(1));
    for (int i = 0; i < s.cvCount(0); ++i)
        for (int j = 0; j < s.cvCount(1); ++j) {
            const Point3 p = s.cvPoint(i, j);
            poles(i + 1, j + 1) = gp_Pnt(p.x, p.y, p.z);
            weights(i + 1, j + 1) = s.weight(i, j);
        }
    if (s.isRational())
        return new Geom_BSplineSurface(poles, weights, ku.knots, kv.knots, ku.mults, kv.mults, s.degree(0),
                                       s.degree(1));
    return new Geom_BSplineSurface(poles, ku.knots, kv.knots, ku.mults, kv.mults, s.degree(0), s.degree(1));
}

}  // namespace gw::testing
