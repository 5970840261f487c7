/*
 * Checks how beads are placed round stones set on a flat plate, from the rules read out of JSON to
 * a whole run. A Field holds the plate, the stones and the RingBeads under test, and the tests
 * either call single steps on it or let run do them all. Neighbours have to be found before hole
 * candidates are sought, and again after a stone is added. Candidates gather in cands, which
 * merging rewrites and the hold test reads, so some tests fill that list by hand.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/model/command_args.h"
#include "kernel/stones/setting_records.h"

namespace gw::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// A flat plate z = 0 over [-20, 20]², with edges when asked.
std::vector<RingFace> plate(std::vector<std::pair<Point3, Point3>> edges = {}) {
    Mesh m;
    m.addVertex(-20, -20, 0), m.addVertex(20, -20, 0), m.addVertex(20, 20, 0), m.addVertex(-20, 20, 0);
    // Both triangles run counter-clockwise seen from above, so their normals point along +z like
    // the stones' normals.
    m.addTri(0, 1, 2);
    m.addTri(0, 2, 3);
    std::vector<RingFace> faces(1);
    faces[0].build(0, m, Point3(0, 0, -10), std::move(edges));
    return faces;
}

struct Field {
    std::vector<RingFace> faces;
    RingBeads beads;
    explicit Field(std::vector<RingFace> f = plate()) : faces(std::move(f)) {
        // The pointer refers to this object's own vector. A copied or moved Field would still
        // point at the faces of the old one.
        beads.faces = &faces;
        // With no look named the default rules apply. The 0.1 and 0.05 come back as gap and
        // girdleHeight, as the Rules test shows.
        beads.rules = prongLook(nlohmann::json::object(), 0.1, 0.05, 0.8);
    }
    // Each call appends to ring and stones together, so one index means the same stone in both.
    // The size is the full width: 1.0 gives a radius of 0.5.
    void add(double x, double y, double size = 1.0) {
        RS r;
        r.point = Point3(x, y, 0);
        r.normal = Vector3(0, 0, 1);
        r.radius = size / 2;
        r.face = 0;
        beads.ring.push_back(r);
        beads.stones.push_back(makeStone("round", 1, size, frameXform(r.point, r.normal, {1, 0, 0}), "pave"));
    }
};

TEST(ProngLook, Rules) {
    const ProngParams fine = prongLook({{"look", "fine"}}, 0.1, 0.05, 1.0);
    EXPECT_DOUBLE_EQ(fine.ratio, 0.4);
    EXPECT_DOUBLE_EQ(fine.minDiameter, 0.3);
    EXPECT_DOUBLE_EQ(fine.heightRatio, 0.2);
    EXPECT_DOUBLE_EQ(fine.minBite, 0.12);
    EXPECT_DOUBLE_EQ(fine.maxBite, 0.25);
    EXPECT_DOUBLE_EQ(fine.bite, 0.18);
    EXPECT_DOUBLE_EQ(fine.gap, 0.1);
    EXPECT_DOUBLE_EQ(fine.girdleHeight, 0.05);
    EXPECT_NEAR(fine.outlineFactor, 1.02 - 0.02 * 2 / std::tan(0.7112216701876892), 1e-12);
    // front() needs a list that is not empty. A first size of at least 1.0 and ascending order
    // together put the whole list at 1.0 or above.
    ASSERT_FALSE(fine.shrinkSizes.empty());
    EXPECT_GE(fine.shrinkSizes.front(), 1.0 - 1e-9);
    EXPECT_TRUE(std::is_sorted(fine.shrinkSizes.begin(), fine.shrinkSizes.end()));
    // A diameter in the settings replaces the fine look's minimum of 0.3, but the 0.4 asked for
    // comes out as 0.5.
    EXPECT_DOUBLE_EQ(prongLook({{"look", "fine"}, {"diameter", 0.4}}, 0.1, 0.05, 1.0).minDiameter, 0.5);
    // No look is named, so these are the default's values. The bite of 0.5 is cut back to 0.35.
    const ProngParams bold = prongLook({{"bite", 0.5}}, 0.1, 0.05, 1.0);
    EXPECT_DOUBLE_EQ(bold.ratio, 0);
    EXPECT_DOUBLE_EQ(bold.heightRatio, 0.28);
    EXPECT_DOUBLE_EQ(bold.bite, 0.35);
    EXPECT_DOUBLE_EQ(bold.opposite, 140);
    // An unknown word and a value that is no string must give the same message, not a JSON type
    // error.
    for (const nlohmann::json& bad : {nlohmann::json{{"look", "thin"}}, nlohmann::json{{"look", 3}}}) {
        try {
            prongLook(bad, 0.1, 0.05, 1.0);
            ADD_FAILURE() << bad.dump();
        } catch (const cmd::CommandError& e) {
            EXPECT_STREQ(e.what(), "prongs 'look' must be bold or fine");
        }
    }
    // Two is raised to 3, 5.7 loses its fraction, and a missing setting gives 4.
    EXPECT_EQ(RingBeads::gripsTarget({{"grips", 2}}), 3);
    EXPECT_EQ(RingBeads::gripsTarget({{"grips", 5.7}}), 5);
    EXPECT_EQ(RingBeads::gripsTarget(nlohmann::json::object()), 4);
}

TEST(RingBeads, HoleCandidateAtTheCircumcentre) {
    Field f;
    f.add(0, 0);
    f.add(1.1, 0);
    f.add(0.55, 1.1 * std::sqrt(3.0) / 2);
    f.beads.findNeighbours();
    f.beads.holeCandidates();
    ASSERT_EQ(f.beads.cands.size(), 1u);
    const RingBeads::Cand& c = f.beads.cands[0];
    EXPECT_NEAR(c.at.x, 0.55, 1e-9);
    EXPECT_NEAR(c.at.y, 1.1 / (2 * std::sqrt(3.0)), 1e-9);
    EXPECT_EQ(c.stones, (std::vector<int>{0, 1, 2}));
    // The three stones form an equilateral triangle of side 1.1, whose corners lie 1.1 / sqrt(3) =
    // 0.635 from the centre. Less the stone radius 0.5, that leaves 0.135.
    EXPECT_NEAR(c.clearance, 1.1 / std::sqrt(3.0) - 0.5, 1e-9);
    // A fourth neighbour of the first stone inside the circumcircle.
    f.add(0.55, 0.33, 0.4);
    // The new stone's centre is about 0.012 from the old circumcentre, far inside 0.635. The list
    // is cleared so that the earlier candidate cannot linger.
    f.beads.cands.clear();
    f.beads.findNeighbours();
    f.beads.holeCandidates();
    for (const auto& cand : f.beads.cands)
        EXPECT_NE(cand.stones, (std::vector<int>{0, 1, 2}));
    // Collinear neighbours give none.
    Field line;
    line.add(0, 0);
    line.add(1.1, 0);
    line.add(2.2, 0);
    line.beads.findNeighbours();
    line.beads.holeCandidates();
    EXPECT_TRUE(line.beads.cands.empty());
}

TEST(RingBeads, CrowdedCandidatesMerge) {
    Field f;
    f.add(0, 0);
    f.add(1.1, 0);
    f.add(0.55, 1.1 * std::sqrt(3.0) / 2);
    const Point3 o(0.55, 1.1 / (2 * std::sqrt(3.0)), 0);
    RingBeads::Cand a, b;
    ASSERT_TRUE(f.beads.scoreCandidate(o, {0, 1}, a));
    ASSERT_TRUE(f.beads.scoreCandidate(o + Vector3(0, 0.1, 0), {2}, b));
    // Fixed diameters make the merging distance known: half the smaller is 0.25, and the two lie
    // 0.1 apart. The merged bead sits midway and takes the stones of both.
    a.diameter = 0.5;
    b.diameter = 0.6;
    f.beads.cands = {a, b};
    f.beads.mergeCandidates();
    ASSERT_EQ(f.beads.cands.size(), 1u);
    EXPECT_EQ(f.beads.cands[0].stones, (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(f.beads.cands[0].at.y, o.y + 0.05, 1e-9);
    // 0.3 apart: 0.3 is not below half the smaller diameter.
    b.at = o + Vector3(0, 0.3, 0);
    f.beads.cands = {a, b};
    f.beads.mergeCandidates();
    EXPECT_EQ(f.beads.cands.size(), 2u);
}

TEST(RingBeads, HeldByFacingGripsOrByOpenings) {
    struct Case {
        std::vector<double> degrees;
        bool held;
    };
    // Two grips must face each other: 145 degrees is enough, 215 is 145 the other way round, and
    // 130 is too little. Grips at 0, 60 and 130 leave an opening of 230.
    const std::vector<Case> cases = {
        {{0, 145}, true}, {{0, 215}, true}, {{0, 130}, false},
        {{0, 120, 240}, true}, {{0, 60, 130}, false}, {{}, false},
    };
    for (const Case& c : cases) {
        Field f;
        f.add(0, 0);
        for (double deg : c.degrees) {
            RingBeads::Cand cand;
            const double d = 0.6, a = deg * kPi / 180;
            cand.diameter = d;
            cand.height = 0.3;
            cand.on = true;
            // The bead's centre is 0.5 + 0.3 - 0.2 = 0.6 out, so its near side reaches 0.2 inside
            // the girdle.
            cand.at = Point3(std::cos(a), std::sin(a), 0) * (0.5 + d / 2 - 0.2);
            f.beads.cands.push_back(cand);
        }
        // Starting at -1 shows whether the count is written even when there are no beads, where 0
        // is expected.
        int grips = -1;
        double middle = 0;
        EXPECT_EQ(f.beads.stoneHeld(0, &grips, &middle), c.held) << ::testing::PrintToString(c.degrees);
        EXPECT_EQ(grips, static_cast<int>(c.degrees.size()));
        // The widest opening runs from 130 to 360 degrees; its middle is 130 + 230 / 2 = 245.
        if (c.degrees.size() == 3 && !c.held) EXPECT_NEAR(middle, (130 + 115) * kPi / 180, 1e-9);
    }
}

TEST(RingBeads, PackedFieldIsHeldEveryStone) {
    Field f;
    const double p = 1.1;
    // Odd rows shift by half a pitch, so neighbouring centres are 1.1 apart in all directions and
    // the holes are equal triangles.
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 7; ++col) f.add(col * p + (row % 2) * p / 2, row * p * std::sqrt(3.0) / 2);
    const RingBeads::Result r = f.beads.run({{"grips", 2}});
    EXPECT_GT(r.kept.size(), 30u);
    // Each of the 6 x 7 = 42 stones ends up either kept or reported in a repair.
    EXPECT_EQ(r.kept.size() + r.repairs.size(), 42u);
    ASSERT_FALSE(r.beads.empty());
    for (const auto& bead : r.beads) {
        EXPECT_FALSE(bead.stoneIndexes.empty());
        EXPECT_NEAR(bead.at.z, 0, 1e-9);
        EXPECT_NEAR(bead.axis.z, 1, 1e-9);
        EXPECT_NEAR(dot(bead.xAxis, bead.axis), 0, 1e-12);
        EXPECT_TRUE(bead.holds.empty());
        for (int s : bead.stoneIndexes) EXPECT_LT(s, static_cast<int>(r.kept.size()));
    }
    for (int i : r.kept) EXPECT_TRUE(f.beads.stoneHeld(i));
    // Thinning drops beads that every stone can spare: fewer beads than holes.
    RingBeads holes = f.beads;
    // The copy brings along the candidates that run left, so they are cleared before the holes are
    // counted afresh.
    holes.cands.clear();
    holes.holeCandidates();
    EXPECT_LT(r.beads.size(), holes.cands.size());
}

TEST(RingBeads, StoneWithNoRoomIsTakenOut) {
    // A lone stone in a hole of the metal barely larger than it: every bead
    // place lies within 0.3 of the edge.
    std::vector<std::pair<Point3, Point3>> rim;
    // The rim is 64 chords of a circle of radius 0.7, leaving 0.2 round the stone. The mesh itself
    // stays whole; only these edges take away the room.
    for (int k = 0; k < 64; ++k) {
        const double a0 = 2 * kPi * k / 64, a1 = 2 * kPi * (k + 1) / 64;
        rim.push_back({Point3(0.7 * std::cos(a0), 0.7 * std::sin(a0), 0), Point3(0.7 * std::cos(a1), 0.7 * std::sin(a1), 0)});
    }
    Field f(plate(rim));
    f.add(0, 0);
    const RingBeads::Result r = f.beads.run(nlohmann::json::object());
    EXPECT_TRUE(r.kept.empty());
    EXPECT_TRUE(r.beads.empty());
    ASSERT_EQ(r.repairs.size(), 1u);
    EXPECT_EQ(r.repairs[0]["detail"], "no room for a third bead round it");
    EXPECT_EQ(r.repairs[0]["action"], "removed");
    EXPECT_EQ(r.repairs[0]["failures"], nlohmann::json::array({"fewer than 3 beads"}));
    EXPECT_EQ(r.repairs[0]["at"], nlohmann::json::array({0.0, 0.0, 0.0}));
    EXPECT_DOUBLE_EQ(r.repairs[0]["size"].get<double>(), 1.0);
    // Without the tight edge the same stone is held by beads added round it.
    Field open;
    open.add(0, 0);
    const RingBeads::Result held = open.beads.run(nlohmann::json::object());
    EXPECT_EQ(held.kept.size(), 1u);
    // Two beads can be enough, since a facing pair holds a stone.
    EXPECT_GE(held.beads.size(), 2u);
}

}  // namespace
}  // namespace gw::testing
