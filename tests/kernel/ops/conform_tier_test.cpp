/*
 * Builds small recipes and checks head tiers whose `conform` member names a band: their walls are
 * cut to the band's radius, optionally lined, and the band can be trimmed inside them. Most tests
 * run ops one after another on a build context and then read its entities, bodies and error texts;
 * the one-piece test sends a whole recipe through `buildRecipe` instead. Order matters, because
 * the tier looks up both the band and its profile by id, so those ops run first. The finger axis
 * is y, so distances from it are taken over x and z.
 */
#include "kernel/ops/conform_tier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

// A size-7 band "s" and a 10 mm round head outline "c".
struct ConformBuild : OpBuild {
    // These are EXPECT and not ASSERT because a fatal gtest assertion returns from its function,
    // which a constructor does not allow. A failed op here therefore lets the test body go on.
    ConformBuild() {
        EXPECT_TRUE(run(json{{"id", "s"}, {"op", "ring_shank"}, {"size", 7}}));
        EXPECT_TRUE(run(json{{"id", "c"}, {"op", "shape"}, {"type", "circle"}, {"width", 10}}));
    }
    const Shank& shank() const { return *ctx.entities.at("s").shank; }
    // The pointer leads into `ctx.bodies`, and a later op may add or change bodies, so the tests
    // look a body up again after the run they want to examine.
    const MetalBody* body(const std::string& name) const {
        for (const MetalBody& b : ctx.bodies)
            if (b.name == name) return &b;
        return nullptr;
    }
};

// A head tier standing across the top of the band, from z 8 to 12.
json head(const json& conform, const json& extra = json::object()) {
    // `extra` is merged last and replaces members of the same name, which is how a test renames
    // the tier to "t2" or adds `hollow`.
    return withMembers({{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"z", 8}, {"thickness", 4}, {"conform", conform}},
                       extra);
}

// Covers an id nobody defined, an entity that is an outline and no band, and a value that is not a
// string. The same message is expected for each.
TEST(ConformTier, RefusesWhatIsNoShank) {
    for (const json& id : {json("nowhere"), json("c"), json(7)}) {
        SCOPED_TRACE(id.dump());
        ConformBuild b;
        // The band already has a body, so the count is compared with the one before the op and not
        // with zero.
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(head({{"shank", id}})));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"conform.shank must name a ring_shank"});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
    }
    // A tier that conforms to a band still does not count as a band itself. The single expected
    // error also shows that the first, valid head added none.
    ConformBuild b;
    ASSERT_TRUE(b.run(head({{"shank", "s"}})));
    EXPECT_FALSE(b.run(withMembers(head({{"shank", "t"}}), {{"id", "t2"}})));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"conform.shank must name a ring_shank"});
}

TEST(ConformTier, CutsAlongTheBandAndHandsItToTheWalls) {
    struct Case {
        json conform;
        double radius;  // from the shank
    };
    // The expected radii come from a separate build of the same band, since the case table needs
    // them before each case makes its own.
    ConformBuild probe;
    const double top = probe.shank().topRadius, inner = probe.shank().innerRadius;
    // Without `overlap` the walls sink 0.6 below the band's top, and a given overlap takes its
    // place. With `bore` true the cut goes to the inner radius whatever the overlap is: 3 changes
    // nothing. The string "true" does not switch `bore` on, so that case gets the default 0.6 and
    // no error.
    for (const Case& c : {Case{{{"shank", "s"}}, top - 0.6}, Case{{{"shank", "s"}, {"overlap", 1.0}}, top - 1.0},
                          Case{{{"shank", "s"}, {"bore", true}, {"overlap", 3}}, inner},
                          Case{{{"shank", "s"}, {"bore", "true"}}, top - 0.6}}) {
        SCOPED_TRACE(c.conform.dump());
        ConformBuild b;
        ASSERT_TRUE(b.run(head(c.conform)));
        EXPECT_TRUE(b.errorTexts().empty());
        const Entity& e = b.ctx.entities.at("t");
        // An empty list would let the loop below pass without checking a wall.
        ASSERT_FALSE(e.walls.empty());
        for (const WallLoop& w : e.walls) {
            EXPECT_NEAR(w.conformRadius, c.radius, 1e-12);
            EXPECT_EQ(w.shank, b.ctx.entities.at("s").shank);
        }
        // Nothing of the head is left within the radius of the finger axis.
        const MetalBody* body = b.body("t");
        ASSERT_NE(body, nullptr);
        // The cut head is held as a mesh alone, without breps.
        EXPECT_TRUE(body->breps.empty());
        double nearest = 1e9;
        for (std::size_t v = 0; v < body->mesh.vertexCount(); ++v)
            nearest = std::min(nearest, std::hypot<double>(body->mesh.positions[3 * v], body->mesh.positions[3 * v + 2]));
        EXPECT_GT(nearest, c.radius - 0.01);
        EXPECT_GT(body->mesh.signedVolume(), 0);
        // A solid head's faces stand on the band's top.
        EXPECT_NEAR(e.base, std::max(8.0, top + 0.3), 1e-12);
        // The head starts at z 8, yet its base is lifted to 0.3 above the band's top when that is
        // higher. The entity and its "top" face must carry the same height.
        EXPECT_NEAR(e.faces.at("top").base, e.base, 1e-12);
        EXPECT_EQ(e.part, b.ctx.entities.at("s").part);
        EXPECT_EQ(body->part, b.ctx.entities.at("s").part);
    }
}

TEST(ConformTier, ALinerIsPiercedUnlessItsRibsFillTheCells) {
    // The head runs from z 8 to 12, so a roof 1.0 thick has its underside at 11. The base checked
    // at the end lies another 0.3 lower, at 10.7.
    const json hollow = {{"wall", 0.8}, {"top", 1.0}};
    // With a rib as wide as the cell, 2.0 of 2.0, no window is left and the liner stays whole; a
    // rib of 0.5 leaves openings, so that head must hold less metal.
    ConformBuild plain, pierced;
    ASSERT_TRUE(plain.run(head({{"shank", "s"}, {"liner", {{"cell", 2.0}, {"rib", 2.0}}}}, {{"hollow", hollow}})));
    ASSERT_TRUE(pierced.run(head({{"shank", "s"}, {"liner", {{"cell", 2.0}, {"rib", 0.5}}}}, {{"hollow", hollow}})));
    // The streamed text is evaluated only when the check fails, so `front()` is not called on an
    // empty list.
    EXPECT_TRUE(plain.warningTexts().empty()) << plain.warningTexts().front();
    EXPECT_TRUE(pierced.warningTexts().empty()) << pierced.warningTexts().front();
    const double solid = plain.body("t")->mesh.signedVolume(), holed = pierced.body("t")->mesh.signedVolume();
    EXPECT_GT(solid, holed + 0.1);
    // A hollow head's faces rest on its roof.
    EXPECT_NEAR(plain.ctx.entities.at("t").base, 12.0 - 1.0 - 0.3, 1e-9);
}

// A lined hollow head on a band comes out as one piece of metal with no
// sealed pocket: its shells are the outer skin alone, whatever the outline.
TEST(ConformTier, ALinedHollowHeadIsOnePiece) {
    struct Case {
        json shape;
        double z;
        double thickness;
    };
    const std::vector<Case> cases = {
        {{{"type", "ellipse"}, {"width", 11.5}, {"height", 13.3}}, 8.5, 0.7},
        {{{"type", "heart"}, {"width", 11.5}, {"height", 13.3}}, 8.5, 0.7},
        {{{"type", "ellipse"}, {"width", 11.5}, {"height", 13.3}}, 8.5, 1.2},
        {{{"type", "heart"}, {"width", 10.9}, {"height", 13.3}}, 8.9, 0.7},
        {{{"type", "ellipse"}, {"width", 12.7}, {"height", 13.7}}, 7.7, 0.7},
        {{{"type", "circle"}, {"width", 10}}, 8.5, 0.7},
    };
    lendSettingAndPartOps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.dump() + " z " + std::to_string(c.z) + " liner " + std::to_string(c.thickness));
        const json recipe = {
            {"name", "lined head"},
            {"ops",
             {{{"id", "s"}, {"op", "ring_shank"}, {"size", 8}, {"width", 2.6}, {"width_top", 3.8}, {"thickness", 1.7},
               {"thickness_top", 1.9}},
              withMembers({{"id", "o"}, {"op", "shape"}}, c.shape),
              {{"id", "t"},
               {"op", "tier"},
               {"profile", "o"},
               {"z", c.z},
               {"thickness", 3.2},
               {"hollow", {{"wall", 0.8}, {"top", 1.0}}},
               {"conform", {{"shank", "s"}, {"liner", {{"thickness", c.thickness}}}}}}}}};
        json result;
        const std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(result.at("errors"), json::array());
        // Nothing was taken for a loose bit and removed.
        EXPECT_EQ(result.at("warnings"), json::array());
        ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
        testing::expectCheckPassed(result, "one_piece");
        // The head's own body is one skin, with no sealed pocket inside.
        ASSERT_EQ(doc->bodyMeshes.size(), 2u);
        // A sealed pocket would show up as a second shell, facing inward. One shell with positive
        // volume rules out both a pocket and a loose piece.
        const std::vector<Mesh> shells = doc->bodyMeshes[1].shells();
        ASSERT_EQ(shells.size(), 1u);
        EXPECT_GT(shells[0].signedVolume(), 0);
    }
}

TEST(ConformTier, RefusesLinerNumbersThatWouldNeverEnd) {
    struct Case {
        json liner;
        std::string error;
    };
    // A pitch of 0.01 puts about 1000 cells across a 10 mm head in one direction alone, far past
    // the window limit once rows are counted. The bound of 110 is ten times the head's 10 mm plus
    // 10.
    const std::vector<Case> cases = {
        {{{"cell", 0.01}, {"rib", 0.001}}, "'liner.cell' is too small for this head: over 20000 windows; give a larger cell"},
        {{{"rib", -1}}, "'liner.rib' must be 0 or more"},
        {{{"thickness", 0}}, "'liner.thickness' must be above 0"},
        {{{"cell", 1e300}},
         "'liner.cell' must be between -110 and 110 mm for the head (10 mm across; at most ten times its size plus 10 mm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.liner.dump());
        ConformBuild b;
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(head({{"shank", "s"}, {"liner", c.liner}}, {{"hollow", {{"wall", 0.8}, {"top", 1.0}}}})));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
    }
}

TEST(ConformTier, TrimmingTheShankRemovesItInsideTheHead) {
    ConformBuild b;
    // The volume is copied before the head runs, because trimming changes the band's own body.
    const double before = b.body("s")->mesh.signedVolume();
    ASSERT_TRUE(b.run(head({{"shank", "s"}, {"trim_shank", true}})));
    const MetalBody* band = b.body("s");
    EXPECT_LT(band->mesh.signedVolume(), before - 1);
    EXPECT_TRUE(band->breps.empty());
}

// A liner joined into a head's cut walls leaves faces thinner than a
// mesh's single precision: rounded, the head's mesh can cross itself where
// the double-precision body does not. The body keeps that solid for
// production (its mesh is that solid rounded), and so does a trimmed band.
TEST(ConformTier, ALinedHeadKeepsItsBodyInDoublePrecision) {
    OpBuild b;
    ASSERT_TRUE(b.run(json{{"id", "s"}, {"op", "ring_shank"}, {"size_eu", 57}, {"width", 2.6}, {"width_top", 3.8},
                           {"thickness", 1.8}, {"dome", 0}}));
    ASSERT_TRUE(b.run(json{{"id", "c"}, {"op", "shape"}, {"type", "polygon"}, {"width", 9.8}, {"sides", 8},
                           {"corner_radius", 0.8}}));
    // The head is solid here, without `hollow`. Trimming is on so that the band goes through the
    // same cut and can be checked beside the head.
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"z", 8.5}, {"thickness", 3.1},
                           {"conform", {{"shank", "s"}, {"liner", {{"thickness", 0.7}}}, {"trim_shank", true}}}}));
    for (const char* name : {"t", "s"}) {
        SCOPED_TRACE(name);
        const MetalBody* body = nullptr;
        for (const MetalBody& m : b.ctx.bodies)
            if (m.name == name) body = &m;
        ASSERT_NE(body, nullptr);
        ASSERT_TRUE(body->exact);
        ASSERT_TRUE(body->exact->ok());
        EXPECT_FALSE(body->exact->crossesItself());
        // Positions and indices are compared exactly, without tolerance: the stored mesh must be
        // this very rounding, down to the vertex order.
        const Mesh rounded = body->exact->mesh();
        EXPECT_EQ(rounded.positions, body->mesh.positions);
        EXPECT_EQ(rounded.indices, body->mesh.indices);
    }
}

TEST(ConformTier, SideStonesBuriedInTheShankAreSkipped) {
    // The head's walls run down into the band: no side stone may sit where
    // the band covers the wall, in either layout.
    for (const char* layout : {"rows", "hex", "fill"}) {
        SCOPED_TRACE(layout);
        ConformBuild b;
        ASSERT_TRUE(b.run(head({{"shank", "s"}})));
        ASSERT_TRUE(b.run(json{{"id", "p"}, {"op", "pave_sides"}, {"of", "t"}, {"size", 1.0}, {"layout", layout}}));
        const Shank& shank = b.shank();
        std::size_t stones = 0;
        for (const Stone& s : b.ctx.doc.stones) {
            if (s.op != "p") continue;
            ++stones;
            const Point3 c = s.frame.apply(Point3::origin());
            // The stone's own z axis, turned by its frame, points out of the wall. Its origin sits
            // 0.12 below the surface, so stepping back along the axis finds the wall.
            const Vector3 n = s.frame.apply(Vector3{0, 0, 1});
            // The place on the wall the stone was set at.
            const Point3 wall = c + n * 0.12;
            Point3 q;
            Vector3 nn, tt;
            // The angle is measured from +z about the finger axis, so the top of the band is at 0.
            // Where the sampler finds no band surface at that y, there is nothing to be buried in
            // and the stone passes. Otherwise the wall point may lie at most 0.25 + 0.12 = 0.37
            // inside the band's outer surface.
            if (shank.sampler.outer(std::atan2(wall.x, wall.z), wall.y, q, nn, tt)) {
                EXPECT_GE(std::hypot(wall.x, wall.z), std::hypot(q.x, q.z) - 0.25 - 0.12) << wall.x << " " << wall.y << " " << wall.z;
            }
        }
        // Guards against a layout that sets no stones and so passes the loop unchecked.
        EXPECT_GT(stones, 0u);
    }
}

}  // namespace
}  // namespace gw
