#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/pave/pave_state.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::circle;
using pavetest::rect;
using pavetest::region;

TEST(LoopCorners, SharpestCornerAndRotation) {
    EXPECT_EQ(gw::sharpestCorner({}), 0);
    EXPECT_EQ(gw::sharpestCorner(rect(0, 0, 4, 3)), 0);  // four equal turns: the first
    const gw::Loop2 kite = {{0, 0}, {4, -1}, {10, 0}, {4, 1}};
    EXPECT_EQ(gw::sharpestCorner(kite), 2);
    const gw::Loop2 r = gw::rotateLoop(kite, 2);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[0].x, 10);
    EXPECT_DOUBLE_EQ(r[1].x, 4);
    EXPECT_DOUBLE_EQ(r[2].x, 0);
}

// Stones of a closed row along a square loop, by its length in pitches. The
// pitch is 1.5 so that the square's corners fall on loop samples.
TEST(RowAlongLoop, CountsAndSpacing) {
    struct Case {
        double pitches;
        std::size_t stones;
    };
    const Case cases[] = {{8.0, 8}, {2.9, 2}, {0.9, 1}, {12.0, 12}};
    const double pitch = 1.3 + 0.2;
    for (const Case& c : cases) {
        const double side = c.pitches * pitch / 4;
        const gw::Region reg = region({rect(0, 0, 50, 50)});
        gw::PaveParams p;
        p.gap = 0.2;
        gw::PaveState st(reg, p);
        st.rowAlongLoop(rect(10, 10, 10 + side, 10 + side), 0.65, nullptr);
        ASSERT_EQ(st.result.stones.size(), c.stones) << c.pitches;
        if (c.stones == 1) {
            EXPECT_NEAR(st.result.stones[0].x, 10 + side / 2, 1e-9);
            continue;
        }
        EXPECT_NEAR(st.result.stones[0].x, 10, 1e-9);  // the first corner
        EXPECT_NEAR(st.result.stones[0].y, 10, 1e-9);
        if (c.pitches == 2.9) {
            // Halfway round the square: the opposite corner, 1.45 pitches along.
            EXPECT_NEAR(st.result.stones[1].x, 10 + side, 1e-6);
            EXPECT_NEAR(st.result.stones[1].y, 10 + side, 1e-6);
        }
    }
}

TEST(OutlineRows, TooSmallForOneStoneCentre) {
    const gw::Region reg = region({rect(0, 0, 1.5, 1.5)});
    gw::PaveParams p;
    gw::PaveState st(reg, p);
    EXPECT_FALSE(st.outlineRows(reg, 1.3, 0));
    EXPECT_TRUE(st.result.stones.empty());
    EXPECT_TRUE(st.outlineRows(reg, 0.8, 0));
}

TEST(StripRows, EvenBandGetsOneGradedRow) {
    // A ring 1.2 mm wide, margin 0.1: usable 1.0 takes 0.9 mm stones.
    const gw::Region ring = region({circle(0, 0, 6, 360), circle(0, 0, 4.8, 360, false)});
    gw::PaveParams p;
    p.layout = "packed";
    p.margin = 0.1;
    p.bandSizes = {1.3, 1.1, 0.9};
    const gw::PaveResult r = gw::paveRegion(ring, p);
    ASSERT_TRUE(r.rowsLaid);
    ASSERT_FALSE(r.notes.empty());
    const std::string& note = r.notes[0];
    EXPECT_EQ(note.rfind("1 row of ", 0), 0u) << note;
    const std::string tail = "round a band (0.9 mm)";
    ASSERT_GE(note.size(), tail.size());
    EXPECT_EQ(note.substr(note.size() - tail.size()), tail) << note;
    // One even row: every stone 0.9 mm on the mid-line, the count in the note.
    std::size_t onLine = 0;
    for (const gw::Circle2& s : r.stones)
        if (std::fabs(s.r - 0.45) < 1e-12 && std::fabs(std::hypot(s.x, s.y) - 5.4) < 0.02) ++onLine;
    EXPECT_EQ(note, "1 row of " + std::to_string(onLine) + " stones round a band (0.9 mm)");
    EXPECT_GT(onLine, 25u);
    pavetest::expectSound(ring, p, r.stones, 0.021, "band");
}

TEST(StripRows, WideBandIsLeftToThePackedField) {
    const gw::Region ring = region({circle(0, 0, 9, 360), circle(0, 0, 4, 360, false)});
    gw::PaveParams p;
    p.layout = "packed";
    p.bandSizes = {1.3, 1.1, 0.9};
    const gw::PaveResult r = gw::paveRegion(ring, p);
    EXPECT_FALSE(r.rowsLaid);
    EXPECT_FALSE(r.stones.empty());
}

TEST(StripRows, LongStripGetsOneRowDownItsMiddle) {
    const gw::Region strip = region({rect(0, 0, 20, 2)});
    gw::PaveParams p;
    p.size = 1.0;
    p.layout = "packed";
    const gw::PaveResult r = gw::paveRegion(strip, p);
    ASSERT_TRUE(r.rowsLaid);
    ASSERT_FALSE(r.notes.empty());
    std::size_t n = 0;
    for (const gw::Circle2& s : r.stones) {
        EXPECT_NEAR(s.y, 1.0, 0.02);
        ++n;
    }
    EXPECT_EQ(r.notes[0], "1 row of " + std::to_string(n) + " stones down a strip");
    EXPECT_GE(n, 15u);
    pavetest::expectSound(strip, p, r.stones, 1e-3, "strip");
}

TEST(StripRows, ShortStripIsDeclined) {
    const gw::Region stub = region({rect(0, 0, 5, 2)});
    gw::PaveParams p;
    p.size = 1.0;
    p.layout = "packed";
    EXPECT_FALSE(gw::paveRegion(stub, p).rowsLaid);
}

TEST(PackedField, SizeStepsBetweenNeighbours) {
    struct Case {
        double neighbour;
        bool allowed;
    };
    // sizes [1.7, 1.5, 1.3, 1.1, 0.9], step rule from 1.0 mm, two steps
    const Case cases[] = {{1.1, false}, {0.9, true}, {1.3, true}, {1.5, true}};
    for (const Case& c : cases) {
        const gw::Region reg = region({rect(-10, -10, 10, 10)});
        gw::PaveParams p;
        p.size = 1.7;
        p.fillSizes = {1.5, 1.3, 1.1, 0.9};
        p.stepMinSize = 1.0;
        p.sizeSteps = 2;
        gw::PaveState st(reg, p);
        st.place(0, 0, c.neighbour / 2);
        EXPECT_EQ(st.sizeStepsAllow(-1, c.neighbour / 2 + 0.85 + p.gap, 0, 0.85), c.allowed) << c.neighbour;
        EXPECT_TRUE(st.sizeStepsAllow(0, c.neighbour / 2 + 0.85 + p.gap, 0, 0.85));  // itself skipped
    }
}

TEST(PackedField, NothingToGrowFromWithoutSeeds) {
    const gw::Region reg = region({rect(0, 0, 10, 10)});
    gw::PaveParams p;
    gw::PaveState st(reg, p);
    st.buildEdges();
    EXPECT_EQ(st.packStones(0.65, 0.15, false), 0);
    EXPECT_TRUE(st.result.stones.empty());
    const int n = st.packStones(0.65, 0.15, true);
    EXPECT_GT(n, 20);
    EXPECT_EQ(st.result.stones.size(), static_cast<std::size_t>(n) + 1);  // the corner stone is not counted
    pavetest::expectSound(reg, p, st.result.stones, 0.006, "packed square");
}

TEST(PackedField, VanishingZonePlacesNothing) {
    const gw::Region reg = region({rect(0, 0, 1.0, 1.0)});
    gw::PaveParams p;
    gw::PaveState st(reg, p);
    st.buildEdges();
    EXPECT_EQ(st.packStones(0.65, 0.15, true), 0);
    EXPECT_TRUE(st.result.stones.empty());
}

TEST(PackedField, RoomOutsideTheRegion) {
    const gw::Region reg = region({rect(0, 0, 10, 10)});
    gw::PaveParams p;
    gw::PaveState st(reg, p);
    st.buildEdges();
    EXPECT_LE(st.roomAt(0, -1, 5, 0.65), -1);
    EXPECT_NEAR(st.roomAt(0, 5, 5, 0.65), 1.15 - 0.3, 1e-9);  // capped at maxR + 0.5, less the margin
}

}  // namespace
