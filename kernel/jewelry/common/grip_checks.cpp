// How far metal reaches over a stone's girdle, from which sides, and the
// widest opening between those sides; the stone grid of link_settings.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/model.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

// Measures how metal grips a stone by sampling mesh edges in the stone's own axes, and files
// stones in a grid of cells so that those near a box are found quickly. fileLinkStones has to run
// before gridCandidates, which relies on the list, the grid and the margin it sets together. The
// grid holds positions in linkStones, so reordering that list without refiling would break it.
constexpr double kCell = 4.0;

std::int64_t cellKey(std::int64_t x, std::int64_t y, std::int64_t z) { return stoneCellKey(x, y, z); }

std::int64_t cellOf(double v) {
    // Floor keeps cells equally wide across zero: -0.5 falls in cell -1, not 0. The clamp keeps
    // huge coordinates within what the integer can hold.
    const double c = std::floor(v / kCell);
    return static_cast<std::int64_t>(std::clamp(c, -1e15, 1e15));
}

}  // namespace

MetalGrip metalGripOnStone(const Mesh& mesh, const BoundingBox& box, const Stone& stone, double minimumBite) {
    MetalGrip grip;
    const GemCut* cut = gemCut(stone.cut, stone.ratio);
    // Without a cut for this ratio, the one for ratio 0 is tried; with neither, the grip comes
    // back empty.
    if (!cut) cut = gemCut(stone.cut, 0);
    if (!cut) return grip;
    // Out to the girdle's farthest point: a square cut's corners, where its
    // claws stand, lie beyond half its length.
    double farthest = std::max(stone.length, stone.width) / 2;
    for (const Point2& q : cut->outline) farthest = std::max(farthest, std::hypot(q.x, q.y) * stone.width);
    const double e = farthest + 0.05;
    const Point3 c = stone.frame.apply(Point3::origin());
    if (!box.isValid() || box.distanceTo(c) > e) return grip;
    Vector3 z = stone.frame.apply(Vector3{0, 0, 1});
    if (!z.unitize()) return grip;
    Vector3 x = stone.frame.apply(Vector3{1, 0, 0});
    // x is made square to z, so the angles are measured in the girdle's plane even if the frame is
    // skewed.
    x = x - z * dot(x, z);
    if (!x.unitize()) return grip;
    const Vector3 y = cross(z, x);
    // Only metal between these two heights counts: from just under the girdle to a set share of
    // the crown.
    const double low = -(cut->girdle * stone.width) - 0.1;
    const double high = cut->crown * stone.width * kClawGripTop;
    if (mesh.triangleCount() == 0) return grip;

    auto sample = [&](const Point3& p) {
        const Vector3 d0 = p - c;
        const double h = dot(d0, z);
        if (h < low || h > high) return;
        const Vector3 r = d0 - z * h;
        const double rho = r.length();
        if (rho < 1e-9 || rho > e) return;
        const Vector3 d = r / rho;
        // Positive when the point lies inside the girdle's outline seen from above: an edge at 3.0
        // and metal at 2.9 give 0.1. The deepest reach becomes the bite, while directions take
        // only points that reach minimumBite.
        const double reach = stone.extentToward(d) - rho;
        grip.bite = std::max(grip.bite, reach);
        if (reach >= minimumBite) grip.directions.push_back(std::atan2(dot(d, y), dot(d, x)));
    };
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const Point3 a = mesh.vertex(mesh.indices[t + k]);
            const Point3 b = mesh.vertex(mesh.indices[t + (k + 1) % 3]);
            const double ha = dot(a - c, z), hb = dot(b - c, z);
            if ((ha < low && hb < low) || (ha > high && hb > high)) continue;
            double s0 = 0, s1 = 1;
            // A level edge that got this far lies within the heights, so it is sampled whole and
            // the division by nearly zero is avoided.
            if (std::fabs(hb - ha) > 1e-12) {
                const double p = (low - ha) / (hb - ha), q = (high - ha) / (hb - ha);
                // The edge is cut to the part between the heights: from -1 to 3 with limits 0 and
                // 1, it runs from 0.25 to 0.5 of its length.
                s1 = std::min(std::max(p, q), 1.0);
                s0 = std::max(std::min(p, q), 0.0);
            }
            const double span = (b - a).length() * (s1 - s0);
            // Samples stand at most 0.05 apart until the cap of 64 steps: a span of 0.12 gives 4
            // steps and 5 points. The cap is applied before the cast, so a huge span can't
            // overflow it.
            const int n = int(std::min(std::ceil(std::max(span, 0.0) / 0.05), 63.0)) + 1;
            for (int i = 0; i <= n; ++i) sample(a + (b - a) * (s0 + (s1 - s0) * i / n));
        }
    }
    return grip;
}

Xform displayXform(const DisplayObject& object) {
    Xform xf;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) xf(row, col) = double(object.transform[col * 4 + row]);
    return xf;
}

void JewelryRun::fileLinkStones(std::vector<StoneEntry> stones) {
    linkStones = std::move(stones);
    stoneGrid.clear();
    gridMargin = 0;
    for (std::size_t i = 0; i < linkStones.size(); ++i) {
        const Stone& s = linkStones[i].stone;
        const Point3 c = s.frame.apply(Point3::origin());
        stoneGrid[cellKey(cellOf(c.x), cellOf(c.y), cellOf(c.z))].push_back(int(i));
        // Stones are filed by their centre alone, so the largest half size is kept to widen later
        // searches.
        gridMargin = std::max(gridMargin, std::max(s.length, s.width) / 2);
    }
}

std::vector<int> JewelryRun::gridCandidates(const BoundingBox& box) const {
    std::vector<int> out;
    if (!box.isValid()) return out;
    // The 0.1 exceeds the 0.05 allowed in consider, so no stone that would pass lies outside the
    // cells walked.
    const double m = gridMargin + 0.1;
    const std::int64_t x0 = cellOf(box.min.x - m), x1 = cellOf(box.max.x + m);
    const std::int64_t y0 = cellOf(box.min.y - m), y1 = cellOf(box.max.y + m);
    const std::int64_t z0 = cellOf(box.min.z - m), z1 = cellOf(box.max.z + m);
    // A box wider than the whole model's stones would walk needless cells;
    // beyond a million cells every stone is tested directly.
    const double cells = double(x1 - x0 + 1) * double(y1 - y0 + 1) * double(z1 - z0 + 1);
    auto consider = [&](int i) {
        const Stone& s = linkStones[std::size_t(i)].stone;
        if (box.distanceTo(s.frame.apply(Point3::origin())) <= std::max(s.length, s.width) / 2 + 0.05)
            out.push_back(i);
    };
    if (cells > 1e6) {
        for (std::size_t i = 0; i < linkStones.size(); ++i) consider(int(i));
        return out;
    }
    for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t z = z0; z <= z1; ++z) {
                const auto it = stoneGrid.find(cellKey(x, y, z));
                if (it == stoneGrid.end()) continue;
                for (const int i : it->second) {
                    // Cells of different coordinates may share a key.
                    const Point3 c = linkStones[std::size_t(i)].stone.frame.apply(Point3::origin());
                    // Without this test, a stone whose key is shared by two cells of the walk
                    // would be listed twice.
                    if (cellOf(c.x) != x || cellOf(c.y) != y || cellOf(c.z) != z) continue;
                    consider(i);
                }
            }
    return out;
}

bool JewelryRun::inIdFilter(int stone) const {
    // An empty filter lets every stone through, before its index is checked; otherwise an index
    // outside the list fails.
    if (requestedIds.empty()) return true;
    return stone >= 0 && std::size_t(stone) < linkStones.size() && requestedIds.count(linkStones[std::size_t(stone)].id);
}

}  // namespace gw
