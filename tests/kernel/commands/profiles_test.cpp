// Surfaces and solids from profiles: extrusions (plain, tapered, both ways,
// bevelled, along a path), revolutions, the rail revolve, lofts, sweeps and
// pipes, driven through the model's envelope and measured with "measure".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// A model holding named profiles; requests name them as "@name".
struct Profiles {
    Model m;
    std::map<std::string, std::string> ids;

    void draw(const std::string& key, const std::string& request) {
        const json r = m.command(json::parse(request));
        ASSERT_EQ(r["ok"], true) << request << " " << r.dump();
        ids[key] = r["id"].get<std::string>();
    }

    // Every "@name" replaced by that profile's id, longer names first.
    std::string fill(std::string text) const {
        std::vector<std::string> keys;
        for (const auto& entry : ids) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const std::string& key : keys)
            for (std::size_t at; (at = text.find("@" + key)) != std::string::npos;)
                text.replace(at, key.size() + 1, ids.at(key));
        return text;
    }

    json run(const std::string& request) { return m.command(json::parse(fill(request))); }

    // The first object the measure command reports for the id.
    json measured(const json& result) {
        const json r = m.command(json{{"command", "measure"}, {"ids", result["id"]}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["objects"][0];
    }

    BoundingBox box(const json& result) {
        const ModelObject* o = m.component(result.value("id", ""));
        return o ? objectBox(m.model3dm(), o->geometry.get()) : BoundingBox();
    }
};

// A 2 x 3 rectangle, an open corner, a closed 4 x 6 rectangle for bevels,
// a line and a circle.
void drawBasics(Profiles& p) {
    p.draw("rect", R"({"command": "rectangle", "corner": [0, 0], "opposite": [2, 3]})");
    p.draw("wide", R"({"command": "rectangle", "corner": [0, 0], "opposite": [4, 6]})");
    p.draw("open", R"({"command": "polyline", "points": [[0, 0], [1, 0], [1, 1]]})");
    p.draw("up", R"({"command": "line", "from": [0, 0, 0], "to": [0, 0, 4]})");
    p.draw("along_x", R"({"command": "line", "from": [0, 0, 0], "to": [10, 0, 0]})");
    p.draw("disc", R"({"command": "circle", "center": [0, 0, 0], "radius": 0.5})");
    p.draw("ring", R"({"command": "circle", "center": [0, 0, 0], "radius": 5})");
    p.draw("point", R"({"command": "point", "at": [0, 0, 2]})");
}

TEST(Extrude, LengthsDirectionsAndCaps) {
    // The 2 x 3 rectangle (area 6) or the 4 x 6 one (area 24); volume 0
    // stands for an open surface.
    struct Case {
        const char* request;
        double zMin, zMax;
        double volume;
        bool closed;
    } cases[] = {
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 5]})", 0, 5, 30, true},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 5], "distance": 2})", 0, 2, 12, true},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2})", 0, 2, 12, true},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 5], "distance": -2})", -2, 0, 12, true},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "both_sides": true})", -2, 2, 24, true},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "cap": false})", 0, 2, 0, false},
        // Bevel 0.5 over 0.5 on 3 mm: a 2.5 mm prism (60) and a band from
        // 4 x 6 to 3 x 5 (prismatoid 0.5 / 6 (24 + 4 x 19.25 + 15)).
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0.5})", 0, 3, 60 + 0.5 / 6 * 116, true},
        // A band as tall as the extrusion, or within 1e-6 of it, is the
        // result alone.
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0.5, "bevel_height": 3})", 0, 3,
         3.0 / 6 * 116, true},
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0.5, "bevel_height": 2.9999995})", 0, 3,
         3.0 / 6 * 116, true},
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0.5, "bevel_height": 3.0000000005})", 0, 3,
         3.0 / 6 * 116, true},
        // Along a path everything of the straight extrusion is ignored,
        // however malformed.
        {R"({"command": "extrude", "ids": "@disc", "along": "@up", "direction": "up", "distance": null,
             "bevel": "x", "taper": [], "both_sides": 3})",
         0, 4, kPi * 0.25 * 4, true},
    };
    for (const Case& c : cases) {
        Profiles p;
        drawBasics(p);
        const json r = p.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.request;
        const BoundingBox box = p.box(r);
        EXPECT_NEAR(box.min.z, c.zMin, 1e-3) << c.request;
        EXPECT_NEAR(box.max.z, c.zMax, 1e-3) << c.request;
        const json e = p.measured(r);
        EXPECT_EQ(e["closed"], c.closed) << c.request;
        EXPECT_NEAR(e["volume"].get<double>(), c.volume, 1e-3 * c.volume + 1e-9) << c.request;
    }
}

TEST(Extrude, BevelAngleAndTaper) {
    // The 4 x 6 rectangle raised 3 mm; the top outline is inset on every
    // side, the bottom one is not.
    struct Case {
        const char* request;
        json angle;  // null: no "bevel_angle" in the answer
        double topInset;
    } cases[] = {
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0.5})", 45.0, 0.5},
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 1, "bevel_height": 0.5})", 63.4, 1},
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "bevel": 0})", nullptr, 0},
        {R"({"command": "extrude", "ids": "@wide", "distance": 3, "taper": 10})", nullptr,
         3 * std::tan(10 * kPi / 180)},
    };
    for (const Case& c : cases) {
        Profiles p;
        drawBasics(p);
        const json r = p.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        if (c.angle.is_null()) EXPECT_FALSE(r.contains("bevel_angle")) << c.request;
        else EXPECT_EQ(r["bevel_angle"], c.angle) << c.request;
        EXPECT_EQ(p.measured(r)["closed"], true) << c.request;
        const Brep* brep = Brep::cast(p.m.component(r["id"].get<std::string>())->geometry.get());
        ASSERT_TRUE(brep);
        for (const double z : {0.0, 3.0}) {
            BoundingBox outline;
            for (const BrepVertex& v : brep->vertices)
                if (std::fabs(v.point.z - z) < 1e-6) outline.grow(v.point);
            const double inset = z > 0 ? c.topInset : 0;
            EXPECT_NEAR(outline.min.x, inset, 1e-4) << c.request << " at z " << z;
            EXPECT_NEAR(outline.max.x, 4 - inset, 1e-4) << c.request << " at z " << z;
            EXPECT_NEAR(outline.min.y, inset, 1e-4) << c.request << " at z " << z;
            EXPECT_NEAR(outline.max.y, 6 - inset, 1e-4) << c.request << " at z " << z;
        }
    }
    // A positive taper narrows the top: less than the prism, more than a
    // prism on the top outline.
    Profiles p;
    drawBasics(p);
    const json tapered = p.run(R"({"command": "extrude", "ids": "@rect", "distance": 1, "taper": 10})");
    ASSERT_EQ(tapered["ok"], true) << tapered.dump();
    const double inset = 2 * std::tan(10 * kPi / 180);
    const double v = p.measured(tapered)["volume"].get<double>();
    EXPECT_LT(v, 6.0 - 1e-3);
    EXPECT_GT(v, (2 - inset) * (3 - inset) + 1e-3);
}

TEST(Revolve, UsSevenBandAndAngles) {
    // A 2.5 mm wide, 1.8 mm thick band whose inside lies at radius 8.6598
    // (US size 7), turned about Y: 4.5 x 2 pi x 9.5598 = 270.30 mm3.
    struct Case {
        const char* request;
        double volume;
    } cases[] = {
        {R"({"command": "revolve", "ids": ["@band"], "axis_start": [0, 0], "axis_end": [0, 1]})", 270.30},
        {R"({"command": "revolve", "ids": ["@band"], "axis_start": [0, 0], "axis_end": [0, 1], "start_angle": 90})",
         270.30},
        {R"({"command": "revolve", "ids": ["@band"], "axis_start": [0, 0], "axis_end": [0, 1], "angle": 180})",
         270.30 / 2},
    };
    for (const Case& c : cases) {
        Profiles p;
        p.draw("band", R"({"command": "rectangle", "corner": [8.6598, -1.25], "opposite": [10.4598, 1.25]})");
        const json r = p.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        const json e = p.measured(r);
        EXPECT_EQ(e["closed"], true) << c.request;
        EXPECT_NEAR(e["volume"].get<double>(), c.volume, c.volume * 2e-3) << c.request;
    }
    // A quarter turn after a quarter turn lies in one quadrant of XZ.
    Profiles p;
    p.draw("band", R"({"command": "rectangle", "corner": [8.6598, -1.25], "opposite": [10.4598, 1.25]})");
    const json r = p.run(R"({"command": "revolve", "ids": "@band", "axis_start": [0, 0], "axis_end": [0, 1],
        "start_angle": 90, "angle": 90})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Turning about +Y takes +X towards -Z and on to -X.
    const BoundingBox box = p.box(r);
    EXPECT_LT(box.max.x, 1e-3);
    EXPECT_LT(box.max.z, 1e-3);
    EXPECT_NEAR(box.min.x, -10.4598, 1e-2);
    EXPECT_NEAR(box.min.z, -10.4598, 1e-2);
}

TEST(ProfileCommands, OtherShapes) {
    struct Case {
        const char* request;
        double volume;  // 0: an open surface, checked by its area instead
        double area;
    } cases[] = {
        // A round tube, tapered tube and a ring round a closed path.
        {R"({"command": "pipe", "radius": 1, "ids": "@along_x"})", kPi * 10, 0},
        {R"({"command": "pipe", "radius": 1, "end_radius": 2, "ids": "@along_x"})", kPi * 10 / 3 * 7, 0},
        {R"({"command": "pipe", "radius": 0.5, "ids": "@ring"})", 2 * kPi * kPi * 5 * 0.25, 0},
        // A loft from a circle of radius 1 to one of radius 2 three up,
        // capped: a frustum; to a point, a cone.
        {R"({"command": "loft", "ids": ["@low", "@high"], "cap": true})", kPi * 3 / 3 * 7, 0},
        {R"({"command": "loft", "ids": ["@low", "@point"], "cap": true})", kPi * 2 / 3, 0},
        // A circle swept straight up 4 mm; "ids" is not read beside
        // "profiles".
        {R"({"command": "sweep", "profiles": ["@disc"], "ids": "nope", "rail": "@up", "cap": true})",
         kPi * 0.25 * 4, 0},
        // A 2 mm line between two 10 mm rails: a 2 x 10 strip; a third
        // rail id is ignored.
        {R"({"command": "sweep_two_rails", "rails": ["@along_x", "@side", "nope"], "profiles": "@rung"})", 0, 20},
        // A square of side 1 on the rail circle, following it round Z.
        {R"({"command": "rail_revolve", "profile": "@square", "axis_start": [0, 0, 0], "axis_end": [0, 0, 1],
             "rail": "@ring"})",
         2 * kPi * 5.5, 0},
    };
    for (const Case& c : cases) {
        Profiles p;
        drawBasics(p);
        p.draw("low", R"({"command": "circle", "center": [0, 0, 0], "radius": 1})");
        p.draw("high", R"({"command": "circle", "center": [0, 0, 3], "radius": 2})");
        p.draw("side", R"({"command": "line", "from": [0, 2, 0], "to": [10, 2, 0]})");
        p.draw("rung", R"({"command": "line", "from": [0, 0, 0], "to": [0, 2, 0]})");
        p.draw("square", R"({"command": "rectangle", "corner": [5, 0, 0], "opposite": [6, 0, 1],
                             "plane": {"x": [1, 0, 0], "y": [0, 0, 1]}})");
        const json r = p.run(c.request);
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.request;
        const json e = p.measured(r);
        const Brep* brep = Brep::cast(p.m.component(r["id"].get<std::string>())->geometry.get());
        ASSERT_TRUE(brep) << c.request;
        if (c.volume > 0) {
            EXPECT_TRUE(watertight(*brep)) << c.request;
            // Measured on the kernel's form of the brep: flat rings cut
            // from a closed surface keep no seam there to count as naked.
            EXPECT_EQ(e["closed"], true) << c.request;
            EXPECT_EQ(e["naked_edges"], 0) << c.request;
            EXPECT_NEAR(e["volume"].get<double>(), c.volume, c.volume * 1e-2) << c.request;
        } else {
            EXPECT_FALSE(brep->isSolid()) << c.request;
            EXPECT_NEAR(e["area"].get<double>(), c.area, c.area * 1e-2) << c.request;
        }
    }
}

TEST(ProfileCommands, OneResultPerProfile) {
    Profiles p;
    drawBasics(p);
    const json r = p.run(R"({"command": "extrude", "ids": ["@rect", "@wide"], "distance": 1, "name": "slab"})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_NEAR(p.measured(json{{"id", r["ids"][0]}})["volume"].get<double>(), 6, 1e-6);
    EXPECT_NEAR(p.measured(json{{"id", r["ids"][1]}})["volume"].get<double>(), 24, 1e-6);
    for (const json& id : r["ids"]) EXPECT_EQ(p.m.component(id.get<std::string>())->attributes.name, "slab");
    EXPECT_EQ(p.m.undoStack.back().label, "extrude");
    // The profiles stay.
    EXPECT_TRUE(p.m.component(p.ids["rect"]));
    EXPECT_TRUE(p.m.component(p.ids["wide"]));
    const json pipes = p.run(R"({"command": "pipe", "radius": 0.2, "ids": ["@up", "@along_x"]})");
    ASSERT_EQ(pipes["ok"], true) << pipes.dump();
    EXPECT_EQ(pipes["ids"].size(), 2u);
}

TEST(ProfileCommands, ResultsTakeTheProfilesAttributes) {
    Profiles p;
    drawBasics(p);
    const int curves = p.m.layerIndex(json("Curves")), metal = p.m.layerIndex(json("Metal"));
    ASSERT_GE(curves, 0);
    ASSERT_GE(metal, 0);
    p.draw("helper", R"({"command": "rectangle", "corner": [0, 0], "opposite": [1, 1], "layer": "Curves",
                         "name": "outline"})");
    ASSERT_EQ(p.run(R"({"command": "hide", "ids": ["@helper"]})")["ok"], true);
    ASSERT_EQ(p.run(R"({"command": "lock", "ids": ["@rect"]})")["ok"], true);

    // A hidden profile on "Curves": shown, on the current layer, its name kept.
    const json shown = p.run(R"({"command": "extrude", "ids": "@helper", "distance": 1})");
    ASSERT_EQ(shown["ok"], true) << shown.dump();
    const ObjectAttributes& a = p.m.component(shown["id"].get<std::string>())->attributes;
    EXPECT_EQ(a.mode, ObjectMode::Normal);
    EXPECT_TRUE(a.visible);
    EXPECT_EQ(a.layerIndex, p.m.currentLayer);
    EXPECT_EQ(a.name, "outline");

    // With "Curves" current the result goes to "Metal".
    p.m.currentLayer = curves;
    const json metalOne = p.run(R"({"command": "extrude", "ids": "@helper", "distance": 1})");
    ASSERT_EQ(metalOne["ok"], true) << metalOne.dump();
    EXPECT_EQ(p.m.component(metalOne["id"].get<std::string>())->attributes.layerIndex, metal);

    // A locked profile gives an unlocked result.
    const json unlocked =
        p.run(R"({"command": "revolve", "ids": "@rect", "axis_start": [-1, 0], "axis_end": [-1, 1]})");
    ASSERT_EQ(unlocked["ok"], true) << unlocked.dump();
    EXPECT_EQ(p.m.component(unlocked["id"].get<std::string>())->attributes.mode, ObjectMode::Normal);
}

TEST(ProfileCommands, FailuresChangeNothing) {
    struct Case {
        const char* request;
        const char* error;  // "@id" stands for the id of that profile
    } cases[] = {
        // extrude: its own sentences, before any kernel work.
        {R"({"command": "extrude", "ids": "@rect"})", "missing 'direction' or 'distance'"},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 0], "distance": 2})",
         "the direction has no length"},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 0], "distance": "2"})",
         "the direction has no length"},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0, 1], "distance": "2"})",
         "'distance' must be a number"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "bevel": 0.5, "taper": 0})",
         "bevel does not combine with taper or both_sides"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "bevel": 0.5, "both_sides": true})",
         "bevel does not combine with taper or both_sides"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "bevel": 0.5, "bevel_height": 0})",
         "bevel_height must be more than 0 and at most the extrusion's length"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 2, "bevel": 0.5, "bevel_height": 2.00001})",
         "bevel_height must be more than 0 and at most the extrusion's length"},
        {R"({"command": "extrude", "ids": "@rect", "direction": [2000000, 0, 0]})",
         "direction must hold coordinates within 1000000 mm"},
        {R"({"command": "extrude", "ids": "@rect", "direction": [0, 0]})", "the extrusion has no length"},
        {R"({"command": "extrude", "ids": "@rect", "direction": "up"})", "direction must be [x, y] or [x, y, z]"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 1, "bevel": "x"})", "'bevel' must be a number"},
        {R"({"command": "extrude", "ids": "@point", "distance": 1})", "the extrusion produced no surfaces"},
        {R"({"command": "extrude", "ids": ["@rect", "@wide"], "distance": 1, "taper": "x"})",
         "'taper' must be a number"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 1, "cap": 1})", "'cap' must be true or false"},
        {R"({"command": "extrude", "ids": [], "distance": 1})", "'ids' needs an object id"},
        {R"({"command": "extrude", "ids": ["nope"], "distance": 1})", "no object nope"},
        {R"({"command": "extrude", "ids": "@open", "distance": 1, "taper": 5})",
         "a tapered extrusion needs a closed planar curve"},
        {R"({"command": "extrude", "ids": "@rect", "along": "@solid"})", "object @solid is not a curve"},
        {R"({"command": "extrude", "ids": "@rect", "distance": 1, "layer": "Rings"})",
         "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new one)"},
        // revolve
        {R"({"command": "revolve", "ids": "@rect", "axis_start": [0, 0]})", "missing 'axis_end'"},
        {R"({"command": "revolve", "ids": "@rect", "axis_start": [-1, 0], "axis_end": [-1, 1], "angle": 0})",
         "the angle must not be 0"},
        {R"({"command": "revolve", "ids": "@rect", "axis_start": [-1, 0], "axis_end": [-1, 0]})",
         "the axis has no direction"},
        {R"({"command": "revolve", "ids": "@rect", "axis_start": [-1, 0], "axis_end": [-1, 1], "start_angle": true})",
         "'start_angle' must be a number"},
        {R"({"command": "revolve", "ids": "@rect", "axis_start": [1, 0], "axis_end": [1, 1]})",
         "the revolve could not be built (does the curve cross the axis?)"},
        // rail_revolve
        {R"({"command": "rail_revolve", "profile": "@solid", "axis_start": [0, 0, 0], "axis_end": [0, 0, 1],
             "rail": "@ring"})",
         "object @solid is not a curve"},
        {R"({"command": "rail_revolve", "profile": "@rect", "axis_start": [0, 0, 0], "axis_end": [0, 0, 1]})",
         "missing 'rail' (an object id)"},
        {R"({"command": "rail_revolve", "profile": "@rect", "axis_start": [0, 0, 0], "axis_end": [0, 0, 1],
             "rail": "@along_x"})",
         "the profile's end at the rail must not lie on the axis"},
        // loft
        {R"({"command": "loft", "ids": ["@rect"]})", "'ids' needs at least 2 object ids"},
        {R"({"command": "loft", "ids": ["@rect", "@point", "@wide"]})", "a point can only start or end a loft"},
        {R"({"command": "loft", "ids": ["@rect", "@wide"], "ruled": "yes"})", "'ruled' must be true or false"},
        // sweep
        {R"({"command": "sweep", "ids": "@disc"})", "missing 'rail' (an object id)"},
        {R"({"command": "sweep", "ids": "@solid", "rail": "@up"})", "object @solid is not a curve"},
        {R"({"command": "sweep", "profiles": [], "ids": "@disc", "rail": "@up"})", "'profiles' needs an object id"},
        {R"({"command": "sweep", "ids": "@disc", "rail": "@up", "frame": 5})", "'frame' must be a string"},
        // sweep_two_rails
        {R"({"command": "sweep_two_rails", "rails": "@up", "ids": "@disc"})", "'rails' needs at least 2 object ids"},
        {R"({"command": "sweep_two_rails", "rails": ["@up", "@solid"], "ids": "@disc"})",
         "object @solid is not a curve"},
        // pipe
        {R"({"command": "pipe", "ids": "@up"})", "missing 'radius'"},
        {R"({"command": "pipe", "radius": 0, "ids": "@up"})", "a pipe needs a positive radius"},
        {R"({"command": "pipe", "radius": 1, "ids": "@solid"})", "object @solid is not a curve"},
        {R"({"command": "pipe", "radius": 1, "ids": ["@up", "@along_x"], "end_radius": -1})",
         "a pipe needs a positive radius"},
    };
    for (const Case& c : cases) {
        Profiles p;
        drawBasics(p);
        p.draw("solid", R"({"command": "box", "corner": [5, 5, 5], "size": [1, 1, 1]})");
        const std::size_t objects = p.m.allObjectIds(true).size();
        const std::size_t steps = p.m.undoStack.size();
        const json r = p.run(c.request);
        EXPECT_EQ(r["ok"], false) << c.request;
        EXPECT_EQ(r["error"], p.fill(c.error)) << c.request;
        EXPECT_EQ(p.m.allObjectIds(true).size(), objects) << c.request;
        EXPECT_EQ(p.m.undoStack.size(), steps) << c.request;
        EXPECT_FALSE(p.m.openTxn) << c.request;
    }
}

}  // namespace
}  // namespace gw
