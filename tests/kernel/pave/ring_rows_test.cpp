/*
 * Checks rows of equal stones laid round a band that closes on itself after wrapPeriod, first from
 * ringRows alone and then through paveRegion, which keeps those stones at the front and fills the
 * remaining room. The seam is no edge, so the gap checks also compare stones with copies shifted
 * one period either way. Where no full ring fits, ringRows returns nothing and paveRegion must
 * match the flat layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/pave/pave_layout.h"
#include "kernel/pave/ring_rows.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::rect;
using pavetest::region;

// A stone with its gap takes 1.45 along a row, so a period of 20 holds floor(13.79) = 13. A row
// needs a depth of 1.3 + 2 * 0.3 = 1.9.
gw::PaveParams bandParams(double period, double origin) {
    gw::PaveParams p;
    p.size = 1.3;
    p.gap = 0.15;
    p.margin = 0.3;
    p.wrapPeriod = period;
    p.wrapOrigin = origin;
    return p;
}

TEST(RingRows, RowsCountsAndNotes) {
    struct Case {
        const char* name;
        double depth;
        std::vector<std::pair<double, double>> lengths;
        std::size_t stones;
        const char* note;
    };
    // Counts follow the length at a row's depth, not the period. In the third case centres can lie
    // from 0.95 to 2.25 deep, where the lengths are about 18.74 and 19.76: that is 12 and 13
    // stones, evened to 12 each. In the fourth, lengths of 18 and 21 give 12 and 14, which differ
    // by two and stay.
    const Case cases[] = {
        {"one span 1.3 deep", 3.2, {}, 26, "2 rows all the way round (13 stones a row)"},
        {"three rows", 4.5, {}, 39, "3 rows all the way round (13 stones a row)"},
        {"12 and 13 even out", 3.2, {{0, 18}, {3.2, 20.5}}, 24, "2 rows all the way round (12 stones a row)"},
        {"12 and 14", 3.45, {{1.6, 18}, {1.8, 21}}, 26, "2 rows all the way round (12-14 stones a row)"},
        {"narrow: one middle row", 2.2, {}, 13, "1 row all the way round (13 stones a row)"},
    };
    for (const Case& c : cases) {
        gw::PaveParams p = bandParams(20, 0);
        p.wrapLengths = c.lengths;
        const gw::Region band = region({rect(0, 0, 20, c.depth)});
        const gw::PaveResult r = gw::ringRows(band, p);
        EXPECT_EQ(r.stones.size(), c.stones) << c.name;
        EXPECT_EQ(r.notes, std::vector<std::string>{c.note}) << c.name;
        EXPECT_FALSE(r.rowRegion.empty()) << c.name;
        // ringRows leaves this flag unset even when it has laid rows; paveRegion is where the
        // tests expect it to be true.
        EXPECT_FALSE(r.rowsLaid) << c.name;
    }
}

TEST(RingRows, EvenSpacingFromTheOrigin) {
    const gw::PaveParams p = bandParams(20, 3.7);
    const gw::Region band = region({rect(3.7, 0, 23.7, 3.2)});
    const gw::PaveResult r = gw::ringRows(band, p);
    ASSERT_EQ(r.stones.size(), 26u);
    EXPECT_EQ(r.stones[0].x, 3.7);
    // The first 13 stones are one row in order along x. The pitch is 20 / 13, about 1.538, so the
    // spare length is shared out rather than left at the seam.
    for (std::size_t j = 1; j < 13; ++j) EXPECT_NEAR(r.stones[j].x - r.stones[j - 1].x, 20.0 / 13, 1e-9);
    // Seen round the band, every stone keeps the gap from every other.
    for (const gw::Circle2& a : r.stones)
        for (const gw::Circle2& b : r.stones)
            for (double shift : {-20.0, 0.0, 20.0}) {
                // A stone is skipped only against its unshifted self. The shifts matter at the
                // seam: the first row's last stone is near 22.16, which is 18.46 from the first at
                // 3.7, but only 1.54 once shifted.
                if (&a == &b && shift == 0) continue;
                EXPECT_GE(std::hypot(a.x - b.x - shift, a.y - b.y), 1.3 + 0.15 - 1e-6);
            }
}

TEST(RingRows, NoFullPeriodGivesNothing) {
    const gw::PaveParams p = bandParams(20, 0);
    // The first band is 19 long, short of the period of 20. The second goes all the way round, but
    // its depth of 1.8 is below the 1.9 one row needs.
    for (const gw::Region& band : {region({rect(0, 0, 19, 3.2)}), region({rect(0, 0, 20, 1.8)})}) {
        const gw::PaveResult r = gw::ringRows(band, p);
        EXPECT_TRUE(r.stones.empty());
        EXPECT_TRUE(r.notes.empty());
    }
}

TEST(RingRows, CountsEvenOutAndLengthsInterpolate) {
    std::vector<int> c = {30, 31, 32};
    gw::evenRowCounts(c);
    // 31 drops to its neighbour's 30, and 32 then differs from it by two and stays. The next case
    // shows that an earlier row can drop to a later one as well.
    EXPECT_EQ(c, (std::vector<int>{30, 30, 32}));
    c = {13, 12, 12};
    gw::evenRowCounts(c);
    EXPECT_EQ(c, (std::vector<int>{12, 12, 12}));
    gw::PaveParams p = bandParams(20, 0);
    // Without wrapLengths the period itself is the length at any depth.
    EXPECT_EQ(gw::bandLength(p, 5), 20);
    p.wrapLengths = {{1, 10}, {3, 14}};
    EXPECT_EQ(gw::bandLength(p, 0), 10);
    // Halfway between depths 1 and 3 the length is 10 + (14 - 10) / 2 = 12; depths outside the
    // table take the nearest end value.
    EXPECT_EQ(gw::bandLength(p, 2), 12);
    EXPECT_EQ(gw::bandLength(p, 9), 14);
}

TEST(RingRows, HugeBandIsDeclinedWithANote) {
    const gw::PaveParams p = bandParams(400, 0);
    const gw::PaveResult r = gw::ringRows(region({rect(0, 0, 400, 12)}), p);
    // Unlike a band with no full ring, which returns no notes, a declined band has to say why.
    EXPECT_TRUE(r.stones.empty());
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("too large"), std::string::npos);
}

TEST(PaveRegion, WrappedBandRingStonesFirst) {
    // Room for two ring rows, and a wider part beside them for the rest.
    const gw::Region band = gw::unionRegions(region({rect(0, 0, 20, 3.2)}), region({rect(5, 3.0, 12, 6)}));
    for (const char* layout : {"rows", "packed"}) {
        gw::PaveParams p = bandParams(20, 0);
        p.layout = layout;
        p.fillSizes = {1.0};
        const gw::PaveResult ring = gw::ringRows(band, p);
        const gw::PaveResult r = gw::paveRegion(band, p);
        ASSERT_FALSE(ring.stones.empty());
        ASSERT_GT(r.stones.size(), ring.stones.size()) << layout;
        for (std::size_t i = 0; i < ring.stones.size(); ++i) {
            EXPECT_EQ(r.stones[i].x, ring.stones[i].x);
            EXPECT_EQ(r.stones[i].y, ring.stones[i].y);
        }
        EXPECT_TRUE(r.rowsLaid);
        EXPECT_FALSE(r.strokesPlanned);
        EXPECT_EQ(r.notes[0], ring.notes[0]);
        for (const std::string& n : r.notes) EXPECT_EQ(n.find("not built"), std::string::npos) << n;
        // Inside by the margin (the seam is no edge), and the gap kept across
        // the seam as well.
        for (const gw::Circle2& s : r.stones) {
            // A stone may sit past x = 20, where the flat region has ended, so its place one
            // period back counts as well.
            EXPECT_TRUE(gw::regionContains(band, s.x, s.y) || gw::regionContains(band, s.x - 20, s.y)) << layout;
            EXPECT_GE(s.y, s.r + p.margin - 1e-3) << layout;
            // Only stones clear of the wider part are held to the upper edge at 3.2. For r = 0.65
            // that means x below 4.05 or above 12.95, and y at most 2.25.
            if (s.x < 5 - s.r - p.margin || s.x > 12 + s.r + p.margin) {
                EXPECT_LE(s.y, 3.2 - s.r - p.margin + 1e-3) << layout << " " << s.x;
            }
        }
        for (const gw::Circle2& a : r.stones)
            for (const gw::Circle2& b : r.stones)
                for (double shift : {-20.0, 0.0, 20.0})
                    if (&a != &b || shift != 0) { EXPECT_GE(std::hypot(a.x - b.x - shift, a.y - b.y), a.r + b.r + p.gap - 1e-5) << layout; }
    }
}

TEST(PaveRegion, WrappedBandWithoutRoomRunsThePlainLayout) {
    const gw::Region band = region({rect(0, 0, 19, 3.2)});
    gw::PaveParams p = bandParams(20, 0);
    gw::PaveParams flat = p;
    // A period of 0 turns wrapping off, which gives the layout to compare with.
    flat.wrapPeriod = 0;
    const gw::PaveResult a = gw::paveRegion(band, p), b = gw::paveRegion(band, flat);
    ASSERT_EQ(a.stones.size(), b.stones.size());
    for (std::size_t i = 0; i < a.stones.size(); ++i) EXPECT_EQ(a.stones[i].x, b.stones[i].x);
    EXPECT_EQ(a.notes, b.notes);
}

}  // namespace
