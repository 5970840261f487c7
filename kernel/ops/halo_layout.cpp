// The geometry the halo op lays its stones out on: offset girdle loops, the
// even spacing of stones between claws and the frame ring.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "kernel/ops/halo_op.h"
#include "kernel/ops/stones_along_op.h"
#include "kernel/regions/region.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;

}  // namespace

// Multiplies the cut's outline by width, turns it by angle, moves it to centre and grows it by
// offset, or shrinks it when offset is negative. An inward offset can split the shape or use it
// up, so the longest loop left is returned, or an empty one when nothing is left.
Loop2 stoneOffsetLoop(const GemCut& cut, double width, const Point2& centre, double angle, double offset) {
    const double c = std::cos(angle), s = std::sin(angle);
    Loop2 loop;
    loop.reserve(cut.outline.size());
    for (const Point2& q : cut.outline) {
        const double k = std::hypot(q.x, q.y) > 1e-12 ? width : 0;
        loop.push_back({centre.x + k * (c * q.x - s * q.y), centre.y + k * (s * q.x + c * q.y)});
    }
    if (std::abs(offset) < 1e-9) return loop;
    const Region grown = offsetRegion(regionFromPaths({loop}, false), offset, "round");
    Loop2 longest;
    double most = -1;
    for (const Loop2& l : grown.paths) {
        const double length = loopLength(l);
        if (length > most) {
            most = length;
            longest = l;
        }
    }
    return longest;
}

// Arc lengths at which the claws cut the loop, ascending.
std::vector<double> clawCuts(const LoopSample& sample, const Point2& centre, const std::vector<Point2>& claws) {
    std::vector<double> angles(sample.points.size());
    for (std::size_t i = 0; i < angles.size(); ++i)
        angles[i] = std::atan2(sample.points[i].y - centre.y, sample.points[i].x - centre.x);
    std::vector<double> cuts;
    for (const Point2& c : claws) {
        const double a = std::atan2(c.y - centre.y, c.x - centre.x);
        std::size_t best = 0;
        double nearest = 1e300;
        for (std::size_t i = 0; i < angles.size(); ++i) {
            // The remainder folds the difference into -pi to pi, so a claw at 179 degrees and a
            // sample at -179 are 2 degrees apart, not 358.
            const double d = std::abs(std::remainder(angles[i] - a, 2 * kPi));
            if (d < nearest) {
                nearest = d;
                best = i;
            }
        }
        cuts.push_back(sample.along[best]);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

bool layoutOnLoop(const LoopSample& sample, const Point2& centre, const std::vector<Point2>& claws, double size,
                  double gap, double clawGap, std::vector<Point2>& placed, double& deviation, int count) {
    placed.clear();
    deviation = 0;
    if (sample.points.size() < 8 || sample.along.size() != sample.points.size()) return false;
    return layoutBetweenCuts(sample, clawCuts(sample, centre, claws), size, gap, clawGap, placed, deviation, count);
}

// Splits the loop at the cuts, takes clawGap off each stretch and spreads stones evenly over what
// is left. The cuts must ascend. deviation returns the worst difference between a pitch and size +
// gap, which both halo styles weigh in their scores. After false, placed may hold part of a layout
// and must not be used.
bool layoutBetweenCuts(const LoopSample& sample, std::vector<double> cuts, double size, double gap, double clawGap,
                       std::vector<Point2>& placed, double& deviation, int count) {
    placed.clear();
    deviation = 0;
    if (sample.points.size() < 8 || sample.along.size() != sample.points.size()) return false;
    double free = clawGap;
    if (cuts.empty()) {
        cuts = {0};
        free = 0;
    }
    const std::size_t m = cuts.size();
    std::vector<double> lengths(m);
    for (std::size_t i = 0; i < m; ++i) {
        // The last stretch runs past the loop's start: cuts at 2 and 7 on a loop of 10 give 7 - 2
        // = 5 and 12 - 7 = 5.
        const double next = i + 1 < m ? cuts[i + 1] : cuts[0] + sample.length;
        lengths[i] = next - cuts[i] - free;
    }

    std::vector<long long> n(m, 0);
    // A given count is shared out by length, whole parts first and the rest by largest fraction.
    // Ten stones over stretches of 5, 3 and 3 have shares of 4.55, 2.73 and 2.73, so 4, 2 and 2 at
    // first, and the two left over go to the shorter stretches: 4, 3, 3.
    if (count >= 1) {
        double total = 0;
        for (double l : lengths) total += std::max(l, 0.0);
        total = std::max(total, 1e-9);
        std::vector<double> share(m);
        long long given = 0;
        for (std::size_t i = 0; i < m; ++i) {
            share[i] = std::max(lengths[i], 0.0) * count / total;
            n[i] = static_cast<long long>(std::floor(share[i]));
            given += n[i];
        }
        std::vector<std::size_t> order(m);
        for (std::size_t i = 0; i < m; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const double fa = share[a] - n[a], fb = share[b] - n[b];
            return fa != fb ? fa > fb : a > b;
        });
        for (std::size_t k = 0; k < m && given < count; ++k, ++given) ++n[order[k]];
    } else {
        for (std::size_t i = 0; i < m; ++i) {
            // Gaps may shrink to half the wanted one to fit another stone: a stretch of 10 with
            // size 1.5 and gap 0.2 gives 10.1 / 1.6, so 6 stones at a pitch of 1.667. The 1e-9
            // saves an exact fit from rounding down.
            const double fit = std::floor((lengths[i] + gap / 2) / (size + gap / 2) + 1e-9);
            // A stretch can never hold more stones than its length in sizes.
            n[i] = static_cast<long long>(std::clamp(fit, -1.0, sample.length / size + 1));
        }
    }

    for (std::size_t i = 0; i < m; ++i) {
        if (n[i] < 1) return false;
        const double pitch = lengths[i] / static_cast<double>(n[i]);
        if (pitch < size - 1e-6) return false;
        deviation = std::max(deviation, std::abs(pitch - size - gap));
        for (long long k = 0; k < n[i]; ++k)
            placed.push_back(samplePointAt(sample, cuts[i] + free / 2 + (static_cast<double>(k) + 0.5) * pitch));
    }
    // The pitch is measured along the loop; straight across a bend two stones stand closer, so
    // every pair is checked as well.
    for (std::size_t a = 0; a < placed.size(); ++a)
        for (std::size_t b = a + 1; b < placed.size(); ++b)
            if (std::hypot(placed[a].x - placed[b].x, placed[a].y - placed[b].y) < size - 1e-6) return false;
    return true;
}

double rayRadiusAbout(const Loop2& loop, const Point2& centre, double angle) {
    Loop2 moved;
    moved.reserve(loop.size());
    for (const Point2& p : loop) moved.push_back({p.x - centre.x, p.y - centre.y});
    return rayRadius(moved, angle);
}

// Builds the ring from four corners at each of 192 angles, joined to the next angle's with a wrap
// at the end. Each loop gives one radius per angle, so a shape that a ray from centre crosses
// twice cannot be followed. An empty inner loop has radius 0, which makes a solid disc.
Mesh ringFrameMesh(const Point2& centre, const Loop2& inner, const Loop2& outerTop, const Loop2& outerBottom,
                   double zTop, double zBottom) {
    constexpr int kSteps = 192;
    Mesh mesh;
    mesh.positions.reserve(kSteps * 4 * 3);
    mesh.indices.reserve(kSteps * 8 * 3);
    for (int k = 0; k < kSteps; ++k) {
        const double theta = k * 2 * kPi / kSteps;
        const double c = std::cos(theta), s = std::sin(theta);
        const double ri = inner.empty() ? 0 : rayRadiusAbout(inner, centre, theta);
        const double rt = rayRadiusAbout(outerTop, centre, theta);
        const double rb = rayRadiusAbout(outerBottom, centre, theta);
        mesh.addVertex(centre.x + ri * c, centre.y + ri * s, zTop);
        mesh.addVertex(centre.x + rt * c, centre.y + rt * s, zTop);
        mesh.addVertex(centre.x + rb * c, centre.y + rb * s, zBottom);
        mesh.addVertex(centre.x + ri * c, centre.y + ri * s, zBottom);
    }
    for (int k = 0; k < kSteps; ++k) {
        const int k1 = (k + 1) % kSteps;
        for (int j = 0; j < 4; ++j) {
            const int j1 = (j + 1) % 4;
            const auto v = [](int step, int corner) { return static_cast<std::uint32_t>(4 * step + corner); };
            mesh.addTri(v(k, j), v(k1, j), v(k1, j1));
            mesh.addTri(v(k, j), v(k1, j1), v(k, j1));
        }
    }
    // The winding depends on the order of the heights and radii; a negative volume means the faces
    // look inward.
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

}  // namespace gw
