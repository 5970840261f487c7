// gw::PointGrid2: a uniform grid of numbered points in the plane, for the
// neighbourhood queries of layout and setting code (stones near a point,
// beads near a bead). It stores only cell -> entry numbers; the caller keeps
// the things the numbers stand for (circles, beads) in its own list.
//
// Queries visit cells in a fixed order (columns ascending, rows ascending
// within a column) and a cell's entries in the order added, so results never
// depend on hashing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/geometry/flat_map.h"

namespace gw {

class PointGrid2 {
public:
    explicit PointGrid2(double cellSize = 1.0) { reset(cellSize); }

    // Empties the grid and sets its cell size; a size that is not a positive
    // finite number becomes 1.
    void reset(double cellSize) {
        cell_ = (std::isfinite(cellSize) && cellSize > 0) ? cellSize : 1.0;
        cells_ = Cells();
        count_ = 0;
    }

    double cellSize() const { return cell_; }
    // Number of entries added since the last reset.
    std::size_t size() const { return count_; }

    // floor(v / cell size) as a 32-bit integer, clamped into its range (a
    // value that is not a number gives 0).
    int32_t cellIndex(double v) const { return cellIndexFor(v, cell_); }

    // floor(v / cellSize) by the same rule, for a given cell size; a value
    // that is not a number gives `notANumber`.
    static int32_t cellIndexFor(double v, double cellSize, int32_t notANumber = 0) {
        const double f = std::floor(v / cellSize);
        if (!(f == f)) return notANumber;
        if (f <= -2147483648.0) return INT32_MIN;
        if (f >= 2147483647.0) return INT32_MAX;
        return int32_t(f);
    }

    // Column in the high 32 bits, row as an unsigned 32-bit value in the low.
    static uint64_t cellKey(int32_t col, int32_t row) {
        return (uint64_t(uint32_t(col)) << 32) | uint64_t(uint32_t(row));
    }

    // Files entry `index` under the cell holding (x, y).
    void add(double x, double y, int32_t index) { addToCell(cellIndex(x), cellIndex(y), index); }

    // Files entry `index` under the given cell, for callers that work out
    // cells by their own rule.
    void addToCell(int32_t col, int32_t row, int32_t index) {
        cells_[cellKey(col, row)].push_back(index);
        ++count_;
    }

    // Number of cells holding at least one entry.
    std::size_t cellCount() const { return cells_.size(); }

    // The entries of one cell in the order added, or null for an empty cell.
    const std::vector<int32_t>* cell(int32_t col, int32_t row) const {
        return cells_.find(cellKey(col, row));
    }

    // Calls f(index) for every entry of the cells from cellIndex(x - w) to
    // cellIndex(x + w) in x and likewise in y. A query with a coordinate or
    // width that is not finite, or a negative width, visits nothing. When the
    // range spans more cells than the grid holds, the stored cells are
    // filtered instead of the range walked, in the same order.
    template <class F>
    void forEachNear(double x, double y, double w, F&& f) const {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || w < 0) return;
        if (cells_.empty()) return;
        const int32_t c0 = cellIndex(x - w), c1 = cellIndex(x + w);
        const int32_t r0 = cellIndex(y - w), r1 = cellIndex(y + w);
        const double span = (double(c1) - c0 + 1) * (double(r1) - r0 + 1);
        if (span <= double(cells_.size())) {
            for (int64_t c = c0; c <= c1; ++c)
                for (int64_t r = r0; r <= r1; ++r)
                    if (const auto* list = cell(int32_t(c), int32_t(r)))
                        for (int32_t i : *list) f(i);
            return;
        }
        std::vector<std::pair<std::pair<int32_t, int32_t>, const std::vector<int32_t>*>> hit;
        for (const auto& e : cells_.entries()) {
            const int32_t c = int32_t(uint32_t(e.key >> 32));
            const int32_t r = int32_t(uint32_t(e.key & 0xffffffffu));
            if (c >= c0 && c <= c1 && r >= r0 && r <= r1) hit.push_back({{c, r}, &e.value});
        }
        std::sort(hit.begin(), hit.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& h : hit)
            for (int32_t i : *h.second) f(i);
    }

private:
    double cell_ = 1.0;
    std::size_t count_ = 0;
    using Cells = FlatMap<uint64_t, std::vector<int32_t>, U64Hash>;
    Cells cells_;
};

}  // namespace gw
