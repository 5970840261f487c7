// A uniform grid of placed circles, bucketed by the cell that holds their
// centre. Every placement test of a layout asks it whether a stone fits and
// how much room is left round a point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/geometry/point_grid2.h"
#include "kernel/stones/setting_records.h"

namespace gw {

class CircleHash {
public:
    double cell = 1.0;
    std::vector<Circle2> circles;  // in the order added; index = position
    PointGrid2 cells;              // circle indices by the cell of their centre

    CircleHash();
    // Throws std::invalid_argument for a cell that is not a number above 0.
    explicit CircleHash(double cellSize);

    void add(const Circle2& c);
    // Keeps `cell`; drops every circle.
    void clear();

    // True when a circle at (x, y) of radius r keeps at least `gap` (less
    // 1e-6) from every stored circle.
    bool free(double x, double y, double r, double gap) const;
    // The smallest distance from (x, y) to a stored circle's edge, capped at
    // maxDist; negative inside a circle.
    double nearestEdge(double x, double y, double maxDist) const;

    // Calls fn(index) once for every stored circle that could lie within
    // `reach` of (x, y) by centre distance minus its radius, that is every
    // circle in the cells round the point, and every circle larger than a
    // cell wherever it is. Order: cells by column then row, then the large
    // circles in insertion order; fixed for a given content.
    template <class Fn>
    void forNear(double x, double y, double reach, Fn&& fn) const;

    std::int64_t keyOf(double x, double y) const;

    // Largest stored radius.
    double maxRadius() const { return maxR_; }

private:
    // Circles whose radius exceeds the cell are listed here as well: the cell
    // window round a query cannot see far enough to catch their edges.
    std::vector<std::uint32_t> big_;
    double maxR_ = 0;
    std::size_t tracked_ = 0;  // circles accounted for in big_ and maxR_

    static constexpr std::size_t kBigListMax = 64;
    bool bigListed(std::uint32_t i) const;
    void cellRange(double x, double y, double s, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0,
                   std::int64_t& y1) const;
    std::int32_t index(double v) const;
};

template <class Fn>
void CircleHash::forNear(double x, double y, double reach, Fn&& fn) const {
    if (circles.empty() || !(reach >= 0)) return;
    const bool listBig = !big_.empty() && big_.size() <= kBigListMax;
    // With too many large circles to list, widen the window to reach their edges.
    const double s = reach + (listBig || maxR_ <= cell ? cell : maxR_);
    std::int64_t x0, x1, y0, y1;
    cellRange(x, y, s, x0, x1, y0, y1);
    if (x0 > x1 || y0 > y1) return;
    const double span = (static_cast<double>(x1 - x0) + 1) * (static_cast<double>(y1 - y0) + 1);
    if (span > static_cast<double>(cells.cellCount()) + 16) {
        // A window wider than the occupied cells: walk the circles instead.
        for (std::size_t i = 0; i < circles.size(); ++i) {
            const auto k = static_cast<std::uint32_t>(i);
            if (listBig && bigListed(k)) continue;
            const std::int64_t ix = index(circles[i].x), iy = index(circles[i].y);
            if (ix >= x0 && ix <= x1 && iy >= y0 && iy <= y1) fn(k);
        }
    } else {
        for (std::int64_t ix = x0; ix <= x1; ++ix) {
            for (std::int64_t iy = y0; iy <= y1; ++iy) {
                const std::vector<std::int32_t>* list =
                    cells.cell(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy));
                if (list == nullptr) continue;
                for (const std::int32_t e : *list) {
                    const auto k = static_cast<std::uint32_t>(e);
                    if (listBig && bigListed(k)) continue;
                    fn(k);
                }
            }
        }
    }
    if (listBig) {
        for (const std::uint32_t k : big_)
            if (k < circles.size()) fn(k);
    }
}

}  // namespace gw
