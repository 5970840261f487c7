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
    double d = maxDist;
    forNear(x, y, maxDist, [&](std::uint32_t i) {
        const Circle2& c = circles[i];
        const double dx = x - c.x, dy = y - c.y;
        // A circle whose squared centre distance clearly exceeds (d + r)^2
        // cannot bring d down: the hypot, the costly part, is left out. The
        // margin of 1e-9 is far above the rounding of either side, so the
        // answer is the same as with every circle measured.
        const double t = d + c.r;
        if (t > 0 && dx * dx + dy * dy > t * t * (1 + 1e-9)) return;
        d = std::min(d, std::hypot(dx, dy) - c.r);
    });
    return d;
}

}  // namespace gw
