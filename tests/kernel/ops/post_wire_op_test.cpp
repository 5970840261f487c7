/*
 * Builds small recipes in memory and checks the metal that the post and wire ops add to the build
 * context. Each test runs JSON ops through a build fixture, then reads back bodies, entities, log
 * records or error texts. The post tests need no earlier op, while the wire tests first need a
 * tier to stand on, which their fixture makes. Refused input must give exactly one error text and
 * leave the bodies as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/ops/post_op.h"
#include "kernel/ops/wire_op.h"
#include "kernel/regions/region_islands.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

json post(const json& extra) { return withMembers({{"id", "p"}, {"op", "post"}, {"z1", 3}}, extra); }

TEST(PostOp, StandsOnePostPerPointInTheMainPiece) {
    OpBuild b;
    // A part other than 0 is current here, so the check for part 0 below shows that posts do not
    // follow the current part.
    b.ctx.part = 2;
    ASSERT_TRUE(b.run(post({{"at", {{1, 2}, {-3, 0.5}}}, {"z0", 1}})));
    ASSERT_EQ(b.ctx.bodies.size(), 2u);
    for (const MetalBody& body : b.ctx.bodies) {
        EXPECT_EQ(body.part, 0);
        EXPECT_EQ(body.name, "p");
        EXPECT_EQ(body.breps.size(), 1u);
        EXPECT_GT(body.mesh.signedVolume(), 0);
    }
    // Centred on its point, 1.2 mm across, from z0 to z1.
    const Mesh& m = b.ctx.bodies[0].mesh;
    double lo = 1e9, hi = -1e9, far = 0;
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        lo = std::min<double>(lo, m.positions[3 * v + 2]);
        hi = std::max<double>(hi, m.positions[3 * v + 2]);
        // The farthest vertex from the first point (1, 2) gives the radius, so 0.6 stands for the
        // 1.2 mm diameter used when the recipe names none.
        far = std::max(far, std::hypot(m.positions[3 * v] - 1.0, m.positions[3 * v + 1] - 2.0));
    }
    EXPECT_NEAR(lo, 1, 1e-6);
    EXPECT_NEAR(hi, 3, 1e-6);
    EXPECT_NEAR(far, 0.6, 1e-6);
    EXPECT_EQ(b.ctx.entities.at("p").kind, "solid");

    // An empty list is valid input: the op succeeds and adds nothing.
    OpBuild none;
    ASSERT_TRUE(none.run(post({{"at", json::array()}})));
    EXPECT_TRUE(none.ctx.bodies.empty());
}

TEST(PostOp, ABadListAddsNoPostAtAll) {
    struct Case {
        json params;
        std::string error;
    };
    // Some lists start with a good point and go wrong at the second, so a post added before the
    // whole list was checked would show up as a body.
    const std::vector<Case> cases = {
        {{{"at", {{1, 2}, {3}}}}, "at must be a list of [x, y]"},
        {{{"at", "here"}}, "at must be a list of [x, y]"},
        {{{"at", {{1, 2}, {"a", 2}}}}, "at must be a list of [x, y]"},
        {{{"at", {{1, 2}}}, {"z1", 0}}, "z1 must be above z0"},
        {{{"at", {{1, 2}}}, {"diameter", 0}}, "'diameter' must be above 0"},
        {{{"at", {{1, 2}}}, {"z1", 1e9}}, "'z1' must be between -1000 and 1000 mm"},
        {{{"at", {{1e9, 2}}}}, "at must be a list of [x, y] between -1000 and 1000 mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        OpBuild b;
        EXPECT_FALSE(b.run(post(c.params)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_TRUE(b.ctx.bodies.empty());
    }
}

// The constructor uses EXPECT_TRUE because gtest's ASSERT macros return from the function, which a
// constructor does not allow.
struct WireBuild : OpBuild {
    WireBuild() {
        const json square = {{-4, -4}, {4, -4}, {4, 4}, {-4, 4}};
        EXPECT_TRUE(run(json{{"id", "sq"}, {"op", "polygon"}, {"points", square}}));
        EXPECT_TRUE(run(json{{"id", "t"}, {"op", "tier"}, {"profile", "sq"}, {"thickness", 2}}));
    }
};

json wire(const json& extra = json::object()) {
    return withMembers({{"id", "w"}, {"op", "wire"}, {"on", "t"}, {"inset", 0.8}}, extra);
}

TEST(WireOp, RaisesABandInsideTheOutlineWithFacesEitherSide) {
    WireBuild b;
    ASSERT_TRUE(b.run(wire()));
    const Entity& e = b.ctx.entities.at("w");
    const double zf = b.ctx.entities.at("t").faces.at("pave").z;
    EXPECT_NEAR(e.z0, zf - 0.2, 1e-12);
    EXPECT_NEAR(e.z1, zf + 0.3, 1e-12);
    // The wire runs from 0.6 to 1.0 mm inside the 8 mm square.
    EXPECT_NEAR(std::abs(e.profile.area()), 6.8 * 6.8 - 6.0 * 6.0, 0.05);
    // The inner edge lies 1.0 mm in, leaving a 6 mm square of area 36. The outer edge lies 0.6 mm
    // in, so the outside face is the 8 mm square less a 6.8 mm one.
    EXPECT_NEAR(std::abs(e.faces.at("inside").region.area()), 36, 0.05);
    EXPECT_NEAR(std::abs(e.faces.at("outside").region.area()), 64 - 6.8 * 6.8, 0.05);
    EXPECT_NEAR(e.faces.at("top").z, zf + 0.3, 1e-12);
    EXPECT_TRUE(e.faces.at("inside").onMetal);
    EXPECT_EQ(e.faces.at("inside").facing, 1);
    ASSERT_EQ(b.logOf("w").size(), 1u);
    // The logged length matches the outer edge, 4 x 6.8 = 27.2 mm; the centreline at inset 0.8
    // would give 4 x 6.4 = 25.6.
    EXPECT_NEAR(b.logOf("w")[0].at("length_mm").get<double>(), 27.2, 0.1);
    // A second wire nests inside the first.
    ASSERT_TRUE(b.run(json{{"id", "w2"}, {"op", "wire"}, {"on", "w.inside"}, {"inset", 0.8}}));
}

TEST(WireOp, RefusesWhatItCannotStandOn) {
    struct Case {
        json params;
        std::string error;
    };
    // An inset of 5 mm is more than the square's half width of 4 mm, so no outline is left to
    // follow.
    const std::vector<Case> cases = {
        {{{"on", "t.bottom"}}, "wire sits on upward faces (top/pave)"},
        {{{"inset", 5}}, "w: the wire falls outside the face (inset 5 mm)"},
        {{{"width", 0}}, "width and height must be > 0"},
        {{{"height", -0.1}}, "width and height must be > 0"},
        {{{"on", "nowhere"}}, "unknown reference 'nowhere'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        WireBuild b;
        // Counted after the fixture has built its tier, so the comparison below covers only what
        // the refused wire might add.
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(wire(c.params)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
    }
}

}  // namespace
}  // namespace gw
