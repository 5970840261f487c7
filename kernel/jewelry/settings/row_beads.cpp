// Row beads: see row_beads.h.
#include "kernel/jewelry/settings/row_beads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace gw {

namespace {

// Places beads that grip the stones of a row, and checks each against the stones and the metal
// mesh before it is recorded. beadAlong looks for a pair of spots beside one stone and hands them
// to placeRowBead, which seats a bead on the metal or adds a note saying why it was left out.
// mergeCloseBeads then joins crowded beads and rebuilds the grip angles, so it belongs after
// placing. Every check rests on the bite, the overlap of bead and stone seen along the stone's
// axis. The grid functions keep the room left for further beads over the row's plane.
constexpr double kDeg = std::numbers::pi / 180;

// The part of v at right angles to z; z must have unit length.
Vector3 across(const Vector3& v, const Vector3& z) { return v - z * dot(v, z); }

}  // namespace

// Replaces f[q] with the least (q - v)^2 + f[v] over all v, in linear time, by keeping the lower
// envelope of the parabolas rooted at each v. For {0, 9, 9} the result is {0, 1, 4}. Cells meant
// as far away need a large finite value, since two infinities would make the crossing in meet NaN.
void distanceTransform1D(std::vector<double>& f) {
    const int n = static_cast<int>(f.size());
    if (n <= 1) return;
    std::vector<int> v(n);
    std::vector<double> z(n + 1), out(n);
    int k = 0;
    v[0] = 0;
    z[0] = -1e30;
    z[1] = 1e30;
    auto meet = [&](int qi, int vk) {
        return ((f[qi] + double(qi) * qi) - (f[vk] + double(vk) * vk)) / (2.0 * qi - 2.0 * vk);
    };
    for (int qi = 1; qi < n; ++qi) {
        double s = meet(qi, v[k]);
        // A parabola whose stretch would start at or after the new crossing is hidden by the new
        // one, so it is dropped and the crossing is taken again with the one before it.
        while (k > 0 && s <= z[k]) {
            --k;
            s = meet(qi, v[k]);
        }
        ++k;
        v[k] = qi;
        z[k] = std::max(s, -1e30);
        z[k + 1] = 1e30;
    }
    k = 0;
    for (int qi = 0; qi < n; ++qi) {
        while (z[k + 1] < qi) ++k;
        const double d = qi - v[k];
        out[qi] = d * d + f[v[k]];
    }
    f = std::move(out);
}

Point3 RowBeads::centre(int k) const { return stones[k].second.frame * Point3(0, 0, 0); }
Vector3 RowBeads::up(int k) const { return (stones[k].second.frame * Vector3(0, 0, 1)).unitized(); }

double RowBeads::radialDistance(int k, const Point3& point) const {
    // Only a point beside the stone can bite it: round a closed ring the
    // stone across the finger has its axis running through this side's
    // beads, and taken for near it would crowd out (or grip) every bead
    // that faces it.
    const Vector3 offset = point - centre(k);
    if (std::fabs(dot(offset, up(k))) > stones[k].second.width + 1.0) return std::numeric_limits<double>::infinity();
    return across(offset, up(k)).length();
}

std::pair<double, double> RowBeads::toRowFrame(const Point3& point) const {
    return {dot(point - origin, U), dot(point - origin, V)};
}

double RowBeads::biteOnStone(int i, const Point3& point) const {
    return stones[i].second.width / 2 + currentDiameter / 2 - radialDistance(i, point);
}

double RowBeads::deepestBite(const Point3& point, double d) const {
    // With no stones, or only stones that radialDistance puts at infinity, the result stays -1e9
    // and passes any limit on the bite.
    double best = -1e9;
    for (int k = 0; k < static_cast<int>(stones.size()); ++k)
        best = std::max(best, stones[k].second.width / 2 + d / 2 - radialDistance(k, point));
    return best;
}

// Radians from -pi to pi about the stone's axis, measured from its x axis.
double RowBeads::beadAngleOn(const Stone& stone, const Point3& point) {
    const Vector3 z = (stone.frame * Vector3(0, 0, 1)).unitized();
    const Vector3 x = across(stone.frame * Vector3(1, 0, 0), z).unitized();
    const Vector3 y = cross(z, x);
    const Vector3 r = across(point - stone.frame * Point3(0, 0, 0), z);
    return std::atan2(dot(r, y), dot(r, x));
}

bool RowBeads::beadFits(const Point3& point, double d, int i) const {
    if (!metal || metal->empty()) return false;
    const Vector3 z = up(i);
    // Looks down stone i's axis from 0.8 above the point; a negative distance means no metal
    // below. t0 is the level the rim is compared with.
    const double t0 = metal->ray(point + z * 0.8, -z, 0);
    if (t0 < 0) return false;
    Vector3 x = across(stones[i].second.frame * Vector3(1, 0, 0), z);
    if (!x.unitize()) return true;
    const Vector3 y = cross(z, x);
    for (int k = 0; k < 12; ++k) {
        const double a = k * 30 * kDeg;
        const Point3 qp = point + (x * std::cos(a) + y * std::sin(a)) * (d / 2 + 0.02);
        bool overStone = false;
        // Rim points over a stone, or within 0.05 of its girdle, are skipped: the bead is meant to
        // overlap the stone there, so the metal level does not count.
        for (int s = 0; s < static_cast<int>(stones.size()) && !overStone; ++s)
            overStone = across(qp - centre(s), z).length() <= stones[s].second.width / 2 + 0.05;
        if (overStone) continue;
        const double t = metal->ray(qp + z * 0.8, -z, 0);
        // The rim may find metal higher than the middle does, but not more than 0.08 lower, which
        // would leave the bead over an edge.
        if (t < 0 || t > t0 + 0.08) return false;
    }
    return true;
}

// Finds where a bead of diameter d bites two stones by b at once, D being the distance between
// their centres and not zero. The result is the distance along the line from the first centre and
// the offset to either side. With d = 0.6, b = 0.1, both radii 0.75 and D = 1.6, each circle has
// radius 0.95 and the answer is 0.8 and about 0.512. An offset of -1 means the circles do not
// cross.
std::pair<double, double> RowBeads::rootsOf(double d, double b, double ra, double rb, double D) {
    const double Ra = ra + d / 2 - b, Rb = rb + d / 2 - b;
    const double t = (D * D + Ra * Ra - Rb * Rb) / (2 * D);
    const double h2 = Ra * Ra - t * t;
    return {t, h2 > 0 ? std::sqrt(h2) : -1.0};
}

// Appends one bead and its angles, or only a note. An empty held list does nothing, as there is no
// stone to take an axis from.
void RowBeads::placeRowBead(Point3 point, const std::vector<int>& held, const Vector3& reference, double d,
                            double h) {
    if (held.empty()) return;
    const Vector3 z = up(held.front());
    Point3 g(0, 0, 0);
    for (int k : held) g += centre(k);
    g /= static_cast<double>(held.size());
    // A bead off the metal may slide toward the middle of its stones by at most 45% of the way, in
    // growing steps of 0.01 from the start point. The slide stops before the bite passes the
    // limit, and both tests are repeated afterwards because the loop can end with either unmet.
    const double reach = 0.45 * distance(point, g);
    const double limit = std::min(maxBite, 0.25);
    const Point3 start = point;
    const Vector3 toward = (g - start).unitized();
    for (double o = 0.01; !beadFits(point, d, held.front()) && o <= reach + 1e-12; o += 0.01) {
        const Point3 next = start + toward * o;
        if (deepestBite(next, d) > limit + 1e-9) break;
        point = next;
    }
    if (!beadFits(point, d, held.front())) {
        notes.push_back("a bead would hang off the metal's edge; left out");
        return;
    }
    if (deepestBite(point, d) > limit + 1e-9) {
        notes.push_back(kOnStone);
        return;
    }
    SurfaceHit hit;
    Point3 queried = point;
    bool found = false;
    if (metal && !metal->empty()) {
        // The point may lie under the surface. If metal is found above it and a second ray from
        // 0.05 over that spot comes straight back down on it, the search starts from there
        // instead. With the surface 0.5 above the point, t1 is 0.2, f becomes 0.55, t3 is 0.05 and
        // queried lands at 0.5.
        double f = 0.3;
        const double t1 = metal->ray(point + z * 0.3, z, 0);
        if (t1 > 0 && t1 < 2) {
            const double t2 = metal->ray(point + z * (t1 + 0.35), -z, 0);
            if (t2 > 0 && t2 < 0.1) f = t1 + 0.35;
        }
        const double t3 = metal->ray(point + z * f, -z, 0);
        if (t3 > 0 && t3 < f + 2) queried = point + z * (f - t3);
        found = metal->closest(queried, hit);
    }
    if (!found) {
        notes.push_back(std::string("a bead ") + (held.size() < 2 ? "beyond an end stone" : "between two stones") +
                        " has no metal under it; left out");
        return;
    }
    Vector3 n = hit.normal;
    if (dot(n, z) < 0) n = -n;
    // Metal more than half the embed above the point counts as a wall, and no bead is set on it.
    if (dot(point - hit.point, z) < -embed / 2) {
        notes.push_back(
            "a bead would stand on a wall higher than the stones' girdles (the wall holds that side); left out");
        return;
    }
    if (distance(hit.point, queried) > d / 2 + 0.3) {
        notes.push_back(std::string("a bead ") + (held.size() < 2 ? "beyond an end stone" : "between two stones") +
                        " has no metal under it; left out");
        return;
    }
    Point3 at = hit.point;
    // Where the surface tilts more than 45 degrees from the stone's axis, the closest hit may be
    // on a side face. The bead then stays on its own line and takes its height from the metal
    // nearest the first stone's centre.
    if (dot(n, z) < 0.7071) {
        SurfaceHit under;
        if (metal->closest(centre(held.front()), under)) at = point + z * dot(under.point - point, z);
        n = z;
    }
    Vector3 axis(0, 0, 0);
    // The axis is the mean of the held stones' axes; the surface normal serves only if they cancel
    // out.
    for (int k : held) axis += up(k);
    if (!axis.unitize()) axis = n;
    JewelryRun::Bead bead;
    bead.at = at;
    bead.axis = axis;
    bead.xAxis = reference;
    bead.diameter = d;
    bead.height = h;
    bead.embed = embed;
    for (int k : held) {
        bead.holds.push_back(stones[k].first);
        bead.stoneIndexes.push_back(k);
        angles[stones[k].first].push_back(beadAngleOn(stones[k].second, point));
    }
    beads.push_back(std::move(bead));
}

// Sets two beads on the side of stone i that v points to, one to each side of v, with centres no
// farther than m along it. Returns false with nothing placed unless both spots are found. True
// means the spots were found: placeRowBead may still leave a bead out with a note.
bool RowBeads::beadAlong(int i, const Vector3& v, double m) {
    const double w = stones[i].second.width;
    // A fixed diameter wins over the ratio, which falls back to 0.45: a 1.5 mm stone gives 0.675.
    // The upper limit is applied last, so it also overrides the minimum.
    double d = diameter > 0 ? diameter : std::max(w * (ratio > 0 ? ratio : 0.45), minDiameter);
    if (maxDiameter > 0 && maxDiameter < d) d = maxDiameter;
    const double h = height > 0 ? height : w * heightRatio;
    const Vector3 z = up(i);
    Vector3 u = across(v, z);
    if (!u.unitize()) return false;
    const Vector3 s = cross(z, u);
    std::vector<double> bites;
    // The wanted bite comes first, then lighter ones down to 0.11, then deeper ones. With bite
    // 0.15 and maxBite at least 0.25 the order is 0.15, 0.13, 0.11, 0.17 and on to 0.25.
    for (double b = bite; b >= 0.11 - 1e-12; b -= 0.02) bites.push_back(b);
    for (double b = bite + 0.02; b <= std::min(maxBite, 0.25) + 1e-9; b += 0.02) bites.push_back(b);
    Point3 found[2];
    const Point3 c = centre(i);
    for (int side = 0; side < 2; ++side) {
        const double sign = side == 0 ? 1 : -1;
        bool ok = false;
        // Tries the widest spread first and closes in on v by 5 degrees, going through all bites
        // at each angle; the first spot that fits is taken.
        for (int deg = 55; deg >= 15 && !ok; deg -= 5) {
            const double a = deg * kDeg;
            for (double b : bites) {
                const double r = w / 2 + d / 2 - b;
                if (r * std::cos(a) > m) continue;
                const Point3 cand = c + (u * std::cos(a) + s * (sign * std::sin(a))) * r;
                if (beadFits(cand, d, i)) {
                    found[side] = cand;
                    ok = true;
                    break;
                }
            }
        }
        if (!ok) return false;
    }
    // The two beads need clearance between them, with 0.005 of slack; this is tested before either
    // is placed, so a refusal leaves no half pair.
    if (distance(found[0], found[1]) < d + clearance - 0.005) return false;
    placeRowBead(found[0], {i}, z, d, h);
    placeRowBead(found[1], {i}, z, d, h);
    return true;
}

// Replaces two crowded beads with one midway on the metal, as large as the larger of each measure,
// if it still grips every stone the pair held.
void RowBeads::mergeCloseBeads() {
    auto indexOf = [&](const std::string& id) {
        for (int k = 0; k < static_cast<int>(stones.size()); ++k)
            if (stones[k].first == id) return k;
        return -1;
    };
    for (bool again = true; again;) {
        // A merge changes the list and ends the references A and B, so the scan starts over. Each
        // merge removes one bead, so this comes to an end.
        again = false;
        for (std::size_t a = 0; a < beads.size() && !again; ++a)
            for (std::size_t b = a + 1; b < beads.size() && !again; ++b) {
                const JewelryRun::Bead& A = beads[a];
                const JewelryRun::Bead& B = beads[b];
                if (A.holds.empty() || B.holds.empty()) continue;
                // Two 0.6 mm beads with a clearance of 0.1 are left alone from 0.7 apart.
                if (distance(A.at, B.at) >= (A.diameter + B.diameter) / 2 + clearance) continue;
                const Point3 mid = A.at + (B.at - A.at) * 0.5;
                SurfaceHit hit;
                if (!metal || !metal->closest(mid, hit)) continue;
                const double d = std::max(A.diameter, B.diameter), h = std::max(A.height, B.height);
                std::vector<std::string> ids = A.holds;
                for (const std::string& id : B.holds)
                    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
                bool bites = true;
                for (const std::string& id : ids) {
                    const int k = indexOf(id);
                    // The bite is taken at the hit on the metal, where the bead will stand, and
                    // must be just over 0.1 on each stone; otherwise the pair stays as it is.
                    if (k < 0 || stones[k].second.width / 2 + d / 2 - radialDistance(k, hit.point) < 0.100001) {
                        bites = false;
                        break;
                    }
                }
                if (!bites) continue;
                // Starting from a copy of A keeps its axis, x axis and embed; only the fields set
                // below change.
                JewelryRun::Bead merged = A;
                merged.at = hit.point;
                merged.diameter = d;
                merged.height = h;
                merged.holds = ids;
                merged.stoneIndexes.clear();
                for (const std::string& id : ids) merged.stoneIndexes.push_back(indexOf(id));
                beads[a] = std::move(merged);
                beads.erase(beads.begin() + static_cast<std::ptrdiff_t>(b));
                ++merges;
                again = true;
            }
    }
    if (merges != 0) {
        // Angles carry no link to their bead, so after a merge they are all worked out again from
        // the beads that remain.
        angles.clear();
        for (const JewelryRun::Bead& bead : beads)
            for (const std::string& id : bead.holds) {
                const int k = indexOf(id);
                if (k >= 0) angles[id].push_back(beadAngleOn(stones[k].second, bead.at));
            }
    }
}

// Column a steps along U and row b along V, 0.03 at a time, which is why markBeadInGrid passes (j,
// i).
Point3 RowBeads::gridPoint(int a, int b) const { return origin + U * (a * 0.03 + p) + V * (b * 0.03 + q); }

void RowBeads::markBeadInGrid(const Point3& point, double d) {
    const Vector3 axis = cross(U, V).unitized();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double& cell = grid[static_cast<std::size_t>(i) * cols + j];
            // Closed cells stay closed. Open ones take the smaller value, so the order of marking
            // beads does not change which cells stay open. Taking off the full diameter leaves the
            // gap to a second bead of the same size: a cell 0.9 from a 0.6 mm bead gets 0.3.
            if (cell <= 0) continue;
            cell = std::min(cell, across(gridPoint(j, i) - point, axis).length() - d);
        }
}

}  // namespace gw
