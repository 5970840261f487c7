// Regions and checks shared by the pavé layout tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/pave/pave_records.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace pavetest {

// The corners run counter-clockwise when x0 < x1 and y0 < y1, the same direction as a default
// circle().
inline gw::Loop2 rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline gw::Loop2 circle(double cx, double cy, double r, int n, bool ccw = true) {
    gw::Loop2 l;
    for (int i = 0; i < n; ++i) {
        // A negative step visits the same points in reverse. The polygon is inscribed, so its
        // edges cut inside the true circle: with r = 6 and n = 96 by up to about 0.003.
        const double a = (ccw ? 1 : -1) * 2 * 3.14159265358979323846 * i / n;
        l.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return l;
}

inline gw::Region region(const gw::Loops2& loops) { return gw::regionFromPaths(loops, false); }

// Every stone inside the region by its margin (less `tolerance`), and no two
// stones, nor a stone and a placed one, closer than the gap.
inline void expectSound(const gw::Region& reg, const gw::PaveParams& p, const std::vector<gw::Circle2>& stones,
                        double tolerance, const std::string& what) {
    gw::BoundaryIndex edges;
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(edges.build(reg, 1.0));
    for (const gw::Circle2& s : stones) {
        // Stones below the main size answer to fillMargin, unless it is negative, which means the
        // common margin holds for them too. The 1e-9 keeps a full-size stone from counting as
        // smaller through rounding.
        const double m = (2 * s.r < p.size - 1e-9 && p.fillMargin >= 0) ? p.fillMargin : p.margin;
        ASSERT_TRUE(gw::regionContains(reg, s.x, s.y)) << what << " at " << s.x << ", " << s.y;
        EXPECT_GE(edges.distance(s.x, s.y, 100), s.r + m - tolerance) << what << " at " << s.x << ", " << s.y;
    }
    std::vector<gw::Circle2> all = p.placed;
    all.insert(all.end(), stones.begin(), stones.end());
    // Pairs of placed stones are checked too, so a caller's own placed stones must already keep
    // the gap.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const double d = std::hypot(all[i].x - all[j].x, all[i].y - all[j].y);
            ASSERT_GE(d, all[i].r + all[j].r + p.gap - 1e-5)
                << what << ": " << all[i].x << "," << all[i].y << " and " << all[j].x << "," << all[j].y;
        }
}

}  // namespace pavetest
