// Named views, framing, picking and the point readers.
#include "command_fixtures.h"
#include "sculpt/camera.h"
#include "sculpt/command_handlers.h"
#include "sculpt/mesh_field.h"

#include <gtest/gtest.h>

namespace {

using namespace sculpt_fixtures;
using namespace vorlik_sculpt;

// -0.0005 lies halfway between two thousandths and must become -0.001, not 0.
TEST(Views, R3RoundsHalfAwayToThousandths) {
    EXPECT_EQ(commands::r3({0.12345f, -0.0005f, 2.0f}), json::parse("[0.123, -0.001, 2.0]"));
}

TEST(Views, PickFailures) {
    // View names are case sensitive. Nesting decides how "screen" is read: [5] is a list of points
    // with a bad point, while [[[0.5, 0.5]], 4] starts with a path, so the 4 is reported as a bad
    // path.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {R"({"command": "pick", "screen": [[0.5, 0.5]]})", "screen points need a \"view\""},
        {R"({"command": "pick", "view": "Front", "screen": [[0.5, 0.5]]})",
         "unknown view Front; views: front, back, left, right, top, bottom, iso, iso_back"},
        {R"({"command": "pick", "view": "front"})", "needs \"screen\""},
        {R"({"command": "pick", "view": "front", "screen": [[0.5, 0.5, 1]]})", "a point has 2 numbers"},
        {R"({"command": "pick", "view": "front", "screen": 3})", "points are an array"},
        {R"({"command": "pick", "view": "front", "screen": [5]})", "a point is an array of numbers"},
        {R"({"command": "pick", "view": "front", "screen": [[[0.5, 0.5]], 4]})", "a path is an array of points"},
    };
    for (const Case& c : cases) {
        doc::Document d;
        d.add("cube", box({0, 0, 0}, {1, 1, 1}));
        const json r = run(d, c.command);
        EXPECT_EQ(r["error"], c.error) << c.command;
    }
    // An object without triangles cannot be framed, so this fails even though the list of points
    // is empty.
    doc::Document empty;
    empty.add("nothing", Mesh());
    EXPECT_EQ(run(empty, R"({"command": "pick", "view": "front", "screen": []})")["error"], "nothing to see");
}

// The box is centred on (0, 3, 4) rather than the origin, so a view that aimed at the origin would
// miss the line tested here.
TEST(Views, CentreOfEveryViewHitsTheBoxCentreLine) {
    for (const auto& view : camera::views()) {
        doc::Document d;
        d.add("cube", box({-1, 2, 3}, {1, 4, 5}));
        json c = {{"command", "pick"}, {"view", view.name}, {"screen", {{0.5, 0.5}}}};
        const json r = run(d, c.dump().c_str());
        ASSERT_EQ(r["ok"], true) << r.dump();
        // A miss is given as null, so the hit has to be an object before its "point" is read.
        ASSERT_TRUE(r["hits"][0].is_object()) << view.name;
        const json& p = r["hits"][0]["point"];
        // The hit lies on the line through the centre (0, 3, 4) along forward.
        const Vec3 hit{p[0].get<float>(), p[1].get<float>(), p[2].get<float>()};
        const Vec3 off = hit - Vec3(0, 3, 4);
        // For a unit forward, the length of the cross product is the distance from the centre
        // line. Points are rounded to thousandths, which can move one by up to 0.0005 * sqrt(3),
        // about 0.00087, so the tolerance cannot be much tighter.
        EXPECT_LT(length(cross(off, view.forward)), 1e-3f) << view.name;
        EXPECT_LT(dot(off, view.forward), 0.0f) << view.name;  // the near side
    }
    doc::Document d;
    d.add("cube", box({-1, -1, -1}, {1, 1, 1}));
    // With something to see, an empty list of points is a valid request: no hits, but the view
    // direction is still reported.
    const json r = run(d, R"({"command": "pick", "view": "iso", "screen": []})");
    EXPECT_EQ(r["hits"], json::array());
    EXPECT_EQ(r["view_direction"], json::parse("[-0.615, 0.615, -0.492]"));
}

TEST(Views, AspectWidensTheImage) {
    // A box taller than wide: the framing is set by its height, so u lands
    // twice as far from the centre at aspect 2 as at aspect 1.
    const auto axes = camera::view_axes("front");
    const Vec3 lo{-1, -1, -4}, hi{1, 1, 4};
    const auto c1 = camera::Camera::framing(axes->first, axes->second, lo, hi, 1.0f, 0.0f);
    const auto c2 = camera::Camera::framing(axes->first, axes->second, lo, hi, 2.0f, 0.0f);
    // u = 0.75 is a quarter of the image's width from the middle. The box is centred on x = 0, so
    // the ray's x is that offset itself. ray() must be given the same aspect as framing().
    const float x1 = c1.ray(0.75f, 0.5f, 1.0f).first.x, x2 = c2.ray(0.75f, 0.5f, 2.0f).first.x;
    EXPECT_NEAR(x2, 2.0f * x1, 1e-5f);
    // (0, 0) is the top-left corner: towards -X and +Z in the front view.
    const Vec3 o = c1.ray(0.0f, 0.0f, 1.0f).first;
    EXPECT_LT(o.x, 0.0f);
    EXPECT_GT(o.z, 0.0f);
}

}  // namespace

namespace {

using namespace sculpt_fixtures;
using namespace vorlik_sculpt;

// Picks through the triangle grid answer as casts against every triangle
// do: the same hits, the same misses, across the object and off it, on a
// round object of many triangles and on a box whose faces tie on edges.
TEST(Views, ManyPicksAnswerAsCastsAgainstEveryTriangle) {
    struct Case {
        const char* what;
        Mesh mesh;
        const char* view;
    };
    // A 4 mm box remeshed at 0.2 mm, which gives many small triangles for the grid to sort.
    Mesh ball = sculpt_fixtures::box({-2, -2, -2}, {2, 2, 2});
    ball = voxel::remesh(ball, 0.2f).first;
    const Case cases[] = {
        {"remeshed box", ball, "iso"},
        {"box", sculpt_fixtures::box({-1, 2, 3}, {1, 4, 5}), "front"},
        {"box from above", sculpt_fixtures::box({-1, 2, 3}, {1, 4, 5}), "top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc::Document d;
        d.add("piece", c.mesh);
        json screen = json::array();
        // 41 x 41 = 1681 points from -0.1 to 1.1 in steps of 0.03, so the outer ones fall outside
        // the image.
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) screen.push_back({-0.1 + 1.2 * i / 40.0, -0.1 + 1.2 * j / 40.0});
        const json command = {{"command", "pick"}, {"view", c.view}, {"screen", screen}};
        const json r = sculpt_fixtures::run(d, command.dump().c_str());
        ASSERT_EQ(r["ok"], true) << r.dump();
        ASSERT_EQ(r["hits"].size(), screen.size());
        const auto axes = camera::view_axes(c.view);
        const auto box = c.mesh.bounds();
        // The camera is rebuilt here as the command frames it, with an aspect of 4/3 and a last
        // argument of 0. If the command's framing changes, this has to follow or the rays no
        // longer match.
        const auto cam = camera::Camera::framing(axes->first, axes->second, box->min, box->max, 4.0f / 3.0f, 0.0f);
        std::size_t hits = 0;
        for (std::size_t k = 0; k < screen.size(); ++k) {
            const auto [o, dir] = cam.ray(screen[k][0].get<float>(), screen[k][1].get<float>(), 4.0f / 3.0f);
            const auto want = c.mesh.raycast(o, dir);
            const json& got = r["hits"][k];
            ASSERT_EQ(got.is_null(), !want.has_value()) << k;
            // A miss on both sides is agreement; want must not be dereferenced after it.
            if (!want) continue;
            ++hits;
            const Vec3 at = o + dir * want->distance;
            // Both sides go through the same rounding, so they can be compared exactly. Where a
            // ray meets an edge shared by two faces, the normal below also shows whether both ways
            // chose the same side.
            EXPECT_EQ(got["point"], commands::r3(at)) << k;
            EXPECT_EQ(got["normal"], commands::r3(c.mesh.normal_at(want->triangle, at))) << k;
        }
        // More than 420 hits and at least one miss, so neither kind of answer goes untested.
        EXPECT_GT(hits, screen.size() / 4);
        EXPECT_LT(hits, screen.size());
    }
}

}  // namespace
