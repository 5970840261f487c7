// Fillets, chamfers, shells, capped openings and joined surfaces, driven
// through the model's envelope, and the reader of picked edges and faces.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "kernel/commands/modeling_frame.h"
#include "kernel/commands/part_refs.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/shaping.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// A refused request comes back as a reply with "ok" false and the reason in "error", not as an
// exception, so a caller that skips the "ok" check carries on with a reply that has no result in
// it.
json run(Model& m, const json& request) { return m.command(request); }

// The box has one corner at the origin and spans 0..x, 0..y, 0..z. Tests that pick edges or faces
// by point rely on this: (5, 0, 0) is the middle of an edge of the 10 mm cube. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value; after a failure the id
// may be empty.
std::string addBox(Model& m, double x, double y, double z) {
    const json r = run(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {x, y, z}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// An open tube (a cylinder's side without its ends) added as an object.
std::string addTube(Model& m, double radius, double height, const std::string& name) {
    // The circle is a model object of its own and is not deleted after the extrusion, so every
    // tube leaves two objects behind. Object counts in the tests have to include it.
    const json circle = run(m, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", radius}});
    const std::string circleId = circle.value("id", "");
    const kernel::Shape tube =
        kernel::extrude(kernel::fromGeometry(*m.component(circleId)->geometry), Vector3(0, 0, height), false, 0, false);
    auto breps = kernel::toBreps(tube);
    EXPECT_EQ(breps.size(), 1u);
    // The tube is added directly, not by a command, so the transaction has to be opened and
    // committed here. Left open, it would break the openTxn check in FailuresChangeNothing.
    m.begin("tube");
    auto attrs = std::make_unique<ObjectAttributes>(m.newAttributes());
    attrs->name = name;
    // Ownership of the geometry and its attributes passes to the model; breps.front() is an empty
    // pointer afterwards.
    const std::string id = m.addObject(std::move(breps.front()), std::move(attrs));
    m.commit(json::object());
    return id;
}

// Asks for a single id, so the first entry of "objects" is that object's record. The tests read
// "volume", "closed", "faces" and "solids" from it.
json measured(Model& m, const std::string& id) {
    const json r = run(m, {{"command", "measure"}, {"ids", {id}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["objects"][0];
}

// A 10 mm cube with all twelve edges rounded at r is the inner box grown
// by a ball of radius r.
double roundedCube(double a, double r) {
    // The terms are the inner cube, six slabs of thickness r on its faces, twelve quarter
    // cylinders that make three whole ones, and eight corner pieces that make one ball. For a = 10
    // and r = 1, in is 8 and the sum is 512 + 384 + 75.40 + 4.19 = 975.59. It holds only while 2r
    // does not exceed a.
    const double in = a - 2 * r;
    return in * in * in + 6 * r * in * in + 3 * M_PI * r * r * in + 4.0 / 3 * M_PI * r * r * r;
}

TEST(PartRefs, IndicesAllAndPoints) {
    // Starts true so that the first call has to clear it; a reader that only ever set the flag
    // would fail here.
    bool all = true;
    // One call reads both the plural key and its "_points" companion, "edges" with "edge_points".
    // Indices come first in the result, then points.
    const auto both = partRefs(json::parse(R"({"edges": [3], "edge_points": [[1, 2, 3]]})"), "edges", all);
    EXPECT_FALSE(all);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].index, 3);
    EXPECT_FALSE(both[0].byPoint);
    // A reference made by point carries -1, which can't be mistaken for a real index; byPoint
    // tells which of the two fields counts.
    EXPECT_EQ(both[1].index, -1);
    EXPECT_TRUE(both[1].byPoint);
    EXPECT_EQ(both[1].point, Point3(1, 2, 3));

    // A whole number written as 5.0 passes as an index, and INT_MAX is the largest one accepted;
    // one more is refused in the test below.
    const auto whole = partRefs(json::parse(R"({"edges": [0, 2, 5.0, 2147483647]})"), "edges", all);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1].index, 2);
    EXPECT_EQ(whole[2].index, 5);
    EXPECT_EQ(whole[3].index, INT_MAX);

    // "all" gives an empty list, just as a missing key does, so only the flag tells them apart.
    // Callers must look at it before treating an empty list as nothing picked.
    EXPECT_TRUE(partRefs(json::parse(R"({"edges": "all"})"), "edges", all).empty());
    EXPECT_TRUE(all);
    // "all" does not swallow the points given beside it, and a point may have two coordinates
    // instead of three.
    const auto allAndPoint = partRefs(json::parse(R"({"faces": "all", "face_points": [[0, 0]]})"), "faces", all);
    EXPECT_TRUE(all);
    ASSERT_EQ(allAndPoint.size(), 1u);
    EXPECT_TRUE(allAndPoint[0].byPoint);
    // The flag is still true from the call before, so this also shows that a missing key resets
    // it.
    EXPECT_TRUE(partRefs(json::object(), "edges", all).empty());
    EXPECT_FALSE(all);
}

// The large indices are chosen to land on a real part if cut to 32 bits: 4294967299 - 4294967296 =
// 3, and -4294967293 + 4294967296 = 3. The message must quote the number as it was given, not the
// wrapped one.
TEST(PartRefs, Refusals) {
    struct Case {
        const char* args;
        const char* key;
        const char* message;
    } cases[] = {
        {R"({"edges": [0, 2.5]})", "edges", "'edges' must be a list of indices or \"all\""},
        {R"({"edges": [0, "1"]})", "edges", "'edges' must be a list of indices or \"all\""},
        {R"({"edges": "some"})", "edges", "'edges' must be a list of indices or \"all\""},
        {R"({"edges": 4})", "edges", "'edges' must be a list of indices or \"all\""},
        {R"({"faces": {"i": 1}})", "faces", "'faces' must be a list of indices or \"all\""},
        {R"({"edge_points": [1, 2, 3]})", "edges", "edge_points must be [x, y] or [x, y, z]"},
        {R"({"edge_points": "near"})", "edges", "'edge_points' must be a list of points"},
        {R"({"face_points": [[0, "1"]]})", "faces", "face_points must hold numbers"},
        {R"({"face_points": [[2e6, 0, 0]]})", "faces", "face_points must hold coordinates within 1000000 mm"},
        // Past 32 bits an index names no part; it must not wrap onto one.
        {R"({"edges": [4294967299]})", "edges", "no edge 4294967299"},
        {R"({"edges": [2147483648]})", "edges", "no edge 2147483648"},
        {R"({"faces": [4294967296]})", "faces", "no face 4294967296"},
        {R"({"faces": [4294967299.0]})", "faces", "no face 4294967299"},
        {R"({"edges": [-1]})", "edges", "no edge -1"},
        {R"({"faces": [-4294967293]})", "faces", "no face -4294967293"},
    };
    for (const Case& c : cases) {
        bool all = false;
        try {
            partRefs(json::parse(c.args), c.key, all);
            // Reached only when partRefs did not throw. An exception of another type passes the
            // catch below and fails the test through the framework.
            ADD_FAILURE() << "no failure: " << c.args;
        } catch (const kernel::Error& e) {
            // STREQ compares the text; EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(e.what(), c.message) << c.args;
        }
    }
}

// Each request must be refused with the exact text and leave the model as it was: same number of
// objects, same undo depth, no open transaction and an unchanged box.
TEST(RoundingShells, FailuresChangeNothing) {
    struct Case {
        json request;  // "$BOX" stands for the box's id, "$TUBE" for the open tube's
        const char* error;
    } cases[] = {
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"radius", 1}},
         "missing 'edges' (indices or \"all\") or 'edge_points'"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", {0, 2.5}}, {"radius", 1}},
         "'edges' must be a list of indices or \"all\""},
        {{{"command", "chamfer_edges"}, {"edges", "all"}, {"distance", 1}}, "missing 'id' (an object id)"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", "all"}}, "missing 'radius'"},
        {{{"command", "chamfer_edges"}, {"id", "$BOX"}, {"edges", "all"}, {"radius", 1}}, "missing 'distance'"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", "all"}, {"radius", 0}}, "the radius must be positive"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", "all"}, {"radius", 20}},
         "the fillet failed (is the radius too large for the faces next to these edges?)"},
        {{{"command", "chamfer_edges"}, {"id", "$BOX"}, {"edges", "all"}, {"distance", 20}},
         "the chamfer failed (is the distance too large for the faces next to these edges?)"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", {40}}, {"radius", 1}}, "no edge 40"},
        {{{"command", "fillet_edges"}, {"id", "$BOX"}, {"edges", {4294967299ULL}}, {"radius", 1}},
         "no edge 4294967299"},
        {{{"command", "fillet_edges"}, {"id", "nope"}, {"edges", "all"}, {"radius", 1}}, "no object nope"},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", "all"}, {"thickness", 1}}, "'faces' cannot be \"all\""},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", {4294967299ULL}}, {"thickness", 1}}, "no face 4294967299"},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", {3}}}, "missing 'thickness'"},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", {3}}, {"thickness", -1}}, "the thickness must be positive"},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", {3}}, {"thickness", 1}, {"outward", "yes"}},
         "'outward' must be true or false"},
        {{{"command", "shell"}, {"id", "$TUBE"}, {"thickness", 1}}, "only closed solids can be shelled"},
        // A wall laid outside past the bound: the kernel would not come back.
        {{{"command", "shell"}, {"id", "$BOX"}, {"thickness", 1e300}, {"outward", true}},
         "'thickness' must keep object $BOX within 1000000 mm"},
        {{{"command", "shell"}, {"id", "$BOX"}, {"faces", {3}}, {"thickness", 999995}, {"outward", true}},
         "'thickness' must keep object $BOX within 1000000 mm"},
        {{{"command", "cap_holes"}}, "'ids' needs an object id"},
        {{{"command", "cap_holes"}, {"ids", {"$BOX"}}}, "there are no planar openings to cap"},
        {{{"command", "join_surfaces"}, {"ids", {"$BOX"}}}, "'ids' needs at least 2 object ids"},
        {{{"command", "join_surfaces"}, {"ids", {"$BOX", "$TUBE"}}, {"tolerance", "0.1"}},
         "'tolerance' must be a number"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case keeps a change left behind by one request from upsetting the
        // checks of the next.
        Model m;
        const std::string box = addBox(m, 10, 10, 10);
        const std::string tube = addTube(m, 2, 5, "tube");
        json request = c.request;
        // Only a value that is exactly a placeholder is replaced, so ids such as "nope" go through
        // as written.
        auto resolve = [&](json& v) {
            if (v == "$BOX") v = box;
            if (v == "$TUBE") v = tube;
        };
        // The contains test matters: operator[] on a non-const json object inserts a null under a
        // missing key, which would alter the cases that leave out "id" or "ids" on purpose.
        if (request.contains("id")) resolve(request["id"]);
        if (request.contains("ids"))
            for (json& v : request["ids"]) resolve(v);
        // Taken after the box and tube are made, so only steps added by the refused request would
        // show.
        const std::size_t steps = m.undoStack.size();
        const json r = run(m, request);
        EXPECT_EQ(r["ok"], false) << request.dump();
        std::string error = c.error;
        // Puts the real id into the expected message; 4 is the length of "$BOX". The search
        // restarts from the beginning each time, so it ends only because an id does not itself
        // contain "$BOX".
        for (std::size_t at; (at = error.find("$BOX")) != std::string::npos;) error.replace(at, 4, box);
        EXPECT_EQ(r["error"], error) << request.dump();
        EXPECT_EQ(m.allObjectIds(true).size(), 3u) << request.dump();  // box, circle, tube
        EXPECT_EQ(m.undoStack.size(), steps) << request.dump();
        EXPECT_FALSE(m.openTxn) << request.dump();
        // The count of objects would not notice a box altered in place; its volume of 10 x 10 x 10
        // does.
        EXPECT_NEAR(measured(m, box)["volume"].get<double>(), 1000, 1e-6);
    }
}

TEST(RoundingShells, FilletAllEdgesStaysClosed) {
    // A point beside "all" names an edge "all" already rounds.
    for (const json& pick : {json{{"edges", "all"}}, json{{"edges", "all"}, {"edge_points", {{5, 0, 0}}}}}) {
        Model m;
        const std::string box = addBox(m, 10, 10, 10);
        json request = {{"command", "fillet_edges"}, {"id", box}, {"radius", 1}};
        request.update(pick);
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(r.contains("skipped_edges"));
        EXPECT_FALSE(r.contains("note"));
        // Without "keep" the result replaces its source, and the old id is listed under "removed".
        EXPECT_EQ(r["removed"], json::array({box}));
        EXPECT_FALSE(m.component(box));
        const json e = measured(m, r["id"]);
        EXPECT_TRUE(e["closed"].get<bool>());
        EXPECT_NEAR(e["volume"].get<double>(), roundedCube(10, 1), 1e-3);
        // 6 flat faces, 12 rounded edges and 8 ball corners make 26.
        EXPECT_EQ(e["faces"], 26);
        // One undo step brings the box back.
        ASSERT_TRUE(m.undo());
        EXPECT_TRUE(m.component(box));
        EXPECT_FALSE(m.component(r["id"].get<std::string>()));
    }
}

// All edges of the cube have the same length, so the case that picks index 0 does not depend on
// how the edges are numbered.
TEST(RoundingShells, ChamferByIndexAndByPoint) {
    // Every edge of the cube is 10 mm long: one bevel of 1 mm takes 5 mm3.
    // Two bevels on parallel edges that share no corner take twice that.
    for (const json& pick :
         {json{{"edges", {0}}}, json{{"edge_points", {{5, 0, 0}}}}, json{{"edge_points", {{5, 0, 0}, {5, 10, 10}}}}}) {
        Model m;
        const std::string box = addBox(m, 10, 10, 10);
        json request = {{"command", "chamfer_edges"}, {"id", box}, {"distance", 1}, {"keep", true}};
        request.update(pick);
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_TRUE(m.component(box)) << "kept";
        // Each pick has a single key, so the size of its value is the number of edges picked: 1, 1
        // and 2, for expected volumes of 995, 995 and 990.
        const double bevels = double(pick.begin()->size());
        const json e = measured(m, r["id"]);
        EXPECT_TRUE(e["closed"].get<bool>());
        EXPECT_NEAR(e["volume"].get<double>(), 1000 - 5 * bevels, 1e-6) << pick.dump();
    }
}

TEST(RoundingShells, EdgesLeftSharpAreNamed) {
    // On a 3 mm slab a radius of 2 rounds the top or the bottom edge of a
    // side, not both: of two such sides the bottom edges stay sharp.
    Model m;
    // Two fillets of radius 2 on one side need 2 + 2 = 4 mm of height, and the slab has only 3.
    const std::string slab = addBox(m, 10, 10, 3);
    const json r = run(m, {{"command", "fillet_edges"},
                           {"id", slab},
                           {"edge_points", {{5, 0, 3}, {5, 0, 0}, {5, 10, 3}, {5, 10, 0}}},
                           {"radius", 2}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(r.contains("skipped_edges")) << r.dump();
    ASSERT_EQ(r["skipped_edges"].size(), 2u);
    // Skipped edges are reported by their middle points. They are looked up by value, so the test
    // does not fix their order.
    for (const json& expected : {json{5.0, 0.0, 0.0}, json{5.0, 10.0, 0.0}})
        EXPECT_NE(std::find(r["skipped_edges"].begin(), r["skipped_edges"].end(), expected), r["skipped_edges"].end())
            << r["skipped_edges"].dump();
    EXPECT_EQ(r["note"],
              "2 edge(s) left sharp: a tip or corner too tight for that size (skipped_edges: their middles)");
    const json e = measured(m, r["id"]);
    EXPECT_TRUE(e["closed"].get<bool>());
    // A fillet of radius 2 takes the square less the quarter disc, 4 - pi = 0.858 mm2, along 10
    // mm. Two of them leave 300 - 17.17 = 282.83, which shows that the other two edges were
    // rounded in full.
    EXPECT_NEAR(e["volume"].get<double>(), 300 - 2 * (4 - M_PI) * 10, 1e-3);
}

TEST(RoundingShells, ShellOpenAtOneFace) {
    // A 10 mm cube opened at its top with a 1 mm wall keeps a 1 mm floor.
    for (const json& pick : {json{{"face_points", {{5, 5, 10}}}}, json::object()}) {
        Model m;
        const std::string box = addBox(m, 10, 10, 10);
        json request = {{"command", "shell"}, {"id", box}, {"thickness", 1}};
        request.update(pick);
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(m.component(box));
        const json e = measured(m, r["id"]);
        EXPECT_TRUE(e["closed"].get<bool>()) << pick.dump();
        // Without an opening the cavity is sealed inside the walls.
        const double cavity = pick.empty() ? 8 * 8 * 8 : 8 * 8 * 9;
        EXPECT_NEAR(e["volume"].get<double>(), 1000 - cavity, 1e-3) << pick.dump();
    }
}

TEST(RoundingShells, CapHolesClosesEachTube) {
    Model m;
    const std::string a = addTube(m, 2, 5, "a"), b = addTube(m, 1, 3, "b");
    // The results are expected in the order of the request, so entry i below is matched with tube
    // i by both name and volume.
    const json r = run(m, {{"command", "cap_holes"}, {"ids", {a, b}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_FALSE(m.component(a));
    EXPECT_FALSE(m.component(b));
    const double volumes[] = {M_PI * 4 * 5, M_PI * 1 * 3};
    const char* names[] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        const std::string id = r["ids"][i];
        EXPECT_EQ(m.component(id)->attributes.name, names[i]);
        const json e = measured(m, id);
        EXPECT_TRUE(e["closed"].get<bool>());
        // The tolerance is relative, so the small tube (9.42 mm3) is held as strictly as the large
        // one (62.83 mm3).
        EXPECT_NEAR(e["volume"].get<double>(), volumes[i], volumes[i] * 1e-5);
    }
}

TEST(RoundingShells, JoinTheFacesOfABox) {
    Model m;
    // The six sides of a 10 mm cube, each a flat surface of its own.
    const json squares[] = {
        {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}},
        {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}, {{0, 10, 0}, {10, 10, 0}, {10, 10, 10}, {0, 10, 10}},
        {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}, {0, 0, 10}}, {{10, 0, 0}, {10, 10, 0}, {10, 10, 10}, {10, 0, 10}},
    };
    json faces = json::array();
    for (const json& square : squares) {
        // "closed" supplies the fourth side, so the first corner is not repeated in the list.
        const json outline = run(m, {{"command", "polyline"}, {"points", square}, {"closed", true}});
        // All six share one name, so the check on the joined object's name holds whichever part it
        // is taken from.
        const json face = run(m, {{"command", "planar_surface"}, {"ids", {outline["id"]}}, {"name", "side"}});
        ASSERT_EQ(face["ok"], true) << face.dump();
        faces.push_back(face["id"]);
    }
    const json r = run(m, {{"command", "join_surfaces"}, {"ids", faces}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 1u);
    EXPECT_EQ(r["removed"].size(), 6u);
    EXPECT_EQ(m.component(r["id"].get<std::string>())->attributes.name, "side");
    const json e = measured(m, r["id"]);
    EXPECT_TRUE(e["closed"].get<bool>());
    EXPECT_EQ(e["solids"], 1);
    // The outlines of opposite sides run the same way round, so they do not by themselves give an
    // outward direction on both. A volume of +1000 needs the joined faces to agree on one.
    EXPECT_NEAR(e["volume"].get<double>(), 1000, 1e-6);
}

}  // namespace
}  // namespace gw
