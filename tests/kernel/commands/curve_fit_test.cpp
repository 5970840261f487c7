// curve_fit through the model: argument checks with their messages, the
// runs between corners, the fitting plane, the honesty of the reported
// deviations and the warning when the tolerance cannot be met.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.141592653589793;

// Takes the request by value, so the command name goes into a copy and the callers' case tables
// stay unchanged.
json fit(Model& m, json request) {
    request["command"] = "curve_fit";
    return m.command(request);
}

// Expects the answer of a successful fit: without an "id" the lookup throws. The reference points
// into the model's object and is valid only while the model keeps that geometry.
const Curve& curveOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    EXPECT_NE(object, nullptr);
    return *Curve::cast(object->geometry.get());
}

json pointsJ(const std::vector<Point3>& pts) {
    json out = json::array();
    for (const Point3& p : pts) out.push_back({p.x, p.y, p.z});
    return out;
}

// The largest distance from the points to the curve, measured by the curve
// toolkit rather than by the fit itself.
double worstDistance(const Curve& c, const std::vector<Point3>& pts) {
    // Starting at zero means an empty list of points reports no distance.
    double worst = 0;
    for (const Point3& p : pts) {
        double d = 0;
        crv::closestParam(c, p, &d);
        worst = std::max(worst, d);
    }
    return worst;
}

// Samples a sine over x from 0 to 40, both ends included. The division by n - 1 puts the last
// point exactly on 40 and requires n to be at least 2; 60 points lie about 0.68 apart.
std::vector<Point3> wave(int n, double amplitude, double periods) {
    std::vector<Point3> pts;
    for (int i = 0; i < n; ++i) {
        const double x = 40.0 * i / (n - 1);
        pts.emplace_back(x, amplitude * std::sin(2 * kPi * periods * x / 40.0), 0);
    }
    return pts;
}

TEST(CurveFit, ArgumentsFailWithTheirMessages) {
    Model m;
    const json five = json::parse("[[0,0],[1,1],[2,0],[3,1],[4,0]]");
    // The limits are tested just outside their edges. With five points a corner may be 1 to 3, so
    // 0 and 4 fail. A max_points of 3.99 is cut to 3 and refused, and 1e300 has to be refused as
    // well, although it fits no integer type. Four equal points pass the argument checks and fail
    // only in the fit itself.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {json::object(), "missing 'points' (a list of points)"},
        {{{"points", json::parse("[[0,0],[1,1]]")}}, "'points' needs at least 3 points"},
        {{{"points", json::parse("[[0,0],[1],[2,0]]")}}, "points must be [x, y] or [x, y, z]"},
        {{{"points", json::parse("[[0,0],[1,\"a\"],[2,0]]")}}, "points must hold numbers"},
        {{{"points", five}, {"tolerance", 0}}, "'tolerance' must be more than 0"},
        {{{"points", five}, {"tolerance", -1}}, "'tolerance' must be more than 0"},
        {{{"points", five}, {"max_points", 3}}, "'max_points' is 4 to 60"},
        {{{"points", five}, {"max_points", 3.99}}, "'max_points' is 4 to 60"},
        {{{"points", five}, {"max_points", 61}}, "'max_points' is 4 to 60"},
        {{{"points", five}, {"max_points", 1e300}}, "'max_points' is 4 to 60"},
        {{{"points", five}, {"max_points", -1e300}}, "'max_points' is 4 to 60"},
        {{{"points", five}, {"closed", 1}}, "'closed' must be true or false"},
        {{{"points", five}, {"corners", 5}}, "'corners' is a list of point indices"},
        {{{"points", five}, {"corners", json::array({"2"})}}, "'corners' is a list of point indices"},
        {{{"points", five}, {"corners", json::array({0})}},
         "a corner is an index inside the points (not the first or last)"},
        {{{"points", five}, {"corners", json::array({4})}},
         "a corner is an index inside the points (not the first or last)"},
        {{{"points", five}, {"corners", json::array({1e300})}},
         "a corner is an index inside the points (not the first or last)"},
        {{{"points", five}, {"corners", json::array({2})}, {"closed", true}},
         "corners are for open curves (split a closed loop into runs)"},
        {{{"points", json::parse("[[0,0,0],[10,0,0],[10,10,0],[0,10,5]]")}}, "the points are not in one plane"},
        {{{"points", five}, {"layer", "Nowhere"}}, m.noLayer(json("Nowhere"))},
        {{{"points", json::parse("[[1,1],[1,1],[1,1],[1,1]]")}}, "curve_fit: no curve fits those points"},
    };
    // One depth serves all the cases, since no failed fit may add an undo step. The check after
    // the loop would show a step left by any of them.
    const std::size_t depth = m.undoStack.size();
    for (const Case& c : cases) {
        const json answer = fit(m, c.request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.request.dump();
        EXPECT_EQ(answer["error"], c.error) << c.request.dump();
    }
    EXPECT_EQ(m.undoStack.size(), depth);
    // An unchanged undo depth would not reveal an object added without a record, so the model is
    // also checked to be empty.
    EXPECT_TRUE(m.allObjectIds(true).empty());
}

TEST(CurveFit, MaxPointsIsTruncatedAndCornersAtTheRangeEndsAreAccepted) {
    Model m;
    const json five = json::parse("[[0,0],[1,1],[2,0],[3,1],[4,0]]");
    // The fractions show cutting rather than rounding: 60.5 rounded up would be 61 and corner 3.7
    // would be 4, the last point, and both would be refused. An empty corner list does not clash
    // with a closed curve.
    for (const json& request : {json{{"points", five}, {"max_points", 60.5}}, json{{"points", five}, {"max_points", 4}},
                                json{{"points", five}, {"corners", json::array({1, 3.7})}},
                                json{{"points", five}, {"closed", true}, {"corners", json::array()}}}) {
        const json answer = fit(m, request);
        EXPECT_TRUE(answer["ok"].get<bool>()) << request.dump() << answer.dump();
    }
}

// The points are fewer than the four control points a cubic needs at least, so the fit must cope
// with more unknowns than data and still pass within 0.01 of each point.
TEST(CurveFit, ThreeOpenPointsTryFourToSixControlPoints) {
    Model m;
    const std::vector<Point3> pts = {{0, 0, 0}, {5, 3, 0}, {10, 0, 0}};
    const json answer = fit(m, {{"points", pointsJ(pts)}, {"tolerance", 0.01}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const int cps = answer["control_points"].get<int>();
    EXPECT_GE(cps, 4);
    EXPECT_LE(cps, 6);
    EXPECT_TRUE(answer["within_tolerance"].get<bool>());
    ASSERT_EQ(answer["runs"].size(), 1u);
    // With no corners there is a single run, so its count must equal the total.
    EXPECT_EQ(answer["runs"][0]["control_points"], cps);
    const Curve& c = curveOf(m, answer);
    EXPECT_LE(worstDistance(c, pts), 0.01 + 1e-6);
    // An open fit runs through its end points.
    EXPECT_LT(distance(c.pointAtStart(), pts.front()), 1e-6);
    EXPECT_LT(distance(c.pointAtEnd(), pts.back()), 1e-6);
}

TEST(CurveFit, StraightPointsGiveNoInflectionsOrPeaks) {
    Model m;
    std::vector<Point3> pts;
    // The points lie on y = x / 2, so the smallest cubic, with four control points, already fits.
    // Any bend reported here would come from numerical noise.
    for (int i = 0; i < 12; ++i) pts.emplace_back(i * 2.0, i * 1.0, 0);
    const json answer = fit(m, {{"points", pointsJ(pts)}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["inflections"], 0);
    EXPECT_EQ(answer["curvature_peaks"], 0);
    EXPECT_EQ(answer["control_points"], 4);
    EXPECT_EQ(answer["max_deviation"], 0.0);
    EXPECT_FALSE(answer.contains("warning"));
}

TEST(CurveFit, ReportedDeviationsAreTheCurvesOwn) {
    // Open waves and a closed loop: the answer's maximum must be what an
    // independent closest-point search finds on the added curve, and the
    // curve must honour the tolerance.
    struct Case {
        std::vector<Point3> pts;
        bool closed;
        double tolerance;
    };
    // The angles stop one step of 9 degrees short of the full turn, so the first point is not
    // repeated at the end; "closed" is what joins them.
    std::vector<Point3> loop;
    for (int i = 0; i < 40; ++i) {
        const double a = 2 * kPi * i / 40;
        // An oval of 12 by 8 with a small ripple of 0.3 in x, so the loop is not a plain ellipse.
        loop.emplace_back(12 * std::cos(a) + 0.3 * std::cos(5 * a), 8 * std::sin(a), 0);
    }
    const Case cases[] = {
        {wave(60, 3, 1), false, 0.05},
        {wave(120, 2, 2.5), false, 0.01},
        {loop, true, 0.02},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps the curves apart.
        Model m;
        const json answer = fit(m, {{"points", pointsJ(c.pts)}, {"closed", c.closed}, {"tolerance", c.tolerance},
                                 {"max_points", 40}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_TRUE(answer["within_tolerance"].get<bool>());
        const Curve& curve = curveOf(m, answer);
        EXPECT_EQ(curve.isClosed(), c.closed);
        EXPECT_EQ(curve.degree(), 3);
        // Measured on the curve stored in the model, so an error between fitting and adding it
        // would show up too.
        const double worst = worstDistance(curve, c.pts);
        EXPECT_LE(worst, c.tolerance + 1e-6);
        // The reported maximum may differ from the measured one by little more than a thousandth,
        // far below the tolerances being tested.
        EXPECT_NEAR(answer["max_deviation"].get<double>(), worst, 0.0011);
        // A mean above the maximum would show that the two figures were not taken from the same
        // deviations.
        EXPECT_LE(answer["runs"][0]["mean_deviation"].get<double>(), answer["max_deviation"].get<double>());
    }
}

TEST(CurveFit, FairingKeepsTheWaveCalm) {
    // Two full periods of a sine: three inflections and four bends, not
    // the wiggles of an unfaired fit.
    Model m;
    const json answer = fit(m, {{"points", pointsJ(wave(80, 4, 2))}, {"tolerance", 0.05}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // The sine changes its bend inside the range at x = 10, 20 and 30. It is also zero at 0 and
    // 40, but those are the curve's ends and do not count. The peaks are the crests and troughs at
    // x = 5, 15, 25 and 35.
    EXPECT_EQ(answer["inflections"], 3);
    EXPECT_EQ(answer["curvature_peaks"], 4);
}

TEST(CurveFit, PointsNoCurveMeetsStillGiveACurveAndAWarning) {
    // A saw tooth is far from anything four to five control points can do.
    Model m;
    std::vector<Point3> pts;
    // The height jumps between 0 and 2 at each step, giving 29 flanks that a handful of control
    // points cannot follow.
    for (int i = 0; i < 30; ++i) pts.emplace_back(i, (i % 2) * 2.0, 0);
    const std::size_t depth = m.undoStack.size();
    // The limit of 5.9 is cut to 5, and the warning must name that number, not the one passed in.
    const json answer = fit(m, {{"points", pointsJ(pts)}, {"max_points", 5.9}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_FALSE(answer["within_tolerance"].get<bool>());
    EXPECT_LE(answer["control_points"].get<int>(), 5);
    EXPECT_GT(answer["max_deviation"].get<double>(), 0.05);
    EXPECT_EQ(answer["warning"],
              "some points are further than the tolerance even at 5 control points: check them on the picture (a "
              "misread point, or a corner to mark)");
    // Missing the tolerance is a warning, not an error: the curve is still added, as one undo
    // step.
    EXPECT_EQ(m.undoStack.size(), depth + 1);
}

TEST(CurveFit, CornersCutTheRuns) {
    Model m;
    // An L: five points along x, then five up y, corner at index 4.
    std::vector<Point3> pts;
    for (int i = 0; i <= 4; ++i) pts.emplace_back(i * 2.5, 0, 0);
    // Starts at 1 because the first loop has already placed the corner (10, 0). That makes nine
    // points, with the corner at index 4.
    for (int i = 1; i <= 4; ++i) pts.emplace_back(10, i * 2.5, 0);
    const json answer = fit(m, {{"points", pointsJ(pts)}, {"corners", json::array({4})}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // Both runs include the corner point, so they cover indices 0 to 4 and 4 to 8. Each is
    // straight and takes four control points, which makes the total of eight.
    EXPECT_EQ(answer["runs"].size(), 2u);
    EXPECT_EQ(answer["control_points"], 8);
    const Curve& c = curveOf(m, answer);
    EXPECT_LT(distance(c.pointAtStart(), pts.front()), 1e-6);
    EXPECT_LT(distance(c.pointAtEnd(), pts.back()), 1e-6);
    EXPECT_LE(worstDistance(c, pts), 0.05 + 1e-6);
    // The corner stays sharp.
    EXPECT_EQ(crv::kinks(c, 0.5).size(), 1u);

    // Neighbouring corners leave a straight piece with no entry of its own;
    // when every run has two points nothing is fitted at all.
    const json straight = fit(m, {{"points", pointsJ(pts)}, {"corners", json::array({3, 4})}});
    ASSERT_TRUE(straight["ok"].get<bool>()) << straight.dump();
    EXPECT_EQ(straight["runs"].size(), 2u);
    const json bare = fit(m, {{"points", json::parse("[[0,0],[5,0],[5,5]]")}, {"corners", json::array({1})}});
    ASSERT_TRUE(bare["ok"].get<bool>()) << bare.dump();
    // Both pieces have two points, so no run is listed and the control point count is 0. A curve
    // is still added: two lines of 5, together 10 long.
    EXPECT_EQ(bare["runs"].size(), 0u);
    EXPECT_EQ(bare["control_points"], 0);
    EXPECT_EQ(bare["max_deviation"], 0.0);
    EXPECT_TRUE(bare["within_tolerance"].get<bool>());
    EXPECT_NEAR(crv::length(curveOf(m, bare)), 10.0, 1e-9);
}

TEST(CurveFit, TheCurveLiesInThePointsPlane) {
    // Points on a tilted plane, a little off it; the curve is planar in the
    // plane that fits them, with its normal on the construction plane's side.
    Model m;
    // The second axis rises in z as much as in y, so the plane leans by 45 degrees and does not
    // pass through the origin.
    const Plane tilted(Point3(1, 2, 3), Vector3(1, 0, 0), Vector3(0, 1, 1));
    std::vector<Point3> pts;
    for (int i = 0; i < 20; ++i) {
        const double s = i, t = 4 * std::sin(i * 0.4);
        // The offsets cycle through 0, 1e-5 and 2e-5 along the normal: enough that no single plane
        // holds all the points, but small enough for the planarity check to accept them.
        pts.push_back(tilted.pointAt(s, t) + tilted.zaxis * ((i % 3) * 1e-5));
    }
    const json answer = fit(m, {{"points", pointsJ(pts)}, {"tolerance", 0.05}, {"name", "outline"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const Curve& c = curveOf(m, answer);
    Plane found;
    // The 1e-6 allowed here is tighter than the 2e-5 scatter of the points, so a curve that
    // followed their offsets would fail.
    ASSERT_TRUE(c.isPlanar(&found, 1e-6));
    // The absolute value compares the tilt alone, whichever way the normal points. The bound
    // allows an angle of about 0.0014 radians.
    EXPECT_GT(std::fabs(dot(found.zaxis, tilted.zaxis)), 1 - 1e-6);
    EXPECT_EQ(m.component(answer["id"].get<std::string>())->attributes.name, "outline");
}

}  // namespace
}  // namespace gw
