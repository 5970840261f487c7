/*
 * Places a fixed number of prongs round each stone, every one listing that stone alone. The stones
 * are filed in a point grid that serves twice: to find the nearest neighbour, which sets the
 * starting direction, and to test each candidate against the other stones. A candidate off the
 * metal or on another stone is dropped without a substitute, so a stone can end with fewer prongs
 * than asked for, or none.
 */
#include "kernel/stones/single_prongs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/point_grid2.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace gw {

std::vector<Prong2> individualProngs(const std::vector<Circle2>& stones, const Region& region,
                                     const ProngParams& rules, int count, std::string* error) {
    constexpr double kPi = std::numbers::pi;
    if (!checkSettingInput(stones, rules, error)) return {};
    if (count > kMaxProngsPerStone) {
        if (error)
            *error = "prong count must be at most " + std::to_string(kMaxProngsPerStone) + " per stone";
        return {};
    }
    if (stones.empty()) return {};
    BoundaryIndex edge;
    if (!edge.build(region, 1.0, error)) return {};

    double maxR = 0;
    for (const Circle2& s : stones) maxR = std::max(maxR, s.r);
    PointGrid2 grid(std::max(2 * maxR + 0.5, 0.5));
    for (std::size_t i = 0; i < stones.size(); ++i) grid.add(stones[i].x, stones[i].y, int32_t(i));

    std::vector<Prong2> out;
    for (std::size_t si = 0; si < stones.size(); ++si) {
        const int32_t i = int32_t(si);
        const Circle2& s = stones[si];
        const double D = beadDiameter(rules, 2 * s.r);

        // Prongs go between the stone and its nearest neighbour, never
        // against it.
        double reference = 0, nearest = 1e300;
        // With no neighbour in the searched cells the reference stays 0, and the prongs are laid
        // out from the x axis.
        grid.forEachNear(s.x, s.y, 2 * maxR + 1, [&](int32_t j) {
            if (j == i) return;
            const Circle2& o = stones[std::size_t(j)];
            const double dist = std::hypot(o.x - s.x, o.y - s.y);
            if (dist < nearest) {
                nearest = dist;
                reference = std::atan2(o.y - s.y, o.x - s.x);
            }
        });
        std::vector<double> dirs;
        if (count > 2) {
            // The half step keeps the neighbour midway between two prongs: for a count of 4 they
            // stand 45, 135, 225 and 315 degrees from it.
            for (int k = 0; k < count; ++k) dirs.push_back(reference + kPi / count + k * 2 * kPi / count);
        } else {
            dirs = {reference + kPi / 2, reference - kPi / 2};
        }

        for (double theta : dirs) {
            const double qx = s.x + (s.r + 0.3 * D) * std::cos(theta);
            const double qy = s.y + (s.r + 0.3 * D) * std::sin(theta);
            // A centre just off the metal still passes when the edge is nearer than a quarter of
            // the diameter, 0.1 for a bead of 0.4.
            if (!regionContains(region, qx, qy) && !(edge.distance(qx, qy, D) < D / 4)) continue;
            bool blocked = false;
            grid.forEachNear(qx, qy, maxR + D, [&](int32_t j) {
                if (j == i) return;
                const Circle2& o = stones[std::size_t(j)];
                if (std::hypot(o.x - qx, o.y - qy) < o.r + 0.1 * D) blocked = true;
            });
            if (blocked) continue;
            Prong2 p;
            p.x = qx;
            p.y = qy;
            p.d = D;
            p.stones = {i};
            p.count = 1;
            p.height = rules.height > 0 ? rules.height : rules.heightRatio * 2 * s.r;
            out.push_back(std::move(p));
        }
    }
    return out;
}

}  // namespace gw
