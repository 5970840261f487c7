// Pavé in rings round an axis: see ring_layout.h.
#include "kernel/jewelry/settings/ring_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/small_math.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/model/command_args.h"

namespace gw {

namespace {

// Lays round stones over curved faces by shooting rays from each face's centre at chosen angles
// and keeping the hits as stone centres. ringLayout sets the stone size first, because pitch and
// edge clearance derive from it, then works down from the pole. It asks ringRow for a row at one
// polar angle; ringRow samples that circle through sampleRing, keeps the parts clear of the
// boundary and spaces stones along them. chooseRingSize repeats the whole layout for the stock
// sizes in a range and compares their coverage. Distances to stones already laid are straight
// lines in 3-D, not lengths over the surface.
constexpr double kPi = std::numbers::pi;
constexpr double kHalfDegree = 0.008726646259971648;


// An empty list on either side gives 1e300, so a row laid before any other stone passes every
// pitch test.
double leastDistance(const std::vector<Point3>& from, const std::vector<Point3>& to) {
    double best = 1e300;
    for (const Point3& p : from)
        for (const Point3& q : to) best = std::min(best, distance(p, q));
    return best;
}

bool castFrom(const RingFace& face, const Vector3& direction, Point3& out) {
    MeshTree::Hit hit;
    if (face.tree.ray(face.centre, direction, 1e-6, 10000, hit)) {
        out = hit.point;
        return true;
    }
    // A ray along the edge two triangles share can slip between them:
    // tilt it by a hair either way before calling it a miss.
    const Vector3 across = direction.perpendicular();
    const Vector3 other = cross(direction, across).unitized();
    for (const Vector3& tilt : {across, -across, other, -other}) {
        if (face.tree.ray(face.centre, direction + tilt * 1e-9, 1e-6, 10000, hit)) {
            out = hit.point;
            return true;
        }
    }
    return false;
}

// A run of sampled degrees measured along the ring.
struct RingArc {
    // lengths runs parallel to points: entry i is the summed chord length from the first point, so
    // it starts at 0. total() needs at least one point.
    std::vector<Point3> points;
    std::vector<double> lengths;
    double total() const { return lengths.back(); }
    Point3 at(double x) const {
        if (points.size() == 1) return points[0];
        // Finds the last sample not beyond x. The cap at size - 2 keeps i + 1 in range when x
        // equals the total length, and the 1e-12 floor avoids dividing by zero where two samples
        // coincide.
        const auto it = std::upper_bound(lengths.begin(), lengths.end(), x);
        std::size_t i = it == lengths.begin() ? 0 : static_cast<std::size_t>(it - lengths.begin()) - 1;
        i = std::min(i, points.size() - 2);
        const double seg = std::max(lengths[i + 1] - lengths[i], 1e-12);
        const double t = std::clamp((x - lengths[i]) / seg, 0.0, 1.0);
        return points[i] + (points[i + 1] - points[i]) * t;
    }
};

}  // namespace

void RingFace::build(int index, const Mesh& mesh, const Point3& centreOfFace,
                     std::vector<std::pair<Point3, Point3>> edges) {
    faceIndex = index;
    tree.build(mesh);
    projector.build(mesh);
    centre = centreOfFace;
    boundary = std::move(edges);
}

double RingFace::edgeDistance(const Point3& p) const {
    double best = 1e300;
    for (const auto& [a, b] : boundary) best = std::min(best, segmentDistance(p, a, b));
    return best;
}

void RingLayout::setAxis(const Vector3& axis) {
    a = axis.unitized();
    u = a.perpendicular();
    v = cross(a, u).unitized();
}

Vector3 RingLayout::direction(double theta, double phi) const {
    return a * std::cos(theta) + (u * std::cos(phi) + v * std::sin(phi)) * std::sin(theta);
}

RingLayout::Sample RingLayout::sampleRing(const RingFace& face, double theta) const {
    Sample sample;
    const double c = clearance();
    for (int i = 0; i < 360; ++i) {
        Point3 p;
        // One ray per degree. A sample counts only if the ray hits and the hit keeps the stone's
        // radius plus margin from the trim edges.
        if (castFrom(face, direction(theta, 2 * kPi * i / 360), p)) {
            sample.points[i] = p;
            sample.flags[i] = face.boundary.empty() || face.edgeDistance(p) >= c;
        } else {
            // A filler for a miss; its false flag keeps it out of the arcs that ringRow measures.
            sample.points[i] = Point3(0, 0, 0);
            sample.flags[i] = false;
        }
    }
    return sample;
}

// Returns an empty row with distance -1 when no stone can sit at this angle, so callers must test
// centres before trusting the distance.
RingLayout::Row RingLayout::ringRow(const RingFace& face, double theta, const std::vector<Point3>& laid) const {
    const Sample sample = sampleRing(face, theta);
    Row best;
    bool anySet = false, allSet = true;
    for (bool f : sample.flags) anySet |= f, allSet &= f;
    if (!anySet) return best;
    const double p = pitch();

    // The arcs of set flags (one closed arc when all are set), measured.
    std::vector<RingArc> arcs;
    auto measure = [&](int start, int count) {
        RingArc arc;
        for (int m = 0; m < count; ++m) {
            const Point3& q = sample.points[(start + m) % 360];
            arc.lengths.push_back(arc.points.empty() ? 0 : arc.lengths.back() + distance(arc.points.back(), q));
            arc.points.push_back(q);
        }
        return arc;
    };
    if (allSet) {
        // 361 samples repeat the first one at the end, so the length includes the segment that
        // closes the ring.
        arcs.push_back(measure(0, 361));
    } else {
        for (int i = 0; i < 360; ++i) {
            // An arc starts only where the sample before it is unset, so a run across the 359 to 0
            // seam stays whole: flags set from 350 to 10 give one arc of 21 samples. The count
            // below stops because at least one flag is unset here.
            if (!sample.flags[i] || sample.flags[(i + 359) % 360]) continue;
            int count = 1;
            while (sample.flags[(i + count) % 360]) ++count;
            arcs.push_back(measure(i, count));
        }
    }

    bool found = false;
    for (int f = 0; f < 12; ++f) {
        const double k = f / 12.0;
        Row row;
        for (const RingArc& arc : arcs) {
            const double L = arc.total();
            if (!allSet) {
                if (L < 1e-6) {
                    row.centres.push_back(arc.points.front());
                    continue;
                }
                // An open arc takes a stone at both ends: with L = 5 and p = 1.15, n = 4 and five
                // stones stand 1.25 apart. An arc shorter than the pitch gets a single stone at
                // its middle.
                const int n = static_cast<int>(std::floor(L / p));
                if (n == 0) {
                    row.centres.push_back(arc.at(L / 2));
                } else {
                    for (int j = 0; j <= n; ++j) row.centres.push_back(arc.at(L * j / n));
                }
            } else {
                // A closed ring has as many stones as gaps. The pitch is a straight distance while
                // L follows the curve, so the loop below drops stones until the first two are a
                // full pitch apart in a straight line.
                int n = static_cast<int>(std::floor(L / p));
                if (n <= 0) continue;
                while (n > 1 && distance(arc.at(0), arc.at(L / n)) < p - 1e-6) --n;
                // The phase k turns the ring by twelfths of one spacing: L = 10 with n = 8 spaces
                // stones 1.25 apart, and f = 3 shifts them by 0.3125. fmod brings positions past
                // the seam back to the start.
                for (int j = 0; j < n; ++j) row.centres.push_back(arc.at(std::fmod(k * L / n + j * L / n, L)));
            }
        }
        if (row.centres.empty()) break;
        row.distance = leastDistance(row.centres, laid);
        // Keeps the phase that stands farthest from the stones already laid, which lets the row
        // nest into the gaps of the one above. On a tie the earlier phase stays.
        if (!found || row.distance > best.distance) {
            best = std::move(row);
            found = true;
        }
        if (!allSet) break;  // the phase turns closed rings only
    }
    return best;
}

std::vector<RS> RingLayout::ringLayout(double s) {
    // Must come before pitch(), clearance() and radius() are read, as all three are computed from
    // size.
    size = s;
    std::vector<RS> out;
    if (!faces) return out;
    const double p = pitch(), c = clearance(), r = radius();
    for (const RingFace& face : *faces) {
        std::vector<Point3> laid;
        Point3 pole;
        if (!castFrom(face, a, pole)) {
            const Mesh& m = face.tree.mesh;
            pole = m.positions.size() >= 3 ? Point3(m.positions[0], m.positions[1], m.positions[2]) : face.centre;
        }
        // R turns a distance over the surface into an angle about the centre; the 0.5 floor keeps
        // the steps from growing without bound on a tiny face.
        const double R = std::max(distance(face.centre, pole), 0.5);
        double theta = 0;
        bool start = true;
        if (face.boundary.empty() || face.edgeDistance(pole) >= c) {
            laid.push_back(pole);
        } else {
            start = false;
            // The pole is too near an edge, so the search walks down in half degrees to the first
            // circle with a usable sample. If there is none, start stays false and the face gets
            // no stones.
            for (double t = kHalfDegree; t < kPi; t += kHalfDegree) {
                const Sample sample = sampleRing(face, t);
                if (std::any_of(sample.flags.begin(), sample.flags.end(), [](bool f) { return f; })) {
                    theta = t;
                    start = true;
                    break;
                }
            }
            if (start) laid = ringRow(face, theta, {}).centres;
        }
        while (start && theta < kPi) {
            // Starts below a full pitch because nested rows can sit closer than that. With p =
            // 1.15 and R = 5 the first try is 0.138 rad down, and each further try adds 0.0575.
            double o = std::min(theta + 0.6 * p / R, kPi);
            Row good;
            bool haveGood = false;
            for (int tries = 0; tries < 12; ++tries) {
                Row row = ringRow(face, o, laid);
                if (!row.centres.empty() && row.distance >= p) {
                    good = std::move(row);
                    haveGood = true;
                    break;
                }
                if (o >= kPi) break;
                o = std::min(o + 0.25 * p / R, kPi);
            }
            if (!haveGood) {
                Point3 bottom;
                // No further row fits, but a single stone may still close the opposite pole,
                // provided it clears the edges and stands a pitch from everything laid.
                if (castFrom(face, -a, bottom) && (face.boundary.empty() || face.edgeDistance(bottom) >= c) &&
                    leastDistance({bottom}, laid) >= p)
                    laid.push_back(bottom);
                break;
            }
            // Bisects between the last row's angle and the angle that worked, to pull the new row
            // up as tight as the pitch allows. Fourteen halvings cut a 0.138 rad span to under
            // 0.00001. good is replaced whenever hi moves, so the stones laid always belong to the
            // angle stored in theta.
            double lo = theta, hi = o;
            for (int h = 0; h < 14; ++h) {
                const double mid = (lo + hi) / 2;
                Row row = ringRow(face, mid, laid);
                if (!row.centres.empty() && row.distance >= p) {
                    good = std::move(row);
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
            std::vector<Point3> kept;
            for (const Point3& q : good.centres)
                if (leastDistance({q}, laid) >= p - 1e-6) kept.push_back(q);
            laid.insert(laid.end(), kept.begin(), kept.end());
            theta = hi;
        }
        for (const Point3& q : laid) {
            RS stone;
            stone.point = q;
            SurfaceHit hit;
            Vector3 n = q - face.centre;
            if (face.projector.closest(q, hit)) {
                n = hit.normal;
                // The mesh normal may point either way; it is turned to face away from the centre.
                // Without a projector hit the direction from the centre stands in for it.
                if (dot(n, q - face.centre) < 0) n = -n;
            }
            stone.normal = n.unitized();
            stone.radius = r;
            stone.face = face.faceIndex;
            out.push_back(stone);
        }
    }
    return out;
}

double chooseRingSize(RingLayout& layout, double low, double high, double area, nlohmann::json& candidates,
                      std::vector<RS>* stones) {
    candidates = nlohmann::json::array();
    struct Tried {
        double size, coverage;
        std::vector<RS> stones;
    };
    std::vector<Tried> tried;
    for (double s : stockSizeList()) {
        // The 1e-9 slack keeps both ends of the range inclusive despite rounding.
        if (s < low - 1e-9 || s > high + 1e-9) continue;
        std::vector<RS> laid = layout.ringLayout(s);
        // Total girdle area over the face area, to three decimals: 100 stones of 1.5 mm on 250
        // square mm give 0.707. Each pass also leaves layout.size at the size just tried, so after
        // the loop it holds the last one, not necessarily the chosen one.
        const double coverage =
            std::round(laid.size() * std::numbers::pi * s * s / 4 / std::max(area, 1e-9) * 1000) / 1000;
        candidates.push_back({{"size", s}, {"stones", laid.size()}, {"coverage", coverage}});
        tried.push_back({s, coverage, std::move(laid)});
    }
    if (tried.empty())
        throw cmd::CommandError("no stone size between " + fmt2(low) + " and " + fmt2(high) + " mm fits these faces");
    double bestCoverage = 0;
    for (const Tried& t : tried) bestCoverage = std::max(bestCoverage, t.coverage);
    const Tried* chosen = nullptr;
    // Prefers bigger stones when little cover is lost: with 0.72 at 1.0 mm, 0.705 at 1.3 mm and
    // 0.68 at 1.5 mm the threshold is 0.70 and 1.3 mm wins.
    for (const Tried& t : tried)
        if (t.coverage >= bestCoverage - 0.02 && (!chosen || t.size > chosen->size)) chosen = &t;
    if (stones) *stones = chosen->stones;
    return chosen->size;
}

}  // namespace gw
