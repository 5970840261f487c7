// Rows round a wrapped band: each row closes on itself with its stones
// evenly spaced round the whole period, and each row is turned against the
// one before it so that their stones interlock.
#include "kernel/pave/ring_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/pave/pave_state.h"
#include "kernel/regions/region_mask.h"

namespace gw {

namespace {

// The row-centre raster spans three periods of the band; past this many
// cells the band is declined instead of rasterised.
constexpr double kMaxZoneCells = 1.6e7;

// One row: its position v across the band, the real length round the band there, its stone count,
// and its phase as a fraction of one stone spacing. Stone j sits at (phase + j) / count of the way
// round.
struct RingRow {
    double v = 0;
    double length = 0;
    int count = 0;
    double phase = 0;
};

// Uses floor rather than truncation so that negative values wrap upwards: -0.25 gives 0.75.
double frac(double t) { return t - std::floor(t); }

// The phase of a row that keeps its stones furthest from the previous row's,
// and that clearance.
std::pair<double, double> bestPhase(const RingRow& prev, int c, double K, double v) {
    double bestPhi = 0, best = -1;
    for (int k = 0; k < 32; ++k) {
        // Starts half a spacing on from the previous row, the interlocking position when the
        // counts are equal. A later phase must beat the best by more than 1e-9, so ties keep this
        // one.
        const double phi = frac(k / 32.0 + 0.5 + prev.phase);
        double clear = 1e300;
        for (int l = 0; l < prev.count; ++l) {
            const double t = (prev.phase + l) / prev.count;
            // f is the new row's stone at or just before t; looking from f - 1 to f + 2 takes in
            // the neighbours on both sides despite rounding.
            const long f = static_cast<long>(std::floor(t * c - phi));
            for (long m = f - 1; m <= f + 2; ++m) {
                double d = t - (phi + static_cast<double>(m)) / c;
                // Wraps the difference into half a turn either way, so stones on both sides of the
                // seam are measured the short way round.
                d -= std::round(d);
                // The turn becomes a length by the mean of the two row lengths. With four stones
                // on each of two rows of length 40, half a spacing is 5; rows 8.66 apart then
                // clear by 10.
                clear = std::min(clear, std::hypot(d * (K + prev.length) / 2, v - prev.v));
            }
        }
        if (best < 0 || clear > best + 1e-9) {
            best = clear;
            bestPhi = phi;
        }
    }
    return {bestPhi, best};
}

}  // namespace

Region shiftedX(const Region& region, double d) {
    Region out = region;
    for (Loop2& l : out.paths)
        for (Point2& p : l) p.x += d;
    return out;
}

// wrapLengths holds (v, length) pairs in rising v. Outside them the end values hold, and between
// them the length is interpolated: (0, 50) and (4, 54) give 51 at v = 1.
double bandLength(const PaveParams& p, double v) {
    const auto& L = p.wrapLengths;
    if (L.empty()) return p.wrapPeriod;
    if (v <= L.front().first) return L.front().second;
    if (v >= L.back().first) return L.back().second;
    if (L.size() < 2) return p.wrapPeriod;
    for (std::size_t k = 1; k < L.size(); ++k)
        if (v <= L[k].first) {
            const double f = (v - L[k - 1].first) / std::max(L[k].first - L[k - 1].first, 1e-12);
            return L[k - 1].second + (L[k].second - L[k - 1].second) * f;
        }
    return L.back().second;
}

// Each pass works from counts it has already lowered: {10, 11, 11} becomes {10, 10, 10}, while
// {10, 11, 12} becomes {10, 10, 12}, as 12 is then two more than its neighbour. The list must hold
// at least one count, since c.size() - 1 would wrap round.
void evenRowCounts(std::vector<int>& c) {
    for (std::size_t i = 1; i < c.size(); ++i)
        if (c[i] == c[i - 1] + 1) c[i] = c[i - 1];
    for (std::size_t i = c.size() - 1; i-- > 0;)
        if (c[i] == c[i + 1] + 1) c[i] = c[i + 1];
}

PaveResult ringRows(const Region& region, const PaveParams& p) {
    PaveResult res;
    const double W = p.wrapPeriod, r = p.size / 2, u0 = p.wrapOrigin;
    // Written as negations so that NaN is declined too.
    if (!(W > 0) || !(p.size > 0)) return res;
    const double pitch = p.size + p.gap;
    // A copy on each side gives the band neighbours across the seam; without them the inset would
    // eat into both ends of the period.
    const Region tiled = unionRegions(unionRegions(region, shiftedX(region, W)), shiftedX(region, -W));
    // Growing by 0.05 first closes hairline gaps where the copies meet. The second offset takes
    // that back and goes on to r + margin, leaving the places where a stone's centre may lie.
    const Region zone = offsetRound(offsetRound(tiled, 0.05), -(r + p.margin + 0.05));
    if (zone.empty()) return res;
    double zx0, zy0, zx1, zy1;
    zone.bounds(zx0, zy0, zx1, zy1);
    if ((std::floor((zx1 - zx0) / 0.02) + 3) * (std::floor((zy1 - zy0) / 0.02) + 3) > kMaxZoneCells) {
        res.notes.push_back("band too large for rows all the way round; laid without them");
        return res;
    }
    RegionMask mask;
    if (!mask.build(zone, 0.02)) return res;
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);

    const double step = std::min(r / 4, 0.1);
    // Whether a row at v has room for its centres the whole way round, sampled at no more than a
    // quarter radius apart.
    const auto full = [&](double v) {
        for (long k = 0;; ++k) {
            const double u = u0 + static_cast<double>(k) * step;
            if (u >= u0 + W) return true;
            if (!mask.inside(u, v)) return false;
        }
    };
    // Runs of v, in steps of 0.01, where a full row fits. They bound the row centres, not the
    // stones' outlines, and a run can be a single v.
    std::vector<std::pair<double, double>> spans;
    bool open = false;
    double a = 0, last = 0;
    for (long k = 0;; ++k) {
        const double v = y0 + static_cast<double>(k) * 0.01;
        if (v > y1 + 1e-9) break;
        if (full(v)) {
            if (!open) a = v;
            open = true;
            last = v;
        } else if (open) {
            spans.push_back({a, last});
            open = false;
        }
    }
    if (open) spans.push_back({a, last});

    const double hexRow = pitch * std::sqrt(3.0) / 2;
    bool haveRegion = false;
    for (const auto& [sa, sb] : spans) {
        std::vector<RingRow> rows;
        // Starts with the most rows that hexagonal spacing allows and drops one at a time until
        // every row interlocks. At pitch 2 the hex spacing is 1.732, so a span of 4 starts with 3
        // rows, set 2 apart.
        for (int n = static_cast<int>(std::floor((sb - sa) / hexRow + 1e-9)) + 1; n >= 1; --n) {
            std::vector<double> vs(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) vs[static_cast<std::size_t>(i)] = n == 1 ? (sa + sb) / 2 : sa + (sb - sa) * i / (n - 1);
            std::vector<int> counts;
            // Counts come from the real length at v, rounded down so that stones in a row keep the
            // pitch. Evening only lowers counts, so that still holds afterwards.
            for (double v : vs) counts.push_back(static_cast<int>(std::floor(bandLength(p, v) / pitch + 1e-9)));
            evenRowCounts(counts);
            rows.clear();
            bool ok = true;
            for (std::size_t i = 0; i < vs.size() && ok; ++i) {
                const int c = counts[i];
                if (c < 3) {
                    ok = false;
                    break;
                }
                RingRow row{vs[i], bandLength(p, vs[i]), c, 0};
                if (i > 0) {
                    const auto [phi, clear] = bestPhase(rows.back(), c, row.length, row.v);
                    // Neighbouring rows must keep centres a full pitch apart even at the best
                    // phase; otherwise this number of rows is given up.
                    if (clear < pitch - 1e-6) ok = false;
                    row.phase = phi;
                }
                rows.push_back(row);
            }
            if (ok) break;
            rows.clear();
        }
        if (rows.empty()) continue;
        // Positions go back to the unrolled plane, where each row spans the period W whatever its
        // real length.
        for (const RingRow& row : rows)
            for (int j = 0; j < row.count; ++j)
                res.stones.push_back({u0 + W * (row.phase + j) / row.count, row.v, r});
        // Reaches one pitch past the period at both ends, so that the claimed strip also covers
        // stones that cross the seam.
        const Region strip = regionFromPaths(
            {{{u0 - pitch, sa - r}, {u0 + W + pitch, sa - r}, {u0 + W + pitch, sb + r}, {u0 - pitch, sb + r}}}, false);
        res.rowRegion = haveRegion ? unionRegions(res.rowRegion, strip) : strip;
        haveRegion = true;
        int lo = rows[0].count, hi = rows[0].count;
        for (const RingRow& row : rows) {
            lo = std::min(lo, row.count);
            hi = std::max(hi, row.count);
        }
        char buf[96];
        const int n = static_cast<int>(rows.size());
        if (lo == hi)
            std::snprintf(buf, sizeof buf, "%d row%s all the way round (%d stones a row)", n, n == 1 ? "" : "s", lo);
        else
            std::snprintf(buf, sizeof buf, "%d rows all the way round (%d-%d stones a row)", n, lo, hi);
        res.notes.push_back(buf);
    }
    return res;
}

}  // namespace gw
