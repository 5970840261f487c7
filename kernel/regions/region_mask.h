// Acceleration structures built once over a region and queried many times:
// a raster of its inside and a grid of its edges for capped distances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// The region's non-zero filling sampled at cell centres. The grid keeps a
// margin of at least one empty cell on every side of the region.
struct RegionMask {
    double x0 = 0;  // lower-left corner of the grid
    double y0 = 0;
    double cell = 0;  // side of a square cell
    int32_t cols = 0;
    int32_t rows = 0;
    std::vector<uint8_t> cells;  // row after row; 1 inside, 0 outside

    // Most cells a mask may hold (one byte each).
    static constexpr int64_t kMaxCells = int64_t{1} << 27;

    // Replaces the contents. A region without points gives an empty grid.
    // A cell that is not positive, a grid beyond kMaxCells, or a point that
    // is not finite leaves an empty grid, returns false and writes a message
    // to `error` when given.
    bool build(const Region& region, double cellSize, std::string* error = nullptr);
    // A point on a cell's lower or left border belongs to that cell; off the
    // grid is outside.
    bool inside(double x, double y) const;
};

// Every edge of a region listed in the grid cells its bounding box touches.
struct BoundaryIndex {
    struct Seg {
        Point2 a;
        Point2 b;
    };

    std::vector<Seg> segs;
    double x0 = 0;
    double y0 = 0;
    double cell = 0;
    int32_t cols = 0;
    int32_t rows = 0;
    std::vector<std::vector<uint32_t>> cells;  // row after row: indices into segs

    // Most cells, and most cell entries (an edge listed in each cell it
    // touches), an index may hold.
    static constexpr int64_t kMaxCells = int64_t{1} << 24;
    static constexpr int64_t kMaxEntries = int64_t{1} << 26;

    // Replaces the contents; limits and failures as for RegionMask::build.
    bool build(const Region& region, double cellSize, std::string* error = nullptr);
    // Distance to the nearest edge, never more than cap. Without edges, or
    // for a point that is not finite, the answer is cap; a cap that is not
    // positive gives 0.
    double distance(double x, double y, double cap) const;
};

// The same answers as regionContains, found through a grid of the region's
// edges: regions with many edges (unrolled walls keep one point per sample
// along their edges) asked about thousands of points. Holds the region by
// reference; a query is not safe from several threads at once.
class EdgeGridContains {
public:
    explicit EdgeGridContains(const Region& region);
    bool operator()(double x, double y) const;

private:
    const std::vector<uint32_t>& cellAt(int32_t r, int32_t c) const;
    static bool onEdge(const Point2& p, const Point2& a, const Point2& b);

    const Region& region_;
    BoundaryIndex index_;
    bool indexed_ = false;
    mutable std::vector<uint32_t> stamp_;
    mutable uint32_t query_ = 0;
};

}  // namespace gw
