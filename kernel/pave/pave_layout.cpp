// The layout driver: sets up the layout state, runs the builders of the
// chosen layout in a fixed order, then the seam rows and the gap filling,
// and writes the notes.
#include "kernel/pave/pave_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"
#include "kernel/pave/improve_layout.h"
#include "kernel/pave/pave_state.h"
#include "kernel/pave/planned_islands.h"
#include "kernel/pave/ring_rows.h"

namespace gw {

namespace {

// Above this many stones of the smallest size the region could hold, the
// call is refused rather than left to run for minutes.
constexpr double kMaxStones = 2e6;
// In millimetres, compared in paveRegion with the largest absolute bound of the region before any
// layout work starts.
constexpr double kMaxCoordinate = 1e5;

// The finiteness test is needed because NaN would pass `v <= 0` as false; zero is refused along
// with negatives.
bool badLength(double v) { return !std::isfinite(v) || v <= 0; }

// Three significant digits, for messages only: 1.25 gives "1.25" and 100000 gives "1e+05".
std::string fmtNum(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

// The area stones of diameter `s` may use. Once island sizes are recorded, only islands whose
// fitted size reaches `s` count, so an island laid with 1.1 mm rows is left out for 1.3 mm stones
// but kept for 0.9 mm ones. When no island qualifies the region is empty, and the callers skip
// that size.
Region islandsForSize(const PaveState& st, double s) {
    if (st.islandSizes.empty()) return st.working;
    Loops2 loops;
    for (const auto& [reg, fitted] : st.islandSizes)
        if (fitted >= s - 1e-9)
            for (const Loop2& l : reg.paths) loops.push_back(l);
    return loops.empty() ? Region{} : regionFromPaths(loops, false);
}

// Lays the stones along the spine of the zone their centres may occupy, which is the region inset
// by radius plus margin.
void singleLayout(PaveState& st) {
    const PaveParams& p = st.params;
    const double r = p.size / 2;
    Region zone = offsetRound(st.region, -(r + p.margin));
    if (zone.empty()) {
        // The region is too narrow for the full inset, so the inset stops 0.01 short of the depth
        // found, leaving a sliver to run a spine through. The stones then sit closer to the edge
        // than `margin`. With a depth of 0.01 or less the region itself serves as the zone.
        const double d = insetDepth(st.region, 50);
        zone = d - 0.01 > 0 ? offsetRound(st.region, -(d - 0.01)) : st.region;
    }
    st.spineRows(zone, r, 0);
}

// The phase search walks every grid point 36 times; past this many points
// the grid is refused rather than left to run for minutes.
constexpr double kMaxGridPoints = 2e6;

// Lays a hexagonal grid at the phase that holds the most stones, then closes the border with an
// optional edge row, packing and settling. The grid is walked in a turned frame where its rows run
// level, and each point is turned back before it is tested against other stones or placed.
void gridLayout(PaveState& st) {
    const PaveParams& p = st.params;
    // Rows of a hexagonal grid lie sqrt(3)/2 of a pitch apart: size 1.3 and gap 0.15 give a pitch
    // of 1.45 and a row distance of about 1.256.
    const double r = p.size / 2, pitch = p.size + p.gap, h = pitch * std::sqrt(3.0) / 2;
    const double th = p.gridAngle * std::acos(-1.0) / 180;
    const double c = std::cos(th), s = std::sin(th);
    // Turns a grid point by the grid angle into the region's own frame; at 90 degrees (1, 0)
    // becomes (0, 1).
    const auto back = [&](double x, double y) { return Point2{x * c - y * s, x * s + y * c}; };

    const std::size_t gridStart = st.result.stones.size();
    std::size_t interiorCount = 0;
    const Region zone = offsetRound(st.region, -(r + p.margin));
    if (!zone.empty()) {
        const Region turned = turnRegion(zone, th);
        HexGrid grid;
        grid.p = pitch;
        grid.h = h;
        turned.bounds(grid.x0, grid.y0, grid.x1, grid.y1);
        RegionMask mask;
        // The count comes first, so an oversized grid costs neither a raster nor the phase search.
        // Refusing the grid only adds a note: the edge row and the packing below still run.
        if (grid.pointCount() > kMaxGridPoints) {
            st.result.notes.push_back("grid of " + fmtNum(p.size) + " mm stones needs too many points; give a larger size or a smaller region");
        } else if (!mask.build(turned, 0.02)) {
            st.result.notes.push_back("grid region too large for its 0.02 mm raster; give a smaller region");
        } else {
            // Counting uses the raster alone, since this test runs 36 times over the grid; the
            // exact region test waits for the placing below. Points blocked by stones already in
            // the hash don't count towards a phase.
            const auto [pi, pj] = bestGridPhase(grid, [&](double x, double y) {
                if (!mask.inside(x, y)) return false;
                const Point2 q = back(x, y);
                return st.hash.free(q.x, q.y, r, p.gap);
            });
            // With an edge row the grid starts one pitch further in, which leaves a band free for
            // that row.
            const Region inner = p.withEdgeRow ? offsetRound(st.region, -(r + p.margin + pitch)) : Region{};
            // The winning phase is in sixths of a step, so `pi` = 3 shifts the grid by half a
            // pitch. The raster is asked first and the exact test settles points near the border.
            grid.forPoints(pitch * pi / 6, h * pj / 6, [&](double x, double y) {
                if (!mask.inside(x, y) || !regionContains(turned, x, y)) return;
                const Point2 q = back(x, y);
                if (p.withEdgeRow && !regionContains(inner, q.x, q.y)) return;
                if (st.hash.free(q.x, q.y, r, p.gap)) st.place(q.x, q.y, r);
            });
            // The grid's interior first, so that settling can leave it be
            // and move only its outer stones.
            const Region interior = offsetRound(st.region, -(r + p.margin + (p.withEdgeRow ? 2 : 1) * pitch));
            auto& stones = st.result.stones;
            // Whether or not there is an edge row, the interior ends one pitch inside the grid's
            // own limit. The partition keeps the placing order within both groups but changes
            // stone indices, so the hash is rebuilt afterwards.
            const auto mid = std::stable_partition(stones.begin() + static_cast<std::ptrdiff_t>(gridStart), stones.end(),
                                                   [&](const Circle2& g) { return regionContains(interior, g.x, g.y); });
            interiorCount = static_cast<std::size_t>(mid - stones.begin()) - gridStart;
            st.rebuildHash();
        }
    }

    if (p.withEdgeRow) {
        const std::size_t before = st.result.stones.size();
        // The edge row goes in before the packing, which then fills what is left between it and
        // the grid. The note counts both.
        st.edgeRow(r, p.gap);
        st.packStones(r, p.gap, false);
        st.result.notes.push_back("grid with a row along the edge: " + std::to_string(st.result.stones.size() - before) +
                                  " stones round it");
    }
    const std::size_t beforeClose = st.result.stones.size();
    for (double d : st.sizes) st.packStones(d / 2, p.gap, false);
    if (p.settleEdges) {
        // Settling starts after the interior stones. If the grid was refused or empty,
        // `interiorCount` is 0 and settling starts at `gridStart`.
        const std::size_t g0 = gridStart + interiorCount;
        st.settleStones(g0, 40);
        for (double d : st.sizes) st.packStones(d / 2, p.gap, false);
        st.settleStones(g0, 15);
        for (std::size_t k = 1; k < st.sizes.size(); ++k) st.packStones(st.sizes[k] / 2, p.gap, false);
    }
    // Settling may drop stones it cannot keep clear: count what was gained.
    const std::size_t after = st.result.stones.size();
    // The counts are unsigned, so this test also keeps the subtraction from wrapping when settling
    // dropped more stones than were added.
    if (after > beforeClose)
        st.result.notes.push_back("closed the rows against the edge with " + std::to_string(after - beforeClose) +
                                  " stones tucked in");
}

// Strip rows first, then planned stones or a continuous field, then the smaller sizes. `first`
// receives the index of the first stone after the strip rows; growStones and improveStones later
// rework only from there.
void packedSteps(PaveState& st, std::size_t& first) {
    const PaveParams& p = st.params;
    Region claimed;
    bool anyClaimed = false;
    for (const Island& isl : islands(st.region)) {
        Region out;
        if (st.stripRows(islandRegion(isl), isl, p.size / 2, out)) {
            claimed = anyClaimed ? unionRegions(claimed, out) : out;
            anyClaimed = true;
        }
    }
    // Taking the strip areas out of the working region keeps the later steps from laying stones
    // into finished strips. If strips claim everything, the step ends here with `first` already
    // set.
    if (anyClaimed) st.working = differenceRegions(st.region, claimed);
    first = st.result.stones.size();
    if (st.working.empty()) return;

    if (!p.plannedStones.empty()) {
        int added = 0;
        // Stones planned exactly one gap apart could fail by rounding, hence the 1e-6 of slack. A
        // planned stone that isn't free is skipped, so of two that clash the earlier one stays.
        for (const Circle2& c : p.plannedStones)
            if (st.hash.free(c.x, c.y, c.r, p.gap - 1e-6)) {
                st.place(c.x, c.y, c.r);
                ++added;
            }
        st.result.notes.push_back(std::to_string(added) + " stones in rows planned along the strokes");
        // Takes the first listed size of at most 1.7, or the last size if all are larger: 2.0,
        // 1.5, 1.2 gives 1.5.
        double s = st.sizes.back();
        for (double d : st.sizes)
            if (d <= 1.700000001) {
                s = d;
                break;
            }
        st.packStones(s / 2, p.gap, false);
    } else {
        const int n = st.packStones(p.size / 2, p.gap, true);
        st.result.notes.push_back("packed " + std::to_string(n) + " stones in one continuous field");
    }

    // Fill as grown, or settle and fill again; keep whichever covers more.
    const std::vector<Circle2> saved = st.result.stones;
    // Compares area by the sum of squared radii; the common factor pi would not change which
    // layout wins.
    const auto covered = [&] {
        double a = 0;
        for (const Circle2& c : st.result.stones) a += c.r * c.r;
        return a;
    };
    for (std::size_t k = 1; k < st.sizes.size(); ++k) st.packStones(st.sizes[k] / 2, p.gap, false);
    const std::vector<Circle2> grown = st.result.stones;
    const double coverA = covered();
    // Both attempts must start from the same stones. The list is replaced directly, so the hash
    // has to be rebuilt before anything asks it for free room.
    st.result.stones = saved;
    st.rebuildHash();
    st.settleStones(first, 40);
    for (std::size_t k = 1; k < st.sizes.size(); ++k) st.packStones(st.sizes[k] / 2, p.gap, false);
    st.settleStones(first, 15);
    // On a tie the settled layout stays.
    if (covered() < coverA) {
        st.result.stones = grown;
        st.rebuildHash();
        st.result.notes.push_back("settling covered less; kept the layout as grown");
    }
}

// Swaps stones from `first` on for larger listed sizes where there is room, shifting them slightly
// if that helps. A stone that grows or moves changes the room of its neighbours, so up to four
// passes run, ending early once a pass grows nothing.
void growStones(PaveState& st, std::size_t first) {
    const PaveParams& p = st.params;
    std::vector<double> radii;
    for (double s : st.sizes) radii.push_back(s / 2);
    // Ascending order lets the first radius above a stone's own be its next step up, and a reverse
    // walk find the largest that fits.
    std::sort(radii.begin(), radii.end());
    const std::size_t np = p.placed.size();
    int total = 0;
    for (int pass = 0; pass < 4; ++pass) {
        st.rebuildHash();
        double maxR = st.sizes[0] / 2;
        for (const Circle2& c : st.result.stones) maxR = std::max(maxR, c.r);
        int grew = 0;
        for (std::size_t i = first; i < st.result.stones.size(); ++i) {
            const Circle2 c = st.result.stones[i];
            double next = -1;
            for (double rr : radii)
                if (rr > c.r + 1e-9) {
                    next = rr;
                    break;
                }
            // Already at the largest size.
            if (next < 0) continue;
            double bx = c.x, by = c.y;
            double best = st.roomAt(i, c.x, c.y, maxR);
            // Only a stone without room for its next size looks elsewhere: 80 spots in steps of
            // 0.03, up to 0.12 away along each axis. A spot must offer strictly more room to win,
            // so a stone with nothing better keeps its centre.
            if (best < next - 1e-9) {
                for (int k = -4; k <= 4; ++k) {
                    const double dx = k * 0.03;
                    for (int q = -4; q <= 4; ++q) {
                        if (q == 0 && k == 0) continue;
                        const double dy = q * 0.03;
                        const double room = st.roomAt(i, c.x + dx, c.y + dy, maxR);
                        if (room > best) {
                            best = room;
                            bx = c.x + dx;
                            by = c.y + dy;
                        }
                    }
                }
            }
            double nr = c.r;
            // Tries the largest size first, so a stone may jump several sizes at once. When the
            // size-step rule refuses one, the next smaller is tried. That rule's index counts the
            // `placed` obstacles ahead of the result stones, hence `np + i`.
            for (auto it = radii.rbegin(); it != radii.rend(); ++it)
                if (*it <= best + 1e-9 && st.sizeStepsAllow(static_cast<long>(np + i), bx, by, *it)) {
                    nr = *it;
                    break;
                }
            // The new centre is taken only together with a larger radius, so a stone never shrinks
            // and never moves without growing.
            if (nr > c.r + 1e-9) {
                st.result.stones[i] = {bx, by, nr};
                ++grew;
            }
        }
        total += grew;
        if (grew == 0) break;
    }
    // The last pass may have changed stones since the hash was built, and the packing below relies
    // on it.
    st.rebuildHash();
    for (std::size_t k = 1; k < st.sizes.size(); ++k) st.packStones(st.sizes[k] / 2, p.gap, false);
    if (total > 0) st.result.notes.push_back("grew " + std::to_string(total) + " stones into the room left round them");
}

// The stones from `first` on are reworked; `placed` and the strip rows
// before them stay where they are as obstacles.
void improveStones(PaveState& st, std::size_t first) {
    const PaveParams& p = st.params;
    auto& stones = st.result.stones;
    // Working on copies means a refused rework leaves the layout untouched.
    std::vector<Circle2> movable(stones.begin() + static_cast<std::ptrdiff_t>(first), stones.end());
    std::vector<Circle2> fixed = p.placed;
    fixed.insert(fixed.end(), stones.begin(), stones.begin() + static_cast<std::ptrdiff_t>(first));
    // The effort follows the number of stones: 500 movable stones get 100000 iterations.
    const long iterations = 200 * static_cast<long>(movable.size());
    const int k = improveLayout(movable, st.working, st.sizes, p.gap, p.margin, fixed, iterations, p.stepMinSize,
                                p.sizeSteps + 1);
    if (k < 0) {
        st.result.notes.push_back("region too large to rework in small patches; kept the layout as grown");
        return;
    }
    // The rework may return a different number of stones, so the tail is cut off and appended anew
    // instead of being overwritten in place.
    stones.resize(first);
    stones.insert(stones.end(), movable.begin(), movable.end());
    st.rebuildHash();
    if (k > 0) st.result.notes.push_back("reworked " + std::to_string(k) + " small patches to cover more");
}

// Picks a row size for each island from its width and lays rows along its outline. Measuring runs
// in parallel, while laying runs one island at a time because it changes the shared state.
void rowsLayout(PaveState& st) {
    const PaveParams& p = st.params;
    std::map<std::string, int> used;
    const std::vector<Island> isls = islands(st.region);
    // Fitting needs at least two sizes to choose between; otherwise each island starts with the
    // main size.
    const bool fitting = p.fitRows && st.sizes.size() >= 2;
    // How deep each island goes decides its row size; it depends on the
    // island alone, so the islands are made and measured side by side.
    std::vector<Region> regions(isls.size());
    std::vector<double> depth(isls.size(), 0);
    // Each task writes only its own elements of `regions` and `depth`, so no lock is needed.
    tbb::parallel_for(std::size_t{0}, isls.size(), guardedBody([&](std::size_t i) {
                          regions[i] = islandRegion(isls[i]);
                          if (!fitting) return;
                          const Region& R = regions[i];
                          const double A = std::fabs(R.area());
                          // Searches for the inset at which 12% of the area is left, so a thin tip
                          // or a small bulge barely counts. A long strip 4 mm wide keeps (4 - 2m)
                          // / 4 of its area, which reaches 0.12 at m = 1.76, giving a width of
                          // 3.52 below.
                          depth[i] = bisect(0, 60, 22, [&](double m) {
                                         return std::fabs(offsetRound(R, -m).area()) > 0.12 * A;
                                     }).hi;
                      }));
    for (std::size_t i = 0; i < isls.size(); ++i) {
        const Region& R = regions[i];
        st.islandSizes.push_back({R, p.size});
        double s = p.size, spacing = 0;
        if (fitting) {
            const RowFit fit = fitRowsToWidth(2 * depth[i], p, st.sizes);
            s = fit.size;
            spacing = fit.spacing;
        }
        double usedSize = s;
        // If the fitted size can't be laid, smaller sizes are tried in list order without a fitted
        // spacing. If none works, the fitted size stays on record.
        if (!st.outlineRows(R, s, spacing)) {
            for (double d : st.sizes) {
                if (d >= s) continue;
                if (st.outlineRows(R, d, 0)) {
                    usedSize = d;
                    break;
                }
            }
        }
        // seamRows and fillGaps read this through islandsForSize, so neither puts stones larger
        // than the island's rows into it.
        st.islandSizes.back().second = usedSize;
        ++used[sizeText(usedSize)];
    }
    // The note appears only when something departs from the main size: several sizes in use, or a
    // single one that differs from it.
    if (used.size() > 1 || (used.size() == 1 && used.begin()->first != sizeText(p.size))) {
        std::string note = "row sizes fitted per island:";
        for (const auto& [text, count] : used) note += " " + text + " mm x" + std::to_string(count);
        st.result.notes.push_back(note);
    }
}

// Lays rows along the middle of the strips that the outline rows left open. Coverage is worked out
// anew for each size, so later sizes keep clear of the rows just added.
void seamRows(PaveState& st) {
    const PaveParams& p = st.params;
    for (double s : st.sizes) {
        const Region zone = offsetRound(islandsForSize(st, s), -(s / 2 + p.margin));
        if (zone.empty()) continue;
        // A new centre must stay its own radius plus the gap away from the stones laid, for
        // example 0.65 + 0.15 = 0.8 for size 1.3. Subtracting this leaves the places where a
        // centre may go.
        const Region covered = st.stonesRegion(s / 2 + p.gap);
        const int n = st.spineRows(differenceRegions(zone, covered), s / 2, 3 * (s + p.gap));
        if (n > 0) st.result.notes.push_back("seam rows: " + std::to_string(n) + " x " + sizeText(s) + " mm");
    }
}

// For each size, scans a raster for free centres, ranks them by distance to the nearest edge and
// places stones greedily, the tightest spots first.
void fillGaps(PaveState& st) {
    const PaveParams& p = st.params;
    for (double s : st.sizes) {
        // `fillMargin` applies only to sizes below the main one, and its default of -1 falls back
        // to `margin`.
        const double m = (s < p.size - 1e-9 && p.fillMargin >= 0) ? p.fillMargin : p.margin;
        const Region zone = offsetRound(islandsForSize(st, s), -(s / 2 + m));
        if (zone.empty()) continue;
        // The raster follows the stone size within limits: 1.3 gives about 0.093, sizes up to 0.42
        // give 0.03, and sizes from 1.4 give 0.1.
        const double c = std::clamp(s / 14, 0.03, 0.1);
        RegionMask mask;
        if (!mask.build(zone, c)) continue;
        struct Spot {
            double key, x, y;
        };
        // The free cells of each row on all threads, joined in raster order.
        std::vector<std::vector<Spot>> rowSpots(static_cast<std::size_t>(mask.rows));
        // The tasks only read the hash and the mask, and each row has its own list, so the joined
        // order doesn't depend on how threads share the rows.
        tbb::parallel_for(tbb::blocked_range<int32_t>(0, mask.rows, 8), [&](const tbb::blocked_range<int32_t>& rows) {
            for (int32_t row = rows.begin(); row != rows.end(); ++row)
                for (int32_t col = 0; col < mask.cols; ++col) {
                    if (!mask.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(mask.cols) +
                                    static_cast<std::size_t>(col)])
                        continue;
                    const double x = mask.x0 + (col + 0.5) * c, y = mask.y0 + (row + 0.5) * c;
                    if (st.hash.free(x, y, s / 2, p.gap))
                        rowSpots[static_cast<std::size_t>(row)].push_back({st.hash.nearestEdge(x, y, 10), x, y});
                }
        });
        std::size_t spotCount = 0;
        for (const auto& r : rowSpots) spotCount += r.size();
        std::vector<Spot> spots;
        spots.reserve(spotCount);
        for (const auto& r : rowSpots) spots.insert(spots.end(), r.begin(), r.end());
        // Snuggest spots first; equal keys keep the raster order.
        std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.key < b.key; });
        int n = 0;
        for (const Spot& sp : spots) {
            // Spots were found before any stone of this size was placed, so each must be tested
            // again: a stone just placed blocks the free cells around it.
            if (!st.hash.free(sp.x, sp.y, s / 2, p.gap)) continue;
            // A raster cell near the border can be marked while its centre lies just outside, so
            // the exact zone decides.
            if (!regionContains(zone, sp.x, sp.y)) continue;
            st.place(sp.x, sp.y, s / 2);
            ++n;
        }
        if (n > 0)
            st.result.notes.push_back("filled " + std::to_string(n) + " gaps with " + sizeText(s) + " mm stones");
    }
}

}  // namespace

// Chooses the size whose whole rows fill width `W` best. For W = 4, margin 0.3 and gap 0.15 the
// usable width is 3.4: size 1.3 fits 2 rows and leaves 0.65, size 1.0 fits 3 and leaves 0.1, so
// 1.0 wins with a spacing of (3.4 - 1.0) / 2 = 1.2. A spacing of 0 means none was fitted.
RowFit fitRowsToWidth(double W, const PaveParams& p, const std::vector<double>& sizes) {
    RowFit fit{p.size, 0};
    // Written as a negation so that NaN is caught too.
    if (!(W > 0)) return fit;
    const double usable = W - 2 * p.margin;
    // n rows take n * d + (n - 1) * gap, solved for n. The 1e-9 keeps an exact fit from being
    // rounded down to one row fewer.
    const auto rowsOf = [&](double d) { return std::floor((usable + p.gap) / (d + p.gap) + 1e-9); };
    // With five or more rows of the main size, that size is kept as it is.
    if (rowsOf(p.size) >= 5) return fit;
    double best = 0;
    bool have = false;
    for (double d : sizes) {
        const double n = rowsOf(d);
        if (n < 1) continue;
        const double left = usable - n * d - (n - 1) * p.gap;
        // A later size must cut the leftover by more than 0.35 of its own diameter, which favours
        // earlier, larger sizes over small gains.
        if (!have || left < best - 0.35 * d) {
            fit.size = d;
            best = left;
            have = true;
        }
    }
    const double n = rowsOf(fit.size);
    if (have && n >= 2) {
        const double sp = (usable - fit.size) / (n - 1);
        // The spread rows are accepted only between the closest hexagonal nesting, 0.866 of a
        // pitch, and one and a half pitches.
        if (0.866 * (fit.size + p.gap) <= sp && sp <= 1.5 * (fit.size + p.gap)) fit.spacing = sp;
    }
    return fit;
}

// Kept as a double, so a huge grid can be compared with the limit without integer overflow. A 10
// by 10 box with p = 1.45 and h = 1.256 gives 8 rows of 7 points, 56 in all. Inverted or NaN
// bounds give 0.
double HexGrid::pointCount() const {
    if (!(x1 >= x0) || !(y1 >= y0) || !(p > 0) || !(h > 0)) return 0;
    return (std::floor((y1 - y0) / h) + 1) * (std::floor((x1 - x0) / p) + 1);
}

// Tries 36 shifts, six along each axis, and keeps the one where `counts` accepts the most points.
// The earliest shift wins a tie, so {0, 0} comes back when nothing is accepted.
std::pair<int, int> bestGridPhase(const HexGrid& grid, const std::function<bool(double, double)>& counts) {
    std::pair<int, int> best{0, 0};
    long most = -1;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            long n = 0;
            grid.forPoints(grid.p * i / 6, grid.h * j / 6, [&](double x, double y) {
                if (counts(x, y)) ++n;
            });
            if (n > most) {
                most = n;
                best = {i, j};
            }
        }
    return best;
}

// Reports only the first problem found. Margins may be negative, so they need only be finite.
std::string checkPaveParams(const PaveParams& p) {
    if (badLength(p.size)) return "'size' must be a number above 0";
    for (double s : p.fillSizes)
        if (badLength(s)) return "'fill_sizes' must hold numbers above 0";
    for (double s : p.bandSizes)
        if (badLength(s)) return "'bands' must hold numbers above 0";
    for (double s : p.strokeSizes)
        if (badLength(s)) return "'stroke_sizes' must hold numbers above 0";
    for (double s : p.strokeFillSizes)
        if (badLength(s)) return "'stroke_fill_sizes' must hold numbers above 0";
    if (!std::isfinite(p.gap) || p.gap < 0) return "'gap' must be a number of 0 or more";
    if (!std::isfinite(p.margin)) return "'margin' must be a number";
    if (!std::isfinite(p.fillMargin)) return "'fill_margin' must be a number";
    if (!std::isfinite(p.gridAngle)) return "'grid_angle' must be a number";
    if (!std::isfinite(p.wrapPeriod) || p.wrapPeriod < 0) return "'wrap' period must be a number of 0 or more";
    if (!std::isfinite(p.wrapOrigin)) return "'wrap' origin must be a number";
    for (const auto& [v, length] : p.wrapLengths)
        if (!std::isfinite(v) || badLength(length))
            return "'wrap' lengths must pair finite positions with lengths above 0";
    // Obstacles may have radius 0, unlike the planned stones below, which must have a real size.
    for (const Circle2& c : p.placed)
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r) || c.r < 0)
            return "stones already placed must have finite centres and radii";
    for (const Circle2& c : p.plannedStones)
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || badLength(c.r))
            return "planned stones must have finite centres and radii above 0";
    return {};
}

PaveResult paveRegion(const Region& region, const PaveParams& params) {
    testFaultPoint("pave layout");
    PaveResult bad;
    if (std::string e = checkPaveParams(params); !e.empty()) {
        bad.notes.push_back(e);
        return bad;
    }
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);
    // Negated comparisons also turn away NaN bounds. An empty region is not an error, so it
    // returns without a note.
    if (region.empty() || !(x0 <= x1) || !(y0 <= y1)) return bad;
    if (std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) > kMaxCoordinate) {
        bad.notes.push_back("region reaches past " + fmtNum(kMaxCoordinate) + " mm; give it in millimetres near the origin");
        return bad;
    }
    // Area over the squared smallest diameter estimates the stone count: 100 by 100 mm with 1 mm
    // stones gives 10000.
    double smallest = params.size;
    for (double s : params.fillSizes) smallest = std::min(smallest, s);
    if (std::fabs(region.area()) / (smallest * smallest) > kMaxStones) {
        bad.notes.push_back("region too large for " + fmtNum(smallest) + " mm stones; give larger sizes or a smaller region");
        return bad;
    }

    // A closed band is laid in two parts: the ring rows first, then the rest by a second call.
    // Clearing the period in `inner` stops that call from entering this branch again.
    if (params.wrapPeriod > 0) {
        const double W = params.wrapPeriod;
        PaveResult ring = ringRows(region, params);
        PaveParams inner = params;
        inner.wrapPeriod = 0;
        if (ring.stones.empty()) {
            PaveResult r = paveRegion(region, inner);
            r.notes.insert(r.notes.begin(), ring.notes.begin(), ring.notes.end());
            return r;
        }
        // The rest of the band sees the ring stones and their copies one
        // period to either side, so it keeps the gap across the seam.
        for (const Circle2& c : ring.stones)
            for (double shift : {-W, 0.0, W}) inner.placed.push_back({c.x + shift, c.y, c.r});
        // The ring takes the place of any planned rows, so the second call must neither lay them
        // nor plan strokes of its own.
        inner.plannedStones.clear();
        inner.strokes = false;
        PaveResult rest = paveRegion(region, inner);
        // Ring stones come first in the result. Their shifted copies exist only as obstacles in
        // `inner.placed`, so they are not returned.
        ring.stones.insert(ring.stones.end(), rest.stones.begin(), rest.stones.end());
        ring.notes.insert(ring.notes.end(), rest.notes.begin(), rest.notes.end());
        if (rest.rowsLaid) ring.rowRegion = unionRegions(ring.rowRegion, rest.rowRegion);
        ring.rowsLaid = true;
        ring.strokesPlanned = false;
        return ring;
    }
    // Strokes are planned only while no planned stones are given; with them, the call goes on to
    // the packed layout below.
    if (params.layout == "packed" && params.strokes && !params.strokeSizes.empty() && params.plannedStones.empty())
        return planIslands(region, params);

    PaveState st(region, params);
    const std::string& layout = params.layout;
    if (layout == "single") {
        singleLayout(st);
        // `result` is a member, which a plain return would copy.
        return std::move(st.result);
    }
    st.buildEdges();
    if (layout == "grid") {
        gridLayout(st);
    } else if (layout == "packed") {
        std::size_t first = 0;
        packedSteps(st, first);
        // Only planned rows are grown and reworked; a continuous field goes straight to the
        // smaller sizes.
        if (!params.plannedStones.empty() && !st.working.empty()) {
            growStones(st, first);
            improveStones(st, first);
        }
        if (!st.working.empty())
            for (std::size_t k = 1; k < st.sizes.size(); ++k) {
                const double s = st.sizes[k];
                const int n = st.packStones(s / 2, params.gap, false);
                if (n > 0)
                    st.result.notes.push_back("fitted " + std::to_string(n) + " x " + sizeText(s) + " mm stones between");
            }
    } else if (layout == "mosaic") {
        // Spreads the main stones so that the smallest fits between three of them. The middle of
        // such a triangle is its side over sqrt(3) from each centre, and this must reach R + rs +
        // gap. With R = 0.65, rs = 0.3 and gap 0.15 the side is 1.905 and `g2` is 0.605; it never
        // falls below `gap`.
        const double R = params.size / 2, rs = st.sizes.back() / 2;
        const double g2 = std::max(params.gap, std::sqrt(3.0) * (R + rs + params.gap) - 2 * R);
        st.edgeRow(R, g2);
        st.packStones(R, g2, false);
        for (std::size_t k = 1; k < st.sizes.size(); ++k) {
            const double s = st.sizes[k];
            const int n = st.packStones(s / 2, params.gap, false);
            if (n > 0) st.result.notes.push_back("fitted " + std::to_string(n) + " x " + sizeText(s) + " mm stones between");
        }
    } else {
        // Every layout name not matched above ends up here, including the default "rows".
        rowsLayout(st);
        if (params.fillGaps) seamRows(st);
    }
    if (params.fillGaps) fillGaps(st);
    // Runs last, once all stones are in place.
    st.keepOutlinesApart();
    return std::move(st.result);
}

}  // namespace gw
