// Rebuilding, blending and projecting curves, and the read-only closest
// point and intersection, through the model's command envelope.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

json run(Model& m, const json& request) { return m.command(request); }
// A string literal matches this overload exactly. Without it the literal would turn into a JSON
// string value and never be parsed into a request.
json run(Model& m, const char* request) { return m.command(json::parse(request)); }

// Success is not checked here: if the answer has no id, converting the resulting null to a string
// throws and ends the test.
std::string line(Model& m, Point3 a, Point3 b) {
    return run(m, json{{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}})["id"];
}
// Gives null for an unknown id. The pointer leads into the model's own geometry, so it is fetched
// again after an edit.
const Curve* curveOf(const Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    return o ? Curve::cast(o->geometry.get()) : nullptr;
}
bool near(const Point3& a, const Point3& b, double tol = 1e-6) { return distance(a, b) <= tol; }

// Sends a request that must fail and returns its message for comparison. The undo depth is
// compared around each call, so callers get the check that nothing was recorded for free. An
// answer without "ok" counts as a success and is reported.
std::string failure(Model& m, const json& request) {
    const std::size_t depth = m.undoStack.size();
    const json answer = run(m, request);
    EXPECT_FALSE(answer.value("ok", true)) << request.dump();
    EXPECT_EQ(m.undoStack.size(), depth) << request.dump();
    return answer.value("error", std::string());
}

// Rebuilding replaces the geometry under the same id with a fitted NURBS curve. The first call
// gives no settings and so fixes the defaults: degree 3 and 10 control points.
TEST(CurveRefit, RebuildRefitsInPlace) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    json answer = run(m, json{{"command", "rebuild"}, {"id", id}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const NurbsCurve* fitted = NurbsCurve::cast(m.component(id)->geometry.get());
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->degree(), 3);
    EXPECT_EQ(fitted->cvCount(), 10);
    EXPECT_TRUE(near(fitted->pointAtStart(), {0, 0, 0}) && near(fitted->pointAtEnd(), {10, 0, 0}));

    // "ids" wins over "id"; counts are truncated.
    const std::string circle = run(m, R"({"command": "circle", "center": [0, 0], "radius": 4})")["id"];
    // The id "ignored" names no object, so the request could not succeed if it were read. The
    // numbers 12.9 and 2.7 become 12 and 2.
    answer = run(m, json{{"command", "rebuild"}, {"ids", {circle, id}}, {"id", "ignored"}, {"points", 12.9},
                         {"degree", 2.7}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    for (const std::string& each : {circle, id}) {
        const NurbsCurve* c = NurbsCurve::cast(m.component(each)->geometry.get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->degree(), 2);
    }
    // Refitting a closed curve must not open it.
    EXPECT_TRUE(curveOf(m, circle)->isClosed());
    EXPECT_EQ(NurbsCurve::cast(m.component(id)->geometry.get())->cvCount(), 12);
}

// The values of 1e300 are far beyond an int, where the conversion is undefined, so these rows only
// give steady messages if the range is judged on the floating value.
TEST(CurveRefit, RebuildRangesAreCheckedBeforeConversion) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string circle = run(m, R"({"command": "circle", "center": [0, 0], "radius": 4})")["id"];
    struct Case {
        json args;
        // The row with both a bad degree and a bad count expects the degree message, which fixes
        // the order of the checks.
        std::string message;
    } cases[] = {
        {{{"degree", 12}}, "degree must be 1 to 11"},
        {{{"degree", 0.5}}, "degree must be 1 to 11"},
        {{{"degree", 1e300}}, "degree must be 1 to 11"},
        {{{"degree", -1e300}}, "degree must be 1 to 11"},
        {{{"degree", 12}, {"points", 1e300}}, "degree must be 1 to 11"},
        {{{"points", 3}, {"degree", 3}}, "need at least degree + 1 control points"},
        {{{"points", -1e300}}, "need at least degree + 1 control points"},
        {{{"points", 1001}}, "at most 1000 control points"},
        {{{"points", 1e300}}, "at most 1000 control points"},
        {{{"points", "many"}}, "'points' must be a number"},
        {{{"degree", "cubic"}}, "'degree' must be a number"},
        {{{"ids", {id, "nothing"}}}, "no object nothing"},
    };
    for (const Case& c : cases) {
        json request = c.args;
        request["command"] = "rebuild";
        // Since 'ids' wins over 'id', the row that brings its own list is left alone. That list
        // names a good line first and an unknown object second, so work on the line must be undone
        // when the second fails.
        if (!request.contains("ids")) request["id"] = id;
        EXPECT_EQ(failure(m, request), c.message) << request.dump();
    }
    // A closed curve needs three points even at degree 1.
    EXPECT_EQ(failure(m, {{"command", "rebuild"}, {"id", circle}, {"points", 2}, {"degree", 1}}),
              "need at least degree + 1 control points");
    EXPECT_NE(LineCurve::cast(m.component(id)->geometry.get()), nullptr);  // untouched, also by the rolled-back list
    EXPECT_EQ(failure(m, {{"command", "rebuild"}}), "missing 'id' (an object id)");
}

// Checks which two ends are joined and how smoothly. Without further wishes the closest pair is
// taken, here (10, 0) and (12, 1).
TEST(CurveRefit, BlendChoosesEndsAndContinuity) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string b = line(m, {12, 1, 0}, {20, 5, 0});
    struct Case {
        json args;
        // Explicit 'ends' beat 'picks': the third row picks near both starts but still joins both
        // ends. With picks alone, (1, 0) selects the start of the first line and (19, 5) the end
        // of the second.
        Point3 from, to;
        // Each level of continuity needs one more control point at either end, so the degree is 2
        // * level + 1: 1 for position, 3 for tangent, 5 for curvature. Numbers are held to 0 to 2,
        // so 5 becomes 2 and gives degree 5, and -3 becomes 0 and gives degree 1.
        int degree;
    } cases[] = {
        {json::object(), {10, 0, 0}, {12, 1, 0}, 3},
        {{{"ends", {"start", "start"}}}, {0, 0, 0}, {12, 1, 0}, 3},
        {{{"ends", {"end", "end"}}, {"picks", {{0, 0}, {12, 1}}}}, {10, 0, 0}, {20, 5, 0}, 3},
        {{{"picks", {{1, 0}, {19, 5}}}}, {0, 0, 0}, {20, 5, 0}, 3},
        {{{"continuity", "position"}}, {10, 0, 0}, {12, 1, 0}, 1},
        {{{"continuity", "g0"}}, {10, 0, 0}, {12, 1, 0}, 1},
        {{{"continuity", 5}}, {10, 0, 0}, {12, 1, 0}, 5},
        {{{"continuity", -3}}, {10, 0, 0}, {12, 1, 0}, 1},
        {{{"continuity", "curvature"}, {"bulge", {0.5, 2}}}, {10, 0, 0}, {12, 1, 0}, 5},
        {{{"continuity", "g1"}, {"bulge", 2}}, {10, 0, 0}, {12, 1, 0}, 3},
    };
    for (const Case& c : cases) {
        json request = c.args;
        request["command"] = "blend";
        request["ids"] = {a, b};
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        // The blend is a new object with its own id; the two lines stay as drawn.
        const Curve* blend = curveOf(m, answer["id"]);
        ASSERT_NE(blend, nullptr);
        EXPECT_TRUE(near(blend->pointAtStart(), c.from)) << request.dump();
        EXPECT_TRUE(near(blend->pointAtEnd(), c.to)) << request.dump();
        EXPECT_EQ(blend->degree(), c.degree) << request.dump();
    }

    // A tangent blend leaves along the line's direction.
    const json answer = run(m, json{{"command", "blend"}, {"ids", {a, b}}, {"layer", 0}, {"name", "bridge"}});
    const Curve* blend = curveOf(m, answer["id"]);
    // A product of 1 between unit vectors means the same direction; a blend that set off backwards
    // would give -1.
    EXPECT_NEAR(dot(blend->tangentAt(blend->domain().t0), Vector3{1, 0, 0}), 1, 1e-9);
    EXPECT_EQ(m.component(answer["id"])->attributes.name, "bridge");
    // All four pairs of ends equally far apart: the first pair tried, the
    // two starts, is kept.
    const std::string across = line(m, {5, 5, 0}, {5, -5, 0});
    // Each end of the first line is sqrt(50) from each end of the second, so distance cannot
    // decide and the order of trying does.
    const json tie = run(m, json{{"command", "blend"}, {"ids", {a, across}}, {"continuity", 0}});
    ASSERT_TRUE(tie["ok"].get<bool>()) << tie.dump();
    EXPECT_TRUE(near(curveOf(m, tie["id"])->pointAtStart(), {0, 0, 0}));
    EXPECT_TRUE(near(curveOf(m, tie["id"])->pointAtEnd(), {5, 5, 0}));
    // The same curve twice joins its own two ends.
    const json self = run(m, json{{"command", "blend"}, {"ids", {b, b}}, {"ends", {"end", "start"}}});
    ASSERT_TRUE(self["ok"].get<bool>()) << self.dump();
}

// Each row breaks one rule, and the message must name that rule.
TEST(CurveRefit, BlendFailures) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    // Starts exactly where the first line ends, so the closest pair of ends has no gap to bridge.
    const std::string b = line(m, {10, 0, 0}, {20, 5, 0});
    // Runs parallel to the first line at a distance of 5, so the ends never coincide and rows
    // using it fail only for the argument under test.
    const std::string c = line(m, {0, 5, 0}, {10, 5, 0});
    const std::string loop = run(m, R"({"command": "circle", "center": [0, 0], "radius": 4})")["id"];
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {{{"ids", {a}}}, "give two curve ids in 'ids'"},
        {{{"ids", {a, loop}}}, "blend joins open curve ends; a closed curve has none"},
        {{{"ids", {a, b}}}, "the two ends are at the same place"},
        {{{"ids", {a, c}}, {"ends", {"end"}}}, R"('ends' must be ["start"|"end", "start"|"end"])"},
        {{{"ids", {a, c}}, {"ends", "end"}}, R"('ends' must be ["start"|"end", "start"|"end"])"},
        {{{"ids", {a, c}}, {"picks", {{0, 0}}}}, "'picks' must hold 2 points"},
        {{{"ids", {a, c}}, {"bulge", {1, 2, 3}}}, "'bulge' must be a number or [first, second]"},
        {{{"ids", {a, c}}, {"bulge", "big"}}, "'bulge' must be a number or [first, second]"},
        {{{"ids", {a, c}}, {"continuity", "smooth"}}, "continuity must be position, tangent or curvature"},
        {{{"ids", {a, c}}, {"continuity", 1.5}}, "continuity must be position, tangent or curvature"},
        {{{"ids", {a, c}}, {"continuity", true}}, "continuity must be position, tangent or curvature"},
        {{{"ids", {a, c}}, {"layer", "No Such Layer"}}, m.noLayer(json("No Such Layer"))},
    };
    // The rows are not const because the command name is written into them before sending.
    for (Case& k : cases) {
        k.request["command"] = "blend";
        EXPECT_EQ(failure(m, k.request), k.message) << k.request.dump();
    }
    EXPECT_EQ(m.undoStack.size(), 4u);  // only the four drawings
}

// Projects four kinds of object at once. Each takes the simplest form that still holds its shadow:
// an arc, a NURBS ellipse, a line and a point.
TEST(CurveRefit, ProjectFlattensOntoThePlane) {
    Model m;
    const std::string flat =
        run(m, R"({"command": "circle", "center": [1, 2, 5], "radius": 3})")["id"];
    const std::string tilted = run(
        m, R"({"command": "circle", "center": [0, 0, 4], "radius": 2, "plane": {"x": [1, 0, 0], "y": [0, 1, 1]}})")["id"];
    const std::string slanted = line(m, {0, 0, 1}, {3, 4, 7});
    const std::string point = run(m, R"({"command": "point", "at": [1, 2, 3]})")["id"];
    // With neither 'plane' nor 'copy' given, the shadows fall on z = 0 as new objects, and the ids
    // come back in the order of the sources.
    const json answer = run(m, json{{"command", "project"}, {"ids", {flat, tilted, slanted, point}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 4u);

    // This circle is parallel to the plane, so its shadow is the same circle lowered from z = 5
    // and can stay an arc.
    const ArcCurve* arc = ArcCurve::cast(m.component(answer["ids"][0])->geometry.get());
    ASSERT_NE(arc, nullptr);
    EXPECT_TRUE(near(arc->arc.center(), {1, 2, 0}));
    EXPECT_NEAR(arc->arc.radius, 3, 1e-12);

    // A tilted circle projects to an ellipse, which an arc cannot hold, so it becomes a NURBS
    // curve.
    const NurbsCurve* ellipse = NurbsCurve::cast(m.component(answer["ids"][1])->geometry.get());
    ASSERT_NE(ellipse, nullptr);
    EXPECT_TRUE(ellipse->isClosed());
    BoundingBox box;
    // The tight box is needed because control points of a curve may lie outside it. Here the
    // half-width is 2 along x, and along y it is 2 * 0.7071, about 1.414.
    ellipse->tightBoundingBox(box);
    EXPECT_NEAR(box.min.x, -2, 1e-6);
    EXPECT_NEAR(box.max.x, 2, 1e-6);
    EXPECT_NEAR(box.max.y, std::sqrt(2.0), 1e-6);  // the tilted axis foreshortened by cos 45°
    EXPECT_NEAR(box.min.z, 0, 1e-9);
    EXPECT_NEAR(box.max.z, 0, 1e-9);

    const LineCurve* shadow = LineCurve::cast(m.component(answer["ids"][2])->geometry.get());
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(near(shadow->pointAtEnd(), {3, 4, 0}));
    const auto* dot = dynamic_cast<const PointObject*>(m.component(answer["ids"][3])->geometry.get());
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(near(dot->point, {1, 2, 0}));
    // The sources are still there.
    EXPECT_TRUE(near(curveOf(m, slanted)->pointAtEnd(), {3, 4, 7}));
}

// With 'copy' false the object itself is flattened and keeps its id. The failures then check that
// no partial result stays behind.
TEST(CurveRefit, ProjectInPlaceAndFailures) {
    Model m;
    const std::string slanted = line(m, {0, 0, 1}, {3, 4, 7});
    // In place onto the plane x = 2 (its normal along x).
    json answer = run(m, json{{"command", "project"},
                              {"ids", slanted},
                              {"copy", false},
                              {"plane", {{"origin", {2, 0, 0}}, {"x", {0, 1, 0}}, {"y", {0, 0, 1}}}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["ids"], json::array({slanted}));
    // Only x changes, to 2; y and z lie in the plane and are kept, so (0, 0, 1) becomes (2, 0, 1).
    EXPECT_TRUE(near(curveOf(m, slanted)->pointAtStart(), {2, 0, 1}));
    EXPECT_TRUE(near(curveOf(m, slanted)->pointAtEnd(), {2, 4, 7}));

    // Runs along the normal of the default plane, so its shadow would be the single point (1, 1)
    // with no length.
    const std::string upright = line(m, {1, 1, 0}, {1, 1, 5});
    const std::string box = run(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1]})")["id"];
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {{{"ids", {slanted, "nothing"}}}, "no object nothing"},
        {{{"ids", {upright}}}, "curve " + upright + " could not be projected"},
        {{{"ids", {box}}}, "object " + box + " is not a curve or point; surfaces come with the surface tools"},
        {{{"ids", {slanted}}, {"copy", "yes"}}, "'copy' must be true or false"},
        {{{"ids", {slanted}}, {"plane", {{"x", {1, 0, 0}}, {"y", {3, 0, 0}}}}}, "plane axes must not be parallel"},
    };
    // Counting objects complements the undo check in failure(): the first row has a good id before
    // the unknown one, and the copy made for it must not survive.
    const std::size_t objects = m.allObjectIds(true).size();
    for (Case& k : cases) {
        k.request["command"] = "project";
        EXPECT_EQ(failure(m, k.request), k.message) << k.request.dump();
    }
    EXPECT_EQ(m.allObjectIds(true).size(), objects);
}

// closest_point and intersect only measure, so the undo depth and revision taken after the
// drawings must hold to the end.
TEST(CurveRefit, ReadOnlyMeasures) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string b = line(m, {5, -5, 0}, {5, 5, 0});
    const std::string c = line(m, {-10, 1, 0}, {10, 1, 0});
    // A half circle of radius 5 from (5, 0) over (0, 5) to (-5, 0).
    const std::string arc = run(m, R"({"command": "arc", "center": [0, 0], "start": [5, 0], "end": [-5, 0]})")["id"];
    const std::size_t depth = m.undoStack.size();
    const std::uint64_t revision = m.revision;

    json answer = run(m, json{{"command", "closest_point"}, {"id", a}, {"to", {4, 3}}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["id"], a);
    // Straight below (4, 3) on the line lies (4, 0), so the distance is 3 and 4 units of the line
    // come before it.
    EXPECT_EQ(answer["point"], json::array({4.0, 0.0, 0.0}));
    EXPECT_NEAR(answer["distance"].get<double>(), 3, 1e-12);
    EXPECT_NEAR(answer["length_before"].get<double>(), 4, 1e-9);
    EXPECT_NEAR(answer["t"].get<double>(), 4, 1e-12);  // the line runs over its length

    // On the curve: distance 0 and the arc length up to the point.
    answer = run(m, json{{"command", "closest_point"}, {"id", arc}, {"to", {0, 5, 0}}});
    EXPECT_NEAR(answer["distance"].get<double>(), 0, 1e-9);
    // The point (0, 5) is a quarter turn along the arc: 5 * pi / 2 = 2.5 * pi.
    EXPECT_NEAR(answer["length_before"].get<double>(), 2.5 * M_PI, 1e-6);

    answer = run(m, json{{"command", "intersect"}, {"ids", {a, b}}});
    ASSERT_EQ(answer["points"].size(), 1u) << answer.dump();
    EXPECT_TRUE(near(Point3(answer["points"][0][0], answer["points"][0][1], answer["points"][0][2]), {5, 0, 0}));
    answer = run(m, json{{"command", "intersect"}, {"ids", {a, c}}});
    // The lines are parallel, 1 apart. Finding nothing is a success with an empty list and not an
    // error, and comparing the whole answer also rules out extra keys.
    EXPECT_EQ(answer, json::parse(R"({"ok": true, "points": []})"));
    answer = run(m, json{{"command", "intersect"}, {"ids", {arc, c}}});
    // The line y = 1 meets the half circle at x = plus and minus sqrt(24), about 4.9, both within
    // its run from -10 to 10.
    EXPECT_EQ(answer["points"].size(), 2u);

    EXPECT_EQ(m.undoStack.size(), depth);
    EXPECT_EQ(m.revision, revision);
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {{{"command", "closest_point"}, {"id", a}}, "missing 'to'"},
        {{{"command", "closest_point"}, {"id", a}, {"to", {1}}}, "to must be [x, y] or [x, y, z]"},
        {{{"command", "closest_point"}, {"to", {1, 1}}}, "missing 'id' (an object id)"},
        {{{"command", "intersect"}, {"ids", a}}, "give two curve ids in 'ids'"},
        {{{"command", "intersect"}, {"ids", {a, b, c}}}, "give two curve ids in 'ids'"},
        {{{"command", "intersect"}, {"ids", {a, "nothing"}}}, "no object nothing"},
    };
    for (const Case& k : cases) EXPECT_EQ(failure(m, k.request), k.message) << k.request.dump();
    // Checked again because the failed requests must not raise the revision either; failure()
    // itself watches only the undo depth.
    EXPECT_EQ(m.revision, revision);
}

}  // namespace
}  // namespace gw
