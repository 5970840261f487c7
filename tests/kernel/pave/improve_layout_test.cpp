/*
 * Runs improveLayout on a loose grid of equal stones round a large fixed one and checks that the
 * covered area grows, that two runs agree bit for bit and that the result stays sound. The fixture
 * supplies the region, the fixed stone and the starting stones, and each test works on copies. The
 * second test feeds inputs that leave nothing to do and checks the return codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/pave/improve_layout.h"
#include "pave_test_shapes.h"

namespace {

using pavetest::rect;
using pavetest::region;

// A loose layout of 1.1 mm stones on a coarse grid round a fixed centre
// stone much larger than any listed size.
struct Fixture {
    gw::Region reg = region({rect(0, 0, 12, 7)});
    std::vector<gw::Circle2> fixed = {{6, 3.5, 1.8}};
    std::vector<gw::Circle2> stones;
    Fixture() {
        // 0.55 is the stone radius and 0.15 the gap, so only grid points more than 2.5 mm from the
        // fixed centre stay: (4.8, 2.9) is 1.34 mm away and is dropped.
        for (double x = 1.0; x < 11.5; x += 1.9)
            for (double y = 1.0; y < 6.5; y += 1.9)
                if (std::hypot(x - 6, y - 3.5) > 1.8 + 0.55 + 0.15) stones.push_back({x, y, 0.55});
    }
};

// Scores a layout by squared radii; pi is left out because scores are only compared. With stepMin
// 1.3 a 1.1 mm stone counts 0.6 * 0.3025 = 0.1815. The 1e-9 keeps a stone of exactly stepMin at
// full weight.
double weighted(const std::vector<gw::Circle2>& s, double stepMin) {
    double a = 0;
    for (const gw::Circle2& c : s) a += (stepMin > 0 && 2 * c.r < stepMin - 1e-9 ? 0.6 : 1.0) * c.r * c.r;
    return a;
}

TEST(ImproveLayout, DeterministicSoundAndNeverWorse) {
    const Fixture f;
    for (double stepMin : {0.0, 1.3}) {
        std::vector<gw::Circle2> a = f.stones, b = f.stones;
        const long it = 200 * static_cast<long>(a.size());
        const int ka = gw::improveLayout(a, f.reg, {1.1, 1.3, 0.9}, 0.15, 0.3, f.fixed, it, stepMin, 3);
        const int kb = gw::improveLayout(b, f.reg, {1.1, 1.3, 0.9}, 0.15, 0.3, f.fixed, it, stepMin, 3);
        EXPECT_GT(ka, 0);
        EXPECT_EQ(ka, kb);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].x, b[i].x);
            EXPECT_EQ(a[i].y, b[i].y);
            EXPECT_EQ(a[i].r, b[i].r);
        }
        EXPECT_GT(weighted(a, stepMin), weighted(f.stones, stepMin));
        gw::PaveParams p;
        p.size = 0.9;  // every size keeps the plain margin
        p.placed = f.fixed;
        pavetest::expectSound(f.reg, p, a, 1e-6, "improved");
    }
}

TEST(ImproveLayout, NothingToDo) {
    const Fixture f;
    std::vector<gw::Circle2> s = f.stones;
    // No sizes, no iterations, then no stones: each returns 0.
    EXPECT_EQ(gw::improveLayout(s, f.reg, {}, 0.15, 0.3, f.fixed, 1000, 0, 3), 0);
    EXPECT_EQ(gw::improveLayout(s, f.reg, {1.1}, 0.15, 0.3, f.fixed, 0, 0, 3), 0);
    std::vector<gw::Circle2> none;
    EXPECT_EQ(gw::improveLayout(none, f.reg, {1.1}, 0.15, 0.3, f.fixed, 1000, 0, 3), 0);
    ASSERT_EQ(s.size(), f.stones.size());
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].x, f.stones[i].x);
    // A region too large for the pass's rasters is declined unchanged.
    std::vector<gw::Circle2> one = {{50, 50, 0.55}};
    EXPECT_EQ(gw::improveLayout(one, region({rect(0, 0, 200, 200)}), {1.1}, 0.15, 0.3, {}, 200, 0, 3), -1);
    EXPECT_EQ(one[0].x, 50);
}

}  // namespace
