/*
 * Checks refitting a curve with a chosen degree and number of control points, the least-squares
 * solver beneath it, and polygons made from curves. Open input must keep its ends and gain a
 * domain as long as the curve; closed input must turn periodic. Closeness is measured by
 * maxDeviation, and the solver is checked by building and solving the same problem densely in the
 * test. The polygon tests cover closure, containment and distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/nurbs_basis.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/geometry/occ_judge.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// One-sided: it samples from and takes the largest distance to the nearest point of to, so parts
// of to that from does not come near go unnoticed. Call it both ways round for a two-sided bound.
double maxDeviation(const Curve& from, const Curve& to) {
    double worst = 0;
    for (const auto& s : crv::sample(from, 1e-4, 8)) {
        double d;
        crv::closestParam(to, s.point, &d);
        worst = std::max(worst, d);
    }
    return worst;
}

TEST(CurveRebuild, RefusesBadCounts) {
    const LineCurve line(Point3(0, 0, 0), Point3(3, 0, 0));
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    struct Case {
        const Curve* c;
        int count, degree;
        const char* message;
    } cases[] = {
        {&line, 5, 0, "degree must be 1 to 11"},
        {&line, 20, 12, "degree must be 1 to 11"},
        {&line, 3, 3, "need at least degree + 1 control points"},
        {&circle, 2, 1, "need at least degree + 1 control points"},
        {&line, 1001, 3, "at most 1000 control points"},
    };
    // Two control points of degree 1 satisfy degree + 1 = 2, and an open line accepts them in the
    // next test, but the closed circle is refused: closed curves need more.
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(crv::rebuild(*k.c, k.count, k.degree, err), nullptr);
        EXPECT_EQ(err, k.message) << k.count << " " << k.degree;
    }
    std::string err;
    EXPECT_NE(crv::rebuild(line, 12, 11, err), nullptr) << err;
}

TEST(CurveRebuild, OpenKeepsEndsAndArcLengthDomain) {
    std::string err;
    const LineCurve line(Point3(1, 2, 3), Point3(4, 6, 3));
    auto seg = crv::rebuild(line, 2, 1, err);
    ASSERT_TRUE(seg) << err;
    EXPECT_EQ(seg->pointAtStart(), line.pointAtStart());
    EXPECT_EQ(seg->pointAtEnd(), line.pointAtEnd());

    for (const auto& jc : testing::judgedCurves()) {
        if (jc.curve->isClosed()) continue;
        auto r = crv::rebuild(*jc.curve, 30, 3, err);
        ASSERT_TRUE(r) << jc.name << err;
        EXPECT_EQ(r->cvCount(), 30);
        EXPECT_EQ(r->pointAtStart(), jc.curve->pointAtStart()) << jc.name;
        EXPECT_NEAR(distance(r->pointAtEnd(), jc.curve->pointAtEnd()), 0, 1e-12) << jc.name;
        EXPECT_NEAR(r->domain().length(), crv::length(*jc.curve), 1e-12) << jc.name;
        EXPECT_LT(maxDeviation(*jc.curve, *r), 5e-3) << jc.name;
    }
}

TEST(CurveRebuild, ClosedBecomesPeriodic) {
    std::string err;
    const ArcCurve circle(Circle(Point3(0, 0, 0), 5));
    auto r = crv::rebuild(circle, 16, 3, err);
    ASSERT_TRUE(r) << err;
    EXPECT_TRUE(r->isPeriodic());
    // A periodic cubic repeats its first three control points at the end, hence 16 + 3 = 19; the
    // copies must match or the curve would not close smoothly.
    ASSERT_EQ(r->cvCount(), 19);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->cvPoint(16 + i), r->cvPoint(i));
    EXPECT_LT(maxDeviation(circle, *r), 2e-3);
    EXPECT_LT(maxDeviation(*r, circle), 2e-3);
}

TEST(CurveRebuild, ClosedSquareAsPolylineFollowsItRoughly) {
    std::string err;
    const PolylineCurve sq({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}});
    auto r = crv::rebuild(sq, 40, 3, err);
    ASSERT_TRUE(r) << err;
    EXPECT_TRUE(r->isPeriodic());
    // Measured from the rebuilt curve to the square, so how far the smooth curve stays from the
    // square's sharp corners is not bounded here.
    EXPECT_LT(maxDeviation(*r, sq), 0.05);
}

// The banded solve of a periodic fit gives what the plain dense normal
// equations, solved by elimination with pivoting, give.
TEST(CurveRebuild, PeriodicBandSolveMatchesDenseElimination) {
    // Nine free control points, and 9 + 4 - 1 = 12 stored ones, the last three repeating the first
    // three.
    const int count = 9, order = 4, cvCount = count + order - 1;
    NurbsCurve shape;
    std::vector<Point3> start;
    for (int i = 0; i < count; ++i) start.push_back({std::cos(i * 0.7) * 3, std::sin(i * 0.7) * 2, 0.1 * i});
    ASSERT_TRUE(NurbsCurve::makePeriodicUniform(shape, 3, order, start));
    std::vector<double> params;
    std::vector<Point3> pts;
    for (int l = 0; l < 97; ++l) {
        // Dividing by 97 stops short of 1, so the seam, which is both start and end, gets one
        // sample and not two.
        const double t = shape.domain().parameterAt(l / 97.0);
        params.push_back(t);
        pts.push_back({5 * std::cos(t), 4 * std::sin(t * 1.3), std::sin(3 * t)});
    }
    std::vector<Point3> cvs = start;
    ASSERT_TRUE(crv::detail::fitControlPoints(order, cvCount, shape.knots(), params, pts, cvs, {}, count));

    std::vector<std::vector<double>> A(count, std::vector<double>(count, 0.0));
    std::vector<Vector3> b(count);
    for (size_t l = 0; l < params.size(); ++l) {
        const int s = nurbs::spanIndex(order, cvCount, shape.knots().data(), params[l]);
        double n[4];
        nurbs::basisValues(order, shape.knots().data() + s, params[l], n);
        for (int k = 0; k < order; ++k) {
            // At most four basis functions are non-zero at a parameter. Taking indices modulo
            // count folds the repeated control points onto the free ones: index 10 adds to row 1.
            b[(s + k) % count] += pts[l].asVector() * n[k];
            for (int k2 = 0; k2 < order; ++k2) A[(s + k) % count][(s + k2) % count] += n[k] * n[k2];
        }
    }
    double maxDiag = 0;
    for (int r = 0; r < count; ++r) maxDiag = std::max(maxDiag, A[r][r]);
    // A tiny weight, relative to the largest diagonal entry and at least 1e-12, pulls the solution
    // towards the start points. It keeps a row without samples solvable.
    const double lambda = std::max(1e-10 * maxDiag, 1e-12);
    for (int r = 0; r < count; ++r) {
        A[r][r] += lambda;
        b[r] += start[r].asVector() * lambda;
    }
    for (int c = 0; c < count; ++c) {
        int piv = c;
        for (int r = c + 1; r < count; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        std::swap(A[c], A[piv]);
        std::swap(b[c], b[piv]);
        for (int r = c + 1; r < count; ++r) {
            // The factor is taken before the loop below, which overwrites A[r][c] at k = c.
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < count; ++k) A[r][k] -= f * A[c][k];
            b[r] -= b[c] * f;
        }
    }
    for (int r = count - 1; r >= 0; --r) {
        for (int k = r + 1; k < count; ++k) b[r] -= b[k] * A[r][k];
        b[r] /= A[r][r];
    }
    for (int i = 0; i < count; ++i) EXPECT_NEAR(distance(cvs[i], Point3(b[i])), 0, 1e-9) << i;
}

TEST(CurvePolygon, PolygonOfCurves) {
    const PolylineCurve sq({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}, {1, 1, 0}});
    const Plane plane(Point3(1, 1, 0), Vector3(0, 0, 1));
    const auto poly = crv::polygon2(sq, plane, 0.01);
    ASSERT_EQ(poly.size(), 5u);
    EXPECT_EQ(poly.back(), poly.front());
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    const auto cp = crv::polygon2(circle, Plane(), 0.01);
    EXPECT_NEAR(distance(cp.back(), cp.front()), 0, 1e-12);
}

TEST(CurvePolygon, InsideAndDistance) {
    const std::vector<Point2> open = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    std::vector<Point2> closed = open;
    closed.push_back(open.front());
    for (const Point2 p : {Point2(1, 1), Point2(3, 1), Point2(1, -0.5), Point2(0.1, 1.9)})
        EXPECT_EQ(crv::insidePolygon(open, p), crv::insidePolygon(closed, p));
    EXPECT_TRUE(crv::insidePolygon(open, {1, 1}));
    EXPECT_FALSE(crv::insidePolygon({}, {1, 1}));
    // The closing side counts only when the polygon repeats its first point.
    EXPECT_DOUBLE_EQ(crv::distanceToPolygon(open, {-0.5, 1}), std::sqrt(0.25 + 1));
    // The nearest point on the closing side is (0, 1), 0.5 away; without that side it was a
    // corner, (0, 0) or (0, 2).
    EXPECT_DOUBLE_EQ(crv::distanceToPolygon(closed, {-0.5, 1}), 0.5);
    // A single point has no side to measure, and 1e300 stands for no distance found.
    EXPECT_EQ(crv::distanceToPolygon({{0, 0}}, {1, 1}), 1e300);
}

}  // namespace
}  // namespace gw
