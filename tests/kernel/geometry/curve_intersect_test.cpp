#include <gtest/gtest.h>

#include <GeomAPI_ExtremaCurveCurve.hxx>

#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/geometry/occ_judge.h"

namespace gw {
namespace {

TEST(CurveIntersect, CrossingLinesGiveOneHitFromTheChords) {
    const LineCurve a(Point3(0, 0, 0), Point3(10, 0, 0)), b(Point3(3, -2, 0), Point3(3, 5, 0));
    const auto hits = crv::intersect(a, b, 1e-6);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].ta, 3);
    EXPECT_DOUBLE_EQ(hits[0].tb, 2);
    EXPECT_NEAR(distance(hits[0].point, Point3(3, 0, 0)), 0, 1e-15);
}

TEST(CurveIntersect, CircleAndLineThroughItsCentreGiveTwoOrderedHits) {
    const LineCurve line(Point3(5, 0, 0), Point3(-5, 0, 0));
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    const auto hits = crv::intersect(line, circle, 1e-7);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].ta, 3, 1e-9);
    EXPECT_NEAR(hits[1].ta, 7, 1e-9);
    EXPECT_NEAR(distance(hits[0].point, Point3(2, 0, 0)), 0, 1e-9);
    EXPECT_NEAR(distance(hits[1].point, Point3(-2, 0, 0)), 0, 1e-9);
}

TEST(CurveIntersect, TouchingWithinToleranceHitsAndNearMissDoesNot) {
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    const LineCurve touching(Point3(-5, 2, 0), Point3(5, 2, 0));
    EXPECT_EQ(crv::intersect(circle, touching, 1e-6).size(), 1u);
    const LineCurve near(Point3(-5, 2.01, 0), Point3(5, 2.01, 0));
    EXPECT_TRUE(crv::intersect(circle, near, 1e-3).empty());
}

TEST(CurveIntersect, OverlapGivesSpacedHits) {
    const LineCurve a(Point3(0, 0, 0), Point3(10, 0, 0)), b(Point3(4, 0, 0), Point3(20, 0, 0));
    const double tol = 0.01;
    const auto hits = crv::intersect(a, b, tol);
    ASSERT_FALSE(hits.empty());
    for (size_t i = 0; i < hits.size(); ++i)
        for (size_t j = i + 1; j < hits.size(); ++j) EXPECT_GE(distance(hits[i].point, hits[j].point), 10 * tol);
}

// The judged kinds laid flat, so that they cross one another.
std::vector<testing::JudgedCurve> flatCurves() {
    std::vector<testing::JudgedCurve> out;
    for (auto& jc : testing::judgedCurves()) {
        if (NurbsCurve::cast(jc.curve.get())) {
            jc.curve->transform(Xform::planarProjection(Plane()));
            out.push_back(jc);
        }
    }
    out.push_back({"arc", std::make_shared<ArcCurve>(Arc(Circle(Point3(4, 2, 0), 4), Interval(0.3, 4.2)))});
    out.push_back({"line", std::make_shared<LineCurve>(Point3(-6, 1.5, 0), Point3(14, 2.5, 0))});
    return out;
}

TEST(CurveIntersect, ExactCrossingsMatchOpenCascadeParameters) {
    const auto curves = flatCurves();
    int total = 0;
    for (size_t i = 0; i < curves.size(); ++i)
        for (size_t j = i + 1; j < curves.size(); ++j) {
            const Curve& a = *curves[i].curve;
            const Curve& b = *curves[j].curve;
            const auto hits = crv::intersect(a, b, 1e-6);
            GeomAPI_ExtremaCurveCurve ext(testing::toOcc(a), testing::toOcc(b));
            int crossings = 0;
            for (int k = 1; k <= ext.NbExtrema(); ++k) {
                if (ext.Distance(k) > 1e-7) continue;
                ++crossings;
                double u, v;
                ext.Parameters(k, u, v);
                // Points, not parameters: an arc's parameter is its angle,
                // its NURBS form's is not.
                const Handle(Geom_BSplineCurve) oa = testing::toOcc(a);
                const gp_Pnt q = oa->Value(u);
                bool found = false;
                for (const auto& h : hits) found = found || distance(h.point, Point3(q.X(), q.Y(), q.Z())) < 1e-6;
                EXPECT_TRUE(found) << curves[i].name << " x " << curves[j].name << " at " << u << ", " << v;
            }
            EXPECT_GE(int(hits.size()), crossings) << curves[i].name << " x " << curves[j].name;
            total += crossings;
            for (const auto& h : hits) EXPECT_LE(distance(a.pointAt(h.ta), b.pointAt(h.tb)), 1e-6);
        }
    EXPECT_GE(total, 8);
}

TEST(CurveKinks, PolylineSquareHasThreeCornersAndTheSeam) {
    const PolylineCurve sq({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
    bool seam = false;
    EXPECT_EQ(crv::kinks(sq, 0.1, &seam), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(seam);
    const PolylineCurve open({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    crv::kinks(open, 0.1, &seam);
    EXPECT_FALSE(seam);
}

TEST(CurveKinks, SmoothClosedCurveHasNone) {
    NurbsCurve c;
    NurbsCurve::makePeriodicUniform(c, 3, 4, {{0, 0, 0}, {6, -1, 0}, {9, 4, 1}, {5, 9, 0}, {-1, 6, -1}});
    bool seam = true;
    EXPECT_TRUE(crv::kinks(c, 0.002, &seam).empty());
    EXPECT_FALSE(seam);
}

TEST(CurveKinks, AngleZeroReportsAnyTurnButNotStraightBreaks) {
    const PolylineCurve pl({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0.001, 0}});
    EXPECT_EQ(crv::kinks(pl, 0, nullptr), (std::vector<double>{2}));
}

}  // namespace
}  // namespace gw
