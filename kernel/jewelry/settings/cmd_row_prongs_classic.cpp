// row_prongs, classic style: beads gap by gap, beads beyond the end stones
// of an open row, and the closing pass that gives each stone a bead in its
// widest opening (run in both styles).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/settings/cmd_row_prongs.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kLeastBite = 0.11;
constexpr double kBiteFloor = 0.109999999;

// Drops the part of v along z, which leaves the part lying across the axis. It holds only for a
// unit z.
Vector3 across(const Vector3& v, const Vector3& z) { return v - z * dot(v, z); }

// (a, b) of a bead of size X biting W over both stones of a gap: a along
// the gap from the first stone, b across (-1 when there is none).
std::pair<double, double> gapRoots(double X, double W, double r1, double r2, double L) {
    // z1 and z2 are the centre distances at which a bead of size X overlaps each stone by W; the
    // bead sits where those two circles cross. With X 0.4, W 0.12, both radii 1 and L 2.1, both
    // are 1.08, a is 1.05 and b about 0.25. L must not be zero, since a divides by it.
    const double z1 = X / 2 + r1 - W, z2 = X / 2 + r2 - W;
    const double a = (L * L + z1 * z1 - z2 * z2) / (2 * L);
    const double h = z1 * z1 - a * a;
    return {a, h > 0 ? std::sqrt(h) : -1.0};
}

// Tries the layouts from best to worst and returns at the first that works, so each numbered step
// may assume that the earlier ones failed. Both beads of a pair are tested before either is
// placed, so a failed test leaves no half pair behind.
void oneGap(RowProngJob& job, int t, int s) {
    RowBeads& rb = job.beads;
    const double r1 = job.stone(t).width / 2, r2 = job.stone(s).width / 2;
    Vector3 A = job.axis(t) + job.axis(s);
    // Two opposite axes cancel to a zero sum; the first stone's axis then serves for the gap.
    if (!A.unitize()) A = job.axis(t);
    // The gap is measured square to the shared axis, so a height difference between the stones
    // does not lengthen L.
    const Vector3 e = across(job.origin(s) - job.origin(t), A);
    const double L = e.length();
    if (L < 1e-9) return;
    const Vector3 u = e / L;
    const Vector3 v = cross(A, u);
    const double G = L - r1 - r2;
    const double B = job.beadSize(r1 + r2) * job.sharedScale;
    const double hp = job.look.height > 0 ? job.look.height : (r1 + r2) * job.look.heightRatio;
    const Point3 ot = job.origin(t);
    const std::vector<int> both{t, s};

    // 1. A shared pair, as deep as it goes.
    for (double X : {B, 0.85 * B})
        for (double W = job.look.bite; W >= kBiteFloor; W -= 0.01) {
            const auto [a, b] = gapRoots(X, W, r1, r2, L);
            // The two beads stand 2b apart, so b must reach half a bead plus half the clearance. A
            // smaller bite moves them outwards and makes b larger, which is why the loop starts
            // deep and eases off. The full size is tried at every bite before the 0.85 size.
            if (b < (X + job.clearance) / 2) continue;
            const Point3 p1 = ot + u * a + v * b, p2 = ot + u * a - v * b;
            if (rb.beadFits(p1, X, t) && rb.beadFits(p2, X, t)) {
                job.place(p1, both, u, X, hp);
                job.place(p2, both, u, X, hp);
                return;
            }
        }
    // 2. A pair in the middle of the gap.
    const double V = (B + job.clearance) / 2;
    // The first p is the middle of the bare gap, the second the midpoint between the centres. They
    // differ only for unequal stones: radii 1 and 0.6 with L 1.8 give 1.1 and 0.9. Here the
    // spacing V is fixed and the bites follow from it, so both are checked against their limits.
    for (double p : {(L + r1 - r2) / 2, L / 2}) {
        const double o1 = r1 + B / 2 - std::hypot(p, V), o2 = r2 + B / 2 - std::hypot(L - p, V);
        if (std::min(o1, o2) < kLeastBite || std::max(o1, o2) > job.look.bite + 0.1) continue;
        const Point3 p1 = ot + u * p + v * V, p2 = ot + u * p - v * V;
        if (rb.beadFits(p1, B, t) && rb.beadFits(p2, B, t)) {
            job.place(p1, both, u, B, hp);
            job.place(p2, both, u, B, hp);
            return;
        }
    }
    // 3. A pair of its own on each stone, or none.
    if (G > 0.12) {
        const double own = job.beadSize(std::max(2 * r1, 2 * r2));
        // Two beads on the centre line, each R from its own stone, are L - 2R apart, which is
        // exactly own plus the clearance. L 3, own 0.5 and clearance 0.1 give R 1.2 and a spacing
        // of 0.6.
        const double R = (L - own - job.clearance) / 2;
        const std::size_t planned = rb.beads.size();
        // The angles are copied, not referenced, because beadAlong may change the lists before the
        // second call fails.
        const auto anglesT = rb.angles[job.beads.stones[t].first];
        const auto anglesS = rb.angles[job.beads.stones[s].first];
        if (rb.beadAlong(t, u, R) && rb.beadAlong(s, -u, R)) {
            ++job.ownPairGaps;
            return;
        }
        // The first stone may have received its beads before the second was refused. The beads and
        // both angle lists go back together, or later steps would count prongs that are not there.
        rb.beads.resize(planned);
        rb.angles[job.beads.stones[t].first] = anglesT;
        rb.angles[job.beads.stones[s].first] = anglesS;
    }
    // 4. One bead in a narrow gap.
    if (G > 0.05 && G <= B - 0.22) {
        job.place(ot + u * (r1 + G / 2), both, u, B, hp);
        ++job.singleBeadGaps;
        return;
    }
    // 5. Last resort: a pair as far apart as a bite allows, else one bead
    // on the side nearer the metal.
    const double E = (B + job.clearance) / 2;
    std::pair<double, double> ab{0, -1};
    bool wide = false;
    for (double W = job.look.bite; W >= kBiteFloor && !wide; W -= 0.01) {
        ab = gapRoots(B, W, r1, r2, L);
        wide = ab.second >= E;
    }
    // Reached when no bite in the loop spread the pair far enough, or when the look's bite is
    // under the floor and the loop did not run at all. The least bite gives the widest pair there
    // is.
    if (!wide) ab = gapRoots(B, kLeastBite, r1, r2, L);
    const Point3 P = ot + u * ab.first;
    if (ab.second >= E) {
        job.place(P + v * ab.second, both, u, B, hp);
        job.place(P - v * ab.second, both, u, B, hp);
        return;
    }
    // Without a crossing the second value is -1; zero puts the bead on the line between the
    // centres, where plus and minus coincide.
    const double b = std::max(ab.second, 0.0);
    const Point3 plus = P + v * b, minus = P - v * b;
    const double dPlus = distance(requirePlaceSurface(job.run, job.on, plus).point, plus);
    const double dMinus = distance(requirePlaceSurface(job.run, job.on, minus).point, minus);
    job.place(dMinus < dPlus ? minus : plus, both, u, B, hp);
    ++job.singleBeadGaps;
}

// A line of tapering beads walking out from an end stone.
void trail(RowProngJob& job, int end, const Vector3& dir, Point3 previous, double previousSize) {
    RowBeads& rb = job.beads;
    double widest = 0;
    for (int i = 0; i < job.count(); ++i) widest = std::max(widest, job.stone(i).width);
    // Upper limit for the next bead. It is lowered to each placed size in turn, so the beads stay
    // equal or shrink on the way out.
    double allowed = std::max(job.beadSize(job.stone(end).width), job.beadSize(widest));
    const Vector3 z = job.axis(end);
    const double bigHeight = job.look.height > 0 ? job.look.height : widest * job.look.heightRatio;
    for (int k = 0; k < 20; ++k) {
        bool found = false;
        Point3 candidate;
        double size = 0;
        // The first size that fits is taken, so the order of sizeList decides which one wins.
        for (double W : job.sizeList) {
            if (W > allowed + 1e-9) continue;
            bool fits = false, tested = false;
            for (int step = 0; step <= 30 && !tested; ++step) {
                const double X = 0.02 * step;
                // At step 0 the bead is one clearance from the previous one; later steps slide it
                // out by 0.02, up to 0.6. Only the first spot clear of beads and at least 0.02 off
                // the stones gets the fit test, and if it fails there the next size is tried.
                const Point3 c = previous + dir * (X + W / 2 + previousSize / 2 + job.clearance);
                bool crowded = false;
                for (const JewelryRun::Bead& b : rb.beads)
                    if (distance(c, b.at) < (W + b.diameter) / 2 + job.clearance - 1e-6) {
                        crowded = true;
                        break;
                    }
                if (crowded || rb.deepestBite(c, W) > -0.02) continue;
                tested = true;
                fits = rb.beadFits(c, W, end);
                candidate = c;
            }
            if (fits) {
                found = true;
                size = W;
                break;
            }
        }
        if (!found) return;
        // The ray starts 0.8 above the candidate and looks down the axis, so a hit at 0.9 seats
        // the bead 0.1 below it. With no metal, or no hit, the trail ends here.
        const double t = rb.metal ? rb.metal->ray(candidate + z * 0.8, -z, 0) : -1;
        if (t < 0) return;
        JewelryRun::Bead bead;
        bead.at = candidate + z * (0.8 - t);
        bead.axis = z;
        bead.xAxis = cross(z, dir);
        bead.diameter = size;
        bead.height = bigHeight * size / job.beadSize(widest);
        bead.embed = job.look.embed;
        rb.beads.push_back(std::move(bead));
        ++job.trailBeads;
        // The position before dropping to the metal is kept, so the line runs on at its starting
        // height instead of following the surface.
        previous = candidate;
        previousSize = size;
        allowed = size;
    }
}

}  // namespace

void gapStage(RowProngJob& job) {
    const int n = job.count();
    for (int t = 0; t + 1 < n; ++t) oneGap(job, t, t + 1);
    // With two stones the closing gap is the one already done, and a second run would double its
    // beads.
    if (job.closed && n > 2) oneGap(job, n - 1, 0);
}

// Takes one word for both ends or an array of two strings, first stone then last. Both words are
// checked before being returned, so endStage can compare them without a case for unknown modes.
std::pair<std::string, std::string> readEnds(const json& args) {
    std::pair<std::string, std::string> ends{"one", "one"};
    const auto it = args.find("ends");
    if (it != args.end() && it->is_array() && it->size() == 2 && (*it)[0].is_string() && (*it)[1].is_string())
        ends = {(*it)[0].get<std::string>(), (*it)[1].get<std::string>()};
    else
        ends.first = ends.second = text(args, "ends", "one");
    for (const std::string& mode : {ends.first, ends.second})
        if (mode != "one" && mode != "two" && mode != "trail" && mode != "none")
            throw CommandError("ends is one, two, trail or none (or [first, last])");
    return ends;
}

// Treats stones 0 and n - 1 as open ends without looking at job.closed, so that choice lies with
// the caller. A single stone has no neighbour to give an outward direction and is left alone.
void endStage(RowProngJob& job, const std::pair<std::string, std::string>& ends) {
    RowBeads& rb = job.beads;
    const int n = job.count();
    if (n < 2) return;
    for (int which = 0; which < 2; ++which) {
        const std::string& mode = which == 0 ? ends.first : ends.second;
        if (mode == "none") continue;
        const int end = which == 0 ? 0 : n - 1, neighbour = which == 0 ? 1 : n - 2;
        const Vector3 z = job.axis(end);
        Vector3 dir = across(job.origin(end) - job.origin(neighbour), z);
        if (!dir.unitize()) continue;
        const double w = job.stone(end).width;
        const double P = job.beadSize(w), h = job.beadHeight(w);
        if (mode == "two" || mode == "trail") {
            // The huge reach stands for no limit, as no stone lies beyond the end. If the pair is
            // refused, modes two and trail fall through to the single bead below.
            if (rb.beadAlong(end, dir, 1e18)) {
                if (mode == "trail") trail(job, end, dir, job.origin(end) + dir * (w / 2), 0);
                continue;
            }
        }
        bool placed = false;
        Point3 at;
        for (double size : {P, 0.85 * P}) {
            double d = w / 2 + size / 2 - job.look.bite;
            bool fits = rb.beadFits(job.origin(end) + dir * d, size, end);
            // Starts at the look's bite and pushes the bead inwards by 0.01 until it fits, with
            // its centre kept less than 0.05 inside the stone's edge. For width 2, size 0.5 and
            // bite 0.15, d runs from 1.1 down to about 0.96.
            while (!fits && d - 0.01 > w / 2 - 0.05) {
                d -= 0.01;
                fits = rb.beadFits(job.origin(end) + dir * d, size, end);
            }
            if (fits) {
                at = job.origin(end) + dir * d;
                job.place(at, {end}, cross(z, dir), size, h);
                placed = true;
                break;
            }
        }
        if (placed && mode == "trail") trail(job, end, dir, at, P);
    }
}

void closingPass(RowProngJob& job, int minProngs) {
    RowBeads& rb = job.beads;
    // Radians, about 150.5 degrees: a stone with a wider opening gets another bead even if it has
    // enough prongs.
    constexpr double kOpen = 2.626720524;
    for (int i = 0; i < job.count(); ++i) {
        const Stone& stone = job.stone(i);
        const double w = stone.width;
        const Vector3 z = job.axis(i);
        const double own = job.beadSize(w), height = job.beadHeight(w);
        // Adds at most three beads to a stone. The angles are gathered afresh in each pass, so a
        // bead placed for this stone or an earlier one counts.
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> angles;
            auto grip = [&](const Point3& at, double size) {
                if (w / 2 + size / 2 - rb.radialDistance(i, at) >= 0.08)
                    angles.push_back(RowBeads::beadAngleOn(stone, at));
            };
            for (const JewelryRun::Bead& b : rb.beads) grip(b.at, b.diameter);
            for (const StandingBead& b : job.standing) grip(b.at, b.diameter);
            if (angles.empty()) break;
            if (widestOpening(angles) <= kOpen && static_cast<int>(angles.size()) >= minProngs) break;
            std::sort(angles.begin(), angles.end());
            double widest = -1, middle = 0;
            for (std::size_t k = 0; k < angles.size(); ++k) {
                const double a = angles[k];
                // The last opening wraps round to the first angle, which needs the sorted order.
                // Beads at 0 and 90 degrees leave 270 open with its middle at 225; a single bead
                // leaves the full turn, with its middle opposite.
                const double b = k + 1 < angles.size() ? angles[k + 1] : angles.front() + 2 * std::numbers::pi;
                if (b - a > widest) {
                    widest = b - a;
                    middle = (a + b) / 2;
                }
            }
            Vector3 x = across(stone.frame * Vector3(1, 0, 0), z);
            if (!x.unitize()) break;
            const Vector3 y = cross(z, x);
            bool grew = false;
            for (double J : {own, 0.85 * own}) {
                if (grew || job.look.bite > job.cap + 1e-9) break;
                // Bite is the outer loop, so a shallow bead 30 degrees off the middle is preferred
                // to a deeper one in the middle.
                for (double I = job.look.bite; I <= job.cap + 1e-9 && !grew; I += 0.025)
                    for (double offset : {0.0, 15.0, -15.0, 30.0, -30.0}) {
                        const double theta = middle + offset * std::numbers::pi / 180;
                        const Vector3 d = x * std::cos(theta) + y * std::sin(theta);
                        const Point3 P = job.origin(i) + d * (w / 2 + J / 2 - I);
                        if (!rb.beadFits(P, J, i) || rb.deepestBite(P, J) > job.cap + 1e-9) continue;
                        bool crowded = false;
                        // Beads may stand up to 0.02 closer than the usual clearance here, so that
                        // an opening can still be closed in a tight spot.
                        for (const StandingBead& b : job.standing)
                            crowded = crowded || distance(P, b.at) < (J + b.diameter) / 2 + job.clearance - 0.02;
                        for (const JewelryRun::Bead& b : rb.beads)
                            crowded = crowded || distance(P, b.at) < (J + b.diameter) / 2 + job.clearance - 0.02;
                        if (crowded) continue;
                        if (job.place(P, {i}, cross(z, d), J, height)) {
                            grew = true;
                            break;
                        }
                    }
            }
            // Nothing was added, so another pass would meet the same beads and fail in the same
            // way.
            if (!grew) break;
        }
    }
}

}  // namespace gw::jewelry
