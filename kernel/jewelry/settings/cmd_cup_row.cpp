// cup_row: round stones of one size along a flat curve, each in a cup of
// its own, the cups tied by rails near their floors and by claws up their
// outsides, shared between neighbours where they meet; a stone on every
// sharp corner.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/base/plane.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/settings/cup_rows.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/sweeps.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr int kSamples = 4000;
// Stones per run when the row's metal is joined and cut in runs side by side.
constexpr std::size_t kStonesPerRun = 5;
// Sizes and places in a stone's own frame that differ by no more than this
// (mm) are the same: far below the solid kernel's precision, and far above
// the rounding of congruent stones' frames.
constexpr double kSameInFrame = 1e-9;
// The rail's axis stands this far plus its radius above a cup's floor.
constexpr double kRailFloor = 0.1;
// The smallest stone whose usual rail (0.35 mm) stays under the girdles of
// cups of the usual depth (0.55 of the stone).
constexpr double kSmallestRailedStone = (2 * 0.35 + kRailFloor) / 0.55;

double degreesBetween(const Vector3& a, const Vector3& b) {
    return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * 180 / std::numbers::pi;
}

// Sharp corners of the row curve, ascending and thinned.
std::vector<double> cornersOf(const RowCurve& curve, bool closed, double size) {
    const double L = curve.length();
    const double h = std::max(0.3 * size, 0.6);
    std::vector<double> at;
    std::vector<bool> sharp;
    for (long k = 0;; ++k) {
        const double t = (closed ? 0 : h) + 0.05 * static_cast<double>(k);
        if (closed ? !(t < L) : !(t < L - h)) break;
        Vector3 t0, t1;
        curve.pointAt(t - h, &t0);
        curve.pointAt(t + h, &t1);
        at.push_back(t);
        sharp.push_back(degreesBetween(t0, t1) >= 35);
    }
    const std::size_t n = at.size();
    std::vector<double> corners;
    if (n == 0) return corners;
    std::size_t start = 0;
    if (closed) {
        while (start < n && sharp[start]) ++start;
        if (start == n) return corners;
    }
    for (std::size_t k = 0; k < n;) {
        const std::size_t i = (start + k) % n;
        if (!sharp[i]) {
            ++k;
            continue;
        }
        // One run of sharp samples: its sharpest sample, then followed up
        // the rising bend in finer steps.
        double best = at[i], bestBend = curve.bendAt(at[i]);
        std::size_t j = k;
        while (j < n && sharp[(start + j) % n]) {
            const double s = at[(start + j) % n];
            const double bend = curve.bendAt(s);
            if (bend > bestBend) best = s, bestBend = bend;
            ++j;
        }
        for (double s = best - 0.05; s <= best + 0.05 + 1e-9; s += 0.005) {
            const double bend = curve.bendAt(s);
            if (bend > bestBend + 1e-12) best = s, bestBend = bend;
        }
        // A sharp corner bends as much all along the probes' reach round
        // it: the corner is the middle of that stretch, not its start.
        double last = best;
        for (double s = best + 0.005; s <= best + 0.25 && curve.bendAt(s) >= bestBend - 1e-9; s += 0.005) last = s;
        best = (best + last) / 2;
        corners.push_back(std::fmod(best + L, L));
        k = j;
    }
    std::sort(corners.begin(), corners.end());
    std::vector<double> kept;
    for (double c : corners)
        if (kept.empty() || c > kept.back() + size / 2) kept.push_back(c);
    if (closed && kept.size() >= 2 && kept.front() + L - kept.back() <= size / 2) kept.pop_back();
    return kept;
}

// The arc positions of a closed row with corners: each segment's stones at
// equal chords, the step after its last landing on the next corner.
std::vector<double> walkSegments(const RowCurve& row, const std::vector<double>& corners,
                                 const std::vector<double>& lengths, const std::vector<long>& counts) {
    const double L = row.length();
    std::vector<double> arcs;
    for (std::size_t j = 0; j < corners.size(); ++j) {
        std::vector<double> walk = row.spacingAlong(corners[j], corners[j] + lengths[j], static_cast<int>(counts[j]) + 1);
        walk.pop_back();
        for (double s : walk) arcs.push_back(std::fmod(s + L, L));
    }
    return arcs;
}

// The least distance between the centres of neighbouring stones of a
// closed row.
double closestNeighbours(const RowCurve& row, const std::vector<double>& arcs) {
    double least = std::numeric_limits<double>::infinity();
    const std::size_t n = arcs.size();
    for (std::size_t i = 0; n > 1 && i < n; ++i)
        least = std::min(least, distance(row.pointAt(arcs[i]), row.pointAt(arcs[(i + 1) % n])));
    return least;
}

}  // namespace

json cupRow(JewelryRun& run) {
    const json args = run.args.is_object() ? run.args : json::object();

    // 1-2. Curve, size and the numbers read before the layout.
    const std::string curveId = text(args, "curve", "");
    if (curveId.empty()) throw CommandError("missing 'curve' (a curve id)");
    const Curve* curve = Curve::cast(&run.requireObject(curveId));
    if (!curve) throw CommandError("object " + curveId + " is not a curve");
    const double size = cmd::numReq(args, "size");
    if (!(size >= 0.8 && size <= 20)) throw CommandError("'size' must be a stone width in mm (0.8-20)");
    const double gap = cmd::num(args, "gap", 0.05);
    const double wall = cmd::num(args, "wall", std::max(0.1 * size, 0.3));
    const double depth = cmd::num(args, "depth", 0.55 * size);
    const double claw = cmd::num(args, "claw", std::clamp(0.25 * size, 0.6, 1.2));
    const double bite = cmd::num(args, "bite", std::min(0.25 * claw + 0.05, 0.3));

    // 3. The curve's plane and the side the stones face.
    const Vector3 facing = vec(args, "normal", run.plane.zaxis);
    Vector3 n;
    if (curve->isLinear(0.01)) {
        // A straight row lies in every plane through it: the one facing the
        // asked side.
        Vector3 along = curve->pointAtEnd() - curve->pointAtStart();
        along.unitize();
        n = facing - along * dot(facing, along);
        if (!n.unitize()) n = along.perpendicular();
    } else {
        Plane plane;
        if (!curve->isPlanar(&plane, 0.01)) throw CommandError("cup_row needs a flat curve");
        n = plane.zaxis;
        n.unitize();
    }
    if (dot(n, facing) < 0) n = -n;

    // 4. The sampled curve.
    std::vector<Point3> samples;
    samples.reserve(kSamples + 1);
    const Interval domain = curve->domain();
    for (int i = 0; i <= kSamples; ++i)
        samples.push_back(curve->pointAt(domain.t0 + (domain.t1 - domain.t0) * (static_cast<double>(i) / kSamples)));
    const bool closed = curve->isClosed();
    const RowCurve row(samples, closed);
    const double L = row.length();

    // 5. Corners.
    const std::vector<double> corners = cornersOf(row, closed, size);

    // 6. Stone positions.
    const double r = size / 2, pitch = size + gap;
    std::vector<double> arcs;
    if (closed && corners.empty()) {
        const double count = std::max(1.0, std::floor(L / pitch + 1e-9));
        if (count > 100000) throw CommandError("the curve is too long for a row of " + fmt2(size) + " mm stones");
        const int k = static_cast<int>(count);
        for (int i = 0; i < k; ++i) arcs.push_back(i * L / k);
    } else if (closed) {
        const std::size_t m = corners.size();
        std::vector<double> lengths(m);
        for (std::size_t j = 0; j < m; ++j)
            lengths[j] = (j + 1 < m ? corners[j + 1] : corners[0] + L) - corners[j];
        // The segments' stone counts for a total, shared by their lengths.
        auto arcsFor = [&](double total) {
            std::vector<long> counts(m);
            long sum = 0;
            std::vector<double> remainder(m);
            for (std::size_t j = 0; j < m; ++j) {
                const double quota = lengths[j] * total / L;
                counts[j] = std::max(1L, static_cast<long>(std::floor(quota)));
                remainder[j] = quota - counts[j];
                sum += counts[j];
            }
            std::vector<std::size_t> order(m);
            for (std::size_t j = 0; j < m; ++j) order[j] = j;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
            for (std::size_t k = 0; sum < static_cast<long>(total); k = (k + 1) % m, ++sum) ++counts[order[k]];
            return walkSegments(row, corners, lengths, counts);
        };
        if (args.contains("count")) {
            const double asked = cmd::num(args, "count", 0);
            if (asked > 100000) throw CommandError("'count' must be at most 100000");
            const double total = std::max(static_cast<double>(m), std::trunc(asked));
            arcs = arcsFor(total);
            const double apart = closestNeighbours(row, arcs);
            // Stones closer than their own width cross at the girdle: no cup
            // or claw can hold both. The sampled curve's chords may fall
            // short of a whole width by far less than the tolerance.
            constexpr double kCrossing = 0.01;
            if (apart < size - kCrossing) {
                // The most that fits is found by counting up, as a longer
                // count only brings the stones closer.
                double most = 0;
                for (double n = static_cast<double>(m); n < total && n <= L / size + m; n += 1)
                    if (closestNeighbours(row, arcsFor(n)) >= size - kCrossing) most = n;
                std::string message = "'count' " + std::to_string(static_cast<long>(total)) + " puts the " +
                                      fmt2(size) + " mm stones " + fmt2(apart) + " mm apart, so they overlap; ";
                message += most > 0 ? "give at most " + std::to_string(static_cast<long>(most)) + " or smaller stones"
                                    : "give smaller stones";
                throw CommandError(message);
            }
        } else {
            std::vector<long> counts(m);
            for (std::size_t j = 0; j < m; ++j) {
                const double c = std::max(1.0, std::floor(lengths[j] / pitch + 1e-9));
                if (c > 100000) throw CommandError("the curve is too long for a row of " + fmt2(size) + " mm stones");
                counts[j] = static_cast<long>(c);
            }
            arcs = walkSegments(row, corners, lengths, counts);
        }
    } else {
        std::vector<double> anchors{r};
        for (double c : corners)
            if (r + pitch < c && c < L - r - pitch) anchors.push_back(c);
        anchors.push_back(L - r);
        for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
            const double a = anchors[k], b = anchors[k + 1];
            const double c = std::max(1.0, std::floor((b - a) / pitch + 1e-9));
            if (c > 100000) throw CommandError("the curve is too long for a row of " + fmt2(size) + " mm stones");
            const int count = static_cast<int>(c);
            for (int i = 0; i < count; ++i) arcs.push_back(a + (b - a) * i / count);
        }
        arcs.push_back(L - r);
    }
    if (arcs.size() < 2) throw CommandError("the curve is too short for a row of " + fmt2(size) + " mm stones");

    // 7. A dry run reports the positions.
    std::vector<Point3> centres;
    std::vector<Vector3> tangents;
    for (double s : arcs) {
        Vector3 t;
        centres.push_back(row.pointAt(s, &t));
        tangents.push_back(t);
    }
    if (cmd::flag(args, "dry_run", false)) {
        json stones = json::array();
        for (std::size_t i = 0; i < arcs.size(); ++i)
            stones.push_back({{"center", cmd::pointJ(centres[i])}, {"size", size}, {"arc", arcs[i]}});
        return json{{"ok", true},         {"command", run.name}, {"dry_run", true},
                    {"stones", stones},   {"corners", corners},  {"curve_length", L}};
    }

    // 8. Stones.
    const std::size_t count = arcs.size();
    std::vector<Stone> stones;
    Point3 centroid(0, 0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        stones.push_back(makeStone("round", 1.0, size, frameXform(centres[i], n, tangents[i]), "cup_row"));
        centroid += centres[i];
    }
    centroid /= static_cast<double>(count);

    // 9. Cup radii: neighbours that would barely touch overlap by 0.2.
    const double hole = cmd::num(args, "hole", 0.4 * r);
    const double rim = cmd::num(args, "rim", 0.05);
    const double R = r + rim;
    std::vector<double> radii(count, R);
    for (std::size_t i = 0; i < count; ++i) {
        double d = 1e300;
        for (std::size_t j = 0; j < count; ++j)
            if (j != i) d = std::min(d, distance(centres[i], centres[j]));
        if (d - 0.1 < 2 * R && 2 * R < d + 0.2) radii[i] = d / 2 + 0.1;
    }

    // 10. Cups and their cutters. Every stone's metal is built in the
    // stone's own frame (its centre at the origin, the row's up direction
    // along z, x along the row from the stone before it to the one after)
    // and placed rigidly, so stones whose pieces are alike in their frames
    // share one build: on a circle or a line of one size, nearly all.
    const GemCut* roundCut = gemCut("round", 1.0);
    const double girdle = roundCut ? roundCut->girdle : 0.03;
    const double crown = roundCut ? roundCut->crown : 0.16;
    const double z0 = -girdle * size, z1 = z0 - depth, zm = z1 + 0.45 * depth;
    const Point3 origin(0, 0, 0);
    const Vector3 up(0, 0, 1);
    std::vector<Xform> places(count), backs(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Point3& before = closed || i > 0 ? centres[(i + count - 1) % count] : centres[i];
        const Point3& after = closed || i + 1 < count ? centres[(i + 1) % count] : centres[i];
        Vector3 along = after - before;
        along = along - n * dot(along, n);
        if (!(along.length() > 1e-9)) along = tangents[i];
        places[i] = frameXform(centres[i], n, along);
        backs[i] = places[i].inverse();
    }
    // One cup per distinct radius.
    std::vector<std::pair<double, kernel::Shape>> cupsByRadius;
    auto cupOf = [&](double Ri) -> const kernel::Shape& {
        for (const auto& [radius, cup] : cupsByRadius)
            if (std::fabs(radius - Ri) <= kSameInFrame) return cup;
        const double b = std::min(hole + wall, Ri - 0.2);
        std::vector<Point3> profile{rowFramePoint(origin, up, hole / 2, z1), rowFramePoint(origin, up, b, z1)};
        for (int k = 1; k <= 8; ++k) {
            const double theta = k * 11.25 * std::numbers::pi / 180;
            profile.push_back(
                rowFramePoint(origin, up, b + (Ri - b) * std::sin(theta), z1 + (zm - z1) * (1 - std::cos(theta))));
        }
        profile.push_back(rowFramePoint(origin, up, Ri, z0));
        profile.push_back(rowFramePoint(origin, up, hole / 2, z0));
        profile.push_back(profile.front());
        const PolylineCurve outline(profile);
        cupsByRadius.emplace_back(Ri, kernel::revolve(kernel::fromGeometry(outline), origin, up, 0, 360, true));
        return cupsByRadius.back().second;
    };
    for (std::size_t i = 0; i < count; ++i) cupOf(radii[i]);
    const double zc = z0 - ((r - 0.12) - hole) / 1.16;
    const std::vector<kernel::Shape> seatCutters{
        kernel::cone(Plane(origin + up * zc, up), hole, r - 0.062, z0 - zc + 0.05),
        kernel::cylinder(Plane(origin + up * (z1 - 0.1), up), hole, zc - z1 + 0.15)};

    // 11. Claws and rails, tried at three claw angles until the metal is
    // one piece.
    const std::string outside = text(args, "outside", "own");
    if (outside != "own" && outside != "shared") throw CommandError("'outside' is own or shared");
    const double rho = claw / 2 + r - bite;
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
    for (std::size_t i = 0; i + 1 < count; ++i) gaps.push_back({i, i + 1});
    if (closed) gaps.push_back({count - 1, 0});
    CupClawRow clawRow;
    clawRow.N = up;
    clawRow.zGirdle = z0;
    clawRow.zFloor = z1;
    clawRow.hole = hole;
    clawRow.wall = wall;
    clawRow.claw = claw;
    clawRow.crownHeight = crown * size;
    bool railRead = false;
    double rail = 0;
    int shared = 0, own = 0;
    std::vector<std::unique_ptr<Brep>> breps;
    // What a stone's metal is made of, in its own frame: its cup's radius,
    // the points its claws reach for and the far ends of its rails.
    struct StoneMetal {
        double cupRadius = 0;
        std::vector<Point3> claws, rails;
    };
    auto alike = [](const StoneMetal& a, const StoneMetal& b) {
        constexpr double kSame = kSameInFrame;
        auto samePoints = [&](const std::vector<Point3>& p, const std::vector<Point3>& q) {
            if (p.size() != q.size()) return false;
            for (std::size_t k = 0; k < p.size(); ++k)
                if (!(std::fabs(p[k].x - q[k].x) <= kSame && std::fabs(p[k].y - q[k].y) <= kSame &&
                      std::fabs(p[k].z - q[k].z) <= kSame))
                    return false;
            return true;
        };
        return std::fabs(a.cupRadius - b.cupRadius) <= kSame && samePoints(a.claws, b.claws) && samePoints(a.rails, b.rails);
    };
    for (double alphaDegrees : {50.0, 44.0, 56.0}) {
        const double alpha = alphaDegrees * std::numbers::pi / 180;
        shared = own = 0;
        // The metal is gathered stone by stone (its cup, the claws made for
        // it, the rail to its next neighbour) so that each stone's pieces
        // are joined first and the row's joins come last.
        std::vector<StoneMetal> metal(count);
        for (std::size_t i = 0; i < count; ++i) metal[i].cupRadius = radii[i];
        auto clawOn = [&](const Point3& point, std::size_t stone) { metal[stone].claws.push_back(backs[stone] * point); };
        for (const auto& [i, j] : gaps) {
            Vector3 v = centres[j] - centres[i];
            v = v - n * dot(v, n);
            const double len = v.length();
            if (!(len > 0)) continue;
            const Vector3 u = v / len;
            Vector3 w = cross(n, u);
            w.unitize();
            const Point3 M = centres[i] + u * (len / 2);
            for (double sigma : {1.0, -1.0}) {
                const Vector3 s = w * sigma;
                const bool inner = dot(centroid - M, s) > 0;
                if ((inner || outside == "shared") && rho > len / 2) {
                    clawOn(M + s * std::sqrt(rho * rho - len * len / 4), i);
                    ++shared;
                    continue;
                }
                const Point3 q1 = centres[i] + (u * std::cos(alpha) + s * std::sin(alpha)) * rho;
                const Point3 q2 = centres[j] + (u * -std::cos(alpha) + s * std::sin(alpha)) * rho;
                if (distance(q1, q2) < 1.2 * claw) {
                    clawOn(M + s * std::sqrt(std::max(rho * rho - len * len / 4, 0.0)), i);
                    ++shared;
                } else {
                    clawOn(q1, i);
                    clawOn(q2, j);
                    own += 2;
                }
            }
        }
        if (!closed) {
            auto endClaw = [&](std::size_t end, std::size_t neighbour) {
                Vector3 d = centres[end] - centres[neighbour];
                d = d - n * dot(d, n);
                d.unitize();
                clawOn(centres[end] + d * rho, end);
            };
            endClaw(0, 1);
            endClaw(count - 1, count - 2);
            own += 2;
        }
        if (!railRead) {
            rail = cmd::num(args, "rail", std::max(0.12 * size, 0.35));
            railRead = true;
            // The rail stands on the cups' floors; where its top would rise
            // past the cups' depth it runs through the stones' girdles, and
            // the solid kernel can spin without end on what that leaves.
            if (rail > 0 && 2 * rail + kRailFloor > depth) {
                std::string message = "'size' " + fmt2(size) + " mm is too small for cups with a " + fmt2(rail) +
                                      " mm rail: the rail would run through the girdles (it needs a 'depth' of at " +
                                      "least " + fmt2(2 * rail + kRailFloor) + " mm); give ";
                if (!args.contains("rail") && !args.contains("depth"))
                    message += "a 'size' of at least " + fmt2(std::ceil(kSmallestRailedStone * 100) / 100);
                else
                    message += "a larger 'size', a deeper 'depth' or a thinner 'rail'";
                throw CommandError(message);
            }
        }
        for (const auto& [i, j] : gaps) metal[i].rails.push_back(backs[i] * centres[j]);

        // The stones' kinds: each distinct metal built once.
        std::vector<CupRowKind> kinds;
        std::vector<std::size_t> kindOf(count);
        std::vector<std::size_t> firstOfKind;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t k = 0;
            while (k < firstOfKind.size() && !alike(metal[firstOfKind[k]], metal[i])) ++k;
            kindOf[i] = k;
            if (k < firstOfKind.size()) continue;
            firstOfKind.push_back(i);
            CupRowKind kind;
            clawRow.cupRadii = {metal[i].cupRadius};
            for (const Point3& point : metal[i].claws) cupClaw(clawRow, point, origin, 0, kind.pieces);
            for (const Point3& end : metal[i].rails) {
                const LineCurve path(origin + up * (z1 + rail + kRailFloor), end + up * (z1 + rail + kRailFloor));
                kind.pieces.push_back(kernel::pipe(kernel::fromGeometry(path), rail, rail, true));
            }
            kind.pieces.push_back(cupOf(metal[i].cupRadius));
            kind.cutters = seatCutters;
            kinds.push_back(std::move(kind));
        }
        std::vector<CupRowStone> placedStones(count);
        for (std::size_t i = 0; i < count; ++i) placedStones[i] = {kindOf[i], places[i]};
        breps = kernel::toBreps(placedCupRowMetal(kinds, placedStones, kStonesPerRun),
                                kernel::NurbsRoad::QuadricsKeptFirst);
        if (breps.size() <= 1) break;
    }

    // 12. Into the model as one step.
    if (breps.empty()) throw CommandError("cup_row produced nothing");
    Model& model = run.model;
    model.begin(run.name);
    const int metalLayer = run.targetLayer("Metal", kMetalColour);
    json ids = json::array();
    for (std::unique_ptr<Brep>& brep : breps)
        ids.push_back(model.addObject(std::move(brep), namedAttributes(run, metalLayer, "Head")));
    const int gemsLayer = run.targetLayer("Gems", kGemsColour);
    json stoneIds = json::array();
    for (const Stone& stone : stones) stoneIds.push_back(run.addStone(stone, gemsLayer, ""));
    json result{{"command", run.name}, {"id", ids.front()},      {"ids", ids},
                {"stones", stoneIds},  {"count", count},         {"corners", corners.size()},
                {"claws_shared", shared}, {"claws_own", own},    {"pieces", ids.size()}};
    return model.commit(std::move(result));
}

}  // namespace gw::jewelry
