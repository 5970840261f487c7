// The argument readers' messages and the shared curve routines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel/model/command_args.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"

namespace gw {
namespace {

using nlohmann::json;

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cmd::CommandError& e) {
        return e.what();
    }
    return "";
}

TEST(CommandArgs, ReaderMessages) {
    const json args = json::parse(R"({"p": [1, 2, 3, 4], "q": [1], "r": [1, "a"], "s": "3", "f": 1,
        "ids": 5, "pts": [[0, 0], [1, 1]], "far": [1e300, 0], "huge": [1e7, 0]})");
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { cmd::P(args, "p", "p"); }, "p must be [x, y] or [x, y, z]"},
        {[&] { cmd::P(args, "q", "q"); }, "q must be [x, y] or [x, y, z]"},
        {[&] { cmd::P(args, "r", "r"); }, "r must hold numbers"},
        {[&] { cmd::P(args, "none", "none"); }, "missing 'none'"},
        {[&] { cmd::num(args, "s", 0); }, "'s' must be a number"},
        {[&] { cmd::numReq(args, "none"); }, "missing 'none'"},
        {[&] { cmd::flag(args, "f", false); }, "'f' must be true or false"},
        {[&] { cmd::idList(args); }, "missing 'ids' (an object id or a list of them)"},
        {[&] { cmd::points(args, "pts", 3); }, "'pts' needs at least 3 points"},
        {[&] { cmd::points(args, "nope", 2); }, "missing 'nope' (a list of points)"},
        {[&] { cmd::P(args, "far", "far"); }, "far must hold coordinates within 1000000 mm"},
        {[&] { cmd::P(args, "huge", "huge"); }, "huge must hold coordinates within 1000000 mm"},
        {[&] { cmd::planeOf(json::parse(R"({"plane": {"x": [1, 0, 0], "y": [2, 0, 0]}})"), Point3()); },
         "plane axes must not be parallel"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.message);
}

TEST(CommandArgs, ReadersReturnValues) {
    const Point3 p = cmd::P(json({1, 2}), "p");
    EXPECT_EQ(p, Point3(1, 2, 0));
    EXPECT_EQ(cmd::num(json{{"n", 3}}, "n", 0), 3.0);
    EXPECT_EQ(cmd::num(json::object(), "n", 7), 7.0);
    EXPECT_TRUE(cmd::idList(json{{"ids", json::array()}}).empty());
    EXPECT_EQ(cmd::idList(json{{"ids", {"a", 3, "b"}}}), (std::vector<std::string>{"a", "b"}));
    const Plane plane = cmd::planeOf(json::parse(R"({"plane": {"origin": [5, 5, 5]}})"), Point3(1, 2, 3));
    EXPECT_EQ(plane.origin, Point3(1, 2, 3));
    EXPECT_TRUE(cmd::boxJ(BoundingBox()).is_null());
}

TEST(CommandArgs, InterpolatePassesThroughItsPoints) {
    const std::vector<Point3> three = {{0, 0, 0}, {1, 2, 0}, {3, 1, 0}};
    auto c = cmd::interpolate(three, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->degree(), 2);
    EXPECT_LT(distance(c->pointAtStart(), three[0]), 1e-9);
    EXPECT_LT(distance(c->pointAtEnd(), three[2]), 1e-9);
    EXPECT_FALSE(cmd::interpolate({{1, 1, 1}, {1, 1, 1}}, false));

    auto closed = cmd::interpolate({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    ASSERT_TRUE(closed);
    EXPECT_LT(distance(closed->pointAtStart(), closed->pointAtEnd()), 1e-9);
}

// Many points: the banded solve must reproduce every point, which a dense
// solver of n x n could not even hold for this n.
TEST(CommandArgs, InterpolateManyPointsHitsEveryPoint) {
    std::vector<Point3> pts;
    for (int i = 0; i < 20000; ++i) pts.push_back({i * 0.1, std::sin(i * 0.01) * 5, std::cos(i * 0.03)});
    auto c = cmd::interpolate(pts, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->degree(), 3);
    // Chord-length parameter of point k, as the interpolation sets it.
    std::vector<double> t(pts.size(), 0.0);
    double total = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) total += distance(pts[i - 1], pts[i]);
    for (std::size_t i = 1; i < pts.size(); ++i) t[i] = t[i - 1] + distance(pts[i - 1], pts[i]) / total;
    for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(777), std::size_t(12345), pts.size() - 2})
        EXPECT_LT(distance(c->pointAt(t[k]), pts[k]), 1e-6) << k;
}

// A size key must lie in (0, most]; past it the message names the key, the
// range and what bounds it.
TEST(CommandArgs, SizeInHoldsAKeyToItsRange) {
    const std::string refusal = "'claw' must be more than 0 and at most 8 mm (1.6 × the stone's width)";
    struct Case {
        json args;
        double value;         // what is read when accepted
        const char* message;  // the refusal, or "" when accepted
    } cases[] = {
        {json::object(), 0.55, ""},
        {json{{"claw", 8}}, 8, ""},
        {json{{"claw", 0.01}}, 0.01, ""},
        {json{{"claw", 8.01}}, 0, refusal.c_str()},
        {json{{"claw", 0}}, 0, refusal.c_str()},
        {json{{"claw", -1}}, 0, refusal.c_str()},
        {json{{"claw", 1e308}}, 0, refusal.c_str()},
        {json{{"claw", "thick"}}, 0, "'claw' must be a number"},
    };
    for (const Case& c : cases) {
        double read = 0;
        const std::string error =
            errorOf([&] { read = cmd::sizeIn(c.args, "claw", 0.55, 8, "1.6 × the stone's width"); });
        EXPECT_EQ(error, c.message) << c.args.dump();
        if (error.empty()) EXPECT_EQ(read, c.value) << c.args.dump();
    }
}

// Curves drawn at one set of parameters pass through their points there and
// share their knots, whatever their own spacing.
TEST(CommandArgs, InterpolateAtSharesKnotsAcrossCurves) {
    const std::vector<double> t = {0, 0.1, 0.45, 0.5, 0.8, 1};
    const std::vector<Point3> a = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}, {4, 3, 1}, {6, 0, 0}};
    const std::vector<Point3> b = {{0, 0, 5}, {0.2, 3, 5}, {5, 4, 5}, {5.1, 4, 5}, {9, 0, 5}, {9, -7, 5}};
    auto ca = cmd::interpolateAt(a, false, t);
    auto cb = cmd::interpolateAt(b, false, t);
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca->knots(), cb->knots());
    for (std::size_t k = 0; k < t.size(); ++k) {
        EXPECT_LT(distance(ca->pointAt(t[k]), a[k]), 1e-9) << k;
        EXPECT_LT(distance(cb->pointAt(t[k]), b[k]), 1e-9) << k;
    }
    // Chord lengths of their own would have given each its own knots.
    EXPECT_NE(cmd::interpolate(a, false)->knots(), cmd::interpolate(b, false)->knots());
    // Closed: one parameter more, for the first point again.
    auto loop = cmd::interpolateAt({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true, {0, 0.25, 0.5, 0.75, 1});
    ASSERT_TRUE(loop);
    EXPECT_LT(distance(loop->pointAt(0.5), Point3(4, 4, 0)), 1e-9);
    EXPECT_LT(distance(loop->pointAtStart(), loop->pointAtEnd()), 1e-9);
    // Parameters that do not fit the points, or run backwards, make no curve.
    EXPECT_FALSE(cmd::interpolateAt(a, false, {0, 0.5, 1}));
    EXPECT_FALSE(cmd::interpolateAt(a, false, {0, 0.6, 0.45, 0.5, 0.8, 1}));
    EXPECT_FALSE(cmd::interpolateAt(a, false, {0.1, 0.2, 0.45, 0.5, 0.8, 1}));
}

TEST(CommandArgs, TessellateAndLength) {
    std::vector<float> out;
    NurbsCurve straight;
    LineCurve(Point3(0, 0, 0), Point3(10, 0, 0)).nurbsForm(straight);
    cmd::tessellate(straight, out);
    EXPECT_EQ(out.size(), 6u);
    ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    cmd::tessellate(circle, out);
    EXPECT_EQ(out.size(), 3u * 97);
    Point3 mid;
    EXPECT_NEAR(cmd::curveLength(LineCurve(Point3(0, 0, 0), Point3(10, 0, 0)), &mid), 10, 1e-9);
    EXPECT_LT(distance(mid, Point3(5, 0, 0)), 1e-6);
}

}  // namespace
}  // namespace gw
