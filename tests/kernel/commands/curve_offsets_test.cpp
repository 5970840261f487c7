// Offsets, fillets and chamfers, driven through the model command envelope:
// the side an offset goes to, loops an outline falls into, the corner piece
// and the trimmed curves of fillets and chamfers, and the fixed failure
// messages after which the model is as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

json run(Model& m, const json& request) { return m.command(request); }

// A failed command is recorded with its whole answer, and an empty id is returned. EXPECT is used
// because ASSERT needs a function that returns nothing; value() with a default keeps a missing key
// from throwing.
std::string add(Model& m, const json& request) {
    const json answer = run(m, request);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("id", std::string());
}

std::string line(Model& m, const Point3& a, const Point3& b) {
    return add(m, json{{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}});
}

std::string polyline(Model& m, const std::vector<Point3>& points) {
    // Started as an array so that an empty point list is sent as [] and not as null. Each point
    // then goes in as a nested array of three numbers.
    json pts = json::array();
    for (const Point3& p : points) pts.push_back({p.x, p.y, p.z});
    return add(m, json{{"command", "polyline"}, {"points", pts}});
}

// Gives null both for an unknown id and for an object that is not a curve. The pointer leads into
// the model's own object, so the tests look a curve up again after a command or an undo instead of
// keeping an old pointer.
const Curve* curveOf(const Model& m, const std::string& id) {
    const ModelObject* object = m.component(id);
    return object ? Curve::cast(object->geometry.get()) : nullptr;
}

// The tight box follows the curve itself, which lets the tests compare its extents with exact side
// lengths.
BoundingBox boxOf(const Curve& c) {
    BoundingBox box;
    c.tightBoundingBox(box);
    return box;
}

bool near(const Point3& a, const Point3& b, double tol = 1e-6) { return distance(a, b) < tol; }

// The square of side 10 from the origin, counter-clockwise or clockwise,
// flat or standing upright in the XZ plane.
std::vector<Point3> square(bool ccw, bool upright = false) {
    // The first corner is repeated at the end, which closes the outline: five points for four
    // corners.
    std::vector<Point3> pts{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
    // Both ends are the origin, so reversing changes only the direction of travel and not the
    // start point.
    if (!ccw) std::reverse(pts.begin(), pts.end());
    if (upright)
        for (Point3& p : pts) p = {p.x, 0, p.y};
    return pts;
}

TEST(CurveOffsets, SquareInwardAndOutward) {
    // An offset by 1 moves both opposite sides, so 10 becomes 8 inwards or 12 outwards, with
    // lengths 4 * 8 = 32 and 4 * 12 = 48. Round corners keep the four sides at 10 and add four
    // quarter circles of radius 1, together 2 * pi, about 46.28 in all. Both directions of travel
    // are listed because "inward" must follow the inside of the loop and not the way it was drawn.
    struct Case {
        bool ccw;
        std::string side;
        std::string corners;
        double side_length;
        double length;
        bool upright = false;
    } cases[] = {
        {true, "inward", "sharp", 8, 32},
        {false, "inward", "sharp", 8, 32},
        {true, "outward", "sharp", 12, 48},
        {false, "outward", "sharp", 12, 48},
        {true, "outward", "round", 12, 40 + 2 * std::numbers::pi},
        // Off the construction plane the curve's own plane is used.
        {true, "inward", "sharp", 8, 32, true},
        {false, "outward", "sharp", 12, 48, true},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps the undo below tied to this case's offset.
        Model m;
        const std::string id = polyline(m, square(c.ccw, c.upright));
        const json answer =
            run(m, json{{"command", "offset"}, {"id", id}, {"side", c.side}, {"distance", 1}, {"corners", c.corners}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        ASSERT_EQ(answer["ids"].size(), 1u);
        // With exactly one result the answer carries it twice, as "id" and as the sole entry of
        // "ids".
        const std::string made = answer["id"].get<std::string>();
        EXPECT_EQ(answer["ids"][0], made);
        const Curve* offset = curveOf(m, made);
        ASSERT_NE(offset, nullptr);
        EXPECT_TRUE(offset->isClosed());
        const BoundingBox box = boxOf(*offset);
        const Vector3 extent = box.max - box.min;
        EXPECT_NEAR(extent.x, c.side_length, 1e-3) << c.side << " " << c.ccw;
        // For the upright square the height lies in z and the flat direction is y, so the two
        // extents swap roles. The flat one must stay at zero, or the offset has left the curve's
        // plane.
        EXPECT_NEAR(c.upright ? extent.z : extent.y, c.side_length, 1e-3) << c.side << " " << c.ccw;
        EXPECT_NEAR(c.upright ? extent.y : extent.z, 0, 1e-9);
        // The centre stays at 5, so both sides moved by the same amount; an extent of the right
        // size alone would not show that.
        EXPECT_NEAR(box.center().x, 5, 1e-3);
        // Length is what tells round from sharp corners, as both give a box of 12 by 12.
        EXPECT_NEAR(crv::length(*offset), c.length, 1e-2) << c.side << " " << c.corners;
        // The source stays, and one undo takes the offset away.
        EXPECT_NE(curveOf(m, id), nullptr);
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(m.component(made), nullptr);
    }
}

TEST(CurveOffsets, SideBySignOrPoint) {
    // The line runs along +x, so its left is +y. A side point without a distance sets both: (5, 3)
    // lies 3 from the line and the offset lands at y = 3. With a distance, the point gives only
    // the side and the size of the number gives the reach, so (5, -3) with 1 or with -1 lands at y
    // = -1.
    struct Case {
        json args;
        double y;  // where the offset of the line along x lies
    } cases[] = {
        {{{"distance", 2}}, 2},           // positive: to the left
        {{{"distance", -2}}, -2},
        {{{"side", {5, 3}}}, 3},          // through the point
        {{{"side", {5, -3}}, {"distance", 1}}, -1},
        {{{"side", {5, -3}}, {"distance", -1}}, -1},  // the point decides the side, not the sign
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
        json request{{"command", "offset"}, {"ids", {id}}};
        // Merges the case's arguments into the request, and a key present in both would take the
        // case's value.
        request.update(c.args);
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        const Curve* offset = curveOf(m, answer["id"].get<std::string>());
        ASSERT_NE(offset, nullptr);
        // The offset runs the same way as its source: start stays above or below x = 0 and end at
        // x = 10.
        EXPECT_TRUE(near(offset->pointAtStart(), {0, c.y, 0})) << c.args.dump();
        EXPECT_TRUE(near(offset->pointAtEnd(), {10, c.y, 0})) << c.args.dump();
    }
}

TEST(CurveOffsets, DumbbellFallsIntoTwoLoops) {
    // Two 10 mm lobes joined by a waist 1 mm wide: inwards by 1 the waist
    // closes and each lobe keeps a loop of its own. With a straight waist
    // the offsets of its sides meet the lobes' sides end on, without
    // crossing them.
    const std::vector<Point3> slanted{{0, 0, 0},  {10, 0, 0},  {12, 4.5, 0}, {18, 4.5, 0}, {20, 0, 0},
                                      {30, 0, 0}, {30, 10, 0}, {20, 10, 0},  {18, 5.5, 0}, {12, 5.5, 0},
                                      {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
    const std::vector<Point3> straight{{0, 0, 0},  {10, 0, 0},  {10, 4.5, 0}, {20, 4.5, 0}, {20, 0, 0},
                                       {30, 0, 0}, {30, 10, 0}, {20, 10, 0},  {20, 5.5, 0}, {10, 5.5, 0},
                                       {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
    // The loop walks pointers to the shapes so that the length check below can tell by address
    // which one it has.
    for (const auto* shape : {&slanted, &straight}) {
        Model m;
        const std::string id = polyline(m, *shape);
        const json answer = run(m, json{{"command", "offset"}, {"id", id}, {"side", "inward"}, {"distance", 1}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        ASSERT_EQ(answer["ids"].size(), 2u);
        // Two results leave no single curve to name, so the answer has only "ids".
        EXPECT_FALSE(answer.contains("id"));
        // The loops are sorted by position because the order of the ids is not relied on.
        int left = 0, right = 0;
        for (const json& made : answer["ids"]) {
            const Curve* loop = curveOf(m, made.get<std::string>());
            ASSERT_NE(loop, nullptr);
            EXPECT_TRUE(loop->isClosed());
            const BoundingBox box = boxOf(*loop);
            EXPECT_NEAR(box.min.y, 1, 1e-3);
            EXPECT_NEAR(box.max.y, 9, 1e-3);
            // x = 15 is the middle of the waist. A loop must lie wholly on one side to be counted,
            // so an outline that still ran through the waist would raise neither count and fail
            // both checks at the end.
            if (box.max.x < 15) {
                ++left;
                EXPECT_NEAR(box.min.x, 1, 1e-3);
            }
            if (box.min.x > 15) {
                ++right;
                EXPECT_NEAR(box.max.x, 29, 1e-3);
            }
            // With the straight waist each lobe is a plain square of side 10, so its loop has side
            // 8 and length 32. The slanted walls run from the lobes into the waist and change the
            // loop's shape, so no length is checked there.
            if (shape == &straight) {
                EXPECT_NEAR(crv::length(*loop), 32, 1e-3);
            }
        }
        EXPECT_EQ(left, 1);
        EXPECT_EQ(right, 1);
    }
}

TEST(CurveOffsets, OffsetFailuresChangeNothing) {
    // All the failures run on this one model, so anything a failed command leaves behind would
    // show in the counts at the end.
    Model m;
    const std::string open = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string closed = polyline(m, square(true));
    // The third point is lifted to z = 5 while the others stay at z = 0, so no plane holds all
    // four.
    const std::string bent = polyline(m, {{0, 0, 0}, {10, 0, 0}, {10, 10, 5}, {0, 10, 0}});
    // Each row breaks one rule. The distance 6 is more than half the side of 10, so opposite sides
    // pass each other and no loop remains. "inward" without a distance fails because a word,
    // unlike a point, gives no measure to take one from.
    struct Failure {
        json args;
        std::string message;
    } failures[] = {
        {{{"id", open}, {"side", "inward"}, {"distance", 1}},
         "curve " + open + " is not closed, so it has no inside: give side as a point"},
        {{{"id", closed}, {"side", "up"}, {"distance", 1}}, "side is a point, \"inward\" or \"outward\""},
        {{{"id", closed}, {"side", 4}, {"distance", 1}}, "side is a point, \"inward\" or \"outward\""},
        {{{"id", closed}, {"side", "inward"}}, "missing 'distance'"},
        {{{"id", open}}, "missing 'distance'"},
        {{{"ids", json::array()}, {"distance", 1}}, "no curves given"},
        {{{"id", bent}, {"distance", 1}}, "curve " + bent + " is not flat; offset works on curves that lie in a plane"},
        {{{"id", closed}, {"side", "inward"}, {"distance", 6}},
         "nothing is left at that distance (the curve is too small or too tight)"},
        {{{"id", open}, {"distance", 1}, {"corners", 1}}, "'corners' must be text"},
        {{{"distance", 1}}, "missing 'id' (an object id)"},
        // The first curve's offset is rolled back with the failing second.
        {{{"ids", {open, bent}}, {"distance", 1}},
         "curve " + bent + " is not flat; offset works on curves that lie in a plane"},
    };
    // Taken after the set-up, so the steps and objects of the three curves above are already
    // counted.
    const std::size_t depth = m.undoStack.size();
    const std::size_t objects = m.allObjectIds(true).size();
    for (const Failure& f : failures) {
        json request{{"command", "offset"}};
        request.update(f.args);
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << f.args.dump();
        // The whole message is compared, including the curve id inside it, so a list of curves
        // must name the one that failed.
        EXPECT_EQ(answer["error"], f.message) << f.args.dump();
    }
    EXPECT_EQ(m.undoStack.size(), depth);
    EXPECT_EQ(m.allObjectIds(true).size(), objects);
}

// Two lines that do not touch but would cross at (10, 0) when lengthened.
struct Corner {
    Model m;
    std::string a, b;
    // The first line stops 2 before the crossing and the second starts 2 above it, so both have to
    // grow before a small fillet can touch them.
    Corner() {
        a = line(m, {0, 0, 0}, {8, 0, 0});
        b = line(m, {10, 2, 0}, {10, 10, 0});
    }
    // Merges the given options into a request for both lines and returns the answer unchecked,
    // leaving each test to judge success.
    json fillet(json extra) {
        json request{{"command", "fillet"}, {"ids", {a, b}}};
        request.update(extra);
        return run(m, request);
    }
};

TEST(CurveFillets, ArcBetweenLinesThatWouldCross) {
    Corner c;
    // The centre must be 1 from both lines, which puts it at (9, 1), touching them at (9, 0) and
    // (10, 1). The first line therefore grows from x = 8 to 9 and the second starts at y = 1
    // instead of 2.
    const json answer = c.fillet({{"radius", 1}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const Curve* arc = curveOf(c.m, answer["id"].get<std::string>());
    ASSERT_NE(arc, nullptr);
    Arc found;
    // The piece is recognised as an arc within the tolerance, and its radius and centre are read
    // from the result rather than from the request.
    ASSERT_TRUE(arc->isArc(nullptr, &found, 1e-6));
    EXPECT_NEAR(found.radius, 1, 1e-6);
    EXPECT_TRUE(near(found.center(), {9, 1, 0}));
    // Both lines end at the arc and keep their far ends.
    EXPECT_TRUE(near(curveOf(c.m, c.a)->pointAtStart(), {0, 0, 0}));
    EXPECT_TRUE(near(curveOf(c.m, c.a)->pointAtEnd(), {9, 0, 0}));
    EXPECT_TRUE(near(curveOf(c.m, c.b)->pointAtStart(), {10, 1, 0}));
    EXPECT_TRUE(near(curveOf(c.m, c.b)->pointAtEnd(), {10, 10, 0}));
    // Either end may be the one on the first line, as the direction of the arc is left open.
    EXPECT_TRUE(near(arc->pointAtStart(), {9, 0, 0}) || near(arc->pointAtEnd(), {9, 0, 0}));
    EXPECT_TRUE(near(arc->pointAtStart(), {10, 1, 0}) || near(arc->pointAtEnd(), {10, 1, 0}));
    // One undo step restores both lines and takes the arc away.
    ASSERT_TRUE(c.m.undo());
    // The curves are looked up again, since the undo has changed what the model holds.
    EXPECT_TRUE(near(curveOf(c.m, c.a)->pointAtEnd(), {8, 0, 0}));
    EXPECT_TRUE(near(curveOf(c.m, c.b)->pointAtStart(), {10, 2, 0}));
    EXPECT_EQ(c.m.component(answer["id"].get<std::string>()), nullptr);
}

TEST(CurveFillets, RadiusZeroJoinAndNoTrim) {
    {  // radius 0: the lines are lengthened to their crossing; nothing is added
        Corner c;
        const std::size_t objects = c.m.allObjectIds(true).size();
        const json answer = c.fillet({{"radius", 0}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        // A sharp corner needs no piece between the lines, so there is no new object whose id
        // could be given.
        EXPECT_FALSE(answer.contains("id"));
        EXPECT_EQ(c.m.allObjectIds(true).size(), objects);
        EXPECT_TRUE(near(curveOf(c.m, c.a)->pointAtEnd(), {10, 0, 0}));
        EXPECT_TRUE(near(curveOf(c.m, c.b)->pointAtStart(), {10, 0, 0}));
    }
    {  // join: one curve under the first id, the second removed
        Corner c;
        const json answer = c.fillet({{"radius", 1}, {"join", true}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer["id"], c.a);
        EXPECT_EQ(c.m.component(c.b), nullptr);
        // Two lines and an arc end up as one object: the arc does not remain beside the joined
        // curve.
        EXPECT_EQ(c.m.allObjectIds(true).size(), 1u);
        const Curve* joined = curveOf(c.m, c.a);
        ASSERT_NE(joined, nullptr);
        // Each line contributes 9 (from 0 to 9, and from 1 to 10) and the quarter circle of radius
        // 1 adds pi / 2, about 19.571 in all.
        EXPECT_NEAR(crv::length(*joined), 9 + 9 + std::numbers::pi / 2, 1e-3);
        EXPECT_TRUE(near(joined->pointAtStart(), {0, 0, 0}) || near(joined->pointAtEnd(), {0, 0, 0}));
        EXPECT_TRUE(near(joined->pointAtStart(), {10, 10, 0}) || near(joined->pointAtEnd(), {10, 10, 0}));
    }
    {  // no trim: the arc is added, the lines stay as they were
        Corner c;
        // Join is asked for too, but without trimming it has no effect: both lines remain, and the
        // id and name belong to the new arc.
        const json answer = c.fillet({{"radius", 1}, {"trim", false}, {"join", true}, {"name", "corner"}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_TRUE(near(curveOf(c.m, c.a)->pointAtEnd(), {8, 0, 0}));
        EXPECT_TRUE(near(curveOf(c.m, c.b)->pointAtStart(), {10, 2, 0}));
        const ModelObject* arc = c.m.component(answer["id"].get<std::string>());
        ASSERT_NE(arc, nullptr);
        EXPECT_EQ(arc->attributes.name, "corner");
    }
}

TEST(CurveFillets, PicksChooseTheQuadrant) {
    // Lines crossing at the origin offer four corners, and the picks say which half of each line
    // to keep, in the order of the ids. Picks at (-5, 0) and (0, 5) keep the left and the upper
    // half, so a radius of 1 puts the centre at (-1, 1).
    struct Case {
        json picks;
        Point3 centre;
    } cases[] = {
        {{{5, 0}, {0, 5}}, {1, 1, 0}},
        {{{-5, 0}, {0, -5}}, {-1, -1, 0}},
        {{{-5, 0}, {0, 5}}, {-1, 1, 0}},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = line(m, {-10, 0, 0}, {10, 0, 0});
        const std::string b = line(m, {0, -10, 0}, {0, 10, 0});
        const json answer = run(m, json{{"command", "fillet"}, {"ids", {a, b}}, {"radius", 1}, {"picks", c.picks}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        Arc found;
        ASSERT_TRUE(curveOf(m, answer["id"].get<std::string>())->isArc(nullptr, &found, 1e-6));
        EXPECT_TRUE(near(found.center(), c.centre)) << c.picks.dump();
        // Each line keeps the picked part, up to the arc.
        const Point3 keptA{c.centre.x * 10, 0, 0}, keptB{0, c.centre.y * 10, 0};
        const Curve* la = curveOf(m, a);
        const Curve* lb = curveOf(m, b);
        // Keeping the positive half leaves the line's old end and keeping the negative half its
        // old start, so either end may match.
        EXPECT_TRUE(near(la->pointAtStart(), keptA) || near(la->pointAtEnd(), keptA)) << c.picks.dump();
        // A half line of 10 loses the 1 between the crossing and the point where the arc touches,
        // leaving 9.
        EXPECT_NEAR(crv::length(*la), 9, 1e-6);
        EXPECT_TRUE(near(lb->pointAtStart(), keptB) || near(lb->pointAtEnd(), keptB)) << c.picks.dump();
        EXPECT_NEAR(crv::length(*lb), 9, 1e-6);
    }
}

TEST(CurveFillets, ClosedCurveIsNeverTrimmed) {
    Model m;
    const std::string circle = add(m, json{{"command", "circle"}, {"center", {0, 0}}, {"radius", 5}});
    // This line starts outside the circle and runs away from it. Carried on backwards past its
    // start it meets the circle at x = -4, since 4 and 3 are the legs for radius 5.
    const std::string b = line(m, {-10, 3, 0}, {-20, 3, 0});
    const json answer = run(m, json{{"command", "fillet"}, {"ids", {circle, b}}, {"radius", 1}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_TRUE(answer.contains("id"));
    Arc piece;
    ASSERT_TRUE(curveOf(m, answer["id"].get<std::string>())->isArc(nullptr, &piece, 1e-6));
    EXPECT_NEAR(piece.radius, 1, 1e-6);
    Arc still;
    // A tighter tolerance than for the fillet piece, since the circle has to be unchanged and not
    // merely close.
    ASSERT_TRUE(curveOf(m, circle)->isArc(nullptr, &still, 1e-9));
    // The radius alone would also match a trimmed arc; this check shows that the full turn is
    // still there.
    EXPECT_TRUE(still.isCircle());
    EXPECT_NEAR(still.radius, 5, 1e-9);
}

TEST(CurveFillets, ArcIsLengthenedAlongItsCircle) {
    // A quarter circle of radius 10 that ends at (10, 0) meets the line
    // y = -2 only when carried on along its circle.
    Model m;
    // The middle point lies at 45 degrees on the circle, about (7.071, 7.071), so the three points
    // give the short way round from (0, 10) to (10, 0).
    const double h = 10 / std::sqrt(2.0);
    const std::string arc = add(m, json{{"command", "arc"}, {"points", {{0, 10}, {h, h}, {10, 0}}}});
    const std::string b = line(m, {0, -2, 0}, {20, -2, 0});
    const json answer = run(m, json{{"command", "fillet"}, {"ids", {arc, b}}, {"radius", 1}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    Arc piece;
    ASSERT_TRUE(curveOf(m, answer["id"].get<std::string>())->isArc(nullptr, &piece, 1e-6));
    EXPECT_NEAR(piece.radius, 1, 1e-6);
    // Tangent to both: one off the line, eleven from the circle's centre.
    EXPECT_NEAR(piece.center().y, -1, 1e-6);
    // The fillet touches the circle from outside, so the centres are 10 + 1 apart. With y = -1
    // this puts the fillet's centre at x = sqrt(120), about 10.954.
    EXPECT_NEAR(distance(piece.center(), {0, 0, 0}), 11, 1e-6);
    // The arc stays on its circle and reaches past its old end to the fillet.
    Arc kept;
    ASSERT_TRUE(curveOf(m, arc)->isArc(nullptr, &kept, 1e-6));
    EXPECT_NEAR(kept.radius, 10, 1e-6);
    EXPECT_TRUE(near(kept.center(), {0, 0, 0}));
    const Point3 end = curveOf(m, arc)->pointAtEnd();
    // The touching point lies on the line between the two centres, at 10/11 of the way: about
    // (9.959, -0.909). The old end was at y = 0, so a negative y proves the arc grew.
    EXPECT_LT(end.y, 0);
    EXPECT_NEAR(distance(end, piece.center()), 1, 1e-6);
    // Only the ends at the corner move; the far ends of the arc and the line stay.
    EXPECT_TRUE(near(curveOf(m, arc)->pointAtStart(), {0, 10, 0}));
    EXPECT_TRUE(near(curveOf(m, b)->pointAtEnd(), {20, -2, 0}));
}

TEST(CurveChamfers, DistancesOnEachCurve) {
    // The lines already meet at (10, 0), so each distance is measured back from there along its
    // own curve: {1, 2} ends the first at x = 9 and starts the second at y = 2. A single distance
    // serves both curves. Two zeros leave the corner sharp, and no piece is made.
    struct Case {
        json args;
        Point3 endA, startB;
        bool piece;
    } cases[] = {
        {{{"distances", {1, 2}}}, {9, 0, 0}, {10, 2, 0}, true},
        {{{"distance", 3}}, {7, 0, 0}, {10, 3, 0}, true},
        {json::object(), {9, 0, 0}, {10, 1, 0}, true},  // distance 1 by default
        {{{"distances", {0, 0}}}, {10, 0, 0}, {10, 0, 0}, false},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
        const std::string b = line(m, {10, 0, 0}, {10, 10, 0});
        json request{{"command", "chamfer"}, {"ids", {a, b}}};
        request.update(c.args);
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_TRUE(near(curveOf(m, a)->pointAtEnd(), c.endA)) << c.args.dump();
        EXPECT_TRUE(near(curveOf(m, b)->pointAtStart(), c.startB)) << c.args.dump();
        EXPECT_EQ(answer.contains("id"), c.piece) << c.args.dump();
        // This must come before the lookup below: reading a missing key from a const json with []
        // is undefined, and without a piece there is no "id".
        if (!c.piece) continue;
        const Curve* cut = curveOf(m, answer["id"].get<std::string>());
        ASSERT_NE(cut, nullptr);
        // Unlike the fillet arc, the cut is held to one direction, from the first curve to the
        // second.
        EXPECT_TRUE(near(cut->pointAtStart(), c.endA));
        EXPECT_TRUE(near(cut->pointAtEnd(), c.startB));
    }
}

TEST(CurveFillets, FailuresChangeNothing) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string parallel = line(m, {0, 2, 0}, {10, 2, 0});
    // Lies on the same line as the first and overlaps it from x = 5 to 10, so the two share a
    // direction wherever they meet.
    const std::string collinear = line(m, {5, 0, 0}, {15, 0, 0});
    // Rises from z = 1 to 3 while the first line stays at z = 0. The two are neither parallel nor
    // crossing, so no plane holds both.
    const std::string skew = line(m, {0, 5, 1}, {10, 5, 3});
    const std::string b = line(m, {10, 0, 0}, {10, 10, 0});
    // The pair a and b forms a proper corner, so the rows that use it can fail only through the
    // bad argument beside it. The rows with other pairs fail on the geometry or on the choice of
    // ids.
    struct Failure {
        std::string command;
        json args;
        std::string message;
    } failures[] = {
        {"fillet", {{"ids", {a, parallel}}}, "the curves do not meet, even when lengthened"},
        {"fillet", {{"ids", {a, collinear}}}, "the curves are tangent where they meet; there is no corner to round"},
        {"fillet", {{"ids", {a, a}}}, "pick two different curves"},
        {"fillet", {{"ids", {a}}}, "give two curve ids in 'ids'"},
        {"fillet", {{"ids", {a, b}}, {"radius", -1}}, "the radius must not be negative"},
        {"fillet", {{"ids", {a, b}}, {"radius", "big"}}, "'radius' must be a number"},
        {"fillet", {{"ids", {a, b}}, {"trim", 1}}, "'trim' must be true or false"},
        {"fillet", {{"ids", {a, b}}, {"picks", {{1, 0}}}}, "'picks' must hold 2 points"},
        {"fillet", {{"ids", {a, skew}}}, "the two curves are not in one plane"},
        {"fillet", {{"ids", {a, b}}, {"layer", "Nowhere"}}, m.noLayer(json("Nowhere"))},
        {"chamfer", {{"ids", {a, b}}, {"distances", {1}}}, "'distances' must be [first, second]"},
        {"chamfer", {{"ids", {a, b}}, {"distances", 1}}, "'distances' must be [first, second]"},
        {"chamfer", {{"ids", {a, b}}, {"distances", {1, -1}}}, "chamfer distances must not be negative"},
        {"chamfer", {{"ids", {a, b}}, {"distance", -2}}, "chamfer distances must not be negative"},
    };
    // Counted once before the table and compared once after it, so the checks cover all the
    // failures together, including the type error that follows the loop.
    const std::size_t depth = m.undoStack.size();
    const std::size_t objects = m.allObjectIds(true).size();
    for (const Failure& f : failures) {
        json request{{"command", f.command}};
        request.update(f.args);
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << f.args.dump();
        EXPECT_EQ(answer["error"], f.message) << f.args.dump();
    }
    // A distance that is no number fails with the JSON reader's own type error.
    const json typed = run(m, json{{"command", "chamfer"}, {"ids", {a, b}}, {"distances", {1, "a"}}});
    EXPECT_FALSE(typed["ok"].get<bool>());
    // Only part of the text is matched, because the rest of the message is worded by the JSON
    // library.
    EXPECT_NE(typed["error"].get<std::string>().find("must be number"), std::string::npos) << typed.dump();
    EXPECT_EQ(m.undoStack.size(), depth);
    EXPECT_EQ(m.allObjectIds(true).size(), objects);
    // Equal counts would not reveal a line that was trimmed in place, so the corner ends are
    // checked too: both must still be at (10, 0).
    EXPECT_TRUE(near(curveOf(m, a)->pointAtEnd(), {10, 0, 0}));
    EXPECT_TRUE(near(curveOf(m, b)->pointAtStart(), {10, 0, 0}));
}

}  // namespace
}  // namespace gw
