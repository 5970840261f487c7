// Walls along outlines and carved fields, driven through the model's
// envelope and measured with "measure".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "kernel/model/model.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Raises walls with "rim" and cuts pockets with "carve", then compares the solids with volumes
// worked out from circle and square areas. Each test case starts from a fresh Scene that
// drawOutlines fills, so ids and objects never carry over from one case to the next. Drawing has
// to come first, because a request can name only what draw has already stored. Successful results
// are measured through the model itself, while refusals go through expectRefusals, which compares
// the exact message and checks that nothing was added or lost.
constexpr double kPi = 3.14159265358979323846;

// A model holding named objects; requests name them as "@name".
struct Scene {
    Model m;
    // Filled by draw alone: what a rim or carve creates is reached through the id in its reply,
    // not by a name here.
    std::map<std::string, std::string> ids;

    // The request is parsed without fill, so a drawing cannot refer to an earlier one by "@name".
    // A failed assertion leaves only this method: the name stays unset and the caller carries on.
    void draw(const std::string& key, const std::string& request) {
        const json r = m.command(json::parse(request));
        ASSERT_EQ(r["ok"], true) << request << " " << r.dump();
        ids[key] = r["id"].get<std::string>();
    }

    std::string fill(std::string text) const {
        std::vector<std::string> keys;
        for (const auto& entry : ids) keys.push_back(entry.first);
        // Longest names go first, so that a name which begins another cannot replace part of it:
        // with "r" and "r5" both stored, "@r5" must not become the id of "r" followed by a 5.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const std::string& key : keys)
            for (std::size_t at; (at = text.find("@" + key)) != std::string::npos;)
                text.replace(at, key.size() + 1, ids.at(key));
        return text;
    }

    // The reply comes back unchecked, since the refusal tests need the failures as well.
    json run(const std::string& request) { return m.command(json::parse(fill(request))); }

    json measured(const json& id) {
        const json r = m.command(json{{"command", "measure"}, {"ids", id}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["objects"][0];
    }

    // An id that is no longer in the model gives a default box rather than a crash.
    BoundingBox box(const json& id) {
        const ModelObject* o = m.component(id.get<std::string>());
        return o ? objectBox(m.model3dm(), o->geometry.get()) : BoundingBox();
    }
};

void drawOutlines(Scene& s) {
    s.draw("r5", R"({"command": "circle", "center": [0, 0, 0], "radius": 5})");
    s.draw("r2", R"({"command": "circle", "center": [0, 0, 0], "radius": 2})");
    s.draw("hole", R"({"command": "circle", "center": [3, 0, 0], "radius": 0.5})");
    // Radius 0.3 is less than the 0.4 wall that a rim gets by default, so no inner offset exists.
    s.draw("tiny", R"({"command": "circle", "center": [0, 0, 0], "radius": 0.3})");
    // Radius 0.4 is just under the 0.45 border that a carve leaves by default.
    s.draw("narrow", R"({"command": "circle", "center": [7, 7, 0], "radius": 0.4})");
    s.draw("lifted", R"({"command": "circle", "center": [0, 0, 1], "radius": 2})");
    s.draw("open", R"({"command": "polyline", "points": [[0, 0], [4, 0], [4, 4]]})");
    // Closed, but one corner is lifted to z = 2, so the refusal it triggers is about flatness and
    // not about being open.
    s.draw("bent", R"({"command": "polyline", "points": [[0, 0, 0], [4, 0, 0], [4, 4, 2], [0, 4, 0], [0, 0, 0]]})");
    // A 10 x 10 square drawn clockwise seen from above.
    s.draw("cw", R"({"command": "polyline", "points": [[-5, -5], [-5, 5], [5, 5], [5, -5], [-5, -5]]})");
    // Two 4 x 4 squares joined by a neck 0.6 wide: a 0.4 wall inside it
    // leaves two openings.
    s.draw("dumbbell", R"({"command": "polyline", "points": [[0, 0], [4, 0], [4, 1.7], [6, 1.7], [6, 0], [10, 0],
        [10, 4], [6, 4], [6, 2.3], [4, 2.3], [4, 4], [0, 4], [0, 0]]})");
    s.draw("plate", R"({"command": "box", "corner": [-10, -10, 0], "size": [20, 20, 2]})");
}

// Requests that leave out width and height expect 0.4 and 1. The floor adds only the area within
// the wall, so nothing counts twice: 0.3 thick inside radius 4.6 adds 4.6 * 4.6 * 0.3 * pi, and a
// floor as thick as the height gives the full disc, 25 * pi. The direction [0, 0, -3] still gives
// a wall 1 high, so its length does not count.
TEST(Rim, WallsAndFloors) {
    // Inside a circle of radius 5 the wall runs from 4.6 to 5, outside it
    // from 5 to 5.4; the floor covers what the wall encloses.
    const double inside = kPi * (25 - 4.6 * 4.6), outside = kPi * (5.4 * 5.4 - 25);
    // Half a sliver: the integral of 0.4 - sqrt(0.16 - t^2) over t from 0 to 0.3.
    const double neckSliver = 0.12 - (0.15 * std::sqrt(0.16 - 0.09) + 0.08 * std::asin(0.75));
    // The volume alone would not tell where the wall stands. xMax shows the side of the outline, 5
    // for inside and 5.4 for outside, and the z range shows which way it was raised.
    struct Case {
        const char* request;
        double volume;
        double xMax, zMin, zMax;
    } cases[] = {
        {R"({"command": "rim", "ids": ["@r5"]})", inside, 5, 0, 1},
        {R"({"command": "rim", "ids": ["@r5"], "outward": true})", outside, 5.4, 0, 1},
        {R"({"command": "rim", "ids": ["@r5"], "width": 1, "height": 2})", kPi * (25 - 16) * 2, 5, 0, 2},
        {R"({"command": "rim", "ids": ["@r5"], "floor": 0.3})", inside + kPi * 4.6 * 4.6 * 0.3, 5, 0, 1},
        {R"({"command": "rim", "ids": ["@r5"], "floor": 0.3, "holes": ["@hole"]})",
         inside + kPi * (4.6 * 4.6 - 0.25) * 0.3, 5, 0, 1},
        {R"({"command": "rim", "ids": ["@r5"], "floor": 1})", kPi * 25, 5, 0, 1},
        {R"({"command": "rim", "ids": ["@r5"], "floor": 0.3, "outward": true})", outside + kPi * 25 * 0.3, 5.4, 0,
         1},
        {R"({"command": "rim", "ids": ["@r5"], "direction": [0, 0, -3]})", inside, 5, -1, 0},
        // The neck closes: two 3.2 x 3.2 openings, each with a sliver
        // reaching into the neck, bounded by arcs of 0.4 round its corners.
        {R"({"command": "rim", "ids": ["@dumbbell"]})", 33.2 - 2 * 3.2 * 3.2 - 4 * neckSliver, 10, 0, 1},
        // Too small for an inner offset: the wall fills the outline.
        {R"({"command": "rim", "ids": ["@tiny"]})", kPi * 0.09, 0.3, 0, 1},
        {R"({"command": "rim", "ids": ["@tiny"], "outward": true})", kPi * (0.49 - 0.09), 0.7, 0, 1},
    };
    for (const Case& c : cases) {
        Scene s;
        drawOutlines(s);
        const json r = s.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.request;
        const json m = s.measured(r["id"]);
        EXPECT_EQ(m["closed"], true) << c.request;
        // The fixed part carries the small solids, the relative part the larger ones. For the
        // dumbbell the allowance is about 0.0033, while its four slivers come to about 0.05, so
        // leaving them out would fail.
        EXPECT_NEAR(m["volume"].get<double>(), c.volume, 0.002 + c.volume * 1e-4) << c.request;
        const BoundingBox b = s.box(r["id"]);
        EXPECT_NEAR(b.max.x, c.xMax, 0.02) << c.request;
        EXPECT_NEAR(b.min.z, c.zMin, 0.01) << c.request;
        EXPECT_NEAR(b.max.z, c.zMax, 0.01) << c.request;
        // The outlines stay.
        EXPECT_NE(s.m.component(s.ids["r5"]), nullptr) << c.request;
    }
}

// Plain decimals check the results apart from the formulas used above: 3.84 * pi is 12.064 and
// 4.16 * pi is 13.069.
TEST(Rim, TheGivenNumbers) {
    Scene s;
    drawOutlines(s);
    const json inside = s.run(R"({"command": "rim", "ids": ["@r5"]})");
    const json outside = s.run(R"({"command": "rim", "ids": ["@r5"], "outward": true})");
    EXPECT_NEAR(s.measured(inside["id"])["volume"].get<double>(), 12.064, 0.001);
    EXPECT_NEAR(s.measured(outside["id"])["volume"].get<double>(), 13.069, 0.001);
    // One wall per outline.
    const json two = s.run(R"({"command": "rim", "ids": ["@r5", "@r2"]})");
    ASSERT_EQ(two["ok"], true) << two.dump();
    EXPECT_EQ(two["ids"].size(), 2u);
}

// The message may hold "@name" too, because the ids exist only once the case's own scene has been
// drawn.
struct Refusal {
    const char* request;
    std::string error;  // "@name" filled in
};

void expectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        Scene s;
        drawOutlines(s);
        const std::size_t before = s.m.allObjectIds(true).size();
        const json r = s.run(c.request);
        EXPECT_EQ(r["ok"], false) << c.request;
        // The whole message has to match, not just a part of it.
        EXPECT_EQ(r.value("error", ""), s.fill(c.error)) << c.request;
        EXPECT_EQ(s.m.allObjectIds(true).size(), before) << c.request;
        // The count alone would miss a body swapped for a new one, so the plate must still be
        // there under its old id.
        EXPECT_NE(s.m.component(s.ids["plate"]), nullptr) << c.request;
    }
}

// Some cases fix the order of checks: with both width and height bad, width is reported. A single
// open outline refuses the whole command, so the good @r5 beside it gets no wall either.
TEST(Rim, Refusals) {
    expectRefusals({
        {R"({"command": "rim", "ids": ["@r5"], "width": 0})", "'width' must be more than 0"},
        {R"({"command": "rim", "ids": ["@r5"], "width": 0, "height": -1})", "'width' must be more than 0"},
        {R"({"command": "rim", "ids": ["@r5"], "height": -1})", "'height' must be more than 0"},
        {R"({"command": "rim", "ids": ["@r5"], "floor": 1.2})", "'floor' must be 0 to the height"},
        {R"({"command": "rim", "ids": ["@r5"], "floor": -0.1})", "'floor' must be 0 to the height"},
        {R"({"command": "rim", "ids": ["@open"]})", "curve @open is not closed"},
        {R"({"command": "rim", "ids": ["@r5", "@open"]})", "curve @open is not closed"},
        {R"({"command": "rim", "ids": ["@bent"]})", "curve @bent is not flat"},
        {R"({"command": "rim", "ids": ["@r5"], "direction": [0, 0, 0]})", "the direction has no length"},
        {R"({"command": "rim", "ids": ["@r5"], "holes": []})", "'holes' needs an object id"},
    });
}

// With the default border of 0.45 and depth of 0.6, the "O" is cut between radii 4.55 and 2.45,
// which removes 14.7 * pi * 0.6, about 27.71 of the 800. The clockwise square loses 9 * 9 * 0.6 =
// 48.6; growing outwards instead, it would lose 72.6.
TEST(Carve, FieldsIslandsAndFloor) {
    // The plate is 20 x 20 x 2 (800 mm3), its top at 2.
    const double ring = kPi * (4.55 * 4.55 - 2.45 * 2.45) * 0.6;
    struct Case {
        const char* request;
        std::size_t loops;
        // With the depth taken from the top, this fits a height above the plane of the outlines,
        // not a plain z. For outlines at z = 0 it is 2 - 0.6 = 1.4; for @lifted, drawn at z = 1,
        // the same cut reads 2 - 0.6 - 1 = 0.4.
        double floor;
        double removed;
    } cases[] = {
        // An "O": a border 0.45 wide inside the outer loop and round the
        // island.
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5", "@r2"]})", 2, 1.4, ring},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5", "@r2"], "rim": 0})", 2, 1.4,
         kPi * (25 - 4) * 0.6},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5", "@r2"], "depth": 1.5})", 2, 0.5,
         kPi * (4.55 * 4.55 - 2.45 * 2.45) * 1.5},
        // A field drawn clockwise still shrinks inwards.
        {R"({"command": "carve", "id": "@plate", "curves": ["@cw"], "rim": 0.5})", 1, 1.4, 9 * 9 * 0.6},
        // The depth counts from the body's top, wherever the outlines lie.
        {R"({"command": "carve", "id": "@plate", "curves": ["@lifted"], "rim": 0})", 1, 0.4, kPi * 4 * 0.6},
    };
    for (const Case& c : cases) {
        Scene s;
        drawOutlines(s);
        const json r = s.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        EXPECT_EQ(r["loops"], c.loops) << c.request;
        EXPECT_NEAR(r["floor"].get<double>(), c.floor, 1e-9) << c.request;
        // A note is expected only when an outline was skipped, so it must be absent when all of
        // them were carved.
        EXPECT_FALSE(r.contains("note")) << c.request;
        const json m = s.measured(r["id"]);
        EXPECT_EQ(m["closed"], true) << c.request;
        EXPECT_NEAR(m["volume"].get<double>(), 800 - c.removed, 0.01) << c.request;
        // The body is replaced; its outlines stay.
        EXPECT_EQ(s.m.component(s.ids["plate"]), nullptr) << c.request;
        EXPECT_NE(s.m.component(s.ids["r5"]), nullptr) << c.request;
    }
}

// One outline that is too narrow does not stop the others. Only @r2 counts in "loops", and its
// field shrinks from radius 2 to 1.55, which removes about 4.53.
TEST(Carve, NarrowFieldIsNamedInTheNote) {
    Scene s;
    drawOutlines(s);
    const json r = s.run(R"({"command": "carve", "id": "@plate", "curves": ["@narrow", "@r2"]})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["loops"], 1);
    EXPECT_EQ(r.value("note", ""), "curve " + s.ids["narrow"] + " is too narrow for a 0.450000 mm rim: not carved");
    EXPECT_NEAR(s.measured(r["id"])["volume"].get<double>(), 800 - kPi * 1.55 * 1.55 * 0.6, 0.01);
}

// When no outline survives the border, the command fails instead of succeeding with a note. A rim
// of 0.41 is still more than the 0.4 radius of @narrow, so it is refused as well.
TEST(Carve, Refusals) {
    expectRefusals({
        {R"({"command": "carve", "id": "@plate", "curves": ["@narrow"]})",
         "no outline is wide enough for a 0.450000 mm rim"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@narrow"], "rim": 0.41})",
         "no outline is wide enough for a 0.410000 mm rim"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5"], "rim": -0.1})", "'rim' must not be negative"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5"], "depth": 0})", "'depth' must be more than 0"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5", "@open"]})", "curve @open is not closed"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5", "@lifted"]})",
         "the outlines must lie in one plane"},
        {R"({"command": "carve", "id": "@plate", "curves": ["@r5"], "direction": [0, 0, 0]})",
         "the direction has no length"},
    });
}

}  // namespace
}  // namespace gw
