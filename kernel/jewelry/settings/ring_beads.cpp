// Beads between ring stones: see ring_beads.h.
#include "kernel/jewelry/settings/ring_beads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/jewelry/common/small_math.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/model/command_args.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;


// A missing key, a non-object options value and a value of the wrong type all give the fallback
// without an error. Options that must be refused when malformed need their own check, as 'look'
// has in prongLook and the three sizes have in checkProngLook.
double number(const nlohmann::json& o, const char* key, double fallback) {
    if (!o.is_object() || !o.contains(key) || !o[key].is_number()) return fallback;
    return o[key].get<double>();
}

Point3 origin(const Stone& s) { return s.frame * Point3(0, 0, 0); }
Vector3 axisOf(const Stone& s) { return (s.frame * Vector3(0, 0, 1)).unitized(); }

}  // namespace

// Turns the caller's options into a full set of rules. The look only picks the fallbacks, so an
// explicit number overrides it: fine with ratio 0.5 uses 0.5, not 0.4. Bold's ratio of 0 makes
// scoreCandidate size the bead by its linear formula instead.
ProngParams prongLook(const nlohmann::json& prongs, double gap, double girdleHeight, double smallestSize) {
    std::string look = "bold";
    if (prongs.is_object() && prongs.contains("look")) {
        if (!prongs["look"].is_string()) throw cmd::CommandError("prongs 'look' must be bold or fine");
        look = prongs["look"].get<std::string>();
    }
    if (look != "bold" && look != "fine") throw cmd::CommandError("prongs 'look' must be bold or fine");
    const bool fine = look == "fine";
    ProngParams p;
    p.ratio = number(prongs, "ratio", fine ? 0.4 : 0);
    p.diameter = number(prongs, "diameter", 0);
    // The key's presence alone counts, whatever its value: the lower 0.3 floor applies only to the
    // fine look with no 'diameter' key.
    const bool diameterGiven = prongs.is_object() && prongs.contains("diameter");
    p.minDiameter = number(prongs, "min_diameter", fine && !diameterGiven ? 0.3 : 0.5);
    p.maxDiameter = number(prongs, "max_diameter", 0);
    p.gap = gap;
    p.heightRatio = number(prongs, "height_ratio", fine ? 0.2 : 0.28);
    p.height = number(prongs, "height", 0);
    p.embed = number(prongs, "embed", 0.4);
    p.girdleHeight = girdleHeight;
    // The factor stays 1.02 up to a girdle height of 0.03 and shrinks above it: 0.05 gives 1.02 -
    // 0.02 * 2 / 0.862, about 0.974.
    p.outlineFactor = 1.02 - std::max(girdleHeight - 0.03, 0.0) * 2 / std::tan(0.7112216701876892);
    p.minBite = number(prongs, "min_bite", fine ? 0.12 : 0.15);
    p.maxBite = number(prongs, "max_bite", fine ? 0.25 : 0.35);
    // std::clamp is undefined when its upper bound is below its lower one, so the upper bound is
    // raised to the lower. A 'min_bite' of 0.4 against a maximum of 0.35 simply yields a bite of
    // 0.4.
    p.bite = std::clamp(number(prongs, "bite", fine ? 0.18 : 0.25), p.minBite, std::max(p.minBite, p.maxBite));
    p.maxOpening = 150;
    p.opposite = number(prongs, "opposite", 140);
    // Only stock sizes no smaller than the smallest allowed remain, in ascending order; the 1e-9
    // keeps a size equal to the limit despite rounding.
    p.shrinkSizes.clear();
    for (double s : stockSizeList())
        if (s >= smallestSize - 1e-9) p.shrinkSizes.push_back(s);
    std::sort(p.shrinkSizes.begin(), p.shrinkSizes.end());
    return p;
}

// Throws on the first bad size and passes options that are not an object. With a widest stone of
// 0.8 the limit is 1 mm, with 2.5 it is 2.5 mm.
void checkProngLook(const nlohmann::json& prongs, double widestStone) {
    if (!prongs.is_object()) return;
    // A bead is a grain of metal beside a stone: one wider, taller or sunk
    // deeper than the stones are wide (or 1 mm on the smallest) only asks
    // the layout and the castings for metal of any size.
    const double most = std::max(widestStone, 1.0);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.4g", most);
    for (const char* key : {"diameter", "height", "embed"}) {
        if (!prongs.contains(key)) continue;
        const nlohmann::json& value = prongs[key];
        if (!value.is_number()) throw cmd::CommandError(std::string("prongs '") + key + "' must be a number");
        const double v = value.get<double>();
        // Written as the accepted range, so a NaN fails both comparisons and ends in the error
        // too.
        if (v >= 0 && v <= most) continue;
        // For height and diameter, 0 means the size is derived from a ratio, which the message
        // explains; for embed it is just a depth of 0, so no hint is added.
        const std::string zero = std::string(key) == "embed" ? ""
                                 : std::string(key) == "height" ? "; 0: from 'height_ratio'"
                                                                : "; 0: from 'ratio'";
        throw cmd::CommandError(std::string("prongs '") + key + "' must be 0 to " + limit +
                                " mm (the widest stone's width, or 1 mm" + zero + ")");
    }
}

// Two stones are neighbours when the space between their edges is below the gap plus 0.9 of the
// smaller radius: radii 1 and 1 with gap 0.1 reach to a centre distance of 3.0. The relation is
// symmetric and each list ascends.
void RingBeads::findNeighbours() {
    const std::size_t n = ring.size();
    neighbours.assign(n, {});
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const double ri = ring[i].radius, rj = ring[j].radius;
            if (distance(ring[i].point, ring[j].point) < ri + rj + rules.gap + 0.9 * std::min(ri, rj))
                neighbours[i].push_back(static_cast<int>(j));
        }
}

// How far the bead reaches over the stone's edge, measured level with the stone's centre. The
// offset from centre to bead axis is flattened into the stone's plane; a bead radius of 0.3 there,
// an offset of 1.1 and a stone radius of 1 give a bite of 0.2. `axis` must be a unit vector.
double RingBeads::beadBite(int i, double diameter, const Point3& at, const Vector3& axis, double height) const {
    const Point3 c = origin(stones[i]);
    const Vector3 z = axisOf(stones[i]);
    const double l = dot(c - at, axis);
    Vector3 o = (at + axis * l) - c;
    o -= z * dot(o, z);
    const double rho = beadRadiusAt(diameter, height, rules.embed, l);
    // The huge negative bite fails every threshold, so such a stone is never kept in a candidate.
    if (rho < 0) return -1e9;
    return rho - (o.length() - ring[i].radius);
}

// Tries a bead at `point` for the listed stones: moves it onto the surface, refuses it near the
// boundary or inside a stone, sizes it, then keeps just the stones it bites well. `out` is written
// only on success, and its stones may be fewer than `list`.
bool RingBeads::scoreCandidate(const Point3& point, const std::vector<int>& list, Cand& out) const {
    if (list.empty() || !faces || faces->empty()) return false;
    const RS& first = ring[list.front()];
    // The first stone decides the face; if no face has its index, the first face stands in.
    // Without a projection hit the raw point and that stone's normal are used.
    const RingFace* face = &faces->front();
    for (const RingFace& f : *faces)
        if (f.faceIndex == first.face) {
            face = &f;
            break;
        }
    Point3 p = point;
    Vector3 n = first.normal;
    SurfaceHit hit;
    if (!face->projector.empty() && face->projector.closest(point, hit)) {
        p = hit.point;
        n = hit.normal;
        // The surface normal is turned to the first stone's side, so the bead rises the same way
        // as that stone faces.
        if (dot(n, first.normal) < 0) n = -n;
    }
    for (const auto& [a, b] : face->boundary)
        if (segmentDistance(p, a, b) < 0.3) return false;
    double clearance = 1e300, mean = 0;
    for (int i : list) {
        // The smallest distance from the bead's centre to a stone's edge. It is negative when the
        // centre lies inside a stone's circle, which is tolerated down to -0.05.
        clearance = std::min(clearance, distance(p, ring[i].point) - ring[i].radius);
        mean += 2 * ring[i].radius;
    }
    mean /= static_cast<double>(list.size());
    if (clearance < -0.05) return false;
    const double height = rules.height > 0 ? rules.height : mean * rules.heightRatio;
    // A given diameter wins, then the ratio, then the linear rule: for stones averaging 1.5 wide,
    // ratio 0.4 gives 0.6 and the rule gives 0.725.
    double d = rules.diameter > 0 ? rules.diameter : rules.ratio > 0 ? mean * rules.ratio : 0.38 + 0.23 * mean;
    d = std::max(d, rules.minDiameter);
    const double start = d;
    // The stone bitten least sets the size: the bead grows in steps of 0.01 until that stone gets
    // the minimum bite, or until about 0.3 has been added.
    auto leastBite = [&](double dd) {
        double least = 1e300;
        for (int i : list) least = std::min(least, beadBite(i, dd, p, n, height));
        return least;
    };
    while (leastBite(d) < rules.minBite && d < start + 0.3) d += 0.01;
    std::vector<int> kept;
    for (int i : list) {
        const double b = beadBite(i, d, p, n, height);
        // A stone bitten too little or too deeply is left out rather than sinking the candidate,
        // which fails only when none remain. With a maximum bite of 0.35, bites from 0.12 to 0.45
        // pass.
        if (b >= 0.12 && b <= rules.maxBite + 0.1) kept.push_back(i);
    }
    if (kept.empty()) return false;
    out = Cand{p, n, kept, clearance, d, false, mean, height};
    return true;
}

// Counts the switched-on beads that touch `one` or come within 0.03 of it: two of 0.6 count below
// 0.63 apart. `one` is recognised by address, so pass the element itself, not a copy, unless it is
// not in the list yet.
int RingBeads::candidateNeighbours(const std::vector<Cand>& all, const Cand& one) const {
    int count = 0;
    for (const Cand& c : all) {
        if (&c == &one || !c.on || c.diameter <= 0) continue;
        if (distance(c.at, one.at) < (c.diameter + one.diameter) / 2 + 0.03) ++count;
    }
    return count;
}

// Axes in the stone's plane. The angles from gripsStone and the top-up positions in run both use
// them, so an opening's middle turns back into the right direction.
void RingBeads::stoneAxes(int i, Vector3& x, Vector3& y) const {
    const Vector3 z = axisOf(stones[i]);
    x = stones[i].frame * Vector3(1, 0, 0);
    x -= z * dot(x, z);
    x = x.unitized();
    y = cross(z, x);
}

// Switched-off beads never grip, which is how dropSpareBead tests a removal. `angle` is written
// only when the result is true.
bool RingBeads::gripsStone(const Cand& cand, int i, double* angle) const {
    const Point3 c = origin(stones[i]);
    const double R = ring[i].radius;
    if (!cand.on || cand.diameter <= 0 || distance(cand.at, c) > R + cand.diameter + 1) return false;
    // Measured as the casting checks measure the bead once it is saved:
    // at the girdle's edge nearest it, with the sizes its block's name keeps.
    const ProngShape shape = beadProngShape(cand.at, cand.axis, cand.diameter, cand.height, rules.embed);
    double reach = -1;
    Vector3 o;
    if (!beadReachOver(stones[i], shape.base, shape.axis, shape.diameter, shape.height, shape.embed, reach, o) ||
        reach < 0.1)
        return false;
    if (angle) {
        Vector3 x, y;
        stoneAxes(i, x, y);
        *angle = std::atan2(dot(o, y), dot(o, x));
    }
    return true;
}

// A stone is held by two grips at least `opposite` apart, or by three or more whose widest opening
// is within `maxOpening` plus half a degree. With 140 and 150 degrees, grips at 0, 120 and 240
// hold; 0, 60 and 120 do not, leaving 240 open.
bool RingBeads::stoneHeld(int i, int* grips, double* openingMiddle) const {
    std::vector<double> angles;
    for (const Cand& cand : cands) {
        double angle = 0;
        if (gripsStone(cand, i, &angle)) angles.push_back(angle);
    }
    std::sort(angles.begin(), angles.end());
    double widest = kTwoPi, middle = 0;
    if (!angles.empty()) {
        widest = -1;
        for (std::size_t k = 0; k < angles.size(); ++k) {
            // The last grip's opening wraps round to the first. A single grip at 30 degrees leaves
            // a full turn, whose middle is 210, straight across from it.
            const double next = k + 1 < angles.size() ? angles[k + 1] : angles.front() + kTwoPi;
            const double gapAngle = next - angles[k];
            if (gapAngle > widest) {
                widest = gapAngle;
                middle = angles[k] + gapAngle / 2;
            }
        }
    }
    if (grips) *grips = static_cast<int>(angles.size());
    if (openingMiddle) *openingMiddle = middle;
    const double opposite = rules.opposite * std::numbers::pi / 180;
    if (rules.opposite > 0)
        for (std::size_t a = 0; a < angles.size(); ++a)
            for (std::size_t b = a + 1; b < angles.size(); ++b)
                if (std::abs(std::remainder(angles[a] - angles[b], kTwoPi)) >= opposite) return true;
    return angles.size() >= 3 && widest <= (rules.maxOpening + 0.5) * std::numbers::pi / 180;
}

// Switches a bead off unless a stone held before would come loose; stones already loose do not
// block it. With `keepGrips`, each stone it was placed for must also have more than `gripsTarget`
// grips. `cand` must be an element of `cands`, since stoneHeld reads the beads there.
bool RingBeads::dropSpareBead(Cand& cand, bool keepGrips, int gripsTarget) {
    if (!cand.on) return false;
    std::vector<int> near;
    // This reach matches the distance limit in gripsStone, so no stone outside it can lose a grip;
    // change both together.
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (distance(origin(stones[i]), cand.at) <= ring[i].radius + cand.diameter + 1) near.push_back(static_cast<int>(i));
    if (near.empty()) {
        cand.on = false;
        return true;
    }
    // Must be recorded while the bead is still on, to compare with the state after it is off.
    std::vector<bool> heldBefore;
    for (int i : near) heldBefore.push_back(stoneHeld(i));
    if (keepGrips)
        for (int i : cand.stones) {
            int grips = 0;
            stoneHeld(i, &grips);
            if (grips <= gripsTarget) return false;
        }
    cand.on = false;
    for (std::size_t k = 0; k < near.size(); ++k)
        if (heldBefore[k] && !stoneHeld(near[k])) {
            cand.on = true;
            return false;
        }
    return true;
}

// Most crowded first, then the one with least clearance. The counts depend on which beads are on,
// so none may be switched during a sort.
bool RingBeads::byNeighbourCount(const Cand& a, const Cand& b) const {
    const int na = candidateNeighbours(cands, a), nb = candidateNeighbours(cands, b);
    if (na != nb) return na > nb;
    return a.clearance < b.clearance;
}

// Looks for the holes between stones: each triple of mutual neighbours, taken once as i < j < k,
// proposes a bead at the centre of the circle through its three points.
void RingBeads::holeCandidates() {
    const int n = static_cast<int>(ring.size());
    for (int i = 0; i < n; ++i) {
        const auto& ni = neighbours[i];
        for (int j : ni) {
            if (j <= i) continue;
            for (int k : ni) {
                if (k <= j) continue;
                if (std::find(neighbours[j].begin(), neighbours[j].end(), k) == neighbours[j].end()) continue;
                const Point3 a = ring[i].point, b = ring[j].point, c = ring[k].point;
                const Vector3 ab = b - a, ac = c - a;
                const Vector3 w = cross(ab, ac);
                // Points in a line have no such circle, and the division below would be by almost
                // zero.
                if (w.lengthSquared() < 1e-12) continue;
                // The circumcentre relative to a: with a at (0,0), b at (2,0) and c at (0,2) it
                // gives (1,1).
                const Vector3 toCentre =
                    (cross(w, ab) * ac.lengthSquared() + cross(ac, w) * ab.lengthSquared()) / (2 * w.lengthSquared());
                const Point3 o = a + toCentre;
                const double rho = toCentre.length();
                bool inside = false;
                for (int m : ni)
                    if (m != j && m != k && distance(ring[m].point, o) < rho - 1e-6) {
                        inside = true;
                        break;
                    }
                if (inside) continue;
                Cand cand;
                if (scoreCandidate(o, {i, j, k}, cand)) cands.push_back(std::move(cand));
            }
        }
    }
}

// Joins candidates closer than half the smaller diameter into one at their midpoint, scored again
// for the stones of both. If that score fails, both stay. Passes repeat because a moved bead may
// now be near an earlier one; each merge shortens the list, so this ends.
void RingBeads::mergeCandidates() {
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t a = 0; a < cands.size(); ++a)
            for (std::size_t b = a + 1; b < cands.size(); ++b) {
                const Cand& ca = cands[a];
                const Cand& cb = cands[b];
                if (distance(ca.at, cb.at) >= 0.5 * std::min(ca.diameter, cb.diameter)) continue;
                std::vector<int> list = ca.stones;
                for (int s : cb.stones)
                    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
                Cand m;
                if (!scoreCandidate(ca.at + (cb.at - ca.at) * 0.5, list, m)) continue;
                cands[a] = std::move(m);
                cands.erase(cands.begin() + static_cast<std::ptrdiff_t>(b));
                merged = true;
                // The erase moved the next candidate into this index, so it must be looked at
                // again.
                --b;
            }
    }
}

// Fractions are cut off and the result is at least 3: 5.9 gives 5, and 2 gives 3.
int RingBeads::gripsTarget(const nlohmann::json& prongs) {
    int target = 4;
    if (prongs.is_object() && prongs.contains("grips") && prongs["grips"].is_number())
        target = static_cast<int>(prongs["grips"].get<double>());
    return std::max(3, target);
}

// Proposes beads in the holes, thins them, adds beads to loose stones, then reports. `ring` and
// `stones` must run in parallel, as one index is used for both. Stones still loose at the end are
// left out and listed as repairs.
RingBeads::Result RingBeads::run(const nlohmann::json& prongs) {
    findNeighbours();
    cands.clear();
    holeCandidates();
    mergeCandidates();
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.clearance > b.clearance; });
    // All go on before any thinning, because stoneHeld counts only beads that are on.
    for (Cand& c : cands) c.on = true;
    const int target = gripsTarget(prongs);

    // Thins crowded beads without regard to the grip target. A drop changes the counts, hence the
    // new order each round and the fresh count before each drop.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::size_t> order;
        for (std::size_t k = 0; k < cands.size(); ++k)
            if (cands[k].on && candidateNeighbours(cands, cands[k]) > 0) order.push_back(k);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return byNeighbourCount(cands[a], cands[b]); });
        bool dropped = false;
        for (std::size_t k : order)
            if (candidateNeighbours(cands, cands[k]) > 0 && dropSpareBead(cands[k], false, target)) dropped = true;
        if (!dropped) break;
    }
    {
        // Now beads with free space round them may go too, but only while their stones keep the
        // target number of grips.
        std::vector<std::size_t> order;
        for (std::size_t k = 0; k < cands.size(); ++k)
            if (cands[k].on) order.push_back(k);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return byClearance(cands[a], cands[b]); });
        for (std::size_t k : order) dropSpareBead(cands[k], true, target);
    }
    // Top-up in the widest opening of stones not held.
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // Each attempt adds at most one bead, in what is then the widest opening, and stops once
        // the stone is held or no place fits.
        for (int attempt = 0; attempt < 3; ++attempt) {
            int grips = 0;
            double middle = 0;
            if (stoneHeld(static_cast<int>(i), &grips, &middle)) break;
            const double R = ring[i].radius;
            const double d = std::max(rules.minDiameter, 0.38 + 0.23 * 2 * R);
            Vector3 x, y;
            stoneAxes(static_cast<int>(i), x, y);
            const Point3 c = origin(stones[i]);
            bool added = false;
            for (double offset : {0.0, 0.25, -0.25, 0.5, -0.5}) {
                const double phi = middle + offset;
                // Sets the bead to overlap the stone's edge by the wanted bite: radius 1, diameter
                // 0.84 and bite 0.25 put its centre at 1.17. scoreCandidate then projects the
                // point and works out its own diameter.
                const Point3 p = c + (x * std::cos(phi) + y * std::sin(phi)) * (R + d / 2 - rules.bite);
                Cand cand;
                if (!scoreCandidate(p, {static_cast<int>(i)}, cand)) continue;
                bool crowded = false;
                // Refuses a bead that would cut into another stone by more than the maximum bite.
                for (std::size_t j = 0; j < ring.size() && !crowded; ++j)
                    if (j != i && distance(ring[j].point, cand.at) < ring[j].radius + cand.diameter / 2 - rules.maxBite)
                        crowded = true;
                if (crowded) continue;
                cand.on = true;
                if (candidateNeighbours(cands, cand) > 0) continue;
                cands.push_back(std::move(cand));
                added = true;
                break;
            }
            if (!added) break;
        }
    }
    Result result;
    // Maps a ring index to its place among the kept stones, -1 for removed ones. Beads and grip
    // counts use the new numbers, so this must be complete before the beads are written.
    std::vector<int> renumber(ring.size(), -1);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (stoneHeld(static_cast<int>(i))) {
            renumber[i] = static_cast<int>(result.kept.size());
            result.kept.push_back(static_cast<int>(i));
            continue;
        }
        const auto r2 = [](double v) { return std::round(v * 100) / 100; };
        result.repairs.push_back({{"face", ring[i].face},
                                  {"at", {r2(ring[i].point.x), r2(ring[i].point.y), r2(ring[i].point.z)}},
                                  {"size", 2 * ring[i].radius},
                                  {"action", "removed"},
                                  {"detail", "no room for a third bead round it"},
                                  {"failures", {"fewer than 3 beads"}}});
    }
    result.grips.assign(result.kept.size(), 0);
    for (const Cand& c : cands) {
        if (!c.on || c.diameter <= 0) continue;
        JewelryRun::Bead bead;
        bead.at = c.at;
        bead.axis = c.axis;
        // Only the saved axis is turned; the grip test below still uses the candidate's own.
        if (facingSet && dot(bead.axis, facingDirection) < 0) bead.axis = -bead.axis;
        bead.xAxis = bead.axis.perpendicular();
        bead.diameter = c.diameter;
        bead.height = c.height;
        bead.embed = rules.embed;
        for (int s : c.stones)
            if (renumber[s] >= 0) bead.stoneIndexes.push_back(renumber[s]);
        // A bead counts as a grip of every stone it reaches over, not only
        // of those it was placed for; the stones it holds must say so, or
        // the casting checks find those stones held by fewer beads.
        for (std::size_t s = 0; s < ring.size(); ++s)
            if (renumber[s] >= 0 &&
                std::find(bead.stoneIndexes.begin(), bead.stoneIndexes.end(), renumber[s]) == bead.stoneIndexes.end() &&
                gripsStone(c, static_cast<int>(s)))
                bead.stoneIndexes.push_back(renumber[s]);
        // A bead that served only removed stones is not made.
        if (bead.stoneIndexes.empty()) continue;
        for (int s : bead.stoneIndexes) ++result.grips[s];
        result.beads.push_back(std::move(bead));
    }
    return result;
}

}  // namespace gw
