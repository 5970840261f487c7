/*
 * Checks the gem cut models: the shared entries of gemCut, the fresh values of buildGemCut, the
 * meshes and outlines both carry, and loftRings, which skins stacked rings into a solid. A request
 * is reduced to a cut name and a printed ratio, which together form the key; requests with equal
 * keys get the same pointer from gemCut, so comparing pointers is how the tests check sharing. The
 * sweeps over many ratios use buildGemCut and judge the geometry on its own. Heights run along z
 * with zero at the top of the girdle, the crown above it and the pavilion below.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/round_brilliant.h"
#include "tests/kernel/stones/closed_mesh.h"
#include "tests/kernel/stones/ray_probes.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(GemModel, RoundIsOneEntryWhateverTheRatioOrSpelling) {
    // A round stone ignores the ratio asked for, so 2.0, -1 and a capitalised 1.7 all reach the
    // key round_1.00.
    const GemCut* a = gemCut("round", 2.0);
    const GemCut* b = gemCut("round", -1);
    const GemCut* c = gemCut("Round", 1.7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->key, "round_1.00");
    EXPECT_EQ(a->name, "round");
    EXPECT_EQ(a->ratio, 1.0);
    // The round model is the round brilliant of the default proportions.
    const Mesh brilliant = roundBrilliantMesh(GemProportions{});
    EXPECT_EQ(a->mesh.positions, brilliant.positions);
    EXPECT_EQ(a->mesh.indices, brilliant.indices);
    EXPECT_EQ(a->outline.size(), 128u);
    // Depth of one side of a regular 128-gon below its circle of radius 0.5, about 0.00015. A ray
    // meets the outline somewhere between 0.5 - chord and 0.5, so the check below takes the middle
    // of that band and half its width as tolerance.
    const double chord = 0.5 * (1 - std::cos(kPi / 128));
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(outlineRadius(*a, i * kPi / 12), 0.5 - chord / 2, chord / 2 + 1e-12);
}

TEST(GemModel, DefaultRatioSharesTheEntry) {
    // Zero asks for the cut's own ratio, which for an oval is 1.4, so it must meet the explicit
    // request at one entry.
    const GemCut* byDefault = gemCut("oval", 0);
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->key, "oval_1.40");
    EXPECT_EQ(byDefault, gemCut("oval", 1.4));
}

// Requests that print alike share the model built at the printed ratio, so
// the geometry does not depend on which request came first.
TEST(GemModel, GeometryFollowsTheKeyNotTheFirstRequest) {
    // Keys carry two decimals: 1.234 and 1.226 both print as 1.23. Exact equality with a model
    // built at 1.23 then shows that the leftover 0.004 did not leak into the shape.
    const GemCut* first = gemCut("pear", 1.234);
    const GemCut* second = gemCut("pear", 1.226);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->key, "pear_1.23");
    EXPECT_EQ(first->ratio, 1.23);
    const auto fresh = buildGemCut("pear", 1.23);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(first->outline, fresh->outline);
    EXPECT_EQ(first->mesh.positions, fresh->mesh.positions);
    EXPECT_EQ(first->mesh.indices, fresh->mesh.indices);
    EXPECT_EQ(first->outline, outlineFor("pear", 1.23));
}

TEST(GemModel, RefusedRatioGivesNullAndTheMessage) {
    std::string error;
    EXPECT_EQ(gemCut("emerald", 0.9, &error), nullptr);
    EXPECT_EQ(error, "cut 'emerald' needs a ratio of at least 0.93 (got 0.9)");
    error.clear();
    EXPECT_FALSE(buildGemCut("baguette", 0.92, &error).has_value());
    EXPECT_EQ(error, "cut 'baguette' needs a ratio of at least 0.93 (got 0.92)");
    // NAN must be refused too, and leaving out the error argument must not matter.
    EXPECT_EQ(gemCut("oval", NAN), nullptr);  // no message asked for
    error = "untouched";
    // The least ratio itself is accepted, and a successful call leaves the caller's message as it
    // was.
    ASSERT_NE(gemCut("emerald", 0.93, &error), nullptr);
    EXPECT_EQ(error, "untouched");
}

TEST(GemModel, CountsAndHeightsOfEveryDefaultCut) {
    for (const auto& [name, ratio] : gemCutDefaults()) {
        SCOPED_TRACE(name);
        const GemCut* g = gemCut(name, ratio);
        ASSERT_NE(g, nullptr);
        const CutFamily family = cutProportions(name).family;
        const bool fourSided = name == "baguette";
        // A step cut has 8 rings plus a centre point for each of its two caps: 8 * 8 + 2 = 66, or
        // 8 * 4 + 2 = 34 when four-sided. A closed solid without holes has 2V - 4 triangles, which
        // gives 128, 64 and, for 57 vertices, 110.
        const size_t vertices = family == CutFamily::StepCut ? (fourSided ? 34 : 66) : 57;
        const size_t triangles = family == CutFamily::StepCut ? (fourSided ? 64 : 128) : 110;
        EXPECT_EQ(g->mesh.vertexCount(), vertices);
        EXPECT_EQ(g->mesh.triangleCount(), triangles);
        EXPECT_TRUE(test::closedSolid(g->mesh));
        const BoundingBox box = g->mesh.bbox();
        EXPECT_NEAR(box.max.z, g->crown, 1e-6);
        EXPECT_NEAR(box.min.z, -g->girdle - g->pavilion, 1e-6);
        EXPECT_NEAR(g->crown + g->girdle + g->pavilion, cutDepthShare(name), 1e-15);
        EXPECT_EQ(g->outline, outlineFor(name, ratio));
    }
}

// Closed and outward at every ratio a cut accepts, from its least to the
// largest, including the step cuts just above where their keel vanishes.
TEST(GemModel, ClosedAcrossTheAcceptedRatios) {
    for (const auto& [name, ratio] : gemCutDefaults()) {
        // A fixed ratio may lie below a cut's least, as 0.5 does for an emerald with its 0.93.
        // Such a pair must be refused rather than built badly.
        for (const double r : {minCutRatio(name), 0.5, 0.93, 1.0, 1.37, 2.0, 4.5, maxCutRatio(name)}) {
            const auto g = buildGemCut(name, r);
            if (r < minCutRatio(name)) {
                EXPECT_FALSE(g.has_value()) << name << " " << r;
                continue;
            }
            ASSERT_TRUE(g.has_value()) << name << " " << r;
            EXPECT_TRUE(test::closedSolid(g->mesh)) << name << " " << r;
        }
    }
}

// A fan over the table folds over itself where the table has a reflex
// corner (a heart's cusp, a marquise below ratio 1); a convex table keeps the
// fan from its first corner.
TEST(GemModel, TableCoversTheTableOnlyOnce) {
    for (const auto& [name, r] : {std::pair<const char*, double>{"heart", 1.0}, {"heart", 0.3},
                                  {"marquise", 0.3}, {"oval", 1.4}}) {
        const auto g = buildGemCut(name, r);
        ASSERT_TRUE(g.has_value());
        EXPECT_TRUE(test::closedSolid(g->mesh)) << name << " " << r;
        double area = 0, table = 0;
        // The table has 8 corners, so it takes 8 - 2 = 6 triangles, and they come first in the
        // index list.
        for (size_t t = 0; t < 6; ++t) {
            const Point3 a = g->mesh.vertex(g->mesh.indices[3 * t]), b = g->mesh.vertex(g->mesh.indices[3 * t + 1]),
                         c = g->mesh.vertex(g->mesh.indices[3 * t + 2]);
            const double z = cross(b - a, c - a).z / 2;
            // A fan that folds over itself still sums to the right area, because its backward
            // triangles subtract. The sign of each triangle is what gives the fold away.
            EXPECT_GT(z, 0) << name << " " << r << " triangle " << t;
            area += z;
        }
        // Shoelace area of the table, whose corners are vertices 0 to 7 in order round the edge.
        for (size_t k = 0; k < 8; ++k) {
            const Point3 p = g->mesh.vertex(k), q = g->mesh.vertex((k + 1) % 8);
            table += (p.x * q.y - q.x * p.y) / 2;
        }
        EXPECT_NEAR(area, table, 1e-9) << name << " " << r;
    }
    const GemCut* oval = gemCut("oval", 1.4);
    // Triangle j of a plain fan is (0, j, j + 1), which pins the convex case down to its index
    // order.
    for (uint32_t j = 1; j <= 6; ++j) {
        EXPECT_EQ(oval->mesh.indices[3 * (j - 1)], 0u);
        EXPECT_EQ(oval->mesh.indices[3 * (j - 1) + 1], j);
        EXPECT_EQ(oval->mesh.indices[3 * (j - 1) + 2], j + 1);
    }
}

TEST(GemModel, EmeraldRings) {
    const GemCut* g = gemCut("emerald", 1.4);
    ASSERT_NE(g, nullptr);
    // Rings of 8 points, table edge first; ring 3 is the girdle top.
    for (size_t j = 0; j < 8; ++j) {
        // Ring 3 starts at vertex 3 * 8 = 24.
        const Point3 p = g->mesh.vertex(24 + j);
        EXPECT_NEAR(p.x, g->outline[j].x, 1e-7);
        EXPECT_NEAR(p.y, g->outline[j].y, 1e-7);
        EXPECT_EQ(p.z, 0);
    }
    // The ranges start inside out, so the first corners replace them; this works because the table
    // stays within 1 of the axis.
    double x0 = 1, x1 = -1, y0 = 1, y1 = -1;
    for (size_t j = 0; j < 8; ++j) {
        const Point3 p = g->mesh.vertex(j);
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
        EXPECT_NEAR(p.z, 0.12, 1e-7);
    }
    // Both sides lose the same 0.36, that is 0.18 at each edge: 1 becomes 0.64 and 1.4 becomes
    // 1.04.
    EXPECT_NEAR(x1 - x0, 0.64, 1e-6);
    EXPECT_NEAR(y1 - y0, 1.4 - 0.36, 1e-6);
    // The last of the eight rings, 7 * 8 = 56 onwards, lies flat at the bottom.
    for (size_t j = 56; j < 64; ++j) EXPECT_NEAR(g->mesh.vertex(j).z, -0.47, 1e-7);
}

TEST(GemModel, PrincessTableAndCulet) {
    const GemCut* g = gemCut("princess", 1.0);
    ASSERT_NE(g, nullptr);
    for (size_t k = 0; k < 8; ++k) {
        const Point3 p = g->mesh.vertex(k);
        // The table is a square of side 0.7. Even corners are the middles of its sides, 0.35 out
        // along the axes; odd ones are its true corners on the diagonals, 0.35 * sqrt(2), or about
        // 0.495.
        const double expected = k % 2 == 0 ? 0.35 : 0.7 * std::sqrt(2.0) / 2;
        EXPECT_NEAR(p.x, expected * std::cos(k * kPi / 4), 1e-6) << k;
        EXPECT_NEAR(p.y, expected * std::sin(k * kPi / 4), 1e-6) << k;
        EXPECT_NEAR(p.z, 0.10, 1e-7);
    }
    EXPECT_NEAR(g->mesh.vertex(56).z, -0.65, 1e-7);
}

TEST(GemModel, SameModelFromManyThreads) {
    std::vector<std::pair<std::string, double>> requests;
    for (const auto& [name, ratio] : gemCutDefaults())
        for (const double r : {ratio, 1.111, 1.5, 3.0}) requests.emplace_back(name, r);
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one appends to its own inner vector and needs no
    // lock.
    std::vector<std::vector<const GemCut*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the requests from a different starting point.
            for (size_t i = 0; i < requests.size(); ++i) {
                const auto& [name, r] = requests[(i + 5 * static_cast<size_t>(t)) % requests.size()];
                seen[t].push_back(gemCut(name, r));
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto& [name, r] = requests[(i + 5 * static_cast<size_t>(t)) % requests.size()];
            const GemCut* g = seen[t][i];
            ASSERT_NE(g, nullptr);
            // Asking again after the join must give the pointer every thread saw, so a race may
            // not leave two entries for one key.
            EXPECT_EQ(g, gemCut(name, r));
            EXPECT_EQ(g->key, gemCutKey(gemCutName(name), gemCutRatio(name, r)));
        }
}

// Through the index, every cut at ratios from its least to its largest
// gives the very bits of a test of every edge.
TEST(GemModel, OutlineRadiusIsEveryEdgesRadiusToTheBit) {
    // The seed moves on with each model built, so the random angles differ from one outline to the
    // next.
    unsigned seed = 7;
    for (const auto& [name, ratio] : gemCutDefaults()) {
        for (const double r : {minCutRatio(name), 0.3, 0.93, ratio, 1.0, 1.37, 2.0, 4.5, maxCutRatio(name)}) {
            const auto g = buildGemCut(name, r);
            if (!g) continue;
            SCOPED_TRACE(name + " " + std::to_string(r));
            // With an empty index outlineRadius tests every edge, and the comparison below would
            // set the plain scan against itself.
            ASSERT_FALSE(g->outlineIndex.empty());
            EXPECT_TRUE(test::sameRadiiToTheBit(g->outline, test::rayProbeAngles(g->outline, seed++),
                                                [&](double a) { return outlineRadius(*g, a); }));
        }
        const GemCut* shared = gemCut(name, ratio);
        ASSERT_NE(shared, nullptr);
        EXPECT_FALSE(shared->outlineIndex.empty()) << name;
    }
}

// A record made without an index still measures its outline.
TEST(GemModel, OutlineRadiusWithoutAnIndexTestsEveryEdge) {
    GemCut bare;
    bare.outline = outlineFor("heart", 1.0);
    ASSERT_TRUE(bare.outlineIndex.empty());
    EXPECT_TRUE(test::sameRadiiToTheBit(bare.outline, test::rayProbeAngles(bare.outline, 3),
                                        [&](double a) { return outlineRadius(bare, a); }));
    // Two equal but useless answers would pass the comparison above, so one radius is also checked
    // for a sensible size.
    EXPECT_GT(outlineRadius(bare, 0.5), 0.3);
}

TEST(LoftRings, CapsWindsOutAndRefusesRaggedRings) {
    // Corners at distance 1 make a square of area 2, so a height of 1 gives the volume 2 expected
    // below; a positive sign means the faces wind outward.
    const std::vector<Point3> square = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    auto at = [&](double z) {
        std::vector<Point3> r = square;
        for (Point3& p : r) p.z = z;
        return r;
    };
    // Given top first or bottom first, the result faces out.
    for (const auto& rings : {std::vector<std::vector<Point3>>{at(1), at(0)},
                              std::vector<std::vector<Point3>>{at(0), at(1)}}) {
        const Mesh m = loftRings(rings);
        // Two rings of 4 and two cap centres make 10 vertices; 8 side triangles and 4 for each cap
        // make 16.
        EXPECT_EQ(m.vertexCount(), 10u);
        EXPECT_EQ(m.triangleCount(), 16u);
        EXPECT_TRUE(test::closedSolid(m));
        EXPECT_NEAR(m.signedVolume(), 2.0, 1e-12);
    }
    // One ring spans no height, and rings of 4 and 3 points cannot be paired corner to corner.
    // Both give an empty mesh.
    EXPECT_TRUE(loftRings({at(0)}).empty());
    EXPECT_TRUE(loftRings({at(0), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}).empty());
}

}  // namespace
}  // namespace gw
