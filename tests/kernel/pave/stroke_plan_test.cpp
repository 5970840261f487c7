#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/pave/stroke_graph.h"
#include "kernel/pave/stroke_plan.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::circle;
using pavetest::rect;
using pavetest::region;

gw::StrokePlanParams params(std::vector<double> sizes) {
    gw::StrokePlanParams p;
    p.sizes = std::move(sizes);
    return p;
}

// Planned stones are sound layouts of their own: inside by the margin and
// the gap apart, from each other and from the placed stones.
void expectSoundPlan(const gw::Region& reg, const gw::StrokePlanParams& sp, const gw::StrokePlan& plan,
                     const std::string& what) {
    gw::PaveParams p;
    p.gap = sp.gap;
    p.margin = sp.margin;
    p.placed = sp.placed;
    pavetest::expectSound(reg, p, plan.stones, 4e-3, what);
}

TEST(StrokePlan, BranchesAndJunctionsOfSimpleShapes) {
    struct Case {
        const char* name;
        gw::Region shape;
        int branches, junctions;
    };
    const gw::Region bar = region({rect(0, 0, 20, 1.5)});
    const gw::Region tee = gw::unionRegions(region({rect(0, 13, 20, 15)}), region({rect(9, 0, 11, 14)}));
    const gw::Region ring = region({circle(0, 0, 6, 96), circle(0, 0, 4.5, 96, false)});
    const gw::Region plus = gw::unionRegions(region({rect(0, 9, 20, 11)}), region({rect(9, 0, 11, 20)}));
    const Case cases[] = {
        {"bar", bar, 1, 0},
        {"T", tee, 2, 1},
        {"O", ring, 1, 0},
        {"plus", plus, 3, 1},
    };
    for (const Case& c : cases) {
        const gw::StrokePlanParams sp = params({1.1, 0.9});
        const gw::StrokePlan plan = gw::planStrokes(c.shape, sp);
        EXPECT_EQ(plan.branches, c.branches) << c.name;
        EXPECT_EQ(plan.junctions, c.junctions) << c.name;
        EXPECT_FALSE(plan.stones.empty()) << c.name;
        expectSoundPlan(c.shape, sp, plan, c.name);
    }
}

TEST(StrokePlan, NothingToPlan) {
    EXPECT_EQ(gw::planStrokes(gw::Region{}, params({1.5})).stones.size(), 0u);
    const gw::StrokePlan none = gw::planStrokes(region({rect(0, 0, 20, 2)}), params({}));
    EXPECT_EQ(none.branches, 0);
    EXPECT_TRUE(none.stones.empty());
    // A stroke shorter than twice the smallest size counts but gets no stones.
    const gw::StrokePlan stub = gw::planStrokes(region({rect(0, 0, 4.2, 1.5)}), params({1.5}));
    EXPECT_LE(stub.branches, 1);
    EXPECT_TRUE(stub.stones.empty());
    // A region too spread out for the raster is declined with a note.
    const gw::StrokePlan huge = gw::planStrokes(region({rect(0, 0, 200, 200)}), params({1.5}));
    EXPECT_TRUE(huge.stones.empty());
    EXPECT_EQ(huge.branches, 0);
    EXPECT_NE(huge.note.find("too large"), std::string::npos);
}

TEST(StrokePlan, KeepsClearOfPlacedStones) {
    const gw::Region bar = region({rect(0, 0, 20, 2.4)});
    gw::StrokePlanParams sp = params({1.5, 1.3});
    sp.placed = {{10, 1.2, 2.0}, {3, 1.2, 0.5}};
    const gw::StrokePlan plan = gw::planStrokes(bar, sp);
    EXPECT_FALSE(plan.stones.empty());
    expectSoundPlan(bar, sp, plan, "bar round placed stones");
}

TEST(StrokePlan, SameInputSameStones) {
    const gw::Region tee = gw::unionRegions(region({rect(0, 13, 20, 15)}), region({rect(9, 0, 11, 14)}));
    const gw::StrokePlan a = gw::planStrokes(tee, params({1.5, 1.3, 1.1}));
    const gw::StrokePlan b = gw::planStrokes(tee, params({1.5, 1.3, 1.1}));
    ASSERT_EQ(a.stones.size(), b.stones.size());
    for (std::size_t i = 0; i < a.stones.size(); ++i) {
        EXPECT_EQ(a.stones[i].x, b.stones[i].x);
        EXPECT_EQ(a.stones[i].y, b.stones[i].y);
        EXPECT_EQ(a.stones[i].r, b.stones[i].r);
    }
}

TEST(StrokePlan, PiecesOfANeighbourRing) {
    struct Case {
        std::uint8_t nb[8];
        int pieces;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, 1, 1, 0, 0, 0, 0, 0}, 1},  // N, NE, E touch
        {{1, 0, 1, 0, 0, 0, 0, 0}, 1},  // N and E at right angles
        {{1, 0, 0, 0, 1, 0, 0, 0}, 2},  // N and S
        {{0, 1, 0, 1, 0, 1, 0, 1}, 4},  // four diagonals
        {{1, 1, 1, 1, 1, 1, 1, 1}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(gw::pieces(c.nb), c.pieces);
}

// Sizes of each configuration across, as diameters.
std::vector<std::vector<double>> across(const std::vector<gw::StrokeCfg>& cfgs) {
    std::vector<std::vector<double>> out;
    for (const gw::StrokeCfg& c : cfgs) out.emplace_back(c.size, c.size + c.count);
    return out;
}

TEST(StrokeRows, Configurations) {
    using V = std::vector<std::vector<double>>;
    EXPECT_EQ(across(gw::strokeConfigurations(params({1.7, 1.6}))),
              (V{{1.7}, {1.7, 1.7}, {1.7, 1.6}, {1.6, 1.7}, {1.7, 1.7, 1.7}, {1.7, 1.7, 1.7, 1.7}, {1.6}, {1.6, 1.6},
                 {1.6, 1.6, 1.6}, {1.6, 1.6, 1.6, 1.6}}));
    EXPECT_EQ(across(gw::strokeConfigurations(params({1.8}))), (V{{1.8}, {1.8, 1.8}}));
    EXPECT_EQ(across(gw::strokeConfigurations(params({1.5}))),
              (V{{1.5}, {1.5, 1.5}, {1.5, 1.5, 1.5}, {1.5, 1.5, 1.5, 1.5}}));
}

TEST(StrokeRows, StaggeredPitchAndFit) {
    const gw::StrokePlanParams p = params({1.5});
    const std::vector<gw::StrokeCfg> cfgs = gw::strokeConfigurations(p);
    const double pi = std::acos(-1.0), area = pi * 1.5 * 1.5 / 4;
    // Two across on a stroke 3.2 wide: centres 1.1 apart, less than the 1.65
    // they need, so they stagger at 2 * sqrt(1.65^2 - 1.1^2) along the stroke.
    const double dx = 3.2 - 2 * 0.3 - 1.5, need = 1.65;
    const double pitch = 2 * std::sqrt(need * need - dx * dx);
    EXPECT_NEAR(gw::strokeConfigValue(cfgs[1], 3.2, p), 2 * area / pitch * 0.05 * (1 + 0.1 * 1.5), 1e-12);
    // Wide enough to sit side by side: each at its own pitch.
    EXPECT_NEAR(gw::strokeConfigValue(cfgs[1], 4.5, p), 2 * area / 1.65 * 0.05 * 1.15, 1e-12);
    EXPECT_NEAR(gw::strokeConfigValue(cfgs[0], 2.1, p), area / 1.65 * 0.05 * 1.15, 1e-12);
    EXPECT_LT(gw::strokeConfigValue(cfgs[0], 2.0, p), -1e17);  // usable 1.4 < 1.5
}

}  // namespace
