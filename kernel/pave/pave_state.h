// The layout state of one gw::paveRegion call and the builders that work on
// it. Internal to the pavé layout: nothing here outlives the call.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernel/stones/circle_hash.h"
#include "kernel/pave/pave_records.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace gw {

// Offsets in the layout always join round.
Region offsetRound(const Region& region, double delta);
// The island as a region: its outer loop, then its holes.
Region islandRegion(const Island& island);
// The largest inward offset in [0, upper] that leaves the region non-empty,
// by 22 halvings.
double insetDepth(const Region& region, double upper);
// Bisection of [lo, hi] by `halvings` halvings: each asks rises(m) at
// m = (lo + hi) / 2 and keeps [m, hi] when it holds, else [lo, m]. Several
// halvings' worth of midpoints are asked at once on all threads (every
// midpoint the next few halvings could ask, from the same arithmetic), so
// the interval is the one a halving at a time gives. `rises` must be safe
// to call from several threads at once.
struct Bisected {
    double lo, hi;
};
Bisected bisect(double lo, double hi, int halvings, const std::function<bool(double)>& rises);
// The loop halfway between a ring's outer loop and its hole, from points
// `spacing` apart on each; `ok` is false (and the loop empty) when either
// loop gives no points.
Loop2 midLine(const Loop2& outer, const Loop2& hole, double spacing, bool& ok);
// The point at arc length s along evenly sampled loop or line points.
Point2 pointAtArc(const std::vector<Point2>& points, const std::vector<double>& along, double s);
// The first four characters of the diameter printed with six decimals.
std::string sizeText(double diameter);
// Distance to the nearest edge, exact below cap; asks the index with small
// windows first since most points lie near an edge.
double edgeDistance(const BoundaryIndex& index, double x, double y, double cap);
// The parts of a zone that rows `spacing` apart cannot nest into, kept
// where they are large enough for a row of stones `pitch` apart.
Region thinPartsOf(const Region& zone, double spacing, double pitch);
// The least centre distance at which stones laid in circles of radii r1 and
// r2, the second in direction `angle` (radians) from the first, keep the
// gap between their true outlines (params.stoneOutline); r1 + r2 + gap for
// round stones.
double outlineSpacing(const PaveParams& params, double r1, double r2, double angle);
// A loop's points turned by -angle (radians) about the origin.
Region turnRegion(const Region& region, double angle);

// The size whose whole rows fill an island of measured width W best, and
// the row spacing that spreads them across it (0 = the hex spacing).
struct RowFit {
    double size = 0;
    double spacing = 0;
};
RowFit fitRowsToWidth(double W, const PaveParams& params, const std::vector<double>& sizes);

// The hex grid of the grid layout, in its turned frame: rows `h` apart from
// y0 up to y1, points `p` apart from x0 up to x1 with odd rows shifted by
// half a pitch, the whole lattice moved by a phase (ox, oy).
struct HexGrid {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double p = 1, h = 1;
    // Rows and points per row at phase 0, at most: the caller caps these
    // before walking the grid.
    double pointCount() const;
    template <class Fn>
    void forPoints(double ox, double oy, Fn&& fn) const {
        for (long k = 0;; ++k) {
            const double y = y0 + oy + static_cast<double>(k) * h;
            if (y > y1 + 1e-9) break;
            const double xs = x0 + ox + ((k & 1) ? p / 2 : 0);
            for (long m = 0;; ++m) {
                const double x = xs + static_cast<double>(m) * p;
                if (x > x1 + 1e-9) break;
                fn(x, y);
            }
        }
    }
};
// The phase (i, j), ox = p i / 6 and oy = h j / 6 with i, j in 0..5, whose
// grid holds the most points that `counts` accepts; on equal counts the
// smaller i, then the smaller j.
std::pair<int, int> bestGridPhase(const HexGrid& grid, const std::function<bool(double, double)>& counts);

struct PaveState {
    PaveState(const Region& region, const PaveParams& params);

    const Region& region;        // the paved region
    const PaveParams& params;
    std::vector<double> sizes;   // largest first, no repeats
    CircleHash hash;             // `placed`, then the result's stones
    PaveResult result;
    Region working;              // the region less strip rows' claims
    std::vector<std::pair<Region, double>> islandSizes;
    BoundaryIndex edges;         // of the paved region, cell 1.0
    bool haveEdges = false;

    void buildEdges();
    void place(double x, double y, double r);
    void rebuildHash();
    // Positive inside the paved region.
    double signedEdgeDistance(double x, double y, double cap);
    bool inRegion(double x, double y);
    double marginFor(double r) const;

    // Rows along loops and down the middle of strips.
    void rowAlongLoop(const Loop2& loop, double r, const RegionMask* avoid);
    // The least centre distance between two stones laid in circles of
    // radius r one after the other in direction `angle` (radians) that
    // keeps the gap between their true outlines: 2 r + gap for round ones.
    double rowPitch(double r, double angle) const;
    // Drops every stone whose true outline comes closer than the gap to a
    // stone before it; round stones are left as they are.
    void keepOutlinesApart();
    int spineRows(Region region, double r, double minExtent);
    Region stonesRegion(double distance) const;
    void edgeRow(double r, double gap2);

    // Rows following an island's outline, with a hex grid in the middle.
    bool outlineRows(const Region& region, double size, double spacing);

    // Rows down a strip or round an even band.
    bool stripRows(const Region& R, const Island& island, double a, Region& claimed);

    // The packed field.
    int packStones(double r, double g, bool seedCorners);
    bool sizeStepsAllow(long skip, double x, double y, double r) const;
    void settleStones(std::size_t first, int passes);
    double roomAt(std::size_t i, double x, double y, double maxR);

private:
    // The last stonesRegion: the stones and distance it was made for.
    struct StonesRegionCache {
        std::vector<Circle2> stones;
        double distance = std::numeric_limits<double>::quiet_NaN();  // equal to none at first
        Region region;
    };
    mutable StonesRegionCache stonesRegionCache_;
    RegionMask regionMask_;  // of the paved region, for quick inside tests away from the edge
    bool maskTried_ = false;
};

}  // namespace gw
