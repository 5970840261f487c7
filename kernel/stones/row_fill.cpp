#include "kernel/stones/row_fill.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "kernel/geometry/point_grid2.h"
#include "kernel/stones/row_layout.h"

namespace gw {

namespace {

constexpr int kMaxIterations = 60;

struct FreeSpot {
    Point2 at;
    double free = -1;
};

FreeSpot largestFreeSpot(const RowSet& set, const RoomGrid& grid, const RowRules& rules, double smallest,
                         const std::vector<Point2>& tried) {
    FreeSpot best;
    if (!grid.wellFormed()) return best;
    const double floor = rules.rim + smallest / 2;
    // A stone lowers a node's free radius only when it stands within room -
    // rim + its radius + gap of the node, so each node asks a grid of the
    // stones for those (the least over them is the same in any order).
    double maxR = 0;
    for (const Circle2& s : set.stones) maxR = std::max(maxR, s.r);
    PointGrid2 stoneGrid(std::max(2 * maxR + rules.gap, 0.5));
    for (std::size_t k = 0; k < set.stones.size(); ++k) stoneGrid.add(set.stones[k].x, set.stones[k].y, int32_t(k));
    for (int32_t j = 0; j < grid.rows; ++j)
        for (int32_t i = 0; i < grid.cols; ++i) {
            const double v = grid.values[std::size_t(j) * std::size_t(grid.cols) + std::size_t(i)];
            // The stones can only lower the free radius below room - rim, so
            // a node whose room cannot beat the best so far is passed over.
            if (!(v > floor) || !(v - rules.rim > best.free)) continue;
            const Point2 p{grid.originX + i * grid.cell, grid.originY + j * grid.cell};
            double free = v - rules.rim;
            stoneGrid.forEachNear(p.x, p.y, std::max(free + maxR + rules.gap, 0.0) + 1e-6, [&](int32_t k) {
                if (!(free > best.free)) return;
                const Circle2& s = set.stones[std::size_t(k)];
                free = std::min(free, std::hypot(p.x - s.x, p.y - s.y) - s.r - rules.gap);
            });
            if (!(free > best.free)) continue;
            // Nodes near a spot that took nothing are passed over; asked
            // last, as few nodes get this far.
            bool near = false;
            for (const Point2& t : tried)
                if (std::hypot(p.x - t.x, p.y - t.y) < 0.25) {
                    near = true;
                    break;
                }
            if (!near) best = {p, free};
        }
    return best;
}

}  // namespace

double fillSize(double freeRadius, double largest) {
    return std::min(std::floor(20 * freeRadius + 0.02) / 10, largest);
}

bool fillTakes(const RowSet& trial, const RowSet& set) {
    return trial.weak <= set.weak && trial.gold < set.gold - 0.002;
}

void fillRows(RowSet& set, const RoomGrid& grid, const RowRules& rules, double smallest, double largest) {
    if (!set.ok || !std::isfinite(smallest) || !std::isfinite(largest)) return;
    RowScorer scorer(grid, rules);
    const bool trace = rowTraceOn();
    std::vector<Point2> tried;
    bool added = false;
    for (int iter = 0; iter < kMaxIterations && set.ok; ++iter) {
        const FreeSpot spot = largestFreeSpot(set, grid, rules, smallest, tried);
        double D = fillSize(spot.free, largest);
        if (D < smallest - 1e-9) break;

        bool found = false;
        RowSet best;
        for (; D >= smallest - 1e-9 && !found; D = std::round((D - 0.1) * 10) / 10) {
            const double F = std::min(spot.free - D / 2, 0.25);
            std::vector<Point2> cands{spot.at};
            for (double dist : {F / 2, F}) {
                if (!(dist > 0.02)) continue;
                for (int k = 0; k < 8; ++k) {
                    const double a = k * 45 * std::numbers::pi / 180;
                    cands.push_back({spot.at.x + dist * std::cos(a), spot.at.y + dist * std::sin(a)});
                }
            }
            for (const Point2& c : cands) {
                if (grid.at(c) < D / 2 + rules.rim - 1e-9) continue;
                bool close = false;
                for (const Circle2& s : set.stones)
                    if (std::hypot(c.x - s.x, c.y - s.y) - s.r - D / 2 < rules.gap - 0.005) {
                        close = true;
                        break;
                    }
                if (close) continue;
                RowSet trial = set;
                trial.stones.push_back({c.x, c.y, D / 2});
                trial.strokeOf.push_back(-1);
                scorer.scoreByGroups(trial);
                if (trace)
                    rowTrace("fill %.3f %.3f size %.1f: weak %d->%d gold %.3f->%.3f grips %d open %.0f\n", c.x,
                             c.y, D, set.weak, trial.weak, set.gold, trial.gold, trial.grips.back(),
                             trial.open.back());
                if (!fillTakes(trial, set)) continue;
                if (!found || trial.gold < best.gold) {
                    best = std::move(trial);
                    found = true;
                }
            }
        }
        if (found) {
            set = std::move(best);
            added = true;
        } else {
            tried.push_back(spot.at);
        }
    }
    // Trials are scored group by group; the result is scored as a whole so
    // that its prongs are listed in the order of one placement.
    if (added) scorer.score(set);
}

}  // namespace gw
