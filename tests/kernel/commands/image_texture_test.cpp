// Textures pressed into the surface of closed solids.
#include <cmath>
#include <cstring>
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

// Throwing on a failed set-up step stops the test with the command's own answer, so the trouble
// does not surface later as a puzzling failure of the texture itself.
std::string added(Model& m, const json& request) {
    const json r = m.command(request);
    if (!r.value("ok", false)) throw std::runtime_error("setup failed: " + r.dump());
    return r["id"].get<std::string>();
}

// A 4 mm cube from the origin: 96 mm² of surface, 16 of it on top.
std::string cube(Model& m) {
    // The corner at the origin puts the top at z = 4 with its middle at (2, 2). Later tests rely
    // on both numbers, and on the volume of 64.
    return added(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {4, 4, 4}}});
}

// A band 1 mm thick and 4 mm wide round the Y axis, 17.35 mm inside (US 7).
std::string band(Model& m) {
    // The outer radius is the inner 8.675, half of 17.35, plus the 1 mm of thickness. The band
    // runs from y = -2 to y = 2, so y = 0 is its middle.
    const std::string outer = added(
        m, {{"command", "cylinder"}, {"center", {0, -2, 0}}, {"axis", {0, 1, 0}}, {"radius", 9.675}, {"height", 4}});
    // The cutter reaches 1 mm past the band at both ends, from y = -3 to 3, so its end faces never
    // coincide with the band's and the hole goes right through.
    const std::string inner = added(
        m, {{"command", "cylinder"}, {"center", {0, -3, 0}}, {"axis", {0, 1, 0}}, {"radius", 8.675}, {"height", 6}});
    return added(m, {{"command", "difference"}, {"ids", {outer}}, {"cutters", {inner}}});
}

json texture(Model& m, const std::string& id, json args) {
    args["command"] = "texture";
    args["id"] = id;
    return m.command(args);
}

const MeshRecord& meshOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    const auto* mesh = object ? dynamic_cast<const MeshRecord*>(object->geometry.get()) : nullptr;
    if (!mesh) throw std::runtime_error("no mesh object in " + answer.dump());
    return *mesh;
}

// Corners that coincide are welded first, so triangles with separate copies of a corner still
// count as joined. The result depends on open edges alone, and an empty mesh counts as not closed.
bool closed(const MeshRecord& record) {
    Mesh mesh = Mesh::fromRecord(record);
    mesh.weld(1e-5);
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    return !mesh.empty() && open == 0;
}

TEST(Texture, DefaultsHammerEveryFaceAndReplaceTheSolid) {
    Model m;
    const std::string id = cube(m);
    const json r = texture(m, id, json::object());
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["pattern"], "hammered");
    EXPECT_DOUBLE_EQ(r["size"].get<double>(), 1.2);
    EXPECT_DOUBLE_EQ(r["depth"].get<double>(), 0.12);
    EXPECT_DOUBLE_EQ(r["resolution"].get<double>(), 0.15);
    EXPECT_EQ(r["area_mm2"], 96) << "facing all takes every face";
    EXPECT_EQ(r["note"], "");
    EXPECT_EQ(m.component(id), nullptr) << "the textured mesh takes the solid's place";
    const MeshRecord& mesh = meshOf(m, r);
    // With no area of influence and every face taken, each vertex of the result counts as moved.
    EXPECT_EQ(r["moved_vertices"].get<std::size_t>(), mesh.vertices.size());
    EXPECT_TRUE(closed(mesh));
    // Dimples only go in, at most the depth deep.
    const double volume = r["volume_mm3"].get<double>();
    // The cube holds 64 mm³. The texture must take away over 1 mm³, and cannot take more than the
    // full depth over the whole surface, 96 * 0.12 = 11.52, so the volume stays above 52.48.
    EXPECT_LT(volume, 64 - 1.0);
    EXPECT_GT(volume, 64 - 96 * 0.12);
    const BoundingBox box = mesh.boundingBox();
    // The texture only presses inward, so the box may not outgrow the cube beyond rounding.
    EXPECT_GE(box.min.x, -1e-4);
    EXPECT_LE(box.max.z, 4 + 1e-4);
    // Edges at the resolution: thousands of triangles, not the cube's twelve.
    EXPECT_GT(r["triangles"].get<std::size_t>(), 96 / (0.15 * 0.15));
    EXPECT_EQ(m.component(r["id"].get<std::string>())->attributes.name, "Piece hammered");
}

TEST(Texture, DefaultResolutionFollowsThePattern) {
    struct Case {
        json args;
        double resolution;
    };
    // Without a "resolution" the edge length follows the pattern and its size, within limits.
    // Florentine at 0.1 gives 0.02, the smallest resolution the command accepts, and hammered at 6
    // stays at the 0.15 it has at its default size of 1.2. A resolution that is given is used as
    // it stands.
    const Case cases[] = {
        {{{"pattern", "sandblast"}}, 0.2 / 3},
        {{{"pattern", "florentine"}, {"size", 0.1}}, 0.02},
        {{{"pattern", "lines"}}, 0.05},
        {{{"pattern", "hammered"}, {"size", 6}}, 0.15},
        {{{"pattern", "lines"}, {"resolution", 0.5}}, 0.5},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = added(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}});
        json args = c.args;
        // The budget is made so large that it cannot coarsen the mesh; otherwise the resolution
        // reported could be the budget's and not the pattern's.
        args["max_triangles"] = 1e9;
        const json r = texture(m, id, args);
        ASSERT_TRUE(r.value("ok", false)) << c.args.dump() << r.dump();
        EXPECT_NEAR(r["resolution"].get<double>(), c.resolution, 1e-12) << c.args.dump();
        EXPECT_EQ(r["pattern"], c.args["pattern"]);
    }
}

TEST(Texture, BadArgumentsLeaveTheModelAlone) {
    struct Case {
        json args;
        std::string error;
    };
    const std::string sizeMessage = "'size' must be 0.1 to 6 mm (finer than a casting keeps)";
    const std::string depthMessage = "'depth' must be above 0 and at most 0.6 mm";
    // The first case breaks both the size and the depth limit and expects the size message, which
    // fixes the order of the checks. The last one aims at the bottom face but places its 1 mm area
    // of influence at (50, 50, 50), far from the cube, so no face is left to take the texture.
    const Case cases[] = {
        {{{"size", 0.05}, {"depth", 5}}, sizeMessage},
        {{{"size", 6.5}}, sizeMessage},
        {{{"depth", 0}}, depthMessage},
        {{{"depth", 0.61}}, depthMessage},
        {{{"resolution", 0.019}}, "'resolution' must be at least 0.02 mm"},
        {{{"max_triangles", 0.5}}, "'max_triangles' must be at least 1"},
        {{{"max_triangles", -1e20}}, "'max_triangles' must be at least 1"},
        {{{"pattern", "knurled"}}, "'pattern' is hammered, sandblast, florentine or lines"},
        {{{"pattern", 3}}, "'pattern' must be text"},
        {{{"facing", "up"}}, "'facing' is outside, direction or all"},
        {{{"facing", true}}, "'facing' must be text"},
        {{{"axis", {0, 0, 0}}}, "'axis' and 'direction' need a length"},
        {{{"direction", {0, 0, 0}}}, "'axis' and 'direction' need a length"},
        {{{"across", {0, 0, 0}}, {"pattern", "lines"}}, "'across' needs a length"},
        {{{"size", "big"}}, "'size' must be a number"},
        {{{"direction", {0, 0, -1}}, {"at", {50, 50, 50}}, {"radius", 1}},
         "texture: no face of ID faces that way (check 'axis', 'direction' or 'facing')"},
    };
    Model m;
    const std::string id = cube(m);
    // Read after the cube is made, so its own step is part of the baseline that the final check
    // compares with.
    const std::size_t depth = m.command(json{{"command", "history"}})["undo_depth"];
    for (const Case& c : cases) {
        const json r = texture(m, id, c.args);
        std::string expected = c.error;
        // The table is written before any object exists, so it uses ID as a marker, and the cube's
        // real id replaces its first occurrence here.
        if (const auto at = expected.find("ID"); at != std::string::npos) expected.replace(at, 2, id);
        // The default is true, so an answer with no "ok" at all fails this check instead of
        // passing as a refusal.
        EXPECT_FALSE(r.value("ok", true)) << c.args.dump();
        EXPECT_EQ(r.value("error", ""), expected) << c.args.dump();
    }
    // An id that names nothing and one that is not text get the same message as no id at all.
    for (const json& bad : {json("no-such-object"), json(7)}) {
        const json r = m.command(json{{"command", "texture"}, {"id", bad}});
        EXPECT_EQ(r.value("error", ""), "missing 'id' (the solid to texture)") << bad.dump();
    }
    EXPECT_EQ(m.command(json{{"command", "texture"}}).value("error", ""), "missing 'id' (the solid to texture)");
    EXPECT_NE(m.component(id), nullptr);
    EXPECT_EQ(m.command(json{{"command", "history"}})["undo_depth"], depth);
}

TEST(Texture, OpenSurfaceIsRefused) {
    Model m;
    // A flat patch filled into this square has nothing on the far side of its four border edges,
    // which makes it the simplest surface that is not closed.
    const std::string outline = added(m, {{"command", "polyline"},
                                          {"points", {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}},
                                          {"closed", true}});
    const std::string patch = added(m, {{"command", "planar_surface"}, {"ids", {outline}}});
    const json r = texture(m, patch, json::object());
    EXPECT_EQ(r.value("error", ""), patch + " is not closed: texture needs a closed solid") << r.dump();
}

TEST(Texture, FacingPicksTheFacesThatTakeTheTexture) {
    // Textured areas (mm²) of a 4 mm cube, each face whole or not at all.
    struct Case {
        json args;
        double area;
    };
    // A direction alone limits the texture to the faces turned that way, unless "facing" says all.
    // The direction (1, 1, 0) is 45° from both +X and +Y, so a limit of 50° takes two faces, 32
    // mm², and 40° takes none. That last case still succeeds, with an area of 0.
    const Case cases[] = {
        {{{"direction", {0, 0, 1}}}, 16},
        {{{"direction", {0, 0, 1}}, {"facing", "all"}}, 96},
        {{{"facing", "direction"}}, 16},                                  // world Z by default
        {{{"direction", {1, 1, 0}}, {"max_angle", 50}}, 32},              // two sides at 45°
        {{{"direction", {1, 1, 0}}, {"max_angle", 40}}, 0},               // no face within 40°
        {{{"at", {2, 2, 4}}}, 96},                                        // at alone is ignored
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = cube(m);
        json args = c.args;
        args["max_triangles"] = 1e9;
        args["resolution"] = 0.3;
        const json r = texture(m, id, args);
        ASSERT_TRUE(r.value("ok", false)) << c.args.dump() << r.dump();
        EXPECT_EQ(r["area_mm2"].get<double>(), c.area) << c.args.dump();
    }
}

TEST(Texture, AxisTexturesTheOutsideOfABandOnly) {
    Model m;
    const std::string id = band(m);
    const json r = texture(m, id, {{"axis", {0, 1, 0}}, {"keep", true}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    // The outer wall measures 2 * pi * 9.675 * 4, about 243 mm². Taking the inner wall as well
    // would add about 218, far beyond the 2 % allowed for the faceted round.
    const double outside = 2 * std::numbers::pi * 9.675 * 4;
    EXPECT_NEAR(r["area_mm2"].get<double>(), outside, outside * 0.02);
    EXPECT_NE(m.component(id), nullptr) << "keep leaves the solid";
    // The inside stays smooth: no vertex comes nearer the axis than the
    // inner radius.
    const MeshRecord& mesh = meshOf(m, r);
    double nearest = 1e9, farthest = 0;
    for (const auto& v : mesh.vertices) {
        // The band runs round Y, so the distance from its axis uses x and z only.
        const double radial = std::hypot(double(v[0]), double(v[2]));
        nearest = std::min(nearest, radial);
        farthest = std::max(farthest, radial);
    }
    EXPECT_GT(nearest, 8.675 - 0.01);
    // The marks go inward only, so no vertex may stand outside the original outer radius.
    EXPECT_LT(farthest, 9.675 + 0.01);
    EXPECT_TRUE(closed(mesh));
}

TEST(Texture, TinyBudgetCoarsensTheMeshAndSaysSo) {
    Model m;
    const std::string id = cube(m);
    const json r = texture(m, id, {{"max_triangles", 2000}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    // The budget counts a triangle as a quarter of the squared edge length, so 2000 triangles over
    // 96 mm² need edges of sqrt(96 / 500), about 0.438, in place of the default 0.15.
    const double expected = std::sqrt(96 / (0.25 * 2000));  // 0.438178...
    EXPECT_NEAR(r["resolution"].get<double>(), expected, 1e-9);
    EXPECT_EQ(r["note"],
              "the mesh is coarser than asked (0.438 mm) to stay within max_triangles: texture a smaller area (at, "
              "radius) or raise size");
    // The budget is an estimate that sets the edge length, not a hard cap on the triangles made,
    // so up to twice the number is accepted.
    EXPECT_LT(r["triangles"].get<double>(), 2000 * 2) << "near the budget, far below the asked edge length's";
}

TEST(Texture, AreaOfInfluenceFadesOutAtItsRadius) {
    Model m;
    const std::string id = cube(m);
    const json r = texture(m, id, {{"at", {2, 2, 4}}, {"radius", 1.0}, {"direction", {0, 0, 1}}, {"resolution", 0.1}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    int inside = 0;
    // Starts at the height of the untouched top, so it can only go down as dimples are found.
    double deepest = 4;
    for (const auto& v : meshOf(m, r).vertices) {
        const double d = std::hypot(double(v[0]) - 2, double(v[1]) - 2);
        if (d >= 1.0) {
            // The height test keeps this to the top face, since vertices of the sides and bottom
            // also lie outside the circle. Exact equality is meant: a vertex beyond the radius
            // must not move at all.
            if (v[2] > 3.5) EXPECT_EQ(v[2], 4.0f) << v[0] << " " << v[1];  // outside the circle: untouched
        } else if (d < 0.7) {
            ++inside;
            // Vertices between 0.7 and 1.0 from the centre are passed over, because there the
            // texture is fading and no fixed depth can be expected. A vertex of the bottom face
            // under the circle would pull this value to 0 and fail the last check.
            deepest = std::min(deepest, double(v[2]));
        }
    }
    EXPECT_GT(inside, 50) << "refined inside the circle";
    EXPECT_LT(deepest, 4 - 0.05) << "dimples inside the circle";
    // No depth was given, so the default 0.12 is the limit: nothing may lie below 3.88, apart from
    // float rounding.
    EXPECT_GE(deepest, 4 - 0.12 - 1e-5);
}

TEST(Texture, SameSeedSameBytesOtherSeedOtherDimples) {
    for (const char* pattern : {"hammered", "sandblast"}) {
        // Builds a new cube and model for every seed and returns a copy of the vertices, which
        // must outlive the model destroyed on return.
        auto make = [&](double seed) {
            Model m;
            const std::string id = cube(m);
            const json r = texture(m, id, {{"pattern", pattern}, {"seed", seed}, {"resolution", 0.1}});
            EXPECT_TRUE(r.value("ok", false)) << r.dump();
            return meshOf(m, r).vertices;
        };
        // Seeds are cut to whole numbers, so 7.9 must act as 7, while 8 is the next seed and must
        // give another surface.
        const auto first = make(7), again = make(7.9), other = make(8);
        // The sizes must agree before the bytes are compared, because memcmp reads as many
        // elements from the second array as the first one holds.
        ASSERT_EQ(first.size(), again.size());
        EXPECT_EQ(0, std::memcmp(first.data(), again.data(), first.size() * sizeof first[0])) << pattern;
        ASSERT_EQ(first.size(), other.size()) << "the seed moves vertices, not the mesh's structure";
        EXPECT_NE(0, std::memcmp(first.data(), other.data(), first.size() * sizeof first[0])) << pattern;
        // Seeds out of range are held, not wrapped: every negative one is 0.
        const auto negative = make(-5), zero = make(0), huge = make(1e30), top = make(4294967295.0);
        // Wrapping into 32 bits would turn -5 into 4294967291 and not 0. At the other end, 1e30
        // must act as 4294967295, the largest 32-bit seed.
        EXPECT_EQ(0, std::memcmp(negative.data(), zero.data(), zero.size() * sizeof zero[0])) << pattern;
        EXPECT_EQ(0, std::memcmp(huge.data(), top.data(), top.size() * sizeof top[0])) << pattern;
    }
}

TEST(Texture, LinesRunAcrossTheGivenDirection) {
    // Lines across X on the top of a cube: the depth varies along X only.
    Model m;
    const std::string id = cube(m);
    const json r = texture(m, id,
                           {{"pattern", "lines"}, {"direction", {0, 0, 1}}, {"across", {1, 0, 0}}, {"size", 1.0},
                            {"depth", 0.1}, {"max_triangles", 1e9}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    const MeshRecord& mesh = meshOf(m, r);
    int groove = 0, flat = 0;
    for (const auto& v : mesh.vertices) {
        const double x = v[0], y = v[1], z = v[2];
        if (z < 3.5 || x < 0.5 || x > 3.5 || y < 0.5 || y > 3.5) continue;  // away from the top's rim
        // With a size of 1 the lines lie at whole values of x, so this is the distance to the
        // nearest one: 0 at x = 2 and 0.4 at x = 1.6. Vertices between 0.01 and 0.3 lie on the
        // groove's slopes and are not checked.
        const double g = std::fabs(x - std::round(x));
        if (g < 0.01) {
            EXPECT_NEAR(z, 3.9, 1e-4) << x << " " << y;  // full depth on a line
            ++groove;
        } else if (g > 0.3) {
            EXPECT_NEAR(z, 4.0, 1e-5) << x << " " << y;  // untouched between lines
            ++flat;
        }
    }
    // Without these counts the test would pass even if the filters above let no vertex through.
    EXPECT_GT(groove, 10);
    EXPECT_GT(flat, 10);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

TEST(Texture, UndoBringsTheSolidBack) {
    Model m;
    const std::string id = cube(m);
    const json r = texture(m, id, {{"resolution", 0.5}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    // One undo must both remove the textured mesh and restore the solid it replaced, so the two
    // changes have to be recorded as a single step.
    ASSERT_TRUE(m.undo());
    EXPECT_NE(m.component(id), nullptr);
    EXPECT_EQ(m.component(r["id"].get<std::string>()), nullptr);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

TEST(Texture, FlorentineCrossesLinesAlongTheAxisWithShallowerOnesAround) {
    Model m;
    const std::string id = band(m);
    // No depth is given, so the heights expected below rest on this pattern's own default of 0.06.
    // The large budget keeps the resolution at the 0.1 that follows from the size.
    const json r = texture(m, id, {{"pattern", "florentine"}, {"axis", {0, 1, 0}}, {"size", 1.0}, {"max_triangles", 1e9}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_DOUBLE_EQ(r["resolution"].get<double>(), 0.1);
    // Vertices added on the solid mesh's chords sit a little inside the
    // true cylinder, hence the tolerance.
    const double sag = 5e-3;
    int onLine = 0, between = 0;
    for (const auto& v : meshOf(m, r).vertices) {
        const double radial = std::hypot(double(v[0]), double(v[2]));
        // The limit lies between the inner radius 8.675 and the deepest mark at 9.675 - 0.06 =
        // 9.615, so no textured vertex is dropped.
        if (radial < 9.3) continue;  // the inside is left alone
        const double y = v[1];
        if (std::fabs(y) < 1e-6) {
            // On a line across the axis: the full depth.
            EXPECT_NEAR(radial, 9.675 - 0.06, sag) << v[0] << " " << v[2];
            ++onLine;
        } else if (std::fabs(y - 0.5) < 0.05) {
            // Midway between lines only the shallower lines round the band
            // cut in: at most 0.6 of the depth.
            EXPECT_GE(radial, 9.675 - 0.036 - sag) << v[0] << " " << v[2];
            // The shallower lines reach 0.6 * 0.06 = 0.036. Only vertices more than 0.03 deep are
            // counted, which the 0.005 allowed for the chords cannot explain, so a count proves
            // that these lines are there.
            if (radial < 9.675 - 0.03) ++between;
        }
    }
    EXPECT_GT(onLine, 100);
    EXPECT_GT(between, 10) << "the lines round the band reach their own depth";
}

}  // namespace
}  // namespace gw
