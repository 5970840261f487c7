/*
 * Checks the bead placing of stone rows on a small plate whose metal is known exactly, so that
 * expected positions can be worked out by hand. Most cases build a Row, lay round stones on it and
 * call one step of RowBeads directly, then read back the beads, notes, angles or merge count it
 * left behind. The distance transform, the crossing of two reaches and the room grid are checked
 * on bare numbers without any metal. Stones are named by index when a bead is placed, but the
 * finished beads and the angle table use their ids, so the order of adding stones matters.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/row_beads.h"

namespace gw::testing {
namespace {

// A plate z = 0 over [-5, 5] × [-2, 2]; with a drop of `drop` for x > 1.
Mesh plate(double drop = 0) {
    // The two halves have their own vertices at x = 1, so a drop opens a vertical gap there
    // instead of a slope. With drop 0 they lie in one plane and merely touch.
    Mesh m;
    m.addVertex(-5, -2, 0), m.addVertex(1, -2, 0), m.addVertex(1, 2, 0), m.addVertex(-5, 2, 0);
    m.addTri(0, 1, 2), m.addTri(0, 2, 3);
    m.addVertex(1, -2, -drop), m.addVertex(5, -2, -drop), m.addVertex(5, 2, -drop), m.addVertex(1, 2, -drop);
    m.addTri(4, 5, 6), m.addTri(4, 6, 7);
    return m;
}

// The beads hold a pointer to the metal member beside them. A Row must therefore stay where it was
// built, since a copy would still point at the metal of the original.
struct Row {
    Projector metal;
    RowBeads beads;
    explicit Row(double drop = 0) {
        metal.build(plate(drop));
        beads.metal = &metal;
    }
    void stone(const char* id, double x, double size = 1.0) {
        beads.stones.emplace_back(id, makeStone("round", 1, size, frameXform({x, 0, 0}, {0, 0, 1}, {1, 0, 0}), "gem"));
    }
};

// Entry i becomes the least f[j] + (i - j)² over the row, a squared distance in cells. In {5, 0,
// 7} the zero in the middle gives its neighbours 0 + 1, which beats 5 and 7. The results are small
// whole numbers, so they compare exactly.
TEST(RowBeads, DistanceTransform) {
    struct Case {
        std::vector<double> in, out;
    };
    for (const Case& c : std::vector<Case>{{{0, 1e9, 1e9}, {0, 1, 4}},
                                           {{7}, {7}},
                                           {{5, 0, 7}, {1, 0, 1}},
                                           {{1e9, 1e9, 0, 1e9}, {4, 1, 0, 1}}}) {
        std::vector<double> f = c.in;
        distanceTransform1D(f);
        EXPECT_EQ(f, c.out);
    }
}

// Circles of 0.6 round two centres 1.0 apart cross halfway, at t = 0.5, and sqrt(0.36 - 0.25),
// about 0.33, to the side. With the centres 1.3 apart each would have to reach 0.65, so there is
// no crossing and the height comes back as -1.
TEST(RowBeads, SharedBeadRoots) {
    const auto [t, h] = RowBeads::rootsOf(0.6, 0.2, 0.5, 0.5, 1.0);
    EXPECT_NEAR(t, 0.5, 1e-12);
    EXPECT_NEAR(h, std::sqrt(0.6 * 0.6 - 0.25), 1e-12);
    EXPECT_EQ(RowBeads::rootsOf(0.6, 0.2, 0.5, 0.5, 1.3).second, -1);
}

TEST(RowBeads, FitsOnlyOverMetalWithoutADrop) {
    // The bead at x = 0.8 has radius 0.3 and reaches to 1.1, past the edge of the drop at x = 1.
    // Drops of 0.07 and 0.09 bracket the depth at which the rim is refused.
    Row flat, drop(0.09), shallow(0.07);
    for (Row* r : {&flat, &drop, &shallow}) r->stone("s", -1);
    EXPECT_TRUE(flat.beads.beadFits({0.8, 0, 0}, 0.6, 0));
    EXPECT_FALSE(drop.beads.beadFits({0.8, 0, 0}, 0.6, 0));  // rim over a drop of 0.09
    EXPECT_TRUE(shallow.beads.beadFits({0.8, 0, 0}, 0.6, 0));
    EXPECT_FALSE(flat.beads.beadFits({4.9, 0, 0}, 0.6, 0));  // hangs off the edge
    EXPECT_FALSE(flat.beads.beadFits({6, 0, 0}, 0.6, 0));    // nothing under it
    // Rim points over a stone are not tested: a stone over the drop's edge.
    drop.stone("t", 1.2);
    // The new stone covers x from 0.7 to 1.7, so the rim points beyond x = 1 now lie over it and
    // the drop no longer counts against the bead.
    EXPECT_TRUE(drop.beads.beadFits({0.8, 0, 0}, 0.6, 0));
}

TEST(RowBeads, LeftOutNotes) {
    struct Case {
        Point3 at;
        std::vector<int> held;
        std::string note;
    };
    // One point lies 1 mm past the plate's end, one inside the first stone's outline and one 3 mm
    // above the plate. The last is tried twice because the wording depends on how many stones the
    // bead was to hold.
    const std::vector<Case> cases = {
        {{6, 0, 0}, {0}, "a bead would hang off the metal's edge; left out"},
        {{3.6, 0.1, 0}, {0}, "a bead would sit on a stone; left out"},
        {{2, 1, 3}, {0}, "a bead beyond an end stone has no metal under it; left out"},
        {{2, 1, 3}, {0, 1}, "a bead between two stones has no metal under it; left out"},
    };
    for (const Case& c : cases) {
        Row r;
        r.stone("a", 3.5);
        r.stone("b", -3.5);
        r.beads.placeRowBead(c.at, c.held, {1, 0, 0}, 0.6, 0.3);
        EXPECT_TRUE(r.beads.beads.empty()) << c.note;
        ASSERT_EQ(r.beads.notes.size(), 1u) << c.note;
        EXPECT_EQ(r.beads.notes[0], c.note);
    }
    // A bead between two stones on the metal.
    Row r;
    r.stone("a", 0);
    r.stone("b", 1.2);
    // The point is 0.75 from both centres, within the 0.5 + 0.3 at which stone and bead touch. It
    // starts 0.02 above the plate and must come down to z = 0. The angle kept for a stone is
    // measured from the row direction.
    r.beads.placeRowBead({0.6, 0.45, 0.02}, {0, 1}, {1, 0, 0}, 0.6, 0.3);
    ASSERT_EQ(r.beads.beads.size(), 1u);
    const JewelryRun::Bead& b = r.beads.beads[0];
    EXPECT_NEAR(b.at.z, 0, 1e-6);
    EXPECT_NEAR(b.axis.z, 1, 1e-12);
    EXPECT_EQ(b.holds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.beads.angles["a"].size(), 1u);
    EXPECT_NEAR(r.beads.angles["a"][0], std::atan2(0.45, 0.6), 1e-9);
}

TEST(RowBeads, MergedOnlyWhenTheOneBeadBitesEveryStone) {
    struct Case {
        double second;  // centre of the second stone
        bool merged;
    };
    // The two beads are 0.04 apart in all three cases, so the bite alone decides. One bead midway
    // overlaps each stone by 0.5 + 0.3 - 0.6 = 0.2 at spacing 1.2, but by 0.1 at 1.4 and 0.05 at
    // 1.5, which is too little.
    for (const Case& c : std::vector<Case>{{1.2, true}, {1.4, false}, {1.5, false}}) {
        Row r;
        r.stone("a", 0);
        r.stone("b", c.second);
        const double mid = c.second / 2;
        JewelryRun::Bead a, b;
        a.at = {mid - 0.02, 0, 0};
        b.at = {mid + 0.02, 0, 0};
        a.diameter = b.diameter = 0.6;
        a.height = 0.3;
        b.height = 0.35;
        a.holds = {"a"};
        b.holds = {"b"};
        r.beads.beads = {a, b};
        r.beads.mergeCloseBeads();
        EXPECT_EQ(r.beads.beads.size(), c.merged ? 1u : 2u) << c.second;
        EXPECT_EQ(r.beads.merges, c.merged ? 1 : 0);
        if (c.merged) {
            EXPECT_EQ(r.beads.beads[0].holds, (std::vector<std::string>{"a", "b"}));
            // The merged bead takes the larger of the two heights, not their mean.
            EXPECT_DOUBLE_EQ(r.beads.beads[0].height, 0.35);
            EXPECT_NEAR(r.beads.beads[0].at.x, mid, 1e-6);
            EXPECT_EQ(r.beads.angles["b"].size(), 1u);
        }
    }
}

TEST(RowBeads, PairBesideAStone) {
    Row r;
    r.stone("a", 0);
    r.beads.bite = 0.15;
    r.beads.minDiameter = 0.4;
    ASSERT_TRUE(r.beads.beadAlong(0, {1, 0, 0}, 1.0));
    ASSERT_EQ(r.beads.beads.size(), 2u);
    for (const auto& b : r.beads.beads) {
        EXPECT_EQ(b.holds, std::vector<std::string>{"a"});
        // A bead's centre lies at the stone's radius plus its own less the bite: 0.5 + 0.225 -
        // 0.15 = 0.575. The pair stands ahead of the stone, mirrored across the row.
        EXPECT_NEAR(std::hypot(b.at.x, b.at.y), 0.5 + 0.45 / 2 - 0.15, 1e-6);
        EXPECT_GT(b.at.x, 0);
    }
    EXPECT_NEAR(r.beads.beads[0].at.y, -r.beads.beads[1].at.y, 1e-9);
    // No room across the row: false.
    EXPECT_FALSE(r.beads.beadAlong(0, {0, 0, 1}, 1.0));
}

TEST(RowBeads, GridLosesRoomRoundABead) {
    RowBeads r;
    r.rows = 3;
    r.cols = 4;
    r.grid = {1, 1, 1, 1, 1, 0, 1, 1, -1, 1, 1, 1};
    // The cells are 0.03 apart and stored row by row, so index 3 is 0.09 from the bead's centre. A
    // cell with room drops to that distance less the bead's radius, here 0.09 - 0.05 = 0.04.
    r.markBeadInGrid(r.gridPoint(0, 0), 0.05);
    EXPECT_DOUBLE_EQ(r.grid[0], -0.05);
    EXPECT_NEAR(r.grid[1], 0.03 - 0.05, 1e-12);
    EXPECT_NEAR(r.grid[3], 0.09 - 0.05, 1e-12);
    EXPECT_EQ(r.grid[5], 0);   // at 0 or below: left alone
    EXPECT_EQ(r.grid[8], -1);
    const auto [u, v] = r.toRowFrame(r.gridPoint(2, 1));
    EXPECT_NEAR(u, 0.06, 1e-12);
    EXPECT_NEAR(v, 0.03, 1e-12);
    EXPECT_TRUE(RowBeads::nearlyEqualSizes(0.6, 0.604));
    EXPECT_FALSE(RowBeads::nearlyEqualSizes(0.6, 0.605));
}

}  // namespace
}  // namespace gw::testing
