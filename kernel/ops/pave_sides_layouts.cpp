// The "hex" and "fill" layouts of pave_sides: each wall loop is unrolled into
// a plane (u along the wall, z up it), laid out there as circles and mapped
// back onto the wall, every circle a stone with a seat, held by shared beads.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/pave_sides_op.h"
#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/shared_prongs.h"

namespace gw {

using nlohmann::json;

namespace {

// Loops are sampled this finely before they are unrolled.
constexpr double kUnrollSpacing = 0.02;
// Free room along a hex row is searched in steps of this.
constexpr double kScanStep = 0.02;
// Most rows down one wall; only a wall hundreds of millimetres tall comes near.
constexpr int kMaxHexRows = 100000;
// Turns that differ by less than this (radians) are level: samples of a
// straight edge give normals equal but for rounding.
constexpr double kLevel = 1e-9;
// Points this close to the seam of an unrolled wall are on it.
constexpr double kSeam = 1e-3;

double angleBetween(const Vector2& a, const Vector2& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

std::size_t cyclic(std::size_t i, long t, std::size_t n) {
    const long ln = static_cast<long>(n);
    return static_cast<std::size_t>(((static_cast<long>(i) + t) % ln + ln) % ln);
}

// One stretch along which a hex row is spaced.
struct Run {
    double start = 0;
    double end = 0;
    bool anchored = false;
    double startTurn = 0;
    double endTurn = 0;
};

struct WallFrame {
    Point3 point;
    Vector3 normal;
    Vector3 tangent;
};

// One wall loop unrolled: u along the wall, measured `off` inside its
// surface, z up it.
class UnrolledWall {
public:
    UnrolledWall(const WallLoop& loop, LoopSample sample, const SidesInputs& in, bool hex)
        : loop_(loop), in_(in), hex_(hex), s2(std::move(sample)) {
        n = s2.points.size();
        delta = s2.length / static_cast<double>(n);
        const GemCut& C = *in.gem;
        const double off = loop.outer ? in.size * (in.girdleDepth + C.girdle) : 0;
        D = (C.girdle + C.pavilion + in.girdleDepth) * in.size + 0.1;
        std::vector<Point2> q(n);
        for (std::size_t i = 0; i < n; ++i) q[i] = s2.points[i] - s2.normals[i] * off;
        U.assign(n, 0);
        for (std::size_t i = 1; i < n; ++i) U[i] = U[i - 1] + distance(q[i - 1], q[i]);
        L = U[n - 1] + distance(q[n - 1], q[0]);
    }

    // Usable bottom at sample i; the fill layout keeps 0.15 mm of metal
    // between a seat and the finger hole.
    double bottomAt(std::size_t i) const {
        const double x = s2.points[i].x;
        double z = wallBottomAtX(loop_, x);
        if (!hex_ && loop_.conformRadius > 0) {
            const double nx = s2.normals[i].x;
            for (const double f : {0.25, 0.5, 0.75, 1.0})
                z = std::max(z, wallBottomAtX(loop_, x - f * D * nx) + 0.15);
        }
        return z;
    }

    // The wall in the unrolled plane, its bottom raised by `raise`, cut to
    // the asked height band.
    Region region(double raise) const {
        Loop2 poly;
        poly.reserve(2 * n + 2);
        for (std::size_t i = 0; i < n; ++i) poly.push_back(Point2{U[i], loop_.top});
        poly.push_back(Point2{L, loop_.top});
        poly.push_back(Point2{L, raise + bottomAt(0)});
        for (std::size_t i = n; i-- > 0;) poly.push_back(Point2{U[i], raise + bottomAt(i)});
        Region wall = regionFromPaths({poly}, false);
        if (in_.fromTopGiven || in_.toTopGiven) {
            const double from = in_.fromTopGiven ? in_.fromTop : 0;
            const double b = in_.toTopGiven ? loop_.top - in_.toTop : loop_.z - 1;
            const double t = loop_.top - from;
            const Region band = regionFromPaths({{{-1, b}, {L + 1, b}, {L + 1, t}, {-1, t}}}, false);
            wall = intersectRegions(wall, band);
        }
        return wall;
    }

    WallFrame frameAt(double u) const {
        u = std::clamp(u, 0.0, L);
        std::size_t i = static_cast<std::size_t>(std::upper_bound(U.begin(), U.end(), u) - U.begin());
        i = std::min(i, n - 1);
        const std::size_t i0 = i > 0 ? i - 1 : 0;
        const double t = U[i] > U[i0] ? (u - U[i0]) / (U[i] - U[i0]) : 0;
        const Point2 p = s2.points[i0] + (s2.points[i] - s2.points[i0]) * t;
        const Vector2 nrm = s2.normals[i0].unitized();
        return {Point3{p.x, p.y, 0}, Vector3{nrm.x, nrm.y, 0}, Vector3{-nrm.y, nrm.x, 0}};
    }

    double wrap(double u) const {
        double w = std::fmod(u, L);
        if (w < 0) w += L;
        return w;
    }

    // Cyclic distance along the closed wall.
    double alongDistance(double a, double b) const {
        const double du = std::abs(a - b);
        return std::min(du, L - du);
    }

    const WallLoop& loop_;
    const SidesInputs& in_;
    bool hex_;
    LoopSample s2;
    std::size_t n = 0;
    double delta = 0;
    std::vector<double> U;
    double L = 0;
    double D = 0;
};

struct Corner {
    double u = 0;
    double turn = 0;
};

// Rectangles of the unrolled wall, 5 samples by 0.1 mm, whose places lie
// buried in the ring shank the wall's head was conformed to.
Loops2 shankCells(const WallLoop& loop, const UnrolledWall& w) {
    Loops2 cells;
    if (loop.shank == nullptr || !(loop.z < loop.top)) return cells;
    const long steps = static_cast<long>(std::ceil((loop.top - loop.z) / 0.1 - 1e-9));
    for (std::size_t i = 0; i < w.n; i += 5) {
        const std::size_t j = std::min(i + 5, w.n - 1);
        const Point2& p = w.s2.points[i];
        for (long k = 0; k < steps; ++k) {
            const double z = loop.z + 0.1 * static_cast<double>(k);
            if (!buriedInShank(loop, p.x, p.y, z + 0.05)) continue;
            cells.push_back({{w.U[i], z}, {w.U[j] + 0.001, z}, {w.U[j] + 0.001, z + 0.1}, {w.U[i], z + 0.1}});
        }
    }
    return cells;
}

std::vector<Corner> findCorners(const UnrolledWall& w, double theta, json& cornersLog) {
    const std::size_t n = w.n;
    const long m = static_cast<long>(std::round(0.3 / w.delta));
    const long w1 = std::max(m, 1L);
    const long w2 = std::max(w1, static_cast<long>(std::round((w.in_.size / 2) / w.delta)));
    const std::vector<Vector2>& nrm = w.s2.normals;
    std::vector<double> A(n);
    for (std::size_t i = 0; i < n; ++i) A[i] = angleBetween(nrm[cyclic(i, -w1, n)], nrm[cyclic(i, w1, n)]);
    std::vector<Corner> corners;
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(A[i] > theta)) continue;
        bool peak = true;
        for (long k = 1; peak && k <= std::max(m, 1L); ++k)
            peak = A[cyclic(i, k, n)] <= A[i] + kLevel && A[cyclic(i, -k, n)] < A[i] - kLevel;
        if (!peak) continue;
        // A sharp corner turns the same over a level stretch of samples
        // either side of it; the corner is the middle of that stretch, not
        // its first sample, which lies w1 samples short of it.
        std::size_t level = 1;
        while (level < n && std::abs(A[cyclic(i, static_cast<long>(level), n)] - A[i]) <= kLevel) ++level;
        const std::size_t c = cyclic(i, static_cast<long>(level / 2), n);
        found.push_back(c);
    }
    // A level stretch across the seam puts its corner back at the start.
    std::sort(found.begin(), found.end());
    for (const std::size_t c : found) {
        const double turn = std::max(A[c], angleBetween(nrm[cyclic(c, -w2, n)], nrm[cyclic(c, w2, n)]));
        corners.push_back({w.U[c], turn});
        const Point2& p = w.s2.points[c];
        cornersLog.push_back({{"at", json::array({roundDecimals(p.x, 2), roundDecimals(p.y, 2)})},
                              {"turn_deg", std::lround(turn * 180 / std::numbers::pi)}});
    }
    return corners;
}

// The circles of one loop's layout and the tests a new one must pass.
struct Layout {
    const UnrolledWall& wall;
    double gap;
    std::vector<Circle2> circles;

    bool fits(const EdgeGridContains& inside, double u, double z, double rho) const {
        for (int q = 0; q < 16; ++q) {
            const double phi = q * 2 * std::numbers::pi / 16;
            const double w = wall.wrap(u + rho * std::cos(phi)), y = z + rho * std::sin(phi);
            // The unrolled wall's ends lie on the polygon engine's grid, a
            // hair short of 0 and L; a point wrapped onto the seam is tried
            // at its twin across it as well.
            const bool in = inside(w, y) || (w > wall.L - kSeam && inside(w - wall.L, y)) ||
                            (w < kSeam && inside(w + wall.L, y));
            if (!in) return false;
        }
        return true;
    }

    bool clashes(double u, double z, double rho) const {
        u = wall.wrap(u);
        for (const Circle2& c : circles)
            if (std::hypot(wall.alongDistance(u, c.x), z - c.y) < rho + c.r + gap - 1e-6) return true;
        return false;
    }

    // Keeps the circle when it fits and clashes with nothing laid so far.
    void offer(const EdgeGridContains& inside, double u, double z, double r, double rho) {
        if (fits(inside, u, z, rho) && !clashes(u, z, r)) circles.push_back({wall.wrap(u), z, r});
    }
};

double setBack(double share, double turn) {
    const double c = turn < 0 ? 1.0 : std::cos(std::min(turn, 2.8) / 2);
    return share / std::max(c, 0.35);
}

// Staggered rows down the wall, with corner-column bead places.
void hexLayout(const UnrolledWall& w, const std::vector<Corner>& corners, const Region& Rh, Layout& lay,
               std::vector<Point2>& columnPoints) {
    const SidesInputs& in = w.in_;
    const WallLoop& loop = w.loop_;
    const double size = in.size;
    const double P = size + in.gap;
    const double L = w.L;

    std::vector<Run> runs;
    if (!corners.empty()) {
        for (std::size_t c = 0; c < corners.size(); ++c) {
            const bool last = c + 1 == corners.size();
            const Corner& next = last ? corners[0] : corners[c + 1];
            runs.push_back({corners[c].u, last ? next.u + L : next.u, true, corners[c].turn, next.turn});
        }
    } else {
        runs.push_back({0, L, false, 0, 0});
    }

    const double zT = loop.top - (in.fromTopGiven ? in.fromTop : 0);
    const double h = P * std::sqrt(3.0) / 2;
    const double F = std::max(loop.z + in.marginBottom, in.toTopGiven ? loop.top - in.toTop + in.margin : -1e9);
    const double rho = size / 2 + in.margin - 0.02;
    const EdgeGridContains inside(Rh);

    std::vector<double> rowZ;
    for (int r = 0; r < kMaxHexRows; ++r) {
        const double zr = zT - in.margin - size / 2 - r * h;
        if (!(zr - size / 2 >= F)) break;
        rowZ.push_back(zr);
        const bool even = r % 2 == 0;

        for (const Run& run : runs) {
            if (run.anchored) {
                const double a = run.start + setBack(P / 2, run.startTurn);
                const double b = run.end - setBack(P / 2, run.endTurn);
                const double span = b - a;
                if (span < -1e-9) continue;
                const long k = static_cast<long>(std::floor(span / P + 1e-9));
                const double step = k >= 1 ? span / static_cast<double>(k) : P;
                if (k == 0) {
                    if (even) lay.offer(inside, (a + b) / 2, zr, size / 2, rho);
                    continue;
                }
                if (even)
                    for (long i = 0; i <= k; ++i) lay.offer(inside, a + i * step, zr, size / 2, rho);
                else
                    for (long i = 0; i < k; ++i) lay.offer(inside, a + step / 2 + i * step, zr, size / 2, rho);
            } else {
                const long k = static_cast<long>(std::floor(L / P));
                if (k < 1) continue;
                const double o = even ? 0 : P / 2;
                for (long i = 0; i < k; ++i)
                    lay.offer(inside, o + L * static_cast<double>(i) / static_cast<double>(k), zr, size / 2, rho);
            }
        }

        for (const double f : in.fillSizes) {
            const double pitch = in.gap + f;
            const double fillRho = in.margin + f / 2 - 0.02;
            for (const double height : {zr, zr - h / 2}) {
                if (height - f / 2 < F) continue;
                for (const Run& run : runs) {
                    double a = 0, b = L;
                    if (run.anchored) {
                        a = run.start + setBack(pitch / 2, run.startTurn);
                        b = run.end - setBack(pitch / 2, run.endTurn);
                    }
                    std::vector<std::pair<double, double>> free;
                    if (a <= b + 1e-9) {
                        bool open = false;
                        double s = 0, e = 0;
                        for (long idx = 0;; ++idx) {
                            const double u = a + static_cast<double>(idx) * kScanStep;
                            if (u > b + 1e-9) break;
                            if (lay.fits(inside, u, height, fillRho) && !lay.clashes(u, height, f / 2)) {
                                if (!open) s = u;
                                open = true;
                                e = u;
                            } else if (open) {
                                free.push_back({s, e});
                                open = false;
                            }
                        }
                        if (open) free.push_back({s, b});
                    }
                    for (const auto& [s, e] : free) {
                        const long g = static_cast<long>(std::floor((e - s) / pitch + 1e-9));
                        if (g == 0) {
                            lay.offer(inside, (s + e) / 2, height, f / 2, fillRho);
                            continue;
                        }
                        const double first = s + ((e - s) - static_cast<double>(g) * pitch) / 2;
                        for (long i = 0; i <= g; ++i) lay.offer(inside, first + i * pitch, height, f / 2, fillRho);
                    }
                }
            }
        }
    }

    if (!corners.empty() && !rowZ.empty()) {
        for (const Corner& c : corners) {
            columnPoints.push_back({c.u, rowZ[0] + h / 2});
            columnPoints.push_back({c.u, rowZ[0] - h / 2});
            for (std::size_t r = 1; r < rowZ.size(); ++r) columnPoints.push_back({c.u, rowZ[r] - h / 2});
        }
    }
}

// The fill layout's notes about resized rows, passed on as the op's own.
void passFitNotes(BuildCtx& ctx, const PaveResult& result, const SidesInputs& in) {
    for (const std::string& note : result.notes) {
        if (note.rfind("row sizes fitted", 0) != 0) continue;
        const std::size_t colon = note.find(':');
        const std::size_t from = colon == std::string::npos ? 1 : colon + 2;
        const std::string tail = from < note.size() ? note.substr(from) : std::string();
        const std::string message = "fit_rows changed the stone size on part of the wall (" + tail + ")";
        if (in.fitRowsKey)
            ctx.log.push_back({{"op", ctx.currentOp}, {"note", message}});
        else
            ctx.warn(ctx.currentOp + ": " + message + "; set \"fit_rows\": false to keep " + fmt(in.size) +
                     " mm, or true to accept it quietly");
    }
}

struct Tally {
    std::size_t tried = 0;
    std::size_t placed = 0;
    std::map<std::string, std::int32_t> blockers;
};

// Gives each stone of the wall that its beads leave short of grips (the
// top stones beside a corner, where the corner column stands off the row)
// beads in the middle of its widest opening, each as far out as gives the
// least bite, while the wall has room for them: judged and placed as the
// build's validation and the casting checks measure beads.
void holdShortStones(BuildCtx& ctx, const UnrolledWall& w, const Region& wall, double top,
                     const std::vector<std::size_t>& stones, const std::vector<Circle2>& circles, double d,
                     const ProngParams& rules, const std::string& id) {
    const double leastBite = ProngParams{}.minBite;
    std::vector<Prong> own;
    for (const Prong& p : ctx.doc.prongs)
        if (p.op == id) own.push_back(p);
    for (std::size_t k = 0; k < stones.size(); ++k) {
        const Stone stone = ctx.doc.stones[stones[k]];
        const Circle2& c = circles[k];
        std::vector<double> angles = prongGripAngles(stone, own);
        for (int tries = 0; !gripsHold(angles) && tries < 3; ++tries) {
            const double middle = widestOpeningMiddle(angles);
            const Vector3 toward = stone.frame.apply(Vector3{std::cos(middle), std::sin(middle), 0});
            const Vector3 along = (w.frameAt(c.x + 0.01).point - w.frameAt(c.x - 0.01).point).unitized();
            const double du = dot(toward, along), dz = toward.z;
            const double len = std::hypot(du, dz);
            if (!(len > 1e-9)) break;
            const auto footAt = [&](double m, Point2& uv, Point3& foot, Vector3& normal) {
                uv = Point2{c.x + du / len * m, c.y + dz / len * m};
                const WallFrame f = w.frameAt(w.wrap(uv.x));
                foot = Point3{f.point.x, f.point.y, uv.y};
                normal = f.normal;
            };
            const auto biteAt = [&](double m) {
                Point2 uv;
                Point3 foot;
                Vector3 normal;
                footAt(m, uv, foot, normal);
                double reach = -1;
                Vector3 r;
                if (!beadReachOver(stone, foot, normal, d, rules.height, rules.embed, reach, r)) return 1e9;
                return reach;
            };
            double lo = c.r / 2, hi = c.r + d;
            if (!(biteAt(lo) >= leastBite)) break;
            for (int step = 0; step < 40; ++step) {
                const double m = (lo + hi) / 2;
                (biteAt(m) >= leastBite ? lo : hi) = m;
            }
            Point2 uv;
            Point3 foot;
            Vector3 normal;
            footAt(lo, uv, foot, normal);
            // A bead stays on the wall, below its top by a third of itself
            // as the corner columns' beads do, and off the other stones.
            if (uv.y > top - 0.3 * d || !regionContains(wall, w.wrap(uv.x), uv.y)) break;
            bool onStone = false;
            for (std::size_t j = 0; j < circles.size() && !onStone; ++j)
                onStone = j != k && std::hypot(w.alongDistance(w.wrap(uv.x), circles[j].x), uv.y - circles[j].y) <
                                        circles[j].r;
            if (onStone) break;
            addProng(ctx, foot, normal, d, rules.height, rules.embed, id);
            own.push_back(ctx.doc.prongs.back());
            angles = prongGripAngles(stone, own);
        }
    }
}

}  // namespace

bool paveSidesUnrolled(BuildCtx& ctx, Entity& entity, const std::vector<WallLoop>& walls,
                       const SidesInputs& in) {
    const std::string id = ctx.currentOp;
    const bool hex = in.layout == "hex";
    const GemCut& C = *in.gem;
    const double gd = in.girdleDepth;
    Tally tally;
    json cornersLog = json::array();

    for (const WallLoop& loop : walls) {
        if (!in.allLoops && !loop.outer) continue;
        const LoopSample S = sampleLoop(loop.points, kUnrollSpacing);
        const std::size_t ns = S.points.size();
        if (ns < 8) continue;
        // Start at the sharpest corner, so that no corner is split by the seam.
        std::size_t sharpest = 0;
        double turnMax = -1;
        for (std::size_t i = 0; i < ns; ++i) {
            const double a = angleBetween(S.normals[cyclic(i, -5, ns)], S.normals[cyclic(i, 5, ns)]);
            if (a > turnMax) {
                turnMax = a;
                sharpest = i;
            }
        }
        LoopSample S2 = sampleLoop(rotateLoop(S.points, static_cast<int>(sharpest)), kUnrollSpacing);
        if (S2.points.size() < 8) continue;
        const UnrolledWall w(loop, std::move(S2), in, hex);

        Region R0 = w.region(0);
        const std::vector<Corner> corners = findCorners(w, in.cornerAngle, cornersLog);

        // The stones a packed layout could hold on the wall, with any
        // overhang the margins allow, before it is laid out.
        const double P = in.size + in.gap;
        const double reach = 2 * std::max({-in.margin, -in.marginBottom, 0.0});
        const double planned = (w.L + reach) * (loop.top - loop.z + reach) / (P * P * std::sqrt(3.0) / 2) + 1;
        if (!stoneBudgetAllows(ctx, planned)) return false;

        // Where a conformed head's wall runs inside the ring's band, no
        // stone or bead goes.
        const Loops2 cells = shankCells(loop, w);
        Layout lay{w, in.gap, {}};
        std::vector<Point2> columnPoints;
        if (hex) {
            Region Rh = w.region(in.marginBottom - in.margin);
            if (!cells.empty()) {
                const Region blocked = regionFromPaths(cells, false);
                Rh = differenceRegions(Rh, blocked);
                R0 = differenceRegions(R0, blocked);
            }
            hexLayout(w, corners, Rh, lay, columnPoints);
        } else {
            if (!corners.empty() || !cells.empty()) {
                Loops2 cuts = cells;
                for (const Corner& c : corners)
                    cuts.push_back({{c.u - 0.05, loop.z - 1}, {c.u + 0.05, loop.z - 1}, {c.u + 0.05, loop.top + 1},
                                    {c.u - 0.05, loop.top + 1}});
                R0 = differenceRegions(R0, regionFromPaths(cuts, false));
            }
            PaveParams params;
            params.size = in.size;
            params.fillSizes = in.fillSizes;
            params.gap = in.gap;
            params.margin = in.margin;
            params.outlineRowCount = 1;
            params.fitRows = in.fitRows;
            const PaveResult result = paveRegion(R0, params);
            lay.circles = result.stones;
            passFitNotes(ctx, result, in);
        }

        // Stones: each circle at its place on the wall, unless a stone
        // already in the document is in the way.
        std::vector<Circle2> placed;
        std::vector<std::size_t> placedAt;
        for (const Circle2& c : lay.circles) {
            const double d = 2 * c.r;
            const WallFrame f = w.frameAt(c.x);
            const Point3 G{f.point.x - f.normal.x * gd * d, f.point.y - f.normal.y * gd * d, c.y};
            const Stone stone = makeStone(in.cut, in.ratio, d, frameXform(G, f.normal, Vector3{0, 0, 1}), id);
            ++tally.tried;
            if (const auto hit = firstClash(ctx.doc.stones, stone)) {
                ++tally.blockers[ctx.doc.stones[*hit].op];
                continue;
            }
            placedAt.push_back(ctx.doc.stones.size());
            addStone(ctx, entity, stone);
            addSeat(ctx, stone, in.seat, gd * d, -((C.girdle + C.pavilion) * d + 0.4), id);
            placed.push_back(c);
            ++tally.placed;
        }

        if (in.prongStyle == "none" || placed.empty()) continue;
        double mean = 0;
        const ProngParams rules = beadRules(in.prongs, placed, in.gap, -gd, &mean);
        std::string why;
        std::vector<Prong2> beads = sharedProngs(placed, R0, rules, &why);
        if (!why.empty()) ctx.warn(id + ": no prongs placed (" + why + ")");

        if (hex && !columnPoints.empty()) {
            const double dp = rules.diameter > 0 ? rules.diameter : mean * rules.ratio;
            const double dc = std::max(dp, 0.5);
            std::erase_if(beads, [&](const Prong2& b) {
                for (const Corner& c : corners)
                    if (w.alongDistance(w.wrap(b.x), c.u) < in.size / 2) return true;
                return false;
            });
            for (const Point2& p : columnPoints) {
                bool held = false;
                for (const Circle2& c : placed)
                    if (w.alongDistance(p.x, c.x) < 1.3 * in.size && std::abs(p.y - c.y) < 0.8 * in.size) {
                        held = true;
                        break;
                    }
                if (!held) continue;
                const double zc = std::min(loop.top - 0.3 * dc, p.y);
                if (!regionContains(R0, p.x, zc)) continue;
                Prong2 bead;
                bead.x = p.x;
                bead.y = zc;
                bead.d = dc;
                bead.count = 2;
                beads.push_back(bead);
            }
        }
        for (const Prong2& b : beads) {
            const WallFrame f = w.frameAt(b.x);
            addProng(ctx, Point3{f.point.x, f.point.y, b.y}, f.normal, b.d, rules.height, rules.embed, id);
        }
        if (hex) {
            const double dp = rules.diameter > 0 ? rules.diameter : mean * rules.ratio;
            holdShortStones(ctx, w, R0, loop.top, placedAt, placed, std::max(dp, 0.5), rules, id);
        }
    }

    warnBlocked(ctx, tally.tried - tally.placed, tally.tried, tally.blockers);
    if (tally.placed == 0) ctx.warn(id + ": no stones fit on the walls of " + in.of);
    json record = {{"op", id}, {"stones", tally.placed}, {"layout", hex ? "hex" : "fill"}};
    if (hex) record["corners"] = cornersLog;
    ctx.log.push_back(std::move(record));
    entity.kind = "stones";
    return true;
}

}  // namespace gw
