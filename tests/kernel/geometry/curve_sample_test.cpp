/*
 * Checks the measuring side of the curve toolkit: sampling, arc length, the parameter at a length,
 * even spacing, nearest point and straightness. Simple shapes are compared with values worked out
 * by hand, while the curves of judgedCurves are compared with OpenCASCADE, converted through
 * toOcc, or with another toolkit function. Length is itself the yardstick for paramAtLength and
 * evenParams, so when the length tests fail, settle those first.
 */
#include <gtest/gtest.h>

#include <GCPnts_AbscissaPoint.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAdaptor_Curve.hxx>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/geometry/occ_judge.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

PolylineCurve square(double side) {
    return PolylineCurve({{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}, {0, 0, 0}});
}

TEST(CurveSample, PolylineIsSampledAtItsVerticesAndMeasuredBySides) {
    const PolylineCurve pl({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, 12}});
    for (double tol : {1e-9, 0.5, 100.0}) {
        const auto s = crv::sample(pl, tol, 50);
        ASSERT_EQ(s.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s[i].point, pl.points[i]);
    }
    EXPECT_DOUBLE_EQ(crv::length(pl), 19.0);
    // The bounds are given in reverse and the length is still positive. A polyline's parameter is
    // the vertex index plus the fraction along the side, so 0.5 to 2.5 covers 1.5 + 4 + 6 = 11.5.
    EXPECT_DOUBLE_EQ(crv::length(pl, 2.5, 0.5), 0.5 * 3 + 4 + 0.5 * 12);
}

TEST(CurveSample, FullCircleGetsTwentySubdivisionsAndItsLength) {
    const ArcCurve circle(Circle(Point3(0, 0, 0), 3));
    const auto s = crv::sample(circle, 1e6, 1);  // a huge tolerance keeps just the subdivisions
    // Twenty steps have 21 ends; the closed curve's start point appears again as the last sample.
    EXPECT_EQ(s.size(), 21u);
    EXPECT_NEAR(crv::length(circle), 6 * kPi, 1e-12);
    EXPECT_EQ(s.front().point, circle.pointAtStart());
}

TEST(CurveSample, SamplesMeetTheToleranceAndIncrease) {
    for (const auto& jc : testing::judgedCurves()) {
        const Curve& c = *jc.curve;
        const double tol = 1e-3;
        const auto s = crv::sample(c, tol, 4);
        ASSERT_GE(s.size(), 2u) << jc.name;
        EXPECT_EQ(s.front().t, c.domain().t0) << jc.name;
        EXPECT_EQ(s.back().t, c.domain().t1) << jc.name;
        for (size_t i = 1; i < s.size(); ++i) {
            ASSERT_GT(s[i].t, s[i - 1].t) << jc.name;
            const double mid = 0.5 * (s[i].t + s[i - 1].t);
            // The middle of every accepted chord was within tolerance of it;
            // a chord of a smooth curve bulges at most a little more elsewhere.
            const Point3 pm = c.pointAt(mid);
            const Vector3 v = s[i].point - s[i - 1].point;
            // Clamping keeps the foot on the chord itself, not on its extension, so the distance
            // is to the segment.
            const double u = std::clamp(dot(pm - s[i - 1].point, v) / dot(v, v), 0.0, 1.0);
            EXPECT_LE(distance(pm, s[i - 1].point + v * u), tol * 1.0000001) << jc.name;
        }
    }
}

// A zero or negative tolerance used to halve every step sixteen times.
TEST(CurveSample, ToleranceAtOrBelowZeroIsFlooredAndTheOutputBounded) {
    const ArcCurve circle(Circle(Point3(0, 0, 0), 3));
    // Every ordered comparison with NaN is false, so a floor written as tol < minimum would let it
    // through.
    for (double tol : {0.0, -1.0, std::nan("")}) {
        const auto s = crv::sample(circle, tol, 4);
        EXPECT_LT(s.size(), 200000u);
        EXPECT_GT(s.size(), 100u);
    }
    // Two thousand million doubles would take 16 GB; such a count must yield an empty list.
    EXPECT_TRUE(crv::evenParams(circle, 2000000000).empty());
}

TEST(CurveSample, LengthAgreesWithOpenCascade) {
    for (const auto& jc : testing::judgedCurves()) {
        const Curve& c = *jc.curve;
        GeomAdaptor_Curve ref(testing::toOcc(c));
        const Interval d = c.domain();
        EXPECT_NEAR(crv::length(c), GCPnts_AbscissaPoint::Length(ref, d.t0, d.t1, 1e-12), 1e-8) << jc.name;
        // An arc's own parameter is its angle, not its NURBS form's: the
        // judge measures between the same points.
        const double a = d.parameterAt(0.2), b = d.parameterAt(0.65);
        auto occParam = [&](double t) {
            const Point3 p = c.pointAt(t);
            return GeomAPI_ProjectPointOnCurve(gp_Pnt(p.x, p.y, p.z), ref.Curve()).LowerDistanceParameter();
        };
        EXPECT_NEAR(crv::length(c, b, a), GCPnts_AbscissaPoint::Length(ref, occParam(a), occParam(b), 1e-12), 1e-8)
            << jc.name;
    }
}

TEST(CurveSample, ParamAtLengthInvertsLength) {
    for (const auto& jc : testing::judgedCurves()) {
        const Curve& c = *jc.curve;
        const double L = crv::length(c);
        for (double f : {0.1, 0.37, 0.5, 0.93}) {
            const double t = crv::paramAtLength(c, f * L);
            EXPECT_NEAR(crv::length(c, c.domain().t0, t), f * L, 1e-9 * (L + 1)) << jc.name;
        }
        // Lengths outside the curve are clamped to its ends and not extrapolated.
        EXPECT_EQ(crv::paramAtLength(c, 0), c.domain().t0);
        EXPECT_EQ(crv::paramAtLength(c, -3), c.domain().t0);
        EXPECT_EQ(crv::paramAtLength(c, 2 * L), c.domain().t1);
    }
}

TEST(CurveSample, EvenParamsOnClosedSquareAndOpenCurve) {
    const PolylineCurve sq = square(2);
    const auto p = crv::evenParams(sq, 4);
    ASSERT_EQ(p.size(), 4u);
    // Perimeter 8 in four steps of 2 lands on the vertices, parameters 0 to 3. The end of a closed
    // curve is left out, being the start again.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], i, 1e-12);

    const LineCurve line(Point3(0, 0, 0), Point3(5, 0, 0));
    EXPECT_EQ(crv::evenParams(line, 2), (std::vector<double>{0, 5}));
    EXPECT_EQ(crv::evenParams(line, 1), (std::vector<double>{0}));
    EXPECT_TRUE(crv::evenParams(line, 0).empty());

    for (const auto& jc : testing::judgedCurves()) {
        const Curve& c = *jc.curve;
        const auto q = crv::evenParams(c, 7);
        ASSERT_EQ(q.size(), 7u);
        // Seven points split a closed curve into 7 steps but an open one into 6, since there both
        // ends are included.
        const double L = crv::length(c), step = L / (c.isClosed() ? 7 : 6);
        for (size_t i = 1; i < q.size(); ++i)
            EXPECT_NEAR(crv::length(c, q[i - 1], q[i]), step, 1e-4 * L) << jc.name;
    }
}

TEST(CurveSample, ClosestParamAgreesWithOpenCascade) {
    const Point3 probes[] = {{3, 1, 0.5}, {-2, 7, 1}, {6, 2, -1}, {10, 10, 3}, {0.5, 0.2, 0}};
    for (const auto& jc : testing::judgedCurves()) {
        const Curve& c = *jc.curve;
        const Handle(Geom_BSplineCurve) ref = testing::toOcc(c);
        for (const Point3& p : probes) {
            // No distance is negative, so a d left unwritten fails the comparison below.
            double d = -1;
            const double t = crv::closestParam(c, p, &d);
            GeomAPI_ProjectPointOnCurve proj(gp_Pnt(p.x, p.y, p.z), ref);
            // The projection lists interior feet only; the ends count too.
            double best = std::min(distance(p, c.pointAtStart()), distance(p, c.pointAtEnd()));
            if (proj.NbPoints() > 0) best = std::min(best, proj.LowerDistance());
            EXPECT_NEAR(d, best, 1e-7) << jc.name;
            // The returned parameter and distance must belong to the same point, whichever foot
            // was found.
            EXPECT_NEAR(distance(p, c.pointAt(t)), d, 1e-12) << jc.name;
        }
    }
}

TEST(CurveSample, ClosestParamOnLineIsTheClampedProjection) {
    const LineCurve line(Point3(0, 0, 0), Point3(10, 0, 0));
    double d;
    EXPECT_DOUBLE_EQ(crv::closestParam(line, Point3(4, 3, 0), &d), 4);
    EXPECT_DOUBLE_EQ(d, 3);
    // The foot would be at 14, past the end, so it is clamped to 10 and the distance is sqrt(4 * 4
    // + 3 * 3) = 5.
    EXPECT_DOUBLE_EQ(crv::closestParam(line, Point3(14, 3, 0), &d), 10);
    EXPECT_DOUBLE_EQ(d, 5);
}

TEST(CurveSample, Straightness) {
    EXPECT_TRUE(crv::isStraight(LineCurve(Point3(0, 0, 0), Point3(1, 0, 0)), 1e-9));
    // However wide the band, a closed curve has no start-to-end direction to be straight along.
    EXPECT_FALSE(crv::isStraight(square(1), 1e6));
    // An S that stays within the band but runs back along the line.
    const PolylineCurve back({{0, 0, 0}, {6, 0.01, 0}, {4, -0.01, 0}, {10, 0, 0}});
    EXPECT_FALSE(crv::isStraight(back, 0.05));
    const PolylineCurve wobble({{0, 0, 0}, {5, 0.01, 0}, {10, 0, 0}});
    EXPECT_TRUE(crv::isStraight(wobble, 0.05));
    EXPECT_FALSE(crv::isStraight(wobble, 0.005));
}

TEST(CurveSample, RepeatedSpanBreaksCountOnce) {
    NurbsCurve c(3, false, 3, 6);
    // Seven knots serve 6 control points of order 3 (6 + 3 - 2). The value 1 is a double knot
    // inside the domain and the end values are double too, yet each is listed once.
    c.knots() = {0, 0, 1, 1, 2, 3, 3};
    for (int i = 0; i < 6; ++i) c.setCV(i, Point3(i, i % 2, 0));
    EXPECT_EQ(crv::spanParams(c), (std::vector<double>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace gw
