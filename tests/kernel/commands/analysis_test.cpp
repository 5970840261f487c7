// The analysis commands: clearance between groups of objects, sections by a
// plane and thin metal, read-only unless asked for marks.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Runs the clearance, section and thickness commands on small models whose distances, areas and
// volumes can be worked out by hand. Requests go through Model::command as JSON, and the helpers
// that build boxes, sheets and tubes return the new object's id for later requests to name. The
// length of the undo stack before and after a command shows whether it changed the model: a plain
// measurement leaves it alone, while marks or section curves that are really added make one step
// together. The refusal tables compare the whole error text, so a change of wording in a command
// has to be made here too.
constexpr double kPi = 3.14159265358979323846;

// The extra keys are merged over the request, so they can add a field such as a layer or replace
// the corner or size. A reply without an id fails nothing by itself but gives an empty string; the
// check on "ok" is what reports a refused box.
std::string box(Model& m, const json& corner, const json& size, const json& extra = json::object()) {
    json request{{"command", "box"}, {"corner", corner}, {"size", size}};
    request.update(extra);
    const json r = m.command(request);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// A mesh object from positions and triangles.
std::string meshObject(Model& m, const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices) {
    // Positions are packed as x, y, z, so the vertex count is a third of the floats, while the
    // index count is passed whole and not as triangles. A sheet, for example, passes 4 vertices
    // and 6 indices.
    const json r = m.setMesh(json::object(), vertices.data(), vertices.size() / 3, indices.data(), indices.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// An open square sheet of side 10 at height z, centred on (cx, cy).
std::string sheet(Model& m, float cx, float cy, float z) {
    // The corners run anticlockwise seen from above, and the square is split along the diagonal
    // from corner 0 to corner 2.
    return meshObject(m, {cx - 5, cy - 5, z, cx + 5, cy - 5, z, cx + 5, cy + 5, z, cx - 5, cy + 5, z}, {0, 1, 2, 0, 2, 3});
}

// The side of a cylinder about Z without its caps, from z 0 to 2.
std::string tube(Model& m, float radius) {
    std::vector<float> v;
    std::vector<std::uint32_t> f;
    constexpr int n = 64;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n;
        // Each angle adds its bottom vertex and then its top one, so column i owns vertices 2i and
        // 2i + 1.
        for (float z : {0.0f, 2.0f}) v.insert(v.end(), {float(radius * std::cos(a)), float(radius * std::sin(a)), z});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // The last column joins back to the first. At i = 63 this gives 0; without the remainder
        // it would be 64, and its index 128 would lie past the last vertex, 127.
        const std::uint32_t j = (i + 1) % n;
        // Two triangles fill the wall between columns i and j, sharing the diagonal from the
        // bottom of i to the top of j.
        f.insert(f.end(), {2 * i, 2 * j, 2 * j + 1, 2 * i, 2 * j + 1, 2 * i + 1});
    }
    return meshObject(m, v, f);
}

// The id must name an object that exists, because the component is used without a null check. Only
// a missing layer is answered with an empty string.
std::string layerOf(Model& m, const std::string& id) {
    const Layer* layer = m.model3dm().layer(m.component(id)->attributes.layerIndex);
    return layer ? layer->name : std::string();
}

int layerCount(Model& m) { return int(m.model3dm().layers().size()); }

// --- clearance ----------------------------------------------------------------

TEST(Clearance, GapsOverlapsAndTouching) {
    // Both boxes have side 2, so the gap is b's corner x minus 2: corner 3 gives 1 and corner 10
    // gives 8, which is beyond the default reach of 5 but within 9. A gap of 0.005 is still
    // reported as such, yet counts as touching. At corner 1 the boxes share 1 by 2 by 2, which is
    // 4 cubic millimetres.
    struct Case {
        const char* what;
        json bCorner;   // a is the box [0, 0, 0] to [2, 2, 2]
        json request;   // beside "a" and "b"
        json gap;       // null when nothing is within reach
        double overlap;
        bool touching;
        const char* summary;
    } cases[] = {
        {"one apart", {3, 0, 0}, json::object(), 1.0, 0, false, "1.00 mm apart at the nearest"},
        {"0.005 apart", {2.005, 0, 0}, json::object(), 0.005, 0, true, "They touch"},
        {"out of reach", {10, 0, 0}, json::object(), nullptr, 0, false, "More than 5.0 mm apart"},
        {"within widened", {10, 0, 0}, {{"within", 9}}, 8.0, 0, false, "8.00 mm apart at the nearest"},
        {"overlapping", {1, 0, 0}, json::object(), 0, 4.0, true, "They overlap: 4.00 mm\u00b3 of metal in both"},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = box(m, {0, 0, 0}, {2, 2, 2});
        const std::string b = box(m, c.bCorner, {2, 2, 2});
        // Here a is a bare id and b a list; the command takes either form for a side.
        json request{{"command", "clearance"}, {"a", a}, {"b", json::array({b})}};
        request.update(c.request);
        const std::size_t steps = m.undoStack.size();
        const json r = m.command(request);
        ASSERT_EQ(r["ok"], true) << c.what << " " << r.dump();
        EXPECT_EQ(r["summary"], c.summary) << c.what;
        EXPECT_EQ(m.undoStack.size(), steps) << c.what << ": measuring is no undo step";
        if (c.gap.is_null()) {
            EXPECT_TRUE(r["gap"].is_null()) << c.what;
            EXPECT_EQ(r["detail"], "nothing of b is within " + std::string(c.request.empty() ? "5.0" : "9.0") +
                                       " mm of a");
            // The gap is null in this case, and reading it as a number below would throw.
            continue;
        }
        EXPECT_NEAR(r["gap"].get<double>(), c.gap.get<double>(), 1e-3) << c.what;
        EXPECT_EQ(r["touching"], c.touching) << c.what;
        EXPECT_NEAR(r["overlap_mm3"].get<double>(), c.overlap, 1e-3) << c.what;
        // The shared metal runs from x 1 to x 2, so the reported point lies in its middle at 1.5.
        if (c.overlap > 0) {
            EXPECT_EQ(r["detail"], "a and b overlap");
            EXPECT_NEAR(r["at"][0].get<double>(), 1.5, 1e-3);
            EXPECT_NEAR(r["overlap"]["min"][0].get<double>(), 1, 1e-3);
            EXPECT_NEAR(r["overlap"]["max"][0].get<double>(), 2, 1e-3);
        } else {
            EXPECT_FALSE(r.contains("detail")) << c.what;
            // Without overlap the two nearest points lie on the facing sides: x = 2 on a, and b's
            // own corner x on b.
            EXPECT_NEAR(r["a_point"][0].get<double>(), 2, 1e-3) << c.what;
            EXPECT_NEAR(r["b_point"][0].get<double>(), c.bCorner[0].get<double>(), 1e-3) << c.what;
        }
    }
}

TEST(Clearance, NearestWhereNoCornerIs) {
    // Two bars crossed one above the other: their corners are far from each
    // other's faces, the faces 0.5 apart where the bars cross.
    for (bool withSheet : {false, true}) {
        Model m;
        const std::string a = box(m, {0, 0, 0}, {10, 2, 2});
        // This bar starts at z 2.5 and the other ends at z 2. Seen from above they cross at x 4 to
        // 6 and y 0 to 2, away from the corners of both, so comparing corners alone would give a
        // larger gap.
        const std::string b = box(m, {4, -4, 2.5}, {2, 10, 2});
        json sides = json::array({b});
        // The sheet begins at x 35, far beyond the bar's end at x 10, so it cannot change the gap.
        // It only makes side b partly open.
        if (withSheet) sides.push_back(sheet(m, 40, 0, 0));
        const json r = m.command(json{{"command", "clearance"}, {"a", a}, {"b", sides}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_NEAR(r["gap"].get<double>(), 0.5, 1e-3) << (withSheet ? "with an open sheet" : "closed only");
        // The detail appears only with the sheet, since one open object on a side is enough to
        // bring it.
        EXPECT_EQ(r.contains("detail"), withSheet);
    }
}

TEST(Clearance, SidesChosenByDefaultAndByName) {
    Model m;
    const std::string a = box(m, {0, 0, 0}, {2, 2, 2});
    const std::string near = box(m, {4, 0, 0}, {2, 2, 2});
    // The hidden box is 0.5 away and the shown one 2.0, so the gap in each reply tells which of
    // them was measured.
    const std::string hidden = box(m, {2.5, 0, 0}, {2, 2, 2});
    ASSERT_EQ(m.command(json{{"command", "hide"}, {"ids", {hidden}}})["ok"], true);

    // Without b: every other shown object; the hidden one nearer is not.
    json r = m.command(json{{"command", "clearance"}, {"a", a}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_NEAR(r["gap"].get<double>(), 2.0, 1e-3);

    // Named, a hidden object is measured.
    r = m.command(json{{"command", "clearance"}, {"a", a}, {"b", hidden}});
    EXPECT_NEAR(r["gap"].get<double>(), 0.5, 1e-3) << r.dump();

    // A closed object against itself overlaps completely.
    r = m.command(json{{"command", "clearance"}, {"a", a}, {"b", a}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The overlap is the object's whole volume, 2 * 2 * 2 = 8.
    EXPECT_NEAR(r["overlap_mm3"].get<double>(), 8.0, 1e-3);

    // Nothing else shown.
    Model alone;
    // The object named as a is not measured against itself by default, so a model holding nothing
    // else has no side b.
    const std::string only = box(alone, {0, 0, 0}, {1, 1, 1});
    r = alone.command(json{{"command", "clearance"}, {"a", only}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "nothing else is shown to measure against");
}

TEST(Clearance, OpenSurfacesGiveOnlyTheGap) {
    struct Case {
        const char* what;
        float sheetZ;
        double gap;
    } cases[] = {
        {"sheet above", 4.0f, 2.0},
        {"sheet through the box", 1.0f, 0.0},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string a = box(m, {0, 0, 0}, {2, 2, 2});
        // The sheet covers x and y from -4 to 6, more than the whole box. At z 4 it is therefore 2
        // above the box's top face, and at z 1 it cuts through the middle.
        const std::string b = sheet(m, 1, 1, c.sheetZ);
        const json r = m.command(json{{"command", "clearance"}, {"a", a}, {"b", b}});
        ASSERT_EQ(r["ok"], true) << c.what << " " << r.dump();
        EXPECT_EQ(r["detail"], "open surfaces: overlap is not measured, only the gap between surfaces") << c.what;
        EXPECT_FALSE(r.contains("overlap")) << c.what;
        // The number is there even though nothing was measured. A reader of the reply must look at
        // the detail, or at the missing overlap box, to tell this 0 from a measured one.
        EXPECT_EQ(r["overlap_mm3"], 0) << c.what;
        if (c.gap > 0) EXPECT_NEAR(r["gap"].get<double>(), c.gap, 1e-3) << c.what;
    }
}

TEST(Clearance, Refusals) {
    Model m;
    const std::string a = box(m, {0, 0, 0}, {2, 2, 2});
    // A line is a real object without any surface, so its rows get past the id lookup and are
    // refused for what the object is.
    const json line = m.command(json{{"command", "line"}, {"from", {0, 5, 0}}, {"to", {3, 5, 0}}});
    ASSERT_EQ(line["ok"], true) << line.dump();
    const std::string curve = line["id"];
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {json::object(), "'a' needs an object id (or a list)"},
        {{{"a", json::array()}}, "'a' needs an object id (or a list)"},
        {{{"a", 5}}, "'a' must be an object id or a list of them"},
        {{{"a", {a, 7}}}, "'a' must hold object ids"},
        {{{"a", "nope"}}, "no object nope"},
        {{{"a", a}, {"b", {"nope"}}}, "no object nope"},
        {{{"a", a}, {"within", "far"}}, "'within' must be a number"},
        {{{"a", a}, {"within", 0}}, "'within' must be above 0"},
        {{{"a", a}, {"mark", 1}}, "'mark' must be true or false"},
        {{{"a", curve}, {"b", a}}, "'a' has no surfaces to measure"},
        {{{"a", a}, {"b", curve}}, "'b' has no surfaces to measure"},
    };
    for (const Case& c : cases) {
        json request = c.request;
        // The command name is added here so that each row holds only the keys that matter to its
        // refusal.
        request["command"] = "clearance";
        const json r = m.command(request);
        EXPECT_EQ(r["ok"], false) << request.dump();
        EXPECT_EQ(r["error"], c.error) << request.dump();
    }
}

TEST(Clearance, MarkIsOneUndoStepOnTheChecksLayer) {
    Model m;
    const std::string a = box(m, {0, 0, 0}, {2, 2, 2});
    const std::string b = box(m, {3.5, 0, 0}, {2, 2, 2});
    // This box shares the plane y = 2 with a, so the two lie on each other without sharing volume.
    const std::string flush = box(m, {0, 2, 0}, {2, 2, 2});
    // Both counts are taken after the boxes are made, so that only the marks can change them.
    const int layers = layerCount(m);
    const std::size_t steps = m.undoStack.size();

    const json r = m.command(json{{"command", "clearance"}, {"a", a}, {"b", b}, {"mark", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(r["mark"].is_string()) << r.dump();
    EXPECT_EQ(r["added"], json::array({r["mark"]}));
    EXPECT_EQ(m.undoStack.size(), steps + 1);
    // The layer was not there before; the command made it within the same single undo step as the
    // mark.
    EXPECT_EQ(layerCount(m), layers + 1);
    const ModelObject* mark = m.component(r["mark"]);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->attributes.name, "Clearance 1.50 mm");
    EXPECT_EQ(layerOf(m, r["mark"]), "Checks");
    const Layer* checks = m.model3dm().layer(mark->attributes.layerIndex);
    EXPECT_EQ(checks->color.red, 230);
    EXPECT_EQ(checks->color.green, 120);
    EXPECT_EQ(checks->color.blue, 40);
    const BoundingBox line = mark->geometry->boundingBox();
    // The mark runs straight along x from face to face, at x 2 and x 3.5, so its width is the gap
    // of 1.5.
    EXPECT_NEAR(line.max.x - line.min.x, 1.5, 1e-3);

    // Faces that lie on each other: no gap to draw, no step.
    const json touching = m.command(json{{"command", "clearance"}, {"a", a}, {"b", flush}, {"mark", true}});
    ASSERT_EQ(touching["ok"], true) << touching.dump();
    // Faces in contact give exactly 0, not merely a value within the touching distance.
    EXPECT_EQ(touching["gap"], 0);
    EXPECT_FALSE(touching.contains("mark"));
    EXPECT_EQ(m.undoStack.size(), steps + 1);

    // A second mark reuses the layer; undo takes the mark away and the
    // first undo the layer too.
    const json again = m.command(json{{"command", "clearance"}, {"a", a}, {"b", b}, {"mark", true}});
    EXPECT_EQ(layerOf(m, again["mark"]), "Checks");
    EXPECT_EQ(layerCount(m), layers + 1);
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.component(r["mark"]), nullptr);
    EXPECT_EQ(layerCount(m), layers);
}

// --- section ------------------------------------------------------------------

TEST(Section, LoopsOfPlanes) {
    // The band reaches from radius 7 to radius 9. Across its axis the cut is a ring of area pi *
    // (81 - 49); along the axis it is two discs of radius 1. The tilted plane x + y = 22 passes
    // through the box from corner (19, 3) to corner (21, 1), giving a rectangle sqrt(8) wide and 2
    // high. Each plane that cuts one of the two objects misses the other.
    struct Case {
        const char* what;
        json plane;
        std::size_t loops;
        double area;
        const char* summaryStart;
    } cases[] = {
        {"band cut across its axis", {{"y", 0}}, 2, kPi * (81 - 49), "Section: 1 piece, 1 hole, "},
        {"band cut along its axis", {{"x", 0}}, 2, 2 * kPi, "Section: 2 pieces, 0 holes, "},
        {"tilted plane through the box", {{"plane", {{"origin", {20, 2, 1}}, {"normal", {1, 1, 0}}}}}, 1,
         2 * std::sqrt(8.0), "Section: 1 piece, 0 holes, "},
        {"plane above everything", {{"z", 50}}, 0, 0, "The plane misses the metal"},
    };
    // A band about Y (ring radius 8, tube radius 1) and a box apart.
    Model m;
    ASSERT_EQ(m.command(json::parse(R"({"command": "torus", "center": [0, 0, 0], "axis": [0, 1, 0],
                                        "major_radius": 8, "minor_radius": 1})"))["ok"],
              true);
    box(m, {19, 1, 0}, {2, 2, 2});
    for (const Case& c : cases) {
        json request = c.plane;
        request["command"] = "section";
        const std::size_t steps = m.undoStack.size();
        const json r = m.command(request);
        ASSERT_EQ(r["ok"], true) << c.what << " " << r.dump();
        EXPECT_EQ(r["loops"].size(), c.loops) << c.what;
        // The allowance is 2 percent of the expected area. The small constant leaves a little room
        // where that area is 0.
        EXPECT_NEAR(r["area"].get<double>(), c.area, c.area * 0.02 + 1e-9) << c.what;
        EXPECT_EQ(r["summary"].get<std::string>().rfind(c.summaryStart, 0), 0u) << c.what << " " << r["summary"];
        EXPECT_EQ(m.undoStack.size(), steps) << c.what;
        // Largest first, and each loop lies in the plane.
        const Point3 origin(r["plane"]["origin"][0], r["plane"]["origin"][1], r["plane"]["origin"][2]);
        const Vector3 normal(r["plane"]["normal"][0], r["plane"]["normal"][1], r["plane"]["normal"][2]);
        // When the plane misses everything there are no loops, so nothing in this body runs.
        for (std::size_t i = 0; i < r["loops"].size(); ++i) {
            const json& loop = r["loops"][i];
            if (i > 0) EXPECT_GE(r["loops"][i - 1]["area"].get<double>(), loop["area"].get<double>());
            const Point3 centre(loop["centre"][0], loop["centre"][1], loop["centre"][2]);
            // The offset from the plane's origin has no part along the normal exactly when the
            // point lies in the plane, whatever the normal's length.
            EXPECT_NEAR(dot(centre - origin, normal), 0, 1e-6) << c.what;
        }
    }
}

TEST(Section, RingGivesOneOuterLoopAndOneHole) {
    Model m;
    ASSERT_EQ(m.command(json::parse(R"({"command": "torus", "center": [0, 0, 0], "axis": [0, 1, 0],
                                        "major_radius": 8, "minor_radius": 1})"))["ok"],
              true);
    const json r = m.command(json{{"command", "section"}, {"y", 0}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["loops"].size(), 2u);
    // Loops come largest first, so the outline is at index 0 and the hole at index 1.
    const json& outer = r["loops"][0];
    const json& hole = r["loops"][1];
    EXPECT_EQ(outer["outer"], true);
    EXPECT_EQ(hole["outer"], false);
    EXPECT_NEAR(outer["area"].get<double>(), kPi * 81, kPi * 81 * 0.01);
    EXPECT_NEAR(hole["area"].get<double>(), kPi * 49, kPi * 49 * 0.01);
    EXPECT_NEAR(outer["length"].get<double>(), 2 * kPi * 9, 0.2);
    // The total takes the hole away from the outline: about 254.5 - 153.9 = 100.5.
    EXPECT_NEAR(r["area"].get<double>(), outer["area"].get<double>() - hole["area"].get<double>(), 2e-3);
    EXPECT_NEAR(outer["box"]["max"][0].get<double>(), 9, 0.05);
    EXPECT_NEAR(hole["box"]["max"][0].get<double>(), 7, 0.05);
    // A cut given as y has its normal along positive Y.
    EXPECT_EQ(r["plane"]["normal"], json::array({0, 1, 0}));
}

TEST(Section, OpenSurfacesNestByContainment) {
    Model m;
    // The three tubes share one axis and have no caps, so there is no solid to tell inside from
    // outside. Which loop lies within which has to decide it.
    tube(m, 5);
    tube(m, 3);
    tube(m, 1);
    const json r = m.command(json{{"command", "section"}, {"z", 1}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["loops"].size(), 3u);
    // Outer, hole inside it, then an island inside the hole.
    EXPECT_EQ(r["loops"][0]["outer"], true);
    EXPECT_EQ(r["loops"][1]["outer"], false);
    EXPECT_EQ(r["loops"][2]["outer"], true);
    // The cut loops are polygons with 64 sides, and the tolerance is too fine to treat them as
    // circles: 17 * pi is about 0.09 more than the true total.
    const double polygon = 0.5 * 64 * std::sin(2 * kPi / 64);  // area of the unit 64-gon
    // Areas grow with the square of the radius, so the outer 25 loses the hole's 9 and gains the
    // island's 1, giving 17 unit polygons.
    EXPECT_NEAR(r["area"].get<double>(), polygon * (25 - 9 + 1), 1e-3);
    // Every outer loop counts as a piece, so the island makes a second one.
    EXPECT_EQ(r["summary"].get<std::string>().rfind("Section: 2 pieces, 1 hole, ", 0), 0u) << r["summary"];
}

TEST(Section, AddedCurvesAreOneUndoStep) {
    Model m;
    const std::string solid = box(m, {0, 0, 0}, {2, 3, 4});
    // The layer has to be made first, because a section asked to add curves to an unknown layer is
    // refused.
    ASSERT_EQ(m.command(json{{"command", "layer_add"}, {"name", "Cuts"}})["ok"], true);
    const std::size_t steps = m.undoStack.size();
    const json r = m.command(json{{"command", "section"}, {"z", 1}, {"ids", solid}, {"add", true}, {"layer", "Cuts"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 1u);
    // The id repeats the first entry of ids, and each loop that was added carries the id of its
    // own curve.
    EXPECT_EQ(r["id"], r["ids"][0]);
    EXPECT_EQ(r["loops"][0]["id"], r["id"]);
    EXPECT_EQ(r["added"], r["ids"]);
    EXPECT_EQ(m.undoStack.size(), steps + 1);
    const ModelObject* curve = m.component(r["id"]);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->attributes.name, "Section");
    EXPECT_EQ(layerOf(m, r["id"]), "Cuts");
    const Curve* c = Curve::cast(curve->geometry.get());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isClosed());
    // At z 1 the box is cut in a rectangle of 2 by 3: area 6, length 10.
    EXPECT_NEAR(r["area"].get<double>(), 6, 1e-3);
    EXPECT_NEAR(r["loops"][0]["length"].get<double>(), 10, 1e-3);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.component(r["id"]), nullptr);
}

TEST(Section, Refusals) {
    Model m;
    // With metal in the model, these refusals can only come from the request and not from there
    // being nothing to cut.
    const std::string solid = box(m, {0, 0, 0}, {2, 2, 2});
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"x", 1}, {"z", 1}}, "give one of x, y, z or plane {origin, normal}"},
        {json::object(), "give one of x, y, z or plane {origin, normal}"},
        {{{"z", 1}, {"plane", {{"origin", {0, 0, 0}}, {"normal", {0, 0, 1}}}}},
         "give one of x, y, z or plane {origin, normal}"},
        {{{"x", "one"}}, "'x' must be a number"},
        {{{"plane", 3}}, "'plane' must be {origin, normal}"},
        {{{"plane", {{"origin", {0, 0, 0}}, {"normal", {0, 0, 0}}}}}, "the plane's normal has no length"},
        {{{"plane", {{"origin", {0, 0, 0}}, {"normal", {0, "a", 0}}}}}, "plane normal must hold numbers"},
        {{{"plane", {{"normal", {0, 0, 1}}}}}, "missing 'origin'"},
        {{{"z", 1}, {"ids", "nope"}}, "no object nope"},
        {{{"z", 1}, {"add", true}, {"layer", "Nowhere"}}, m.noLayer("Nowhere")},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "section";
        const json r = m.command(request);
        EXPECT_EQ(r["ok"], false) << request.dump();
        EXPECT_EQ(r["error"], c.error) << request.dump();
    }
    // A model with no metal is an error even with a good plane, whereas a plane that misses
    // existing metal is a valid answer with no loops.
    Model empty;
    const json r = empty.command(json{{"command", "section"}, {"z", 0}});
    EXPECT_EQ(r["error"], "nothing to cut: no metal is shown");
    (void)solid;
}

// --- thickness ----------------------------------------------------------------

TEST(Thickness, ManyThinPlacesListedUpToTwenty) {
    Model m;
    std::vector<std::string> plates;
    // The plates are 2 wide and start 5 apart. The 3 of space between them keeps each one a thin
    // region of its own.
    for (int i = 0; i < 25; ++i) plates.push_back(box(m, {i * 5, 0, 0}, {2, 2, 0.2}));
    const std::size_t steps = m.undoStack.size();
    const int layers = layerCount(m);

    json r = m.command(json{{"command", "thickness"}});
    // The reply lists many regions, so a failure prints only its first 500 characters.
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 500);
    EXPECT_EQ(r["thin_regions"], 25);
    // The list stops at 20, but the count, the thin area and the summary still cover all 25
    // places.
    EXPECT_EQ(r["regions"].size(), 20u);
    EXPECT_NEAR(r["thinnest"].get<double>(), 0.2, 1e-3);
    // Both large faces of a plate count as thin, 2 * (2 * 2) = 8. Its narrow sides lie 2 apart and
    // do not.
    EXPECT_NEAR(r["thin_area"].get<double>(), 25 * 8.0, 1e-2);
    EXPECT_NEAR(r["regions"][0]["area"].get<double>(), 8.0, 1e-3);
    EXPECT_NEAR(r["regions"][0]["thinnest"].get<double>(), 0.2, 1e-3);
    EXPECT_EQ(r["summary"], "Thinnest metal 0.20 mm; 200.00 mm\u00b2 thinner than 0.40 mm in 25 places");
    EXPECT_EQ(m.undoStack.size(), steps);

    r = m.command(json{{"command", "thickness"}, {"mark", true}});
    ASSERT_EQ(r["ok"], true);
    // Marks follow the capped list, so five of the thin places get none.
    ASSERT_EQ(r["marks"].size(), 20u);
    EXPECT_EQ(r["added"].size(), 20u);
    // All 20 marks and their new layer go into a single step, so one undo removes them together.
    EXPECT_EQ(m.undoStack.size(), steps + 1);
    EXPECT_EQ(layerCount(m), layers + 1);
    for (const json& id : r["marks"]) {
        EXPECT_EQ(layerOf(m, id), "Checks");
        EXPECT_EQ(m.component(id)->attributes.name, "Thin metal 0.20 mm, 8.00 mm\u00b2");
    }
}

TEST(Thickness, WhatIsMeasuredAndMarked) {
    Model m;
    const std::string thick = box(m, {0, 0, 0}, {2, 3, 4});
    const std::string prong = box(m, {10, 0, 0}, {2, 2, 0.2}, {{"layer", "Prongs"}});

    // Prong layers are left out unless named.
    json r = m.command(json{{"command", "thickness"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The plate on the prong layer is 0.2 thick and would have been reported. The thinnest value
    // left is the other box's shortest side, 2.
    EXPECT_EQ(r["thin_regions"], 0);
    EXPECT_NEAR(r["thinnest"].get<double>(), 2.0, 1e-3);
    EXPECT_EQ(r["summary"], "Thinnest metal 2.00 mm");
    // Naming the prong brings it in, and min replaces the usual limit of 0.40.
    r = m.command(json{{"command", "thickness"}, {"ids", {thick, prong}}, {"min", 0.3}});
    EXPECT_EQ(r["thin_regions"], 1);
    EXPECT_EQ(r["min"], 0.3);
    EXPECT_EQ(r["summary"], "Thinnest metal 0.20 mm; 8.00 mm\u00b2 thinner than 0.30 mm in 1 place");

    // A thin speck too small to point at is counted but not marked; with
    // nothing to mark there is no step.
    Model specks;
    // All sides of this speck are closer together than the limit, yet its whole surface is only
    // 0.025 square millimetres, against 8 for the plate added later.
    box(specks, {0, 0, 0}, {0.05, 0.05, 0.1});
    const std::size_t steps = specks.undoStack.size();
    r = specks.command(json{{"command", "thickness"}, {"mark", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["thin_regions"], 1);
    // The reply still holds a list of marks, an empty one, so a reader need not test for the key.
    EXPECT_EQ(r["marks"], json::array());
    EXPECT_EQ(specks.undoStack.size(), steps);
    box(specks, {5, 0, 0}, {2, 2, 0.2});
    r = specks.command(json{{"command", "thickness"}, {"mark", true}});
    EXPECT_EQ(r["thin_regions"], 2);
    EXPECT_EQ(r["marks"].size(), 1u);
    // One step is the added box and the other the mark on it. The speck is counted again but still
    // gets no mark.
    EXPECT_EQ(specks.undoStack.size(), steps + 2);
}

TEST(Thickness, Refusals) {
    Model m;
    // With only open sheets in the model, the rows with a bad min also show that the request is
    // checked before the search for closed metal.
    const std::string open = sheet(m, 0, 0, 0);
    // The second sheet shows the difference between the default, which names both open objects in
    // the message, and a request with ids, which names just the one asked for.
    const std::string other = sheet(m, 20, 0, 0);
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {json::object(), "no closed metal to measure (open: [\"" + open + "\",\"" + other + "\"])"},
        {{{"ids", open}}, "no closed metal to measure (open: [\"" + open + "\"])"},
        {{{"min", 0}}, "'min' must be above 0"},
        {{{"min", "thin"}}, "'min' must be a number"},
        {{{"ids", 4}}, "'ids' must be an object id or a list of them"},
        {{{"ids", {"nope"}}}, "no object nope"},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "thickness";
        const json r = m.command(request);
        EXPECT_EQ(r["ok"], false) << request.dump();
        EXPECT_EQ(r["error"], c.error) << request.dump();
    }
    Model empty;
    // With no open objects to name, the message drops its bracketed list.
    EXPECT_EQ(empty.command(json{{"command", "thickness"}})["error"], "no closed metal to measure");
}

TEST(AnalysisFamily, OtherNamesAreLeftToTheNext) {
    Model m;
    // It starts as true, so the check below proves that the call itself cleared it.
    bool handled = true;
    // The name is one letter longer than a real command, so matching only its beginning would
    // wrongly accept it. A null reply with handled set to false is how the family passes on a name
    // that is not its own.
    EXPECT_TRUE(analysisCommand(m, "sections", json::object(), handled).is_null());
    EXPECT_FALSE(handled);
    const json r = m.command(json{{"command", "sections"}});
    EXPECT_EQ(r["ok"], false);
    // Sent through the model, the same name ends as an ordinary refusal that quotes it.
    EXPECT_NE(r["error"].get<std::string>().find("unknown command 'sections'"), std::string::npos) << r.dump();
}

}  // namespace
}  // namespace gw
