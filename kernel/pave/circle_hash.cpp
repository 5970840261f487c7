/*
 * Keeps circles in a list and files the index of each added one under the grid cell of its centre,
 * so that free and nearestEdge can ask forNear for nearby circles. Circles with a radius above the
 * cell size also go on a separate list, and the largest radius is updated as circles are added.
 */
#include "kernel/pave/circle_hash.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace gw {

CircleHash::CircleHash() { cells.max_load_factor(1.0f); }

CircleHash::CircleHash(double cellSize) : cell(cellSize) {
    // The negated comparison refuses NaN along with zero and negative sizes.
    if (!(cellSize > 0) || !std::isfinite(cellSize))
        throw std::invalid_argument("circle hash cell must be a number above 0");
    cells.max_load_factor(1.0f);
}

std::int64_t CircleHash::index(double v) const {
    // Clamped to 32 bits before conversion so far or broken coordinates stay defined.
    const double f = std::floor(v / cell);
    // NaN fails this comparison too, so it lands in the lowest cell instead of reaching the cast.
    if (!(f >= static_cast<double>(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (f > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(f);
}

std::int64_t CircleHash::keyOf(double x, double y) const {
    // Going through unsigned keeps a negative y index from spreading its sign bits over the x
    // half: x 0 and y -1 give 0x00000000FFFFFFFF.
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int32_t>(index(x)));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int32_t>(index(y)));
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ix) << 32) | iy);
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
    cells[keyOf(c.x, c.y)].push_back(i);
    if (c.r > cell) big_.push_back(i);
    if (c.r > maxR_) maxR_ = c.r;
    tracked_ = circles.size();
}

void CircleHash::clear() {
    circles.clear();
    cells.clear();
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
        // The 1e-6 lets circles placed exactly gap apart pass despite rounding: two radii of 1
        // with gap 0.1 clash only below 2.099999.
        const double w = r + c.r + gap - 1e-6;
        if (dx * dx + dy * dy < w * w) clash = true;
    });
    return !clash;
}

double CircleHash::nearestEdge(double x, double y, double maxDist) const {
    // Starting at maxDist caps the answer and is the result when nothing is nearer; a point inside
    // a circle gives a negative value.
    double d = maxDist;
    forNear(x, y, maxDist, [&](std::uint32_t i) {
        const Circle2& c = circles[i];
        d = std::min(d, std::hypot(x - c.x, y - c.y) - c.r);
    });
    return d;
}

}  // namespace gw
