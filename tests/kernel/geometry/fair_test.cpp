// The fair fit's pieces on their own: the dense solver against Eigen's
// full-pivoting LU, the fit against the curve it returns, and the census of
// inflections and curvature peaks on curves whose bends are known.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/fair.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {
namespace {

constexpr double kPi = 3.141592653589793;

// What the solver meets in a fit: a banded, symmetric matrix of basis
// products plus difference penalties, and general matrices that need row
// swaps (zeros on the diagonal).
std::vector<double> banded(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> a(std::size_t(n * n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); ++j) {
            const double v = u(rng) * (i == j ? 4.0 : 1.0);
            a[std::size_t(i * n + j)] += v;
            a[std::size_t(j * n + i)] += v;
        }
    for (int i = 0; i < n; ++i) a[std::size_t(i * n + i)] += 1e-7 * n;
    return a;
}

std::vector<double> general(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(std::size_t(n * n));
    for (double& v : a) v = u(rng);
    for (int i = 0; i < n; ++i) a[std::size_t(i * n + i)] = 0;  // every first pivot needs a swap
    return a;
}

TEST(FairSolve, AgreesWithAReferenceSolve) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    struct Case {
        int n;
        bool isBanded;
    } cases[] = {{1, true}, {4, true}, {13, true}, {60, true}, {2, false}, {7, false}, {60, false}};
    for (const Case& c : cases) {
        std::vector<double> a = c.isBanded ? banded(c.n, rng) : general(c.n, rng);
        std::vector<double> b(std::size_t(c.n));
        for (double& v : b) v = u(rng);
        Eigen::MatrixXd A(c.n, c.n);
        Eigen::VectorXd B(c.n);
        for (int i = 0; i < c.n; ++i) {
            B(i) = b[std::size_t(i)];
            for (int j = 0; j < c.n; ++j) A(i, j) = a[std::size_t(i * c.n + j)];
        }
        const Eigen::VectorXd reference = A.fullPivLu().solve(B);
        ASSERT_TRUE(fair::solve(a, b, c.n)) << c.n;
        for (int i = 0; i < c.n; ++i)
            EXPECT_NEAR(b[std::size_t(i)], reference(i), 1e-8 * (1 + std::fabs(reference(i)))) << c.n << " row " << i;
    }
}

TEST(FairSolve, SingularOrMismatchedSystemsFail) {
    struct Case {
        std::vector<double> a;
        std::vector<double> b;
        int n;
    } cases[] = {
        {{0, 0, 0, 0}, {1, 1}, 2},
        {{1, 2, 2, 4}, {1, 2}, 2},                            // dependent rows
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3}, 3},          // rank 2
        {{1, 0, 0, 1e-15}, {1, 1}, 2},                        // a pivot below 1e-14
        {{1, 0, 0, 1}, {1, 1, 1}, 2},                         // sizes do not match
        {{1, 0, 0}, {1, 1}, 2},
        {{std::nan(""), 0, 0, 1}, {1, 1}, 2},
    };
    for (Case& c : cases) EXPECT_FALSE(fair::solve(c.a, c.b, c.n)) << c.n;
    std::vector<double> none, rhs;
    EXPECT_TRUE(fair::solve(none, rhs, 0));
    std::vector<double> tiny = {1e-14}, one = {2e-14};
    ASSERT_TRUE(fair::solve(tiny, one, 1));
    EXPECT_DOUBLE_EQ(one[0], 2.0);
}

std::vector<Point3> sineRun(int n, double amplitude, double periods, double noise, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-noise, noise);
    std::vector<Point3> pts;
    for (int i = 0; i < n; ++i) {
        const double x = 30.0 * i / (n - 1);
        pts.emplace_back(x + u(rng), amplitude * std::sin(2 * kPi * periods * x / 30.0) + u(rng), 0);
    }
    return pts;
}

TEST(FairFit, DeviationsAreMeasuredOnTheCurveItReturns) {
    // The fit evaluates its spline itself; the curve it hands back must be
    // the same one, open (clamped) and closed (periodic), in any plane.
    const Plane tilted(Point3(3, -2, 5), Vector3(1, 1, 0), Vector3(0, 0.5, 1));
    std::vector<Point3> loop;
    for (int i = 0; i < 30; ++i) {
        const double a = 2 * kPi * i / 30;
        loop.push_back(tilted.pointAt(9 * std::cos(a), 5 * std::sin(a) + std::sin(3 * a)));
    }
    struct Case {
        std::vector<Point3> pts;
        bool closed;
        Plane plane;
        double tolerance;
        int maxPoints;
    } cases[] = {
        {sineRun(50, 3, 1.5, 0.02, 1), false, Plane(), 0.05, 20},
        {sineRun(25, 2, 1, 0, 2), false, Plane(), 0.001, 6},  // misses: the best fit is still honest
        {loop, true, tilted, 0.01, 30},
        {loop, true, tilted, 0.01, 5},
    };
    for (const Case& c : cases) {
        const FairFit fit = fitFair(c.pts, c.closed, c.plane, c.tolerance, c.maxPoints);
        ASSERT_TRUE(fit.curve);
        EXPECT_EQ(fit.curve->degree(), 3);
        EXPECT_FALSE(fit.curve->isRational());
        EXPECT_EQ(fit.curve->isPeriodic(), c.closed);
        EXPECT_EQ(fit.controlPoints, c.closed ? fit.curve->cvCount() - 3 : fit.curve->cvCount());
        EXPECT_LE(fit.controlPoints, c.maxPoints);
        double worst = 0, sum = 0;
        for (const Point3& p : c.pts) {
            double d = 0;
            crv::closestParam(*fit.curve, c.plane.closestPoint(p), &d);
            worst = std::max(worst, d);
            sum += d;
        }
        EXPECT_NEAR(fit.maxDeviation, worst, 1e-6);
        EXPECT_NEAR(fit.meanDeviation, sum / double(c.pts.size()), 1e-6);
        EXPECT_EQ(fit.withinTolerance, worst <= c.tolerance + 1e-9);
        for (int i = 0; i < fit.curve->cvCount(); ++i)
            EXPECT_LT(std::fabs(c.plane.distanceTo(fit.curve->cvPoint(i))), 1e-9);
    }
}

TEST(FairFit, GrowsOnlyAsFarAsTheToleranceNeeds) {
    const std::vector<Point3> pts = sineRun(80, 3, 2, 0, 3);
    const FairFit loose = fitFair(pts, false, Plane(), 0.5, 60);
    const FairFit tight = fitFair(pts, false, Plane(), 0.005, 60);
    ASSERT_TRUE(loose.withinTolerance);
    ASSERT_TRUE(tight.withinTolerance);
    EXPECT_LT(loose.controlPoints, tight.controlPoints);
    // One control point fewer than the tight fit uses does not reach its
    // tolerance: growth stopped at the first count that did.
    const FairFit fewer = fitFair(pts, false, Plane(), 0.005, tight.controlPoints - 1);
    EXPECT_FALSE(fewer.withinTolerance);
    // Too few points for any curve, and no points at all.
    EXPECT_FALSE(fitFair({{0, 0, 0}}, false, Plane(), 0.1, 12).curve);
    EXPECT_FALSE(fitFair({}, true, Plane(), 0.1, 12).curve);
}

TEST(Bends, CountsKnownCurves) {
    // Two periods of a sine sampled densely and interpolated: three
    // inflections and four peaks; a circle of radius 10 bends one way and
    // has no inflection; a line and a circle of radius 50 (0.02 per mm)
    // stay under the threshold.
    std::vector<Point3> sine;
    for (int i = 0; i <= 200; ++i) {
        const double x = 40.0 * i / 200;
        sine.emplace_back(x, 4 * std::sin(2 * kPi * x / 20), 0);
    }
    NurbsCurve wave;
    {
        std::vector<Point3> cvs = sine;  // a dense cubic through its own points is close enough
        ASSERT_TRUE(NurbsCurve::makeClampedUniform(wave, 3, 4, cvs, 1.0));
    }
    const Bends w = bends(wave, Plane());
    EXPECT_EQ(w.inflections, 3);
    EXPECT_EQ(w.curvaturePeaks, 4);
    // Seen from below, the signs turn over but the counts stay.
    Plane below;
    below.flip();
    const Bends wb = bends(wave, below);
    EXPECT_EQ(wb.inflections, 3);
    EXPECT_EQ(wb.curvaturePeaks, 4);

    const ArcCurve circle(Circle(Plane(), 10.0));
    EXPECT_EQ(bends(circle, Plane()).inflections, 0);
    const ArcCurve wide(Circle(Plane(), 50.0));
    const Bends ww = bends(wide, Plane());
    EXPECT_EQ(ww.inflections, 0);
    EXPECT_EQ(ww.curvaturePeaks, 0);
    const LineCurve line(Point3(0, 0, 0), Point3(10, 5, 0));
    const Bends l = bends(line, Plane());
    EXPECT_EQ(l.inflections, 0);
    EXPECT_EQ(l.curvaturePeaks, 0);
}

}  // namespace
}  // namespace gw
