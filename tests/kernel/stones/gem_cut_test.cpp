/*
 * Checks how a cut's name and a requested ratio become a family, a depth share, a rounded ratio, a
 * key and an outline, and how far a ray from the origin reaches in that outline. Names that are
 * not in the list are treated as the round cut throughout. A ratio is first rounded by
 * gemCutRatio, and the result then feeds both the acceptance check and the key. The ray tests hold
 * the indexed lookup to the plain search over the loop's edges, including loops that no cut
 * produces.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stones/gem_cut.h"
#include "tests/kernel/stones/ray_probes.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// Shoelace sum, positive when the loop runs counterclockwise and negative when clockwise. The
// modulo joins the last point to the first. For the unit square starting at (0.5, -0.5) each of
// the four terms is 0.5, so the area is 2 / 2 = 1.
double signedArea(const Loop2& loop) {
    double a = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const Point2& p = loop[i];
        const Point2& q = loop[(i + 1) % loop.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

struct Span {
    double x0, x1, y0, y1;
};

// The limits start inverted so that the first point replaces all four; a loop without points would
// return them inverted.
Span span(const Loop2& loop) {
    Span s{1e300, -1e300, 1e300, -1e300};
    for (const Point2& p : loop) {
        s.x0 = std::min(s.x0, p.x);
        s.x1 = std::max(s.x1, p.x);
        s.y0 = std::min(s.y0, p.y);
        s.y1 = std::max(s.y1, p.y);
    }
    return s;
}

TEST(GemCutList, TwelveCutsInOrderWithDefaults) {
    const std::pair<const char*, double> expected[] = {
        {"round", 1.0},   {"oval", 1.4},     {"pear", 1.6},      {"marquise", 2.0},
        {"heart", 1.0},   {"cushion", 1.0},  {"princess", 1.0},  {"emerald", 1.4},
        {"asscher", 1.0}, {"baguette", 2.5}, {"radiant", 1.25},  {"trillion", 0.87},
    };
    const auto& cuts = gemCutDefaults();
    // The loop below reads twelve entries, so a shorter list has to end the test here.
    ASSERT_EQ(cuts.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(cuts[i].first, expected[i].first);
        EXPECT_EQ(cuts[i].second, expected[i].second);
    }
}

TEST(GemCutList, NamesCompareExactly) {
    EXPECT_EQ(defaultRatio("emerald"), 1.4);
    // A different capital makes the name unknown, and an unknown name gets the round cut's ratio
    // of 1.0 and not 1.4.
    EXPECT_EQ(defaultRatio("Emerald"), 1.0);
    EXPECT_EQ(defaultRatio(""), 1.0);
    EXPECT_TRUE(isKnownCut("trillion"));
    EXPECT_FALSE(isKnownCut("square"));
    EXPECT_FALSE(isKnownCut("Oval"));
    EXPECT_FALSE(isKnownCut("oval "));
    // This is the fallback for unknown names and not a match that ignores case, as "square" giving
    // the same answer shows.
    EXPECT_EQ(gemCutName("Round"), "round");
    EXPECT_EQ(gemCutName("oval"), "oval");
    EXPECT_EQ(gemCutName("square"), "round");
}

TEST(GemCutList, ProportionsAndDepthShares) {
    const struct {
        const char* cut;
        CutFamily family;
        double depth;
    } cases[] = {
        {"round", CutFamily::RoundBrilliant, 0.608592969356814},
        {"oval", CutFamily::BrilliantLayout, 0.60},
        {"pear", CutFamily::BrilliantLayout, 0.60},
        {"marquise", CutFamily::BrilliantLayout, 0.60},
        {"heart", CutFamily::BrilliantLayout, 0.60},
        {"cushion", CutFamily::BrilliantLayout, 0.60},
        {"radiant", CutFamily::BrilliantLayout, 0.60},
        {"trillion", CutFamily::BrilliantLayout, 0.60},
        {"princess", CutFamily::BrilliantLayout, 0.75},
        {"emerald", CutFamily::StepCut, 0.59},
        {"asscher", CutFamily::StepCut, 0.63},
        {"baguette", CutFamily::StepCut, 0.51},
        {"square", CutFamily::RoundBrilliant, 0.608592969356814},
    };
    for (const auto& c : cases) {
        // The last case, "square", is not a known cut and must take both its family and its depth
        // from round.
        EXPECT_EQ(cutProportions(c.cut).family, c.family) << c.cut;
        EXPECT_NEAR(cutDepthShare(c.cut), c.depth, 1e-12) << c.cut;
    }
}

// Ratios are rounded to two decimals before anything is built, so requests that share a key also
// share a shape: 1.404 and 1.396 both become 1.40. Zero or negative asks for the cut's default,
// and round stays at 1.0 whatever is asked.
TEST(GemCutKey, RatioRoundedToTheKeyAndDefaultsApplied) {
    const struct {
        const char* cut;
        double ratio, built;
        const char* key;
    } cases[] = {
        {"round", 1.7, 1.0, "round_1.00"},  {"round", -1, 1.0, "round_1.00"},
        {"oval", 0, 1.4, "oval_1.40"},      {"oval", -3, 1.4, "oval_1.40"},
        {"oval", 1.404, 1.4, "oval_1.40"},  {"oval", 1.396, 1.4, "oval_1.40"},
        {"pear", 1.2345, 1.23, "pear_1.23"}, {"trillion", 0.87, 0.87, "trillion_0.87"},
        {"baguette", 9.999, 10.0, "baguette_10.00"},
    };
    for (const auto& c : cases) {
        const double built = gemCutRatio(c.cut, c.ratio);
        EXPECT_EQ(built, c.built) << c.cut << " " << c.ratio;
        // The key is made from the rounded ratio, not from the requested one, so 9.999 is named
        // baguette_10.00.
        EXPECT_EQ(gemCutKey(c.cut, built), c.key);
    }
}

TEST(GemCutKey, RatiosACutCannotBeBuiltAtAreRefused) {
    const struct {
        const char* cut;
        double ratio;
        const char* message;  // empty when accepted
    } cases[] = {
        {"emerald", 0.921, "cut 'emerald' needs a ratio of at least 0.93 (got 0.921)"},
        {"asscher", 0.5, "cut 'asscher' needs a ratio of at least 0.93 (got 0.5)"},
        {"baguette", 0.9, "cut 'baguette' needs a ratio of at least 0.93 (got 0.9)"},
        {"emerald", 0.93, ""},
        {"pear", 0.5, "cut 'pear' needs a ratio of at least 0.51 (got 0.5)"},
        {"pear", 0.51, ""},
        {"oval", 0.004, "cut 'oval' needs a ratio of at least 0.01 (got 0.004)"},
        {"oval", 0.01, ""},
        {"marquise", 10.01, "cut 'marquise' needs a ratio of at most 10 (got 10.01)"},
        {"oval", NAN, "ratio must be a finite number"},
        {"oval", INFINITY, "ratio must be a finite number"},
    };
    for (const auto& c : cases) {
        std::string error = "untouched";
        // The rounded ratio and the requested one are both passed because the message quotes the
        // request: 0.921 rounds to 0.92, falls below 0.93 and is reported as "got 0.921". NaN and
        // infinity have to come through the rounding still recognisable as not finite.
        const bool ok = gemCutRatioOk(c.cut, gemCutRatio(c.cut, c.ratio), c.ratio, &error);
        EXPECT_EQ(ok, *c.message == 0) << c.cut << " " << c.ratio;
        // On acceptance the error text must be left as the caller had it, so it cannot serve as
        // the sign of success; the return value does that.
        EXPECT_EQ(error, ok ? "untouched" : c.message);
    }
}

// Outlines are 1 wide and as long as the ratio, so an oval at 1.4 spans -0.7 to 0.7. The trillion
// is not centred in y, yet its span is still 0.333 + 0.537 = 0.87. The "square" case shows that
// the fallback to round drops the requested ratio of 3 as well.
TEST(GemOutline, CountsOrientationAndSpans) {
    const struct {
        const char* cut;
        double ratio;
        size_t count;
        double y0, y1, tol;
    } cases[] = {
        {"round", 1.0, 128, -0.5, 0.5, 1e-3},       {"oval", 1.4, 128, -0.7, 0.7, 1e-3},
        {"pear", 1.6, 128, -0.8, 0.8, 1e-12},       {"marquise", 2.0, 128, -1.0, 1.0, 1e-12},
        {"heart", 1.3, 128, -0.65, 0.65, 1e-12},    {"cushion", 1.0, 128, -0.5, 0.5, 1e-12},
        {"princess", 1.0, 4, -0.5, 0.5, 0},         {"emerald", 1.4, 8, -0.7, 0.7, 1e-15},
        {"asscher", 1.0, 8, -0.5, 0.5, 0},          {"baguette", 2.5, 4, -1.25, 1.25, 0},
        {"radiant", 1.25, 8, -0.625, 0.625, 0},     {"trillion", 0.87, 120, -0.333, 0.537, 5e-4},
        {"square", 3.0, 128, -0.5, 0.5, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        const Loop2 o = outlineFor(c.cut, c.ratio);
        EXPECT_EQ(o.size(), c.count);
        const Span s = span(o);
        EXPECT_NEAR(s.x0, -0.5, 1e-12);
        EXPECT_NEAR(s.x1, 0.5, 1e-12);
        // Cases with a tolerance of 0 must match to the last bit.
        EXPECT_NEAR(s.y0, c.y0, c.tol);
        EXPECT_NEAR(s.y1, c.y1, c.tol);
        // Only the heart comes out of its formula clockwise.
        if (std::string(c.cut) == "heart")
            EXPECT_LT(signedArea(o), 0);
        else
            EXPECT_GT(signedArea(o), 0);
    }
}

TEST(GemOutline, ShapesPointTheRightWay) {
    const Loop2 cushion = outlineFor("cushion", 1.0);
    EXPECT_NEAR(cushion[0].x, 0.5, 1e-15);
    EXPECT_NEAR(cushion[0].y, 0.0, 1e-15);
    // Point 16 of 128 is an eighth of a turn. The point satisfies (2x)^4 + (2y)^4 = 1, because
    // each term is 0.5 there; a circle would give 0.35355 and not 0.42045.
    EXPECT_NEAR(cushion[16].x, 0.5 * std::pow(0.5, 0.25), 1e-12);  // t = pi/4
    EXPECT_NEAR(cushion[16].y, 0.4204482076, 1e-9);

    // Marquise at 2: c = -0.75, R = 1.25; each tip exactly once.
    const Loop2 marquise = outlineFor("marquise", 2.0);
    // The outline is two arcs that meet at the tips, so a tip emitted by both arcs would count
    // twice and leave an edge of zero length. The tips lie on both arcs since 0.75² + 1² = 1.25².
    for (const double tipY : {-1.0, 1.0}) {
        const auto hits = std::count_if(marquise.begin(), marquise.end(), [&](const Point2& p) {
            return std::fabs(p.x) < 1e-12 && std::fabs(p.y - tipY) < 1e-12;
        });
        EXPECT_EQ(hits, 1) << tipY;
    }
    // A quarter of the way round is the middle of an arc, at 1.25 - 0.75 = 0.5.
    EXPECT_NEAR(marquise[32].x, 0.5, 1e-12);  // the widest point, on the x axis
    EXPECT_NEAR(marquise[32].y, 0.0, 1e-12);
    // At 1 it is the circle of diameter 1.
    for (const Point2& p : outlineFor("marquise", 1.0)) EXPECT_NEAR(std::hypot(p.x, p.y), 0.5, 1e-12);

    // The pear's round end lies towards -y: its widest point is below the
    // centre, its point (at the top) on the axis.
    const Loop2 pear = outlineFor("pear", 1.6);
    const auto widest = std::max_element(pear.begin(), pear.end(), [](auto& a, auto& b) { return a.x < b.x; });
    EXPECT_LT(widest->y, 0);
    // Index 64 is half of the 128 points, opposite the start of the loop.
    EXPECT_NEAR(pear[64].x, 0, 1e-12);
    EXPECT_NEAR(pear[64].y, 0.8, 1e-12);

    // The heart's cusp (t = 0) is on the axis towards +y, its tip at -y.
    const Loop2 heart = outlineFor("heart", 1.0);
    EXPECT_NEAR(heart[0].x, 0, 1e-12);
    EXPECT_GT(heart[0].y, 0.2);
    EXPECT_LT(heart[0].y, 0.5);
    EXPECT_NEAR(heart[64].x, 0, 1e-12);
    EXPECT_NEAR(heart[64].y, -0.5, 1e-12);
}

TEST(GemOutline, Octagon) {
    // With no corner cut the two points at each corner coincide and are merged, which leaves four
    // and not eight. The order starts at the lower right and runs counterclockwise.
    const Loop2 square = octagon(0.5, 0.5, 0);
    ASSERT_EQ(square.size(), 4u);
    EXPECT_EQ(square[0], Point2(0.5, -0.5));
    EXPECT_EQ(square[1], Point2(0.5, 0.5));
    EXPECT_EQ(square[2], Point2(-0.5, 0.5));
    EXPECT_EQ(square[3], Point2(-0.5, -0.5));

    const Loop2 cut = octagon(0.5, 0.7, 0.14);
    ASSERT_EQ(cut.size(), 8u);
    EXPECT_NEAR(cut[0].x, 0.5, 1e-15);
    // The cut is taken off both sides of a corner: -0.7 + 0.14 = -0.56 here, and 0.5 - 0.14 = 0.36
    // for the x of the third point.
    EXPECT_NEAR(cut[0].y, -0.56, 1e-15);
    EXPECT_NEAR(cut[2].x, 0.36, 1e-15);
    EXPECT_NEAR(cut[2].y, 0.7, 1e-15);
    EXPECT_GT(signedArea(cut), 0);

    // A corner cut as large as the half-width merges the points it makes
    // coincide: the two ends of the short sides.
    EXPECT_EQ(octagon(0.5, 1.0, 0.5).size(), 6u);
}

TEST(GemOutline, RayRadius) {
    const Loop2 round = outlineFor("round", 1.0);
    // The outline is a polygon, so between corners a ray ends slightly inside the circle. Half a
    // side spans pi / 128, and the largest shortfall is 0.5 * (1 - cos(pi / 128)), about 0.00015.
    const double chord = 0.5 * (1 - std::cos(kPi / 128));
    for (int i = 0; i < 360; i += 7) {
        const double r = rayRadius(round, i * kPi / 180);
        EXPECT_LE(r, 0.5 + 1e-12);
        EXPECT_GE(r, 0.5 - chord - 1e-12);
    }
    // This ray goes straight through a corner, where rounding must not let it slip between the two
    // edges that meet there.
    EXPECT_NEAR(rayRadius(outlineFor("princess", 1.0), kPi / 4), 0.5 * std::sqrt(2.0), 1e-12);
    // A loop of no points or of one has no edge to meet, and the answer is 0, the same as for a
    // miss.
    EXPECT_EQ(rayRadius({}, 0.3), 0);
    EXPECT_EQ(rayRadius({{1, 1}}, 0.3), 0);
    // A folded side crossed three times along +x: the farthest crossing wins.
    const Loop2 folded = {{-1, -1}, {3, -1}, {3, 1}, {2, 1}, {2, -0.5}, {1, -0.5}, {1, 1}, {-1, 1}};
    EXPECT_NEAR(rayRadius(folded, 0), 3, 1e-12);
    // A ray that meets nothing.
    EXPECT_EQ(rayRadius({{1, 1}, {2, 1}, {2, 2}}, kPi), 0);
}

// Loops the outlines do not show: rays that meet two or three edges, edges
// on lines through the origin, a vertex at the origin, loops astride the
// direction of -x where the angles wrap, a repeated point, a loop far off.
TEST(RayIndex, SameBitsAsEveryEdgeOnAwkwardLoops) {
    // Corners 2e-11 to either side of each 128th of a turn from -pi: rays
    // just past such a corner meet the edge before it through the edge's
    // 1e-9 stretch (and farther out than the edge they fall on), wherever
    // the index draws its bounds on those 128ths.
    Loop2 hugging;
    for (int i = 0; i < 128; ++i) {
        // One corner in three is moved forward and the others back, so the loop has corners on
        // both sides of the 128ths.
        const double a = -kPi + 2 * kPi * i / 128 + (i % 3 == 0 ? 2e-11 : -2e-11);
        hugging.push_back({0.5 * std::cos(a), 0.5 * std::sin(a)});
    }
    const std::vector<std::pair<const char*, Loop2>> loops = {
        {"corners beside the 128ths", hugging},
        {"folded", {{-1, -1}, {3, -1}, {3, 1}, {2, 1}, {2, -0.5}, {1, -0.5}, {1, 1}, {-1, 1}}},
        {"notched", {{-1, -1}, {1, -1}, {1, 1}, {0.1, 1}, {0, 0.2}, {-0.1, 1}, {-1, 1}}},
        {"astride -x", {{-2, -0.01}, {-1, -0.01}, {-1, 0.01}, {-2, 0.01}}},
        {"astride -x, clockwise", {{-2, 0.01}, {-1, 0.01}, {-1, -0.01}, {-2, -0.01}}},
        {"origin outside", {{1, 1}, {2, 1}, {2, 2}}},
        {"side through the origin", {{1, 1}, {2, 2}, {1, 2}}},
        {"corner at the origin", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"long side close by", {{-10, 0.01}, {10, 0.01}, {0, -1}}},
        {"repeated point", {{1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}}},
        {"far and small", {{100, 0}, {100.001, 0}, {100, 0.001}}},
        {"two points", {{1, 0}, {0, 1}}},
        {"one point", {{1, 1}}},
        {"none", {}},
    };
    // Each loop gets its own seed, and the seeds are fixed so that a failure can be repeated.
    unsigned seed = 1;
    for (const auto& [name, loop] : loops) {
        SCOPED_TRACE(name);
        const RayIndex index = rayIndex(loop);
        // This holds for the loop without points too: an index that was built is not empty, even
        // when there is no edge in it.
        EXPECT_FALSE(index.empty());
        // The index is only a faster way to the same answer, so it must give the same double as
        // the plain search and not merely a close one.
        EXPECT_TRUE(test::sameRadiiToTheBit(loop, test::rayProbeAngles(loop, seed++),
                                            [&](double a) { return indexedRayRadius(index, a); }));
    }
}

TEST(RayIndex, FarthestOfSeveralCrossings) {
    // Along +x the folded loop is crossed at 1, 2 and 3; along -x (either
    // end of the angles) the loop astride -x is crossed at 1 and 2.
    const Loop2 folded = {{-1, -1}, {3, -1}, {3, 1}, {2, 1}, {2, -0.5}, {1, -0.5}, {1, 1}, {-1, 1}};
    // An index that stopped at the first edge it met would return 1 or 2 here.
    EXPECT_EQ(indexedRayRadius(rayIndex(folded), 0), 3);
    // The loop is a temporary that is gone after this statement, so the index must keep what it
    // needs itself and not refer to the loop.
    const RayIndex astride = rayIndex({{-2, -0.01}, {-1, -0.01}, {-1, 0.01}, {-2, 0.01}});
    // pi and -pi are the same direction at opposite ends of the range, their neighbours lie just
    // inside it, and 3 * pi has to be brought back into it first.
    for (const double a : {kPi, -kPi, std::nextafter(kPi, 0.0), std::nextafter(-kPi, 0.0), 3 * kPi})
        EXPECT_NEAR(indexedRayRadius(astride, a), 2, 1e-12) << a;
    // The loop lies wholly on the side of -x, so a ray along +x misses it.
    EXPECT_EQ(indexedRayRadius(astride, 0), 0);
}

// Such angles have no direction, and both lookups must answer 0 for them, so the index may not
// turn one into a position in its tables.
TEST(RayIndex, AnglesThatAreNotNumbersMeetNothing) {
    const Loop2 round = outlineFor("round", 1.0);
    const RayIndex index = rayIndex(round);
    for (const double a : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(indexedRayRadius(index, a), 0) << a;
        EXPECT_EQ(rayRadius(round, a), 0) << a;
    }
    // An index that was never built from a loop also answers 0 and can be asked without a check
    // beforehand.
    EXPECT_EQ(indexedRayRadius(RayIndex{}, 0.3), 0);
}

}  // namespace
}  // namespace gw
