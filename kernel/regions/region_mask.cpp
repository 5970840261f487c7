/*
 * Turns a region into grids that answer point queries without walking every edge. RegionMask marks
 * the cells whose centres are inside by the non-zero rule, filling rows in parallel, and a lookup
 * then reads one byte. BoundaryIndex lists in each cell the edges whose bounding boxes touch it,
 * and finds the distance to the nearest edge up to a cap. EdgeGridContains builds such an index
 * for exact containment tests and goes to regionContains when it has none. Both grids are placed
 * by the same helper, and their cells are stored row by row from the lowest y.
 */
#include "kernel/regions/region_mask.h"

#include "kernel/regions/region_islands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace gw {

namespace {

// x0, y0 is the lower corner of cell (0, 0), one cell outside the region's minimum, not the
// minimum itself.
struct GridPlacement {
    double x0 = 0, y0 = 0;
    int32_t cols = 0, rows = 0;
};

// Differs from !region.empty(): a region made up of empty loops has paths but no points, and so no
// bounds to place a grid on.
bool hasPoints(const Region& region) {
    return std::any_of(region.paths.begin(), region.paths.end(),
                       [](const Loop2& loop) { return !loop.empty(); });
}

bool allFinite(const Region& region) {
    for (const Loop2& loop : region.paths)
        for (const Point2& p : loop)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// The region's bounds with a margin of at least one cell on every side,
// checked against the cell limit in floating point before anything is
// converted to an integer or allocated.
bool placeGrid(const Region& region, double cell, int64_t maxCells, const char* tooMany,
               GridPlacement& grid, std::string* error) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(cell > 0) || !std::isfinite(cell)) return fail(error, "'cell' must be a positive number");
    if (!allFinite(region)) return fail(error, "'region' has a point that is not finite");
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    // One cell of the three is the margin below the minimum, the others lie past the maximum. A
    // width of 10 with cell 4 gives 3 + 3 = 6 columns, reaching from 4 below the minimum to 10
    // beyond the maximum.
    const double cols = std::ceil((maxX - minX) / cell) + 3;
    const double rows = std::ceil((maxY - minY) / cell) + 3;
    // A NaN product fails here too. Both counts are at least 3, so a product within the limit also
    // bounds each count, which keeps the conversions to int32_t below defined.
    if (!(cols * rows <= static_cast<double>(maxCells))) return fail(error, tooMany);
    grid.x0 = minX - cell;
    grid.y0 = minY - cell;
    grid.cols = static_cast<int32_t>(cols);
    grid.rows = static_cast<int32_t>(rows);
    return true;
}

// Index of the cell holding coordinate v (floor of (v - origin) / cell),
// clamped to [lo, hi] before the conversion so that it stays defined.
int32_t clampedCell(double v, double origin, double cell, int32_t lo, int32_t hi) {
    const double c = std::floor((v - origin) / cell);
    // The negated test sends NaN to lo, so the cast at the end only sees values between lo and hi.
    if (!(c >= lo)) return lo;
    if (c > hi) return hi;
    return static_cast<int32_t>(c);
}

}  // namespace

// Scan conversion: each row's centre line is cut with the edges, the cuts are sorted by x, and the
// cells between two cuts are set where the running winding is not zero. The size is zeroed first,
// so after a failure inside() answers false everywhere instead of reading old cells.
bool RegionMask::build(const Region& region, double cellSize, std::string* error) {
    cell = cellSize;
    cols = rows = 0;
    cells.clear();
    // No points is a valid, empty mask. With a bad cell size the call goes on to placeGrid, which
    // refuses the size before it looks at the bounds.
    if (!hasPoints(region) && std::isfinite(cellSize) && cellSize > 0) return true;
    GridPlacement grid;
    if (!placeGrid(region, cellSize, kMaxCells,
                   "'cell' is too small for the region: the mask would exceed 134217728 cells", grid,
                   error))
        return false;
    // The origin and size must be stored before the lambdas below run, since they read these
    // members.
    x0 = grid.x0;
    y0 = grid.y0;
    cols = grid.cols;
    rows = grid.rows;
    cells.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), 0);

    struct Crossing {
        double x;
        int winding;
        bool operator<(const Crossing& o) const { return x != o.x ? x < o.x : winding < o.winding; }
    };
    struct Edge {
        const Point2* a;
        const Point2* b;
    };
    // Each edge is listed under the rows its height may reach (a row more on
    // either side, against rounding), and each row tests only its own list,
    // with the same test and the same crossing as a walk over every edge:
    // crossings equal in x and winding are equal in all, so once sorted a row
    // sees exactly what it would have. Rows are filled on all threads.
    const double lastRow = rows - 1.0;
    // Row i has its centre at y0 + (i + 0.5) * cell, hence the 0.5 taken off. With y0 = -1 and
    // cell 1, an edge from y 0.2 to 2.2 is listed under rows 0 to 4, though only the centres of
    // rows 1 and 2 (y 0.5 and 1.5) cut it. Returns false for a horizontal edge, which no scan line
    // crosses.
    const auto rowSpan = [&](const Point2& a, const Point2& b, int32_t& first, int32_t& last) {
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        first = static_cast<int32_t>(std::clamp(std::floor((lo - y0) / cell - 0.5) - 1, 0.0, lastRow));
        last = static_cast<int32_t>(std::clamp(std::ceil((hi - y0) / cell - 0.5) + 1, 0.0, lastRow));
        return lo < hi;
    };
    // Counts go in one place higher than their row, so that a running sum turns them into offsets:
    // row i's edges end up from start[i] up to, not including, start[i + 1]. Counts of 2, 0 and 3
    // become 0, 2, 2, 5.
    std::vector<std::size_t> start(static_cast<std::size_t>(rows) + 1, 0);
    std::size_t listed = 0;
    for (const Loop2& loop : region.paths) {
        const std::size_t n = loop.size();
        for (std::size_t j = 0; j < n; ++j) {
            int32_t first = 0, last = 0;
            if (!rowSpan(loop[j], loop[(j + 1) % n], first, last)) continue;
            for (int32_t i = first; i <= last; ++i) ++start[static_cast<std::size_t>(i) + 1];
            listed += static_cast<std::size_t>(last - first) + 1;
        }
    }
    // Lists longer than this fall back to every row testing every edge.
    constexpr std::size_t kMaxListed = std::size_t{1} << 25;
    // Without lists, start keeps its raw counts and is not read again; the mask comes out the
    // same, only with more edge tests per row.
    const bool useLists = listed <= kMaxListed;
    std::vector<Edge> edges;
    if (useLists) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i) start[i + 1] += start[i];
        edges.resize(listed);
        // A separate write position for each row, so that start keeps the offsets that fillRow
        // needs. This pass must take its spans from the same rowSpan as the count, or a row would
        // run into the next one's entries. The stored pointers lead into region.paths and are used
        // only within this call.
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Loop2& loop : region.paths) {
            const std::size_t n = loop.size();
            for (std::size_t j = 0; j < n; ++j) {
                int32_t first = 0, last = 0;
                if (!rowSpan(loop[j], loop[(j + 1) % n], first, last)) continue;
                for (int32_t i = first; i <= last; ++i) edges[next[static_cast<std::size_t>(i)]++] = {&loop[j], &loop[(j + 1) % n]};
            }
        }
    }

    const auto fillRow = [&](int32_t i, std::vector<Crossing>& crossings) {
        const double y = y0 + (i + 0.5) * cell;
        crossings.clear();
        const auto cross = [&](const Point2& a, const Point2& b) {
            // Half-open, so a vertex on the scan line counts once.
            const bool up = b.y > a.y;
            const double lo = up ? a.y : b.y;
            const double hi = up ? b.y : a.y;
            if (!(lo <= y && y < hi)) return;
            // The division is defined, because the half-open test above lets through only edges
            // whose ends differ in y.
            crossings.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), up ? 1 : -1});
        };
        if (useLists) {
            const std::size_t row = static_cast<std::size_t>(i);
            for (std::size_t k = start[row]; k < start[row + 1]; ++k) cross(*edges[k].a, *edges[k].b);
        } else {
            for (const Loop2& loop : region.paths) {
                const std::size_t n = loop.size();
                for (std::size_t j = 0; j < n; ++j) cross(loop[j], loop[(j + 1) % n]);
            }
        }
        // A span needs a cut at both ends.
        if (crossings.size() < 2) return;
        std::sort(crossings.begin(), crossings.end());
        uint8_t* row = cells.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
        int winding = 0;
        for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += crossings[k].winding;
            // Zero means a gap or a hole. Over a counter-clockwise outer loop with a clockwise
            // hole the sum runs -1, 0, -1, 0, so the cells on both sides of the hole are filled
            // and the hole is not.
            if (winding == 0) continue;
            // The cells whose centres lie between the two cuts, ends included. With x0 = 0 and
            // cell 1, cuts at 1.2 and 3.7 give cells 1 to 3, with centres 1.5, 2.5 and 3.5.
            const double first = std::max(0.0, std::ceil((crossings[k].x - x0) / cell - 0.5));
            const double last = std::min(cols - 1.0, std::floor((crossings[k + 1].x - x0) / cell - 0.5));
            // The cuts are so close that no cell centre lies between them.
            if (first > last) continue;
            std::fill(row + static_cast<std::ptrdiff_t>(first), row + static_cast<std::ptrdiff_t>(last) + 1,
                      uint8_t{1});
        }
    };
    // Each row writes only its own stretch of cells, so the threads need no lock. The crossings
    // buffer belongs to one range and is reused from row to row.
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, rows, 64), [&](const tbb::blocked_range<int32_t>& r) {
        std::vector<Crossing> crossings;
        for (int32_t i = r.begin(); i != r.end(); ++i) fillRow(i, crossings);
    });
    return true;
}

// Answers for the centre of the cell holding the point, so close to the boundary it can differ
// from an exact test by up to half a cell's diagonal.
bool RegionMask::inside(double x, double y) const {
    if (cols <= 0 || rows <= 0) return false;
    const double c = std::floor((x - x0) / cell);
    const double r = std::floor((y - y0) / cell);
    // Written so that NaN lands outside too.
    if (!(c >= 0 && c < cols && r >= 0 && r < rows)) return false;
    return cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] != 0;
}

// Works in two passes over the edges, closing ones included: the first only counts list entries,
// the second stores them. Unlike the mask's lists, horizontal and zero-length edges are kept,
// since they matter for distance.
bool BoundaryIndex::build(const Region& region, double cellSize, std::string* error) {
    cell = cellSize;
    segs.clear();
    cells.clear();
    cols = rows = 0;
    if (!hasPoints(region) && std::isfinite(cellSize) && cellSize > 0) return true;
    GridPlacement grid;
    if (!placeGrid(region, cellSize, kMaxCells,
                   "'cell' is too small for the region: the index would exceed 16777216 cells", grid, error))
        return false;

    // Counted before anything is allocated: a long diagonal edge is listed
    // in every cell of its bounding box.
    const auto rectOf = [&](const Point2& a, const Point2& b, int32_t& r0, int32_t& r1, int32_t& c0,
                            int32_t& c1) {
        r0 = clampedCell(std::min(a.y, b.y), grid.y0, cellSize, 0, grid.rows - 1);
        r1 = clampedCell(std::max(a.y, b.y), grid.y0, cellSize, 0, grid.rows - 1);
        c0 = clampedCell(std::min(a.x, b.x), grid.x0, cellSize, 0, grid.cols - 1);
        c1 = clampedCell(std::max(a.x, b.x), grid.x0, cellSize, 0, grid.cols - 1);
    };
    int64_t entries = 0;
    for (const Loop2& loop : region.paths) {
        const std::size_t n = loop.size();
        for (std::size_t i = 0; i < n; ++i) {
            int32_t r0, r1, c0, c1;
            rectOf(loop[i], loop[(i + 1) % n], r0, r1, c0, c1);
            // An edge spanning 100 rows and 100 columns adds 10,000 entries. The product is taken
            // in 64 bits, and testing after every edge stops the sum soon after it passes the
            // limit.
            entries += int64_t{r1 - r0 + 1} * int64_t{c1 - c0 + 1};
            if (entries > kMaxEntries)
                return fail(error, "'cell' is too small for the region: the index would exceed 67108864 entries");
        }
    }

    // Set only once nothing can be refused any more: until here cols and rows are 0, so after a
    // failure distance() returns its cap.
    x0 = grid.x0;
    y0 = grid.y0;
    cols = grid.cols;
    rows = grid.rows;
    cells.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), {});
    for (const Loop2& loop : region.paths) {
        const std::size_t n = loop.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Seg seg{loop[i], loop[(i + 1) % n]};
            // Fits in 32 bits: every edge takes at least one entry, so there are no more edges
            // than the entry limit checked above.
            const auto index = static_cast<uint32_t>(segs.size());
            segs.push_back(seg);
            int32_t r0, r1, c0, c1;
            rectOf(seg.a, seg.b, r0, r1, c0, c1);
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c)
                    cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)]
                        .push_back(index);
        }
    }
    return true;
}

// The distance to the nearest edge found in a window of cells around the point, never more than
// cap. A cap that is not positive, or is NaN, gives 0; an empty index or a point that is not
// finite gives cap.
double BoundaryIndex::distance(double x, double y, double cap) const {
    if (!(cap > 0)) return 0;
    if (segs.empty() || cols <= 0 || rows <= 0 || !std::isfinite(x) || !std::isfinite(y)) return cap;
    // The window is worked out in floating point and cut to the grid before
    // any conversion, so huge caps and far points stay defined.
    const double r = std::min(std::ceil(cap / cell) + 1, static_cast<double>(cols) + rows);
    const double col = std::floor((x - x0) / cell);
    const double row = std::floor((y - y0) / cell);
    const double c0 = std::max(0.0, col - r), c1 = std::min(cols - 1.0, col + r);
    const double r0 = std::max(0.0, row - r), r1 = std::min(rows - 1.0, row + r);
    // The window misses the grid altogether.
    if (c0 > c1 || r0 > r1) return cap;

    const Point2 p{x, y};
    // Starting at the cap squared means only nearer edges lower it. An edge listed in several
    // cells is measured again each time, which leaves a minimum unchanged.
    double best = cap * cap;
    for (auto ri = static_cast<int32_t>(r0); ri <= static_cast<int32_t>(r1); ++ri) {
        for (auto ci = static_cast<int32_t>(c0); ci <= static_cast<int32_t>(c1); ++ci) {
            for (const uint32_t s : cells[static_cast<std::size_t>(ri) * static_cast<std::size_t>(cols) +
                                          static_cast<std::size_t>(ci)]) {
                const Seg& seg = segs[s];
                const Vector2 ab = seg.b - seg.a;
                const double len2 = ab.lengthSquared();
                const double t = len2 > 0 ? std::clamp(dot(p - seg.a, ab) / len2, 0.0, 1.0) : 0.0;
                best = std::min(best, (p - (seg.a + ab * t)).lengthSquared());
            }
        }
    }
    // The outer min also covers a cap so large that its square overflowed to infinity.
    return std::min(std::sqrt(best), cap);
}

EdgeGridContains::EdgeGridContains(const Region& region) : region_(region) {
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);
    // Catches bounds still inverted because there were no points to widen them, as well as NaN.
    if (region.empty() || !(x0 <= x1) || !(y0 <= y1)) return;
    // About 4096 cells along the longer side, but never finer than 0.25: a region of 8192 by 100
    // gets cells of 2, so 4099 by 53 of them with the margins.
    const double cell = std::max(0.25, std::max(x1 - x0, y1 - y0) / 4096);
    // When the index is refused this is false, and each call then walks the loops through
    // regionContains.
    indexed_ = index_.build(region, cell);
    stamp_.assign(index_.segs.size(), 0);
}

// First looks for an edge within 1e-6 of the point, then counts crossings to the right by parity.
// Each call writes query_ and stamp_, so one object must not be called from two threads at once.
bool EdgeGridContains::operator()(double x, double y) const {
    if (!indexed_) return regionContains(region_, x, y);
    if (index_.segs.empty()) return false;
    const double fc = std::floor((x - index_.x0) / index_.cell);
    const double fr = std::floor((y - index_.y0) / index_.cell);
    // The grid reaches a cell past every edge: a point off it is outside.
    if (!(fc >= 0 && fr >= 0 && fc < index_.cols && fr < index_.rows)) return false;
    const auto col = static_cast<int32_t>(fc), row = static_cast<int32_t>(fr);
    const Point2 p{x, y};
    // The neighbouring cells are searched too, because an edge within 1e-6 may lie just across a
    // cell border. One cell is enough, as cells are at least 0.25 wide.
    for (int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, index_.rows - 1); ++r)
        for (int32_t c = std::max(col - 1, 0); c <= std::min(col + 1, index_.cols - 1); ++c)
            for (const uint32_t s : cellAt(r, c)) {
                const BoundaryIndex::Seg& e = index_.segs[s];
                if (e.a != e.b && onEdge(p, e.a, e.b)) return true;
            }
    // Crossings of the ray to the right: every edge it meets is listed
    // in a cell of this row at or right of the point's.
    ++query_;
    // A new query number makes all older stamps stale without clearing them. When the counter
    // wraps to 0 the stamps are cleared and counting restarts at 1, since 0 is what an untouched
    // stamp holds.
    if (query_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        query_ = 1;
    }
    int crossings = 0;
    for (int32_t c = col; c < index_.cols; ++c)
        for (const uint32_t s : cellAt(row, c)) {
            // An edge listed in two cells of this row would otherwise flip the parity twice and
            // cancel itself out.
            if (stamp_[s] == query_) continue;
            stamp_[s] = query_;
            const Point2& prev = index_.segs[s].a;
            const Point2& cur = index_.segs[s].b;
            // The same half-open test as in regionContains: a horizontal edge never passes it, so
            // the division is by a non-zero height.
            if ((cur.y > y) != (prev.y > y) &&
                x < cur.x + (prev.x - cur.x) * (y - cur.y) / (prev.y - cur.y))
                crossings ^= 1;
        }
    return crossings != 0;
}

// Does no range check; callers cut r and c to the grid first.
const std::vector<uint32_t>& EdgeGridContains::cellAt(int32_t r, int32_t c) const {
    return index_.cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(index_.cols) +
                        static_cast<std::size_t>(c)];
}

bool EdgeGridContains::onEdge(const Point2& p, const Point2& a, const Point2& b) {
    const Vector2 ab = b - a;
    const double len2 = ab.lengthSquared();
    double t = len2 > 0 ? dot(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    // The limit is 1e-6 squared, the same edge tolerance as regionContains, compared without a
    // square root.
    return (p - (a + ab * t)).lengthSquared() < 1e-12;
}

}  // namespace gw
