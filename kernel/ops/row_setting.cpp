#include "kernel/ops/row_setting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/frame.h"
#include "kernel/ops/op_stones.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/mesh_body.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/setting_records.h"
#include "kernel/stones/single_prongs.h"

namespace gw {

using nlohmann::json;

namespace {

enum class Style { Shared, Individual, Bar, None };

// The bites over a girdle row beads aim for and settle for at least, those
// of the pavé field's beads, and how far short of what a bead at the
// midpoint of two neighbours bites a shared pair may settle.
const double kAimBite = ProngParams{}.bite;
const double kLeastBite = ProngParams{}.minBite;
constexpr double kBiteSlack = 0.05;
// Shared beads closer than this many diameters are one bead.
constexpr double kSharedMerge = 0.7;

// A cut's depth shares of the width: crown above the girdle, the girdle
// band, and the pavilion below it.
struct Shares {
    double crown = 0;
    double girdle = 0;
    double pavilion = 0;
};

Shares sharesOf(const std::string& cut, double ratio) {
    if (const GemCut* record = gemCut(cut, ratio)) return {record->crown, record->girdle, record->pavilion};
    const CutProportions& p = cutProportions(cut);
    return {p.crown, p.girdle, p.pavilion};
}

// Everything one call derives from its RowSpec before it sets a stone.
struct Prepared {
    std::string cut;       // the cut name the stones are made under
    double ratio = 1;      // and its ratio
    Shares shares;
    double W = 0;
    double L = 0;
    double T = 0;          // neighbour distance
    double seatBottom = 0;
    Style style = Style::Shared;
    double d = 0.5;        // prong diameter
    double height = 0;
    double embed = 0.4;
    bool between = false;
    std::vector<double> angles;  // radians from the row direction towards the side
    double barWidth = 0.5;
    double barLength = 0;
};

Style styleOf(const json& prongs) {
    const std::string style = jstr(prongs, "style", "shared");
    if (style == "individual") return Style::Individual;
    if (style == "bar") return Style::Bar;
    if (style == "none") return Style::None;
    return Style::Shared;
}

std::vector<double> angleList(const json& prongs) {
    std::vector<double> out;
    const auto given = prongs.is_object() ? prongs.find("angles") : prongs.end();
    if (prongs.is_object() && given != prongs.end() && given->is_array()) {
        // Elements that are not finite numbers are passed over; the ops turn
        // them away first with rowProngsProblem.
        for (const json& a : *given) {
            if (!a.is_number()) continue;
            const double deg = a.get<double>();
            if (std::isfinite(deg)) out.push_back(deg * std::numbers::pi / 180);
        }
        return out;
    }
    const double count = std::trunc(jnum(prongs, "count", 2));
    if (count >= 3 && std::isfinite(count)) {
        const int n = static_cast<int>(std::min(count, static_cast<double>(kMaxProngsPerStone)));
        for (int i = 0; i < n; ++i) out.push_back(std::numbers::pi / n + i * 2 * std::numbers::pi / n);
        return out;
    }
    return {std::numbers::pi / 2, -std::numbers::pi / 2};
}

// `v` raised to `floor`; a value that is not a number reads as the floor.
double atLeast(double v, double floor) { return v > floor ? v : floor; }

Prepared prepare(const BuildCtx& ctx, const RowSpec& spec) {
    Prepared p;
    const Stone probe = makeStone(spec.cut, spec.ratio, spec.size, Xform{}, ctx.currentOp);
    p.cut = probe.cut;
    p.ratio = probe.ratio;
    p.shares = sharesOf(probe.cut, probe.ratio);
    p.W = spec.size;
    p.L = probe.length;
    p.T = p.W + spec.gap + 0.6;
    p.seatBottom = std::isnan(spec.seatBottom) ? -((p.shares.girdle + p.shares.pavilion) * p.W) - 0.4
                                               : spec.seatBottom;

    const json& pr = spec.prongs;
    const double least = std::min(p.L, p.W);
    p.style = styleOf(pr);
    const double ratio = jnum(pr, "ratio", p.style == Style::Bar ? 0.3 : 0.5);
    p.d = atLeast(jnum(pr, "diameter", ratio * least), 0.5);
    p.height = jnum(pr, "height", jnum(pr, "height_ratio", 0.28) * least);
    p.embed = jnum(pr, "embed", 0.4);
    if (pr.is_object()) {
        const auto between = pr.find("between");
        p.between = between != pr.end() && between->is_boolean() && between->get<bool>();
    }
    p.angles = angleList(pr);
    p.barWidth = atLeast(jnum(pr, "width", ratio * least), 0.5);
    p.barLength = jnum(pr, "length_ratio", 0.9) * p.L;
    return p;
}

// The candidate stone at a place, before any clash test.
Stone stoneAt(const SurfacePoint& place, const RowSpec& spec, const Prepared& p, const std::string& op) {
    const Point3 origin = place.point - place.normal * (p.W * spec.girdleDepth);
    return makeStone(p.cut, p.ratio, p.W, frameXform(origin, place.normal, place.tangent), op);
}

Vector3 unitOr(const Vector3& v, const Vector3& fallback) {
    const Vector3 u = v.unitized();
    return u.isZero() ? fallback : u;
}

bool finitePlace(const SurfacePoint& place) {
    return place.point.isFinite() && place.normal.isFinite() && place.tangent.isFinite();
}

// Indices sorted by one coordinate, for the window searches of the merge
// and the containment test; ties keep index order.
class ByX {
public:
    void add(double x, std::size_t index) { keys_.emplace_back(x, index); }
    void sort() { std::sort(keys_.begin(), keys_.end()); }
    void clear() { keys_.clear(); }

    // Calls `visit` with every index whose coordinate lies in [lo, hi].
    template <class Visit>
    void visit(double lo, double hi, Visit&& visit) const {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(lo, std::size_t{0}));
        for (; it != keys_.end() && it->first <= hi; ++it) visit(it->second);
    }

private:
    std::vector<std::pair<double, std::size_t>> keys_;
};

// The working state of one call.
class RowSetter {
public:
    RowSetter(BuildCtx& ctx, Entity& entity, const RowSpec& spec, const Prepared& p,
              const Vector3& sideHint, const ProngFilter& filter)
        : ctx_(ctx), entity_(entity), spec_(spec), p_(p), sideHint_(sideHint), filter_(filter),
          id_(ctx.currentOp) {}

    // Which stones each place's stone would clash with, measured on all
    // threads before any is set: the first of the stones the document holds
    // before this call, and every earlier place of this call. Setting the
    // rows then only asks which of those earlier places were kept, in
    // order, so the stones set and the drops booked are those of measuring
    // each place against the document as it grows.
    void measurePlaces(const std::vector<SurfaceRow>& rows) {
        earlier_ = ctx_.doc.stones.size();
        std::vector<const SurfacePoint*> places;
        for (const SurfaceRow& row : rows)
            for (const SurfacePoint& place : row)
                if (finitePlace(place)) places.push_back(&place);
        const std::size_t n = places.size();
        candidates_.assign(n, Stone());
        firstEarlierClash_.assign(n, kNoStone);
        placeClashes_.assign(n, {});
        placedAs_.assign(n, kNoStone);
        nextPlace_ = 0;
        const auto eachPlace = [n](const auto& work) {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) work(i);
            });
        };
        eachPlace([&](std::size_t i) { candidates_[i] = stoneAt(*places[i], spec_, p_, id_); });
        const std::vector<Stone>& stones = ctx_.doc.stones;
        eachPlace([&](std::size_t i) {
            const Stone& stone = candidates_[i];
            for (std::size_t k = 0; k < earlier_; ++k)
                if (stonesClash(stone, stones[k], spec_.gap)) {
                    firstEarlierClash_[i] = k;
                    return;  // blocked whatever this call sets before it
                }
            for (std::size_t j = 0; j < i; ++j)
                if (stonesClash(stone, candidates_[j], spec_.gap)) placeClashes_[i].push_back(j);
        });
    }

    void setRow(const SurfaceRow& row, bool closed) {
        std::vector<SurfacePoint> kept;
        std::vector<Stone> keptStones;
        for (const SurfacePoint& place : row) {
            if (!finitePlace(place)) {
                ++notFinite_;
                continue;
            }
            ++asked_;
            const std::size_t i = nextPlace_++;
            if (blocked(i)) continue;
            const Stone& stone = candidates_.at(i);
            placedAs_[i] = ctx_.doc.stones.size();
            addStone(ctx_, entity_, stone);
            addSeat(ctx_, ctx_.doc.stones.back(), spec_.seat, p_.W * spec_.girdleDepth, p_.seatBottom, id_);
            kept.push_back(place);
            keptStones.push_back(stone);
            heldPlaces_.push_back({ctx_.doc.stones.size() - 1, place});
            ++placed_;
        }
        if (p_.style != Style::None && !kept.empty()) holdRow(kept, keptStones, closed && kept.size() >= 3);
    }

    void finish(std::size_t rowCount) {
        if (!barMesh_.indices.empty()) {
            addMeshBody(ctx_, id_ + " bars", ctx_.part, std::move(barMesh_));
            ctx_.bodies.back().overSeats = true;
        }
        filterOffered();
        if (p_.style == Style::Shared || p_.style == Style::Individual) placeProngs();
        if (p_.style == Style::Shared) closeOpenings();

        if (notFinite_ > 0)
            ctx_.warn(id_ + ": left out " + std::to_string(notFinite_) +
                      " stone places whose position or direction is not a finite number");
        const bool ownOnly = blockers_.size() == 1 && blockers_.begin()->first == id_;
        if (spec_.countAsked && blocked_ > 0 && ownOnly) {
            ctx_.warn(id_ + ": " + std::to_string(blocked_) + " of the " + std::to_string(asked_) +
                      " stones asked for overlap their own neighbours (a tight turn or too little room) "
                      "and were dropped");
        } else {
            warnBlocked(ctx_, blocked_, asked_, blockers_);
        }
        ctx_.log.push_back({{"op", id_}, {"stones", placed_}, {"rows", rowCount}});
    }

private:
    // The first stone of the document place i's stone comes into books the
    // drop: one held before this call, else the first earlier place set.
    bool blocked(std::size_t i) {
        std::size_t clash = firstEarlierClash_[i];
        for (std::size_t k = 0; clash == kNoStone && k < placeClashes_[i].size(); ++k)
            clash = placedAs_[placeClashes_[i][k]];
        if (clash == kNoStone) return false;
        ++blocked_;
        ++blockers_[ctx_.doc.stones[clash].op];
        return true;
    }

    Vector3 sideOf(const SurfacePoint& place) const {
        Vector3 side = cross(place.normal, place.tangent).unitized();
        if (dot(side, sideHint_) < 0) side = -side;
        return side;
    }

    void holdRow(const std::vector<SurfacePoint>& kept, const std::vector<Stone>& stones, bool ring) {
        const std::size_t n = kept.size();
        // Whether the beads between each stone and the next are shared, and
        // how far to either side of the row they stand.
        std::vector<char> sharedNext(n, 0);
        std::vector<double> offset(n, 0);
        std::vector<Vector3> across(n);
        if (p_.style == Style::Shared)
            for (std::size_t i = 0; i < n; ++i) {
                if (i + 1 == n && !ring) break;
                const std::size_t j = (i + 1) % n;
                const Point3 mid = (kept[i].point + kept[j].point) / 2;
                const Vector3 midUp = unitOr(kept[i].normal + kept[j].normal, kept[i].normal);
                // Across the line between the two, so that both beads stand as
                // far from either stone however sharply the row turns.
                across[i] = unitOr(cross(midUp, kept[j].point - kept[i].point), sideOf(kept[i]));
                if (dot(across[i], sideOf(kept[i])) < 0) across[i] = -across[i];
                sharedNext[i] = pairOffset(stones[i], stones[j], mid, midUp, across[i], offset[i]) ? 1 : 0;
            }
        for (std::size_t i = 0; i < n; ++i) {
            const SurfacePoint& k = kept[i];
            const Vector3 side = sideOf(k);
            const bool hasNext = i + 1 < n || ring;
            const bool hasPrev = i > 0 || ring;
            const SurfacePoint& next = kept[(i + 1) % n];
            const SurfacePoint& prev = kept[(i + n - 1) % n];
            const bool nearNext = hasNext && distance(k.point, next.point) <= p_.T;
            const bool nearPrev = hasPrev && distance(k.point, prev.point) <= p_.T;
            const Point3 mid = (k.point + next.point) / 2;
            const Vector3 midUp = unitOr(k.normal + next.normal, k.normal);

            if (p_.style == Style::Individual) {
                individual(k, side);
                if (p_.between && nearNext) offer(mid, midUp);
                continue;
            }
            if (p_.style == Style::Bar) {
                // A bar at the end of a row overlaps its stone's girdle by the
                // least bite, clear of the 0.1 mm a grip needs.
                const double reach = p_.W / 2 + p_.barWidth / 2 - kLeastBite;
                if (nearNext)
                    addBar(mid, next.point - k.point, side, midUp);
                else
                    addBar(k.point + k.tangent * reach, k.tangent, side, k.normal);
                if (!nearPrev) addBar(k.point - k.tangent * reach, k.tangent, side, k.normal);
                continue;
            }
            if (sharedNext[i] && 2 * offset[i] < kSharedMerge * p_.d)
                offer(mid, midUp);  // a pair this close is one bead
            else if (sharedNext[i])
                addPair(mid, midUp, across[i], offset[i]);
            else
                ownPair(k, stones[i], k.tangent, side);
            if (!hasPrev || !sharedNext[(i + n - 1) % n]) ownPair(k, stones[i], -k.tangent, side);
        }
    }

    // How far a bead of the row reaches over a stone's girdle, as the
    // casting checks measure it; a bead on the stone's axis stands inside it.
    double reachOver(const Stone& stone, const Point3& base, const Vector3& up) const {
        double reach = -1;
        Vector3 toward;
        if (!beadReachOver(stone, base, up, p_.d, p_.height, p_.embed, reach, toward))
            return std::numeric_limits<double>::infinity();
        return reach;
    }

    // The sideways offset from the midpoint `mid` of two neighbours at which
    // each bead of a pair bites both stones by the bite beads aim for (the
    // weaker of the four bites decides); where neighbours stand so far apart
    // that beads at the midpoint bite less than that, the offset gives a bite
    // a little short of theirs, never below the least bite. False when not
    // even a bead at the midpoint bites both by the least bite: each stone
    // then gets beads of its own.
    bool pairOffset(const Stone& a, const Stone& b, const Point3& mid, const Vector3& up, const Vector3& side,
                    double& offset) const {
        const auto weakest = [&](double s) {
            double least = std::numeric_limits<double>::infinity();
            for (const double sign : {-1.0, 1.0}) {
                const Point3 q = mid + side * (sign * s);
                least = std::min({least, reachOver(a, q, up), reachOver(b, q, up)});
            }
            return least;
        };
        const double atMid = weakest(0);
        if (!(atMid >= kLeastBite)) return false;
        const double aim = std::clamp(atMid - kBiteSlack, kLeastBite, kAimBite);
        double lo = 0;
        double hi = std::max(p_.L, p_.W) + p_.d;
        for (int step = 0; step < 40; ++step) {
            const double m = (lo + hi) / 2;
            (weakest(m) >= aim ? lo : hi) = m;
        }
        offset = lo;
        return true;
    }

    // A stone's own pair of beads on a side of the row where no neighbour
    // shares one (`outward` along the row): 45° either side of the row, each
    // as far out as gives the bite beads aim for.
    void ownPair(const SurfacePoint& k, const Stone& stone, const Vector3& outward, const Vector3& side) {
        for (const double sign : {-1.0, 1.0}) {
            const Vector3 dir = unitOr(outward + side * sign, outward);
            double lo = stone.extentToward(dir) / 2;
            double hi = stone.extentToward(dir) + p_.d;
            for (int step = 0; step < 40; ++step) {
                const double m = (lo + hi) / 2;
                (reachOver(stone, k.point + dir * m, k.normal) >= kAimBite ? lo : hi) = m;
            }
            offer(k.point + dir * lo, k.normal);
        }
    }

    // Offered prongs wait for the filter, which runs on all threads over
    // all of them once the rows are set; the ones it keeps join the working
    // prongs in the order offered.
    void offer(const Point3& position, const Vector3& direction) { offered_.push_back({position, direction}); }

    void filterOffered() {
        std::vector<char> keep(offered_.size(), 1);
        if (filter_)
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, offered_.size(), 16),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t i = r.begin(); i != r.end(); ++i)
                                      keep[i] = filter_(offered_[i].position, offered_[i].direction) ? 1 : 0;
                              });
        for (std::size_t i = 0; i < offered_.size(); ++i) {
            const Offer& o = offered_[i];
            // A prong the filter moved to no finite place is no prong.
            if (!keep[i] || !o.position.isFinite() || !o.direction.isFinite()) continue;
            working_.push_back({o.position, o.direction, p_.d, p_.height, p_.embed, id_});
        }
        offered_.clear();
    }

    void addPair(const Point3& q, const Vector3& up, const Vector3& side, double offset) {
        offer(q - side * offset, up);
        offer(q + side * offset, up);
    }

    void individual(const SurfacePoint& k, const Vector3& side) {
        const Stone stone = stoneAt(k, spec_, p_, id_);
        for (const double theta : p_.angles) {
            const Vector3 dir = k.tangent * std::cos(theta) + side * std::sin(theta);
            offer(k.point + dir * (stone.extentToward(dir) + 0.3 * p_.d), k.normal);
        }
    }

    // One box of the call's bar mesh, and its prong record.
    void addBar(const Point3& q, const Vector3& along, const Vector3& side, const Vector3& up) {
        const Vector3 a = along.unitized();
        const Vector3 s = side.unitized();
        const Vector3 u = up.unitized();
        const Vector3 halfA = a * (p_.barWidth / 2);
        const Vector3 halfS = s * (p_.barLength / 2);
        const auto base = static_cast<std::uint32_t>(barMesh_.positions.size() / 3);
        for (const double level : {-p_.embed, p_.height}) {
            const Vector3 lift = u * level;
            barMesh_.addVertex(q - halfA - halfS + lift);
            barMesh_.addVertex(q + halfA - halfS + lift);
            barMesh_.addVertex(q + halfA + halfS + lift);
            barMesh_.addVertex(q - halfA + halfS + lift);
        }
        // The box winds outwards when along x side points up; a side turned
        // over by the hint would leave it inside out, so the faces turn too.
        const bool outward = dot(cross(a, s), u) >= 0;
        static constexpr std::uint32_t kFaces[12][3] = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7},
                                                        {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                                                        {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        for (const auto& f : kFaces) {
            if (outward)
                barMesh_.addTri(base + f[0], base + f[1], base + f[2]);
            else
                barMesh_.addTri(base + f[0], base + f[2], base + f[1]);
        }
        ctx_.doc.prongs.push_back(Prong{q, u, p_.barWidth, p_.height, p_.embed, id_, a, p_.barLength});
    }

    // Merges the working prongs that crowd one another, drops those inside a
    // stone and places the rest. Each group is the first untaken prong and
    // every later untaken one near it, summed in list order; the x-sorted
    // index only narrows the search.
    void placeProngs() {
        const double f = p_.style == Style::Shared ? kSharedMerge : 0.3;
        double widest = 0;
        ByX near;
        for (std::size_t i = 0; i < working_.size(); ++i) {
            widest = std::max(widest, working_[i].diameter);
            near.add(working_[i].base.x, i);
        }
        near.sort();
        indexStones();

        std::vector<bool> taken(working_.size(), false);
        std::vector<std::size_t> group;
        for (std::size_t i = 0; i < working_.size(); ++i) {
            if (taken[i]) continue;
            taken[i] = true;
            const Prong& first = working_[i];
            group.clear();
            near.visit(first.base.x - f * widest, first.base.x + f * widest, [&](std::size_t j) {
                if (j <= i || taken[j]) return;
                const double reach = f * std::max(first.diameter, working_[j].diameter);
                if (distance(first.base, working_[j].base) < reach) group.push_back(j);
            });
            std::sort(group.begin(), group.end());
            Point3 sum = first.base;
            Vector3 directions = first.axis;
            for (const std::size_t j : group) {
                sum += working_[j].base;
                directions += working_[j].axis;
            }
            Point3 position = sum / static_cast<double>(group.size() + 1);
            // Beads of two rows that crowd each other only become one where
            // that one still grips every stone they gripped; else each stays.
            if (!group.empty() && !mergeKeepsGrips(i, group, position, unitOr(directions, first.axis))) {
                group.clear();
                position = first.base;
                directions = first.axis;
            }
            for (const std::size_t j : group) taken[j] = true;
            if (insideAStone(position)) continue;
            addProng(ctx_, position, unitOr(directions, first.axis), first.diameter, p_.height, p_.embed, id_);
        }
    }

    // A row that turns sharply (three stones round a circle hardly wider
    // than they are) leaves the pairs between its stones all on the inside
    // of the turn and each stone open on the outside. Each stone its beads
    // leave short of grips gets a bead in the middle of its widest opening,
    // as far out as gives the least bite, measured as the build's
    // validation and the casting checks measure beads; the filter places it
    // on the metal as it places the others.
    void closeOpenings() {
        std::vector<Prong> own;
        for (const Prong& p : ctx_.doc.prongs)
            if (p.op == id_) own.push_back(p);
        for (const auto& [at, place] : heldPlaces_) {
            const Stone stone = ctx_.doc.stones[at];
            std::vector<double> angles = prongGripAngles(stone, own);
            for (int tries = 0; !gripsHold(angles) && tries < 3; ++tries) {
                const double middle = widestOpeningMiddle(angles);
                Vector3 dir = stone.frame.apply(Vector3{std::cos(middle), std::sin(middle), 0});
                dir = dir - place.normal * dot(dir, place.normal);
                if (!(dir.length() > 1e-9)) break;
                dir = dir.unitized();
                double lo = stone.extentToward(dir) / 2;
                double hi = stone.extentToward(dir) + p_.d;
                if (!(reachOver(stone, place.point + dir * lo, place.normal) >= kLeastBite)) break;
                for (int step = 0; step < 40; ++step) {
                    const double m = (lo + hi) / 2;
                    (reachOver(stone, place.point + dir * m, place.normal) >= kLeastBite ? lo : hi) = m;
                }
                Point3 position = place.point + dir * lo;
                Vector3 up = place.normal;
                if (filter_ && !filter_(position, up)) break;
                if (!position.isFinite() || !up.isFinite() || insideAStone(position)) break;
                // Where the filter moved it off its grip, it closes nothing.
                double reach = -1;
                Vector3 toward;
                if (!beadReachOver(stone, position, up.unitized(), p_.d, p_.height, p_.embed, reach, toward) ||
                    !(reach >= kGripReach))
                    break;
                addProng(ctx_, position, up, p_.d, p_.height, p_.embed, id_);
                own.push_back(ctx_.doc.prongs.back());
                angles = prongGripAngles(stone, own);
            }
        }
    }

    // How far a prong reaches over a stone's girdle, as the casting checks
    // measure it; a prong on the stone's axis stands inside it.
    static double reachOf(const Stone& stone, const Point3& base, const Vector3& axis, const Prong& shape) {
        double reach = -1;
        Vector3 toward;
        if (!beadReachOver(stone, base, axis, shape.diameter, shape.height, shape.embed, reach, toward))
            return std::numeric_limits<double>::infinity();
        return reach;
    }

    // Whether one prong at `position`, rising along `up`, grips every stone
    // that the first prong and the group grip, by as much as the least bite
    // (or as little as a prong gripped it by, when that is less).
    bool mergeKeepsGrips(std::size_t first, const std::vector<std::size_t>& group, const Point3& position,
                         const Vector3& up) const {
        bool keeps = true;
        const auto check = [&](const Prong& p) {
            stones_.visit(p.base.x - stoneReach_ - p.diameter, p.base.x + stoneReach_ + p.diameter, [&](std::size_t k) {
                if (!keeps) return;
                const Stone& stone = *stoneInfo_[k].stone;
                const double before = reachOf(stone, p.base, p.axis, p);
                if (!(before >= kGripReach)) return;
                keeps = reachOf(stone, position, up, p) >= std::min(before, kLeastBite);
            });
        };
        check(working_[first]);
        for (const std::size_t j : group) check(working_[j]);
        return keeps;
    }

    // What the containment test needs of each stone of the document.
    struct StoneReach {
        const Stone* stone;
        Point3 centre;
        Vector3 axis;
        double reach;   // farther than this from the centre is outside
        double low;     // culet height
        double high;    // table height
    };

    void indexStones() {
        stones_.clear();
        stoneInfo_.clear();
        stoneReach_ = 0;
        for (const Stone& stone : ctx_.doc.stones) {
            const Point3 c = stone.frame.apply(Point3::origin());
            const double reach = std::max(stone.length, stone.width);
            // A stone without a finite place or size holds no prong.
            if (!c.isFinite() || !std::isfinite(reach)) continue;
            const Shares& s = sharesFor(stone);
            stones_.add(c.x, stoneInfo_.size());
            stoneInfo_.push_back({&stone, c, stone.frame.apply(Vector3{0, 0, 1}).unitized(), reach,
                                  -(s.girdle + s.pavilion) * stone.width, s.crown * stone.width});
            stoneReach_ = std::max(stoneReach_, reach);
        }
        stones_.sort();
    }

    bool insideAStone(const Point3& position) const {
        bool inside = false;
        stones_.visit(position.x - stoneReach_, position.x + stoneReach_, [&](std::size_t k) {
            if (inside) return;
            const StoneReach& s = stoneInfo_[k];
            const Vector3 v = position - s.centre;
            if (v.length() > s.reach) return;
            const double h = dot(v, s.axis);
            if (h < s.low || h > s.high) return;
            const Vector3 across = v - s.axis * h;
            const double r = across.length();
            // A prong on the axis itself is inside whenever the stone is
            // wider than the margin; any direction in the girdle plane tells.
            // Below the girdle the stone narrows to its culet, margin and
            // all, and a bead beside the pavilion stands in metal, not in
            // the stone.
            const Vector3 R = r > 1e-12 ? across / r : s.stone->frame.apply(Vector3{1, 0, 0}).unitized();
            inside = r < (s.stone->extentToward(R) - 0.05) * s.stone->bodyShareAt(h);
        });
        return inside;
    }

    const Shares& sharesFor(const Stone& stone) {
        auto found = shares_.find(stone.key);
        if (found == shares_.end())
            found = shares_.emplace(stone.key, sharesOf(stone.cut, stone.ratio)).first;
        return found->second;
    }

    BuildCtx& ctx_;
    Entity& entity_;
    const RowSpec& spec_;
    const Prepared& p_;
    Vector3 sideHint_;
    const ProngFilter& filter_;
    std::string id_;

    static constexpr std::size_t kNoStone = std::numeric_limits<std::size_t>::max();
    std::size_t earlier_ = 0;
    std::vector<Stone> candidates_;                       // each finite place's stone
    std::vector<std::size_t> firstEarlierClash_;          // per place, or kNoStone
    std::vector<std::vector<std::size_t>> placeClashes_;  // earlier places, ascending
    std::vector<std::size_t> placedAs_;                   // document index, or kNoStone
    std::size_t nextPlace_ = 0;

    std::size_t asked_ = 0;
    std::size_t placed_ = 0;
    std::size_t blocked_ = 0;
    std::size_t notFinite_ = 0;
    std::map<std::string, std::int32_t> blockers_;
    struct Offer {
        Point3 position;
        Vector3 direction;
    };
    std::vector<Offer> offered_;
    std::vector<Prong> working_;
    Mesh barMesh_;
    // The document's index of each stone set and the place it sits on.
    std::vector<std::pair<std::size_t, SurfacePoint>> heldPlaces_;
    std::map<std::string, Shares> shares_;
    ByX stones_;
    std::vector<StoneReach> stoneInfo_;
    double stoneReach_ = 0;
};

}  // namespace

std::string rowProngsProblem(const nlohmann::json& prongs) {
    if (!prongs.is_object()) return {};
    const auto angles = prongs.find("angles");
    if (angles == prongs.end() || !angles->is_array()) return {};
    for (const json& a : *angles)
        if (!a.is_number() || !std::isfinite(a.get<double>()))
            return "'prongs.angles' must be a list of numbers (degrees)";
    if (angles->size() > static_cast<std::size_t>(kMaxProngsPerStone))
        return "'prongs.angles' must hold " + std::to_string(kMaxProngsPerStone) + " angles or fewer";
    return {};
}

void setRows(BuildCtx& ctx, Entity& entity, const std::vector<SurfaceRow>& rows, const RowSpec& spec,
             const Vector3& sideHint, bool closed, const ProngFilter& prongFilter) {
    std::string problem = numberProblem("size", spec.size, 0, true);
    if (problem.empty()) problem = numberProblem("gap", spec.gap);
    if (problem.empty()) problem = numberProblem("girdle_depth", spec.girdleDepth);
    if (!problem.empty()) {
        // Nothing can be set from such numbers; the call still logs.
        ctx.error(problem);
        ctx.log.push_back({{"op", ctx.currentOp}, {"stones", 0}, {"rows", rows.size()}});
        return;
    }
    double places = 0;
    for (const SurfaceRow& row : rows) places += static_cast<double>(row.size());
    if (!stoneBudgetAllows(ctx, places)) {
        ctx.log.push_back({{"op", ctx.currentOp}, {"stones", 0}, {"rows", rows.size()}});
        return;
    }
    const Prepared prepared = prepare(ctx, spec);
    RowSetter setter(ctx, entity, spec, prepared, sideHint, prongFilter);
    setter.measurePlaces(rows);
    for (const SurfaceRow& row : rows) setter.setRow(row, closed);
    setter.finish(rows.size());
}

}  // namespace gw
