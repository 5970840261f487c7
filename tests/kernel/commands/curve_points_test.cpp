// Control points, sampled points and point edits, driven through the model
// command envelope: what each curve kind shows as its edit points, how edits
// keep the kind, shape and closedness, and the fixed failure messages (after
// which the model is as it was).
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Takes a request already built as json. A bare string literal would convert equally well to json
// and to std::string, so callers in these tests pass either a json object or a real std::string.
json run(Model& m, const json& request) { return m.command(request); }
// The text has to be parsed here: json made straight from a string would be one JSON string value
// and not an object with a "command" key. Malformed text throws, which fails the test that holds
// it.
json run(Model& m, const std::string& request) { return m.command(json::parse(request)); }

// Draws an object and hands back its id. A refused drawing is reported with the whole answer but
// does not stop the test, and the id is then empty if the answer carries none.
std::string add(Model& m, const std::string& request) {
    const json answer = run(m, request);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("id", std::string());
}

// The id must name a curve in the model. The reference leads into geometry the model holds, so
// tests fetch it again after each edit and duplicate the curve when they need its earlier state.
const Curve& curveOf(const Model& m, const std::string& id) {
    const ModelObject* object = m.component(id);
    EXPECT_NE(object, nullptr);
    return *Curve::cast(object->geometry.get());
}

// Reads three numbers without looking at the size, so it suits the points in answers, which carry
// z, and not the two-number points that many requests use.
Point3 pointOf(const json& p) { return {p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; }

json controlPoints(Model& m, const std::string& id) {
    return run(m, json{{"command", "control_points"}, {"id", id}});
}

// Largest distance between the two curves at the first one's samples.
double deviation(const Curve& a, const Curve& b) {
    double worst = 0;
    // Distances are taken at samples only, so the result is a maximum over those samples and not a
    // proven bound for the whole curve.
    for (const crv::Sample& s : crv::sample(a, 1e-4, 8)) {
        double d = 0;
        // Only the distance written through the pointer is used; the return value is ignored.
        crv::closestParam(b, s.point, &d);
        worst = std::max(worst, d);
    }
    // The measure is one-sided. If a covers the first half of a line of length 10 and b the whole
    // of it, a against b gives 0 but b against a gives 5. Tests that must rule out a lost or added
    // stretch therefore call it both ways round.
    return worst;
}

// Draws each kind in one shared model and compares what control_points reports with the table. The
// rows together cover open, closed, periodic and rational curves, since each of these changes how
// many points are listed or what is said about them.
TEST(CurvePoints, ControlPointsOfEachKind) {
    Model m;
    struct Case {
        std::string draw;
        std::string kind;
        // Counts the points a user can edit, not the ones given or stored. The first polyline is
        // drawn from four points, the last equal to the first, and lists 3.
        std::size_t points;
        int degree;
        // Closed and periodic are separate answers: the circle is closed but not periodic, while
        // the closed cubic is both.
        bool closed, periodic, rational;
    } cases[] = {
        {R"({"command": "line", "from": [0, 0], "to": [10, 0]})", "line", 2, 1, false, false, false},
        {R"({"command": "polyline", "points": [[0, 0], [4, 0], [0, 3], [0, 0]]})", "polyline", 3, 1, true, false,
         false},
        {R"({"command": "polyline", "points": [[0, 0], [4, 0], [0, 3]]})", "polyline", 3, 1, false, false, false},
        // The closing control point of the circle's NURBS form is left out.
        {R"({"command": "circle", "center": [0, 0], "radius": 5})", "nurbs", 8, 2, true, false, true},
        {R"({"command": "curve", "points": [[0, 0], [1, 2], [3, 2], [4, 0]]})", "nurbs", 4, 3, false, false, false},
        // A periodic curve lists each control point once.
        {R"({"command": "curve", "points": [[0, 0], [4, 0], [4, 4], [0, 4], [-2, 2]], "closed": true})", "nurbs",
         5, 3, true, true, false},
    };
    for (const Case& c : cases) {
        const std::string id = add(m, c.draw);
        const json cp = controlPoints(m, id);
        // Stops the test on a failure answer, because the lines below index a const json, where
        // reading a key that is absent is undefined.
        ASSERT_TRUE(cp["ok"].get<bool>()) << cp.dump();
        EXPECT_EQ(cp["id"], id);
        EXPECT_EQ(cp["kind"], c.kind) << c.draw;
        EXPECT_EQ(cp["points"].size(), c.points) << c.draw;
        // There is one weight for each listed point even for lines and polylines, so points and
        // weights can be read in step.
        EXPECT_EQ(cp["weights"].size(), c.points) << c.draw;
        EXPECT_EQ(cp["degree"], c.degree) << c.draw;
        EXPECT_EQ(cp["closed"], c.closed) << c.draw;
        EXPECT_EQ(cp["periodic"], c.periodic) << c.draw;
        bool rational = false;
        // The answer is judged rational when at least one weight differs from 1 by more than 1e-9.
        // Curves without real weights must therefore report ones and not leave the list empty.
        for (const json& w : cp["weights"]) rational |= std::fabs(w.get<double>() - 1) > 1e-9;
        EXPECT_EQ(rational, c.rational) << c.draw;
    }
    // The line's points are its ends, in order.
    const std::string line = add(m, R"({"command": "line", "from": [1, 2, 3], "to": [4, 5, 6]})");
    const json cp = controlPoints(m, line);
    EXPECT_EQ(pointOf(cp["points"][0]), Point3(1, 2, 3));
    EXPECT_EQ(pointOf(cp["points"][1]), Point3(4, 5, 6));
}

// Reading must leave no trace. The undo depth and the revision are both compared, since a change
// of one does not imply a change of the other.
TEST(CurvePoints, ReadOnlyCommandsKeepHistoryAndRevision) {
    Model m;
    const std::string id = add(m, R"({"command": "circle", "center": [0, 0], "radius": 5})");
    // Taken after the drawing, which adds an undo step of its own.
    const std::size_t depth = m.undoStack.size();
    const std::uint64_t revision = m.revision;
    EXPECT_TRUE(controlPoints(m, id)["ok"].get<bool>());
    EXPECT_TRUE(run(m, json{{"command", "curve_points"}, {"id", id}, {"count", 5}})["ok"].get<bool>());
    EXPECT_EQ(m.undoStack.size(), depth);
    EXPECT_EQ(m.revision, revision);
}

// Both curves are 10 long, so the expected counts follow from the spacing by simple division and
// one length check serves all rows.
TEST(CurvePoints, SamplesByCountOrSpacing) {
    Model m;
    const std::string line = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    // A closed square of perimeter 10.
    const std::string square =
        add(m, R"({"command": "polyline", "points": [[0, 0], [2.5, 0], [2.5, 2.5], [0, 2.5], [0, 0]]})");
    struct Case {
        std::string id;
        // Keys laid over the basic request; the empty object leaves it as it is and so exercises
        // the defaults.
        json extra;
        // An open curve has one point more than it has steps, a closed one has as many. On the
        // line, spacing 1 gives 10 steps and 11 points, and 1e-9 is raised to 0.001, giving 10000
        // steps and 10001 points. On the square, 0.1 gives 100 steps and 100 points.
        std::size_t count;
    } cases[] = {
        {line, {{"count", 2}}, 2},
        {line, {{"count", 2.9}}, 2},  // truncated towards zero
        {line, {{"spacing", 1}}, 11},
        {line, {{"spacing", 1e-9}}, 10001},  // the spacing is held to 0.001 at least
        {line, {{"count", "many"}, {"spacing", 2}}, 6},  // a count that is no number gives way to the spacing
        {square, json::object(), 100},                   // default spacing 0.1, the start not repeated
        {square, {{"count", 4}}, 4},
    };
    for (const Case& c : cases) {
        json request{{"command", "curve_points"}, {"id", c.id}};
        request.update(c.extra);
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer["points"].size(), c.count) << c.extra.dump();
        // The length is that of the whole curve and not of the chain of samples, so it stays 10
        // whatever the count is.
        EXPECT_NEAR(answer["length"].get<double>(), 10, 1e-9);
    }
    // With two points on an open curve, the samples must be exactly its ends.
    const json ends = run(m, json{{"command", "curve_points"}, {"id", line}, {"count", 2}});
    EXPECT_EQ(pointOf(ends["points"][0]), Point3(0, 0, 0));
    EXPECT_EQ(pointOf(ends["points"][1]), Point3(10, 0, 0));
    EXPECT_FALSE(ends["closed"].get<bool>());
    // Round a closed curve the points are evenly spaced by length.
    const json round = run(m, json{{"command", "curve_points"}, {"id", square}, {"count", 8}});
    EXPECT_TRUE(round["closed"].get<bool>());
    // Eight points round a length of 10 lie 1.25 apart. Point 1 is halfway along the first side;
    // point 3 is at 3.75, which is the full first side of 2.5 and then 1.25 up the second.
    EXPECT_LT(distance(pointOf(round["points"][1]), Point3(1.25, 0, 0)), 1e-9);
    EXPECT_LT(distance(pointOf(round["points"][3]), Point3(2.5, 1.25, 0)), 1e-9);

    // One message serves both ways of asking, because a spacing is turned into a number of points
    // and then held to the same range.
    const std::string range = "'count' (or the length / 'spacing') must give 2 to 200000 points";
    // The count of 1e300 fits no integer type, so the range has to be judged on the floating value
    // before any conversion.
    struct Failure {
        json extra;
        std::string message;
    } failures[] = {
        {{{"count", 1}}, range},
        {{{"count", 200001}}, range},
        {{{"count", 1e300}}, range},
        {{{"count", -5}}, range},
        {{{"spacing", "x"}}, "'spacing' must be a number"},
    };
    for (const Failure& f : failures) {
        json request{{"command", "curve_points"}, {"id", line}};
        request.update(f.extra);
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << f.extra.dump();
        EXPECT_EQ(answer["error"], f.message);
    }
    // A curve too long for the spacing.
    const std::string longLine = add(m, R"({"command": "line", "from": [0, 0], "to": [1000, 0]})");
    // A spacing of 0.001 is itself allowed, but 1000 / 0.001 makes a million steps, past the limit
    // of 200000 points.
    const json tooMany = run(m, json{{"command", "curve_points"}, {"id", longLine}, {"spacing", 0.001}});
    EXPECT_EQ(tooMany["error"], range);
}

// Moves points on each kind of curve and checks that the object keeps its id, its type and its
// closedness. In the closed cases one listed point stands for more than one stored point, and the
// stored ones have to move together.
TEST(CurvePoints, MovePointsKeepsKindAndClosedness) {
    Model m;
    const std::string line = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    // A later move of the same index wins.
    json answer = run(m, R"({"command": "move_points", "id": ")" + line +
                             R"(", "moves": [{"index": 0, "to": [0, 0, 0]}, {"index": 0, "to": [1, 0, 0]}]})");
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["id"], line);
    // The edited object must still be a line and not a NURBS curve of the same shape.
    ASSERT_NE(LineCurve::cast(&curveOf(m, line)), nullptr);
    EXPECT_EQ(curveOf(m, line).pointAtStart(), Point3(1, 0, 0));

    // Point 0 of a closed polyline: the closing vertex follows.
    const std::string tri = add(m, R"({"command": "polyline", "points": [[0, 0], [4, 0], [0, 3], [0, 0]]})");
    // 'indices' may be a single integer instead of a list, and 'by' may leave out z, which then
    // counts as 0. Vertex (0, 0) moved by (-1, -1) ends at (-1, -1, 0).
    answer = run(m, json{{"command", "move_points"}, {"id", tri}, {"indices", 0}, {"by", {-1, -1}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const PolylineCurve* poly = PolylineCurve::cast(&curveOf(m, tri));
    ASSERT_NE(poly, nullptr);
    EXPECT_TRUE(poly->isClosed());
    // The closed polyline stores its first vertex again at the end, so both copies are checked;
    // moving only one would open it.
    EXPECT_EQ(poly->points.front(), Point3(-1, -1, 0));
    EXPECT_EQ(poly->points.back(), Point3(-1, -1, 0));

    // A circle's first point: the closing control point follows and the
    // weights stay, so the curve stays closed.
    const std::string circle = add(m, R"({"command": "circle", "center": [0, 0], "radius": 5})");
    // The answer is a copy, so it still shows the old points after the edit.
    const json before = controlPoints(m, circle);
    // The outer braces of 'moves' make a list holding one {index, to} object; with one pair fewer
    // it would be a bare object.
    answer = run(m, json{{"command", "move_points"}, {"id", circle}, {"moves", {{{"index", 0}, {"to", {7, 0}}}}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(curveOf(m, circle).isClosed());
    json after = controlPoints(m, circle);
    EXPECT_EQ(after["weights"], before["weights"]);
    EXPECT_EQ(pointOf(after["points"][0]), Point3(7, 0, 0));
    // The neighbour must not shift: moving a control point changes that point alone.
    EXPECT_EQ(after["points"][1], before["points"][1]);

    // A periodic curve: the wrapped copies follow.
    const std::string loop =
        add(m, R"({"command": "curve", "points": [[0, 0], [4, 0], [4, 4], [0, 4], [-2, 2]], "closed": true})");
    // The two points sit at the start of the list, next to the seam. If their wrapped copies
    // stayed behind, the two ends would no longer match.
    answer = run(m, json{{"command", "move_points"}, {"id", loop}, {"indices", {0, 1}}, {"by", {0, -1, 0}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    after = controlPoints(m, loop);
    EXPECT_TRUE(after["periodic"].get<bool>());
    EXPECT_TRUE(curveOf(m, loop).isClosed());
    // Point 1 goes from (4, 0) by (0, -1) to (4, -1).
    EXPECT_EQ(pointOf(after["points"][1]), Point3(4, -1, 0));
    // One undo step per edit: undoing restores the loop's points.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(pointOf(controlPoints(m, loop)["points"][1]), Point3(4, 0, 0));
}

// Sends faulty requests against one line. The first row is well formed but would put the end on
// top of the start; the others break the form of the request or name a point that is not there.
TEST(CurvePoints, MovePointsFailuresLeaveTheModel) {
    Model m;
    const std::string line = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    struct Failure {
        // JSON keeps 1.0 apart from 1, so a floating index is refused even when it is whole,
        // unlike 'count' in curve_points, which is truncated.
        json extra;
        // The index 18446744073709551615 is the largest unsigned 64-bit value. Read as a signed
        // number it would become -1, so the message shows that it is handled unsigned.
        std::string message;
    } failures[] = {
        {{{"moves", {{{"index", 1}, {"to", {0, 0}}}}}}, "the line would have no length"},
        {{{"moves", "all"}}, "'moves' must be a list of {index, to}"},
        {{{"moves", {5}}}, "each move needs an integer 'index'"},
        {{{"moves", {{{"to", {0, 0}}}}}}, "each move needs an integer 'index'"},
        {{{"moves", {{{"index", 1.0}, {"to", {0, 0}}}}}}, "each move needs an integer 'index'"},
        {{{"moves", {{{"index", 1}}}}}, "missing 'to'"},
        {{{"moves", {{{"index", 5}, {"to", {0, 0}}}}}}, "no point 5 (the curve has 2)"},
        {{{"moves", {{{"index", -1}, {"to", {0, 0}}}}}}, "no point -1 (the curve has 2)"},
        {{{"indices", {0}}}, "missing 'by'"},
        {{{"indices", {"a"}}, {"by", {1, 0}}}, "'indices' must be integers"},
        {{{"indices", {0, 2}}, {"by", {1, 0}}}, "no point 2"},
        {{{"indices", 18446744073709551615ull}, {"by", {1, 0}}}, "no point 18446744073709551615"},
        {json::object(), "give 'moves' [{index, to}] or 'indices' with 'by'"},
    };
    // Read once after the drawing: no failure may add a step, so a single comparison after the
    // loop covers all rows.
    const std::size_t depth = m.undoStack.size();
    for (const Failure& f : failures) {
        json request{{"command", "move_points"}, {"id", line}};
        request.update(f.extra);
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << f.extra.dump();
        EXPECT_EQ(answer["error"], f.message) << f.extra.dump();
    }
    EXPECT_EQ(m.undoStack.size(), depth);
    // Both ends are compared exactly, because a half-applied move would show in either of them.
    EXPECT_EQ(curveOf(m, line).pointAtStart(), Point3(0, 0, 0));
    EXPECT_EQ(curveOf(m, line).pointAtEnd(), Point3(10, 0, 0));
}

// Adding a point must give one more handle without changing the shape. A line or polyline gets a
// vertex lying on it, while a NURBS curve has its control points recomputed, so the curves are
// compared as a whole.
TEST(CurvePoints, InsertPointKeepsTheShape) {
    Model m;
    const std::string cubic = add(m, R"({"command": "curve", "points": [[0, 0], [1, 3], [4, 3], [6, -1], [9, 0]]})");
    // A duplicate is needed because the command edits the object itself, and the old shape is the
    // reference.
    const std::unique_ptr<Curve> before = curveOf(m, cubic).duplicateCurve();
    const Interval dom = before->domain();
    json answer = run(m, json{{"command", "insert_point"}, {"id", cubic}, {"t", dom.t0 + 0.3 * dom.length()}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(controlPoints(m, cubic)["points"].size(), 6u);
    // Measured in both directions, so that neither a missing nor an extra stretch of curve can
    // slip through.
    EXPECT_LT(deviation(*before, curveOf(m, cubic)), 1e-9);
    EXPECT_LT(deviation(curveOf(m, cubic), *before), 1e-9);

    // By a point: the parameter of the closest curve point.
    const std::string circle = add(m, R"({"command": "circle", "center": [0, 0], "radius": 5})");
    const std::unique_ptr<Curve> round = curveOf(m, circle).duplicateCurve();
    // The given point need not lie on the curve: (-3, 4.5) is about 5.41 from the centre and so
    // about 0.41 outside the circle.
    answer = run(m, json{{"command", "insert_point"}, {"id", circle}, {"at", {-3, 4.5}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(controlPoints(m, circle)["points"].size(), 9u);
    EXPECT_LT(deviation(*round, curveOf(m, circle)), 1e-9);
    EXPECT_TRUE(curveOf(m, circle).isClosed());

    // A line becomes a polyline through the new point.
    const std::string line = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    // The point (4, 2) is off the line, and the closest place on it is (4, 0). That is where the
    // vertex goes, so the line does not bend.
    answer = run(m, json{{"command", "insert_point"}, {"id", line}, {"at", {4, 2}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const PolylineCurve* poly = PolylineCurve::cast(&curveOf(m, line));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->points, (std::vector<Point3>{{0, 0, 0}, {4, 0, 0}, {10, 0, 0}}));

    // A polyline gets the vertex in the segment that holds the parameter.
    const std::string zig = add(m, R"({"command": "polyline", "points": [[0, 0], [2, 0], [2, 2]]})");
    // Each segment of the polyline spans one unit of the parameter, so 1.5 is halfway along the
    // second segment, from (2, 0) to (2, 2), which gives (2, 1).
    answer = run(m, json{{"command", "insert_point"}, {"id", zig}, {"t", 1.5}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    poly = PolylineCurve::cast(&curveOf(m, zig));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->points, (std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}));

    // These run on the cubic that already has its extra point. Its domain is the one read before
    // the edit, so dom.t0 is still its start.
    struct Failure {
        json extra;
        std::string message;
    } failures[] = {
        {{{"t", dom.t0}}, "pick a point inside the curve, not at an end"},
        {{{"t", dom.t1 + 1}}, "pick a point inside the curve, not at an end"},
        {{{"t", "mid"}}, "'t' must be a number"},
        {json::object(), "missing 'at'"},
    };
    for (const Failure& f : failures) {
        json request{{"command", "insert_point"}, {"id", cubic}};
        request.update(f.extra);
        const json answer2 = run(m, request);
        EXPECT_FALSE(answer2["ok"].get<bool>()) << f.extra.dump();
        EXPECT_EQ(answer2["error"], f.message);
    }
    // Still the six points from the one successful insertion.
    EXPECT_EQ(controlPoints(m, cubic)["points"].size(), 6u);

    // A line takes any parameter, but not one whose point no file could hold.
    const std::string other = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const json far = run(m, json{{"command", "insert_point"}, {"id", other}, {"t", 1e300}});
    EXPECT_EQ(far["error"], "adding the point did not give a valid curve");
    // A successful insertion would have made a polyline of it, so being a line still shows that
    // the failed edit was dropped.
    EXPECT_NE(LineCurve::cast(&curveOf(m, other)), nullptr);
}

// On a periodic curve a new point near the seam also affects the wrapped copies, so the fractions
// include places close to both ends of the domain as well as its middle, for degrees 2 and 3.
TEST(CurvePoints, InsertPointKeepsALoopPeriodic) {
    struct Case {
        int degree;
        double at;  // fraction of the domain
    } cases[] = {{3, 0.02}, {3, 0.3}, {3, 0.5}, {3, 0.97}, {2, 0.1}, {2, 0.6}, {2, 0.99}, {3, 0.4}};
    for (const Case& c : cases) {
        Model m;
        const std::string loop = add(m, R"({"command": "curve", "points": [[0, 0], [4, 0], [5, 3], [4, 4], [0, 4], [-2, 2]],
                                            "closed": true, "degree": )" + std::to_string(c.degree) + "}");
        const std::unique_ptr<Curve> before = curveOf(m, loop).duplicateCurve();
        const Interval dom = before->domain();
        const json answer =
            run(m, json{{"command", "insert_point"}, {"id", loop}, {"t", dom.t0 + c.at * dom.length()}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        const json cp = controlPoints(m, loop);
        EXPECT_TRUE(cp["periodic"].get<bool>()) << c.degree << " " << c.at;
        // Six points were drawn and one is added; the wrapped copies must not be counted.
        EXPECT_EQ(cp["points"].size(), 7u) << c.degree << " " << c.at;
        EXPECT_EQ(cp["degree"], c.degree);
        const Curve& after = curveOf(m, loop);
        // The seam must not move: a changed start of the domain would shift each parameter held
        // elsewhere for this curve.
        EXPECT_EQ(after.domain().t0, dom.t0);
        EXPECT_NEAR(after.domain().t1, dom.t1, 1e-12);
        EXPECT_LT(deviation(*before, after), 1e-9) << c.degree << " " << c.at;
        EXPECT_LT(deviation(after, *before), 1e-9) << c.degree << " " << c.at;
        // Point by point along the domain, not only as a set.
        for (int i = 0; i <= 20; ++i) {
            // deviation() looks for the nearest place on the other curve, so it would miss a loop
            // that runs the same path at other parameters. Comparing equal t at 21 places, both
            // ends included, catches that.
            const double t = dom.t0 + dom.length() * i / 20;
            EXPECT_LT(distance(before->pointAt(t), after.pointAt(t)), 1e-9) << c.degree << " " << c.at << " " << i;
        }
    }
    // At a knot of a quadratic loop one more point fits; then the knot is full.
    Model m;
    const std::string loop =
        add(m, R"({"command": "curve", "points": [[0, 0], [4, 0], [4, 4], [0, 4]], "closed": true, "degree": 2})");
    // The four sides are equal, so the loop's four spans are too, and the middle of the domain
    // falls on the knot between the second and third.
    const double knot = curveOf(m, loop).domain().mid();
    // A knot of a degree 2 curve can be held twice. It is there once, so the first insertion fills
    // it and the second is refused.
    EXPECT_TRUE(run(m, json{{"command", "insert_point"}, {"id", loop}, {"t", knot}})["ok"].get<bool>());
    EXPECT_EQ(run(m, json{{"command", "insert_point"}, {"id", loop}, {"t", knot}})["error"],
              "a point cannot be added there (too many points already at that spot)");
    // Four drawn points and one added; the refused insertion left nothing behind.
    EXPECT_EQ(controlPoints(m, loop)["points"].size(), 5u);
}

// Removes one listed point from each kind and checks that the kind and closedness stay and the
// remaining points keep their places. Unlike insertion, the shape may change.
TEST(CurvePoints, RemovePointByKind) {
    Model m;
    struct Case {
        std::string draw;
        int index;
        std::size_t points;  // edit points left
        // A curve of degree n needs n + 1 control points. The cubic with four points keeps three,
        // enough only for degree 2, while the one with six keeps five and stays cubic.
        int degree;
        bool closed;
    } cases[] = {
        {R"({"command": "polyline", "points": [[0, 0], [4, 0], [4, 3]]})", 1, 2, 1, false},
        {R"({"command": "polyline", "points": [[0, 0], [4, 0], [4, 3], [0, 3], [0, 0]]})", 0, 3, 1, true},
        // Too few control points for the degree: a Bezier one degree lower.
        {R"({"command": "curve", "points": [[0, 0], [1, 2], [3, 2], [4, 0]]})", 1, 3, 2, false},
        {R"({"command": "curve", "points": [[0, 0], [1, 2], [3, 2], [4, 0], [6, 1], [8, 0]]})", 2, 5, 3, false},
        {R"({"command": "curve", "points": [[0, 0], [4, 0], [4, 4], [0, 4], [-2, 2]], "closed": true})", 4, 4, 3,
         true},
        // The circle's first point: the closing point follows it.
        {R"({"command": "circle", "center": [0, 0], "radius": 5})", 0, 7, 2, true},
    };
    for (const Case& c : cases) {
        const std::string id = add(m, c.draw);
        const json before = controlPoints(m, id);
        const json answer = run(m, json{{"command", "remove_point"}, {"id", id}, {"index", c.index}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.draw << answer.dump();
        const json after = controlPoints(m, id);
        EXPECT_EQ(after["kind"], before["kind"]) << c.draw;
        EXPECT_EQ(after["points"].size(), c.points) << c.draw;
        EXPECT_EQ(after["degree"], c.degree) << c.draw;
        // Asked of the curve itself and not of the answer, so it tests the stored geometry.
        EXPECT_EQ(curveOf(m, id).isClosed(), c.closed) << c.draw;
        // The other points stay where they were.
        json expected = before["points"];
        // The cast selects erasing by array position. For the closed polyline, dropping index 0
        // leaves (4, 0), (4, 3), (0, 3), so the list is expected to start at the old second
        // vertex.
        expected.erase(std::size_t(c.index));
        for (std::size_t i = 0; i < c.points; ++i)
            EXPECT_LT(distance(pointOf(after["points"][i]), pointOf(expected[i])), 1e-9) << c.draw << " " << i;
    }
}

// Each kind has its own least number of points and its own message. All objects are drawn first,
// so that the undo depth can be compared once for all rows.
TEST(CurvePoints, RemovePointFailures) {
    Model m;
    const std::string line = add(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const std::string pair = add(m, R"({"command": "polyline", "points": [[0, 0], [4, 0]]})");
    const std::string tri = add(m, R"({"command": "polyline", "points": [[0, 0], [4, 0], [0, 3], [0, 0]]})");
    const std::string loop =
        add(m, R"({"command": "curve", "points": [[0, 0], [4, 0], [2, 3]], "closed": true, "degree": 2})");
    // Drawn as a curve of degree 1, this is a NURBS curve although it looks like a line, and so it
    // meets a different message from the line's.
    const std::string quad = add(m, R"({"command": "curve", "points": [[0, 0], [4, 0]], "degree": 1})");
    struct Failure {
        std::string id;
        // A null stands for leaving the key out of the request. The floating 1.0 is sent as it is
        // and is answered as if no index had been given.
        json index;
        std::string message;
    } failures[] = {
        {line, 0, "a line needs both of its points"},
        {line, 2, "no point 2"},
        {line, json(), "missing 'index'"},
        {line, 1.0, "missing 'index'"},
        {pair, 0, "the polyline has too few points to remove one"},
        {tri, 1, "the polyline has too few points to remove one"},
        {loop, 0, "a closed curve needs at least 3 points"},
        {quad, 0, "the curve has too few points to remove one"},
    };
    const std::size_t depth = m.undoStack.size();
    for (const Failure& f : failures) {
        json request{{"command", "remove_point"}, {"id", f.id}};
        if (!f.index.is_null()) request["index"] = f.index;
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << f.message;
        EXPECT_EQ(answer["error"], f.message);
    }
    EXPECT_EQ(m.undoStack.size(), depth);
}

}  // namespace
}  // namespace gw
