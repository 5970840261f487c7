/*
 * Checks how beads are placed and judged round stones on flat faces. The early tests give single
 * steps a few stones set by hand; the last one runs the chain on a paved disc, where the order
 * counts: shared beads go into the repair pass, thinning works on the repaired stones and beads,
 * and the gap search on what thinning leaves. Where a result has no simple closed form, the tests
 * compare two runs, try the next smaller value or count the area again on a raster.
 */
#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/pave/pave_layout.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/shapes.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/circle_hash.h"
#include "kernel/stones/secure_stones.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/shared_prongs.h"
#include "kernel/stones/sharp_tips.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(SecureStones, AnUnheldStoneGetsBeadsWithACountedDetail) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const SecuredStones out = secureStones({{0, 0, 0.5}}, {}, face, ProngParams{});
    ASSERT_EQ(out.repairs.size(), 1u);
    const SupportRepair& r = out.repairs[0];
    EXPECT_EQ(r.kind, "bead");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.detail, m, std::regex(R"((\d+) bead(s?) added)"))) << r.detail;
    // The plural s has to be missing exactly when the count is 1: "1 bead added", but "3 beads
    // added".
    EXPECT_EQ(m[2].str().empty(), m[1].str() == "1");
    EXPECT_EQ(r.problems.size(), 2u);
    EXPECT_EQ(out.stones.size(), 1u);
    // No beads went in, so the number quoted in the detail must equal the number that came out.
    EXPECT_EQ(out.beads.size(), std::size_t(std::stoi(m[1].str())));
}

TEST(SecureStones, StonesThatCannotBeHeldShrinkOrGoOnlyWhenAllowed) {
    struct Case {
        double size;
        bool mayMove;
    };
    // The three runs separate size from permission: 0.8 may shrink before it goes, 0.75 may go but
    // must not report a shrink, and 0.8 without permission has to stay.
    for (const Case c : {Case{0.8, true}, Case{0.75, true}, Case{0.8, false}}) {
        // A face hardly larger than the stone: no bead can stand on it.
        const Region face = discRegion({0, 0}, c.size / 2 + 0.05, 48);
        ProngParams rules;
        rules.mayMoveStones = c.mayMove;
        const SecuredStones out = secureStones({{0, 0, c.size / 2}}, {}, face, rules);
        // A shrink is checked if recorded but not demanded. Without permission the repairs may be
        // nothing but beads, added or moved.
        for (const SupportRepair& r : out.repairs) {
            if (!c.mayMove) { EXPECT_TRUE(r.kind == "bead" || r.kind == "moved_bead") << r.kind; }
            if (r.kind == "shrunk") {
                EXPECT_EQ(c.size, 0.8);
                // rfind with position 0 tests for a prefix, so the detail may go on after the two
                // sizes.
                EXPECT_EQ(r.detail.rfind("0.80 \u2192 0.70 mm", 0), 0u) << r.detail;
            }
        }
        if (c.mayMove) {
            ASSERT_FALSE(out.repairs.empty());
            // Removal has to be the last repair, after any shrink, and its text quotes the size
            // the stone came in with: 0.80 even if it was cut to 0.70 on the way.
            EXPECT_EQ(out.repairs.back().kind, "removed");
            char want[64];
            std::snprintf(want, sizeof want, "%.2f mm stone taken out", c.size);
            EXPECT_EQ(out.repairs.back().detail, want);
            EXPECT_TRUE(out.stones.empty());
        } else {
            EXPECT_EQ(out.stones.size(), 1u);
        }
    }
}

TEST(SecureStones, HeldStonesComeBackUnchanged) {
    const Region face = boxRegion(-5, -5, 5, 5);
    // The third value is a radius. The centres form a nearly equilateral triangle of side 1.2,
    // which leaves about 0.2 between stones 1 mm across.
    const std::vector<Circle2> stones = {{0, 0, 0.5}, {1.2, 0, 0.5}, {0.6, 1.04, 0.5}};
    const std::vector<Prong2> beads = sharedProngs(stones, face, ProngParams{});
    const SecuredStones first = secureStones(stones, beads, face, ProngParams{});
    // The first pass may still repair something; its output fed back in must need no further
    // repair, so the pass settles after one run.
    const SecuredStones again = secureStones(first.stones, first.beads, face, ProngParams{});
    EXPECT_TRUE(again.repairs.empty());
    EXPECT_EQ(again.stones.size(), first.stones.size());
    EXPECT_EQ(again.beads.size(), first.beads.size());
}

TEST(BeadThinning, AWantedCountAboveEveryGripRemovesNothing) {
    const Region face = boxRegion(-6, -6, 6, 6);
    std::vector<Circle2> stones;
    // Every other row is shifted by half the 1.15 pitch, which puts neighbours about 1.15 apart
    // within a row and across rows.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) stones.push_back({i * 1.15 + (j % 2) * 0.575, j * 1.0, 0.5});
    const std::vector<Prong2> beads = sharedProngs(stones, face, ProngParams{});
    // No bead can be spared if each stone is to keep 99 grips, so the count must not change. With
    // 3 wanted, beads may go but none may be added.
    EXPECT_EQ(thinBeads(stones, beads, face, ProngParams{}, 99).size(), beads.size());
    const std::vector<Prong2> thin = thinBeads(stones, beads, face, ProngParams{}, 3);
    EXPECT_LE(thin.size(), beads.size());
}

// Six stones round an empty spot.
std::vector<Circle2> ring(double cx, double cy) {
    std::vector<Circle2> s;
    // Centres 1.5 from the middle and radii of 0.6 leave a hole 1.8 across. Neighbours are also
    // 1.5 apart, so 0.3 of metal shows between their edges.
    for (int k = 0; k < 6; ++k) s.push_back({cx + 1.5 * std::cos(k * kPi / 3), cy + 1.5 * std::sin(k * kPi / 3), 0.6});
    return s;
}

TEST(GapBeads, HolesAmidStonesButNotAtTheEdge) {
    const Region face = boxRegion(-5, -5, 5, 5);
    const std::vector<Prong2> inside = gapBeads(ring(0, 0), {}, face, 0.3, 0.9, 0);
    ASSERT_FALSE(inside.empty());
    // The widest spot whose rays meet stones comes first, capped at the
    // largest bead; the rest of the hole round it may take more.
    EXPECT_DOUBLE_EQ(inside[0].d, 0.9);
    for (const Prong2& b : inside) {
        EXPECT_LE(b.d, 0.9);
        EXPECT_LT(std::hypot(b.x, b.y), 1.5) << b.x << ", " << b.y;
        EXPECT_EQ(b.count, 0);
    }
    // The same ring with the metal's edge through its middle.
    const Region half = boxRegion(-5, -5, 5, 0.2);
    // The face stops at y = 0.2 while the ring keeps its six stones, two of them now wholly off
    // the metal. Stones all round are therefore not enough; the spot must also lie well inside the
    // face.
    EXPECT_TRUE(gapBeads(ring(0, 0), {}, half, 0.3, 0.9, 0).empty());
    // No hole of 2 mm anywhere.
    EXPECT_TRUE(gapBeads(ring(0, 0), {}, face, 2.0, 0.9, 0).empty());
}

TEST(GapBeads, BareMetalFarFromTheStonesAddsNothingWhereverTheHoleLies) {
    // The ring's hole at places across the raster's blocks; the same field
    // once on a face just round it and once on one running 60 mm further
    // (as a band's copies across its seam do): the same beads, bit for bit.
    for (const double cx : {0.0, 0.47, 0.98, 1.5, 2.02})
        for (const double cy : {0.0, 0.51, 1.03}) {
            const Region near = boxRegion(cx - 5, cy - 5, cx + 5, cy + 5);
            // Both faces share their lower left corner and differ in how far they run right and
            // up: 10 by 10 against 70 by 17.
            const Region wide = boxRegion(cx - 5, cy - 5, cx + 65, cy + 12);
            const std::vector<Prong2> a = gapBeads(ring(cx, cy), {}, near, 0.3, 0.9, 0);
            const std::vector<Prong2> b = gapBeads(ring(cx, cy), {}, wide, 0.3, 0.9, 0);
            ASSERT_FALSE(a.empty()) << cx << ", " << cy;
            // Sizes are asserted first because the loop reads both lists by the same index.
            ASSERT_EQ(a.size(), b.size()) << cx << ", " << cy;
            for (std::size_t k = 0; k < a.size(); ++k) {
                EXPECT_EQ(a[k].x, b[k].x);
                EXPECT_EQ(a[k].y, b[k].y);
                EXPECT_EQ(a[k].d, b[k].d);
                EXPECT_LT(std::hypot(b[k].x - cx, b[k].y - cy), 1.5);
            }
        }
    // Bare metal and no stones: nothing, however large.
    EXPECT_TRUE(gapBeads({}, {}, boxRegion(0, 0, 80, 20), 0.3, 0.9, 0).empty());
}

TEST(HoleBead, SmallestReachingDiameterOrAnError) {
    const ProngParams rules;
    std::string error;
    const double d = holeBead(1.0, 0.1, 0.1, rules, &error);
    ASSERT_GT(d, 0) << error;
    EXPECT_LT(d, 2.0);
    // Three stones of size 1 with gap 0.1 have centres 1.1 apart. The middle of that triangle is
    // 1.1 / sqrt(3) = 0.635 from each centre, so 0.135 from each stone's edge; with a bite of 0.1
    // the bead needs a radius of 0.235 at girdle height.
    const double reach = 1.1 / std::sqrt(3.0) - 0.5;
    const double H = rules.heightRatio * 1.0, z = rules.girdleHeight;
    EXPECT_GE(beadRadiusAt(d, H, rules.embed, z) - reach, 0.1);
    // Smallest means that a bead 0.01 thinner fails, either by biting too little or by having no
    // radius at that height (negative). At a diameter of 0.2 the step down is not tried.
    if (d > 0.2 + 1e-9) {
        const double R = beadRadiusAt(d - 0.01, H, rules.embed, z);
        EXPECT_TRUE(R < 0 || R - reach < 0.1);
    }
    struct Bad {
        double size, gap, bite;
    };
    for (const Bad b : {Bad{INFINITY, 0.1, 0.1}, Bad{1, NAN, 0.1}, Bad{1, 0.1, -1}, Bad{1, 0.1, 5}}) {
        // Cleared each time, so that a message left by the previous case cannot pass for this
        // one's.
        error.clear();
        EXPECT_EQ(holeBead(b.size, b.gap, b.bite, rules, &error), 0);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SettingAnalysis, SupportShowingAndBareSpots) {
    const Region face = boxRegion(-10, -10, 10, 10);
    std::vector<Prong2> none;
    const std::vector<StoneSupport> sup = stoneSupport({{0, 0, 0.5}}, none, face, ProngParams{});
    ASSERT_EQ(sup.size(), 1u);
    EXPECT_EQ(sup[0].grips, 0);
    EXPECT_EQ(sup[0].openingDeg, 360);
    // The face is 20 by 20 and empty, so 6 is the ceiling of the measure, not the size of the
    // spot.
    EXPECT_DOUBLE_EQ(largestBare(face, {}, {}), 6);
    // Stones are measured as 48-sided polygons: for radius 1 that is 3.1326 rather than pi. The
    // first stone is centred on the face's right edge and shows half of it; the second has a bead
    // over 7 away, which covers nothing.
    const double polygon = 0.5 * 48 * std::sin(2 * kPi / 48);
    EXPECT_NEAR(diamondShowing(face, {{10, 0, 1}}, {}), polygon / 2, 1e-3);
    EXPECT_NEAR(diamondShowing(face, {{0, 0, 1}}, {{5, 5, 0, 0, {}, 0, false}}), polygon, 1e-3);
    EXPECT_EQ(diamondShowing(face, {}, {}), 0);
}

TEST(SettingAnalysis, FacesTooLargeToScanAreRefusedWithAMessage) {
    const Region huge = boxRegion(0, 0, 400, 400);
    std::string error;
    // An empty result alone proves little, since a face without stones gives one too; the message
    // is what tells a refusal apart.
    EXPECT_TRUE(gapBeads({}, {}, huge, 0.3, 0.9, 0, &error).empty());
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(largestBare(huge, {}, {}, &error), 0);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

// Stone area inside the face not under a bead, counted on a fine raster.
double rasterShowing(const Region& face, const std::vector<Circle2>& stones, const std::vector<Prong2>& beads) {
    CircleHash s(1.0), b(1.0);
    for (const Circle2& c : stones) s.add(c);
    // Beads carry a diameter, the hash takes a radius.
    for (const Prong2& p : beads) b.add({p.x, p.y, p.d / 2});
    double x0, y0, x1, y1;
    face.bounds(x0, y0, x1, y1);
    const double cell = 0.01;
    double area = 0;
    // Samples sit at cell centres and count 0.0001 each. nearestEdge is negative inside a circle,
    // so a sample counts when it is in a stone, in no bead and on the face.
    for (double y = y0 + cell / 2; y < y1; y += cell)
        for (double x = x0 + cell / 2; x < x1; x += cell)
            if (s.nearestEdge(x, y, 0.1) < 0 && !(b.nearestEdge(x, y, 0.1) < 0) && regionContains(face, x, y))
                area += cell * cell;
    return area;
}

TEST(BeadSettings, APavedFieldIsSecuredThinnedBeadedAndJudged) {
    const Region face = discRegion({0, 0}, 3.5, 96);
    PaveParams p;
    p.size = 1.1;
    const PaveResult laid = paveRegion(face, p);
    ASSERT_GE(laid.stones.size(), 10u);
    ProngParams rules;
    // The repair rules take the gap the stones were laid with, so both steps assume the same
    // spacing.
    rules.gap = p.gap;
    rules.outlineFactor = 1.02;
    const std::vector<Prong2> shared = sharedProngs(laid.stones, face, rules);
    const SecuredStones sec = secureStones(laid.stones, shared, face, rules);
    // Indexed by the laid stones, as r.stone is. Removal shifts positions in sec.stones, and
    // sec.source leads from there back to the laid index.
    std::vector<bool> removed(laid.stones.size(), false);
    for (const SupportRepair& r : sec.repairs)
        if (r.kind == "removed") removed[std::size_t(r.stone)] = true;
    std::vector<Prong2> beads = thinBeads(sec.stones, sec.beads, face, rules, 3);
    const std::vector<Prong2> gaps = gapBeads(sec.stones, beads, face, 0.5, 0.9, 0);
    // Tips are searched against the thinned beads alone, without the gap beads just found; the two
    // sets meet first in the joint list.
    const std::vector<Prong2> tips = pointBeads(sec.stones, beads, face, 0.6);
    std::vector<Prong2> all = beads;
    all.insert(all.end(), gaps.begin(), gaps.end());
    all.insert(all.end(), tips.begin(), tips.end());

    // Support is judged on the thinned beads alone, so gap and tip beads cannot hide a stone that
    // thinning left loose. problems[0] is read only when the check fails, and then the list is not
    // empty.
    const std::vector<StoneSupport> sup = stoneSupport(sec.stones, beads, face, rules);
    ASSERT_EQ(sup.size(), sec.stones.size());
    for (std::size_t i = 0; i < sup.size(); ++i)
        EXPECT_TRUE(sup[i].problems.empty()) << "stone " << sec.source[i] << ": " << sup[i].problems[0];
    // No stone may vanish silently: each one laid is either still a source or has a removal on
    // record.
    for (std::size_t i = 0; i < laid.stones.size(); ++i) {
        const bool kept = std::find(sec.source.begin(), sec.source.end(), int32_t(i)) != sec.source.end();
        EXPECT_TRUE(kept || removed[i]) << i;
    }
    // The bite limit holds for every pair of bead and stone, gap and tip beads included.
    for (const Prong2& b : all)
        for (const Circle2& s : sec.stones) EXPECT_LE(beadBite(b, s, rules), rules.maxBite + 1e-9);

    const double showing = diamondShowing(face, sec.stones, all);
    // The raster is the independent count; one percent leaves room for its 0.01 cells along the
    // curved edges.
    EXPECT_NEAR(showing, rasterShowing(face, sec.stones, all), 0.01 * showing);
    EXPECT_GT(largestBare(face, sec.stones, all), 0);
    EXPECT_LE(largestBare(face, sec.stones, all), 6);
}

}  // namespace
}  // namespace gw
