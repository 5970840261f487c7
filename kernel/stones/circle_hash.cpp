#include "kernel/stones/circle_hash.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace gw {

CircleHash::CircleHash() = default;

CircleHash::CircleHash(double cellSize) : cell(cellSize), cells(cellSize) {
    if (!(cellSize > 0) || !std::isfinite(cellSize))
        throw std::invalid_argument("circle hash cell must be a number above 0");
}

std::int32_t CircleHash::index(double v) const {
    // Clamped to 32 bits so far coordinates stay defined; one that is not a
    // number goes to the lowest column or row.
    return PointGrid2::cellIndexFor(v, cell, std::numeric_limits<std::int32_t>::min());
}

std::int64_t CircleHash::keyOf(double x, double y) const {
    return static_cast<std::int64_t>(PointGrid2::cellKey(index(x), index(y)));
}

bool CircleHash::bigListed(std::uint32_t i) const { return circles[i].r > cell; }

void CircleHash::cellRange(double x, double y, double s, std::int64_t& x0, std::int64_t& x1,
                           std::int64_t& y0, std::int64_t& y1) const {
    x0 = index(x - s);
    x1 = index(x + s);
    y0 = index(y - s);
    y1 = index(y + s);
}

void CircleHash::add(const Circle2& c) {
    if (circles.size() < tracked_) {
        // The lists were emptied from outside; start the large-circle list afresh.
        big_.clear();
        maxR_ = 0;
        tracked_ = 0;
        for (std::size_t i = 0; i < circles.size(); ++i) {
            if (circles[i].r > cell) big_.push_back(static_cast<std::uint32_t>(i));
            maxR_ = std::max(maxR_, circles[i].r);
        }
    }
    const auto i = static_cast<std::uint32_t>(circles.size());
    circles.push_back(c);
    cells.addToCell(index(c.x), index(c.y), static_cast<std::int32_t>(i));
    if (c.r > cell) big_.push_back(i);
    if (c.r > maxR_) maxR_ = c.r;
    tracked_ = circles.size();
}

void CircleHash::clear() {
    circles.clear();
    cells.reset(cell);
    big_.clear();
    maxR_ = 0;
    tracked_ = 0;
}

bool CircleHash::free(double x, double y, double r, double gap) const {
    bool clash = false;
    forNear(x, y, r + gap, [&](std::uint32_t i) {
        if (clash) return;
        const Circle2& c = circles[i];
        const double dx = x - c.x, dy = y - c.y;
        const double w = r + c.r + gap - 1e-6;
        if (dx * dx + dy * dy < w * w) clash = true;
    });
    return !clash;
}

double CircleHash::nearestEdge(double x, double y, double maxDist) const {
    // The circles looked at are those forNear gives; the answer, their least
    // hypot - r capped at maxDist, does not depend on the order, so the
    // cells go nearest first and any that cannot bring d down is passed
    // over without its lookup, as is the hypot of such a circle.
    double d = maxDist;
    if (circles.empty() || !(maxDist >= 0)) return d;
    auto measure = [&](std::uint32_t i) {
        const Circle2& c = circles[i];
        const double dx = x - c.x, dy = y - c.y;
        // The margin of 1e-9 is far above the rounding of either side.
        const double t = d + c.r;
        if (t > 0 && dx * dx + dy * dy > t * t * (1 + 1e-9)) return;
        d = std::min(d, std::hypot(dx, dy) - c.r);
    };
    const bool listBig = !big_.empty() && big_.size() <= kBigListMax;
    const double s = maxDist + (listBig || maxR_ <= cell ? cell : maxR_);
    std::int64_t x0, x1, y0, y1;
    cellRange(x, y, s, x0, x1, y0, y1);
    if (x0 > x1 || y0 > y1) return d;
    const double span = (static_cast<double>(x1 - x0) + 1) * (static_cast<double>(y1 - y0) + 1);
    const double qx = x / cell, qy = y / cell;
    // Far out (or not a number) the cell index is clamped: the plain walk.
    constexpr double kFar = 1e9;
    if (span > static_cast<double>(cells.cellCount()) + 16 || !(std::abs(qx) < kFar) || !(std::abs(qy) < kFar)) {
        forNear(x, y, maxDist, measure);
        return d;
    }
    // Largest radius a cell's list holds (large circles come from big_).
    const double rc = listBig ? std::min(maxR_, cell) : maxR_;
    const double slack = 1e-6 + 1e-12 * (std::abs(qx) + std::abs(qy));
    // Whether every centre filed under the cell lies too far to bring d
    // down: its gap to the point, in cells, exceeds (d + rc) / cell. Below
    // d = -rc no circle of a cell can (hypot - r >= -r >= -rc).
    auto beyond = [&](std::int64_t ix, std::int64_t iy) {
        const double t = (d + rc) / cell;
        if (!(t >= 0)) return t < 0;
        const double gx = std::max(0.0, std::max(static_cast<double>(ix) - qx, qx - static_cast<double>(ix + 1)) - slack);
        const double gy = std::max(0.0, std::max(static_cast<double>(iy) - qy, qy - static_cast<double>(iy + 1)) - slack);
        return gx * gx + gy * gy > t * t * (1 + 1e-9);
    };
    auto visitCell = [&](std::int64_t ix, std::int64_t iy) {
        if (beyond(ix, iy)) return;
        const std::vector<std::int32_t>* list = cells.cell(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy));
        if (list == nullptr) return;
        for (const std::int32_t e : *list) {
            const auto k = static_cast<std::uint32_t>(e);
            if (listBig && bigListed(k)) continue;
            measure(k);
        }
    };
    const std::int64_t cx = std::clamp<std::int64_t>(index(x), x0, x1), cy = std::clamp<std::int64_t>(index(y), y0, y1);
    const std::int64_t rings = std::max({cx - x0, x1 - cx, cy - y0, y1 - cy});
    for (std::int64_t k = 0; k <= rings; ++k) {
        // Every cell of ring k lies at least k - 1 cells from the point.
        if (k >= 2) {
            const double t = (d + rc) / cell, g = static_cast<double>(k - 1) - slack;
            if (t < 0 || (g > 0 && g * g > t * t * (1 + 1e-9))) break;
        }
        const std::int64_t a0 = std::max(x0, cx - k), a1 = std::min(x1, cx + k);
        for (std::int64_t ix = a0; ix <= a1; ++ix) {
            if (ix == cx - k || ix == cx + k) {
                for (std::int64_t iy = std::max(y0, cy - k); iy <= std::min(y1, cy + k); ++iy) visitCell(ix, iy);
            } else {
                if (cy - k >= y0) visitCell(ix, cy - k);
                if (k > 0 && cy + k <= y1) visitCell(ix, cy + k);
            }
        }
    }
    if (listBig) {
        for (const std::uint32_t k : big_)
            if (k < circles.size()) measure(k);
    }
    return d;
}

}  // namespace gw
