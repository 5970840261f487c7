// Cluster layouts on the plan and on a dome, and the claw tests.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/settings/clusters.h"
#include "kernel/model/command_args.h"

namespace gw {
namespace {

using nlohmann::json;

// Lays rings of round stones on a plane or a dome and checks their counts, radii and gaps, then
// the wording of failed steps, the claw diameter and the tests a claw spot must pass. clusterRing
// gives spots as a radius and an angle, and domePoint turns them into points, with R = 0 for the
// plane. centreGap takes half of both sizes off the straight distance between two such points, so
// overlapping stones give a negative gap.
double centreGap(const ClusterSpot& a, const ClusterSpot& b, double R) {
    return distance(domePoint(R, a.radius, a.angle), domePoint(R, b.radius, b.angle)) - (a.size + b.size) / 2;
}

TEST(Clusters, DomePointStaysInThePlanFlatAndFollowsTheSphereOnADome) {
    const Point3 flat = domePoint(0, 3, std::numbers::pi / 2);
    EXPECT_NEAR(flat.y, 3, 1e-12);
    EXPECT_EQ(flat.z, 0);
    const double R = 10, r = 5;
    const Point3 p = domePoint(R, r, 0);
    // The top of the sphere is the origin and its centre lies R below. For R = 10 and r = 5 the
    // angle is 0.5, so z is 10(cos 0.5 - 1), about -1.22.
    EXPECT_LT(p.z, 0);
    // r along the sphere from the top: the angle at the sphere's centre is r/R.
    EXPECT_NEAR(std::acos((R + p.z) / R) * R, r, 1e-9);
}

TEST(Clusters, DefaultsLaySixRoundACentreOfTheirSize) {
    const ClusterLaid laid = clusterRing(0, 2, {ClusterRing{2, 0}}, 0.08);
    ASSERT_EQ(laid.spots.size(), 7u);
    ASSERT_EQ(laid.rings.size(), 1u);
    EXPECT_EQ(laid.rings[0]["count"], 6);
    const double radius = laid.rings[0]["radius"].get<double>();
    // Half the centre, half a ring stone and the gap make 1 + 1 + 0.08 = 2.08. Six points on a
    // circle lie one radius apart, so the ring stones keep the same 0.08 between themselves.
    EXPECT_NEAR(radius, 2.08, 0.002);
    EXPECT_NEAR(laid.outer, laid.spots[1].radius + 1, 1e-12);
    for (size_t i = 0; i < laid.spots.size(); ++i)
        for (size_t j = i + 1; j < laid.spots.size(); ++j) EXPECT_GE(centreGap(laid.spots[i], laid.spots[j], 0), 0.08 - 1e-6);
}

TEST(Clusters, ARingNeverHasFewerThanThreeAndNoCentreStartsAtHalfItsSize) {
    // One large centre and small ring stones: many; a tiny centre and big
    // ring stones: three at least.
    const ClusterLaid big = clusterRing(0, 0.2, {ClusterRing{5, 0}}, 0.08);
    // At 0.1 + 2.5 + 0.08 = 2.68 from the middle there is room for two 5 mm stones; three need a
    // radius of about 2.93 to keep the gap.
    EXPECT_EQ(big.rings[0]["count"], 3);
    const ClusterLaid none = clusterRing(0, 0, {ClusterRing{2, 0}}, 0.08);
    // Without a centre stone the spots are the ring's alone, so spot 0 is already a ring stone.
    EXPECT_EQ(none.spots.size(), size_t(none.rings[0]["count"].get<int>()));
    EXPECT_GE(none.spots[0].radius, 1.0);
}

TEST(Clusters, RingsOnADomeKeepTheirGapAlongTheSphere) {
    const ClusterLaid laid = clusterRing(8, 3, {ClusterRing{2, 0}, ClusterRing{1.5, 0}}, 0.1);
    ASSERT_EQ(laid.rings.size(), 2u);
    for (size_t i = 0; i < laid.spots.size(); ++i)
        for (size_t j = i + 1; j < laid.spots.size(); ++j) EXPECT_GE(centreGap(laid.spots[i], laid.spots[j], 8), 0.1 - 1e-6);
}

TEST(Clusters, ARingWithNoRoomWithin60mmIsReportedNotLaid) {
    // A given count of stones too big to sit round the centre within reach.
    try {
        // The centre would allow a radius of 36.08, but twelve stones 70.08 apart need 35.04 / sin
        // 15°, about 135 mm.
        clusterRing(0, 2, {ClusterRing{70, 12}}, 0.08);
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "cluster: the ring of 70.00 mm stones does not fit within 60 mm");
    }
}

TEST(Clusters, CheckStepPassesOkAndWordsFailures) {
    const json ok{{"ok", true}, {"ids", {"a"}}};
    // Comparing addresses shows that the caller's own object comes back, so it must outlive the
    // returned reference.
    EXPECT_EQ(&checkClusterStep(ok, "the cup"), &ok);
    struct Case {
        json result;
        std::string error;
    };
    // A result without an 'error' text is quoted whole.
    for (const Case& c : {Case{{{"ok", false}, {"error", "no curve"}}, "cluster: the cup: no curve"},
                          Case{{{"ok", false}}, "cluster: the stones: {\"ok\":false}"}}) {
        try {
            checkClusterStep(c.result, c.error.find("cup") != std::string::npos ? "the cup" : "the stones");
            FAIL();
        } catch (const cmd::CommandError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(Clusters, ClawDiameterWithinBoundsAndTheMinimumWinsWhenTheyCross) {
    EXPECT_NEAR(clusterClawDiameter(2), 0.84, 1e-12);
    EXPECT_NEAR(clusterClawDiameter(0.1), 0.45, 1e-12);
    EXPECT_NEAR(clusterClawDiameter(10), 1.2, 1e-12);
    // The least is 0.9 and the most 0.5. std::clamp is undefined for crossed bounds, so the order
    // in which they are applied matters.
    EXPECT_NEAR(clusterClawDiameter(10, 2.68, 0.9, 0.5), 0.9, 1e-12);
}

TEST(Clusters, ClawSpotsGripBiteAndKeepApart) {
    // Three stones of radius 1 in a triangle with 0.1 gaps.
    const double s = 2.1;
    ClusterClaws claws({{0, 0}, {s, 0}, {s / 2, s * std::sqrt(3.0) / 2}}, {1, 1, 1});
    // The triple has to be set before insideTriple and clearanceFromTriple are asked about it.
    claws.setTriple(0, 1, 2);
    const Point2 middle{s / 2, s * std::sqrt(3.0) / 6};
    EXPECT_TRUE(claws.insideTriple(middle));
    EXPECT_TRUE(claws.insideTriple({s / 2, 0}));  // on an edge
    EXPECT_FALSE(claws.insideTriple({s / 2, -0.5}));
    EXPECT_NEAR(claws.clearanceFromTriple(middle), s / std::sqrt(3.0) - 1, 1e-12);
    EXPECT_TRUE(claws.closeNeighbours(0, 1));

    EXPECT_FALSE(claws.clawSpot({10, 10}, 0, 0.8));   // touches nothing
    EXPECT_FALSE(claws.clawSpot({0.2, 0.0}, 0, 0.8)); // bites far too deep
    // An accepted spot is also stored. The middle is 2.1/√3 = 1.212 from the centres, 0.212 clear
    // of the stones, so a claw of radius 0.4 overlaps all three by 0.188.
    ASSERT_TRUE(claws.clawSpot(middle, 0, 0.8));
    EXPECT_EQ(claws.claws().back().stones, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(claws.clawSpot({middle.x + 0.1, middle.y}, 0, 0.8));  // crowds the first
    EXPECT_EQ(claws.claws().size(), 1u);
    EXPECT_EQ(claws.clawCounts(), (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace gw
