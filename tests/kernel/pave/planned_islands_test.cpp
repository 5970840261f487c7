/*
 * Pins how paveRegion chooses, for an island of the region, between stones planned along its
 * strokes and the packed field: the larger covered area wins and a tie goes to packed. The first
 * test lays both candidates separately and checks that the combined run returns the winner, its
 * flag and the matching note. plannedIsland remembers recent layouts, so the order of calls in the
 * cache test is part of what it checks. Stones are compared exactly, which makes repeated and
 * concurrent runs agree to the last bit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "kernel/pave/pave_layout.h"
#include "kernel/pave/planned_islands.h"
#include "kernel/regions/lettering.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::circle;
using pavetest::rect;
using pavetest::region;

gw::PaveParams strokeParams() {
    gw::PaveParams p;
    p.layout = "packed";
    p.size = 1.5;
    p.fillSizes = {0.9};
    p.strokes = true;
    p.strokeSizes = {1.5, 1.3, 1.1};
    p.strokeFillSizes = {0.9};
    return p;
}

// A letter T with strokes 2.6 wide: branched, so no strip rows take it.
gw::Region letterC() { return gw::unionRegions(region({rect(0, 13, 20, 15.6)}), region({rect(8.7, 0, 11.3, 14)})); }

// Sums r squared and applies pi once; fabs makes the sign of the area irrelevant. For letterC, of
// area 20 * 2.6 + 2.6 * 13 = 85.8, one 1.5 stone adds about 2.1%.
double coverPercent(const gw::PaveResult& r, const gw::Region& reg) {
    double s = 0;
    for (const gw::Circle2& c : r.stones) s += c.r * c.r;
    return 100 * 3.14159265358979323846 * s / std::fabs(reg.area());
}

// Order matters as well as position and radius, and there is no tolerance: the same stones in
// another order count as different.
bool sameStones(const std::vector<gw::Circle2>& a, const std::vector<gw::Circle2>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].r != b[i].r) return false;
    return true;
}

TEST(PlannedIslands, ComparisonNoteAndChoice) {
    const gw::Region shape = letterC();
    const gw::PaveParams p = strokeParams();
    const gw::PaveResult r = gw::paveRegion(shape, p);
    ASSERT_FALSE(r.notes.empty());
    gw::PaveParams plain = p;
    // With strokes off, paveRegion yields the packed candidate alone, while plannedIsland yields
    // the planned one from the same parameters.
    plain.strokes = false;
    const gw::PaveResult packed = gw::paveRegion(shape, plain);
    const gw::PaveResult planned = gw::plannedIsland(shape, plain);
    const double cp = coverPercent(planned, shape), ck = coverPercent(packed, shape);
    // The choice uses the unrounded covers but the note prints one decimal. Covers of 50.04 and
    // 50.01 would both read 50.0% and still end in "planned kept".
    char want[160];
    std::snprintf(want, sizeof want, "strokes planned cover %.1f%%, packed %.1f%%: %s", cp, ck,
                  cp > ck ? "planned kept" : "packed kept");
    EXPECT_EQ(r.notes[0], want);
    EXPECT_EQ(r.strokesPlanned, cp > ck);
    EXPECT_TRUE(sameStones(r.stones, cp > ck ? planned.stones : packed.stones));
    ASSERT_FALSE(planned.notes.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(planned.notes[0].rfind("strokes planned: ", 0), 0u) << planned.notes[0];
    for (const std::string& n : r.notes) EXPECT_EQ(n.find("not built"), std::string::npos) << n;
    pavetest::expectSound(shape, p, r.stones, 4e-3, "planned C");
}

// Bold lettering is where rows along the strokes beat the packed field.
TEST(PlannedIslands, LetteringKeepsThePlannedRows) {
    const gw::TextOutlineResult t = gw::textOutline("OM", "DejaVu Sans Bold", 14, 0.5, 1, "center", 0, 0);
    ASSERT_TRUE(t.error.empty()) << t.error;
    const gw::PaveParams p = strokeParams();
    const gw::PaveResult r = gw::paveRegion(t.region, p);
    EXPECT_TRUE(r.strokesPlanned);
    int kept = 0;
    for (const std::string& n : r.notes) {
        EXPECT_EQ(n.find("not built"), std::string::npos) << n;
        if (n.rfind("strokes planned cover ", 0) == 0 && n.find(": planned kept") != std::string::npos) ++kept;
    }
    EXPECT_GE(kept, 1);
    pavetest::expectSound(t.region, p, r.stones, 4e-3, "OM");
    // Stones and notes must both repeat, whether the second run plans again or takes a remembered
    // layout.
    const gw::PaveResult again = gw::paveRegion(t.region, p);
    EXPECT_TRUE(sameStones(r.stones, again.stones));
    EXPECT_EQ(r.notes, again.notes);
}

TEST(PlannedIslands, EqualCoverageKeepsPacked) {
    // Too small for any stone either way: 0.0 against 0.0.
    const gw::Region speck = region({rect(0, 0, 1, 1)});
    const gw::PaveResult r = gw::paveRegion(speck, strokeParams());
    EXPECT_TRUE(r.stones.empty());
    // The order of the notes is fixed too: the comparison comes first, then the summary of the
    // layout that was kept.
    EXPECT_EQ(r.notes, (std::vector<std::string>{"strokes planned cover 0.0%, packed 0.0%: packed kept",
                                                 "packed 0 stones in one continuous field"}));
    EXPECT_FALSE(r.strokesPlanned);
}

TEST(PlannedIslands, StripIslandIsNotCompared) {
    const gw::Region strip = region({rect(0, 0, 20, 2)});
    gw::PaveParams p = strokeParams();
    p.size = 1.0;
    p.fillSizes = {};
    const gw::PaveResult r = gw::paveRegion(strip, p);
    // Once rows are laid along a strip there is no contest to report, so the loop below allows no
    // comparison note.
    ASSERT_TRUE(r.rowsLaid);
    for (const std::string& n : r.notes) EXPECT_EQ(n.find("strokes planned"), std::string::npos) << n;
}

TEST(PlannedIslands, CacheHitsEvictionAndKey) {
    gw::PaveParams p = strokeParams();
    p.strokes = false;
    p.placed = {{-20, -20, 0.5}};
    // Squares of side 3.5 set 5 apart: k = 0 spans 100 to 103.5 and k = 1 spans 105 to 108.5. Each
    // k is therefore a different region with its own cache entry, far from the placed stone at
    // -20.
    const auto square = [](int k) { return region({rect(100 + 5 * k, 0, 103.5 + 5 * k, 3.5)}); };
    // Starts as true so that the first check proves the call wrote false, rather than left the
    // flag alone.
    bool hit = true;
    const gw::PaveResult first = gw::plannedIsland(square(0), p, &hit);
    EXPECT_FALSE(hit);
    const gw::PaveResult again = gw::plannedIsland(square(0), p, &hit);
    EXPECT_TRUE(hit);
    EXPECT_TRUE(sameStones(first.stones, again.stones));
    EXPECT_EQ(first.notes, again.notes);

    // A placed stone moved by 0.00001 mm is another island's layout.
    gw::PaveParams moved = p;
    moved.placed[0].x += 0.00001;
    gw::plannedIsland(square(0), moved, &hit);
    EXPECT_FALSE(hit);
    // Band sizes shape the layout too.
    gw::PaveParams banded = p;
    banded.bandSizes = {1.2};
    gw::plannedIsland(square(0), banded, &hit);
    EXPECT_FALSE(hit);

    // Eight more islands push the first one out.
    for (int k = 1; k <= 8; ++k) gw::plannedIsland(square(k), p, &hit);
    // The newest entry must still be there, which shows that the miss below comes from eviction
    // and not from a cache that keeps nothing. By now ten other layouts have followed square(0):
    // moved, banded and eight squares.
    gw::plannedIsland(square(8), p, &hit);
    EXPECT_TRUE(hit);
    gw::plannedIsland(square(0), p, &hit);
    EXPECT_FALSE(hit);
}

TEST(PlannedIslands, ConcurrentCallsMatchOneThread) {
    // The upright starts at x = 22, clear of the T that ends at 20, so the region holds two
    // separate islands.
    const gw::Region shape = gw::unionRegions(letterC(), region({rect(22, 0, 24.6, 15)}));
    // A far-off placed stone of its own gives each call its own cache key,
    // so every thread plans afresh, without changing the layout.
    const auto farOff = [](int k) {
        gw::PaveParams p = strokeParams();
        p.placed = {{-500.0 - k, -500, 0.1}};
        return p;
    };
    const gw::PaveResult one = gw::paveRegion(shape, farOff(0));
    // Each task copies t, because the loop changes it while tasks may still be starting. shape and
    // farOff are taken by reference and must outlive the tasks; they do, as they are declared
    // before runs.
    std::vector<std::future<gw::PaveResult>> runs;
    for (int t = 1; t <= 4; ++t)
        runs.push_back(std::async(std::launch::async, [&, t] { return gw::paveRegion(shape, farOff(t)); }));
    for (auto& f : runs) {
        const gw::PaveResult r = f.get();
        EXPECT_TRUE(sameStones(one.stones, r.stones));
        EXPECT_EQ(one.notes, r.notes);
    }
}

}  // namespace
