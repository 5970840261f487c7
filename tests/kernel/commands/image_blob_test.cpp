// Blobs melted from tubes, spheres and ellipsoids.
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "kernel/geometry/mesh.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Sends "blob" commands and compares the resulting meshes with solids whose size is known from
// formulas. The answer's id leads through meshOf to the stored mesh record, from which the tests
// take its box, its vertices, whether it is closed and how many shells it has, while the volume
// comes from the answer itself. The mesh approximates the true surface on a grid, so sizes and
// volumes have tolerances and finer checks pass a smaller "resolution". The constant scales with
// the cube of the radius: a ball of radius 2 has 8 times this volume.
constexpr double kBall = 4.0 / 3.0 * std::numbers::pi;  // volume of the unit ball

// Takes args by value, so adding the command name leaves the caller's table entry as it was.
json blob(Model& m, json args) {
    args["command"] = "blob";
    return m.command(args);
}

json sphere(const json& centre, double radius) { return json{{"sphere", centre}, {"radius", radius}}; }

// Throws when the object is missing or isn't a mesh: a function returning a reference has nothing
// to return, and gtest reports the exception as a failure of the test. The reference leads into
// the model, which must outlive it.
const MeshRecord& meshOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    const auto* mesh = object ? dynamic_cast<const MeshRecord*>(object->geometry.get()) : nullptr;
    if (!mesh) throw std::runtime_error("no mesh object in " + answer.dump());
    return *mesh;
}

// Closed means no edge with a free side and none shared by too many faces. An empty mesh has no
// bad edges either and would pass, so it is ruled out explicitly.
bool closed(const MeshRecord& record) {
    const Mesh mesh = Mesh::fromRecord(record);
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    return !mesh.empty() && open == 0 && nonManifold == 0;
}

// A refusal is recorded without ending the test; the id returned is then of no use to later steps.
std::string addLine(Model& m, const json& from, const json& to) {
    const json answer = m.command(json{{"command", "line"}, {"from", from}, {"to", to}});
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    return answer["id"];
}

TEST(Blob, OneUnitSphereWithTheDefaults) {
    Model m;
    const json answer = blob(m, {{"parts", {sphere({0, 0, 0}, 1)}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["command"], "blob");
    EXPECT_EQ(answer["parts"], 1);
    // The default blend is 0.6 times the smallest radius but at most 0.3; for radius 1 that is
    // 0.6, cut to 0.3.
    EXPECT_DOUBLE_EQ(answer["blend"].get<double>(), 0.3);
    EXPECT_DOUBLE_EQ(answer["resolution"].get<double>(), 0.15);
    EXPECT_EQ(answer["mesh"], true);
    // The streamed lookup runs just when the check fails, that is when the key exists. This
    // matters because operator[] on a const json must not be given a missing key.
    EXPECT_FALSE(answer.contains("warning")) << answer["warning"];
    EXPECT_NEAR(answer["volume_mm3"].get<double>(), kBall, 0.02 * kBall);
    const ModelObject* made = m.component(answer["id"].get<std::string>());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->attributes.name, "Blob");
    EXPECT_EQ(made->attributes.layerIndex, m.layerIndex(json("Metal")));
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_TRUE(closed(mesh));
    EXPECT_EQ(answer["triangles"], mesh.faceCount());
    EXPECT_TRUE(mesh.hasVertexNormals());
    const BoundingBox box = mesh.boundingBox();
    // The volume alone could hide a shifted or stretched ball, so all six sides of the box are
    // checked too.
    for (int ax = 0; ax < 3; ++ax) {
        EXPECT_NEAR(box.min[ax], -1, 0.02);
        EXPECT_NEAR(box.max[ax], 1, 0.02);
    }
    const json history = m.command(json{{"command", "history"}});
    EXPECT_EQ(history["undo"][0], "blob");
}

// Each case breaks one thing in an otherwise usable request, so the message shows which check
// answered. The messages are compared whole, and callers may see them, so a change of wording has
// to be made here as well.
TEST(Blob, RefusalsLeaveTheModelAlone) {
    Model m;
    const std::string line = addLine(m, {0, 0, 0}, {10, 0, 0});
    // A mesh under a real id, needed for the case where the object exists but is not a curve. An
    // id that isn't text, such as 7, is reported as empty, hence the two spaces in that message.
    const std::string ball = blob(m, {{"parts", {sphere({0, 0, 0}, 1)}}, {"resolution", 0.3}})["id"];
    const std::string parts =
        "missing 'parts': [{curve, radius, end_radius} | {sphere: [x,y,z], radius} | "
        "{ellipsoid: [x,y,z], radii: [a,b,c]}, ... (cut: true carves)]";
    const std::string each = "blob: each part is {curve, radius[, end_radius]}, {sphere, radius} or {ellipsoid, radii}";
    const std::string numbers = "'blend' must be at least 0 and 'resolution' above 0";
    // One good sphere, so that the bad blend or resolution is the sole reason for the refusal.
    const json one = json::array({sphere({0, 0, 0}, 1)});
    // In the last case the ball is 100 across and the resolution 0.01, which is about 10000 cells
    // a side and 1e12 in all. It has to be turned down from the numbers, before a grid of that
    // size is built.
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
        {json::object(), parts},
        {{{"parts", "sphere"}}, parts},
        {{{"parts", json::array()}}, parts},
        {{{"parts", {1}}}, each},
        {{{"parts", {{{"box", {0, 0, 0}}, {"radius", 1}}}}}, each},
        {{{"parts", {{{"curve", "nothing"}, {"radius", 1}}}}}, "blob: nothing is not a curve"},
        {{{"parts", {{{"curve", ball}, {"radius", 1}}}}}, "blob: " + ball + " is not a curve"},
        {{{"parts", {{{"curve", 7}, {"radius", 1}}}}}, "blob:  is not a curve"},
        {{{"parts", {{{"curve", line}}}}}, "missing 'radius'"},
        {{{"parts", {{{"curve", line}, {"radius", 0}}}}}, "blob: radii must be above 0"},
        {{{"parts", {{{"curve", line}, {"radius", 1}, {"end_radius", -1}}}}}, "blob: radii must be above 0"},
        {{{"parts", {sphere({0, 0, 0}, 0)}}}, "blob: radius must be above 0"},
        {{{"parts", {{{"sphere", {0, 0, 0}}}}}}, "missing 'radius'"},
        {{{"parts", {{{"sphere", "here"}, {"radius", 1}}}}}, "sphere must be [x, y] or [x, y, z]"},
        {{{"parts", {{{"ellipsoid", {0, 0, 0}}}}}}, "missing 'radii'"},
        {{{"parts", {{{"ellipsoid", {0, 0, 0}}, {"radii", {1, 0, 1}}}}}}, "blob: radii must be above 0"},
        {{{"parts", {{{"ellipsoid", {0, 0, 0}}, {"radii", {1, 1, 1}}, {"x", {0, 0, 0}}}}}},
         "blob: an ellipsoid's x has no length"},
        {{{"parts", {{{"sphere", {0, 0, 0}}, {"radius", 1}, {"cut", 1}}}}}, "'cut' must be true or false"},
        {{{"parts", {{{"sphere", {0, 0, 0}}, {"radius", 1}, {"blend", "wide"}}}}}, "'blend' must be a number"},
        {{{"parts", one}, {"blend", -0.1}}, numbers},
        {{{"parts", one}, {"resolution", 0}}, numbers},
        {{{"parts", one}, {"resolution", -1}}, numbers},
        {{{"parts", {{{"sphere", {0, 0, 0}}, {"radius", 1}, {"cut", true}}}}},
         "blob: nothing to make (every part is a cut)"},
        // Radius 0.1 at opposite corners of a 100 mm cube: 203 cells a side.
        {{{"parts", {sphere({0, 0, 0}, 0.1), sphere({100, 100, 100}, 0.1)}}},
         "blob: the parts spread too far for their size"},
        // A grid the mesher cannot hold is refused, never "made nothing".
        {{{"parts", {sphere({0, 0, 0}, 50)}}, {"resolution", 0.01}},
         "blob: too many cells at this resolution (raise 'resolution' or make the blob smaller)"},
    };
    const std::size_t objects = m.allObjectIds(true).size();
    // Taken after the line and the ball were made, so the list isn't empty. Comparing it whole
    // after the loop covers all refusals at once, including a step added in place of another.
    const json undo = m.command(json{{"command", "history"}})["undo"];
    for (const Case& c : cases) {
        const json answer = blob(m, c.args);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.args.dump();
        EXPECT_EQ(answer["error"], c.error) << c.args.dump();
    }
    EXPECT_EQ(m.allObjectIds(true).size(), objects);
    EXPECT_EQ(m.command(json{{"command", "history"}})["undo"], undo);
}

// The smallest radius is the end's 0.5, so the default blend is 0.6 * 0.5 = 0.3, exactly at its
// cap. The rounded ends reach beyond the line by their own radius: from 0 - 2 = -2 to 10 + 0.5 =
// 10.5.
TEST(Blob, ATaperedTubeFollowsItsCurve) {
    Model m;
    const std::string line = addLine(m, {0, 0, 0}, {10, 0, 0});
    const json answer =
        blob(m, {{"parts", {{{"curve", line}, {"radius", 2}, {"end_radius", 0.5}}}}, {"resolution", 0.1}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_DOUBLE_EQ(answer["blend"].get<double>(), 0.3) << "0.6 times the smallest radius, at most 0.3";
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_TRUE(closed(mesh));
    // A ball of radius 2 at the start, 0.5 at the end, the cone between.
    const BoundingBox box = mesh.boundingBox();
    EXPECT_NEAR(box.min.x, -2, 0.03);
    EXPECT_NEAR(box.max.x, 10.5, 0.03);
    EXPECT_NEAR(box.max.y, 2, 0.03);
    EXPECT_NEAR(box.min.z, -2, 0.03);
    // Halfway the section's radius is about 1.25.
    double widest = 0;
    // The radius falls by 1.5 over a length of 10, so at x = 5 it is 2 - 0.15 * 5 = 1.25. Within
    // the slab of 0.1 to either side it changes by 0.015, well inside the tolerance. If no vertex
    // fell into the slab, widest would stay 0 and the check would fail.
    for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
        const Point3 p = mesh.vertex(i);
        if (std::fabs(p.x - 5) < 0.1) widest = std::max(widest, std::hypot(p.y, p.z));
    }
    EXPECT_NEAR(widest, 1.25, 0.1);
}

TEST(Blob, TwoSpheresJoinPlainOrWithANeck) {
    // Unit spheres 1.5 apart: their union loses the lens they share.
    const double lens = std::numbers::pi * (4 + 1.5) * 0.5 * 0.5 / 12;
    const double plain = 2 * kBall - lens;
    double volume[2] = {0, 0};
    const double blends[2] = {0, 0.5};
    // The same pair is made twice in separate models, first without a blend and then with 0.5, so
    // the volumes differ by the blend alone.
    for (int i = 0; i < 2; ++i) {
        Model m;
        const json answer = blob(m, {{"parts", {sphere({0, 0, 0}, 1), sphere({1.5, 0, 0}, 1)}},
                                     {"blend", blends[i]},
                                     {"resolution", 0.08}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_TRUE(closed(meshOf(m, answer)));
        volume[i] = answer["volume_mm3"].get<double>();
    }
    EXPECT_NEAR(volume[0], plain, 0.015 * plain) << "no fillet without a blend";
    EXPECT_GT(volume[1], volume[0] + 0.05) << "a blend fills the neck";
}

// Volume and shell count together tell the cases apart. The cavity leaves 8 - 1 = 7 unit balls and
// adds an inner wall as a second shell. The dent's cutter, centred on the surface, shares 13 * pi
// / 24, about 1.7, with the big ball's 33.5; that is some 5 percent, and the range leaves room for
// the blend around the rim. The separate balls have a gap of 3, out of reach of a blend of 0.9.
TEST(Blob, CutsCarveAndPartsKeepTheirOwnBlend) {
    const double big = 8 * kBall;
    struct Case {
        const char* name;
        json parts;
        double low, high;  // expected volume range
        std::size_t shells;
    };
    const Case cases[] = {
        // A cut well inside leaves a sealed cavity of its own size.
        {"cavity",
         {sphere({0, 0, 0}, 2), {{"sphere", {0, 0, 0}}, {"radius", 1}, {"cut", true}}},
         0.985 * (big - kBall),
         1.015 * (big - kBall),
         2},
        // A cut across the surface takes a dent out of the ball.
        {"dent",
         {sphere({0, 0, 0}, 2), {{"sphere", {2, 0, 0}}, {"radius", 1}, {"cut", true}}},
         0.8 * big,
         0.97 * big,
         1},
        // Far apart, each part is its own ball whatever the blends.
        {"apart",
         {{{"sphere", {0, 0, 0}}, {"radius", 1}, {"blend", 0.9}}, sphere({5, 0, 0}, 1)},
         0.98 * 2 * kBall,
         1.02 * 2 * kBall,
         2},
    };
    for (const Case& c : cases) {
        Model m;
        const json answer = blob(m, {{"parts", c.parts}, {"resolution", 0.1}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.name << answer.dump();
        const double v = answer["volume_mm3"].get<double>();
        EXPECT_GE(v, c.low) << c.name;
        EXPECT_LE(v, c.high) << c.name;
        const MeshRecord& mesh = meshOf(m, answer);
        EXPECT_TRUE(closed(mesh)) << c.name;
        // Counting shells catches a cavity that was filled or opened to the outside.
        EXPECT_EQ(Mesh::fromRecord(mesh).shellCount(), c.shells) << c.name;
    }
}

TEST(Blob, AGenerousPartBlendFillsMoreThanTheGlobalOne) {
    // Two unit spheres 2.2 apart do not touch; a blend of 0.6 on the second
    // (melting it into what came before) bridges the gap where the global
    // blend of 0 would not.
    double volume[2] = {0, 0};
    std::size_t shells[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        Model m;
        json second = sphere({2.2, 0, 0}, 1);
        // Set on the later part because a part's blend governs how it melts into those before it.
        // The request's own blend stays 0 in both rounds, so a bridge over the gap of 0.2 can come
        // from this value alone.
        if (i == 1) second["blend"] = 0.6;
        const json answer =
            blob(m, {{"parts", {sphere({0, 0, 0}, 1), second}}, {"blend", 0}, {"resolution", 0.08}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        volume[i] = answer["volume_mm3"].get<double>();
        shells[i] = Mesh::fromRecord(meshOf(m, answer)).shellCount();
    }
    EXPECT_EQ(shells[0], 2u);
    // One shell proves that the balls really joined; a larger volume alone could also come from
    // two swollen balls.
    EXPECT_EQ(shells[1], 1u);
    EXPECT_GT(volume[1], volume[0]);
}

// The radii belong to the ellipsoid's own axes, so the box shows which world axis each one landed
// on. For "x and y", x = (0, 2, 0) gives the direction Y whatever its length, and y = (0, 1, 1)
// loses its part along x and leaves Z. The third axis is then X, so radii 3, 1, 2 become half
// sizes 2, 3, 1. The upright case has equal second and third radii, because which axis across Z
// comes second is left open.
TEST(Blob, EllipsoidAxes) {
    struct Case {
        const char* name;
        json part;
        Vector3 half;  // the box's half sizes
    };
    const Case cases[] = {
        {"world axes", {{"ellipsoid", {0, 0, 0}}, {"radii", {3, 1, 2}}}, {3, 1, 2}},
        // x along world X and no y: the second axis runs along Z, the third
        // along -Y.
        {"x only", {{"ellipsoid", {0, 0, 0}}, {"radii", {3, 1, 2}}, {"x", {1, 0, 0}}}, {3, 2, 1}},
        {"x and y", {{"ellipsoid", {0, 0, 0}}, {"radii", {3, 1, 2}}, {"x", {0, 2, 0}}, {"y", {0, 1, 1}}}, {2, 3, 1}},
        // x along Z with no y: some axis across Z is the second, so the
        // first semi-axis stands upright.
        {"x upright", {{"ellipsoid", {0, 0, 0}}, {"radii", {3, 1, 1}}, {"x", {0, 0, 1}}}, {1, 1, 3}},
    };
    for (const Case& c : cases) {
        Model m;
        const json answer = blob(m, {{"parts", {c.part}}, {"resolution", 0.1}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.name << answer.dump();
        const MeshRecord& mesh = meshOf(m, answer);
        EXPECT_TRUE(closed(mesh)) << c.name;
        const BoundingBox box = mesh.boundingBox();
        // Centred on the origin, the box must be symmetric. In the first three cases the radii
        // differ by at least 1, so two swapped axes would miss the tolerance of 0.04 by far.
        for (int ax = 0; ax < 3; ++ax) {
            EXPECT_NEAR(box.max[ax], c.half[ax], 0.04) << c.name << " axis " << ax;
            EXPECT_NEAR(box.min[ax], -c.half[ax], 0.04) << c.name << " axis " << ax;
        }
        // The product of the half sizes is the same however the axes are turned, so this checks
        // the shape and leaves the direction to the box.
        const double v = 4.0 / 3.0 * std::numbers::pi * c.half.x * c.half.y * c.half.z;
        EXPECT_NEAR(answer["volume_mm3"].get<double>(), v, 0.02 * v) << c.name;
    }
}

}  // namespace
}  // namespace gw
