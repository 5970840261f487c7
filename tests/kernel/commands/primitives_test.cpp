// Primitive solids placed by their keys.
#include <gtest/gtest.h>

#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Returns a default box when the id finds no object, so a bad result shows up in the comparisons
// instead of crashing.
BoundingBox boxOf(Model& m, const json& result) {
    const ModelObject* o = m.component(result.value("id", ""));
    return o ? objectBox(m.model3dm(), o->geometry.get()) : BoundingBox();
}

// The result must name an existing object, since the lookup is used directly; the caller asserts
// "ok" first. Geometry that is not a brep gives 0, which fails every case because all expected
// volumes are positive.
double volumeOf(Model& m, const json& result) {
    const Brep* b = Brep::cast(m.component(result.value("id", ""))->geometry.get());
    return b ? b->volume() : 0.0;
}

TEST(Primitives, PlacedAndSized) {
    constexpr double pi = 3.14159265358979323846;
    // Bounds and volumes are worked out by hand. An "opposite" of -2 in x puts the box on the
    // negative side, and "height" 5 replaces its z of 1: 2 x 3 x 5 = 30. Beside "size" the height
    // is ignored: 2 x 3 x 4 = 24. In the last case the corner is given in world coordinates, so
    // the plane's origin does not shift the box.
    struct Case {
        const char* request;
        Point3 min, max;
        double volume;
    } cases[] = {
        {R"({"command": "box", "corner": [0, 0, 0], "opposite": [-2, 3, 1]})", {-2, 0, 0}, {0, 3, 1}, 6},
        {R"({"command": "box", "corner": [0, 0, 0], "opposite": [-2, 3, 1], "height": 5})", {-2, 0, 0}, {0, 3, 5}, 30},
        {R"({"command": "box", "corner": [1, 1, 1], "size": [2, 3, 4], "height": 9})", {1, 1, 1}, {3, 4, 5}, 24},
        {R"({"command": "cylinder", "center": [0, 0, 0], "axis": [1, 0, 0], "radius": 1, "height": 4})",
         {0, -1, -1}, {4, 1, 1}, pi * 4},
        {R"({"command": "cone", "center": [0, 0, 0], "radius": 3, "height": 3})", {-3, -3, 0}, {3, 3, 3}, pi * 9},
        {R"({"command": "cone", "center": [0, 0, 0], "radius": 2, "top_radius": 1, "height": 3})",
         {-2, -2, 0}, {2, 2, 3}, pi * 3 / 3 * (4 + 2 + 1)},
        {R"({"command": "sphere", "center": [1, 2, 3], "radius": 2, "axis": [1, 0, 0]})",
         {-1, 0, 1}, {3, 4, 5}, 4.0 / 3 * pi * 8},
        {R"({"command": "torus", "center": [0, 0, 0], "major_radius": 8.6598, "minor_radius": 1})",
         {-9.6598, -9.6598, -1}, {9.6598, 9.6598, 1}, 2 * pi * pi * 8.6598},
        {R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1], "plane": {"origin": [5, 5, 5]}})",
         {0, 0, 0}, {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(json::parse(c.request));
        // Stops the test on a refused request, because the helpers below need the new object's id.
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        const BoundingBox box = boxOf(m, r);
        // Read off the render meshes: within their chord tolerance.
        EXPECT_NEAR(box.min.x, c.min.x, 0.05) << c.request;
        EXPECT_NEAR(box.min.y, c.min.y, 0.05) << c.request;
        EXPECT_NEAR(box.min.z, c.min.z, 0.05) << c.request;
        EXPECT_NEAR(box.max.x, c.max.x, 0.05) << c.request;
        EXPECT_NEAR(box.max.y, c.max.y, 0.05) << c.request;
        EXPECT_NEAR(box.max.z, c.max.z, 0.05) << c.request;
        // The tolerance is relative, 0.1 percent of the expected volume: 0.024 for the box of 24,
        // but only 0.001 for the unit box.
        EXPECT_NEAR(volumeOf(m, r), c.volume, c.volume * 1e-3) << c.request;
    }
}

}  // namespace
}  // namespace gw
