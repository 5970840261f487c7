/*
 * Runs the tier op from JSON and checks what it leaves in the build context: metal bodies, the
 * tier's entity with its faces and walls, parts, seats, log, warnings and errors. Build first
 * stores a region under an id, and the op then names that region as its profile. Ops run in one
 * Build share its context, so a tier placed on another also changes the faces of the one below,
 * and the order of the runs matters. The last two tests skip the op and call tierPostPositions
 * directly to check where posts go. Areas and volumes come from plain rectangles and are worked
 * out by hand.
 */
#include "kernel/recipe/tier_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

// Counter-clockwise when x0 < x1 and y0 < y1. The tests reverse it to make a hole.
Loop2 rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct Build : fixtures::RecipeBuild {
    // A region op's result, as the dispatcher would have stored it.
    void region(const std::string& id, const Loops2& loops) {
        Entity e;
        e.op = "polygon";
        e.kind = "region";
        e.region = regionFromPaths(loops, false);
        ctx.entities.emplace(id, std::move(e));
        ctx.order.push_back(id);
    }
    const Entity& entity(const std::string& id) const { return ctx.entities.at(id); }
};

// Every metal body must be a closed, outward solid: the assembly unites them.
void expectClosed(const Mesh& mesh) {
    size_t open = 0, nonManifold = 0;
    // The mesh is not welded first, so neighbouring triangles must already share their vertex
    // indices.
    mesh.edgeStats(open, nonManifold);
    EXPECT_FALSE(mesh.empty());
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_GT(mesh.signedVolume(), 0);
}

void expectAllClosed(const BuildCtx& ctx) {
    for (const MetalBody& b : ctx.bodies) {
        // Names the body in a failure message, since expectClosed itself knows nothing but the
        // mesh.
        SCOPED_TRACE(b.name);
        expectClosed(b.mesh);
    }
}

TEST(TierOp, SquareSlabHasItsBodyFacesWallAndLog) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2})"));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty());

    ASSERT_EQ(b.ctx.bodies.size(), 1u);
    const MetalBody& body = b.ctx.bodies[0];
    EXPECT_EQ(body.name, "t");
    EXPECT_EQ(body.op, "t");
    EXPECT_EQ(body.part, 0);
    expectClosed(body.mesh);
    // 10 * 10 * 2 = 200. The looser tolerance allows for float vertex coordinates.
    EXPECT_NEAR(body.mesh.signedVolume(), 200, 1e-3);
    EXPECT_NEAR(body.mesh.bbox().min.z, 0, 1e-6);
    EXPECT_NEAR(body.mesh.bbox().max.z, 2, 1e-6);
    EXPECT_EQ(body.breps.size(), 1u);

    const Entity& t = b.entity("t");
    EXPECT_EQ(t.kind, "solid");
    EXPECT_EQ(t.part, 0);
    EXPECT_FALSE(t.hollow);
    EXPECT_EQ(t.z0, 0);
    EXPECT_EQ(t.z1, 2);
    EXPECT_EQ(t.base, 0);
    ASSERT_NE(t.mesh, nullptr);
    // The entity and the body must describe the same triangles.
    EXPECT_EQ(t.mesh->indices, body.mesh.indices);
    ASSERT_EQ(t.faces.size(), 3u);
    // Without a rim or a recess, the pave face is simply the whole top face.
    for (const char* name : {"top", "pave"}) {
        SCOPED_TRACE(name);
        const Face& f = t.faces.at(name);
        EXPECT_NEAR(f.region.area(), 100, 1e-6);
        EXPECT_EQ(f.z, 2);
        EXPECT_EQ(f.facing, 1);
        EXPECT_EQ(f.base, 0);
        EXPECT_TRUE(f.onMetal);
    }
    const Face& bottom = t.faces.at("bottom");
    EXPECT_NEAR(bottom.region.area(), 100, 1e-6);
    EXPECT_EQ(bottom.z, 0);
    EXPECT_EQ(bottom.facing, -1);
    // One outline gives one wall loop, running from the bottom z to the top.
    ASSERT_EQ(t.walls.size(), 1u);
    EXPECT_TRUE(t.walls[0].outer);
    EXPECT_EQ(t.walls[0].z, 0);
    EXPECT_EQ(t.walls[0].top, 2);
    EXPECT_EQ(t.walls[0].points.size(), 4u);

    // The first tier gives its id to part 0.
    EXPECT_EQ(b.ctx.partNames, std::vector<std::string>{"t"});
    EXPECT_EQ(b.ctx.part, 0);
    ASSERT_EQ(b.ctx.log.size(), 1u);
    // Compared as JSON values, so key order and 2 against 2.0 make no difference here. The log
    // checks that use dump are stricter.
    EXPECT_EQ(b.ctx.log[0], json::parse(R"({"op": "t", "z": [0, 2], "area_mm2": 100})"));
}

TEST(TierOp, RejectsBadSizesWithTheirMessagesAndAddsNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        json extra;
        std::string error;
    };
    // Each entry is laid over a valid op and must produce exactly one error. The entry with both a
    // bad mount and a bad 'on' shows that mount is checked first. 'on' accepts neither a region
    // ("sq") nor a face of a tier ("base.top"). The entry with hollow and recess shows that the
    // recess counts: 1.5 - 0.6 leaves 0.9, less than the 1.0 asked for the top.
    const std::vector<Case> cases = {
        {{{"offset", -6}}, "profile is empty after offset"},
        {{{"thickness", 0}}, "thickness must be > 0"},
        {{{"thickness", -1.5}}, "thickness must be > 0"},
        {{{"thickness", nan}}, "thickness must be a finite number"},
        {{{"thickness", inf}}, "thickness must be a finite number"},
        {{{"offset", inf}}, "offset must be a finite number"},
        {{{"z", nan}}, "z must be a finite number"},
        {{{"mount", "glued"}, {"on", "nowhere"}}, "mount must be 'fused' or 'posts'"},
        {{{"on", "sq"}}, "'on' must name an earlier tier"},
        {{{"on", "nowhere"}}, "'on' must name an earlier tier"},
        {{{"on", ""}}, "'on' must name an earlier tier"},
        {{{"on", "base.top"}}, "'on' must name an earlier tier"},
        {{{"hollow", {{"wall", 0}}}}, "hollow.wall must be > 0"},
        {{{"hollow", {{"top", -1}}}}, "hollow.top must be > 0"},
        {{{"hollow", {{"wall", nan}}}}, "hollow.wall must be a finite number"},
        {{{"thickness", 1.5}, {"hollow", {{"top", 1.0}}}, {"recess", {{"depth", 0.6}}}},
         "hollow.top must be less than the thickness"},
        {{{"rim", {{"width", 0}}}}, "rim.width must be > 0"},
        {{{"rim", {{"height", inf}}}}, "rim.height must be a finite number"},
        {{{"recess", {{"inset", 6}}}}, "recess.inset leaves no recess"},
        {{{"recess", {{"inset", -1}}}}, "recess.inset must be > 0"},
        {{{"recess", {{"depth", 0}}}}, "recess.depth must be > 0"},
        {{{"recess", {{"rim", {{"width", -0.3}}}}}}, "recess.rim.width must be > 0"},
        {{{"on", "base"}, {"mount", "posts"}, {"post_diameter", 0}}, "post_diameter must be > 0"},
        {{{"on", "base"}, {"mount", "posts"}, {"standoff", -1}}, "standoff must not be negative"},
        {{{"on", "base"}, {"standoff", nan}}, "standoff must be a finite number"},
    };
    for (const Case& c : cases) {
        // NaN and infinity print as null here, so the expected error text is what tells those
        // cases apart.
        SCOPED_TRACE(c.extra.dump());
        Build b;
        b.region("sq", {rect(-5, -5, 5, 5)});
        ASSERT_TRUE(b.run(R"({"op": "tier", "id": "base", "profile": "sq", "thickness": 2})"));
        // Taken after the base tier is built, so the checks below measure what the failing op
        // alone has done.
        const size_t bodies = b.ctx.bodies.size();
        const double baseTop = b.entity("base").faces.at("top").region.area();

        // Built as a value instead of being parsed from text, because JSON text cannot express NaN
        // or infinity.
        json op = {{"op", "tier"}, {"id", "t"}, {"profile", "sq"}, {"thickness", 2}};
        for (const auto& [key, value] : c.extra.items()) op[key] = value;
        EXPECT_FALSE(b.run(op));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.errors[0].at("op"), "t");
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        EXPECT_EQ(b.ctx.entities.count("t"), 0u);
        EXPECT_EQ(b.ctx.log.size(), 1u);
        // An exact comparison: a refused tier must not have covered the base or cut post holes
        // into it before it failed.
        EXPECT_EQ(b.entity("base").faces.at("top").region.area(), baseTop);
    }
}

TEST(TierOp, HollowBackLeavesWallsAndTopSlab) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 3,
                          "hollow": {"wall": 0.8, "top": 1}})"));
    EXPECT_TRUE(b.ctx.warnings.empty());
    ASSERT_EQ(b.ctx.bodies.size(), 1u);
    const Mesh& mesh = b.ctx.bodies[0].mesh;
    expectClosed(mesh);
    // The box less an 8.4 x 8.4 cavity open at the back, 2 high.
    EXPECT_NEAR(mesh.signedVolume(), 300 - 8.4 * 8.4 * 2, 1e-2);
    EXPECT_NEAR(mesh.bbox().min.z, 0, 1e-6);
    // The cut at z = 1 goes through the cavity, which reaches up to 2, so it meets an outer and an
    // inner outline.
    const std::vector<Mesh::SliceLoop> wall = mesh.slice(1);
    ASSERT_EQ(wall.size(), 2u);
    // Sorted by absolute area, so the test depends on neither the order of the loops nor their
    // sign.
    double outer = std::max(std::abs(wall[0].area), std::abs(wall[1].area));
    double inner = std::min(std::abs(wall[0].area), std::abs(wall[1].area));
    EXPECT_NEAR(outer, 100, 1e-3);
    EXPECT_NEAR(inner, 8.4 * 8.4, 1e-3);
    // At 2.5 the cut goes through the top slab, which is solid.
    ASSERT_EQ(mesh.slice(2.5).size(), 1u);
    // The wall ring from 0 to 2, then the slab from 2 to 3.
    ASSERT_EQ(b.ctx.bodies[0].breps.size(), 2u);
    EXPECT_TRUE(b.entity("t").hollow);

    // Round a hole the cavity keeps a wall too, and the shell stays closed.
    Build ring;
    Loop2 hole = rect(-2, -2, 2, 2);
    std::reverse(hole.begin(), hole.end());
    ring.region("o", {rect(-5, -5, 5, 5), hole});
    // The empty object takes the default wall of 0.8 and top of 1, so the cavity is again 2 high.
    ASSERT_TRUE(ring.run(R"({"op": "tier", "id": "t", "profile": "o", "thickness": 3, "hollow": {}})"));
    ASSERT_EQ(ring.ctx.bodies.size(), 1u);
    expectClosed(ring.ctx.bodies[0].mesh);
    // The wall round the hole is the 4 x 4 square grown by 0.8: 16 for the square, 4 * 4 * 0.8 =
    // 12.8 along its sides and four quarter circles of radius 0.8, together about 30.8. That
    // leaves a cavity of about 39.7. The tolerance below allows for arcs made of short straight
    // pieces.
    const double cavity = 8.4 * 8.4 - (16 + 4 * 4 * 0.8 + std::numbers::pi * 0.64);
    EXPECT_NEAR(ring.ctx.bodies[0].mesh.signedVolume(), 84 * 3 - cavity * 2, 0.05);
    EXPECT_EQ(ring.ctx.bodies[0].breps.size(), 3u);  // two wall rings, one slab
    EXPECT_TRUE(ring.entity("t").hollow);

    // An empty object hollows with the default wall and top.
    Build d;
    d.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(d.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 3, "hollow": {}})"));
    EXPECT_NEAR(d.ctx.bodies[0].mesh.signedVolume(), 300 - 8.4 * 8.4 * 2, 1e-2);
    EXPECT_TRUE(d.entity("t").hollow);
}

TEST(TierOp, StripNarrowerThanTwoWallsStaysSolid) {
    Build b;
    b.region("strip", {rect(0, 0, 20, 1.2)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "strip", "thickness": 2, "hollow": {}})"));
    // Two default walls need 1.6 and the strip is 1.2 wide, so no cavity remains. This is a
    // warning, not an error: the tier is built solid, with volume 20 * 1.2 * 2 = 48.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"profile is narrower than two walls; tier left solid"});
    ASSERT_EQ(b.ctx.bodies.size(), 1u);
    expectClosed(b.ctx.bodies[0].mesh);
    EXPECT_NEAR(b.ctx.bodies[0].mesh.signedVolume(), 48, 1e-3);
    EXPECT_EQ(b.ctx.bodies[0].breps.size(), 1u);
    EXPECT_FALSE(b.entity("t").hollow);
}

TEST(TierOp, RimStandsOnTheTopAndNarrowsThePave) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2, "rim": {}})"));
    ASSERT_EQ(b.ctx.bodies.size(), 2u);
    const MetalBody& rim = b.ctx.bodies[1];
    EXPECT_EQ(rim.name, "t rim");
    EXPECT_EQ(rim.op, "t");
    expectClosed(rim.mesh);
    // The default rim is 0.5 wide and 0.4 high, so the area inside it is 9 x 9 = 81 and the ring
    // takes the other 19.
    EXPECT_NEAR(rim.mesh.signedVolume(), (100 - 81) * 0.4, 1e-3);
    EXPECT_NEAR(rim.mesh.bbox().min.z, 2, 1e-6);
    EXPECT_NEAR(rim.mesh.bbox().max.z, 2.4, 1e-6);
    const Entity& t = b.entity("t");
    // Stones may go only inside the rim, so pave shrinks to 81 while top keeps the full 100.
    EXPECT_NEAR(t.faces.at("pave").region.area(), 81, 1e-6);
    EXPECT_NEAR(t.faces.at("top").region.area(), 100, 1e-6);
    // The rim stands above z1 but does not raise it.
    EXPECT_EQ(t.z1, 2);

    // No height: no body, the pave still narrowed.
    Build flat;
    flat.region("sq", {rect(-5, -5, 5, 5)});
    // A rim height of 0 is accepted, unlike a rim width of 0, which is an error.
    ASSERT_TRUE(flat.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2, "rim": {"height": 0}})"));
    EXPECT_EQ(flat.ctx.bodies.size(), 1u);
    EXPECT_NEAR(flat.entity("t").faces.at("pave").region.area(), 81, 1e-6);
}

TEST(TierOp, RecessCutsAPocketAndDropsTheBreps) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2, "recess": {"depth": 0.5}})"));
    ASSERT_EQ(b.ctx.bodies.size(), 1u);
    const MetalBody& body = b.ctx.bodies[0];
    expectClosed(body.mesh);
    // The default inset of 2 leaves a 6 x 6 pocket, which at 0.5 deep removes 18.
    EXPECT_NEAR(body.mesh.signedVolume(), 200 - 36 * 0.5, 1e-2);
    // A tier with a pocket is carried by its mesh alone, so code that reads breps has to expect
    // none.
    EXPECT_TRUE(body.breps.empty());
    const Entity& t = b.entity("t");
    // The pocket's 36 is taken out of both upper faces and becomes a face of its own at 2 - 0.5 =
    // 1.5.
    EXPECT_NEAR(t.faces.at("top").region.area(), 64, 1e-6);
    EXPECT_NEAR(t.faces.at("pave").region.area(), 64, 1e-6);
    const Face& pocket = t.faces.at("recess");
    EXPECT_NEAR(pocket.region.area(), 36, 1e-6);
    EXPECT_EQ(pocket.z, 1.5);
    EXPECT_EQ(pocket.facing, 1);

    // An empty recess object is no recess.
    Build none;
    none.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(none.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2, "recess": {}})"));
    // Unlike hollow and rim, where an empty object switches the feature on with its defaults,
    // recess needs at least one setting.
    EXPECT_EQ(none.entity("t").faces.count("recess"), 0u);
    EXPECT_EQ(none.ctx.bodies[0].breps.size(), 1u);
}

TEST(TierOp, RecessRimRunsAlongTheStep) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 2, "recess": {"rim": {}}})"));
    ASSERT_EQ(b.ctx.bodies.size(), 2u);
    const MetalBody& ring = b.ctx.bodies[1];
    EXPECT_EQ(ring.name, "t recess rim");
    expectClosed(ring.mesh);
    // The ring starts 0.01 below the tier's top at 2, so the two bodies overlap instead of merely
    // touching when they are united. It ends 0.15 above the top.
    EXPECT_NEAR(ring.mesh.bbox().min.z, 1.99, 1e-5);
    EXPECT_NEAR(ring.mesh.bbox().max.z, 2.15, 1e-5);
    // The pocket is 6 x 6 (inset 2.0) and 0.9 deep; the ring is 0.3 wide.
    const double ringArea = 24 * 0.3 + std::numbers::pi * 0.09;
    // The pocket's outline is 24 long, so a ring 0.3 wide has 7.2 along the sides plus four
    // rounded corners that make up one circle of radius 0.3. The height is 2.15 - 1.99 = 0.16.
    EXPECT_NEAR(ring.mesh.signedVolume(), ringArea * 0.16, 2e-3);
    const Entity& t = b.entity("t");
    EXPECT_NEAR(t.faces.at("recess").z, 1.1, 1e-12);
    // The ring also takes its area out of pave, but not out of top.
    EXPECT_NEAR(t.faces.at("pave").region.area(), 64 - ringArea, 1e-2);
    EXPECT_NEAR(t.faces.at("top").region.area(), 64, 1e-6);
    expectClosed(b.ctx.bodies[0].mesh);
}

TEST(TierOp, FusedTierStacksAndCoversTheTierBelow) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    b.region("small", {rect(-2, -2, 2, 2)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "base", "profile": "sq", "thickness": 3})"));
    // The z of 40 must be ignored: with 'on', the tier starts at the top of the base, 3.
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "up", "profile": "small", "thickness": 1, "z": 40, "on": "base"})"));
    EXPECT_EQ(b.entity("up").z0, 3);
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "raised", "profile": "small", "thickness": 1, "on": "base",
                          "standoff": 1.5})"));
    const Entity& raised = b.entity("raised");
    EXPECT_EQ(raised.z0, 4.5);
    EXPECT_EQ(raised.z1, 5.5);
    EXPECT_EQ(raised.base, 0);
    EXPECT_EQ(raised.part, 0);
    // An explicit null is not the same as leaving the standoff out. Left out, a fused tier sits
    // directly on the base; null takes the default gap of 0.8, so the tier starts at 3.8.
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "nulled", "profile": "small", "thickness": 1, "on": "base",
                          "standoff": null})"));
    EXPECT_NEAR(b.entity("nulled").z0, 3.8, 1e-12);
    // All three tiers cover the same 4 x 4 patch, which is taken away once: 100 - 16 = 84. The two
    // that stand off from the base cover it too.
    EXPECT_NEAR(b.entity("base").faces.at("top").region.area(), 84, 1e-6);
    EXPECT_NEAR(b.entity("base").faces.at("pave").region.area(), 84, 1e-6);
    // Fused tiers join the part of the tier below, so no further part is named.
    EXPECT_EQ(b.ctx.partNames, std::vector<std::string>{"base"});
    expectAllClosed(b.ctx);

    // Posts without a tier below: an ordinary tier of part 0.
    Build lone;
    lone.region("sq", {rect(-5, -5, 5, 5)});
    // Without a tier below, the mount is dropped with a warning and the tier is built as usual.
    ASSERT_TRUE(lone.run(R"({"op": "tier", "id": "t", "profile": "sq", "thickness": 1, "mount": "posts"})"));
    EXPECT_EQ(lone.warningTexts(), std::vector<std::string>{"mount 'posts' needs 'on'; ignored"});
    EXPECT_EQ(lone.entity("t").part, 0);
    EXPECT_EQ(lone.ctx.bodies.size(), 1u);
}

TEST(TierOp, WallLoopsFollowIslandsWithTheirHoles) {
    Build b;
    Loop2 hole = rect(-2, -2, 2, 2);
    std::reverse(hole.begin(), hole.end());
    b.region("two", {rect(-5, -5, 5, 5), hole, rect(10, -1, 12, 1)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "t", "profile": "two", "thickness": 1})"));
    const std::vector<WallLoop>& walls = b.entity("t").walls;
    ASSERT_EQ(walls.size(), 3u);
    std::vector<bool> outer;
    for (const WallLoop& w : walls) outer.push_back(w.outer);
    // An island's outer loop comes first, then its holes, then the next island.
    EXPECT_EQ(outer, (std::vector<bool>{true, false, true}));
    // The hole follows the outer loop of its own island.
    EXPECT_NEAR(std::abs(loopArea(walls[0].points)) - std::abs(loopArea(walls[1].points)), 84, 1e-6);
    expectAllClosed(b.ctx);
    EXPECT_NEAR(b.ctx.bodies[0].mesh.signedVolume(), 84 + 4, 1e-3);
}

TEST(TierOp, PostsRaiseASeparatePartOverSockets) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "base", "profile": "sq", "thickness": 2})"));
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "up", "profile": "sq", "thickness": 1, "on": "base",
                          "mount": "posts", "standoff": 1, "post_diameter": 0.8,
                          "posts": [[-3, 0], [3, 0]]})"));
    EXPECT_TRUE(b.ctx.warnings.empty());
    const Entity& up = b.entity("up");
    // The base is 2 thick and the standoff 1. As the first tier of a new part, it also has its
    // base at 3.
    EXPECT_EQ(up.z0, 3);
    EXPECT_EQ(up.base, 3);
    EXPECT_EQ(up.part, 1);
    EXPECT_EQ(b.ctx.partNames, (std::vector<std::string>{"base", "up"}));

    // The order is the lower tier, the upper tier, then its posts in the order they were given.
    ASSERT_EQ(b.ctx.bodies.size(), 4u);
    EXPECT_EQ(b.ctx.bodies[1].name, "up");
    for (size_t i = 2; i < 4; ++i) {
        const MetalBody& post = b.ctx.bodies[i];
        EXPECT_EQ(post.name, "up post");
        EXPECT_EQ(post.part, 1);
        expectClosed(post.mesh);
        const BoundingBox box = post.mesh.bbox();
        const double x = i == 2 ? -3 : 3;
        EXPECT_NEAR(box.min.x, x - 0.4, 1e-5);
        EXPECT_NEAR(box.max.x, x + 0.4, 1e-5);
        // The post reaches 0.5 down into the lower tier, whose top is at 2, and 0.3 up into the
        // upper one, which starts at 3.
        EXPECT_NEAR(box.min.z, 1.5, 1e-5);
        EXPECT_NEAR(box.max.z, 3.3, 1e-5);
    }

    ASSERT_EQ(b.ctx.seats.size(), 2u);
    const std::string key = b.ctx.seats[0].key;
    // Pairs of radius and height along the socket's profile. It is 0.03 wider than the post's
    // radius of 0.4, starts 0.05 below the post's foot at 1.5 and ends 0.2 above the lower tier's
    // top.
    EXPECT_EQ(key, "post_hole 0,1.45 0.43,1.45 0.43,2.2 0,2.2");
    ASSERT_EQ(b.ctx.profiles.count(key), 1u);
    // Both sockets share one stored profile through the key. They belong to part 0, the metal they
    // are cut from, though the upper tier's op made them.
    for (const PlacedProfile& s : b.ctx.seats) {
        EXPECT_EQ(s.key, key);
        EXPECT_EQ(s.part, 0);
        EXPECT_EQ(s.op, "up");
    }

    // Two 24-sided holes of radius 0.5 in the lower tier's faces.
    const double circle = 12 * 0.25 * std::sin(2 * std::numbers::pi / 24);
    for (const char* name : {"top", "pave"}) {
        const Face& f = b.entity("base").faces.at(name);
        EXPECT_EQ(f.region.paths.size(), 3u);
        EXPECT_NEAR(f.region.area(), 100 - 2 * circle, 1e-4);
    }

    ASSERT_EQ(b.ctx.partFootprints.count(1), 1u);
    // The second member is the height at which the raised part starts.
    EXPECT_EQ(b.ctx.partFootprints.at(1).second, 3);
    ASSERT_EQ(b.ctx.log.size(), 3u);
    // Compared as text, so a whole standoff has to be logged as 1 and not as 1.0. The entry for
    // the posts comes before the one for the tier itself.
    EXPECT_EQ(b.ctx.log[1].dump(), R"({"op":"up","part":1,"posts":2,"standoff":1})");
    EXPECT_EQ(b.ctx.log[2], json::parse(R"({"op": "up", "z": [3, 4], "area_mm2": 100})"));
    expectAllClosed(b.ctx);

    // A second tier on posts opens the next part.
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "top", "profile": "sq", "thickness": 1, "on": "up",
                          "mount": "posts"})"));
    EXPECT_EQ(b.entity("top").part, 2);
    // The tier below ends at 3 + 1 = 4, and the default standoff for posts is 0.8.
    EXPECT_NEAR(b.entity("top").z0, 4.8, 1e-12);
    EXPECT_EQ(b.ctx.partFootprints.size(), 2u);
}

TEST(TierOp, NoRoomForPostsStillBuildsTheTier) {
    Build b;
    b.region("sq", {rect(-5, -5, 5, 5)});
    b.region("tiny", {rect(0, 0, 1, 1)});
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "base", "profile": "sq", "thickness": 2})"));
    ASSERT_TRUE(b.run(R"({"op": "tier", "id": "up", "profile": "tiny", "thickness": 1, "on": "base",
                          "mount": "posts"})"));
    // A missing place for posts is only a warning: the tier still opens part 1, gets its footprint
    // and adds its one body.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"no room for posts under this tier"});
    EXPECT_EQ(b.ctx.log[1].dump(), R"({"op":"up","part":1,"posts":0,"standoff":0.8})");
    EXPECT_EQ(b.ctx.partFootprints.count(1), 1u);
    EXPECT_EQ(b.ctx.bodies.size(), 2u);
}

TEST(TierPosts, GivenPositionsAreTakenAsWrittenAndOddOnesSkipped) {
    const Region sq = regionFromPaths({rect(-5, -5, 5, 5)}, false);
    // Just [2, 3] and [-1, 0.5] are pairs of numbers. The others have three entries, are no list,
    // or hold a string; they are skipped without stopping the rest.
    const json given = json::parse(R"([[1, 2, 3], 5, [1, "a"], [2, 3], [-1, 0.5]])");
    const std::vector<Point2> p = tierPostPositions(sq, 0.5, &given);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].x, 2);
    EXPECT_EQ(p[0].y, 3);
    EXPECT_EQ(p[1].x, -1);
    EXPECT_EQ(p[1].y, 0.5);
    // Nothing usable in a non-empty list: no automatic spread either.
    const json junk = json::parse(R"([[1, 2, 3]])");
    EXPECT_TRUE(tierPostPositions(sq, 0.5, &junk).empty());
}

TEST(TierPosts, SpreadByAreaToTheEndsOfEachIsland) {
    // Area 100: two posts, in opposite corner cells of the square shrunk by 1.1.
    const Region sq = regionFromPaths({rect(-5, -5, 5, 5)}, false);
    // An empty list counts as no list at all and leads to the automatic spread, unlike a list
    // whose entries are all unusable.
    const json empty = json::array();
    const std::vector<Point2> two = tierPostPositions(sq, 0.5, &empty);
    ASSERT_EQ(two.size(), 2u);
    for (const Point2& p : two) {
        // The inset is the radius 0.5 plus 0.6, so positions reach at most 5 - 1.1 = 3.9 from the
        // middle.
        EXPECT_GT(std::abs(p.x), 3.5);
        EXPECT_LT(std::abs(p.x), 3.9);
        EXPECT_GT(std::abs(p.y), 3.5);
        EXPECT_LT(std::abs(p.y), 3.9);
    }
    // Opposite signs in both x and y mean that the posts are at opposite ends of a diagonal, not
    // side by side.
    EXPECT_LT(two[0].x * two[1].x, 0);
    EXPECT_LT(two[0].y * two[1].y, 0);

    // Area 500: ten posts, not eleven, all apart.
    const std::vector<Point2> ten = tierPostPositions(regionFromPaths({rect(0, 0, 50, 10)}, false), 0.5, nullptr);
    ASSERT_EQ(ten.size(), 10u);
    for (size_t i = 0; i < ten.size(); ++i)
        for (size_t j = i + 1; j < ten.size(); ++j) EXPECT_GT(std::hypot(ten[i].x - ten[j].x, ten[i].y - ten[j].y), 3);

    // Area 19: one post, near the middle.
    const std::vector<Point2> one = tierPostPositions(regionFromPaths({rect(0, 0, 3.8, 5)}, false), 0.5, nullptr);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, 1.9, 0.11);
    EXPECT_NEAR(one[0].y, 2.5, 0.11);

    // A band too narrow for radius + 0.6 still takes posts in the radius + 0.2 inset.
    Loop2 inside = rect(-4, -4, 4, 4);
    std::reverse(inside.begin(), inside.end());
    const Region band = regionFromPaths({rect(-5.5, -5.5, 5.5, 5.5), inside}, false);
    // The band is 1.5 wide. An inset of 0.4 + 0.6 on both sides needs 2.0 and leaves nothing,
    // while 0.4 + 0.2 needs 1.2 and leaves a strip 0.3 wide, from 4.6 to 4.9 out.
    const std::vector<Point2> ring = tierPostPositions(band, 0.4, nullptr);
    EXPECT_EQ(ring.size(), 2u);
    for (const Point2& p : ring) EXPECT_GT(std::max(std::abs(p.x), std::abs(p.y)), 4.5);

    // An island too small for any post gets none.
    EXPECT_TRUE(tierPostPositions(regionFromPaths({rect(0, 0, 1, 1)}, false), 0.5, nullptr).empty());
}

}  // namespace
}  // namespace gw
