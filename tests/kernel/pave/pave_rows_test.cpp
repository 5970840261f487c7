#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>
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

namespace spine {

// Spine rows as every pass of them runs, to the pass limit: the rows down
// the middle of each island of the zone, then the zone less the stones,
// without ever stopping early.
void everyPass(gw::PaveState& st, gw::Region reg, double r, double minExtent) {
    const double pitch = 2 * r + st.params.gap;
    const double minArea = 0.05 * pitch * pitch;
    for (int pass = 0; pass < 40 && !reg.empty(); ++pass) {
        for (const gw::Island& isl : gw::islands(reg)) {
            const gw::Region R = gw::islandRegion(isl);
            double x0, y0, x1, y1;
            R.bounds(x0, y0, x1, y1);
            if (std::max(x1 - x0, y1 - y0) < minExtent) continue;
            if (isl.holes.size() == 1) {
                bool ok = false;
                const gw::Loop2 mid = gw::midLine(isl.outer, isl.holes[0], 0.02, ok);
                if (ok) {
                    st.rowAlongLoop(mid, r, nullptr);
                    continue;
                }
            }
            const double v = gw::insetDepth(R, pitch);
            const gw::Region core = v - 0.004 > 0 ? gw::offsetRound(R, -(v - 0.004)) : R;
            std::vector<std::pair<double, std::size_t>> order;
            for (std::size_t i = 0; i < core.paths.size(); ++i) order.push_back({gw::loopLength(core.paths[i]), i});
            std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& o : order) st.rowAlongLoop(core.paths[o.second], r, nullptr);
        }
        const gw::Region rest = gw::differenceRegions(reg, st.stonesRegion(r + st.params.gap));
        gw::Loops2 kept;
        for (const gw::Island& isl : gw::islands(rest)) {
            const gw::Region ir = gw::islandRegion(isl);
            if (std::fabs(ir.area()) > minArea)
                for (const gw::Loop2& l : ir.paths) kept.push_back(l);
        }
        const gw::Region next = gw::regionFromPaths(kept, false);
        if (std::fabs(next.area() - reg.area()) < 1e-6) break;
        reg = next;
    }
}

}  // namespace spine

// Spine rows may stop before the pass limit only where the passes left
// would place nothing. On zones of scattered discs, rings and bars, with
// scattered stones taken out (as the seam rows ask) or left in (as the rows
// down thin parts do), they lay the same stones to the bit as running every
// pass. Several of these zones flip between two roundings with nothing
// placed for pass after pass, and in some a pass that places nothing is
// followed by one that does.
TEST(SpineRows, StopEarlyOnlyWhereNothingMoreIsPlaced) {
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    const auto next = [&](double lo, double hi) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return lo + (hi - lo) * double(seed >> 11) / double(1ull << 53);
    };
    for (int c = 0; c < 120; ++c) {
        gw::Loops2 blobs;
        const int count = 2 + int(next(0, 6));
        for (int b = 0; b < count; ++b) {
            const double x = next(0, 12), y = next(0, 8);
            const double kind = next(0, 1);
            if (kind < 0.3) {
                blobs.push_back(circle(x, y, next(0.8, 3.0), 40));
            } else if (kind < 0.55) {
                // A ring: a loop round a hole, as letters have.
                const double outer = next(1.5, 3.5);
                blobs.push_back(circle(x, y, outer, 48));
                blobs.push_back(circle(x, y, outer - next(0.9, 2.2), 40, false));
            } else {
                blobs.push_back(rect(x, y, x + next(1.0, 8.0), y + next(0.6, 2.5)));
            }
        }
        const gw::Region face = region(blobs);
        gw::PaveParams p;
        p.gap = 0.15;
        const double r = next(0.4, 0.65);
        gw::PaveState ours(face, p), theirs(face, p);
        for (int s = 0; s < 8; ++s) {
            const double x = next(0, 14), y = next(0, 10), sr = next(0.4, 0.8);
            if (!gw::regionContains(face, x, y)) continue;
            ours.place(x, y, sr);
            theirs.place(x, y, sr);
        }
        // Seam rows give the zone less the stones; rows down thin parts
        // give it whole, stones and all.
        const gw::Region inset = gw::offsetRound(face, -(r + p.margin));
        const gw::Region zone = c % 4 < 2 ? gw::differenceRegions(inset, ours.stonesRegion(r + p.gap)) : inset;
        const double minExtent = c % 2 == 0 ? 0.0 : 3 * (2 * r + p.gap);
        spine::everyPass(theirs, zone, r, minExtent);
        ours.spineRows(zone, r, minExtent);
        ASSERT_EQ(ours.result.stones.size(), theirs.result.stones.size()) << "case " << c;
        for (std::size_t i = 0; i < ours.result.stones.size(); ++i) {
            const gw::Circle2& a = ours.result.stones[i];
            const gw::Circle2& b = theirs.result.stones[i];
            ASSERT_TRUE(a.x == b.x && a.y == b.y && a.r == b.r) << "case " << c << " stone " << i;
        }
    }
}
