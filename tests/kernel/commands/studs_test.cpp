// Pointed studs: shape, size and frame of one stud, and studs repeated
// round an axis.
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

// An id that finds no component gives a default-constructed box instead of a null dereference, so
// a lost stud shows up as failed corner comparisons in the caller.
BoundingBox boxOf(Model& m, const json& id) {
    const ModelObject* o = m.component(id.get<std::string>());
    return o ? objectBox(m.model3dm(), o->geometry.get()) : BoundingBox();
}

// The measure command answers with a list, and one id goes in, so entry 0 is the stud. A refused
// command is recorded by an EXPECT, which does not stop the calling test.
json measured(Model& m, const json& id) {
    const json r = m.command(json{{"command", "measure"}, {"ids", id}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["objects"][0];
}

// The brep vertex farthest from the point: a stud's tip.
Point3 farthestVertex(Model& m, const json& id, const Point3& from) {
    // The id must name an existing component, because the lookup is dereferenced at once. Only
    // geometry that is not a brep is handled, by handing back the starting point.
    const Brep* b = Brep::cast(m.component(id.get<std::string>())->geometry.get());
    Point3 best = from;
    if (!b) return best;
    // The search starts at distance 0 from the reference point, and the strict comparison keeps
    // the first of several equally far vertices. It finds the tip only if the reference point lies
    // well behind the base.
    for (const BrepVertex& v : b->vertices)
        if ((v.point - from).length() > (best - from).length()) best = v.point;
    return best;
}

// Each expected volume is that of a pyramid or cone: base area times full height over 3, where the
// full height is the height above the point plus the embedded depth. With length 2 the diamond
// covers 2 x 2 / 2 = 2, the height is 0.6 x 2 = 1.2 and the depth 0.1, so the volume is 2 x 1.3 /
// 3.
TEST(Stud, ShapesSizesAndFrames) {
    struct Case {
        const char* request;
        double volume;
        // World-axis corners, tip included. A leaning tip can widen the box without changing the
        // volume: apex [1, 0] moves max x from 0.5 to 1 while the volume stays 0.5 x 0.7 / 3.
        Point3 min, max;
        double tolerance;  // of the volume
    } cases[] = {
        // A 1 x 1 diamond, 0.6 above and 0.1 below the point: 0.5 x 0.7 / 3.
        {R"({"command": "stud", "at": [0, 0, 0]})", 0.5 * 0.7 / 3, {-0.5, -0.5, -0.1}, {0.5, 0.5, 0.6}, 1e-4},
        {R"({"command": "stud", "at": [1, 2, 3]})", 0.5 * 0.7 / 3, {0.5, 1.5, 2.9}, {1.5, 2.5, 3.6}, 1e-4},
        // Width follows the length, height 0.6 of the larger side.
        {R"({"command": "stud", "at": [0, 0, 0], "length": 2})", 2 * 1.3 / 3, {-1, -1, -0.1}, {1, 1, 1.2}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "length": 2, "width": 1})", 1 * 1.3 / 3, {-1, -0.5, -0.1},
         {1, 0.5, 1.2}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "length": 2, "width": 1, "rotate": 90})", 1 * 1.3 / 3,
         {-0.5, -1, -0.1}, {0.5, 1, 1.2}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "height": 2, "embed": 0})", 0.5 * 2 / 3, {-0.5, -0.5, 0},
         {0.5, 0.5, 2}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "base": "rect"})", 0.7 / 3, {-0.5, -0.5, -0.1}, {0.5, 0.5, 0.6},
         1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "base": "round"})", kPi * 0.25 * 0.7 / 3, {-0.5, -0.5, -0.1},
         {0.5, 0.5, 0.6}, 4e-3},
        // A normal along +X turns the length to +Y.
        {R"({"command": "stud", "at": [0, 0, 0], "normal": [2, 0, 0], "length": 2, "width": 1})", 1 * 1.3 / 3,
         {-0.1, -1, -0.5}, {1.2, 1, 0.5}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "x": [1, 1, 5], "length": 2, "width": 1})", 1 * 1.3 / 3,
         {-std::sqrt(0.5), -std::sqrt(0.5), -0.1}, {std::sqrt(0.5), std::sqrt(0.5), 1.2},
         1e-4},
        // The tip leans along the length; a third coordinate is ignored.
        {R"({"command": "stud", "at": [0, 0, 0], "apex": [1, 0]})", 0.5 * 0.7 / 3, {-0.5, -0.5, -0.1},
         {1, 0.5, 0.6}, 1e-4},
        {R"({"command": "stud", "at": [0, 0, 0], "apex": [1, 0, 7]})", 0.5 * 0.7 / 3, {-0.5, -0.5, -0.1},
         {1, 0.5, 0.6}, 1e-4},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(json::parse(c.request));
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.request;
        const json mm = measured(m, r["id"]);
        EXPECT_EQ(mm["closed"], true) << c.request;
        // The margin is relative with a small absolute floor. For the default stud it comes to
        // 0.11667 x 1e-4 + 1e-6, about 1.3e-5.
        EXPECT_NEAR(mm["volume"].get<double>(), c.volume, c.volume * c.tolerance + 1e-6) << c.request;
        // The box checks the frame, which the volume cannot: turning the 2 x 1 stud by 90 degrees
        // keeps 1.3 / 3 but swaps its x and y extents. With x given as [1, 1, 5] the part along
        // the normal drops out, so the half length of 1 reaches sqrt(0.5) in both x and y.
        const BoundingBox b = boxOf(m, r["id"]);
        EXPECT_NEAR(b.min.x, c.min.x, 0.01) << c.request;
        EXPECT_NEAR(b.min.y, c.min.y, 0.01) << c.request;
        EXPECT_NEAR(b.min.z, c.min.z, 0.01) << c.request;
        EXPECT_NEAR(b.max.x, c.max.x, 0.01) << c.request;
        EXPECT_NEAR(b.max.y, c.max.y, 0.01) << c.request;
        EXPECT_NEAR(b.max.z, c.max.z, 0.01) << c.request;
    }
}

// A four-sided base gives four flat sides and the bottom, five faces in all. The round stud must
// have one face for its whole side plus the bottom, so a cone split into facets or seamed patches
// would fail here.
TEST(Stud, FlatSidesOrOneSmoothCone) {
    const std::pair<const char*, int> cases[] = {{"diamond", 5}, {"rect", 5}, {"round", 2}};
    for (const auto& [base, faces] : cases) {
        Model m;
        const json r = m.command(json{{"command", "stud"}, {"at", {0, 0, 0}}, {"base", base}});
        ASSERT_EQ(r["ok"], true) << base << " " << r.dump();
        EXPECT_EQ(measured(m, r["id"])["faces"], faces) << base;
    }
}

// The expected volume is a plain number rather than the formula used above: 0.5 x 0.7 / 3 =
// 0.116667, which is within 1e-5 of the rounded value.
TEST(Stud, LoneStudVolume) {
    Model m;
    const json r = m.command(json::parse(R"({"command": "stud", "at": [0, 0, 0]})"));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_NEAR(measured(m, r["id"])["volume"].get<double>(), 0.11667, 1e-5);
}

// Copies are turned about the axis together with their direction, so each one points outward. A
// count of 12.9 makes 12 studs, as the fraction is dropped. The last case shows that neither the
// length of the axis vector nor a centre moved along the axis changes the result.
TEST(Stud, AroundAnAxis) {
    struct Case {
        const char* request;
        int count;
        double firstDegrees;  // of the first tip, from +Z towards +X about +Y
    } cases[] = {
        {R"({"command": "stud", "at": [0, 0, 10], "around": {"count": 12}})", 12, 0},
        {R"({"command": "stud", "at": [0, 0, 10], "around": {"count": 12.9, "phase": 15}})", 12, 15},
        {R"({"command": "stud", "at": [0, 0, 10], "around": {"count": 1}})", 1, 0},
        {R"({"command": "stud", "at": [0, 0, 10], "around": {"count": 5, "axis": [0, 3, 0], "center": [0, 4, 0]}})",
         5, 0},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(json::parse(c.request));
        ASSERT_EQ(r["ok"], true) << c.request << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), std::size_t(c.count)) << c.request;
        std::vector<std::string> distinct;
        for (std::size_t i = 0; i < r["ids"].size(); ++i) {
            distinct.push_back(r["ids"][i].get<std::string>());
            // Measured from the origin, the tip is at 10 + 0.6 = 10.6, while the base corners are
            // at about hypot(9.9, 0.5) = 9.91, so the farthest vertex is the tip.
            const Point3 tip = farthestVertex(m, r["ids"][i], Point3{});
            // Each tip 10.6 from the axis, turned by phase + i * 360 / count.
            EXPECT_NEAR(std::hypot(tip.x, tip.z), 10.6, 1e-6) << c.request;
            EXPECT_NEAR(tip.y, 0, 1e-6) << c.request;
            // The angle starts at +Z, so sine gives x and cosine gives z. Copy 3 of 12 with phase
            // 15 stands at 15 + 90 = 105 degrees, which puts its tip near x = 10.24, z = -2.74.
            // This also fixes the order of the returned ids.
            const double expected = (c.firstDegrees + double(i) * 360.0 / c.count) * kPi / 180;
            EXPECT_NEAR(tip.x, 10.6 * std::sin(expected), 1e-6) << c.request << " copy " << i;
            EXPECT_NEAR(tip.z, 10.6 * std::cos(expected), 1e-6) << c.request << " copy " << i;
        }
        // std::unique only finds equal neighbours, so the ids have to be sorted first. It returns
        // the end iterator exactly when no id occurs twice.
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << c.request;
    }
}

// The counts of 0.9 and 2001 lie just outside the accepted range. The counts of 1e300 and -1e300
// fit no integer type, and converting such a double is undefined in C++, so the range has to be
// decided before any conversion.
TEST(Stud, Refusals) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"command": "stud"})", "missing 'at'"},
        {R"({"command": "stud", "at": [0, 0, 0], "normal": [0, 0, 0]})", "'normal' has no length"},
        {R"({"command": "stud", "at": [0, 0, 0], "normal": [0, 0, 1], "x": [0, 0, -2]})",
         "'x' must not run along the normal"},
        {R"({"command": "stud", "at": [0, 0, 0], "x": [0, 0, 0]})", "'x' must not run along the normal"},
        {R"({"command": "stud", "at": [0, 0, 0], "length": 0})", "length, width and height must be more than 0"},
        {R"({"command": "stud", "at": [0, 0, 0], "width": -1})", "length, width and height must be more than 0"},
        {R"({"command": "stud", "at": [0, 0, 0], "height": 0})", "length, width and height must be more than 0"},
        {R"({"command": "stud", "at": [0, 0, 0], "base": "star"})", "base is diamond, rect or round"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": 12})", "'around' is {count, center, axis, phase}"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": 0}})", "around count must be 1 to 2000"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": 0.9}})", "around count must be 1 to 2000"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": 2001}})", "around count must be 1 to 2000"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": 1e300}})", "around count must be 1 to 2000"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": -1e300}})", "around count must be 1 to 2000"},
        {R"({"command": "stud", "at": [0, 0, 0], "around": {"count": 4, "axis": [0, 0, 0]}})",
         "around axis has no length"},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(json::parse(c.request));
        EXPECT_EQ(r["ok"], false) << c.request;
        // value() supplies an empty text when the key is absent, so a command that wrongly
        // succeeds is reported as a mismatch and the remaining cases still run.
        EXPECT_EQ(r.value("error", ""), c.error) << c.request;
        // A refusal must leave the model as it was. Every case has its own new model, so any
        // object found here came from the refused command.
        EXPECT_TRUE(m.allObjectIds(true).empty()) << c.request;
    }
}

}  // namespace
}  // namespace gw
