// Cage points and cage deformation: the cage a description gives (counts,
// degrees, a given or fitted box), the checked whole numbers, which control
// point a move names, and where the moved points carry the objects.
#include <gtest/gtest.h>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// The request is only read here, so one json can be used for several runs and then printed in a
// failure message.
json run(Model& m, const json& request) { return m.command(request); }

// EXPECT is used because a GoogleTest ASSERT returns without a value and does not compile in a
// function that returns one. After a failure the caller may get an empty id.
std::string point(Model& m, const Point3& p) {
    const json r = run(m, {{"command", "point"}, {"at", {p.x, p.y, p.z}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", std::string());
}

// The static_cast checks nothing, so the id must be that of a point object, such as one made by
// point(). The position is copied out and stays valid after later commands.
Point3 pointOf(const Model& m, const std::string& id) {
    return static_cast<const PointObject*>(m.component(id)->geometry.get())->point;
}

// The value must be an array of at least three numbers; further entries are ignored.
Point3 asPoint(const json& v) { return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()}; }

// Compares the distance between the points, not each coordinate, and prints what was reached along
// with the label of the case.
void expectNear(const Point3& got, const Point3& want, double tol, const std::string& what) {
    EXPECT_LT(distance(got, want), tol) << what << ": got " << got.x << ", " << got.y << ", " << got.z;
}

// The request is a copy, so shared bases such as kUnitBox stay untouched. The merge is shallow: a
// key in the second argument replaces the whole value, and nested objects are not combined.
json merged(json request, const json& more) {
    for (const auto& [key, value] : more.items()) request[key] = value;
    return request;
}

// With the default four points a side, a side of 3 puts the lattice 3 / (4 - 1) = 1 apart, so
// unmoved control points have whole coordinates.
const json kUnitBox{{"origin", {0, 0, 0}}, {"size", {3, 3, 3}}};

TEST(CagePoints, CountsAndDegreesAreCheckedAndClamped) {
    // One number counts for all three directions. Fractions are cut off before the range check, so
    // 16.5 passes as 16. A degree can be at most its count minus one: with counts 4, 5, 6 the
    // degrees 1, 9, 2.7 become 1, 4, 2, and counts 2, 16, 3 lower the default 3 to 1, 3, 2.
    struct Case {
        json description;
        json counts, degrees;
    } cases[] = {
        {{{"counts", 2}, {"degrees", 5}}, {2, 2, 2}, {1, 1, 1}},
        {json::object(), {4, 4, 4}, {3, 3, 3}},
        {{{"counts", {4, 5, 6}}, {"degrees", {1, 9, 2.7}}}, {4, 5, 6}, {1, 4, 2}},
        {{{"counts", {2.9, 16.5, 3}}}, {2, 16, 3}, {1, 3, 2}},
        // A huge degree is compared before it is converted: it clamps.
        {{{"degrees", {1e300, 3, 3}}}, {4, 4, 4}, {3, 3, 3}},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = run(m, merged(merged({{"command", "cage_points"}}, kUnitBox), c.description));
        ASSERT_EQ(r["ok"], true) << c.description.dump() << " " << r.dump();
        EXPECT_EQ(r["counts"], c.counts) << c.description.dump();
        EXPECT_EQ(r["degrees"], c.degrees) << c.description.dump();
        const int n = c.counts[0].get<int>() * c.counts[1].get<int>() * c.counts[2].get<int>();
        // The lattice is full: counts of 4, 5 and 6 answer 120 points.
        EXPECT_EQ(r["points"].size(), std::size_t(n));
        // Describing a cage only answers a question, so it must not leave an undo step.
        EXPECT_EQ(m.undoStack.size(), 0u);
    }
}

TEST(CagePoints, PointsRunInFlatIndexOrder) {
    Model m;
    const json r = run(m, merged({{"command", "cage_points"}}, kUnitBox));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["origin"], json::array({0.0, 0.0, 0.0}));
    EXPECT_EQ(r["x"], json::array({1.0, 0.0, 0.0}));
    EXPECT_EQ(r["y"], json::array({0.0, 1.0, 0.0}));
    EXPECT_EQ(r["size"], json::array({3.0, 3.0, 3.0}));
    // Unmoved, the cubic lattice sits at 0, 1, 2, 3 along each side;
    // i runs fastest, then j, then k.
    const json& points = r["points"];
    ASSERT_EQ(points.size(), 64u);
    // The flat index is i + 4 * (j + 4 * k). For i, j, k = 1, 2, 3 that is 1 + 4 * 14 = 57, the
    // point at (1, 2, 3). Swapping two directions would still pass at 0 and 63, which is why 3, 4
    // and 57 are tested too.
    for (const auto& [index, want] : {std::pair{0, Point3(0, 0, 0)}, {3, Point3(3, 0, 0)}, {4, Point3(0, 1, 0)},
                                      {1 + 4 * (2 + 4 * 3), Point3(1, 2, 3)}, {63, Point3(3, 3, 3)}})
        expectNear(asPoint(points[index]), want, 1e-9, std::to_string(index));
}

TEST(CagePoints, AFittedBoxIsPaddedAndFlatSidesGetDepth) {
    // By default the 10 long side gains 0.2 at both ends and becomes 10.4, while the flat sides
    // gain 0.5 each way and become 1. A given padding is used on all sides: 10 + 2 = 12 and 0 + 2
    // = 2. In the turned plane the line covers -10 to 0 along y; padding starts it at -10.2, which
    // is world x = 10.2.
    struct Case {
        json more;
        Point3 origin;
        Vector3 size;
    } cases[] = {
        // 2 % of the 10 mm along the line, 5 % across its flat sides.
        {json::object(), {-0.2, -0.5, -0.5}, {10.4, 1, 1}},
        {{{"padding", 1}}, {-1, -1, -1}, {12, 2, 2}},
        // Fitted in the plane's own axes: the line runs along its -y.
        {{{"plane", {{"x", {0, 1, 0}}, {"y", {-1, 0, 0}}}}}, {10.2, -0.5, -0.5}, {1, 10.4, 1}},
    };
    for (const Case& c : cases) {
        Model m;
        const json made = run(m, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {10, 0, 0}}});
        // "ids" may be a single id instead of a list.
        const json r = run(m, merged({{"command", "cage_points"}, {"ids", made["id"]}, {"counts", 2}}, c.more));
        ASSERT_EQ(r["ok"], true) << r.dump();
        expectNear(asPoint(r["origin"]), c.origin, 1e-9, c.more.dump());
        // The size is measured along the cage's own axes, so in the turned plane the long side is
        // the second number.
        expectNear(asPoint(r["size"]), Point3(c.size), 1e-9, c.more.dump());
    }
}

TEST(CagePoints, BadDescriptionsFailWithTheirMessages) {
    Model m;
    // A real object, so that in the list with "gone" the first id is found and the second is the
    // one that fails.
    const std::string p = point(m, {1, 1, 1});
    const json box = merged({{"command", "cage_points"}}, kUnitBox);
    // The limits are tried just outside, at 1 and 17, and far outside with 1e300, which no integer
    // type can hold. A lone count has to be a JSON integer, so 4.0 is refused, although fractions
    // inside a list are accepted and cut off. A degree below 1 is an error, while one that is too
    // high is lowered.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {merged(box, {{"counts", {4, 17, 4}}}), "cage counts must be 2 to 16"},
        {merged(box, {{"counts", {4, 1, 4}}}), "cage counts must be 2 to 16"},
        {merged(box, {{"counts", {1e300, 4, 4}}}), "cage counts must be 2 to 16"},
        {merged(box, {{"counts", {-1e300, 4, 4}}}), "cage counts must be 2 to 16"},
        {merged(box, {{"counts", 17}}), "cage counts must be 2 to 16"},
        {merged(box, {{"counts", {4, 4}}}), "'counts' must be [x, y, z] whole numbers"},
        {merged(box, {{"counts", 4.0}}), "'counts' must be [x, y, z] whole numbers"},
        {merged(box, {{"counts", {4, 4, "4"}}}), "'counts' must be [x, y, z] whole numbers"},
        {merged(box, {{"degrees", "3"}}), "'degrees' must be [x, y, z] whole numbers"},
        {merged(box, {{"degrees", {3, 0, 3}}}), "cage degrees must be at least 1"},
        {merged(box, {{"degrees", {-1e300, 3, 3}}}), "cage degrees must be at least 1"},
        {merged(box, {{"size", {3, 0, 3}}}), "the cage box must have a size in every direction"},
        {merged(box, {{"x", {1, 0, 0}}, {"y", {2, 0, 0}}}), "the cage axes must not be parallel"},
        {merged(box, {{"plane", 3}}), "'plane' must be {\"origin\", \"x\", \"y\"}"},
        {{{"command", "cage_points"}}, "give the objects or the cage box"},
        {{{"command", "cage_points"}, {"ids", json::array()}}, "no objects given ('ids')"},
        {{{"command", "cage_points"}, {"ids", {p, "gone"}}}, "no object gone"},
        {{{"command", "cage_points"}, {"cage", kUnitBox}, {"counts", 99}}, ""},
    };
    for (const Case& c : cases) {
        const json r = run(m, c.request);
        if (c.error.empty()) {
            // Under "cage" the description is that object alone.
            EXPECT_EQ(r["ok"], true) << r.dump();
            continue;
        }
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        // value() gives a default when there is no "error", so a request that wrongly succeeds is
        // reported as a mismatch and does not throw.
        EXPECT_EQ(r.value("error", ""), c.error) << c.request.dump();
    }
}

// Points at three corners of a 3 mm cubic cage; a move by [0, 0, 1] of the
// control point a corner stands on carries that corner, and only it.
TEST(CageDeform, MovesNameTheirControlPoint) {
    // An index may be a triple or a flat number: 3 is [3, 0, 0], 63 is [3, 3, 3], and 3.7 is cut
    // off to 3. "by" adds to the control point and "to" sets it. In the last case both spellings
    // reach the same point, so the moves add up: (3, 0, 0) becomes (3, 0, 1), then (3, 1, 1).
    struct Case {
        json moves;
        Point3 near, far, top;
    } cases[] = {
        {{{{"index", {3, 0, 0}}, {"by", {0, 0, 1}}}}, {0, 0, 0}, {3, 0, 1}, {3, 3, 3}},
        {{{{"index", 3}, {"by", {0, 0, 1}}}}, {0, 0, 0}, {3, 0, 1}, {3, 3, 3}},
        {{{{"index", 3.7}, {"by", {0, 0, 1}}}}, {0, 0, 0}, {3, 0, 1}, {3, 3, 3}},
        {{{{"index", 63}, {"by", {0, 0, 1}}}}, {0, 0, 0}, {3, 0, 0}, {3, 3, 4}},
        {{{{"index", {3, 3, 3}}, {"to", {4, 4, 4}}}}, {0, 0, 0}, {3, 0, 0}, {4, 4, 4}},
        {{{{"index", 0}, {"to", {-1, -1, -1}}}}, {-1, -1, -1}, {3, 0, 0}, {3, 3, 3}},
        // Later moves of one point build on the earlier ones.
        {{{{"index", 3}, {"by", {0, 0, 1}}}, {{"index", {3, 0, 0}}, {"by", {0, 1, 0}}}}, {0, 0, 0}, {3, 1, 1}, {3, 3, 3}},
    };
    for (const Case& c : cases) {
        Model m;
        // The points stand on control points 0, 3 and 63. At a corner of the cage only that
        // corner's control point has any weight, so a moved point must land exactly where its
        // control point goes.
        const std::string near = point(m, {0, 0, 0}), far = point(m, {3, 0, 0}), top = point(m, {3, 3, 3});
        const json request =
            merged({{"command", "cage_deform"}, {"ids", {near, far, top}}, {"moves", c.moves}}, kUnitBox);
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << request.dump() << " " << r.dump();
        // The objects are changed in place and keep their ids, in the order they were given.
        EXPECT_EQ(r["ids"], json::array({near, far, top}));
        expectNear(pointOf(m, near), c.near, 1e-9, "near " + c.moves.dump());
        expectNear(pointOf(m, far), c.far, 1e-9, "far " + c.moves.dump());
        expectNear(pointOf(m, top), c.top, 1e-9, "top " + c.moves.dump());
    }
}

TEST(CageDeform, BadMovesAndPointListsChangeNothing) {
    Model m;
    const std::string p = point(m, {1, 1, 1});
    const json deform = merged({{"command", "cage_deform"}, {"ids", {p}}}, kUnitBox);
    // Builds a request whose only doubtful part is the index, since the move itself is valid.
    auto moved = [&](const json& index) { return merged(deform, {{"moves", {{{"index", index}, {"by", {0, 0, 1}}}}}}); };
    // A cage with two points a side has 2 * 2 * 2 = 8 points. Seven is one short and nine is one
    // too many, and the two get different messages.
    std::vector<json> sevenPoints(7, json::array({0, 0, 0}));
    std::vector<json> ninePoints(9, json::array({0, 0, 0}));
    const json small = merged(deform, {{"counts", 2}});
    // With four points a side, an index in a triple runs from 0 to 3 and a flat one from 0 to 63,
    // so 4 and 64 are the first values outside. A triple of the wrong length or with text in it
    // gets the range message; only a lone index that is not a number gets a message about its
    // type.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {moved({4, 0, 0}), "a cage index is out of range"},
        {moved({0, 0, -1}), "a cage index is out of range"},
        {moved({1e300, 0, 0}), "a cage index is out of range"},
        {moved({1, 2}), "a cage index is out of range"},
        {moved({1, 2, 3, 0}), "a cage index is out of range"},
        {moved({1, "2", 3}), "a cage index is out of range"},
        {moved(64), "a cage index is out of range"},
        {moved(-1), "a cage index is out of range"},
        {moved(1e300), "a cage index is out of range"},
        {moved("3"), "'index' must be a number"},
        {merged(deform, {{"moves", {{"index", 3}}}}), "'moves' must be a list of {index, to} or {index, by}"},
        {merged(deform, {{"moves", {{{"by", {0, 0, 1}}}}}}), "each move needs 'index' and 'to' or 'by'"},
        {merged(deform, {{"moves", {3}}}), "each move needs 'index' and 'to' or 'by'"},
        {merged(deform, {{"moves", {{{"index", 3}}}}}), "each move needs 'to' or 'by'"},
        {merged(small, {{"points", ninePoints}}), "'points' must list all 8 cage points"},
        {merged(small, {{"points", sevenPoints}}), "'points' needs at least 8 points"},
        {{{"command", "cage_deform"}, {"size", {1, 1, 1}}}, "missing 'ids' (an object id or a list of them)"},
    };
    for (const Case& c : cases) {
        const json r = run(m, c.request);
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        EXPECT_EQ(r.value("error", ""), c.error) << c.request.dump();
    }
    // Compared exactly: a refused request must not move the point even by a rounding error.
    EXPECT_EQ(pointOf(m, p), Point3(1, 1, 1));
    // The one step is the creation of the point, so none of the refused requests recorded
    // anything.
    EXPECT_EQ(m.undoStack.size(), 1u);
}

TEST(CageDeform, ALinearCageBlendsItsCornersAndCarriesTheOutsideRigidly) {
    Model m;
    const std::string middle = point(m, {1, 1, 1}), outside = point(m, {5, 5, 5}), floor = point(m, {1, 1, 0});
    // Index 7 is 1 + 2 * (1 + 2 * 1), the corner at (2, 2, 2), and it rises by 8. At 1/8 weight
    // the middle rises by 1, from z = 1 to 2. The box point nearest to (5, 5, 5) is that same
    // corner, so the outside point takes the full 8 and reaches z = 13.
    const json r = run(m, {{"command", "cage_deform"},
                           {"ids", {middle, outside, floor}},
                           {"cage", {{"origin", {0, 0, 0}}, {"size", {2, 2, 2}}, {"counts", 2}}},
                           {"moves", {{{"index", 7}, {"by", {0, 0, 8}}}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The middle weighs each corner by 1/8; the floor does not feel the top.
    expectNear(pointOf(m, middle), {1, 1, 2}, 1e-9, "middle");
    expectNear(pointOf(m, floor), {1, 1, 0}, 1e-9, "floor");
    // Outside, space moves as the nearest point of the box does.
    expectNear(pointOf(m, outside), {5, 5, 13}, 1e-9, "outside");
}

TEST(CageDeform, TheCageThatCagePointsAnswersComesBackUnchanged) {
    Model m;
    const json made = run(m, {{"command", "curve_through"}, {"points", {{0, 0, 0}, {3, 2, 0}, {6, 0, 1}, {9, 1, 0}}}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string id = made["id"];
    // Copied as a value before any deformation, because the command can replace the geometry it
    // was read from.
    const Point3 end = Curve::cast(m.component(id)->geometry.get())->pointAtEnd();
    // The three counts differ, so directions that were swapped on the way back would change the
    // lattice.
    const json cage = run(m, {{"command", "cage_points"}, {"ids", id}, {"counts", {5, 3, 2}}, {"padding", 0.5}});
    ASSERT_EQ(cage["ok"], true) << cage.dump();
    json description = json::object();
    // Only the keys that describe the cage are copied. "points" stays out, so the second request
    // has to compute the lattice again from the description.
    for (const char* key : {"origin", "x", "y", "size", "counts", "degrees"}) description[key] = cage[key];
    const json again = run(m, {{"command", "cage_points"}, {"cage", description}});
    // The comparison is exact: sending the description through JSON and back must not shift the
    // points at all.
    EXPECT_EQ(again["points"], cage["points"]);

    // Unmoved, the cage leaves the curve where it was, rebuilt as NURBS.
    json r = run(m, {{"command", "cage_deform"}, {"ids", id}, {"cage", description}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Fetched again after the command, since the curve has been rebuilt under the same id.
    const Curve* rebuilt = Curve::cast(m.component(id)->geometry.get());
    ASSERT_NE(dynamic_cast<const NurbsCurve*>(rebuilt), nullptr);
    expectNear(rebuilt->pointAtEnd(), end, 1e-6, "identity");

    // All points lifted by 2 lift the curve by 2; a copy leaves it.
    json lifted = json::array();
    // "points" replaces the whole lattice, so the list must hold all 5 * 3 * 2 = 30 points in the
    // order they were answered. Lifting them all equally moves the space inside without bending
    // it.
    for (const json& p : cage["points"]) lifted.push_back(json::array({p[0], p[1], p[2].get<double>() + 2}));
    r = run(m, {{"command", "cage_deform"}, {"ids", id}, {"cage", description}, {"points", lifted}, {"copy", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["added"].size(), 1u);
    // With "copy" the new curve is listed under "added", while the given id still names the
    // source, which the last check here finds in its old place.
    const Curve* copy = Curve::cast(m.component(r["added"][0].get<std::string>())->geometry.get());
    expectNear(copy->pointAtEnd(), end + Vector3(0, 0, 2), 1e-6, "lifted copy");
    expectNear(Curve::cast(m.component(id)->geometry.get())->pointAtEnd(), end, 1e-6, "source");

    // In preview the lifted curve comes back as a wire and nothing changes.
    const std::size_t steps = m.undoStack.size();
    r = run(m, {{"command", "cage_deform"}, {"ids", id}, {"cage", description}, {"points", lifted}, {"preview", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["wires"].size(), 1u);
    const json& wire = r["wires"][0];
    // A wire is a flat run of coordinates, so its last number is the z of the end point. The
    // tolerance is wider than the 1e-6 used on the curves themselves.
    EXPECT_NEAR(wire[wire.size() - 1].get<double>(), end.z + 2, 1e-3);
    // Compared with the count from just before the preview, because the earlier commands have
    // already left steps of their own.
    EXPECT_EQ(m.undoStack.size(), steps);
}

}  // namespace
}  // namespace gw
