#include "kernel/recipe/text_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "kernel/recipe/region_ops.h"

namespace gw {

namespace {

struct Box {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    void add(const Point2& p) {
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
    }
    bool meets(const Box& o) const {
        return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY;
    }
};

// A uniform grid over the letters' vertices and loops. Cells are about a
// letter wide, so a mark looks at a handful of cells whatever the length
// of the text.
class LetterGrid {
public:
    explicit LetterGrid(const Region& letters) : letters_(letters) {
        std::size_t vertices = 0;
        for (const Loop2& loop : letters.paths) {
            Box box;
            for (const Point2& p : loop) box.add(p);
            boxes_.push_back(box);
            all_.add({box.minX, box.minY});
            all_.add({box.maxX, box.maxY});
            vertices += loop.size();
            sides_ += std::max(box.maxX - box.minX, box.maxY - box.minY);
        }
        if (vertices == 0) return;
        cell_ = std::max(sides_ / static_cast<double>(letters.paths.size()), 1e-6);
        // Never more cells than vertices along a side: a text of one huge
        // letter and specks stays one row of cells, not a sea of empty ones.
        const double span = std::max(all_.maxX - all_.minX, all_.maxY - all_.minY);
        cell_ = std::max(cell_, span / static_cast<double>(vertices));
        std::uint32_t sequence = 0;
        for (std::uint32_t l = 0; l < letters.paths.size(); ++l) {
            for (const Point2& p : letters.paths[l]) points_[key(cellOf(p.x), cellOf(p.y))].push_back({p, sequence++});
            const Box& b = boxes_[l];
            for (std::int64_t ix = cellOf(b.minX); ix <= cellOf(b.maxX); ++ix)
                for (std::int64_t iy = cellOf(b.minY); iy <= cellOf(b.maxY); ++iy) loops_[key(ix, iy)].push_back(l);
        }
    }

    // The nearest vertex to `c`; of equally near ones the first in the
    // letters' own order. False when there are no letters.
    bool nearest(const Point2& c, Point2& found) const {
        if (points_.empty()) return false;
        const std::int64_t cx = cellOf(c.x), cy = cellOf(c.y);
        const std::int64_t rings = std::max({cx - cellOf(all_.minX), cellOf(all_.maxX) - cx, cy - cellOf(all_.minY),
                                             cellOf(all_.maxY) - cy, std::int64_t{0}});
        double best = std::numeric_limits<double>::infinity();
        std::uint32_t bestSequence = std::numeric_limits<std::uint32_t>::max();
        for (std::int64_t r = 0; r <= rings; ++r) {
            for (std::int64_t ix = cx - r; ix <= cx + r; ++ix) {
                for (std::int64_t iy = cy - r; iy <= cy + r; ++iy) {
                    if (std::max(std::abs(ix - cx), std::abs(iy - cy)) != r) continue;
                    const auto cell = points_.find(key(ix, iy));
                    if (cell == points_.end()) continue;
                    for (const auto& [p, sequence] : cell->second) {
                        const double d = std::hypot(p.x - c.x, p.y - c.y);
                        if (d < best || (d == best && sequence < bestSequence)) {
                            best = d, bestSequence = sequence, found = p;
                        }
                    }
                }
            }
            // Whatever lies beyond ring r is at least r cells away.
            if (best < static_cast<double>(r) * cell_) break;
        }
        return best < std::numeric_limits<double>::infinity();
    }

    // The letters' loops whose boxes meet `box`, as one region.
    Region near(const Box& box) const {
        std::vector<std::uint32_t> picked;
        for (std::int64_t ix = cellOf(box.minX); ix <= cellOf(box.maxX); ++ix)
            for (std::int64_t iy = cellOf(box.minY); iy <= cellOf(box.maxY); ++iy)
                if (const auto cell = loops_.find(key(ix, iy)); cell != loops_.end())
                    for (std::uint32_t l : cell->second)
                        if (boxes_[l].meets(box)) picked.push_back(l);
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        Region out;
        for (std::uint32_t l : picked) out.paths.push_back(letters_.paths[l]);
        return out;
    }

private:
    struct Vertex {
        Point2 p;
        std::uint32_t sequence;
    };

    std::int64_t cellOf(double v) const {
        // Clamped so a far mark cannot overflow the cell number.
        return static_cast<std::int64_t>(std::floor(std::clamp(v / cell_, -1e15, 1e15)));
    }
    static std::int64_t key(std::int64_t ix, std::int64_t iy) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) * 0x9E3779B97F4A7C15ULL ^
                                         static_cast<std::uint64_t>(iy));
    }

    const Region& letters_;
    std::vector<Box> boxes_;
    Box all_;
    double sides_ = 0;
    double cell_ = 1;
    std::unordered_map<std::int64_t, std::vector<Vertex>> points_;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> loops_;
};

Point2 boxMiddle(const Region& region) {
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    return {(minX + maxX) / 2, (minY + maxY) / 2};
}

Region joinMark(const Region& mark, const LetterGrid& grid) {
    const double markArea = mark.area();
    const Point2 c = boxMiddle(mark);
    Point2 v = c;
    if (!grid.nearest(c, v)) return mark;  // nothing to join it to
    const double length = std::hypot(v.x - c.x, v.y - c.y);
    const double dx = (v.x - c.x) / std::max(length, 1e-9), dy = (v.y - c.y) / std::max(length, 1e-9);
    // Only letters the mark can reach on its way can take a share of it.
    Box swept;
    for (const Loop2& loop : mark.paths)
        for (const Point2& p : loop) {
            swept.add(p);
            swept.add({p.x + length * dx, p.y + length * dy});
        }
    const Region letters = grid.near(swept);
    double lo = 0, hi = length;
    for (int i = 0; i < 24; ++i) {
        const double m = (lo + hi) / 2;
        const Region moved = transformed(mark, m * dx, m * dy, 0, 1, 1, false);
        if (intersectRegions(moved, letters).area() >= 0.12 * markArea) {
            hi = m;
        } else {
            lo = m;
        }
    }
    return transformed(mark, hi * dx, hi * dy, 0, 1, 1, false);
}

}  // namespace

Region joinMarks(const Region& letters, const std::vector<Region>& marks) {
    if (marks.empty()) return letters;
    const LetterGrid grid(letters);
    if (marks.size() == 1) return unionRegions(letters, joinMark(marks.front(), grid));
    // Moved marks may overlap one another; filling all their loops together
    // is their union, and the letters take them in one pass.
    Loops2 moved;
    for (const Region& mark : marks) {
        Region joined = joinMark(mark, grid);
        moved.insert(moved.end(), std::make_move_iterator(joined.paths.begin()),
                     std::make_move_iterator(joined.paths.end()));
    }
    return unionRegions(letters, regionFromPaths(moved, false));
}

}  // namespace gw
