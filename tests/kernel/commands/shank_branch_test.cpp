// Ring shank branches: the finger from the size keys, the path from points
// or a drawn curve, per-point values, the trim to the finger and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

json branch(Model& m, json request) {
    request["command"] = "shank_branch";
    return m.command(request);
}

// The render-mesh vertices of the result (they lie on its faces).
std::vector<Point3> verticesOf(Model& m, const json& r) {
    std::vector<Point3> points;
    const ModelObject* o = m.component(r.value("id", ""));
    const Brep* brep = o ? Brep::cast(o->geometry.get()) : nullptr;
    if (!brep) return points;
    for (const BrepFace& face : brep->faces)
        if (face.renderMesh)
            for (const auto& v : face.renderMesh->vertices) points.push_back(Point3{v[0], v[1], v[2]});
    return points;
}

double fromAxis(const Point3& p) { return std::hypot(p.x, p.z); }

TEST(ShankBranch, FingerFromTheSizeKeys) {
    const json path = {{-40, -1}, {0, 0}, {40, 1}};
    struct Case {
        json keys;
        double diameter;
    } cases[] = {
        {json::object(), 17.3196},  // US 7
        {{{"size", 9}}, 11.63 + 0.8128 * 9},
        {{{"size_eu", 54}}, 54 / kPi},
        {{{"size_uk", "N"}, {"size", 3}}, 17.3196},  // UK N is US 7
        {{{"inner_diameter", 18}, {"size_eu", 40}}, 18},
    };
    for (const Case& c : cases) {
        Model m;
        json request = c.keys;
        request["path"] = path;
        const json r = branch(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_NEAR(r["inner_diameter"].get<double>(), c.diameter, 1e-9) << c.keys.dump();
    }
}

TEST(ShankBranch, LyingOnTheFingerIsTrimmedToIt) {
    Model m;
    const json r = branch(m, {{"path", {{-40, -1}, {0, 0}, {40, 1}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const double R = 17.3196 / 2;
    const std::vector<Point3> points = verticesOf(m, r);
    ASSERT_FALSE(points.empty());
    double inside = 1e9, outside = 0;
    for (const Point3& p : points) {
        inside = std::min(inside, fromAxis(p));
        outside = std::max(outside, fromAxis(p));
    }
    // The inward allowance is cut away: the inside is the finger circle, the
    // outside 1.5 above it.
    EXPECT_NEAR(inside, R, 0.002);
    EXPECT_NEAR(outside, R + 1.5, 0.01);
    // The path runs 80 degrees round the centre line at R + 0.75 and 2 mm
    // along the finger; the ends of the smoothing add a little.
    const double arc = 80 * kPi / 180 * (R + 0.75);
    EXPECT_GT(r["length"].get<double>(), std::hypot(arc, 2.0) - 0.2);
    EXPECT_LT(r["length"].get<double>(), std::hypot(arc, 2.0) + 0.5);
    const json measured = m.command(json{{"command", "measure"}, {"ids", r["id"]}});
    EXPECT_EQ(measured["objects"][0]["closed"], true) << measured.dump();
}

TEST(ShankBranch, LiftedBranchStartsAtTheLift) {
    Model m;
    const json r = branch(m, {{"path", {{-40, -1}, {0, 0}, {40, 1}}}, {"lift", 0.5}, {"inner_diameter", 18}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    double inside = 1e9;
    for (const Point3& p : verticesOf(m, r)) inside = std::min(inside, fromAxis(p));
    EXPECT_NEAR(inside, 9.5, 0.01);
}

TEST(ShankBranch, WidthsPerPoint) {
    // A straight path over the top of the finger: the end caps show the
    // first and last widths.
    struct Case {
        json path;
        json width;
        double first, last;
    } cases[] = {
        {{{0, -4}, {0, 4}}, {2, 1}, 2, 1},
        {{{0, -4}, {0, -2}, {0, 0}, {0, 2}, {0, 4}}, {2, 1}, 2, 1},
        {{{0, -4}, {0, -2}, {0, 0}, {0, 2}, {0, 4}}, {1, 1.2, 3, 1.2, 1.6}, 1, 1.6},
        {{{0, -4}, {0, 4}}, 1.4, 1.4, 1.4},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = branch(m, {{"path", c.path}, {"width", c.width}, {"lift", 1}, {"edge", 0}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        double first = 0, last = 0;
        for (const Point3& p : verticesOf(m, r)) {
            if (std::fabs(p.y + 4) < 1e-4) first = std::max(first, std::fabs(p.x));
            if (std::fabs(p.y - 4) < 1e-4) last = std::max(last, std::fabs(p.x));
        }
        EXPECT_NEAR(2 * first, c.first, 1e-3) << c.width.dump();
        EXPECT_NEAR(2 * last, c.last, 1e-3) << c.width.dump();
    }
}

TEST(ShankBranch, DrawnCurveGivesThePath) {
    // A line along the finger over its top: 100 mm gives 40 points (39 spans
    // of 2.56 mm, three parts each at step 1.2); 5 mm gives 4 points (three
    // spans of 1.67 mm, four parts each at step 0.5).
    struct Case {
        double length, step;
        unsigned sections;
    } cases[] = {
        {100, 1.2, 39 * 3 + 1},
        {5, 0.5, 3 * 4 + 1},
    };
    for (const Case& c : cases) {
        Model m;
        const json line = m.command(json{{"command", "line"}, {"from", {0, 0, 9}}, {"to", {0, c.length, 9}}});
        ASSERT_EQ(line["ok"], true) << line.dump();
        const json r = branch(m, {{"curve", line["id"]}, {"step", c.step}, {"lift", 0.5}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["sections"].get<unsigned>(), c.sections) << c.length;
        EXPECT_NEAR(r["length"].get<double>(), c.length, 0.01);
    }
}

TEST(ShankBranch, Refusals) {
    const json path = {{-40, -1}, {0, 0}, {40, 1}};
    struct Case {
        json request;
        const char* error;
    } cases[] = {
        {{{"path", path}, {"size_uk", "1"}},
         "the ring size gives no finger: give size (US), size_eu, size_uk or inner_diameter"},
        {{{"path", path}, {"inner_diameter", 5}},
         "the ring size gives no finger: give size (US), size_eu, size_uk or inner_diameter"},
        {json::object(),
         "missing 'path' (at least two [angle, y] points: degrees from the top, mm along the finger) or 'curve'"},
        {{{"path", {{0, 0}}}},
         "missing 'path' (at least two [angle, y] points: degrees from the top, mm along the finger) or 'curve'"},
        {{{"path", {{0, 0}, {1, 2, 3}}}}, "each path point must be [angle, y]"},
        {{{"path", {{0, 0}, {"a", 2}}}}, "each path point must be [angle, y]"},
        {{{"path", path}, {"width", {1, 2, 3, 4}}},
         "'width' must be a number, [start, end] or one number per path point"},
        {{{"path", path}, {"lift", "high"}}, "'lift' must be a number, [start, end] or one number per path point"},
        {{{"path", path}, {"thickness", {1, 0.05}}}, "width and thickness must be more than 0.05 mm at every point"},
        {{{"path", path}, {"edge", -0.1}}, "edge must not be negative"},
        {{{"path", path}, {"step", 0.1}}, "step must be at least 0.2 mm"},
        {{{"path", {{10, 3}, {10, 3}}}}, "path points 0 and 1 are the same place"},
        {{{"path", {{0, 0}, {0, 1e9}}}},
         "the branch needs more than 5000 sections: raise 'step' or shorten the path"},
        {{{"path", {{0, 0}, {0, 1e300}}}},
         "the branch needs more than 5000 sections: raise 'step' or shorten the path"},
        {{{"path", {{0, 0}, {0, 2000}}}, {"step", 0.2}},
         "the branch needs more than 5000 sections: raise 'step' or shorten the path"},
        // Turns are counted by the sections they need, whatever the step.
        {{{"path", {{0, 0}, {1e6, 1}}}},
         "the path winds round the finger further than 5000 sections can follow (between points 0 and 1): "
         "shorten 'path'"},
        {{{"path", {{0, 0}, {1e6, 1}}}, {"step", 1e6}},
         "the path winds round the finger further than 5000 sections can follow (between points 0 and 1): "
         "shorten 'path'"},
        {{{"path", {{0, 0}, {10, 0}, {1e300, 1}}}},
         "the path winds round the finger further than 5000 sections can follow (between points 0 and 1): "
         "shorten 'path'"},
        // Paths whose band would be made twice over somewhere.
        {{{"path", {{0, 0}, {10000, 1}}}},
         "the band runs over itself (between path points 0 and 1): give a 'path' that does not cross or come back "
         "over its own band"},
        {{{"path", {{0, 0}, {360, 0}, {720, 0}}}},
         "the band runs over itself (between path points 0 and 1): give a 'path' that does not cross or come back "
         "over its own band"},
        {{{"path", {{0, 0}, {370, 0}}}, {"lift", 0.4}},
         "the band runs over itself (between path points 0 and 1): give a 'path' that does not cross or come back "
         "over its own band"},
        {{{"path", {{0, -1.5}, {360, 0}, {720, 1.5}}}},
         "the band runs over itself (between path points 0 and 1): give a 'path' that does not cross or come back "
         "over its own band"},
        // Turns a little closer than the band is wide.
        {{{"path", {{0, 0}, {360, 1.9}, {720, 3.8}}}},
         "the band runs over itself (between path points 0 and 1): give a 'path' that does not cross or come back "
         "over its own band"},
        {{{"path", {{0, 0}, {360, 2.5}, {720, 5}}}, {"width", {2, 2.7}}},
         "the band runs over itself (between path points 0 and 2): give a 'path' that does not cross or come back "
         "over its own band"},
        {{{"path", {{0, 0}, {30, 0}, {0, 1}}}},
         "the band runs over itself (between path points 0 and 2): give a 'path' that does not cross or come back "
         "over its own band"},
        // Coils on the finger past what its trim can close: nine turns, a
        // bigger finger, sixteen turns, and one lying on it only at its end.
        {{{"path", {{0, 0}, {3240, 27}}}},
         "the branch winds round the finger more than 8 times and lies on it: give a 'lift' above 0 or a shorter "
         "'path'"},
        {{{"path", {{0, 0}, {1800, 15}, {3250, 30}}}, {"inner_diameter", 25}},
         "the branch winds round the finger more than 8 times and lies on it: give a 'lift' above 0 or a shorter "
         "'path'"},
        {{{"path", {{0, 0}, {5760, 40}}}},
         "the branch winds round the finger more than 8 times and lies on it: give a 'lift' above 0 or a shorter "
         "'path'"},
        {{{"path", {{0, 0}, {3240, 27}}}, {"lift", {0.5, 0}}},
         "the branch winds round the finger more than 8 times and lies on it: give a 'lift' above 0 or a shorter "
         "'path'"},
        // Coils whose loft would not come back within a minute, lifted or on
        // the finger: many turns, or fewer at a fine step.
        {{{"path", {{0, 0}, {9720, 81}}}, {"lift", 0.5}},
         "the branch has too many sections for the turns it makes round the finger: raise 'step' or shorten 'path'"},
        {{{"path", {{0, 0}, {2880, 24}}}, {"step", 0.2}, {"inner_diameter", 25}},
         "the branch has too many sections for the turns it makes round the finger: raise 'step' or shorten 'path'"},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = branch(m, c.request);
        ASSERT_EQ(r["ok"], false) << c.request.dump();
        EXPECT_EQ(r["error"], c.error) << c.request.dump();
        EXPECT_TRUE(m.model3dm().objects().empty());
    }
}

// A branch built alone and measured, with its metal and its length along
// the band; it must be one valid closed solid.
struct Built {
    double volume = 0, length = 0;
};
Built oneSolid(const json& request) {
    Model m;
    const json r = branch(m, request);
    if (r["ok"] != true) {
        ADD_FAILURE() << request.dump() << r.dump();
        return {};
    }
    const json measured = m.command(json{{"command", "measure"}, {"ids", {r["id"]}}});
    if (measured["ok"] != true) {
        ADD_FAILURE() << measured.dump();
        return {};
    }
    const json& o = measured["objects"][0];
    EXPECT_EQ(o["valid"], true) << request.dump();
    EXPECT_EQ(o["closed"], true) << request.dump();
    EXPECT_EQ(o["solids"], 1) << request.dump();
    return {o["volume"].get<double>(), r["length"].get<double>()};
}

// Branches that go round the finger once or more without touching
// themselves, on it and lifted off it: one valid closed solid holding the
// band's metal (its section times the length through the section centres;
// trimmed to the finger, the inside corners are square).
TEST(ShankBranch, WoundBranchesAreOneSolidOfTheirMetal) {
    struct Case {
        json request;
        double width, thickness, lift;
    } cases[] = {
        {{{"path", {{-40, -1}, {0, 0}, {40, 1}}}}, 2, 1.5, 0},
        {{{"path", {{0, 0}, {360, 0}}}}, 2, 1.5, 0},
        {{{"path", {{0, -3}, {360, 0}, {720, 3}}}}, 2, 1.5, 0},
        {{{"path", {{0, -3}, {360, 0}, {720, 3}}}, {"lift", 0.5}}, 2, 1.5, 0.5},
        {{{"path", {{0, -4}, {360, 0}, {720, 4}, {1080, 8}}}, {"width", 2.5}}, 2.5, 1.5, 0},
        {{{"path", {{0, 0}, {350, 2.5}}}, {"thickness", 1}, {"size", 5}}, 2, 1, 0},
        // Four turns on the finger; nine lifted off it, which is not trimmed.
        {{{"path", {{0, 0}, {1440, 10}}}}, 2, 1.5, 0},
        {{{"path", {{0, 0}, {3240, 27}}}, {"lift", 0.5}}, 2, 1.5, 0.5},
    };
    for (const Case& c : cases) {
        const Built b = oneSolid(c.request);
        const double corner = 0.35 * 0.35 * (1 - kPi / 4);
        const double area = c.width * c.thickness - (c.lift > 0 ? 4 : 2) * corner;
        EXPECT_NEAR(b.volume, area * b.length, 0.015 * area * b.length) << c.request.dump();
    }
}

// Coils whose width or thickness changes along the path, on the finger and
// lifted off it: one valid closed solid whose metal lies between the
// thinnest and the thickest section run along the band.
TEST(ShankBranch, CoilsChangingSectionAreOneSolid) {
    struct Case {
        json request;
        double least, most;  // the section's area at its smallest and largest
    } cases[] = {
        {{{"path", {{0, 0}, {360, 2.5}, {720, 5}}}, {"width", {2, 2.4}}}, 2 * 1.5, 2.4 * 1.5},
        // Turns a little further apart than the band is wide.
        {{{"path", {{0, 0}, {360, 2.1}, {720, 4.2}}}}, 2 * 1.5, 2 * 1.5},
        {{{"path", {{0, 0}, {360, 3}, {720, 6}}}, {"width", {2.4, 2}}, {"size", 9}}, 2 * 1.5, 2.4 * 1.5},
        {{{"path", {{0, -2}, {180, 0}, {360, 2}, {540, 4}, {720, 6}}}, {"thickness", {1, 2, 1, 2, 1}}}, 2 * 1,
         2 * 2},
        {{{"path", {{0, -2}, {180, 0}, {360, 2}, {540, 4}, {720, 6}}},
          {"thickness", {1, 2, 1, 2, 1}},
          {"lift", 0.3},
          {"size_eu", 60}},
         2 * 1, 2 * 2},
    };
    for (const Case& c : cases) {
        const Built b = oneSolid(c.request);
        EXPECT_GT(b.volume, 0.95 * c.least * b.length) << c.request.dump();
        EXPECT_LT(b.volume, c.most * b.length) << c.request.dump();
    }
}

TEST(ShankBranch, StepLimitsAreInclusive) {
    Model m;
    const json r = branch(m, {{"path", {{0, 0}, {0, 1.1}}}, {"step", 0.2}, {"lift", 0.3}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["sections"].get<unsigned>(), 7u);  // six parts of at most 0.2 mm
}

}  // namespace
}  // namespace gw
