// Booleans of closed planar curves: which pieces survive, what the result
// measures, the corner rounding and its counters, and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;
constexpr double kPi = std::numbers::pi;

json run(Model& m, json request) { return m.command(request); }

std::string circle(Model& m, double x, double y, double r, double z = 0) {
    return run(m, {{"command", "circle"}, {"center", {x, y, z}}, {"radius", r}})["id"];
}

std::string rectangle(Model& m, double x0, double y0, double x1, double y1) {
    return run(m, {{"command", "rectangle"}, {"corner", {x0, y0}}, {"opposite", {x1, y1}}})["id"];
}

const Curve& curveOf(const Model& m, const json& id) {
    return *Curve::cast(m.component(id.get<std::string>())->geometry.get());
}

// The area a closed curve bounds in the XY plane, counter-clockwise positive.
double area(const Curve& c) {
    const std::vector<Point2> p = crv::polygon2(c, Plane::worldXY(), 1e-5);
    double a = 0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    return a / 2;
}

struct Measured {
    double length = 0;
    double area = 0;  // absolute areas summed
};

std::vector<Measured> measure(const Model& m, const json& ids) {
    std::vector<Measured> out;
    for (const json& id : ids) {
        const Curve& c = curveOf(m, id);
        EXPECT_TRUE(c.isClosed());
        out.push_back({crv::length(c), std::abs(area(c))});
    }
    std::sort(out.begin(), out.end(), [](const Measured& a, const Measured& b) { return a.length > b.length; });
    return out;
}

// Two circles of radius 5 whose centres are 6 apart overlap in a lens
// whose half-angle theta has cos(theta) = 3 / 5.
const double kTheta = std::acos(0.6);
const double kLens = 2 * 25 * (kTheta - std::sin(kTheta) * std::cos(kTheta));

TEST(CurveBoolean, OverlappingCirclesCombineExactly) {
    struct Case {
        const char* operation;
        std::vector<Measured> loops;
    } cases[] = {
        {"union", {{10 * (2 * kPi - 2 * kTheta), 2 * 25 * kPi - kLens}}},
        {"intersection", {{4 * kTheta * 5, kLens}}},
        {"difference", {{2 * kPi * 5, 25 * kPi - kLens}}},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = circle(m, 0, 0, 5), b = circle(m, 6, 0, 5);
        const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"operation", c.operation}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.operation << answer;
        const std::vector<Measured> got = measure(m, answer["ids"]);
        ASSERT_EQ(got.size(), c.loops.size()) << c.operation;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].length, c.loops[k].length, 1e-3) << c.operation;
            EXPECT_NEAR(got[k].area, c.loops[k].area, 1e-3) << c.operation;
        }
        EXPECT_EQ(answer["id"], answer["ids"][0]);
        // The inputs are gone unless kept; no rounding counters without round.
        EXPECT_EQ(m.component(a), nullptr);
        EXPECT_EQ(m.component(b), nullptr);
        EXPECT_EQ(answer["removed"].size(), 2u);
        EXPECT_FALSE(answer.contains("rounded"));
    }
}

TEST(CurveBoolean, SeparateAndNestedOutlines) {
    struct Case {
        const char* what;
        const char* operation;
        double bx, br;  // the second circle: centre x and radius (the first: origin, 5)
        std::vector<Measured> loops;
    } cases[] = {
        {"disjoint union", "union", 20, 3, {{10 * kPi, 25 * kPi}, {6 * kPi, 9 * kPi}}},
        {"a ring", "difference", 0.5, 2, {{10 * kPi, 25 * kPi}, {4 * kPi, 4 * kPi}}},
        {"the inner one", "intersection", 0.5, 2, {{4 * kPi, 4 * kPi}}},
        {"swallowed", "union", 0.5, 2, {{10 * kPi, 25 * kPi}}},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = circle(m, 0, 0, 5), b = circle(m, c.bx, 0, c.br);
        const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"operation", c.operation}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.what << answer;
        const std::vector<Measured> got = measure(m, answer["ids"]);
        ASSERT_EQ(got.size(), c.loops.size()) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].length, c.loops[k].length, 1e-3) << c.what;
            EXPECT_NEAR(got[k].area, c.loops[k].area, 1e-3) << c.what;
        }
    }
}

TEST(CurveBoolean, SharedBoundariesSurviveOnce) {
    struct Case {
        const char* what;
        std::vector<double> second;  // x0, y0, x1, y1; the first square is 0..10
        const char* operation;
        std::vector<Measured> loops;
    } cases[] = {
        {"identical squares", {0, 0, 10, 10}, "union", {{40, 100}}},
        {"identical squares", {0, 0, 10, 10}, "intersection", {{40, 100}}},
        {"a bar against one side", {10, 2, 20, 8}, "union", {{60, 160}}},
        {"a half inside", {0, 0, 5, 10}, "difference", {{30, 50}}},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = rectangle(m, 0, 0, 10, 10);
        const std::string b = rectangle(m, c.second[0], c.second[1], c.second[2], c.second[3]);
        const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"operation", c.operation}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.what << answer;
        const std::vector<Measured> got = measure(m, answer["ids"]);
        ASSERT_EQ(got.size(), c.loops.size()) << c.what << " " << c.operation;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].length, c.loops[k].length, 0.01) << c.what << " " << c.operation;
            EXPECT_NEAR(got[k].area, c.loops[k].area, 0.01) << c.what << " " << c.operation;
        }
    }
}

// A plus sign: a horizontal and a vertical bar, 2 wide and 20 long.
struct Bars {
    std::string horizontal, vertical;
    explicit Bars(Model& m)
        : horizontal(rectangle(m, -10, -1, 10, 1)), vertical(rectangle(m, -1, -10, 1, 10)) {}
};

TEST(CurveBoolean, RoundingTheCornersWhereBarsMeet) {
    // The plus has 80 mm of outline and 76 mm² of area; rounding a right
    // angle with radius r shortens the outline by (2 - pi / 2) r and adds
    // (1 - pi / 4) r² inside a reflex corner, removes it at a convex one.
    const double cut = 2 - kPi / 2, fill = 1 - kPi / 4;
    struct Case {
        const char* corners;
        double round;
        int rounded, leftSharp;
        double length, area;
    } cases[] = {
        {"inside", 0.5, 4, 0, 80 - 4 * 0.5 * cut, 76 + 4 * 0.25 * fill},
        {"outside", 0.5, 8, 0, 80 - 8 * 0.5 * cut, 76 - 8 * 0.25 * fill},
        // The arms are 9 long: a radius 12 arc has no room in the corners.
        {"inside", 12, 0, 4, 80, 76},
    };
    for (const Case& c : cases) {
        Model m;
        const Bars bars(m);
        const json answer = run(m, {{"command", "curve_boolean"},
                                    {"ids", {bars.horizontal, bars.vertical}},
                                    {"round", c.round},
                                    {"round_corners", c.corners}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.corners << answer;
        EXPECT_EQ(answer["rounded"], c.rounded) << c.corners << " " << c.round;
        EXPECT_EQ(answer["left_sharp"], c.leftSharp) << c.corners << " " << c.round;
        const std::vector<Measured> got = measure(m, answer["ids"]);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].length, c.length, 1e-3) << c.corners << " " << c.round;
        EXPECT_NEAR(got[0].area, c.area, 1e-3) << c.corners << " " << c.round;
    }
}

TEST(CurveBoolean, KeepLeavesTheInputsAndOneUndoRestoresThem) {
    Model m;
    const std::string a = circle(m, 0, 0, 5), b = circle(m, 6, 0, 5);
    const json kept = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"keep", true}});
    ASSERT_TRUE(kept["ok"].get<bool>()) << kept;
    EXPECT_NE(m.component(a), nullptr);
    EXPECT_NE(m.component(b), nullptr);
    EXPECT_TRUE(kept["removed"].empty());

    const std::size_t depth = m.undoStack.size();
    const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    EXPECT_EQ(m.undoStack.size(), depth + 1);
    m.undo();
    EXPECT_NE(m.component(a), nullptr);
    EXPECT_NE(m.component(b), nullptr);
    EXPECT_EQ(m.component(answer["id"].get<std::string>()), nullptr);
}

TEST(CurveBoolean, BadRequestsFailAndChangeNothing) {
    Model m;
    const std::string a = circle(m, 0, 0, 5), b = circle(m, 6, 0, 5), far = circle(m, 40, 0, 2);
    const std::string raised = circle(m, 3, 0, 5, 1), inner = circle(m, 0, 0, 2);
    const std::string open = run(m, {{"command", "line"}, {"from", {0, 0}}, {"to", {5, 5}}})["id"];
    const std::string point = run(m, {{"command", "point"}, {"at", {1, 1}}})["id"];
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"ids", {a}}}, "give at least two closed curves"},
        {{{"ids", a}}, "give at least two closed curves"},
        {json::object(), "missing 'ids' (an object id or a list of them)"},
        {{{"ids", {a, b}}, {"operation", "xor"}}, "'operation' must be union, difference or intersection"},
        {{{"ids", {a, b}}, {"operation", 2}}, "'operation' must be text"},
        {{{"ids", {a, b}}, {"round_corners", "both"}}, "'round_corners' is inside or outside"},
        {{{"ids", {a, b}}, {"round", "big"}}, "'round' must be a number"},
        {{{"ids", {a, b}}, {"keep", "no"}}, "'keep' must be true or false"},
        {{{"ids", {a, open}}}, "curve " + open + " is not closed"},
        {{{"ids", {a, point}}}, "object " + point + " is not a curve"},
        {{{"ids", {a, "gone"}}}, "no object gone"},
        {{{"ids", {a, raised}}}, "the curves are not all in one plane"},
        {{{"ids", {a, far}}, {"operation", "intersection"}}, "the result is empty (the curves do not overlap)"},
        {{{"ids", {inner, a}}, {"operation", "difference"}}, "the result is empty (the curves do not overlap)"},
    };
    const std::size_t depth = m.undoStack.size();
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "curve_boolean";
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << request;
        EXPECT_EQ(answer["error"], c.error) << request;
    }
    EXPECT_EQ(m.undoStack.size(), depth);
    for (const std::string& id : {a, b, far, raised, open, inner}) EXPECT_NE(m.component(id), nullptr);
}

TEST(CurveBoolean, CurvesOffTheWorldPlaneStayInTheirPlane) {
    Model m;
    const std::string a = circle(m, 0, 0, 5, 3), b = circle(m, 6, 0, 5, 3);
    const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    ASSERT_EQ(answer["ids"].size(), 1u);
    const Curve& loop = curveOf(m, answer["ids"][0]);
    BoundingBox box;
    ASSERT_TRUE(loop.tightBoundingBox(box));
    EXPECT_NEAR(box.min.z, 3, 1e-9);
    EXPECT_NEAR(box.max.z, 3, 1e-9);
    EXPECT_NEAR(box.min.x, -5, 1e-6);
    EXPECT_NEAR(box.max.x, 11, 1e-6);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

// The outline of a 2 mm wide stroke along a wave, as a closed cubic curve
// through 600 samples, turned by angle (radians) about the origin.
std::string waveStroke(Model& m, double angle) {
    std::vector<Point3> left, right;
    for (int i = 0; i < 300; ++i) {
        const double x = -15 + 30.0 * i / 299;
        const double y = 2 * std::sin(x / 3), slope = 2.0 / 3 * std::cos(x / 3);
        const double len = std::hypot(1.0, slope);
        left.push_back({x - slope / len, y + 1 / len, 0});
        right.push_back({x + slope / len, y - 1 / len, 0});
    }
    std::vector<Point3> loop(right.begin(), right.end());
    loop.insert(loop.end(), left.rbegin(), left.rend());
    json points = json::array();
    for (const Point3& p : loop)
        points.push_back({std::cos(angle) * p.x - std::sin(angle) * p.y, std::sin(angle) * p.x + std::cos(angle) * p.y, 0});
    return run(m, {{"command", "curve_through"}, {"points", points}, {"closed", true}})["id"];
}

TEST(CurveBoolean, CrossingSmoothStrokesMeetAtFourRoundedCorners) {
    Model m;
    const std::string a = waveStroke(m, 0), b = waveStroke(m, kPi / 2);
    const double separate = std::abs(area(curveOf(m, json(a)))) + std::abs(area(curveOf(m, json(b))));
    const json sharp = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"keep", true}});
    ASSERT_TRUE(sharp["ok"].get<bool>()) << sharp;
    ASSERT_EQ(sharp["ids"].size(), 1u);
    const double united = std::abs(area(curveOf(m, sharp["ids"][0])));
    // The crossing is counted once: roughly a 2 x 2 square less than both.
    EXPECT_GT(separate - united, 3);
    EXPECT_LT(separate - united, 6);

    const json round = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"round", 0.25}});
    ASSERT_TRUE(round["ok"].get<bool>()) << round;
    EXPECT_EQ(round["rounded"], 4);
    EXPECT_EQ(round["left_sharp"], 0);
    ASSERT_EQ(round["ids"].size(), 1u);
    // Filling four near-right reflex corners with radius 0.25 adds about
    // 4 (1 - pi / 4) 0.25² of area.
    const double added = std::abs(area(curveOf(m, round["ids"][0]))) - united;
    EXPECT_NEAR(added, 4 * (1 - kPi / 4) * 0.0625, 0.02);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

std::string polyline(Model& m, const std::vector<Point2>& points) {
    json list = json::array();
    for (const Point2& p : points) list.push_back({p.x, p.y});
    list.push_back({points.front().x, points.front().y});
    return run(m, {{"command", "polyline"}, {"points", list}})["id"];
}

// A "D": a half circle of radius 5 as 40 chords, closed by its straight
// side on the y axis.
std::string dShape(Model& m) {
    std::vector<Point2> points;
    for (int i = 0; i <= 40; ++i) {
        const double a = -kPi / 2 + kPi * i / 40;
        points.push_back({5 * std::cos(a), 5 * std::sin(a)});
    }
    return polyline(m, points);
}

// Outlines that run along each other a few microns apart do not close up
// from their own pieces; the result then comes from their polygons.
TEST(CurveBoolean, OutlinesAlmostOnEachOtherFallBackToPolygons) {
    {
        Model m;
        const auto ell = [&](double dx, double dy) {
            return polyline(m, {{dx, dy}, {10 + dx, dy}, {10 + dx, 2 + dy}, {2 + dx, 2 + dy}, {2 + dx, 10 + dy}, {dx, 10 + dy}});
        };
        const std::string a = ell(0, 0), b = ell(0.005, 0.003);
        const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {a, b}}, {"operation", "intersection"}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
        ASSERT_EQ(answer["ids"].size(), 1u);
        // Six corners and nothing between them: too few points to smooth,
        // so the polygon itself.
        const auto* loop = PolylineCurve::cast(&curveOf(m, answer["ids"][0]));
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ(loop->points.size(), 7u);
        EXPECT_TRUE(loop->isClosed());
        EXPECT_NEAR(crv::length(*loop), 9.995 + 1.997 + 8 + 8 + 1.995 + 9.997, 0.001);
    }
    {
        // A "D" less a bar whose end lies 3 microns off the D's straight
        // side: the two halves left are joined by a sliver. Smoothing that
        // sliver swings far outside the D; the polygon is kept instead.
        Model m;
        const std::string d = dShape(m), bar = rectangle(m, 0.003, -2, 8, 2);
        const json cut = run(m, {{"command", "curve_boolean"}, {"ids", {d, bar}}, {"operation", "intersection"}, {"keep", true}});
        ASSERT_TRUE(cut["ok"].get<bool>()) << cut;
        const double removed = measure(m, cut["ids"])[0].area;
        const double whole = std::abs(area(curveOf(m, json(d))));
        const json answer = run(m, {{"command", "curve_boolean"}, {"ids", {d, bar}}, {"operation", "difference"}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
        const std::vector<Measured> got = measure(m, answer["ids"]);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].area, whole - removed, 0.01);
        BoundingBox box;
        ASSERT_TRUE(curveOf(m, answer["ids"][0]).tightBoundingBox(box));
        EXPECT_GT(box.min.x, -0.01);
        EXPECT_GT(box.min.y, -5.01);
        EXPECT_LT(box.max.x, 5.01);
        EXPECT_LT(box.max.y, 5.01);
    }
}

}  // namespace
}  // namespace gw
