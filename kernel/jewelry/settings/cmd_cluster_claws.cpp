// Claw planning of a cluster: junctions, edges and stones left short.
#include "kernel/jewelry/settings/cmd_cluster_claws.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace gw::jewelry {

namespace {

constexpr double kDegree = std::numbers::pi / 180;

}  // namespace

double clawDiameterFor(const ClawRules& rules, double size) {
    const double wanted = rules.diameter >= 0 ? rules.diameter : 0.38 + 0.23 * size;
    return clusterClawDiameter(size, wanted, rules.minDiameter, rules.maxDiameter);
}

// Three passes, from the best grip to the last resort: gaps between three stones, open sides of
// close pairs, then single stones still short. clawSpot may refuse any proposal, and each pass
// relies on what the earlier ones placed, so their order matters.
ClusterClaws planClusterClaws(const std::vector<Point2>& centres, const std::vector<double>& sizes, double gap,
                              const ClawRules& rules) {
    const int n = int(centres.size());
    std::vector<double> radii(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) radii[i] = sizes[i] / 2;
    ClusterClaws claws(centres, radii, gap, rules.bite);

    // Close pairs, each with the claws it has so far.
    std::map<std::pair<int, int>, int> pairs;
    // Keys hold the smaller index first; close() sorts its arguments to match, and the ordered
    // loops below meet each triple once.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (claws.closeNeighbours(i, j)) pairs[{i, j}] = 0;
    auto close = [&](int i, int j) { return pairs.count({std::min(i, j), std::max(i, j)}) > 0; };

    // Junctions: the point of most room in each gap of three close stones.
    const Vector2 directions[8] = {{1, 0}, {std::sqrt(0.5), std::sqrt(0.5)}, {0, 1}, {-std::sqrt(0.5), std::sqrt(0.5)},
                                   {-1, 0}, {-std::sqrt(0.5), -std::sqrt(0.5)}, {0, -1}, {std::sqrt(0.5), -std::sqrt(0.5)}};
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (!close(i, j)) continue;
            for (int k = j + 1; k < n; ++k) {
                if (!close(i, k) || !close(j, k)) continue;
                claws.setTriple(i, j, k);
                Point2 p{(centres[size_t(i)].x + centres[size_t(j)].x + centres[size_t(k)].x) / 3,
                         (centres[size_t(i)].y + centres[size_t(j)].y + centres[size_t(k)].y) / 3};
                double best = claws.clearanceFromTriple(p);
                double step = 0.2;
                int rounds = 0;
                // Climbs from the centroid towards more room, halving the step when no direction
                // helps or after 200 rounds. Seven halvings bring 0.2 below 0.002 and end the
                // search.
                while (step > 0.002) {
                    bool moved = false;
                    for (const Vector2& d : directions) {
                        const Point2 q = p + d * step;
                        if (!claws.insideTriple(q)) continue;
                        const double c = claws.clearanceFromTriple(q);
                        // The small margin keeps rounding noise from counting as progress.
                        if (c > best + 1e-9) {
                            p = q;
                            best = c;
                            moved = true;
                        }
                    }
                    if (!moved || ++rounds >= 200) {
                        step /= 2;
                        rounds = 0;
                    }
                }
                if (best < 0) continue;
                bool nearerOther = false;
                // A fourth stone closer than the three means the room found is not really theirs,
                // so the gap is skipped.
                for (int m = 0; m < n && !nearerOther; ++m)
                    if (m != i && m != j && m != k && distance(p, centres[size_t(m)]) - radii[size_t(m)] < best)
                        nearerOther = true;
                if (nearerOther) continue;
                // A circle of radius best just touches the stones; the bite makes it overlap them.
                // Room of 0.2 with a bite of 0.15 gives 0.7 mm, and for 2 mm stones the cap is 0.3
                // + 0.5 * 2 = 1.3.
                const double d = 2 * (best + rules.bite);
                const double smallest = std::min({sizes[size_t(i)], sizes[size_t(j)], sizes[size_t(k)]});
                const double diameter =
                    d < rules.minDiameter ? rules.minDiameter : std::min(d, std::max(rules.minDiameter, 0.3 + 0.5 * smallest));
                if (claws.clawSpot(p, 0, diameter)) {
                    ++pairs[{i, j}];
                    ++pairs[{i, k}];
                    ++pairs[{j, k}];
                }
            }
        }

    // Edges: the open sides of close pairs, away from the cluster's centre
    // when one side already has its claw.
    for (auto& [pair, count] : pairs) {
        // Two claws already hold the pair from both sides.
        if (count > 1) continue;
        const auto [i, j] = pair;
        const Point2& pi = centres[size_t(i)];
        const Point2& pj = centres[size_t(j)];
        const double ri = radii[size_t(i)], rj = radii[size_t(j)];
        const double d = clawDiameterFor(rules, (sizes[size_t(i)] + sizes[size_t(j)]) / 2);
        // The distance the claw's centre keeps from the stones' edges so that it overlaps by the
        // bite: 0.84 / 2 - 0.15 = 0.27.
        const double target = d / 2 - rules.bite;
        const double L = distance(pi, pj);
        if (!(L > 1e-12)) continue;
        const Vector2 e = (pj - pi) * (1 / L);
        // The middle of the gap between the two edges, not between the centres, which differ when
        // the stones are of unequal size.
        const Point2 m = pi + e * (ri + (L - ri - rj) / 2);
        const Vector2 sides[2] = {{e.y, -e.x}, {-e.y, e.x}};
        // A copy, because count may rise during the loop and the second side must be judged by the
        // state before the first.
        const int had = count;
        for (const Vector2& side : sides) {
            // One claw already: only the side facing away from the centre
            // (both when neither does).
            if (had == 1 && side.x * m.x + side.y * m.y < 0) continue;
            double lo = 0, hi = 3;
            // Clearance only grows when moving straight out from the line of centres, so bisection
            // finds the place; if the gap is already wide enough at its middle, the result closes
            // in on 0.
            for (int h = 0; h < 40; ++h) {
                const double t = (lo + hi) / 2;
                const Point2 q = m + side * t;
                const double clearance = std::min(distance(q, pi) - ri, distance(q, pj) - rj);
                if (clearance < target) lo = t;
                else hi = t;
            }
            if (claws.clawSpot(m + side * ((lo + hi) / 2), had == 1 ? 1 : 0, d)) ++count;
        }
    }

    // Stones still short of three claws get them round their own edge.
    for (int s = 0; s < n; ++s) {
        if (claws.clawCounts()[size_t(s)] >= 3) continue;
        const double d = clawDiameterFor(rules, sizes[size_t(s)]);
        // For a 2 mm stone with a 0.84 claw and a bite of 0.15 this is 1 + 0.42 - 0.15 = 1.27 mm
        // from the stone's centre.
        const double reach = radii[size_t(s)] + d / 2 - rules.bite;
        const Point2& c = centres[size_t(s)];
        // Starts on the side facing away from the cluster's middle; a stone at the middle has no
        // such side and starts at 0.
        const double a0 = std::hypot(c.x, c.y) < 1e-6 ? 0 : std::atan2(c.y, c.x);
        for (int t = 0; t < 24 && claws.clawCounts()[size_t(s)] < 3; ++t) {
            // Fans out as 0, 1, -1, 2, -2 up to 12, which at 15 degrees a step tries 24 directions
            // once round. Refused spots are simply passed over, and the count is read afresh
            // before each try.
            const int k = t == 0 ? 0 : (t % 2 == 1 ? (t + 1) / 2 : -(t / 2));
            const double a = a0 + k * 15 * kDegree;
            claws.clawSpot(Point2{c.x + reach * std::cos(a), c.y + reach * std::sin(a)}, 0, d);
        }
    }
    return claws;
}

}  // namespace gw::jewelry
