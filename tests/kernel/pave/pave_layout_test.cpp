/*
 * Checks paveRegion and the helpers under it: row fitting, the bisection, the kept union of stones
 * and the hexagonal grid. Most tests build a region from simple shapes or lettering, change a few
 * parameters, run paveRegion and pass the stones to expectSound, or compare whole results as text
 * through asJson. Others call a helper directly and set it against a plain reference or a table of
 * worked cases. Several tests match the wording of notes, so a reworded note must be changed here
 * too.
 */
#include "kernel/pave/pave_layout.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "kernel/pave/pave_state.h"
#include "kernel/regions/lettering.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::circle;
using pavetest::rect;
using pavetest::region;

// Flattens a result to one string so that two runs compare as a whole. Order counts: the same
// stones laid in another order differ. The JSON library writes a double so that it reads back to
// the same value, so a change in the last bit shows as well.
std::string asJson(const gw::PaveResult& r) {
    nlohmann::json j;
    j["stones"] = nlohmann::json::array();
    for (const gw::Circle2& s : r.stones) j["stones"].push_back({s.x, s.y, s.r});
    j["notes"] = r.notes;
    j["rowsLaid"] = r.rowsLaid;
    j["rowRegion"] = nlohmann::json::array();
    for (const gw::Loop2& l : r.rowRegion.paths) {
        nlohmann::json loop = nlohmann::json::array();
        for (const gw::Point2& p : l) loop.push_back({p.x, p.y});
        j["rowRegion"].push_back(loop);
    }
    return j.dump();
}

// Curved letter outlines, the O with a hole. A fatal assertion cannot be used in a function that
// returns a value, so an outline error is reported with its text and the test carries on with the
// region it got.
gw::Region lettering() {
    const gw::TextOutlineResult t = gw::textOutline("OM", "DejaVu Sans Bold", 10, 0.5, 1, "center", 0, 0);
    EXPECT_TRUE(t.error.empty()) << t.error;
    return t.region;
}

TEST(PaveFitRows, TheTextsThreeMillimetreIsland) {
    gw::PaveParams p;
    p.fillSizes = {1.1};
    // Margins of 0.3 leave 2.4 of the 3.0 mm. Two rows of 1.3 need 1.3 + 1.45 = 2.75 and do not
    // fit; two of 1.1 need 1.1 + 1.25 = 2.35 and do. Spread from edge to edge, their centres lie
    // 2.4 - 1.1 = 1.3 apart.
    const gw::RowFit fit = gw::fitRowsToWidth(3.0, p, {1.3, 1.1});
    EXPECT_DOUBLE_EQ(fit.size, 1.1);
    EXPECT_NEAR(fit.spacing, 1.3, 1e-12);
}

// A spacing of 0 means that no fitting took place and the first size stands. At 7.0 the usable
// width is 6.4, so five rows of 1.1 are spaced (6.4 - 1.1) / 4 = 1.325. At 8.0 it is 7.4, and five
// rows of 1.3 need 1.3 + 4 * 1.45 = 7.1.
TEST(PaveFitRows, WidthsTable) {
    struct Case {
        double W;
        double size;
        double spacing;
    };
    // margin 0.3, gap 0.15, sizes 1.3 and 1.1
    const Case cases[] = {
        {3.0, 1.1, 1.3},
        {2.0, 1.3, 0},    // one row of either: the first (largest) stays
        {1.5, 1.3, 0},    // no whole row of either: unchanged
        {7.0, 1.1, 1.325},  // four rows of 1.3 leave 0.75, five of 1.1 leave 0.3
        {8.0, 1.3, 0},    // wide: five rows of the main size, not fitted
        {0, 1.3, 0},
    };
    gw::PaveParams p;
    for (const Case& c : cases) {
        const gw::RowFit fit = gw::fitRowsToWidth(c.W, p, {1.3, 1.1});
        EXPECT_DOUBLE_EQ(fit.size, c.size) << c.W;
        EXPECT_NEAR(fit.spacing, c.spacing, 1e-12) << c.W;
    }
}

TEST(PaveRegion, FittedRowsOnANarrowIslandAndTheirNote) {
    // The 3.6 mm strip measures about 3.15 mm by the driver's width test:
    // one row of 1.3 mm, two of 1.1 mm. The square is wide and keeps 1.3.
    gw::PaveParams p;
    p.fillSizes = {1.1};
    const gw::Region strip = region({rect(0, 0, 60, 3.6)});
    const gw::PaveResult a = gw::paveRegion(strip, p);
    ASSERT_FALSE(a.stones.empty());
    for (const gw::Circle2& s : a.stones) EXPECT_DOUBLE_EQ(s.r, 0.55);
    ASSERT_FALSE(a.notes.empty());
    EXPECT_EQ(a.notes[0], "row sizes fitted per island: 1.10 mm x1");
    pavetest::expectSound(strip, p, a.stones, 1e-3, "fitted strip");

    const gw::Region both = region({rect(0, 0, 60, 3.6), rect(0, 10, 20, 30)});
    const gw::PaveResult b = gw::paveRegion(both, p);
    ASSERT_FALSE(b.notes.empty());
    // One entry for each size with the number of islands that took it, smaller size first here.
    EXPECT_EQ(b.notes[0], "row sizes fitted per island: 1.10 mm x1 1.30 mm x1");

    p.fitRows = false;
    const gw::PaveResult c = gw::paveRegion(strip, p);
    ASSERT_FALSE(c.stones.empty());
    // Only the first stone is checked: 1.1 is still a fill size, so later stones may be smaller
    // than the 1.3 of the rows.
    EXPECT_DOUBLE_EQ(c.stones[0].r, 0.65);
    for (const std::string& n : c.notes) EXPECT_EQ(n.rfind("row sizes fitted", 0), std::string::npos) << n;
}

TEST(PaveRegion, SizesSortedWithoutRepeats) {
    gw::PaveParams p;
    p.fillSizes = {1.3, 1.1, 1.1};
    const gw::Region r = region({rect(0, 0, 5, 5)});
    const gw::PaveState st(r, p);
    EXPECT_EQ(st.sizes, (std::vector<double>{1.3, 1.1}));
}

TEST(PaveRegion, SizeText) {
    // Each text is four characters long, so 12.5 keeps one decimal where 1.3 gets two, and 1.175
    // reads 1.17, not 1.18.
    const std::pair<double, const char*> cases[] = {{1.3, "1.30"}, {0.9, "0.90"}, {1.175, "1.17"}, {12.5, "12.5"}};
    for (const auto& [d, t] : cases) EXPECT_EQ(gw::sizeText(d), t);
}

TEST(PaveRegion, EveryLayoutKeepsTheMarginAndTheGap) {
    struct Case {
        const char* layout;
        std::vector<double> fills;
        double fillMargin;
        double tolerance;  // offsets are polygons to 0.004 mm; the packed field keeps
                           // stones that settle within 0.02 of their margin
    };
    const Case cases[] = {
        {"rows", {}, -1, 0.005},        {"rows", {1.1, 0.9}, -1, 0.005}, {"concentric", {1.0}, -1, 0.005},
        {"rows", {1.0}, 0.0, 0.005},    {"packed", {}, -1, 0.021},      {"packed", {1.1, 0.9}, -1, 0.021},
        {"mosaic", {0.8}, -1, 0.021},  {"single", {}, -1, 0.005},
    };
    // Letters with curves and a hole, a ring, and an L of two bars overlapping at the corner:
    // narrow parts, inner edges and a concave corner for each layout to cope with.
    const gw::Region shapes[] = {
        lettering(),
        region({circle(0, 0, 6, 180), circle(0, 0, 2.5, 90, false)}),
        region({rect(0, 0, 12, 2.2), rect(0, 0, 2.2, 10)}),
    };
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < std::size(shapes); ++k) {
            gw::PaveParams p;
            p.layout = c.layout;
            p.fillSizes = c.fills;
            p.fillMargin = c.fillMargin;
            const gw::PaveResult r = gw::paveRegion(shapes[k], p);
            // expectSound has little to look at in an empty layout, so the layout must also hold
            // stones.
            EXPECT_FALSE(r.stones.empty()) << c.layout << " shape " << k;
            pavetest::expectSound(shapes[k], p, r.stones, c.tolerance, std::string(c.layout) + " shape " + std::to_string(k));
        }
    }
}

TEST(PaveRegion, KeepsClearOfALargePlacedStone) {
    // A 7 mm centre stone is larger than the hash cell of 1.0 mm pavé.
    const gw::Region square = region({rect(-8, -8, 8, 8)});
    for (const char* layout : {"rows", "packed", "grid"}) {
        gw::PaveParams p;
        p.size = 1.0;
        p.fillSizes = {0.8};
        p.layout = layout;
        // The radius is 3.5, so a 1.0 mm stone must have its centre at least 3.5 + 0.5 + 0.15 =
        // 4.15 mm from this one. A neighbour search that looks only one cell of about a stone's
        // size around would miss it. The centre is off the middle so that symmetry cannot hide a
        // mistake.
        p.placed = {{0.3, -0.2, 3.5}};
        const gw::PaveResult r = gw::paveRegion(square, p);
        ASSERT_GT(r.stones.size(), 20u) << layout;
        pavetest::expectSound(square, p, r.stones, 0.021, layout);
    }
}

// Both runs share one process, so state left behind by the first run would show as a difference in
// the second.
TEST(PaveRegion, SameLayoutTwiceIsByteIdentical) {
    const gw::Region face = lettering();
    for (const char* layout : {"rows", "packed", "mosaic"}) {
        gw::PaveParams p;
        p.size = 1.5;
        p.fillSizes = {1.25, 1.0};
        p.layout = layout;
        p.bandSizes = {1.5, 1.2, 1.0};
        const std::string a = asJson(gw::paveRegion(face, p));
        const std::string b = asJson(gw::paveRegion(face, p));
        EXPECT_EQ(a, b) << layout;
    }
}

// Gap filling looks for free spots, and masks are filled, on all threads:
// the layouts are the same bytes on one thread as on many.
TEST(PaveRegion, OneThreadOrManyLayTheSameStones) {
    const gw::Region shapes[] = {lettering(), region({circle(0, 0, 6, 180), circle(0, 0, 2.5, 90, false)})};
    int filled = 0;
    for (const char* layout : {"rows", "packed", "grid", "mosaic"})
        for (std::size_t k = 0; k < std::size(shapes); ++k) {
            gw::PaveParams p;
            p.size = 1.3;
            p.fillSizes = {1.1, 0.9};
            p.layout = layout;
            p.fillGaps = true;
            const std::string many = asJson(gw::paveRegion(shapes[k], p));
            std::string one;
            {
                // The limit holds for as long as this object lives. The braces end it before the
                // next turn of the loop, whose first layout must run on many threads again.
                tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
                one = asJson(gw::paveRegion(shapes[k], p));
            }
            EXPECT_EQ(many, one) << layout << " shape " << k;
            // Adds 1 when the text of the result mentions filling. Without the count below, the
            // comparison could pass on layouts in which the filling never placed a stone.
            filled += many.find("filled") != std::string::npos;
        }
    EXPECT_GE(filled, 1);  // gaps were filled, not only looked for
}

// The bisection asks several halvings' midpoints at once; it must end on
// the interval of a halving at a time, bit for bit, on any thread count.
TEST(PaveBisect, EndsWhereAHalvingAtATimeEnds) {
    // The plain halving that serves as reference. For the first predicate the midpoint 0.485 is
    // not below 0.3, so hi becomes 0.485; the next, 0.2425, is, so lo becomes 0.2425.
    const auto oneAtATime = [](double lo, double hi, int halvings, const std::function<bool(double)>& rises) {
        for (int i = 0; i < halvings; ++i) {
            const double m = 0.5 * (lo + hi);
            if (rises(m)) lo = m;
            else hi = m;
        }
        return std::pair{lo, hi};
    };
    // The constant predicates drive the interval to one end. The last one rises and falls many
    // times, so an implementation that infers one midpoint's answer from another's, as a monotone
    // predicate would allow, ends elsewhere.
    const struct {
        const char* name;
        std::function<bool(double)> rises;
    } tests[] = {{"below 0.3", [](double m) { return m < 0.3; }},
                 {"below 1/3", [](double m) { return m < 1.0 / 3; }},
                 {"always", [](double) { return true; }},
                 {"never", [](double) { return false; }},
                 {"not monotone", [](double m) { return std::fmod(m * 1000, 7) < 3.5; }}};
    for (const auto& t : tests)
        for (const int halvings : {0, 1, 2, 3, 4, 7, 22, 23})
            for (const int threads : {1, 2, 4, 8}) {
                SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(halvings) + " halvings, " +
                             std::to_string(threads) + " threads");
                // The control sets how many threads may work and the arena how many slots the call
                // gets; both are set so that the count is the one named in the trace.
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                tbb::task_arena arena(threads);
                gw::Bisected got{};
                arena.execute([&] { got = gw::bisect(0, 0.97, halvings, t.rises); });
                const auto [lo, hi] = oneAtATime(0, 0.97, halvings, t.rises);
                // Exact equality is meant, as even a midpoint rounded differently counts as a
                // failure. With 0 halvings the ends must come back as 0 and 0.97.
                EXPECT_EQ(got.lo, lo);
                EXPECT_EQ(got.hi, hi);
            }
}

// The union of the stones is kept for the next call with the same stones
// and distance; any change to a stone or the distance makes it afresh.
TEST(PaveState, StonesRegionFollowsEveryChange) {
    const gw::Region face = region({rect(0, 0, 20, 10)});
    gw::PaveParams p;
    gw::PaveState st(face, p);
    // Builds the union in a new state that has nothing kept from earlier calls, as the reference
    // for the state under test.
    const auto fresh = [](const std::vector<gw::Circle2>& stones, double d) {
        gw::PaveParams q;
        gw::Region plate = region({rect(0, 0, 20, 10)});
        gw::PaveState other(plate, q);
        other.result.stones = stones;
        return other.stonesRegion(d);
    };
    // Compares the paths point by point, so the order of loops and of points in them must match
    // too, not just the area covered.
    const auto same = [](const gw::Region& a, const gw::Region& b) { return a.paths == b.paths; };
    st.result.stones = {{2, 2, 0.5}, {3.2, 2, 0.5}, {8, 5, 0.6}};
    // The steps run in this order on one state, each starting from the stones the one before left.
    // They change the stones directly, without telling the state, so the kept union must be
    // checked against the stones themselves. Moving or growing a stone leaves their number
    // unchanged, so a check on the count alone would fail.
    const struct {
        const char* change;
        std::function<void()> apply;
        double distance;
    } steps[] = {{"first call", [] {}, 0.2},
                 {"asked again", [] {}, 0.2},
                 {"other distance", [] {}, 0.35},
                 {"a stone moved", [&] { st.result.stones[1].x = 3.4; }, 0.35},
                 {"a stone grew", [&] { st.result.stones[2].r = 0.7; }, 0.35},
                 {"a stone added", [&] { st.result.stones.push_back({12, 5, 0.5}); }, 0.35},
                 {"a stone dropped", [&] { st.result.stones.erase(st.result.stones.begin()); }, 0.35},
                 {"no stones", [&] { st.result.stones.clear(); }, 0.35}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        EXPECT_TRUE(same(st.stonesRegion(step.distance), fresh(st.result.stones, step.distance)));
    }
}

// A layout name that is not known is no error: the result equals that of the default layout, rows,
// down to the notes.
TEST(PaveRegion, UnknownNamesRunRows) {
    const gw::Region r = region({rect(0, 0, 9, 6)});
    gw::PaveParams p;
    const std::string rows = asJson(gw::paveRegion(r, p));
    for (const char* name : {"hex", "anything"}) {
        p.layout = name;
        EXPECT_EQ(asJson(gw::paveRegion(r, p)), rows) << name;
    }
}

TEST(PaveRegion, SingleNeverFillsGaps) {
    const gw::Region r = region({rect(0, 0, 9, 6)});
    // Gap filling is on by default, so this shows that the layout itself, not the flag, keeps it
    // from running.
    gw::PaveParams p;
    p.layout = "single";
    const gw::PaveResult res = gw::paveRegion(r, p);
    EXPECT_FALSE(res.stones.empty());
    for (const std::string& n : res.notes) EXPECT_EQ(n.rfind("filled ", 0), std::string::npos) << n;
}

TEST(PaveRegion, EmptyOrTinyRegionsGiveNoStones) {
    gw::PaveParams p;
    EXPECT_TRUE(gw::paveRegion(gw::Region{}, p).stones.empty());
    // Margins of 0.3 on both sides leave 0.4 mm of the square, too little for a 1.3 mm stone.
    EXPECT_TRUE(gw::paveRegion(region({rect(0, 0, 1, 1)}), p).stones.empty());
    p.layout = "packed";
    EXPECT_TRUE(gw::paveRegion(region({rect(0, 0, 1, 1)}), p).stones.empty());
}

TEST(PaveRegion, RefusesBadParameters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing; one with a
        // capture would not convert.
        void (*set)(gw::PaveParams&, double);
        double value;
        const char* message;
    };
    const auto size = [](gw::PaveParams& p, double v) { p.size = v; };
    // A good value comes first, so a check that looks only at the first entry would miss the bad
    // one. The setters for stroke fills and wrap lengths do the same.
    const auto fill = [](gw::PaveParams& p, double v) { p.fillSizes = {1.0, v}; };
    const auto gap = [](gw::PaveParams& p, double v) { p.gap = v; };
    const auto margin = [](gw::PaveParams& p, double v) { p.margin = v; };
    const auto strokeFill = [](gw::PaveParams& p, double v) { p.strokeFillSizes = {0.9, v}; };
    // The period is 0 by default, so the wrap setters give one as well, to bring the wrap into
    // use.
    const auto origin = [](gw::PaveParams& p, double v) {
        p.wrapPeriod = 9;
        p.wrapOrigin = v;
    };
    const auto length = [](gw::PaveParams& p, double v) {
        p.wrapPeriod = 9;
        p.wrapLengths = {{0, 9}, {3, v}};
    };
    const auto lengthAt = [](gw::PaveParams& p, double v) {
        p.wrapPeriod = 9;
        p.wrapLengths = {{v, 9}};
    };
    // NaN is listed beside the bad numbers because each comparison with it is false: a test
    // written as size <= 0 would let it through.
    const Case cases[] = {
        {size, 0, "'size' must be a number above 0"},
        {size, -1.3, "'size' must be a number above 0"},
        {size, nan, "'size' must be a number above 0"},
        {size, inf, "'size' must be a number above 0"},
        {fill, 0, "'fill_sizes' must hold numbers above 0"},
        {gap, -0.1, "'gap' must be a number of 0 or more"},
        {gap, nan, "'gap' must be a number of 0 or more"},
        {margin, inf, "'margin' must be a number"},
        {strokeFill, 0, "'stroke_fill_sizes' must hold numbers above 0"},
        {strokeFill, nan, "'stroke_fill_sizes' must hold numbers above 0"},
        {origin, nan, "'wrap' origin must be a number"},
        {origin, -inf, "'wrap' origin must be a number"},
        {length, 0, "'wrap' lengths must pair finite positions with lengths above 0"},
        {length, -2, "'wrap' lengths must pair finite positions with lengths above 0"},
        {length, inf, "'wrap' lengths must pair finite positions with lengths above 0"},
        {lengthAt, nan, "'wrap' lengths must pair finite positions with lengths above 0"},
    };
    const gw::Region r = region({rect(0, 0, 9, 6)});
    for (const Case& c : cases) {
        gw::PaveParams p;
        c.set(p, c.value);
        const gw::PaveResult res = gw::paveRegion(r, p);
        EXPECT_TRUE(res.stones.empty()) << c.message;
        // The whole list is compared, so a refusal must give exactly one note and nothing from
        // later stages.
        EXPECT_EQ(res.notes, std::vector<std::string>{c.message});
    }
    gw::PaveParams tiny;
    // Positive and finite, so it passes the number check, but 9 mm would take some 900,000 such
    // stones side by side. The refusal must come from the later limit on the region's extent.
    tiny.size = 1e-5;
    const gw::PaveResult res = gw::paveRegion(r, tiny);
    EXPECT_TRUE(res.stones.empty());
    ASSERT_EQ(res.notes.size(), 1u);
    EXPECT_EQ(res.notes[0].rfind("region too large for", 0), 0u);
}

// Pairs of stones exactly one pitch apart along X and along Y.
std::pair<int, int> pitchPairs(const std::vector<gw::Circle2>& stones, double pitch) {
    // The inner loop starts after i, so each pair counts once. The 1e-6 allows for rounding in the
    // placed centres.
    int alongX = 0, alongY = 0;
    for (std::size_t i = 0; i < stones.size(); ++i)
        for (std::size_t j = i + 1; j < stones.size(); ++j) {
            const double dx = std::fabs(stones[i].x - stones[j].x), dy = std::fabs(stones[i].y - stones[j].y);
            if (dy < 1e-6 && std::fabs(dx - pitch) < 1e-6) ++alongX;
            if (dx < 1e-6 && std::fabs(dy - pitch) < 1e-6) ++alongY;
        }
    return {alongX, alongY};
}

TEST(PaveGrid, AngleTurnsTheRows) {
    const gw::Region r = region({rect(0, 0, 12, 9)});
    gw::PaveParams p;
    p.layout = "grid";
    // Fill stones could land one pitch apart by chance and spoil the counts.
    p.fillGaps = false;
    const double pitch = p.size + p.gap;
    const auto [x0, y0] = pitchPairs(gw::paveRegion(r, p).stones, pitch);
    EXPECT_GT(x0, 20);
    // Neighbouring rows are shifted by half a pitch, so stones directly above one another are two
    // rows, or about 1.73 pitches, apart. With a pitch of 1.45 that is 2.51 mm, hence no pair
    // along Y. Turned by 90 degrees, the two counts swap roles.
    EXPECT_EQ(y0, 0);
    p.gridAngle = 90;
    const gw::PaveResult turned = gw::paveRegion(r, p);
    const auto [x90, y90] = pitchPairs(turned.stones, pitch);
    EXPECT_EQ(x90, 0);
    EXPECT_GT(y90, 20);
    pavetest::expectSound(r, p, turned.stones, 0.021, "grid at 90");
}

TEST(PaveGrid, PhaseWithMostPointsAndTies) {
    // A grid of pitch 1 with rows sqrt(3)/2 apart. The phase (i, j) shifts it by i sixths of the
    // pitch and j sixths of the row height, which are a and b below.
    gw::HexGrid g;
    g.x1 = g.y1 = 10;
    g.p = 1;
    g.h = std::sqrt(3.0) / 2;
    const double a = g.p / 6, b = g.h / 6;
    struct Case {
        std::vector<gw::Point2> accepted;
        std::pair<int, int> phase;
    };
    // Each case lists the only points that are accepted, and the phase whose grid meets the most
    // of them wins. In the fourth, the last two points lie one row and half a pitch apart, so both
    // belong to (5, 5), while (0, 1) and (1, 0) have one each. With none accepted the answer is
    // (0, 0).
    const Case cases[] = {
        {{}, {0, 0}},
        {{{0, b}, {a, 0}}, {0, 1}},                                 // (0,1) and (1,0) tie: smaller i
        {{{a, 2 * b}, {a, b}}, {1, 1}},                             // (1,2) and (1,1) tie: smaller j
        {{{0, b}, {a, 0}, {5 * a, 5 * b}, {5 * a + 0.5, 5 * b + g.h}}, {5, 5}},  // two points beat one
        {{{3 * a, 4 * b}, {3 * a + 2, 4 * b + 2 * g.h}}, {3, 4}},
    };
    for (const Case& c : cases) {
        // Accepts a point within 1e-9 of a listed one, since the grid reaches its points by sums
        // that may round differently.
        const auto phase = gw::bestGridPhase(g, [&](double x, double y) {
            for (const gw::Point2& q : c.accepted)
                if (std::fabs(q.x - x) < 1e-9 && std::fabs(q.y - y) < 1e-9) return true;
            return false;
        });
        EXPECT_EQ(phase, c.phase) << c.accepted.size();
    }
}

TEST(PaveGrid, SettlingLeavesTheInteriorWhereItIs) {
    const gw::Region face = region({circle(0, 0, 9, 180)});
    for (const bool edgeRow : {false, true}) {
        gw::PaveParams p;
        p.layout = "grid";
        p.gridAngle = 20;
        p.fillSizes = {1.0};
        p.withEdgeRow = edgeRow;
        const double pitch = p.size + p.gap;
        // The part that settling must leave alone. Without an edge row it starts 0.65 + 0.3 + 1.45
        // = 2.4 mm inside the face, a disc of radius 6.6; with one it starts a further pitch in,
        // at 3.85 mm.
        const gw::Region interior =
            gw::offsetRegion(face, -(p.size / 2 + p.margin + (edgeRow ? 2 : 1) * pitch), "round");
        const gw::PaveResult still = gw::paveRegion(face, p);
        // Counts the leading stones that lie in the interior. This relies on the grid listing them
        // before those nearer the edge; the bound of 40 below fails if that order changes.
        std::size_t k = 0;
        while (k < still.stones.size() && gw::regionContains(interior, still.stones[k].x, still.stones[k].y)) ++k;
        ASSERT_GT(k, 40u) << edgeRow;

        p.settleEdges = true;
        const gw::PaveResult settled = gw::paveRegion(face, p);
        ASSERT_GT(settled.stones.size(), k);
        for (std::size_t i = 0; i < k; ++i) {
            EXPECT_EQ(settled.stones[i].x, still.stones[i].x) << i;
            EXPECT_EQ(settled.stones[i].y, still.stones[i].y) << i;
            EXPECT_EQ(settled.stones[i].r, still.stones[i].r) << i;
        }
        // The stones round the interior did move.
        bool moved = settled.stones.size() != still.stones.size();
        // When the numbers of stones differ, moved is already true and the loop is skipped, so the
        // index cannot run past the end of the settled list.
        for (std::size_t i = k; !moved && i < still.stones.size(); ++i)
            moved = settled.stones[i].x != still.stones[i].x || settled.stones[i].y != still.stones[i].y;
        EXPECT_TRUE(moved) << edgeRow;
        pavetest::expectSound(face, p, settled.stones, 0.021, edgeRow ? "settled with edge row" : "settled");
    }
}

TEST(PaveGrid, EveryVariantKeepsTheMarginAndTheGap) {
    struct Case {
        double angle;
        bool edgeRow;
        bool settle;
        std::vector<double> fills;
    };
    const Case cases[] = {
        {0, false, false, {}}, {30, false, false, {1.1, 0.9}}, {90, true, false, {}},
        {45, true, true, {1.0}}, {-15, false, true, {}},
    };
    const gw::Region shapes[] = {
        lettering(),
        region({circle(0, 0, 6, 180), circle(0, 0, 2.5, 90, false)}),
        region({rect(0, 0, 12, 2.2), rect(0, 0, 2.2, 10)}),
    };
    for (const Case& c : cases)
        for (std::size_t k = 0; k < std::size(shapes); ++k) {
            gw::PaveParams p;
            p.layout = "grid";
            p.gridAngle = c.angle;
            p.withEdgeRow = c.edgeRow;
            p.settleEdges = c.settle;
            p.fillSizes = c.fills;
            const gw::PaveResult r = gw::paveRegion(shapes[k], p);
            const std::string what = "grid " + std::to_string(c.angle) + " shape " + std::to_string(k);
            EXPECT_FALSE(r.stones.empty()) << what;
            pavetest::expectSound(shapes[k], p, r.stones, 0.021, what);
            // A grid that could not be built may still leave stones from another step, so the
            // notes are searched as well.
            for (const std::string& n : r.notes) EXPECT_EQ(n.find("not built"), std::string::npos) << n;
        }
}

TEST(PaveGrid, NotesOfTheEdgeRowAndTheClosingPacks) {
    const gw::Region r = region({circle(0, 0, 6, 180)});
    gw::PaveParams p;
    p.layout = "grid";
    p.fillGaps = false;
    p.withEdgeRow = true;
    const gw::PaveResult res = gw::paveRegion(r, p);
    ASSERT_FALSE(res.notes.empty());
    const std::string head = "grid with a row along the edge: ", tail = " stones round it";
    const std::string& n = res.notes[0];
    ASSERT_EQ(n.rfind(head, 0), 0u) << n;
    ASSERT_GT(n.size(), head.size() + tail.size());
    EXPECT_EQ(n.substr(n.size() - tail.size()), tail) << n;
    // stoi reads the number straight after the head and stops at the first character that is not a
    // digit.
    EXPECT_GT(std::stoi(n.substr(head.size())), 10) << n;
    for (const std::string& note : res.notes) EXPECT_EQ(note.rfind("filled ", 0), std::string::npos) << note;

    // With no edge row the only note may be the closing packs'.
    p.withEdgeRow = false;
    // The loop may find no notes at all, which passes too. Ranging over a member of the returned
    // result keeps the whole result alive until the loop ends.
    for (const std::string& note : gw::paveRegion(r, p).notes)
        EXPECT_EQ(note.rfind("closed the rows against the edge with ", 0), 0u) << note;
}

TEST(PaveGrid, SameGridTwiceIsByteIdentical) {
    const gw::Region face = lettering();
    gw::PaveParams p;
    p.layout = "grid";
    p.size = 1.5;
    p.fillSizes = {1.25, 1.0};
    p.gridAngle = 17;
    p.withEdgeRow = true;
    p.settleEdges = true;
    const std::string a = asJson(gw::paveRegion(face, p));
    EXPECT_EQ(a, asJson(gw::paveRegion(face, p)));
    // Shows that the edge row was really laid, so the comparison above covers it.
    EXPECT_NE(a.find("stones round it"), std::string::npos);
}

TEST(PaveGrid, TooSmallForTheStoneGivesNoGrid) {
    gw::PaveParams p;
    p.layout = "grid";
    EXPECT_TRUE(gw::paveRegion(region({rect(0, 0, 1, 1)}), p).stones.empty());
}

}  // namespace
