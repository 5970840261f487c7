// Copies placed along curves and on surfaces: where the copies land, how
// they turn, the limits on their number and the refusals that leave the
// model as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Drives the placing commands array_curve, array_surface and orient_on_surface through the JSON
// interface and compares the answers with the geometry left in the model. A test makes its paths,
// surfaces and objects with ordinary commands, keeps the ids they return, sends a placing request
// built from a base request plus a few changed keys, then looks the new ids up again to see where
// the copies stand. Accepted requests are judged by start points, end points or box centres;
// refused ones by their exact message and by unchanged object and undo counts. Two tests also swap
// the global model hooks for recording ones and must put the saved set back.
json run(Model& m, const json& request) { return m.command(request); }

// The check is EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which a
// function returning a string can't do. After a failed command the test therefore runs on, with an
// empty id if the answer holds none. The request must be valid JSON text, since parse throws
// otherwise.
std::string add(Model& m, const std::string& request) {
    const json r = m.command(json::parse(request));
    EXPECT_EQ(r["ok"], true) << request << " " << r.dump();
    return r.value("id", std::string());
}

// Takes points instead of request text, so a test can pass computed coordinates. As in add, a
// failure is recorded but doesn't stop the test.
std::string line(Model& m, const Point3& a, const Point3& b) {
    const json r = m.command(json{{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", std::string());
}

// Dereferences without a check, so the id must name an existing object whose geometry is a curve.
// The reference leads into the model's own geometry and must not be kept past a change to that
// object.
const Curve& curveOf(const Model& m, const std::string& id) { return *Curve::cast(m.component(id)->geometry.get()); }
Point3 startOf(const Model& m, const std::string& id) { return curveOf(m, id).pointAtStart(); }
Point3 endOf(const Model& m, const std::string& id) { return curveOf(m, id).pointAtEnd(); }
// For a point object the box has no size and its centre is the point itself, which lets the tests
// locate point copies without a cast.
Point3 centreOf(const Model& m, const std::string& id) {
    return m.component(id)->geometry->boundingBox().center();
}

// Keeps the order of the answer, which callers rely on to match copies with places. A missing
// "ids" key throws from at(), so a malformed answer can't pass for an empty list.
std::vector<std::string> idsOf(const json& answer) {
    std::vector<std::string> ids;
    for (const json& id : answer.at("ids")) ids.push_back(id.get<std::string>());
    return ids;
}

// Expects a refusal with message that leaves the model's objects and undo
// steps as they were.
void expectRefused(Model& m, const json& request, const std::string& message) {
    // Both counts are taken right before the command, so a test may send many refusals to one
    // model and still add objects between them.
    const std::size_t objects = m.allObjectIds(true).size(), steps = m.undoStack.size();
    const json r = m.command(request);
    EXPECT_EQ(r["ok"], false) << request.dump();
    EXPECT_EQ(r.value("error", std::string()), message) << request.dump();
    EXPECT_EQ(m.allObjectIds(true).size(), objects) << request.dump();
    EXPECT_EQ(m.undoStack.size(), steps) << request.dump();
}

// A point standing on the path's start is arrayed, so a copy's centre is the place on the path
// itself. Without "base" the start counts as taken by the object: count 4 on a line of 30 gives
// three copies, at 10, 20 and 30. Spacing 7 on the same line gives 7, 14, 21 and 28, since 35
// would pass the end. With "base" at (0, -5) the object sits 5 above its base, so the copies land
// 5 above the path, the first of them at the start.
TEST(ArrayCurve, PlacesAlongOpenAndClosedCurves) {
    struct Case {
        const char* what;
        const char* path;
        json extra;
        std::vector<Point3> places;  // where the copies of a point at the start land
    } cases[] = {
        // Count 4 on an open curve: 0, L/3, 2L/3, L, the first being the object itself.
        {"open, count 4", R"({"command": "line", "from": [0, 0], "to": [30, 0]})", {{"count", 4}},
         {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}},
        // A closed curve does not repeat its start: 0, L/4, L/2, 3L/4.
        {"closed, count 4", R"({"command": "circle", "center": [0, 0], "radius": 10})", {{"count", 4}},
         {{0, 10, 0}, {-10, 0, 0}, {0, -10, 0}}},
        {"open, count 4.9 cut to 4", R"({"command": "line", "from": [0, 0], "to": [30, 0]})", {{"count", 4.9}},
         {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}},
        {"open, spacing L", R"({"command": "line", "from": [0, 0], "to": [30, 0]})", {{"spacing", 30}},
         {{30, 0, 0}}},
        {"open, spacing 7", R"({"command": "line", "from": [0, 0], "to": [30, 0]})", {{"spacing", 7}},
         {{7, 0, 0}, {14, 0, 0}, {21, 0, 0}, {28, 0, 0}}},
        {"closed, spacing a quarter", R"({"command": "circle", "center": [0, 0], "radius": 10})",
         {{"spacing", 2 * M_PI * 10 / 4}}, {{0, 10, 0}, {-10, 0, 0}, {0, -10, 0}}},
        // A base off the start: the base goes onto the start, nothing is skipped.
        {"open, count 1, base below", R"({"command": "line", "from": [0, 0], "to": [30, 0]})",
         {{"count", 1}, {"base", {0, -5}}}, {{0, 5, 0}}},
        {"open, count 2, base below", R"({"command": "line", "from": [0, 0], "to": [30, 0]})",
         {{"count", 2}, {"base", {0, -5}}}, {{0, 5, 0}, {30, 5, 0}}},
    };
    // A fresh model per case keeps the last undo step and the ids free of what earlier cases did.
    for (const Case& c : cases) {
        Model m;
        const std::string path = add(m, c.path);
        const Point3 start = startOf(m, path);
        // The start is read back from the path instead of being written in the table, because a
        // circle starts at (10, 0, 0) and a line at the origin.
        const std::string object = add(m, json{{"command", "point"}, {"at", {start.x, start.y, start.z}}}.dump());
        json request = c.extra;
        request["command"] = "array_curve";
        request["ids"] = object;
        request["curve"] = path;
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << c.what << " " << r.dump();
        EXPECT_EQ(r["command"], "array_curve");
        const std::vector<std::string> ids = idsOf(r);
        EXPECT_EQ(r["added"], r["ids"]) << c.what;
        // Fatal on purpose: the loop below runs over ids and indexes c.places with the same i, so
        // unequal lengths would read past the table.
        ASSERT_EQ(ids.size(), c.places.size()) << c.what;
        // The rail is a fine polyline: places agree to well under a micron
        // on a line and within the sampling's chord error on the circle.
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_LT(distance(centreOf(m, ids[i]), c.places[i]), 2e-3) << c.what << " copy " << i;
        // Exact equality, not a tolerance: the source must not have been touched at all, while the
        // copies may carry rounding.
        EXPECT_EQ(centreOf(m, object), start) << c.what;
        EXPECT_EQ(m.undoStack.back().label, "array_curve");
    }
}

// The path leaves along +X and arrives along +Y, a quarter turn to the left. That turn takes the
// stick's direction (0, 1) to (-1, 0), so at the corner (10, 10) its end is (9, 10); without
// orient it stays upright and ends at (10, 11). Count 2 yields a single copy, at the path's end,
// as the object itself is the first.
TEST(ArrayCurve, OrientTurnsCopiesWithTheCurve) {
    struct Case {
        bool orient;
        Point3 start, end;  // the copy at the path's end
    } cases[] = {
        {true, {10, 10, 0}, {9, 10, 0}},    // turned a quarter with the path
        {false, {10, 10, 0}, {10, 11, 0}},  // moved only
    };
    for (const Case& c : cases) {
        Model m;
        const std::string path = add(m, R"({"command": "polyline", "points": [[0, 0], [10, 0], [10, 10]]})");
        const std::string object = line(m, {0, 0, 0}, {0, 1, 0});
        const json r = run(m, json{{"command", "array_curve"}, {"ids", object}, {"curve", path}, {"count", 2},
                                   {"orient", c.orient}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u);
        EXPECT_LT(distance(startOf(m, r["ids"][0]), c.start), 1e-9) << c.orient;
        EXPECT_LT(distance(endOf(m, r["ids"][0]), c.end), 1e-9) << c.orient;
    }
}

// All cases share one model, which works because a refusal has to leave it unchanged. The ids
// appear in some messages, so the objects are made before the table.
TEST(ArrayCurve, RefusalsChangeNothing) {
    Model m;
    const std::string path = line(m, {0, 0, 0}, {30, 0, 0});
    // Length 1000 at a spacing of 1.0001e-6 asks for about 1e9 copies. The spacing lies just above
    // the 1e-6 that is refused as not positive, so the request gets as far as the limit on copies.
    const std::string longPath = line(m, {0, 5, 0}, {1000, 5, 0});
    const std::string a = add(m, R"({"command": "point", "at": [0, 0]})");
    const std::string b = add(m, R"({"command": "point", "at": [0, 0, 1]})");
    const std::string circle = add(m, R"({"command": "circle", "center": [50, 0], "radius": 10})");
    // Lacks both "count" and "spacing" on purpose, so the case that adds nothing reaches the
    // refusal asking for one of them.
    const json base{{"command", "array_curve"}, {"ids", a}, {"curve", path}};
    // Keys in extra replace those of base, which lets a case swap the curve or the ids as well as
    // add a setting. An empty argument becomes a JSON null, whose items() has no entries, so base
    // comes back unchanged.
    auto with = [&](json extra) {
        json request = base;
        for (auto& [k, v] : extra.items()) request[k] = v;
        return request;
    };
    // The limit applies to copies, not to places: "count" includes the object itself, so 10002
    // means 10001 copies of one object, and 5002 with two objects means 2 * 5001 = 10002. A
    // spacing of the circle's whole length finds no second place, because a closed curve doesn't
    // repeat its start.
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {with({{"count", 1}}), "there is no room for any copies"},
        {with({{"curve", circle}, {"ids", a}, {"spacing", 2 * M_PI * 10}}), "there is no room for any copies"},
        {with({{"curve", circle}, {"ids", a}, {"spacing", 1000}}), "there is no room for any copies"},
        {with({}), "give 'count' (at least 1) or 'spacing'"},
        {with({{"count", 0.99}}), "give 'count' (at least 1) or 'spacing'"},
        {with({{"count", -1e300}}), "give 'count' (at least 1) or 'spacing'"},
        {with({{"count", "4"}}), "'count' must be a number"},
        {with({{"spacing", 1e-6}}), "'spacing' must be positive"},
        {with({{"spacing", -3}}), "'spacing' must be positive"},
        {with({{"ids", json::array({a, path})}, {"count", 3}}), "the path curve cannot be one of the objects"},
        {with({{"ids", b}, {"curve", a}, {"count", 3}}), "object " + a + " is not a curve"},
        {with({{"curve", "nothing"}, {"count", 3}}), "no object nothing"},
        {with({{"curve", 7}, {"count", 3}}), "missing 'curve' (an object id)"},
        {with({{"ids", json::array()}, {"count", 3}}), "no objects given ('ids')"},
        // Counted before anything is built: none of these may fill memory.
        {with({{"count", 1e300}}), "at most 10000 copies"},
        {with({{"count", 1e9}}), "at most 10000 copies"},
        {with({{"curve", longPath}, {"spacing", 1.0001e-6}}), "at most 10000 copies"},
        {with({{"count", 10002}}), "at most 10000 copies"},
        {with({{"ids", json::array({a, b})}, {"count", 5002}}), "at most 10000 copies"},
    };
    for (const Case& c : cases) expectRefused(m, c.request, c.message);
}

// The accepting side of the limit: count 10001 less the object itself is exactly 10000 copies. The
// path is 10000 long, so the step is 1 and the last copy, index 9999, stands at its end.
TEST(ArrayCurve, TenThousandCopiesAreAllowed) {
    Model m;
    const std::string path = line(m, {0, 0, 0}, {10000, 0, 0});
    const std::string a = add(m, R"({"command": "point", "at": [0, 0]})");
    const json r = run(m, json{{"command", "array_curve"}, {"ids", a}, {"curve", path}, {"count", 10001}});
    // Prints the error text alone, since dumping the whole answer could write out ten thousand
    // ids.
    ASSERT_EQ(r["ok"], true) << r.value("error", std::string());
    ASSERT_EQ(r["ids"].size(), 10000u);
    EXPECT_LT(distance(centreOf(m, r["ids"][9999]), Point3(10000, 0, 0)), 1e-6);
}

// The relink hook must be called once per place, with a map from source id to copy id for that
// place. This is what lets objects that refer to one another refer to each other's copies from the
// same place.
TEST(ArrayCurve, CopiesOfOnePlaceAreRelinkedTogether) {
    const ModelFamilies saved = modelFamilies();
    std::vector<std::map<std::string, std::string>> batches;
    ModelFamilies stand = saved;
    // The lambda holds a reference to the local batches, so it must be taken out of the global
    // hooks before this test ends.
    stand.relinkCopies = [&](Model&, const std::map<std::string, std::string>& copies) { batches.push_back(copies); };
    lendModelFamilies(stand);
    Model m;
    const std::string path = line(m, {0, 0, 0}, {20, 0, 0});
    const std::string a = add(m, R"({"command": "point", "at": [0, 0], "name": "Stone"})");
    const std::string b = line(m, {0, 0, 0}, {0, 0, 1});
    // The same source listed twice keeps its first copy in the batch.
    const json r = run(m, json{{"command", "array_curve"}, {"ids", json::array({a, b, a})}, {"curve", path}, {"count", 3}});
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
    // tests would then call a hook whose captured vector is gone.
    lendModelFamilies(saved);
    ASSERT_EQ(r["ok"], true) << r.dump();
    const std::vector<std::string> ids = idsOf(r);
    ASSERT_EQ(ids.size(), 6u);
    ASSERT_EQ(batches.size(), 2u);
    // Ids run place by place, and within a place in the order listed: a, b, a. Place 0 owns ids 0
    // to 2 and place 1 owns ids 3 to 5, so the first copy of a is at 3k and that of b at 3k + 1.
    // The path of 20 with count 3 has a step of 10, which puts the places at 10 and 20.
    for (std::size_t k = 0; k < 2; ++k) {
        const std::map<std::string, std::string> expected{{a, ids[3 * k]}, {b, ids[3 * k + 1]}};
        EXPECT_EQ(batches[k], expected) << "place " << k;
        EXPECT_LT(distance(centreOf(m, ids[3 * k]), Point3(10.0 * (k + 1), 0, 0)), 1e-9);
    }
    // Attributes travel with the copy; name and layer stand for them here.
    EXPECT_EQ(m.component(ids[0])->attributes.name, "Stone");
    EXPECT_EQ(m.component(ids[0])->attributes.layerIndex, m.component(a)->attributes.layerIndex);
}

// A box 10 x 10 x 2 whose top face is found by "near".
struct OnTop : ::testing::Test {
    Model m;
    std::string box, stick;
    // gtest builds a new fixture and runs this before each test, so tests may change the model
    // freely. The stick has its foot on the origin and is 1 long along Z: its start shows where
    // the base went, its end shows direction and scale.
    void SetUp() override {
        box = add(m, R"({"command": "box", "corner": [0, 0, 0], "size": [10, 10, 2]})");
        stick = line(m, {0, 0, 0}, {0, 0, 1});
    }
    // The defaults alone are a valid request for a single place at the middle of the top face;
    // extra replaces or adds keys but can't remove one.
    json request(json extra) {
        json r{{"command", "array_surface"}, {"ids", stick}, {"surface", box}, {"near", {5, 5, 2}},
               {"counts", {1, 1}}};
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
};

// One place, (5, 5, 2), seen through different bases and options. With the base at the stick's
// top, that top lands on the face and the foot ends 1 below, at z = 1. The base plane with x along
// Y and y along Z has its normal along X; that normal goes onto the face normal, so the stick,
// lying along the plane's y, ends flat along +Y at (5, 6, 2). Flipping without orient reverses the
// reported normal but leaves the stick upright.
TEST_F(OnTop, ArraySurfaceStandsObjectsOnTheNormal) {
    struct Case {
        const char* what;
        json extra;
        Point3 start, end;
        Point3 normal;
    } cases[] = {
        {"plain", json::object(), {5, 5, 2}, {5, 5, 3}, {0, 0, 1}},
        {"flipped", {{"flip", true}}, {5, 5, 2}, {5, 5, 1}, {0, 0, -1}},
        {"flipped, not oriented", {{"flip", true}, {"orient", false}}, {5, 5, 2}, {5, 5, 3}, {0, 0, -1}},
        {"scaled", {{"scale", 2}}, {5, 5, 2}, {5, 5, 4}, {0, 0, 1}},
        {"scale next to 1", {{"scale", 1.0000000000001}}, {5, 5, 2}, {5, 5, 3}, {0, 0, 1}},
        {"base at the top", {{"base", {0, 0, 1}}}, {5, 5, 1}, {5, 5, 2}, {0, 0, 1}},
        {"base plane on its side", {{"base_plane", {{"x", {0, 1, 0}}, {"y", {0, 0, 1}}}}}, {5, 5, 2},
         {5, 6, 2}, {0, 0, 1}},
        {"u_count and v_count", {{"counts", nullptr}, {"u_count", 1}, {"v_count", 1}}, {5, 5, 2}, {5, 5, 3},
         {0, 0, 1}},
    };
    for (Case& c : cases) {
        json extra = c.extra;
        json req = request(extra);
        // A null in the table marks a key to remove. The default "counts" has to go, or the case
        // wouldn't show that u_count and v_count suffice by themselves.
        if (extra.contains("counts") && extra["counts"].is_null()) req.erase("counts");
        const json r = run(m, req);
        ASSERT_EQ(r["ok"], true) << c.what << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.what;
        ASSERT_EQ(r["placed"].size(), 1u) << c.what;
        const std::string copy = r["ids"][0];
        EXPECT_LT(distance(startOf(m, copy), c.start), 1e-6) << c.what;
        EXPECT_LT(distance(endOf(m, copy), c.end), 1e-6) << c.what;
        // "placed" reports the spot on the surface, not the copy's own start, so it stays (5, 5,
        // 2) even where the base shifts the stick.
        EXPECT_LT(distance(cmd::P(r["placed"][0]["point"], "p"), Point3(5, 5, 2)), 1e-6) << c.what;
        EXPECT_LT(distance(cmd::P(r["placed"][0]["normal"], "n"), c.normal), 1e-9) << c.what;
    }
}

// Three by two places reach the edges of the face, unlike a count of 1, which takes the middle.
TEST_F(OnTop, ArraySurfaceGridCoversTheFace) {
    const json r = run(m, request({{"counts", {3, 2}}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 6u);
    ASSERT_EQ(r["placed"].size(), 6u);
    // The feet are gathered in a box so that the test doesn't depend on the order of the grid;
    // what it does require is that placed[i] describes ids[i].
    BoundingBox feet;
    for (std::size_t i = 0; i < 6; ++i) {
        const Point3 foot = startOf(m, r["ids"][i]);
        EXPECT_NEAR(foot.z, 2, 1e-9);
        EXPECT_LT(distance(foot, cmd::P(r["placed"][i]["point"], "p")), 1e-9);
        feet.grow(foot);
    }
    // The corners of the parameter box are the face's corners.
    EXPECT_LT(distance(feet.min, Point3(0, 0, 2)), 1e-6);
    EXPECT_LT(distance(feet.max, Point3(10, 10, 2)), 1e-6);
}

// A scale of -1 mirrors the solid, which turns its faces inside out unless their direction is
// reversed as well. The size is unchanged, so the measured volume must be 2 * 2 * 2 = 8 with a
// positive sign.
TEST_F(OnTop, MirroredCopiesOfSolidsStayOutward) {
    const std::string gem = add(m, R"({"command": "box", "corner": [20, 0, 0], "size": [2, 2, 2]})");
    const json r = run(m, request({{"ids", gem}, {"scale", -1}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const json measured = run(m, json{{"command", "measure"}, {"ids", r["ids"]}});
    ASSERT_EQ(measured["ok"], true) << measured.dump();
    EXPECT_NEAR(measured["volume"].get<double>(), 8, 1e-6);
}

// Places and copies have separate limits: 101 * 100 = 10100 places are too many, while 100 * 100 =
// 10000 places pass that check and fail with two objects, at 20000 copies. The box has faces 0 to
// 5, so 6 is the first index beyond. 4294967296 is 2^32, which would wrap to face 0 if cut to 32
// bits before the range check. A scale of 1.5e-9 passes the zero check that refuses -1e-9, but
// makes the 0.01 stick 1.5e-11 long.
TEST_F(OnTop, ArraySurfaceRefusalsChangeNothing) {
    const std::string other = add(m, R"({"command": "box", "corner": [20, 0, 0], "size": [2, 2, 2]})");
    const std::string tiny = line(m, {0, 0, 0}, {0, 0, 0.01});
    struct Case {
        json extra;
        std::string message;
    } cases[] = {
        {{{"counts", {3}}}, "'counts' must be [u, v]"},
        {{{"counts", 3}}, "'counts' must be [u, v]"},
        {{{"counts", {1, 2, 3}}}, "'counts' must be [u, v]"},
        {{{"counts", {1, "2"}}}, "'counts' must be [u, v]"},
        {{{"counts", {0, 5}}}, "give 'counts' [u, v], each at least 1"},
        {{{"counts", {5, 0.5}}}, "give 'counts' [u, v], each at least 1"},
        {{{"counts", {101, 100}}}, "at most 10000 places"},
        {{{"counts", {1e300, 1}}}, "at most 10000 places"},
        {{{"counts", {1e300, 1e300}}}, "at most 10000 places"},
        {{{"ids", json::array({stick, other})}, {"counts", {100, 100}}}, "at most 10000 copies"},
        {{{"face", 1e300}}, "the object has no face 1e+300"},
        {{{"face", 4294967296.0}}, "the object has no face 4294967296"},
        {{{"face", -3e9}}, "the object has no face -3000000000"},
        {{{"face", -1}}, "the object has no face -1"},
        {{{"face", 6}}, "the object has no face 6"},
        {{{"scale", 0}}, "'scale' must not be 0"},
        {{{"scale", -1e-9}}, "'scale' must not be 0"},
        {{{"surface", stick}}, "the surface cannot be one of the objects"},
        {{{"ids", json::array({stick, box})}}, "the surface cannot be one of the objects"},
        {{{"base_plane", {{"x", {0, 0, 1}}, {"y", {0, 0, 2}}}}}, "the axes of 'base_plane' must not be parallel"},
        {{{"base_plane", 1}}, "'base_plane' must be {\"origin\", \"x\", \"y\"}"},
        {{{"surface", "nothing"}}, "no object nothing"},
        // A tiny scale would shrink the short stick to what readers take
        // for a point: refused while copying, and the first copy rolled back.
        {{{"ids", json::array({stick, tiny})}, {"scale", 1.5e-9}}, "object " + tiny + " cannot be placed that way"},
    };
    for (const Case& c : cases) expectRefused(m, request(c.extra), c.message);
    // An existing object of the wrong kind, as opposed to the unknown id in the table. Adding it
    // here is harmless, as expectRefused counts afresh.
    const std::string curve = add(m, R"({"command": "circle", "center": [0, 0], "radius": 3})");
    expectRefused(m, request({{"surface", curve}}), "object " + curve + " is not a surface or solid");
}

// A sphere of radius 5 at the origin, a stick standing on the origin.
struct OnSphere : ::testing::Test {
    Model m;
    std::string ball, stick;
    // Same stick as on the box: foot on the origin, 1 long along Z, so that an oriented copy
    // points away from the ball's centre.
    void SetUp() override {
        ball = add(m, R"({"command": "sphere", "center": [0, 0, 0], "radius": 5})");
        stick = line(m, {0, 0, 0}, {0, 0, 1});
    }
    // The target points lie at 10 from the centre, twice the radius, so they must be pulled to the
    // surface: (10, 0, 0) to (5, 0, 0) and (0, -10, 0) to (0, -5, 0).
    json request(json extra) {
        json r{{"command", "orient_on_surface"}, {"ids", stick}, {"surface", ball},
               {"points", {{10, 0, 0}, {0, -10, 0}}}};
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
};

// A stick of length 1 standing on radius 5 ends at radius 6, which proves both the place and the
// outward direction. The source stays on the origin, compared exactly.
TEST_F(OnSphere, CopiesStandOnTheNearestPoints) {
    const json r = run(m, request(json::object()));
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_LT(distance(startOf(m, r["ids"][0]), Point3(5, 0, 0)), 1e-6);
    EXPECT_LT(distance(endOf(m, r["ids"][0]), Point3(6, 0, 0)), 1e-6);
    EXPECT_LT(distance(startOf(m, r["ids"][1]), Point3(0, -5, 0)), 1e-6);
    EXPECT_LT(distance(endOf(m, r["ids"][1]), Point3(0, -6, 0)), 1e-6);
    EXPECT_LT(distance(cmd::P(r["placed"][1]["normal"], "n"), Point3(0, -1, 0)), 1e-6);
    EXPECT_EQ(startOf(m, stick), Point3(0, 0, 0));
}

// With "copy" false the source itself goes to the first point and further points receive copies.
// The answer keeps the two apart: "changed" names the moved stick, "ids" just the new object.
TEST_F(OnSphere, WithoutCopyTheObjectsMoveToTheFirstPoint) {
    const json r = run(m, request({{"copy", false}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["changed"], json::array({stick}));
    ASSERT_EQ(r["ids"].size(), 1u);
    EXPECT_LT(distance(startOf(m, stick), Point3(5, 0, 0)), 1e-6);
    EXPECT_LT(distance(endOf(m, stick), Point3(6, 0, 0)), 1e-6);
    EXPECT_LT(distance(startOf(m, r["ids"][0]), Point3(0, -5, 0)), 1e-6);
    EXPECT_LT(distance(endOf(m, r["ids"][0]), Point3(0, -6, 0)), 1e-6);
    // One undo must take back the move and the added copy together, so both belong to the same
    // step. It also returns the stick to the origin, where the next request expects it.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(startOf(m, stick), Point3(0, 0, 0));
    EXPECT_FALSE(m.component(r["ids"][0]));

    // One point: the objects move and nothing is added; a repeated id moves once.
    const json one = run(m, request({{"copy", false}, {"points", {{0, 10, 0}}}, {"ids", json::array({stick, stick})}}));
    ASSERT_EQ(one["ok"], true) << one.dump();
    EXPECT_EQ(one["ids"], json::array());
    // Had the repeated id been placed twice, the second pass would have started from the moved
    // stick and its end would not be at (0, 6, 0).
    EXPECT_LT(distance(endOf(m, stick), Point3(0, 6, 0)), 1e-6);
}

TEST_F(OnSphere, StonesOnMovedObjectsFollowTheFirstPlace) {
    // Stand-ins for the stone follow-up: it sees the model's point map.
    const ModelFamilies saved = modelFamilies();
    // Collects where the model's point map sends (0, 0, 1), the stick's end before the move. One
    // entry is added per follow-up that finds a map set.
    std::vector<Point3> carried;
    ModelFamilies stand = saved;
    stand.stonesMayFollow = [](const Model&) { return true; };
    stand.jewelry = [&](Model& model, const std::string& name, const json&, bool& handled) {
        // Names other than "_follow" are reported as not handled. The map is called right here,
        // while the command is running, since it is gone once the command has ended.
        handled = name == "_follow";
        if (handled && model.pointMap) carried.push_back(model.pointMap(Point3(0, 0, 1)));
        return json{{"summary", "followed"}};
    };
    lendModelFamilies(stand);
    // The move runs first, so the copying request starts from a stick already standing at (5, 0,
    // 0). That is fine here, as the second answer is checked for success and not for places.
    const json moved = run(m, request({{"copy", false}}));
    const json copied = run(m, request(json::object()));
    // Put back before any ASSERT can leave the test, because the hooks refer to the local vector
    // carried.
    lendModelFamilies(saved);
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    ASSERT_EQ(copied["ok"], true) << copied.dump();
    // The summary returned by the follow-up must reach the caller in the answer of the placing
    // command.
    EXPECT_EQ(moved["summary"], "followed");
    // Only the move carries stones: copies leave the sources' stones alone.
    ASSERT_EQ(carried.size(), 1u);
    // The map is that of the first place, although two points were given: the stick's end goes to
    // (6, 0, 0), as in the plain move.
    EXPECT_LT(distance(carried[0], Point3(6, 0, 0)), 1e-6);
    EXPECT_FALSE(m.pointMap);
}

// Moving is held to the same checks as copying, hence the zero scale with "copy" false. An empty
// list of points and a missing one get different messages.
TEST_F(OnSphere, Refusals) {
    struct Case {
        json extra;
        std::string message;
    } cases[] = {
        {{{"points", json::array()}}, "'points' needs at least 1 points"},
        {{{"points", nullptr}}, "missing 'points' (a list of points)"},
        {{{"ids", json::array({stick, ball})}}, "the surface cannot be one of the objects"},
        {{{"scale", 0}, {"copy", false}}, "'scale' must not be 0"},
    };
    for (const Case& c : cases) {
        json req = request(c.extra);
        // As request() can't drop a default, null in the table stands for a missing key.
        if (req["points"].is_null()) req.erase("points");
        expectRefused(m, req, c.message);
    }
}

}  // namespace
}  // namespace gw
