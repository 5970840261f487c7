// cluster: refusals before any change; the claws a setter would lay round a
// flower; a failed step taking the cup back out; and, once stones can be
// placed, the default flower on its domed cup as one undo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/clusters.h"
#include "kernel/jewelry/settings/cmd_cluster_claws.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/jewelry/cmd_ring_parts_env.h"

namespace gw::testing {
namespace {

using nlohmann::json;
using jewelry::ClawRules;
using jewelry::clawDiameterFor;
using jewelry::planClusterClaws;

// Checks the cluster command and the claw planner behind it. Refusals and a failing cup must leave
// modelState unchanged, while successful runs are measured through the result's ids, diameter and
// dome radius. The planner is tested without a model: Flower turns a clusterRing layout into flat
// centres and sizes, and planClusterClaws returns the claws with the indexes of the stones they
// hold. The environment is registered at namespace scope so that it is set up before the first
// test, and googletest owns and deletes it.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new RingPartsEnvironment);

TEST(ClusterCommand, RefusalsComeBeforeAnyChange) {
    Model model;
    // An unrelated box gives the model some content, so a rollback that cleared too much would
    // show as well.
    okOf(model, json{{"command", "box"}, {"corner", {20, 20, 0}}, {"size", {1, 1, 1}}});
    const std::string before = modelState(model);
    struct Case {
        json args;
        std::string error;
    };
    // Shared by three cases. A count of 2.9 is among them: it is refused like 2 and is not rounded
    // up to the allowed 3.
    const std::string ringCount = "a ring's 'count' must be 3 to 120 (or left out to fill it)";
    // A 'center_size' of 0 is valid by itself, but without 'rings' there is no size left to make
    // the flower from. The 0.5 case falls between that special 0 and the least real stone of 0.7.
    const Case cases[] = {
        {{{"normal", {0, 0, 0}}}, "'normal' has no length"},
        {{{"x", {0, 0, 2}}}, "'x' must not run along 'normal'"},
        {{{"gap", 1.5}}, "'gap' must be 0 to 1 mm"},
        {{{"gap", -0.1}}, "'gap' must be 0 to 1 mm"},
        {{{"center_size", 0.5}}, "'center_size' must be 0 (no centre stone) or 0.7 to 12 mm"},
        {{{"center_size", 13}}, "'center_size' must be 0 (no centre stone) or 0.7 to 12 mm"},
        {{{"rings", json::array()}}, "'rings' is a list of {size, count, phase}"},
        {{{"rings", 3}}, "'rings' is a list of {size, count, phase}"},
        {{{"rings", {{{"count", 5}}}}}, "each ring needs its stones' 'size' (mm)"},
        {{{"rings", {{{"size", 0.6}}}}}, "a ring's 'size' must be 0.7 to 12 mm"},
        {{{"rings", {{{"size", 1}, {"count", 1}}}}}, ringCount},
        {{{"rings", {{{"size", 1}, {"count", 2.9}}}}}, ringCount},
        {{{"rings", {{{"size", 1}, {"count", 121}}}}}, ringCount},
        {{{"center_size", 0}}, "give 'rings', or a 'center_size' for a flower (six stones its size round it)"},
        {{{"dome", 46}}, "'dome' must be 0 to 45 degrees"},
        {{{"thickness", 0.3}}, "'thickness' at least 0.4 mm, 'rim' not negative"},
        {{{"rim", -0.1}}, "'thickness' at least 0.4 mm, 'rim' not negative"},
        {{{"base", "plate"}}, "'base' is cup (a domed cup under the stones) or none (set them on 'on')"},
        {{{"base", "none"}}, "base none sets the stones on another piece: give its id as 'on'"},
    };
    for (const Case& c : cases) {
        json request = c.args;
        request["command"] = "cluster";
        EXPECT_EQ(failureOf(model, request), c.error) << c.args.dump();
        EXPECT_EQ(modelState(model), before);
    }
}

TEST(ClusterCommand, AFailedStepTakesTheEarlierStepsBackOut) {
    Model model;
    okOf(model, json{{"command", "box"}, {"corner", {20, 20, 0}}, {"size", {1, 1, 1}}});
    const std::string before = modelState(model);
    // A wall thicker than the dome's radius: the cup's cylinder, sphere and
    // their intersection are made before its inner sphere is refused.
    const std::string error = failureOf(model, json{{"command", "cluster"}, {"thickness", 20}});
    // The text after "cluster: " names the step that failed. What follows it is that step's own
    // reason, which the test leaves open.
    EXPECT_EQ(error.rfind("cluster: the cup: ", 0), 0u) << error;
    EXPECT_EQ(modelState(model), before);
    // The steps taken back must not be left for a redo.
    EXPECT_TRUE(model.redoStack.empty());
}

TEST(ClusterClaws, DiameterFollowsTheStoneWithinItsBounds) {
    const struct {
        ClawRules rules;
        double size, diameter;
    } cases[] = {
        {{}, 2, 0.84}, {{}, 0.5, 0.495}, {{}, 0.2, 0.45}, {{}, 5, 1.2},
        {{0.15, 1.5, -1, 1.2}, 2, 1.5},  // the least wins when the bounds cross
        {{0.15, 0.45, 0.6, 1.2}, 4, 0.6},
    };
    for (const auto& c : cases) EXPECT_NEAR(clawDiameterFor(c.rules, c.size), c.diameter, 1e-12) << c.size;
}

// A flower laid flat: the centre and six round it.
struct Flower {
    // Runs parallel to sizes, and index 0 is the centre stone. The stone numbers in a claw refer
    // to these positions.
    std::vector<Point2> centres;
    std::vector<double> sizes;
    Flower() {
        // A count of 0 fills the ring, here with six, and the dome radius of 0 keeps z at zero so
        // it can be dropped below.
        const ClusterLaid laid = clusterRing(0, 2, {ClusterRing{2, 0, 0, false}}, 0.08);
        for (const ClusterSpot& s : laid.spots) {
            const Point3 p = domePoint(0, s.radius, s.angle);
            centres.push_back({p.x, p.y});
            sizes.push_back(s.size);
        }
    }
};

TEST(ClusterClaws, AFlowerGetsAClawInEveryGapAndOnEveryOuterNotch) {
    const Flower flower;
    ASSERT_EQ(flower.centres.size(), 7u);
    const ClawRules rules;
    const ClusterClaws claws = planClusterClaws(flower.centres, flower.sizes, 0.08, rules);
    int junctions = 0, outer = 0;
    for (const ClusterClaw& claw : claws.claws()) {
        const double r = std::hypot(claw.at.x, claw.at.y);
        // A claw on three stones stands in the gap between the centre and two neighbours of the
        // ring, so stone 0 must be among them. Six ring stones leave six such gaps.
        if (claw.stones.size() == 3) {
            ++junctions;
            EXPECT_NE(std::find(claw.stones.begin(), claw.stones.end(), 0), claw.stones.end());
        }
        if (claw.outer) {
            ++outer;
            EXPECT_GT(r, 2.0);
        }
        // Each claw grips what it holds and bites nothing too deep.
        for (std::size_t i = 0; i < flower.centres.size(); ++i) {
            // How far the claw reaches over the stone's edge: its radius less its distance from
            // that edge, with 1 as the radius of the 2 mm stones. It is negative when they do not
            // touch.
            const double over = claw.diameter / 2 - (distance(claw.at, flower.centres[i]) - 1);
            // For a claw of 0.84 the first limit is 0.294.
            EXPECT_LE(over, std::max(0.35 * claw.diameter, rules.bite + 0.05) + 1e-9);
            const bool held = std::find(claw.stones.begin(), claw.stones.end(), int(i)) != claw.stones.end();
            // Checked both ways: a stone overlapped by 0.11 or more must be listed, and one
            // overlapped by less must not be.
            EXPECT_EQ(held, over >= 0.11 - 1e-9);
        }
    }
    EXPECT_EQ(junctions, 6);
    EXPECT_EQ(outer, 6);
    for (const int count : claws.clawCounts()) EXPECT_GE(count, 3);
    const auto& all = claws.claws();
    // Claws may overlap a little, down to 0.8 of the distance at which they would touch, which is
    // 0.672 for two of 0.84.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_GE(distance(all[i].at, all[j].at), 0.8 * (all[i].diameter + all[j].diameter) / 2 - 1e-9);
}

TEST(ClusterClaws, ALoneStoneIsClawedRoundItsOwnEdge) {
    // The stones are 10 mm apart, too far to share a claw, so both get three of their own. The
    // first claw is centred at 5 + 1 + 0.42 - 0.15 = 6.27, which makes it bite 0.15 into the
    // stone.
    const ClusterClaws claws = planClusterClaws({{5, 0}, {-5, 0}}, {2, 2}, 0.08, ClawRules{});
    ASSERT_EQ(claws.clawCounts().size(), 2u);
    EXPECT_EQ(claws.clawCounts()[0], 3);
    EXPECT_EQ(claws.clawCounts()[1], 3);
    // The first try points away from the cluster's centre.
    EXPECT_NEAR(claws.claws()[0].at.x, 5 + 1 + 0.84 / 2 - 0.15, 1e-9);
    EXPECT_NEAR(claws.claws()[0].at.y, 0, 1e-9);
}

// --- the whole command ----------------------------------------------------------

std::string blockOf(const Model& model, const json& id) {
    // The cast is unchecked, so the id must belong to a placed block, as stones and prongs do
    // here.
    const auto& ref = static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry);
    return blockName(model.model3dm(), ref.definition.toString());
}

TEST(ClusterCommand, TheDefaultFlowerOnADomedCupIsOneStep) {
    Model model;
    const json result = okOf(model, json{{"command", "cluster"}});
    EXPECT_EQ(result["stones"], 7);
    EXPECT_EQ(result["center_size"], 2.0);
    ASSERT_EQ(result["rings"].size(), 1u);
    EXPECT_EQ(result["rings"][0]["count"], 6);
    EXPECT_TRUE(result["dome_radius"].is_number());
    EXPECT_TRUE(result["not_held"].empty());
    EXPECT_EQ(model.component(result["id"])->attributes.name, "Cluster cup");
    EXPECT_GT(volumeOf(model, result["id"]), 0.5);
    // The cup: 1.0 mm thick under a dome of 12 degrees, its top touching the
    // frame's origin.
    const double R = result["dome_radius"], rho = result["diameter"].get<double>() / 2;
    // The angle from the top to the rim times R is the length along the dome. Less the rim it
    // should be 2.08 + 1 = 3.08, the ring's radius and half a stone. With 12 degrees, or 0.2094,
    // that puts R near 14.7.
    const double extent = std::asin(rho / R) * R - 0.1;  // less the rim, along the dome
    EXPECT_NEAR(extent, 3.08, 0.1);
    EXPECT_NEAR(extent / R, 12 * 3.14159265358979 / 180, 0.005);
    const BoundingBox cup = meshBox(model, result["id"]);
    // The cup hangs below the frame. Its lowest edge is where the inner sphere meets the rim, near
    // -1.37 for these sizes, deeper than the 1.0 thickness because the dome falls away.
    EXPECT_NEAR(cup.max.z, 0, 0.01);
    // A shell 1.0 mm thick between the two spheres, cut round at the rim.
    EXPECT_NEAR(cup.min.z, -R + std::sqrt((R - 1.0) * (R - 1.0) - rho * rho), 0.02);
    ASSERT_EQ(model.undoStack.size(), 1u);
    EXPECT_EQ(model.undoStack.back().label, "Cluster");
    for (const json& prong : result["prongs"]) EXPECT_EQ(blockOf(model, prong).find(" h1.20 "), std::string::npos);

    Model flat;
    // A dome of 0.5 degrees is accepted but built flat: the radius comes back null and the cup is
    // a plain disc from z = 0 down to -1.
    const json f = okOf(flat, json{{"command", "cluster"}, {"dome", 0.5}, {"seats", false}, {"crown", true}});
    EXPECT_TRUE(f["dome_radius"].is_null());
    const BoundingBox disc = meshBox(flat, f["id"]);
    EXPECT_NEAR(disc.max.z, 0, 0.01);
    EXPECT_NEAR(disc.min.z, -1.0, 0.01);
    EXPECT_NEAR(disc.max.x, f["diameter"].get<double>() / 2, 0.02);
    int crowned = 0;
    // Adds 1 for a block name with the crown height in it. The default run above must have none.
    for (const json& prong : f["prongs"]) crowned += blockOf(flat, prong).find(" h1.20 ") != std::string::npos;
    EXPECT_EQ(crowned, 6);
}

TEST(ClusterCommand, StonesFaceTheFramesNormalAwayFromTheOrigin) {
    Model model;
    // The frame lies away from the origin and is turned on its side, so a stone placed or faced by
    // the world axes would fail.
    const json result = okOf(model, json{{"command", "cluster"},
                                         {"at", {10, 0, 0}},
                                         {"normal", {1, 0, 0}},
                                         {"dome", 0},
                                         {"seats", false},
                                         {"rings", {{{"size", 1.5}, {"count", 8}}}}});
    EXPECT_EQ(result["stones"], 9);
    EXPECT_EQ(result["rings"][0]["count"], 8);
    for (const json& id : result["stone_ids"]) {
        const auto& ref = static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry);
        // Moving the origin gives the stone's position, while moving a vector applies the turn
        // without the shift.
        const Point3 p = ref.xform * Point3::origin();
        const Vector3 axis = ref.xform * Vector3{0, 0, 1};
        EXPECT_NEAR(p.x, 10, 0.2) << id;
        // Dividing out the length makes this a test of direction alone: 0.99 allows about 8
        // degrees from the normal, and a stone facing backwards gives a negative value.
        EXPECT_GT(axis.x, 0.99 * axis.length()) << id;
    }
}

}  // namespace
}  // namespace gw::testing
