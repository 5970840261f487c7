/*
 * Runs the head op in a recipe build, mostly on a size-7 shank, and reads back what it leaves in
 * the context: the "halo_base" face with its claw positions, the prong records, the claw and rail
 * bodies, the log and the messages. The shank has to run first, because the default head stands on
 * id "s". Accepted heads are checked for where their claws, stone and rails end up; refused ones
 * are checked for their exact error and for leaving no trace in the context.
 */
#include "kernel/ops/head_op.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/ops/ring_shank.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

constexpr double kPi = std::numbers::pi;

struct HeadBuild : OpBuild {
    // A size-7 band, 2.5 mm wide, under id "s".
    void ring(const json& extra = json::object()) {
        ASSERT_TRUE(run(withMembers({{"id", "s"}, {"op", "ring_shank"}, {"size", 7}}, extra)));
    }
    // Both lookups use at(), which throws when the head was not built, so tests assert the run
    // before calling this. The reference points into the build and must not outlive it.
    const Face& base() const { return ctx.entities.at("h").faces.at("halo_base"); }
    // Claws all share the name "h claw" and rails the name "h rail", so counting by name gives the
    // number of each.
    int bodies(const std::string& name) const {
        int n = 0;
        for (const MetalBody& b : ctx.bodies) n += b.name == name;
        return n;
    }
};

// Members in `extra` replace these. Setting "on" to null keeps the key with a null value, which
// the op accepts as no shank; an empty string is refused instead.
json head(const json& extra = json::object()) {
    return withMembers({{"id", "h"}, {"op", "head"}, {"on", "s"}, {"size", 6.5}}, extra);
}

// Claw angles round the stone's own centre, in degrees from +X.
std::vector<double> clawDegrees(const Face& f) {
    std::vector<double> out;
    for (const Point2& c : f.claws) {
        double a = std::atan2(c.y - f.stoneCentre.y, c.x - f.stoneCentre.x) * 180 / kPi;
        // atan2 gives -180 to 180, so the lower half is moved up: a claw straight along -Y comes
        // out as -90 and becomes 270.
        if (a < 0) a += 360;
        out.push_back(a);
    }
    return out;
}

TEST(HeadOp, ClawsStandWhereTheCutAndCountPutThem) {
    struct Case {
        json params;
        std::vector<double> degrees;
    };
    // Six claws start at 90 degrees and step by 60, so the last one, 390, reads as 30. Counts of 2
    // and 0 are raised to three claws. A princess cut keeps its four corner claws whatever the
    // count, and explicit angles override the count altogether.
    const std::vector<Case> cases = {
        {json::object(), {45, 135, 225, 315}},
        {{{"claws", 6}}, {90, 150, 210, 270, 330, 30}},
        {{{"claws", 2}}, {90, 210, 330}},
        {{{"claws", 0}}, {90, 210, 330}},
        {{{"cut", "princess"}, {"claws", 6}}, {45, 135, 225, 315}},
        {{{"claw_angles", {0, 180}}, {"claws", 6}}, {0, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        HeadBuild b;
        b.ring();
        ASSERT_TRUE(b.run(head(c.params)));
        const std::vector<double> got = clawDegrees(b.base());
        ASSERT_EQ(got.size(), c.degrees.size());
        // Compared index by index, so the order of the claws is fixed too and not only the set of
        // angles.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.degrees[i], 1e-6) << i;
        EXPECT_EQ(b.ctx.doc.prongs.size(), c.degrees.size());
        EXPECT_EQ(b.bodies("h claw"), static_cast<int>(c.degrees.size()));
        // The prong records list the claws in the face's order.
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(b.ctx.doc.prongs[i].base.x, b.base().claws[i].x, 1e-12);
            EXPECT_NEAR(b.ctx.doc.prongs[i].base.y, b.base().claws[i].y, 1e-12);
        }
    }
}

TEST(HeadOp, ClawDiameterFollowsTheStone) {
    struct Case {
        double size;
        double given;
        double diameter;
    };
    // A given diameter of 0 means it is worked out from the stone: 8 mm gives 1.04, which is 0.13
    // of the size, while the same share of 5 mm would be 0.65 and the result is 0.8 instead. A
    // diameter above 0 is used as it stands.
    for (const Case& c : {Case{5, 0, 0.8}, Case{8, 0, 1.04}, Case{6, 0.9, 0.9}}) {
        SCOPED_TRACE(c.size);
        HeadBuild b;
        b.ring();
        ASSERT_TRUE(b.run(head({{"size", c.size}, {"claw_diameter", c.given}})));
        EXPECT_NEAR(b.base().clawDiameter, c.diameter, 1e-12);
        EXPECT_NEAR(b.ctx.doc.prongs.at(0).diameter, c.diameter, 1e-12);
    }
}

TEST(HeadOp, StandsOnTheShankAndLeavesItsFace) {
    HeadBuild b;
    b.ring();
    ASSERT_TRUE(b.run(head()));
    const double top = b.ctx.entities.at("s").shank->topRadius;
    const Face& f = b.base();
    // The girdle sits at the default height of 2.2 mm above the top of the shank.
    EXPECT_NEAR(f.z, top + 2.2, 1e-12);
    EXPECT_NEAR(f.base, top, 1e-12);
    EXPECT_EQ(f.stoneCut, "round");
    EXPECT_EQ(f.stoneSize, 6.5);
    EXPECT_FALSE(f.onMetal);
    ASSERT_EQ(b.ctx.doc.stones.size(), 1u);
    // Row 2, column 3 of the frame matrix is the z of the stone's origin, which lies at girdle
    // height.
    EXPECT_NEAR(b.ctx.doc.stones[0].frame.m[2][3], top + 2.2, 1e-9);
    EXPECT_EQ(b.bodies("h rail"), 1);
    // The 6.5 mm stone overhangs a 2.5 mm band: auto bends its claws onto it.
    const std::vector<json> log = b.logOf("h");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("claws"), 4);
    EXPECT_EQ(log[0].at("bent_claws"), 4);
    EXPECT_EQ(log[0].at("stone"), "round 6.5 mm");
    // The wider tolerance leaves room for a logged value rounded to two decimals.
    EXPECT_NEAR(log[0].at("girdle_z").get<double>(), top + 2.2, 0.005);
    EXPECT_GT(log[0].at("carats_estimate").get<double>(), 0.9);
    EXPECT_EQ(b.ctx.entities.at("h").shank, nullptr);
}

TEST(HeadOp, WithoutAShankStandsOnTheFloorWithStraightClaws) {
    HeadBuild b;
    ASSERT_TRUE(b.run(withMembers(head(), {{"on", nullptr}})));
    EXPECT_NEAR(b.base().z, 2.2, 1e-12);
    // With no shank the girdle height is measured from z = 0, and the head reaches 0.6 mm below
    // that floor.
    EXPECT_EQ(b.ctx.entities.at("h").z0, -0.6);
    // The key is absent from the record when no claw is bent; it is not logged as 0.
    EXPECT_EQ(b.logOf("h").at(0).count("bent_claws"), 0u);
    EXPECT_EQ(b.bodies("h rail"), 1);
}

TEST(HeadOp, BentClawsLandOnABandShiftedAlongTheFinger) {
    // A band whose top is moved 1 mm along +Y: the claws' feet must land on
    // it, not on where an unshifted band would be.
    HeadBuild b;
    b.ring({{"center_top", 1.0}});
    ASSERT_TRUE(b.run(head({{"claw_style", "bent"}})));
    double lo = 0, hi = 0;
    // Angle 0 is the top of the ring. For a 2.5 mm band moved by 1 mm the range is about -0.25 to
    // 2.25 along Y, where an unshifted one would give -1.25 to 1.25.
    b.ctx.entities.at("s").shank->sampler.bandRange(0, lo, hi);
    for (const MetalBody& body : b.ctx.bodies) {
        if (body.name != "h claw") continue;
        // The foot is the lowest point of the tube.
        float minZ = 1e9f, footY = 0;
        // Positions are stored flat as x, y, z triples, so 3 * v + 1 is the y and 3 * v + 2 the z
        // of vertex v.
        for (std::size_t v = 0; v < body.mesh.vertexCount(); ++v)
            if (body.mesh.positions[3 * v + 2] < minZ) {
                minZ = body.mesh.positions[3 * v + 2];
                footY = body.mesh.positions[3 * v + 1];
            }
        EXPECT_GE(footY, lo);
        EXPECT_LE(footY, hi);
    }
}

TEST(HeadOp, TheCuletWarningNamesTheHeightNeeded) {
    HeadBuild b;
    b.ring();
    // A height of 1.0 with a culet about 3 mm deep puts the tip 2 mm under the shank's top. The
    // height asked for, 3.2, clears that depth by a small margin.
    ASSERT_TRUE(b.run(head({{"height", 1.0}})));
    // The culet lies 6.5 x (girdle + pavilion), about 3 mm, below the girdle.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{
                                    "h: the culet sits 2 mm below the top of the shank; raise height to at least 3.2"});
}

// Straight claws of a stone wider than the band stand beside it and would
// cast loose: the op says how many, and that auto or bent claws land them.
// Claws that stand on the band are not mentioned.
TEST(HeadOp, StraightClawsThatMissTheBandAreNamed) {
    // At 45 degrees, a claw near the 3.25 mm radius of the stone stands about 2.3 mm off the
    // middle of the band. That is past the 1.25 mm half width of the default band but within the
    // 3.5 mm of a 7 mm one.
    struct Case {
        json band, extra;
        std::vector<std::string> warnings;
    } cases[] = {
        {json::object(),
         {{"claw_style", "straight"}},
         {"h: 4 straight claws miss the band and would cast loose; set claw_style to \"auto\" or \"bent\" to land "
          "them on the band"}},
        {{{"width", 7}}, {{"claw_style", "straight"}}, {}},
        {json::object(), {{"claw_style", "auto"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump() + " on " + c.band.dump());
        HeadBuild b;
        b.ring(c.band);
        // The height of 3.2 keeps the culet warning away, which would otherwise break the exact
        // comparison of the warning list.
        ASSERT_TRUE(b.run(head(withMembers({{"height", 3.2}}, c.extra))));
        EXPECT_EQ(b.warningTexts(), c.warnings);
    }
}

// On a knife-edge band the outside falls away across the finger: a
// straight claw standing off the ridge still reaches into the band where it
// stands, deep enough to be cast with it.
TEST(HeadOp, StraightClawsReachIntoAKnifeEdgeBand) {
    HeadBuild b;
    b.ring({{"width_top", 8.6}, {"knife", 0.5}});
    ASSERT_TRUE(b.run(head({{"cut", "princess"}, {"size", 6.1}, {"height", 4.7}, {"claw_style", "straight"}})));
    const Shank& shank = *b.ctx.entities.at("s").shank;
    int claws = 0;
    for (const MetalBody& body : b.ctx.bodies) {
        if (body.name != "h claw") continue;
        ++claws;
        const BoundingBox box = body.mesh.bbox();
        // A straight claw is upright, so the middle of its bounding box gives the place where it
        // stands.
        const double x = (box.min.x + box.max.x) / 2, y = (box.min.y + box.max.y) / 2;
        Point3 p;
        Vector3 n, t;
        // asin turns the claw's x into the angle round the ring at which the outer surface is
        // sampled. It needs x to be no larger than the top radius, which holds for a 6.1 mm stone
        // on a size-7 ring.
        ASSERT_TRUE(shank.sampler.outer(std::asin(x / shank.topRadius), y, p, n, t));
        EXPECT_LT(box.min.z, p.z - 0.5) << "claw at " << x << ", " << y;
    }
    // Without this count the test would pass with no claw body found, since the loop would check
    // nothing.
    EXPECT_EQ(claws, 4);
}

TEST(HeadOp, RefusesWhatItCannotHold) {
    struct Case {
        json params;
        std::string error;
    };
    // The height limit comes from the stone: 10 x 6.5 + 10 = 75 mm either way. The list of angles
    // holds 25 entries, one more than allowed.
    const std::vector<Case> cases = {
        {{{"cut", "rose"}}, "unknown cut 'rose'"},
        {{{"on", "nowhere"}}, "'on' must name a ring_shank"},
        {{{"on", ""}}, "'on' must name a ring_shank"},
        {{{"size", 0}}, "'size' must be above 0"},
        {{{"size", -3}}, "'size' must be above 0"},
        {{{"size", 1e300}}, "'size' must be 50 mm or less"},
        {{{"claws", 1e9}}, "'claws' must be 24 or less"},
        {{{"claw_angles", json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       22, 23, 24})}},
         "'claw_angles' takes at most 24 angles"},
        {{{"claw_diameter", -1}}, "'claw_diameter' must be 0 or more"},
        {{{"height", 1e300}},
         "'height' must be between -75 and 75 mm for the stone (6.5 mm across; at most ten times its size plus 10 mm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        HeadBuild b;
        b.ring();
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(head(c.params)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        // The shank brings no stones or prongs, so both lists have to be empty and not merely
        // unchanged.
        EXPECT_TRUE(b.ctx.doc.stones.empty());
        EXPECT_TRUE(b.ctx.doc.prongs.empty());
        EXPECT_EQ(b.ctx.entities.count("h"), 0u);
    }
}

TEST(HeadOp, ACentreStoneInAnotherOpsStonesIsRefused) {
    HeadBuild b;
    b.ring();
    ASSERT_TRUE(b.run(head()));
    // The same head at the same place under a new id, so the two centre stones coincide. The stone
    // and four prongs counted below belong to the first head.
    EXPECT_FALSE(b.run(withMembers(head(), {{"id", "h2"}})));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{
                                  "the centre stone overlaps a stone of 'h'; move the head with 'at' or run it before that op"});
    EXPECT_EQ(b.ctx.doc.stones.size(), 1u);
    EXPECT_EQ(b.ctx.doc.prongs.size(), 4u);
}

TEST(HeadOp, RailsAreCountedAndKeptOffTheShank) {
    // `rails` is the number of rail bodies expected, which can be lower than the number asked for:
    // a rail that would reach the shank is left out and the op still succeeds. So 3 give 2 at a
    // height of 3.2, and 2 give 1 at the default 2.2.
    struct Case {
        json params;
        int rails;
    };
    // At the default height the second rail would dip onto the shank.
    for (const Case& c : {Case{{{"rails", 3}, {"height", 3.2}}, 2}, Case{{{"rails", 0}}, 0}, Case{{{"rails", 2}}, 1}}) {
        SCOPED_TRACE(c.params.dump());
        HeadBuild b;
        b.ring();
        ASSERT_TRUE(b.run(head(c.params)));
        EXPECT_EQ(b.bodies("h rail"), c.rails);
    }
}

}  // namespace
}  // namespace gw
