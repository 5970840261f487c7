// A chain of straight segments as a curve. Vertex i sits at parameter t[i];
// a polyline built from points alone gets 0, 1, 2, ... A closed polyline
// repeats its first point exactly as its last.
#pragma once

#include <vector>

#include "kernel/nurbs/curve.h"

namespace gw {

class PolylineCurve : public Curve {
public:
    std::vector<Point3> points;
    std::vector<double> t;  // one increasing parameter per point
    int dim = 3;

    PolylineCurve() = default;
    explicit PolylineCurve(std::vector<Point3> pts);  // parameters 0, 1, 2, ...
    PolylineCurve(std::vector<Point3> pts, std::vector<double> params) : points(std::move(pts)), t(std::move(params)) {}

    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<PolylineCurve>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;  // 2+ points, increasing parameters, finite

    int dimension() const override { return dim; }
    Interval domain() const override;
    bool setDomain(double t0, double t1) override;
    int degree() const override { return 1; }
    int spanCount() const override { return int(points.size()) - 1; }
    std::vector<double> spanVector() const override { return t; }
    bool evaluate(double param, int derivatives, int side, Vector3* out) const override;
    bool isClosed() const override;  // 4+ points and last == first
    bool nurbsForm(NurbsCurve& out) const override;  // degree 1, knots = parameters
    bool reverse() override;
    bool trim(const Interval& sub) override;
    bool setStartPoint(const Point3& p) override;
    bool setEndPoint(const Point3& p) override;

    size_t pointCount() const { return points.size(); }

    static const PolylineCurve* cast(const Geometry* g) { return dynamic_cast<const PolylineCurve*>(g); }
};

}  // namespace gw
