// Trimming, splitting, extending, joining, exploding and reversing curves
// through the model's command envelope.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

json run(Model& m, const json& request) { return m.command(request); }
// Takes the request as JSON text. For a string literal this overload wins over the one above,
// which would otherwise wrap the text as a JSON string value instead of parsing it into an object.
json run(Model& m, const char* request) { return m.command(json::parse(request)); }

// Adds a line and returns its id. An answer without an id yields null here, and converting null to
// a string throws, so a failed setup ends the test at this point.
std::string line(Model& m, Point3 a, Point3 b) {
    return run(m, json{{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}})["id"];
}
std::string circle(Model& m, double radius) {
    return run(m, json{{"command", "circle"}, {"center", {0, 0}}, {"radius", radius}})["id"];
}
// Looks the curve up by id and returns null when the model has no such object. The pointer is
// borrowed from the object's geometry, so the tests fetch it again after a command has edited the
// curve.
const Curve* curveOf(const Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    return o ? Curve::cast(o->geometry.get()) : nullptr;
}
bool near(const Point3& a, const Point3& b, double tol = 1e-6) { return distance(a, b) <= tol; }

// Runs a request that must fail and checks the model kept its undo depth.
std::string failure(Model& m, const json& request) {
    // The depth is taken before the request, so a failing command that still recorded an undo step
    // shows up as a difference of one.
    const std::size_t depth = m.undoStack.size();
    const json answer = run(m, request);
    // The default of true makes an answer without an "ok" field count as a success, and therefore
    // as a test failure.
    EXPECT_FALSE(answer.value("ok", true)) << request.dump();
    EXPECT_EQ(m.undoStack.size(), depth) << request.dump();
    // A missing message comes back as an empty string, which then fails the caller's comparison
    // with the expected text.
    return answer.value("error", std::string());
}

// The pick names the part to throw away. The cutter crosses at x = 4 and the pick at x = 2 lies in
// the span 0 to 4, so 4 to 10 is left under the old id.
TEST(CurveEdits, TrimKeepsTheSpansAwayFromThePick) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string cutter = line(m, {4, -1, 0}, {4, 1, 0});
    // The cutter list also holds the curve itself and a bare number. Neither may stop the trim or
    // add a cut: only the crossing at x = 4 takes effect.
    json answer = run(m, json{{"command", "trim"}, {"id", id}, {"cutters", {cutter, id, 7}}, {"pick", {2, 0}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["ids"], json::array({id}));
    EXPECT_TRUE(near(curveOf(m, id)->pointAtStart(), {4, 0, 0}));
    EXPECT_TRUE(near(curveOf(m, id)->pointAtEnd(), {10, 0, 0}));

    // Cut at 3 and 7, picked at 5: two pieces remain, one of them new.
    const std::string other = line(m, {0, 0, 0}, {10, 0, 0});
    // The cutting points lie one unit off the line, at y = 1 and y = -1. They count as cuts at the
    // nearest places on it, x = 3 and x = 7, which the end points below confirm.
    answer = run(m, json{{"command", "trim"}, {"id", other}, {"at", {{3, 1}, {7, -1}}}, {"pick", {5, 0}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 2u);
    // The first remaining piece keeps the old id, so references to the trimmed object stay valid;
    // only the second piece gets a new one.
    EXPECT_EQ(answer["ids"][0], other);
    const Curve* first = curveOf(m, other);
    const Curve* second = curveOf(m, answer["ids"][1]);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(near(first->pointAtStart(), {0, 0, 0}) && near(first->pointAtEnd(), {3, 0, 0}));
    EXPECT_TRUE(near(second->pointAtStart(), {7, 0, 0}) && near(second->pointAtEnd(), {10, 0, 0}));
    // The new piece has to land on the layer of the curve it was cut from.
    EXPECT_EQ(m.component(answer["ids"][1])->attributes.layerIndex, m.component(other)->attributes.layerIndex);
    // One undo step takes both changes back.
    ASSERT_TRUE(m.undo());
    // The undo has to remove the added piece and also restore the shortened one to its full length
    // of 10.
    EXPECT_EQ(m.component(answer["ids"][1]), nullptr);
    EXPECT_TRUE(near(curveOf(m, other)->pointAtEnd(), {10, 0, 0}));
}

// On a closed curve the two cuts bound two arcs, and the pick chooses which goes. Cutting a circle
// of radius 5 at top and bottom leaves half of its circumference, 5 * pi or about 15.71.
TEST(CurveEdits, TrimOfACircleLeavesTheOtherArc) {
    Model m;
    const std::string id = circle(m, 5);
    const json answer =
        run(m, json{{"command", "trim"}, {"id", id}, {"at", {{0, 5}, {0, -5}}}, {"pick", {5, 0}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["ids"], json::array({id}));
    const Curve* left = curveOf(m, id);
    EXPECT_FALSE(left->isClosed());
    EXPECT_NEAR(crv::length(*left), 5 * M_PI, 1e-6);
    // What is left is the half through (-5, 0), not the picked half.
    double d = 0;
    // The call reports the distance from the point to the curve through its last argument. Near
    // zero means the kept arc passes through (-5, 0).
    crv::closestParam(*left, {-5, 0, 0}, &d);
    EXPECT_LT(d, 1e-6);
    // The length alone cannot tell the halves apart, so the picked side is checked to be well away
    // from what is left.
    crv::closestParam(*left, {5, 0, 0}, &d);
    EXPECT_GT(d, 1);

    // The seam inside the removed span: the kept arc runs across nothing.
    const std::string other = circle(m, 5);
    // The same cuts with the pick on the opposite side, so this time the half through (5, 0) must
    // survive.
    ASSERT_TRUE(run(m, json{{"command", "trim"}, {"id", other}, {"at", {{0, 5}, {0, -5}}}, {"pick", {-5, 0}}})["ok"]);
    crv::closestParam(*curveOf(m, other), {5, 0, 0}, &d);
    EXPECT_LT(d, 1e-6);
}

// All cases share one model and the same two curves. Each refused request must leave them
// untouched, or the later cases would start from a different shape.
TEST(CurveEdits, TrimAndSplitFailures) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string loop = circle(m, 5);
    // The cases pair a request with its exact message. A cut at (0, 0) falls on the line's own end
    // and divides nothing, so it reads as no crossing. A pick lying right on the cut at x = 3 is
    // refused too, and a circle with one cut has no second bound for the span to remove.
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {{{"command", "trim"}, {"id", id}, {"at", {{0, 0}}}, {"pick", {5, 0}}},
         "the curve does not cross the cutting objects"},
        {{{"command", "trim"}, {"id", id}, {"pick", {5, 0}}}, "the curve does not cross the cutting objects"},
        {{{"command", "trim"}, {"id", id}, {"at", {{3, 0}}}}, "missing 'pick'"},
        {{{"command", "trim"}, {"id", id}, {"at", {{3, 0}}}, {"pick", {3, 0}}}, "trimming would remove the whole curve"},
        {{{"command", "trim"}, {"id", loop}, {"at", {{5, 0}}}, {"pick", {-5, 0}}},
         "a closed curve needs two cutting points to trim between"},
        {{{"command", "trim"}, {"id", id}, {"cutters", id}, {"pick", {5, 0}}}, "'cutters' must be a list of ids"},
        {{{"command", "trim"}, {"id", id}, {"cutters", {"nothing"}}, {"pick", {5, 0}}}, "no object nothing"},
        {{{"command", "trim"}, {"id", id}, {"at", {3, 0}}, {"pick", {5, 0}}}, "at must be [x, y] or [x, y, z]"},
        {{{"command", "trim"}, {"id", id}, {"at", 3}, {"pick", {5, 0}}}, "'at' must be a list of points"},
        {{{"command", "split"}, {"id", id}, {"cutters", {id}}}, "nothing to split at: the cutters do not cross the curve"},
        {{{"command", "split"}, {"id", id}, {"at", {{0, 0}, {10, 0}}}},
         "nothing to split at: the cutters do not cross the curve"},
        {{{"command", "split"}}, "missing 'id' (an object id)"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(m, c.request), c.message) << c.request.dump();
    // This message contains wording from the JSON library, so only a fragment of it is compared.
    // One bad entry refuses the whole list, even though 0.5 before it is a number.
    EXPECT_NE(failure(m, {{"command", "split"}, {"id", id}, {"params", {0.5, "x"}}}).find("must be number"),
              std::string::npos);
    // Nothing changed.
    EXPECT_TRUE(near(curveOf(m, id)->pointAtStart(), {0, 0, 0}) && near(curveOf(m, id)->pointAtEnd(), {10, 0, 0}));
    EXPECT_TRUE(curveOf(m, loop)->isClosed());
}

// Pieces are numbered along the curve, not by the order of the cutters. The cutters are passed as
// x = 7, then x = 3, yet the pieces measure 3, 4 and 3, and the first one keeps the id.
TEST(CurveEdits, SplitMakesPiecesInOrder) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string a = line(m, {3, -1, 0}, {3, 1, 0});
    const std::string b = line(m, {7, -1, 0}, {7, 1, 0});
    json answer = run(m, json{{"command", "split"}, {"id", id}, {"cutters", {b, a}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 3u);
    EXPECT_EQ(answer["ids"][0], id);
    const double lengths[] = {3, 4, 3};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(crv::length(*curveOf(m, answer["ids"][i])), lengths[i], 1e-6) << i;
    EXPECT_TRUE(near(curveOf(m, answer["ids"][1])->pointAtStart(), {3, 0, 0}));

    // A loop cut once opens there as one piece.
    const std::string loop = circle(m, 2);
    answer = run(m, json{{"command", "split"}, {"id", loop}, {"at", {{0, 2}}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // One cut does not divide a loop, so there is one id in the answer. The piece starts and ends
    // at the cut (0, 2) and keeps the full circumference, 4 * pi.
    EXPECT_EQ(answer["ids"], json::array({loop}));
    EXPECT_TRUE(near(curveOf(m, loop)->pointAtStart(), {0, 2, 0}));
    EXPECT_TRUE(near(curveOf(m, loop)->pointAtEnd(), {0, 2, 0}));
    EXPECT_NEAR(crv::length(*curveOf(m, loop)), 4 * M_PI, 1e-6);

    // Parameters as they stand (this line's domain runs over its length).
    const std::string third = line(m, {0, 0, 0}, {10, 0, 0});
    // The split below depends on this domain: parameter 5 is the middle only because the domain
    // ends at 10.
    ASSERT_EQ(curveOf(m, third)->domain().t1, 10);
    answer = run(m, json{{"command", "split"}, {"id", third}, {"params", {5}}});
    ASSERT_EQ(answer["ids"].size(), 2u);
    EXPECT_TRUE(near(curveOf(m, third)->pointAtEnd(), {5, 0, 0}));
}

TEST(CurveEdits, ExtendByLengthAndToBoundaries) {
    Model m;
    // Without "end" the far end grows. "both" adds the length at each end, so 5 turns 0..10 into
    // -5..15. "near" picks the closer end, here the start, and the invalid "end" of 7 beside it is
    // then not looked at.
    struct Case {
        json args;
        Point3 start, end;
    } cases[] = {
        {{{"length", 5}, {"end", "both"}}, {-5, 0, 0}, {15, 0, 0}},
        {{{"length", 2}, {"end", "start"}}, {-2, 0, 0}, {10, 0, 0}},
        {{{"length", 2}}, {0, 0, 0}, {12, 0, 0}},
        {{{"length", 3}, {"near", {-1, 4}}, {"end", 7}}, {-3, 0, 0}, {10, 0, 0}},
        {{{"length", 3}, {"kind", "smooth"}}, {0, 0, 0}, {13, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh line for each case keeps one extension from adding to the next.
        const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
        json request = c.args;
        request["command"] = "extend";
        request["id"] = id;
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer["id"], id);
        EXPECT_TRUE(near(curveOf(m, id)->pointAtStart(), c.start)) << c.args.dump();
        EXPECT_TRUE(near(curveOf(m, id)->pointAtEnd(), c.end)) << c.args.dump();
    }

    // Up to boundaries: the first crossing beyond the old end counts, not
    // one already on the curve or further out.
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string across = line(m, {5, -1, 0}, {5, 1, 0});
    const std::string wall = line(m, {20, -1, 0}, {20, 1, 0});
    const std::string far = line(m, {30, -1, 0}, {30, 1, 0});
    // The boundaries are listed out of order on purpose. The crossing at x = 5 is already on the
    // line and x = 30 lies behind x = 20, so the line must stop at 20.
    json answer = run(m, json{{"command", "extend"}, {"id", id}, {"to", {far, across, wall}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(near(curveOf(m, id)->pointAtStart(), {0, 0, 0}));
    EXPECT_TRUE(near(curveOf(m, id)->pointAtEnd(), {20, 0, 0}, 1e-3));
    const std::string back = line(m, {-7, -1, 0}, {-7, 1, 0});
    // The line now runs from 0 to 20 and already touches the wall. Asking for the start must
    // ignore that contact, move the start to -7 and leave the other end where it is.
    answer = run(m, json{{"command", "extend"}, {"id", id}, {"to", {back, wall}}, {"end", "start"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(near(curveOf(m, id)->pointAtStart(), {-7, 0, 0}, 1e-3));
    EXPECT_TRUE(near(curveOf(m, id)->pointAtEnd(), {20, 0, 0}, 1e-3));

    // An arc extended smoothly stays on its circle.
    const std::string arc =
        run(m, R"({"command": "arc", "center": [0, 0], "start": [5, 0], "end": [0, 5]})")["id"];
    // The quarter arc of radius 5 is 2.5 * pi long, and the extension adds 2 along the circle. A
    // straight extension would end about 5.39 from the centre, so the distance check below tells
    // the two kinds apart.
    ASSERT_TRUE(run(m, json{{"command", "extend"}, {"id", arc}, {"length", 2}, {"kind", "smooth"}})["ok"]);
    EXPECT_NEAR(distance(curveOf(m, arc)->pointAtEnd(), {0, 0, 0}), 5, 1e-6);
    EXPECT_NEAR(crv::length(*curveOf(m, arc)), 2.5 * M_PI + 2, 1e-6);
}

TEST(CurveEdits, ExtendFailures) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string loop = circle(m, 3);
    const std::string parallel = line(m, {0, 5, 0}, {10, 5, 0});
    // "to" must be a list with at least one id, so both an empty list and a bare id are refused.
    // The parallel line at y = 5 is a valid boundary, but no extension along the x axis meets it,
    // which gives a message of its own.
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        // A closed curve fails before its other arguments are read.
        {{{"command", "extend"}, {"id", loop}, {"end", 4}, {"kind", "x"}}, "a closed curve cannot be extended"},
        {{{"command", "extend"}, {"id", id}, {"end", "middle"}, {"length", 1}}, "'end' must be start, end or both"},
        {{{"command", "extend"}, {"id", id}, {"end", 1}, {"length", 1}}, "'end' must be text"},
        {{{"command", "extend"}, {"id", id}, {"kind", "curvy"}, {"length", 1}}, "'kind' must be line or smooth"},
        {{{"command", "extend"}, {"id", id}, {"to", json::array()}}, "'to' must be a list of boundary curve ids"},
        {{{"command", "extend"}, {"id", id}, {"to", parallel}}, "'to' must be a list of boundary curve ids"},
        {{{"command", "extend"}, {"id", id}, {"to", {parallel}}}, "the extended curve does not reach the boundary"},
        {{{"command", "extend"}, {"id", id}, {"to", {"nothing"}}}, "no object nothing"},
        {{{"command", "extend"}, {"id", id}}, "missing 'length'"},
        {{{"command", "extend"}, {"id", id}, {"length", -1}}, "the length must be positive"},
        {{{"command", "extend"}, {"id", id}, {"length", "far"}}, "'length' must be a number"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(m, c.request), c.message) << c.request.dump();
    // After all the refused requests the line must still end where it was drawn.
    EXPECT_TRUE(near(curveOf(m, id)->pointAtEnd(), {10, 0, 0}));
}

TEST(CurveEdits, JoinChainsEndsWithinItsOwnTolerance) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string b = line(m, {10.005, 0, 0}, {10.005, 10, 0});
    // The ends are 0.005 apart, so a tolerance of 0.001 must refuse them. The join further down
    // gives no tolerance and succeeds, because the default of 0.01 covers the gap.
    EXPECT_EQ(failure(m, {{"command", "join"}, {"ids", {a, b}}, {"tolerance", 0.001}}),
              "nothing joined: no curve ends meet within 0.001000 mm");
    const std::string far = line(m, {50, 0, 0}, {60, 0, 0});
    EXPECT_EQ(failure(m, {{"command", "join"}, {"ids", {a, far}}}),
              "nothing joined: no curve ends meet within 0.010000 mm");
    EXPECT_EQ(failure(m, {{"command", "join"}, {"ids", {a}}}), "give at least two curves to join");
    // A repeated id counts once, so the same curve given twice is still only one curve.
    EXPECT_EQ(failure(m, {{"command", "join"}, {"ids", {a, a}}}), "give at least two curves to join");
    EXPECT_EQ(failure(m, {{"command", "join"}}), "missing 'ids' (an object id or a list of them)");
    EXPECT_EQ(failure(m, {{"command", "join"}, {"ids", {a, b}}, {"tolerance", "x"}}), "'tolerance' must be a number");

    // The curves are passed in a different order from the one in which they chain, and with one
    // that touches nothing. A curve that cannot be joined does not fail the command as long as
    // some pair meets.
    const json answer = run(m, json{{"command", "join"}, {"ids", {b, a, far}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 2u);  // the joined pair and the lone line
    EXPECT_EQ(answer["id"], answer["ids"][0]);
    // All the inputs disappear, even the lone line, which comes back under a new id. Callers have
    // to take the ids from the answer.
    for (const std::string& gone : {a, b, far}) EXPECT_EQ(m.component(gone), nullptr);
    double total = 0;
    for (const json& id : answer["ids"]) total += crv::length(*curveOf(m, id));
    // Three lines of 10 make 30. The slack of 0.02 leaves room for the gap of 0.005, however the
    // join closes it.
    EXPECT_NEAR(total, 30, 0.02);
    bool found = false;
    // The joined pair is found by its length of about 20, so the test does not depend on its place
    // in the list.
    for (const json& id : answer["ids"]) found |= std::fabs(crv::length(*curveOf(m, id)) - 20) < 0.02;
    EXPECT_TRUE(found);
}

TEST(CurveEdits, ExplodeAndReverse) {
    Model m;
    const std::string rect = run(m, R"({"command": "rectangle", "corner": [0, 0], "opposite": [4, 2]})")["id"];
    const std::string single = line(m, {0, 0, 0}, {10, 0, 0});
    // A single line has nothing to come apart. It is an error when no curve in the request can be
    // exploded, while the mixed request below goes through.
    EXPECT_EQ(failure(m, {{"command", "explode"}, {"ids", {single}}}),
              "nothing to explode: the curves have no corners or segments");

    const json answer = run(m, json{{"command", "explode"}, {"ids", {rect, single}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // Only the four sides of the rectangle are listed; the line that stayed whole adds no id.
    ASSERT_EQ(answer["ids"].size(), 4u);
    EXPECT_EQ(m.component(rect), nullptr);
    EXPECT_NE(curveOf(m, single), nullptr);  // a curve without corners stays as it was
    // The sides come in order around the outline, beginning with the one of length 4 along x.
    const double sides[] = {4, 2, 4, 2};
    for (int i = 0; i < 4; ++i) {
        const Curve* piece = curveOf(m, answer["ids"][i]);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(piece->isLinear(1e-9));
        EXPECT_NEAR(crv::length(*piece), sides[i], 1e-9) << i;
    }

    // Here "ids" is a plain id instead of a list, which the command accepts as well.
    const json reversed = run(m, json{{"command", "reverse"}, {"ids", single}});
    ASSERT_TRUE(reversed["ok"].get<bool>()) << reversed.dump();
    EXPECT_TRUE(near(curveOf(m, single)->pointAtStart(), {10, 0, 0}));
    EXPECT_TRUE(near(curveOf(m, single)->pointAtEnd(), {0, 0, 0}));
    EXPECT_EQ(reversed["changed"], json::array({single}));
    // The valid id comes first, so the command meets the unknown one only after a curve it could
    // already have reversed. The start must still be at x = 10 afterwards; a reversal left in
    // place would put it at 0.
    EXPECT_EQ(failure(m, {{"command", "reverse"}, {"ids", {single, "nothing"}}}), "no object nothing");
    EXPECT_TRUE(near(curveOf(m, single)->pointAtStart(), {10, 0, 0}));  // rolled back as a whole
}

}  // namespace
}  // namespace gw
