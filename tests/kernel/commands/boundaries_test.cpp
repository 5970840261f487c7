// Surfaces through networks, patched into boundaries, blended between two
// edges, offset and flat inside outlines, driven through the model's
// envelope, and the reader of one picked edge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel/commands/modeling_frame.h"
#include "kernel/commands/part_refs.h"
#include "kernel/model/model.h"
#include "kernel/solid/surfaces.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Sends surface commands to the model as JSON requests and checks what comes back, by area,
// volume, bounding box and name. Small builders add the lines, outlines and flat squares and
// return ids, which later requests use to refer to those objects. A shared helper runs bad
// requests, each on its own model, and checks that the objects, the undo stack and the open
// transaction flag are left as they were. Two tests also go below the commands: one calls the edge
// reader directly, and one compares the blend command with the kernel's own blend.
json run(Model& m, const json& request) { return m.command(request); }

// Uses EXPECT because the ASSERT macros only work in functions that return void. A failed request
// is therefore reported with its text, an answer without an id yields an empty string, and the
// test carries on.
std::string added(Model& m, const json& request) {
    const json r = run(m, request);
    EXPECT_EQ(r["ok"], true) << request.dump() << " " << r.dump();
    return r.value("id", "");
}

std::string line(Model& m, const json& from, const json& to) {
    return added(m, {{"command", "line"}, {"from", from}, {"to", to}});
}

// A closed square outline of side 10 at height z, its corner at (x, 0, z).
std::string square(Model& m, double x, double z, const std::string& name = "") {
    // Only the four corners are listed; "closed" supplies the side back to the first one. Seen
    // from above they run counter-clockwise.
    return added(m, {{"command", "polyline"},
                     {"points", {{x, 0, z}, {x + 10, 0, z}, {x + 10, 10, z}, {x, 10, z}}},
                     {"closed", true},
                     {"name", name}});
}

// Leaves two objects behind, because planar_surface keeps its outline. The name is given to the
// outline and the surface takes it over, which is how the blend and offset tests can look for
// "low" or "p" on their results.
std::string flatSquare(Model& m, double x, double z, const std::string& name = "") {
    return added(m, {{"command", "planar_surface"}, {"ids", {square(m, x, z, name)}}});
}

// One id goes in, so the first entry of "objects" is the one measured.
json measured(Model& m, const std::string& id) {
    const json r = run(m, {{"command", "measure"}, {"ids", {id}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["objects"][0];
}

// An unknown id gives a default box instead of a null dereference, so the caller's coordinate
// checks decide the outcome.
BoundingBox boxOf(Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    return o ? objectBox(m.model3dm(), o->geometry.get()) : BoundingBox();
}

// Runs each request on a fresh model made by setup, which names the ids
// the request and the message refer to as $0, $1, ...; the request must
// fail with the message and change nothing.
void expectFailures(const std::function<std::vector<std::string>(Model&)>& setup,
                    const std::vector<std::pair<json, std::string>>& cases) {
    // Each case gets its own model, so nothing one request does can hide or cause a failure in the
    // next. The ids are only known once setup has run, hence the marks in the table.
    for (const auto& [template_, message] : cases) {
        Model m;
        const std::vector<std::string> ids = setup(m);
        // Working on the dumped text reaches ids at any depth of the request. Number kinds survive
        // the round trip: 2.0 is written as "2.0" and parsed back as a floating value, which the
        // edge index case depends on.
        std::string text = template_.dump(), expected = message;
        // Counts down so that a longer mark goes first: replacing $1 before $10 would turn $10
        // into an id followed by a stray 0. The test comes before the decrement, so the unsigned
        // index ends cleanly at 0.
        for (std::size_t i = ids.size(); i-- > 0;) {
            const std::string mark = "$" + std::to_string(i);
            // Repeats until no mark is left, in the request and in the message alike. An id that
            // contained its own mark would keep this loop running for ever.
            for (std::string* s : {&text, &expected})
                for (std::size_t at; (at = s->find(mark)) != std::string::npos;) s->replace(at, mark.size(), ids[i]);
        }
        const json request = json::parse(text);
        // Taken after setup, so the objects and undo steps that setup made belong to the baseline.
        const std::size_t objects = m.allObjectIds(true).size(), steps = m.undoStack.size();
        const json r = run(m, request);
        EXPECT_EQ(r["ok"], false) << text;
        EXPECT_EQ(r["error"], expected) << text;
        EXPECT_EQ(m.allObjectIds(true).size(), objects) << text;
        EXPECT_EQ(m.undoStack.size(), steps) << text;
        // A failure must also close the transaction it ran in, which the two counts above would
        // not show.
        EXPECT_FALSE(m.openTxn) << text;
    }
}

// The second argument of edgeRef is the label that its messages start with, so the two edges of a
// blend can be told apart.
TEST(EdgeRef, ReadsIndexOrPoint) {
    // When both are given the index wins and the point is not used for picking.
    const kernel::PartRef both = edgeRef(json::parse(R"({"id": "x", "edge": 2, "point": [1, 2, 3]})"), "a");
    EXPECT_EQ(both.index, 2);
    EXPECT_FALSE(both.byPoint);
    const kernel::PartRef near = edgeRef(json::parse(R"({"id": "x", "point": [1, 2]})"), "b");
    // An index of -1 stands for "no index given"; the edge is then looked for near the point.
    EXPECT_EQ(near.index, -1);
    EXPECT_TRUE(near.byPoint);
    // Two coordinates are enough, and z becomes 0.
    EXPECT_EQ(near.point, Point3(1, 2, 0));
    // An index must be a JSON integer, so 2.0 is refused although its value is whole. 4294967299
    // is 2^32 + 3 and would turn into a plausible edge 3 if it were cut to 32 bits, so the message
    // has to show the full number.
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {
        {"5", "'a' must be {\"id\": ..., \"point\": [x, y, z]} or {\"id\": ..., \"edge\": n}"},
        {R"({"id": "x", "edge": 2.0})", "a.edge must be an edge index"},
        {R"({"id": "x", "edge": "2"})", "a.edge must be an edge index"},
        {R"({"id": "x"})", "a needs \"point\" (near the edge) or \"edge\" (its index)"},
        {R"({"id": "x", "point": [1]})", "a.point must be [x, y] or [x, y, z]"},
        {R"({"id": "x", "point": [0, 0, -3e6]})", "a.point must hold coordinates within 1000000 mm"},
        {R"({"id": "x", "edge": 4294967299})", "no edge 4294967299"},
        {R"({"id": "x", "edge": -2})", "no edge -2"},
    };
    for (const Case& c : cases) {
        try {
            edgeRef(json::parse(c.value), "a");
            // Reached only when edgeRef returns normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "no failure: " << c.value;
        } catch (const kernel::Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.value;
        }
    }
}

TEST(Boundaries, PlanarSurfaceWithAHole) {
    Model m;
    const std::string outline = square(m, 0, 0, "outline");
    // Lies wholly inside the square, from 3 to 7 in x and y, so it is cut out as a hole.
    const std::string hole = added(m, {{"command", "circle"}, {"center", {5, 5, 0}}, {"radius", 2}});
    const json r = run(m, {{"command", "planar_surface"}, {"ids", {outline, hole}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Two curves make one surface, not one each.
    ASSERT_EQ(r["ids"].size(), 1u);
    EXPECT_TRUE(r["removed"].empty());
    // The curves stay in the model, in step with the empty "removed" list.
    EXPECT_TRUE(m.component(outline) && m.component(hole));
    const std::string id = r["id"];
    // The circle has no name of its own; the result takes the name of the outline, the first id.
    EXPECT_EQ(m.component(id)->attributes.name, "outline");
    const json e = measured(m, id);
    EXPECT_EQ(e["faces"], 1);
    // The square less the disc of radius 2: 100 - 12.57 = 87.43.
    EXPECT_NEAR(e["area"].get<double>(), 100 - 4 * M_PI, 1e-6);
}

TEST(Boundaries, NetworkThroughAGuide) {
    Model m;
    const std::vector<std::string> sides = {line(m, {0, 0, 0}, {10, 0, 0}), line(m, {10, 0, 0}, {10, 10, 0}),
                                            line(m, {10, 10, 0}, {0, 10, 0}), line(m, {0, 10, 0}, {0, 0, 0})};
    // Starts and ends at the middle of two opposite sides and rises to z = 3 halfway, so it pulls
    // the inside of the surface up while the boundary stays flat.
    const std::string guide =
        added(m, {{"command", "arc"}, {"points", {{5, 0, 0}, {5, 5, 3}, {5, 10, 0}}}, {"name", "guide"}});
    // The guide comes first: the boundary is found, not taken in order.
    const json r = run(m, {{"command", "network_surface"}, {"ids", {guide, sides[0], sides[1], sides[2], sides[3]}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 1u);
    const std::string id = r["id"];
    // The four lines are unnamed, so this name can only have come from the guide, even though it
    // is not part of the boundary.
    EXPECT_EQ(m.component(id)->attributes.name, "guide");
    const BoundingBox box = boxOf(m, id);
    // The surface only approximates its curves, hence tolerances far wider than those of the flat
    // surfaces.
    EXPECT_NEAR(box.max.z, 3, 0.1);
    EXPECT_NEAR(box.min.z, 0, 0.05);
    EXPECT_NEAR(box.min.x, 0, 0.05);
    EXPECT_NEAR(box.max.y, 10, 0.05);
    // The flat square would measure exactly 100, so a surface that ignored the guide fails here.
    EXPECT_GT(measured(m, id)["area"].get<double>(), 100);
}

TEST(Boundaries, PatchFlatOrThroughAPoint) {
    Model m;
    const std::string outline = square(m, 0, 0);
    // A missing "through" and an empty list must both mean a flat patch. The same outline serves
    // all three patches, so each one has to leave it in the model.
    for (const json& through : {json(nullptr), json::array()}) {
        json request = {{"command", "patch"}, {"ids", {outline}}};
        if (!through.is_null()) request["through"] = through;
        const json flat = run(m, request);
        ASSERT_EQ(flat["ok"], true) << flat.dump();
        EXPECT_NEAR(measured(m, flat["id"])["area"].get<double>(), 100, 1e-6);
    }
    // Stands 2 mm above the centre of the square; the patch has to rise to it while its edge stays
    // on the outline.
    const std::string top = added(m, {{"command", "point"}, {"at", {5, 5, 2}}});
    const json raised = run(m, {{"command", "patch"}, {"ids", {outline}}, {"through", {top}}});
    ASSERT_EQ(raised["ok"], true) << raised.dump();
    const BoundingBox box = boxOf(m, raised["id"]);
    EXPECT_NEAR(box.max.z, 2, 0.1);
    EXPECT_NEAR(box.max.x, 10, 0.05);
}

TEST(Boundaries, BlendBetweenTwoEdges) {
    // Two flat squares 5 mm apart across and 5 mm up: a straight blend is a
    // strip 10 mm long and 5 * sqrt(2) wide; a tangent one leaves both
    // squares level, so it is wider.
    Model m;
    // The first square covers x from 0 to 10 at z = 0, the second 15 to 25 at z = 5. The edges
    // facing each other lie at x = 10 and x = 15, and the points in the requests are their
    // midpoints.
    const std::string a = flatSquare(m, 0, 0, "low"), b = flatSquare(m, 15, 5, "high");
    const json straight = run(m, {{"command", "blend_surface"},
                                  {"a", {{"id", a}, {"point", {10, 5, 0}}}},
                                  {"b", {{"id", b}, {"point", {15, 5, 5}}}},
                                  {"continuity", "position"}});
    ASSERT_EQ(straight["ok"], true) << straight.dump();
    ASSERT_EQ(straight["ids"].size(), 1u);
    EXPECT_EQ(m.component(straight["id"].get<std::string>())->attributes.name, "low");
    EXPECT_NEAR(measured(m, straight["id"])["area"].get<double>(), 50 * std::sqrt(2.0), 1e-3);

    // Gives no continuity, so the default has to be the tangent blend.
    const json tangent = run(m, {{"command", "blend_surface"},
                                 {"a", {{"id", a}, {"point", {10, 5, 0}}}},
                                 {"b", {{"id", b}, {"point", {15, 5, 5}}}}});
    ASSERT_EQ(tangent["ok"], true) << tangent.dump();
    const BoundingBox box = boxOf(m, tangent["id"]);
    // The tangent blend bends inside the gap and must not swing past either edge in x.
    EXPECT_NEAR(box.min.x, 10, 0.05);
    EXPECT_NEAR(box.max.x, 15, 0.05);
    // The margin of 0.1 keeps a straight strip, 70.71 in area, from passing as a tangent blend.
    EXPECT_GT(measured(m, tangent["id"])["area"].get<double>(), 50 * std::sqrt(2.0) + 0.1);
}

TEST(Boundaries, BlendBulgesEachEdgeByItsOwnFactor) {
    // A level square and a tilted one: the blend is not symmetric, so
    // bulges [0.5, 2] and [2, 0.5] make different surfaces.
    Model m;
    const std::string a = flatSquare(m, 0, 0);
    // Rises 3 mm over its 10 mm of x, while its near edge stays at x = 15, z = 5, where the level
    // square had it.
    const std::string tilted = added(
        m, {{"command", "polyline"}, {"points", {{15, 0, 5}, {25, 0, 8}, {25, 10, 8}, {15, 10, 5}}}, {"closed", true}});
    const std::string b = added(m, {{"command", "planar_surface"}, {"ids", {tilted}}});
    // No index, picked by point: the same edges that the requests below pick through JSON.
    const kernel::PartRef nearA{-1, true, Point3(10, 5, 0)}, nearB{-1, true, Point3(15, 5, 5)};
    const kernel::Shape shapeA = kernel::fromGeometry(*m.component(a)->geometry);
    const kernel::Shape shapeB = kernel::fromGeometry(*m.component(b)->geometry);
    // Calls the kernel directly with the two factors in a known order, which gives the areas to
    // hold the command against.
    auto areaOf = [&](double bulgeA, double bulgeB) {
        return kernel::measure(kernel::blend(shapeA, nearA, shapeB, nearB, "tangent", bulgeA, bulgeB)).area;
    };
    const double even = areaOf(0.7, 0.7), uneven = areaOf(0.5, 2), swapped = areaOf(2, 0.5);
    // Guards the test itself: if both orders gave the same area, a command that swapped the
    // factors would go unnoticed.
    ASSERT_GT(std::fabs(uneven - swapped), 1e-3);
    struct Case {
        json bulge;
        double area;
    } cases[] = {{json(0.7), even}, {json{0.5, 2}, uneven}, {json{2, 0.5}, swapped}};
    // A single number must act on both edges, and a pair must go to a and b in that order. The
    // areas must agree to 1e-9 while the two orders differ by more than 1e-3, so a swapped pair
    // cannot pass.
    for (const Case& c : cases) {
        const json r = run(m, {{"command", "blend_surface"},
                               {"a", {{"id", a}, {"point", {10, 5, 0}}}},
                               {"b", {{"id", b}, {"point", {15, 5, 5}}}},
                               {"bulge", c.bulge}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_NEAR(measured(m, r["id"])["area"].get<double>(), c.area, 1e-9) << c.bulge.dump();
    }
}

TEST(Boundaries, OffsetEachObject) {
    Model m;
    const std::string p = flatSquare(m, 0, 0, "p"), q = flatSquare(m, 20, 0, "q");
    const json r = run(m, {{"command", "offset_surface"}, {"distance", 1}, {"ids", {p, q}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // One result for each input, in the order of "ids"; the names and x positions below rely on
    // that order.
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_TRUE(r["removed"].empty());
    const char* names[] = {"p", "q"};
    for (int i = 0; i < 2; ++i) {
        const std::string id = r["ids"][i];
        EXPECT_EQ(m.component(id)->attributes.name, names[i]);
        const BoundingBox box = boxOf(m, id);
        // The sign is left open because the side a positive distance goes to depends on which way
        // the surface faces.
        EXPECT_NEAR(std::fabs(box.min.z), 1, 1e-6);
        // Equal heights mean that the copy is still flat.
        EXPECT_NEAR(box.max.z, box.min.z, 1e-6);
        EXPECT_NEAR(box.min.x, 20 * i, 1e-6);
        EXPECT_NEAR(measured(m, id)["area"].get<double>(), 100, 1e-6);
    }
    // Here "ids" is a single id instead of a list. With "solid" the offset becomes a closed body:
    // 100 of area by 1 of thickness is a volume of 100.
    const json thick = run(m, {{"command", "offset_surface"}, {"distance", 1}, {"ids", p}, {"solid", true}});
    ASSERT_EQ(thick["ok"], true) << thick.dump();
    const json e = measured(m, thick["id"]);
    EXPECT_TRUE(e["closed"].get<bool>());
    EXPECT_NEAR(e["volume"].get<double>(), 100, 1e-6);
}

TEST(Boundaries, Refusals) {
    // $0 a box, $1 to $3 three lines that do not close, $4 a flat square,
    // $5 an open line, $6 a second flat square apart from the first.
    const auto setup = [](Model& m) {
        // A braced list is evaluated from left to right, so the position of each call is its $
        // number. The outlines made by flatSquare are in the model too but get no number.
        return std::vector<std::string>{
            added(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}}),
            line(m, {0, 0, 0}, {10, 0, 0}),
            line(m, {10, 0, 0}, {10, 10, 0}),
            line(m, {10, 10, 0}, {0, 10, 0}),
            flatSquare(m, 0, 5),
            line(m, {0, 0, 9}, {3, 0, 9}),
            flatSquare(m, 20, 5),
        };
    };
    // Some requests hold two faults and so fix the order of the checks. Two ids with a box among
    // them fail on the count, not on the box; a patch with an open boundary and an unknown
    // "through" id fails on the id. In the 999999.5 case the distance is under the limit, but the
    // 1 mm box would reach 1000000.5.
    expectFailures(
        setup, {
                   // network_surface
                   {{{"command", "network_surface"}, {"ids", {"$0", "$1"}}}, "'ids' needs at least 3 object ids"},
                   {{{"command", "network_surface"}, {"ids", {"$1", "$2", "$3"}}},
                    "the outer curves must meet end to end and form a closed boundary"},
                   {{{"command", "network_surface"}, {"ids", {"$1", "$0", "$3"}}}, "object $0 is not a curve"},
                   {{{"command", "network_surface"}, {"ids", {"$1", "$2", "nope"}}}, "no object nope"},
                   // patch
                   {{{"command", "patch"}}, "'ids' needs an object id"},
                   {{{"command", "patch"}, {"ids", {"$5"}}}, "the boundary curves must join into one closed loop"},
                   {{{"command", "patch"}, {"ids", {"$4"}}}, "object $4 is not a curve"},
                   {{{"command", "patch"}, {"ids", {"$1", "$2", "$3"}}, {"through", {"nope"}}}, "no object nope"},
                   // blend_surface
                   {{{"command", "blend_surface"}, {"a", {{"id", "$4"}, {"point", {10, 5, 5}}}}},
                    "missing 'a' and 'b' (the two edges: {\"id\", \"point\"})"},
                   {{{"command", "blend_surface"}, {"a", 5}, {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}}},
                    "missing 'id' (an object id)"},
                   {{{"command", "blend_surface"}, {"a", {{"id", "$4"}}}, {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}}},
                    "a needs \"point\" (near the edge) or \"edge\" (its index)"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"edge", 2.0}}},
                     {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}}},
                    "a.edge must be an edge index"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"edge", 4294967299ULL}}},
                     {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}}},
                    "no edge 4294967299"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"point", {10, 5, 5}}}},
                     {"b", {{"id", "$6"}, {"point", {2e6, 5, 5}}}}},
                    "b.point must hold coordinates within 1000000 mm"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"point", {10, 5, 5}}}},
                     {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}},
                     {"bulge", {1}}},
                    "'bulge' must be a number or [a, b]"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"point", {10, 5, 5}}}},
                     {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}},
                     {"bulge", "big"}},
                    "'bulge' must be a number or [a, b]"},
                   {{{"command", "blend_surface"},
                     {"a", {{"id", "$4"}, {"point", {10, 5, 5}}}},
                     {"b", {{"id", "$6"}, {"point", {20, 5, 5}}}},
                     {"continuity", 1}},
                    "'continuity' must be a string"},
                   // offset_surface
                   {{{"command", "offset_surface"}, {"ids", {"$4"}}}, "missing 'distance'"},
                   {{{"command", "offset_surface"}, {"distance", 1}}, "'ids' needs an object id"},
                   {{{"command", "offset_surface"}, {"distance", 0}, {"ids", {"$4"}}}, "the distance must not be 0"},
                   // Past the bound either way, and past it only with the box's own size.
                   {{{"command", "offset_surface"}, {"distance", 1e6}, {"ids", {"$0"}}, {"solid", true}},
                    "'distance' must keep object $0 within 1000000 mm"},
                   {{{"command", "offset_surface"}, {"distance", -1e300}, {"ids", {"$4"}}},
                    "'distance' must keep object $4 within 1000000 mm"},
                   {{{"command", "offset_surface"}, {"distance", 999999.5}, {"ids", {"$0"}}},
                    "'distance' must keep object $0 within 1000000 mm"},
                   {{{"command", "offset_surface"}, {"distance", 1}, {"ids", {"$4"}}, {"solid", 1}},
                    "'solid' must be true or false"},
                   // planar_surface
                   {{{"command", "planar_surface"}, {"ids", json::array()}}, "'ids' needs an object id"},
                   {{{"command", "planar_surface"}, {"ids", {"$5"}}}, "every curve must be closed and planar"},
                   {{{"command", "planar_surface"}, {"ids", {"$0"}}}, "object $0 is not a curve"},
               });
}

}  // namespace
}  // namespace gw
