#include "kernel/recipe/text_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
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

Box boxOf(const Loops2& loops) {
    Box box;
    for (const Loop2& loop : loops)
        for (const Point2& p : loop) box.add(p);
    return box;
}

// Boxes in a uniform grid of cells about one box wide, so a query meets
// the handful of boxes round it whatever the length of the text.
class BoxGrid {
public:
    explicit BoxGrid(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
        double sides = 0;
        for (const Box& b : boxes_) sides += std::max(b.maxX - b.minX, b.maxY - b.minY);
        if (!boxes_.empty()) cell_ = std::max(sides / static_cast<double>(boxes_.size()), 1e-6);
        for (std::uint32_t k = 0; k < boxes_.size(); ++k) {
            const Box& b = boxes_[k];
            if (!(b.minX <= b.maxX)) continue;  // empty
            // A box far larger than the cells (a letter among specks) is
            // kept aside rather than in a sea of cells.
            if ((cellOf(b.maxX) - cellOf(b.minX) + 1) * (cellOf(b.maxY) - cellOf(b.minY) + 1) > 64) {
                large_.push_back(k);
                continue;
            }
            for (std::int64_t ix = cellOf(b.minX); ix <= cellOf(b.maxX); ++ix)
                for (std::int64_t iy = cellOf(b.minY); iy <= cellOf(b.maxY); ++iy) cells_[key(ix, iy)].push_back(k);
        }
    }

    // The boxes that meet `box`, in ascending order.
    std::vector<std::uint32_t> meeting(const Box& box) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t k : large_)
            if (boxes_[k].meets(box)) out.push_back(k);
        const std::int64_t x0 = cellOf(box.minX), x1 = cellOf(box.maxX), y0 = cellOf(box.minY), y1 = cellOf(box.maxY);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) <= static_cast<std::int64_t>(4 * cells_.size() + 64)) {
            for (std::int64_t ix = x0; ix <= x1; ++ix)
                for (std::int64_t iy = y0; iy <= y1; ++iy)
                    if (const auto cell = cells_.find(key(ix, iy)); cell != cells_.end())
                        for (std::uint32_t k : cell->second)
                            if (boxes_[k].meets(box)) out.push_back(k);
        } else {
            for (const auto& [cellKey, members] : cells_)
                for (std::uint32_t k : members)
                    if (boxes_[k].meets(box)) out.push_back(k);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    std::int64_t cellOf(double v) const {
        return static_cast<std::int64_t>(std::floor(std::clamp(v / cell_, -1e15, 1e15)));
    }
    static std::int64_t key(std::int64_t ix, std::int64_t iy) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) * 0x9E3779B97F4A7C15ULL ^
                                         static_cast<std::uint64_t>(iy));
    }

    std::vector<Box> boxes_;
    double cell_ = 1;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> cells_;
    std::vector<std::uint32_t> large_;
};

// Where the vertical line at x crosses the region's loops, ascending. The
// region is one island (an outer loop and its holes), so the crossings
// pair up into the spans of material along the line.
std::vector<double> crossingsAt(const Region& region, double x) {
    std::vector<double> ys;
    for (const Loop2& loop : region.paths)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const Point2& p = loop[i];
            const Point2& q = loop[(i + 1) % loop.size()];
            if ((p.x <= x) == (q.x <= x)) continue;
            ys.push_back(p.y + (x - p.x) * (q.y - p.y) / (q.x - p.x));
        }
    std::sort(ys.begin(), ys.end());
    return ys;
}

// The index of the region (of `candidates` in `regions`) that shares the
// most area with `shape`; none when nothing overlaps it.
std::optional<std::size_t> mostShared(const Region& shape, const std::vector<std::uint32_t>& candidates,
                                      const std::function<Region(std::size_t)>& regionAt) {
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::uint32_t k : candidates) {
        const double shared = intersectRegions(shape, regionAt(k)).area();
        if (shared > bestArea) {
            bestArea = shared;
            best = k;
        }
    }
    return best;
}

Region joinedByNearest(const Region& letters, const std::vector<Region>& marks) {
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

}  // namespace

Region markBridge(const Region& mark, const Region& letter) {
    double minX, minY, maxX, maxY;
    mark.bounds(minX, minY, maxX, maxY);
    const double cx = (minX + maxX) / 2;
    const double half = kBridgeWidth * (maxX - minX) / 2;
    const std::vector<double> inMark = crossingsAt(mark, cx);
    if (inMark.size() < 2 || !(half > 0)) return {};
    const double markLow = inMark[0], markHigh = inMark[1];
    // The top span of the letter that lies wholly below the mark.
    const std::vector<double> inLetter = crossingsAt(letter, cx);
    std::optional<std::pair<double, double>> below;
    for (std::size_t i = 0; i + 1 < inLetter.size(); i += 2)
        if (inLetter[i + 1] <= markLow) below = std::pair{inLetter[i], inLetter[i + 1]};
    if (!below) return {};
    // The bar reaches into both a little, never through the stroke it lands
    // on (the top of an o under its dots) nor through the mark.
    const double bottom = below->second - std::min(half, (below->second - below->first) / 2);
    const double top = markLow + std::min(half, (markHigh - markLow) / 2);
    return regionFromPaths(Loops2{{{cx - half, bottom}, {cx + half, bottom}, {cx + half, top}, {cx - half, top}}},
                           false);
}

Region joinMarks(const std::vector<Region>& letters, const std::vector<Region>& marks,
                 const std::vector<Loops2>& clusters) {
    Loops2 letterLoops;
    std::vector<Box> letterBoxes;
    for (const Region& letter : letters) {
        letterLoops.insert(letterLoops.end(), letter.paths.begin(), letter.paths.end());
        letterBoxes.push_back(boxOf(letter.paths));
    }
    // The letter islands are disjoint, so filling all their loops together
    // is their union.
    const Region all = regionFromPaths(letterLoops, false);
    if (marks.empty()) return all;

    std::vector<Box> clusterBoxes;
    for (const Loops2& cluster : clusters) clusterBoxes.push_back(boxOf(cluster));
    const BoxGrid clusterGrid(std::move(clusterBoxes));
    const BoxGrid letterGrid(letterBoxes);

    Loops2 joined;
    std::vector<Region> loose;
    for (const Region& mark : marks) {
        // The character the mark was drawn for, then the letter that
        // character also drew: an i's stem for its dot, an e for its accent.
        const Box markBox = boxOf(mark.paths);
        Region bridge;
        if (const auto own = mostShared(mark, clusterGrid.meeting(markBox),
                                        [&](std::size_t k) { return regionFromPaths(clusters[k], false); })) {
            const Region drawn = regionFromPaths(clusters[*own], false);
            if (const auto letter = mostShared(drawn, letterGrid.meeting(boxOf(clusters[*own])),
                                               [&](std::size_t k) { return letters[k]; }))
                bridge = markBridge(mark, letters[*letter]);
        }
        if (bridge.empty()) {
            loose.push_back(mark);
            continue;
        }
        joined.insert(joined.end(), mark.paths.begin(), mark.paths.end());
        joined.insert(joined.end(), bridge.paths.begin(), bridge.paths.end());
    }
    // Marks of no letter (full stops, a lone accent) go to the nearest
    // letter; bridged marks and their bars join the letters in one pass.
    Region result = joinedByNearest(all, loose);
    if (!joined.empty()) result = unionRegions(result, regionFromPaths(joined, false));
    return result;
}

}  // namespace gw
