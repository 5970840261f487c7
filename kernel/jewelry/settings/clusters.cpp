// Cluster layouts on a dome and the claw tests between their stones.
#include "kernel/jewelry/settings/clusters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/base/plane.h"
#include "kernel/model/command_args.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

namespace {

// Lays rings of round stones on a dome, each ring as close in as the stones already placed allow,
// and decides where claws may stand between stones. Rings go from first to last: each is tested
// against all earlier spots, and its phase and count guide the turn of the next. The claw tests
// work on flat positions and remember accepted claws, so the order in which spots are offered
// affects which are taken.
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kReach = 60;  // how far out a ring is looked for, mm

// Holds the stones laid so far and searches for the next ring's place. The size must be set before
// a search, and the caller adds the new spots afterwards.
class RingLayer {
public:
    RingLayer(double R, double gap) : R_(R), gap_(gap) {}

    std::vector<ClusterSpot> spots;
    double size = 0;  // the ring being laid

    // A count of 0 stands for a ring with no fixed stones, sampled at 180 places against earlier
    // stones only. With a count, equal spacing makes one pair of neighbours speak for all. The
    // small slack lets stones exactly at the gap pass.
    bool fits(int n, double r, double phase) const {
        const int samples = n > 0 ? n : 180;
        if (n > 0 && distance(domePoint(R_, r, phase), domePoint(R_, r, phase + kTwoPi / n)) < size + gap_ - 1e-9)
            return false;
        for (int i = 0; i < samples; ++i) {
            const Point3 q = domePoint(R_, r, phase + i * kTwoPi / samples);
            for (const ClusterSpot& p : spots)
                if (distance(q, domePoint(R_, p.radius, p.angle)) < (size + p.size) / 2 + gap_ - 1e-9) return false;
        }
        return true;
    }

    // The smallest radius at which n stones at `phase` fit; false when none
    // does within reach.
    bool search(int n, double phase, double& radius) const {
        // With nothing laid yet, the ring starts half a stone out, not at the centre.
        const double E = spots.empty() ? size / 2 : 0;
        double r = E;
        bool found = false;
        for (; r < E + kReach; r += 0.02)
            if (fits(n, r, phase)) {
                found = true;
                break;
            }
        if (!found) {
            radius = E + kReach;
            return false;
        }
        radius = r;
        // Goes back over the last coarse step in thousandths. If 3.02 was the first to fit, it
        // tries from 3.000 upward and keeps the first that does.
        for (double q = r - 0.02; q < r; q += 0.001)
            if (q >= E && fits(n, q, phase)) {
                radius = q;
                break;
            }
        return true;
    }

    bool radiusFor(const ClusterRing& ring, int n, double previousPhase, int previousCount, double& radius,
                   double& phase) const {
        if (ring.phaseGiven) {
            phase = ring.phase;
            return search(n, phase, radius);
        }
        // Tries eight turns across one spacing of the previous ring, where the pattern repeats:
        // after 6 stones, steps of 7.5 degrees. After a lone centre stone or none, the ring's own
        // spacing is used. Near ties keep the earlier turn.
        const int m = previousCount < 2 ? n : previousCount;
        bool any = false;
        for (int j = 0; j < 8; ++j) {
            const double phi = previousPhase + (kTwoPi / m) * j / 8;
            double r = 0;
            if (!search(n, phi, r)) continue;
            if (!any || r < radius - 1e-6) {
                radius = r;
                phase = phi;
                any = true;
            }
        }
        return any;
    }

private:
    double R_, gap_;
};

std::string notFitting(double size) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "cluster: the ring of %.2f mm stones does not fit within 60 mm", size);
    return buf;
}

}  // namespace

Point3 domePoint(double R, double radius, double angle) {
    // On a dome the radius is measured along the surface from the top, which sits at the origin.
    // With R = 10 and radius 5, the point is 4.79 out and 1.22 down. R of 0 or less means a flat
    // layout.
    if (R <= 0) return {radius * std::cos(angle), radius * std::sin(angle), 0};
    const double t = radius / R;
    return {R * std::sin(t) * std::cos(angle), R * std::sin(t) * std::sin(angle), -R * (1 - std::cos(t))};
}

ClusterLaid clusterRing(double R, double centreSize, const std::vector<ClusterRing>& rings, double gap) {
    ClusterLaid laid;
    RingLayer layer(R, gap);
    if (centreSize > 0) {
        layer.spots.push_back({0, 0, centreSize});
        laid.outer = centreSize / 2;
    }
    double previousPhase = 0;
    int previousCount = 1;
    for (const ClusterRing& ring : rings) {
        const double g = ring.size;
        layer.size = g;
        int n = 0;
        double h = 0, phi = 0;
        if (ring.count >= 1) {
            n = ring.count;
            if (!layer.radiusFor(ring, n, previousPhase, previousCount, h, phi))
                throw cmd::CommandError(notFitting(g));
        } else {
            double o = 0;
            // The radius of a sampled ring with no count tells how close in stones of this size
            // could come, and serves as the target for choosing the count.
            if (!layer.search(0, 0, o)) throw cmd::CommandError(notFitting(g));
            double v = o + g / 2;
            if (R > 0) v = R * std::sin(std::min(v / R, std::numbers::pi / 2));
            const double w = std::floor(v * kTwoPi / (g + gap));
            // Starts above the estimate and counts down to the fullest ring that stays near the
            // target. A flat centre of 3 with stones of 1.5 and gap 0.1 has a target of about 2.35
            // and an estimate of 12, so it starts at 14 and settles on 9, the first within 2.46.
            // The cap keeps the conversion to int in range.
            n = w < 2 ? 3 : int(std::min(w, 1e6)) + 2;
            for (;; --n) {
                const bool fitted = layer.radiusFor(ring, n, previousPhase, previousCount, h, phi);
                if (fitted && h <= o + 0.06 * g + 0.02) break;
                // Three stones is the least tried: a looser ring is accepted there, and only one
                // that does not fit at all fails.
                if (n <= 3) {
                    if (!fitted) throw cmd::CommandError(notFitting(g));
                    break;
                }
            }
        }
        for (int i = 0; i < n; ++i) layer.spots.push_back({h, phi + i * kTwoPi / n, g});
        // Rounding touches the report only; the spots keep full precision for testing later rings.
        laid.rings.push_back({{"size", g},
                              {"count", n},
                              {"radius", roundDecimals(h, 3)},
                              {"phase", roundDecimals(phi * 180 / std::numbers::pi, 1)}});
        laid.outer = std::max(laid.outer, h + g / 2);
        previousPhase = phi;
        previousCount = n;
    }
    laid.spots = std::move(layer.spots);
    return laid;
}

Xform ringRotation(const Point3& at, const Vector3& x, const Vector3& normal) {
    const Vector3 y = cross(normal, x);
    return Xform::changeOfBasis(Plane(), Plane(at, x, y));
}

// Hands back the reference it was given, so the result must outlive its use. A failure without an
// error text reports the whole result instead.
const nlohmann::json& checkClusterStep(const nlohmann::json& result, const std::string& step) {
    if (result.is_object() && result.value("ok", false) == true) return result;
    std::string error;
    if (result.is_object() && result.contains("error") && result["error"].is_string())
        error = result["error"].get<std::string>();
    else
        error = result.dump();
    throw cmd::CommandError("cluster: " + step + ": " + error);
}

double clusterClawDiameter(double size, double diameter, double minDiameter, double maxDiameter) {
    (void)size;
    // The minimum wins when the limits cross: with a minimum of 0.8 and a maximum of 0.6, the
    // answer is 0.8.
    if (diameter < minDiameter) return minDiameter;
    if (diameter > maxDiameter) return std::max(maxDiameter, minDiameter);
    return diameter;
}

ClusterClaws::ClusterClaws(std::vector<Point2> centres, std::vector<double> radii, double gap, double bite)
    : centres_(std::move(centres)), radii_(std::move(radii)), gap_(gap), bite_(bite), counts_(centres_.size(), 0) {}

bool ClusterClaws::closeNeighbours(int i, int j) const {
    // Compares the space between rims with 45% of the smaller stone's diameter plus the gap: radii
    // 1 and 1.5 with a gap of 0.1 are close up to 1.0 apart.
    const double g = distance(centres_[size_t(i)], centres_[size_t(j)]) - radii_[size_t(i)] - radii_[size_t(j)];
    return g <= 0.45 * 2 * std::min(radii_[size_t(i)], radii_[size_t(j)]) + gap_;
}

bool ClusterClaws::insideTriple(const Point2& p) const {
    const Point2& a = centres_[size_t(triple_[0])];
    const Point2& b = centres_[size_t(triple_[1])];
    const Point2& c = centres_[size_t(triple_[2])];
    // The point is inside when it lies on the same side of all three edges. Both signs are
    // accepted, so the corners may run either way round, and a point on an edge counts as inside.
    const double d1 = cross(b - a, p - a), d2 = cross(a - c, p - c), d3 = cross(c - b, p - b);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

double ClusterClaws::clearanceFromTriple(const Point2& p) const {
    // Distance is taken to the rims, so a point inside a stone gives a negative value.
    double least = 1e300;
    for (const int i : triple_) least = std::min(least, distance(p, centres_[size_t(i)]) - radii_[size_t(i)]);
    return least;
}

bool ClusterClaws::clawSpot(const Point2& p, int outer, double d) {
    std::vector<int> held;
    for (size_t i = 0; i < centres_.size(); ++i) {
        // How far the claw's disc reaches over the stone's rim. With d = 1 and a bite of 0.15, a
        // centre 0.3 outside the rim reaches over by 0.2: enough to hold (0.11) and below the
        // limit of 0.35.
        const double over = d / 2 - (distance(p, centres_[i]) - radii_[i]);
        if (over > std::max(bite_ + 0.05, 0.35 * d)) return false;
        if (over >= 0.11 - 1e-9) held.push_back(int(i));
    }
    if (held.empty()) return false;
    for (const ClusterClaw& q : claws_)
        if (distance(p, q.at) < 0.8 * (d + q.diameter) / 2) return false;
    // Counts and claws change only after every test has passed, so a refused spot leaves no trace.
    for (const int i : held) ++counts_[size_t(i)];
    claws_.push_back({p, d, std::move(held), outer});
    return true;
}

}  // namespace gw
