#include "kernel/ops/stones_along_op.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/ops/op_stones.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/setting_records.h"
#include "kernel/stones/single_prongs.h"

namespace gw {

using nlohmann::json;

namespace {

// The reach over the girdle a bead added to close an opening aims for,
// clear of the 0.1 mm a grip needs.
const double kLeastBite = ProngParams{}.minBite;

// Paths are sampled this finely and walked in steps of half of it.
constexpr double kSampleStep = 0.02;
constexpr double kWalkStep = 0.01;
// A loop longer than this is no piece of jewellery; walking it at the step
// above would take minutes.
constexpr double kMaxPathLength = 2000;
// Most stones one op may set, counted before any loop is walked.
constexpr double kMaxStones = 5000;
// Most refits of one loop (one stone fewer each); only a path folded on
// itself many times comes near it.
constexpr int kMaxRefits = 400;

struct AlongInputs : SettingInputs {
    std::string on;
    std::string cut;
    double ratio = 0;
    const GemCut* gem = nullptr;
    double size = 0;
    double across = 0;  // A: the stone's extent across the path
    double along = 0;   // B: its extent along the path
    double pitch = 0;   // p: centre to centre without a count
    bool turned = false;
    bool insetGiven = false;
    double inset = 0;
    int asked = 0;
    bool allLoops = false;
    bool anchored = false;
    Point2 anchor;
};

bool readInputs(BuildCtx& ctx, Params& params, AlongInputs& in) {
    in.gem = readGemCut(ctx, params, in.cut, in.ratio);
    if (in.gem == nullptr) return false;
    in.size = params.num("size");
    if (std::string e = numberProblem("size", in.size, 0, true); !e.empty()) return failOp(ctx, e);
    double gap = params.num("gap");
    if (std::string e = numberProblem("gap", gap); !e.empty()) return failOp(ctx, e);
    gap = std::max(gap, 0.0);  // negative gaps read as touching stones
    in.turned = params.str("orient", "along") == "across";

    const double r = in.gem->ratio;
    in.across = in.turned ? in.size * r : in.size;
    in.along = in.turned ? in.size : in.size * r;
    in.pitch = in.along + gap;
    return true;
}

// Everything read after the region is known, in the order the op uses it.
bool readRest(BuildCtx& ctx, Params& params, AlongInputs& in) {
    in.insetGiven = params.has("inset");
    if (in.insetGiven) {
        in.inset = params.num("inset");
        if (std::string e = numberProblem("inset", in.inset); !e.empty()) return failOp(ctx, e);
    } else {
        const double margin = params.num("margin");
        if (std::string e = numberProblem("margin", margin); !e.empty()) return failOp(ctx, e);
        in.inset = margin + in.across / 2;
    }
    const double count = params.num("count");
    if (std::string e = numberProblem("count", count); !e.empty()) return failOp(ctx, e);
    if (count > kMaxStones)
        return failOp(ctx, "'count' must be " + fmt(kMaxStones) + " or less");
    in.asked = static_cast<int>(std::max(std::trunc(count), 0.0));
    in.allLoops = params.str("loops", "outer") == "all";
    if (params.has("anchor")) {
        in.anchor = params.point("anchor");
        if (!std::isfinite(in.anchor.x) || !std::isfinite(in.anchor.y))
            return failOp(ctx, "'anchor' must be finite numbers");
        in.anchored = true;
    }
    return readSetting(ctx, params, in, {"ratio", "diameter", "height_ratio", "embed", "count"}, {"to_z"});
}

// Index of the sample point nearest `q`, the first of equal ones; the
// points are searched outwards from q's place in an order sorted by x.
class NearestPoint {
public:
    explicit NearestPoint(const std::vector<Point2>& points) : points_(points) {
        order_.resize(points.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return points_[a].x != points_[b].x ? points_[a].x < points_[b].x : a < b;
        });
    }

    std::size_t find(const Point2& q) const {
        const auto start = std::lower_bound(order_.begin(), order_.end(), q.x,
                                            [&](std::size_t i, double x) { return points_[i].x < x; });
        double best = INFINITY;
        std::size_t bestIndex = 0;
        auto offer = [&](std::size_t i) {
            const double d = (points_[i] - q).lengthSquared();
            if (d < best || (d == best && i < bestIndex)) {
                best = d;
                bestIndex = i;
            }
        };
        for (auto it = start; it != order_.end(); ++it) {
            const double dx = points_[*it].x - q.x;
            if (dx * dx > best) break;
            offer(*it);
        }
        for (auto it = start; it != order_.begin();) {
            --it;
            const double dx = q.x - points_[*it].x;
            if (dx * dx > best) break;
            offer(*it);
        }
        return bestIndex;
    }

private:
    const std::vector<Point2>& points_;
    std::vector<std::size_t> order_;
};

// The line midway between a band's outline and its one hole.
Loop2 midLine(const Island& island) {
    const LoopSample outer = sampleLoop(island.outer, kSampleStep);
    const LoopSample hole = sampleLoop(island.holes[0], kSampleStep);
    Loop2 mid;
    if (outer.points.empty() || hole.points.empty()) return mid;
    const NearestPoint nearest(hole.points);
    for (std::size_t k = 0; k < outer.points.size(); k += 2) {
        const Point2& o = outer.points[k];
        const Point2& h = hole.points[nearest.find(o)];
        mid.push_back(Point2{(o.x + h.x) / 2, (o.y + h.y) / 2});
    }
    return mid;
}

// Arc length of the loop point that pins one stone: nearest the anchor, or
// the sharpest turn (normals ten samples either side compared).
double anchorArc(const LoopSample& sample, const AlongInputs& in) {
    const std::size_t n = sample.points.size();
    if (n == 0) return 0;
    std::size_t best = 0;
    if (in.anchored) {
        double nearest = INFINITY;
        for (std::size_t k = 0; k < n; ++k) {
            const double d = (sample.points[k] - in.anchor).lengthSquared();
            if (d < nearest) {
                nearest = d;
                best = k;
            }
        }
        return sample.along[best];
    }
    double sharpest = -1;
    for (std::size_t k = 0; k < n; ++k) {
        const Vector2& a = sample.normals[(k + n - (10 % n)) % n];
        const Vector2& b = sample.normals[(k + 10) % n];
        const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
        if (angle > sharpest) {
            sharpest = angle;
            best = k;
        }
    }
    return sample.along[best];
}

// n points round the loop from arc length s0, each at straight distance d
// from the one before; the distance from the last back to the first, or -1
// when the walk goes past a full turn.
double chordWalk(const LoopSample& sample, double s0, double d, int n, std::vector<Point2>& out) {
    const double turn = sample.length;
    out.clear();
    double a = s0;
    out.push_back(samplePointAt(sample, a));
    for (int k = 1; k < n; ++k) {
        const Point2 q = out.back();
        if (d > 0) {
            while (distance(samplePointAt(sample, a), q) < d) {
                a += kWalkStep;
                if (a - s0 > turn) return -1;
            }
            double lo = a - kWalkStep, hi = a;
            for (int i = 0; i < 20; ++i) {
                const double mid = (lo + hi) / 2;
                (distance(samplePointAt(sample, mid), q) < d ? lo : hi) = mid;
            }
            a = hi;
        }
        out.push_back(samplePointAt(sample, a));
    }
    if (s0 + turn < a) return -1;
    return distance(out.back(), out.front());
}

// The most stones a loop of this length can take: the asked count, else as
// many pitches as fit, and never more than touching stones allow.
double mostStones(double length, const AlongInputs& in) {
    const double fit = in.asked >= 1 ? in.asked : std::floor(length / in.pitch + 1e-9);
    return std::min(fit, std::floor(length / in.along) + 1);
}

struct Kept {
    Point2 centre;
    Vector2 direction;
    std::size_t stone = 0;  // its index among the document's stones
};

struct Tally {
    std::size_t attempted = 0;
    std::size_t placed = 0;
    std::size_t prongs = 0;
    std::map<std::string, std::int32_t> blockers;
    bool warnedShort = false;
    bool warnedLong = false;
    bool warnedStuck = false;
    // An inset took most of an island: its own outline, shrunk by the inset
    // and grown back, keeps less than half its area.
    bool narrowed = false;
};

// The share of a region an inset leaves to follow: the region shrunk by the
// inset and grown back again, against the region. A band little wider than
// twice the inset keeps only slivers at its corners.
double keptShare(const Region& whole, const Region& shrunk, double inset) {
    const double area = std::abs(whole.area());
    if (!(area > 0)) return 1;
    return std::abs(offsetRegion(shrunk, inset, "round").area()) / area;
}

}  // namespace

ProngFlush::ProngFlush(std::function<void()> flush)
    : flush_(std::move(flush)), unwinding_(std::uncaught_exceptions()) {}

ProngFlush::~ProngFlush() {
    if (done_ || std::uncaught_exceptions() > unwinding_) return;
    try {
        close();
    } catch (...) {
        // A destructor must not throw; close() called by the pass reports.
    }
}

void ProngFlush::close() {
    if (done_) return;
    done_ = true;
    if (flush_) flush_();
}

Point2 samplePointAt(const LoopSample& sample, double s) {
    if (sample.points.empty()) return {};
    const std::vector<double>& arc = sample.along;
    const double turn = sample.length;
    if (arc.empty() || arc.size() != sample.points.size() || !(turn > 0) || !std::isfinite(s))
        return sample.points.front();
    s = std::fmod(turn + std::fmod(s, turn), turn);
    const std::size_t next =
        static_cast<std::size_t>(std::upper_bound(arc.begin(), arc.end(), s) - arc.begin());
    const std::size_t prev = next == 0 ? 0 : next - 1;
    const Point2& a = sample.points[prev];
    const bool wraps = next >= arc.size();
    const Point2& b = wraps ? sample.points.front() : sample.points[next];
    const double span = (wraps ? turn : arc[next]) - arc[prev];
    const double t = span > 0 ? (s - arc[prev]) / span : 0;
    return Point2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

bool opStonesAlong(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;
    AlongInputs in;
    in.on = params.str("on", "");
    const std::optional<Face> found =
        upwardFace(ctx, in.on, "stones_along supports upward faces (top/pave)");
    if (!found) return false;
    const Face& face = *found;
    entity.part = face.part;

    if (!readInputs(ctx, params, in)) return false;
    Region region = face.region;
    if (params.has("path")) {
        std::optional<Region> path = ctx.region(*params.get("path"));
        if (!path) return false;
        region = std::move(*path);
    }
    if (!readRest(ctx, params, in)) return false;
    if (std::string e = lengthProblem(in.insetGiven ? "inset" : "margin", in.inset, regionSize(region), "the path");
        !e.empty())
        return failOp(ctx, e);

    // The loops the row follows.
    Tally tally;
    Loops2 loops;
    auto tooLong = [&](const Loop2& loop) {
        const double length = loopLength(loop);
        if (length <= kMaxPathLength) return false;
        if (!tally.warnedLong)
            ctx.warn(id + ": a path of " + fmt(length) + " mm is longer than " + fmt(kMaxPathLength) +
                     " mm and was left out (give the outline in millimetres)");
        tally.warnedLong = true;
        return true;
    };
    for (const Island& island : islands(region)) {
        if (!in.insetGiven && island.holes.size() == 1) {
            if (tooLong(island.outer) || tooLong(island.holes[0])) continue;
            Loop2 mid = midLine(island);
            if (!mid.empty()) loops.push_back(std::move(mid));
            continue;
        }
        Loops2 own{island.outer};
        own.insert(own.end(), island.holes.begin(), island.holes.end());
        const Region whole = regionFromPaths(own, false);
        const Region shrunk =
            std::abs(in.inset) < 1e-9 ? whole : offsetRegion(whole, -in.inset, "round");
        if (in.inset > 1e-9 && keptShare(whole, shrunk, in.inset) < 0.5) tally.narrowed = true;
        for (const Island& inner : islands(shrunk)) {
            if (loopLength(inner.outer) < 2 * in.across) continue;
            loops.push_back(inner.outer);
            if (in.allLoops) loops.insert(loops.end(), inner.holes.begin(), inner.holes.end());
        }
    }
    std::erase_if(loops, tooLong);
    if (loops.empty()) {
        ctx.warn(id + ": no path left at inset " + fmt(in.inset) +
                 " mm (the shape is narrower than twice the inset)");
        entity.kind = "stones";
        return true;
    }
    double most = 0;
    for (const Loop2& loop : loops) most += mostStones(loopLength(loop), in);
    if (most > kMaxStones)
        return failOp(ctx, "a row of " + fmt(in.size) + " mm stones round this path would take more than " +
                               fmt(kMaxStones) + " stones; give larger stones or a shorter path");
    if (!stoneBudgetAllows(ctx, most)) return false;

    const GemCut& gem = *in.gem;
    const double S = in.size;
    const double A = in.across;
    const double B = in.along;
    const double stoneZ = face.z - in.girdleDepth * S;
    const double bottom = seatBottom(face, gem, in.seatStyle, stoneZ, S);

    const json& pr = in.prongs;
    const double e = std::min(A, B);
    const double d = std::max(jnum(pr, "diameter", jnum(pr, "ratio", 0.45) * e), 0.5);
    const double h = jnum(pr, "height_ratio", 0.28) * e;
    const double embed = jnum(pr, "embed", 0.4);
    BoundaryIndex edges;
    if (in.prongStyle != "none") edges.build(face.region, 1.0);

    std::vector<Point2> fit, trial;
    for (const Loop2& loop : loops) {
        const LoopSample sample = sampleLoop(loop, kSampleStep);
        if (sample.points.size() < 8) continue;
        const double P = sample.length;
        const double s0 = anchorArc(sample, in);
        int n = static_cast<int>(mostStones(P, in));
        if (n < 1) continue;

        bool stuck = false;
        for (int refits = 0;; ++refits) {
            if (refits > kMaxRefits) {
                stuck = true;
                break;
            }
            if (n == 1) {
                fit.assign(1, samplePointAt(sample, s0));
                break;
            }
            if (chordWalk(sample, s0, B, n, fit) < B - 1e-6) {
                --n;
                continue;
            }
            double lo = B, hi = 1.05 * P / n;
            for (int i = 0; i < 30; ++i) {
                const double mid = (lo + hi) / 2;
                (chordWalk(sample, s0, mid, n, trial) < mid ? hi : lo) = mid;
            }
            chordWalk(sample, s0, lo, n, fit);
            if (in.asked < 1 && lo < in.pitch - 1e-6) {
                --n;
                continue;
            }
            break;
        }
        if (stuck) {
            if (!tally.warnedStuck)
                ctx.warn(id + ": could not space stones evenly round a " + fmt(P) +
                         " mm path that turns back on itself; that path was left out");
            tally.warnedStuck = true;
            continue;
        }
        if (in.asked >= 1 && n < in.asked && !tally.warnedShort) {
            ctx.warn(id + ": " + std::to_string(in.asked) + " stones of " + fmt(B) +
                     " mm do not fit round a " + fmt(P) + " mm path without overlapping; placed " +
                     std::to_string(n) + " (make the path longer, the inset smaller or the stones smaller)");
            tally.warnedShort = true;
        }

        std::vector<Kept> kept;
        const std::size_t m = fit.size();
        for (std::size_t k = 0; k < m; ++k) {
            Vector2 t = (fit[(k + 1) % m] - fit[(k + m - 1) % m]).unitized();
            if (t.x == 0 && t.y == 0) t = Vector2{1, 0};
            const Vector3 xAxis = in.turned ? Vector3{t.x, t.y, 0} : Vector3{t.y, -t.x, 0};
            const Xform frame = frameXform(Point3{fit[k].x, fit[k].y, stoneZ}, Vector3{0, 0, 1}, xAxis);
            const Stone stone = makeStone(in.cut, in.ratio, S, frame, id);
            ++tally.attempted;
            if (const auto hit = firstClash(ctx.doc.stones, stone)) {
                ++tally.blockers[ctx.doc.stones[*hit].op];
                continue;
            }
            addStone(ctx, entity, stone);
            addSeat(ctx, stone, in.seat, in.girdleDepth * S, bottom, id);
            ++tally.placed;
            kept.push_back({fit[k], t, ctx.doc.stones.size() - 1});
        }
        if (in.prongStyle == "none" || kept.empty()) continue;

        const std::size_t docProngsBefore = ctx.doc.prongs.size();
        // Prong points on the metal, merged where neighbouring gaps meet.
        std::vector<Point2> pending;
        auto offer = [&](const Point2& x) {
            if (!regionContains(face.region, x.x, x.y) && !(edges.distance(x.x, x.y, d) < 0.25 * d)) return;
            for (Point2& p : pending) {
                if (distance(p, x) < 0.7 * d) {
                    p = Point2{(p.x + x.x) / 2, (p.y + x.y) / 2};
                    return;
                }
            }
            pending.push_back(x);
        };
        ProngFlush flush([&] {
            for (const Point2& p : pending) {
                addProng(ctx, Point3{p.x, p.y, face.z}, Vector3{0, 0, 1}, d, h, embed, id);
                ++tally.prongs;
            }
            pending.clear();
        });

        if (in.prongStyle == "individual") {
            const int k = static_cast<int>(std::trunc(jnum(pr, "count", 2)));
            // A stone's own bead stands `far` out, or nearer where a bead of
            // this size would reach less than the least bite over the girdle
            // from there (small beads on small stones).
            const auto ownBead = [&](const Kept& s, const Vector2& dir, double far) {
                const Stone& stone = ctx.doc.stones[s.stone];
                const auto biteAt = [&](double m) {
                    double reach = -1;
                    Vector3 r;
                    const Point2 at = s.centre + dir * m;
                    if (!beadReachOver(stone, Point3{at.x, at.y, face.z}, Vector3{0, 0, 1}, d, h, embed, reach, r))
                        return 1e9;
                    return reach;
                };
                double lo = std::max(A, B) / 4, hi = far;
                if (!(biteAt(hi) < kLeastBite) || !(biteAt(lo) >= kLeastBite)) return offer(s.centre + dir * far);
                for (int step = 0; step < 40; ++step) {
                    const double m = (lo + hi) / 2;
                    (biteAt(m) >= kLeastBite ? lo : hi) = m;
                }
                offer(s.centre + dir * lo);
            };
            for (const Kept& s : kept) {
                if (k < 3) {
                    const Vector2 side = s.direction.perp();
                    ownBead(s, side, A / 2 + 0.3 * d);
                    ownBead(s, side * -1.0, A / 2 + 0.3 * d);
                    continue;
                }
                const double reach = std::max(A, B) / 2 + 0.3 * d;
                const double start = std::atan2(s.direction.y, s.direction.x) + std::numbers::pi / k;
                for (int j = 0; j < k; ++j) {
                    const double theta = start + j * 2 * std::numbers::pi / k;
                    ownBead(s, Vector2{std::cos(theta), std::sin(theta)}, reach);
                }
            }
        } else if (kept.size() >= 2) {
            const bool posts = in.prongStyle == "post";
            const double toZ = jnum(pr, "to_z", face.base);
            const Region inside = posts ? regionFromPaths({loop}, false) : Region{};
            for (std::size_t i = 0; i < kept.size(); ++i) {
                const Point2 a = kept[i].centre;
                const Point2 b = kept[(i + 1) % kept.size()].centre;
                const Vector2 ab = b - a;
                const double len = ab.length();
                if (len > in.pitch + 1 || !(len > 0)) continue;
                const Point2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
                const Vector2 across = ab.perp() / len;
                const double R = A / 2 + 0.175 * d;
                const double half = len / 2 * A / B;
                const double reach = std::max(std::sqrt(std::max(R * R - half * half, 0.0)), 0.55 * d);
                Point2 p1 = mid + across * reach;
                Point2 p2 = mid - across * reach;
                if (!posts) {
                    offer(p1);
                    offer(p2);
                    continue;
                }
                if (regionContains(inside, p1.x, p1.y)) std::swap(p1, p2);
                if (regionContains(face.region, p1.x, p1.y) || edges.distance(p1.x, p1.y, d) < 0.6 * d) {
                    addProng(ctx, Point3{p1.x, p1.y, face.z}, Vector3{0, 0, 1}, d, h, face.z - toZ, id);
                    ++tally.prongs;
                }
                offer(p2);
            }
        }
        flush.close();

        // At a sharp turn of the path the prongs of a stone's two gaps both
        // stand on the inside of the turn and leave it open on the outside,
        // and gap prongs of stones set far apart reach short of a grip: a
        // prong in the middle of the widest opening, as far in as gives it
        // the least bite, holds it (a few where one is not enough), judged
        // as the build's validation and the casting checks judge beads.
        if (in.prongStyle == "individual") continue;
        for (const Kept& s : kept)
            for (int tries = 0; tries < 3; ++tries) {
                const Stone stone = ctx.doc.stones[s.stone];
                const std::vector<Prong> own(ctx.doc.prongs.begin() + static_cast<std::ptrdiff_t>(docProngsBefore),
                                             ctx.doc.prongs.end());
                const std::vector<double> angles = prongGripAngles(stone, own);
                if (gripsHold(angles)) break;
                const double middle = widestOpeningMiddle(angles);
                const Vector3 toward = stone.frame.apply(Vector3{std::cos(middle), std::sin(middle), 0});
                const Vector2 out = Vector2{toward.x, toward.y}.unitized();
                const Vector3 out3{out.x, out.y, 0};
                const Point3 foot{s.centre.x, s.centre.y, face.z};
                const auto biteAt = [&](double m) {
                    double reach = -1;
                    Vector3 r;
                    if (!beadReachOver(stone, foot + out3 * m, Vector3{0, 0, 1}, d, h, embed, reach, r)) return 1e9;
                    return reach;
                };
                double lo = stone.extentToward(out3) / 2, hi = stone.extentToward(out3) + d;
                if (!(biteAt(lo) >= kLeastBite)) break;  // no bead of this row comes to the girdle
                for (int step = 0; step < 40; ++step) {
                    const double m = (lo + hi) / 2;
                    (biteAt(m) >= kLeastBite ? lo : hi) = m;
                }
                const Point2 at = s.centre + out * lo;
                if (!regionContains(face.region, at.x, at.y) && !(edges.distance(at.x, at.y, d) < 0.25 * d)) break;
                bool onStone = false;
                for (const Kept& other : kept)
                    onStone = onStone || (&other != &s && distance(other.centre, at) < S / 2);
                if (onStone) break;
                addProng(ctx, Point3{at.x, at.y, face.z}, Vector3{0, 0, 1}, d, h, embed, id);
                ++tally.prongs;
            }
    }

    const std::size_t dropped = tally.attempted - tally.placed;
    const bool ownOnly = tally.blockers.size() == 1 && tally.blockers.begin()->first == id;
    if (in.asked >= 1 && dropped > 0 && ownOnly) {
        ctx.warn(id + ": asked for " + std::to_string(in.asked) + " stones per loop but " +
                 std::to_string(dropped) + " overlapped their own neighbours across a sharp turn and were dropped (" +
                 std::to_string(tally.placed) + " placed)");
    } else {
        warnBlocked(ctx, dropped, tally.attempted, tally.blockers);
    }
    if (tally.placed == 0) ctx.warn(id + ": no stones placed");
    else if (tally.narrowed)
        ctx.warn(id + ": an inset of " + fmt(in.inset) + " mm leaves room for only " + std::to_string(tally.placed) +
                 " stones (the shape is little wider than twice the inset; give a smaller inset, or leave inset out "
                 "to run the row down the middle of a band)");

    entity.kind = "stones";
    ctx.log.push_back({{"op", id}, {"stones", tally.placed}, {"prongs", tally.prongs}});
    return true;
}

}  // namespace gw
