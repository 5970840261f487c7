/*
 * Turns the parameters of one ring-band op into stones, seats and rails on a shank. Input reading
 * comes first and settles sizes, row offsets and arc. Each row is then walked round the ring in
 * quarter-degree samples that carry the length covered at girdle depth, and the stretches where
 * stones fit are filled by even steps of that length. The resulting surface points go to setRows,
 * and the same stretches become the paths of the channel and edge rails. Angles are radians inside
 * the walk but degrees in the inputs, with zero at +z and growing towards +x; lengths are
 * millimetres.
 */
#include "kernel/ops/pave_band_op.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ops/op_stones.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/ops/row_setting.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = 3.141592653589793;
// Step of the walk along a row, and also the slack railPasses grants past the ends of an open
// rail.
constexpr double kQuarterDegree = 0.004363323129985824;
// Taken off a full turn so that the walk ends at its 1440th sample, 359.75 degrees on; a sample at
// 360 would repeat the first one.
constexpr double kFullArcShort = 0.002181661564992912;  // an eighth of a degree
// Most stones asked of one stretch by `count`.
constexpr double kMaxCount = 5000;

// The op's parameters after checking, with the lengths derived from them. When reading fails it is
// left partly filled and must not be used.
struct BandInputs {
    std::string cut;
    double ratio = 0;
    const GemCut* gem = nullptr;
    double size = 0;     // W, along the row
    double extent = 0;   // L, across the row
    double gap = 0;
    double margin = 0;
    std::string face;
    // Chooses the geometry in placeAt: false measures rows along y on the outer surface, true
    // measures them radially on the flat side faces.
    bool sides = false;
    // One entry per face to be set, +1 for the face at the high y edge and -1 for the low one; the
    // outside uses a single +1.
    std::vector<double> sideValues;
    bool channel = false;
    std::vector<double> offsets;
    // Degrees; the defaults cover the whole circle and stay when no two-element arc is given.
    double from = -180, to = 180;
    // Zero or less means no number was asked for, and the rows are filled by size and gap. A
    // positive count applies to each stretch, not to the op as a whole.
    int count = 0;
    // A fraction of the stone's size, not a length: 0.1 on a 2 mm stone puts the girdle 0.2 mm
    // under the surface.
    double girdleDepth = 0;
    // edgeRails stays a null value unless the op gave an object, and opPaveBand tests exactly that
    // to decide whether to add rails at the edges.
    json prongs, seat, channelObject, edgeRails;
};

// Reads every parameter before judging any, then stops at the first problem it finds. It places
// nothing, so a refusal here comes before any stone or seat exists.
bool readInputs(BuildCtx& ctx, Params& params, BandInputs& in) {
    in.cut = params.str("cut", "round");
    in.ratio = params.num("ratio");
    in.size = params.num("size");
    in.gap = params.num("gap");
    in.margin = params.num("margin");
    in.face = params.str("face", "outside");
    in.channel = params.str("setting", "prongs") == "channel";
    const double rows = params.num("rows");
    const double rowGap = params.num("row_gap");
    const json* offsets = params.get("offsets");
    const json* arc = params.get("arc");
    const double count = params.num("count");
    in.girdleDepth = params.num("girdle_depth");
    in.prongs = params.object("prongs");
    in.seat = params.object("seat");
    in.channelObject = params.object("channel");
    if (const json* edge = params.get("edge_rails"); edge != nullptr && edge->is_object()) in.edgeRails = params.object("edge_rails");
    if (!params.ok) return false;

    if (!isKnownCut(in.cut)) return failOp(ctx, "unknown cut '" + in.cut + "'");
    if (std::string e = numberProblem("ratio", in.ratio); !e.empty()) return failOp(ctx, e);
    std::string why;
    in.gem = gemCut(in.cut, in.ratio, &why);
    if (in.gem == nullptr) return failOp(ctx, why);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(in.size >= 0.5 && in.size <= 20)) return failOp(ctx, "size must be between 0.5 and 20 mm");
    if (std::string e = rowProngsProblem(in.prongs); !e.empty()) return failOp(ctx, e);
    // Uses the ratio of the cut that was made rather than the one asked for. A size of 2 with a
    // ratio of 1.5 takes 2 mm along the row and 3 mm across it.
    in.extent = in.size * in.gem->ratio;
    if (in.face == "outside" || in.face == "side+")
        in.sideValues = {1};
    else if (in.face == "sides")
        in.sideValues = {1, -1};
    else if (in.face == "side-")
        in.sideValues = {-1};
    else
        return failOp(ctx, "face must be outside, sides, side+ or side-");
    in.sides = in.face != "outside";
    for (const auto& [name, value] : {std::pair<const char*, double>{"gap", in.gap}, {"margin", in.margin},
                                      {"row_gap", rowGap}, {"girdle_depth", in.girdleDepth}})
        if (std::string e = lengthProblem(name, value, in.size, "the stones"); !e.empty()) return failOp(ctx, e);
    // A negative gap counts as none, so stones spaced by gap are at least touching; margin,
    // row_gap and girdle_depth keep their sign.
    in.gap = std::max(in.gap, 0.0);

    // An offsets array takes precedence: rows and row_gap then have no part in placing the rows.
    // Entries that are not numbers are skipped.
    if (offsets != nullptr && offsets->is_array()) {
        for (const json& o : *offsets)
            if (o.is_number()) {
                const double v = o.get<double>();
                if (std::string e = lengthProblem("offsets", v, in.size, "the stones"); !e.empty()) return failOp(ctx, e);
                in.offsets.push_back(v);
            }
        if (static_cast<double>(in.offsets.size()) > kMaxBandRows)
            return failOp(ctx, "'offsets' takes at most " + fmt(kMaxBandRows) + " rows");
    } else {
        if (std::string e = numberProblem("rows", rows); !e.empty()) return failOp(ctx, e);
        if (rows > kMaxBandRows) return failOp(ctx, "'rows' must be " + fmt(kMaxBandRows) + " or less");
        // Fractions are cut off, so 2.9 gives two rows, and zero or a negative number falls
        // through to the single middle row below.
        const int n = static_cast<int>(std::trunc(std::max(rows, 0.0)));
        // Several rows are spread evenly about the middle of the face: three rows of 2 mm extent
        // with a 0.2 mm row gap lie at -2.2, 0 and 2.2, and an even number leaves the middle
        // itself free.
        if (n < 2)
            in.offsets = {0};
        else
            for (int i = 0; i < n; ++i) in.offsets.push_back((i - (n - 1) / 2.0) * (in.extent + rowGap));
    }

    if (arc != nullptr && arc->is_array() && arc->size() == 2) {
        if (!(*arc)[0].is_number() || !(*arc)[1].is_number()) return failOp(ctx, "arc must be [from, to] with to > from");
        in.from = (*arc)[0].get<double>();
        in.to = (*arc)[1].get<double>();
        // The finiteness test must come before the ordering test below, since a NaN would pass `to
        // <= from` as false.
        for (const double v : {in.from, in.to})
            if (!std::isfinite(v) || std::abs(v) > 720) return failOp(ctx, "arc must be [from, to] degrees between -720 and 720");
        if (in.to <= in.from) return failOp(ctx, "arc must be [from, to] with to > from");
    }
    if (std::string e = numberProblem("count", count); !e.empty()) return failOp(ctx, e);
    if (count > kMaxCount) return failOp(ctx, "'count' must be " + std::to_string(static_cast<int>(kMaxCount)) + " or less");
    in.count = static_cast<int>(std::trunc(count));
    return true;
}

// A stone's place on the face at angle t for the row at `offset` on side
// `sigma`; none where the stones do not fit.
std::optional<SurfacePoint> placeAt(const Shank& shank, const BandInputs& in, double t, double offset, double sigma) {
    const ShankSampler& sm = shank.sampler;
    // Where the band lies across the finger here: center_top moves it off
    // y = 0 towards the top, and rows follow it.
    double lo = 0, hi = 0;
    sm.bandRange(t, lo, hi);
    // Half the stone plus the margin must be clear on both sides of the row's centre; a negative
    // margin lets stones overhang the edge.
    const double room = in.margin + in.extent / 2;
    if (!in.sides) {
        const double y = (lo + hi) / 2 + offset;
        // The tolerance keeps a row that fits exactly from being lost to rounding, and the negated
        // form also turns NaN away.
        if (!(y - room >= lo - 1e-6 && y + room <= hi + 1e-6)) return std::nullopt;
        SurfacePoint sp;
        if (!sm.outer(t, y, sp.point, sp.normal, sp.tangent)) return std::nullopt;
        return sp;
    }
    // The flat part of a side face leaves out 0.3 mm at the finger and 0.35 mm at the outside.
    // With radii 8 and 10 it runs from 8.3 to 9.65, centred on 8.975; a 1 mm stone with 0.1 margin
    // needs 0.6 each way, reaching 8.375 and 9.575, so it fits.
    const double r0 = shank.innerRadius + 0.3, r1 = sm.outerRadius(t) - 0.35;
    const double c = (r0 + r1) / 2 + offset;
    if (!(c - room >= r0 - 1e-6 && c + room <= r1 + 1e-6)) return std::nullopt;
    SurfacePoint sp;
    // The same angle convention that railsHoldBothSides inverts with atan2(x, z); the tangent
    // below is this point's direction of travel as t grows.
    sp.point = {c * std::sin(t), sigma > 0 ? hi : lo, c * std::cos(t)};
    sp.normal = {0, sigma, 0};
    sp.tangent = {std::cos(t), 0, -std::sin(t)};
    return sp;
}

// Whether the rail runs past angle `t`: a closed rail everywhere, an open
// one between its first and last samples (and a quarter degree beyond, as
// stones at a stretch's ends lie at its last samples).
bool railPasses(const BandRail& rail, double t) {
    if (rail.closed) return true;
    if (rail.angles.empty()) return false;
    const double from = rail.angles.front() - kQuarterDegree;
    const double span = rail.angles.back() + kQuarterDegree - from;
    // Brings the distance from the rail's start into one turn, because t and the rail's angles may
    // differ by whole circles. For a rail from 170 to 190 degrees the start is 169.75 and the span
    // 20.5; t = -175 gives -344.75, which wraps to 15.25 and lies on it.
    const double past = t - from - 2 * kPi * std::floor((t - from) / (2 * kPi));
    return past <= span;
}

// Whether rails lap over the girdle of the stone set at `at` (its place on
// the band's surface) on both sides across its row: what a channel holds. A stone with a rail
// on one side only (the outer rows when `outer` is false and no edge rail
// stands beside them) would drop out the other.
bool railsHoldBothSides(const Shank& shank, const BandInputs& in, const std::vector<BandRail>& rails,
                        const Point3& at) {
    const ShankSampler& sm = shank.sampler;
    // Recovers the angle from the position alone, so the result lies between -pi and pi whatever
    // arc the op used; railPasses takes care of the difference.
    const double t = std::atan2(at.x, at.z);
    double lo = 0, hi = 0;
    sm.bandRange(t, lo, hi);
    // The stone's place across the face and the face's own edges there,
    // measured as the rails' ranges are.
    double side = 1, across = 0, edge = 0;
    if (in.sides) {
        // The stone's height against the middle of the band tells which side face it sits on,
        // giving exactly the +1 or -1 that rails carry.
        side = at.y >= (lo + hi) / 2 ? 1 : -1;
        const double r0 = shank.innerRadius + 0.3, r1 = sm.outerRadius(t) - 0.35;
        across = std::hypot(at.x, at.z) - (r0 + r1) / 2;
        edge = (r1 - r0) / 2;
    } else {
        across = at.y - (lo + hi) / 2;
        edge = (hi - lo) / 2;
    }
    const double half = in.extent / 2;
    bool below = false, above = false;
    for (const BandRail& rail : rails) {
        if (rail.side != side || !railPasses(rail, t)) continue;
        const double w = rail.hi - rail.lo;
        // Swaps the edge markers for the face's real edges at this angle, keeping the rail's
        // width: on a face reaching 2 mm either way, a 0.4 mm wall becomes -2 to -1.6 or 1.6 to 2.
        const double a = rail.lo < -1e8 ? -edge : rail.hi > 1e8 ? edge - w : rail.lo;
        const double b = a + w;
        // A rail must overlap the stone's extent; one that merely touches its edge holds nothing.
        // For a stone from -1 to 1, a rail from -1.2 to -0.8 counts, and its middle at -1 books it
        // to the lower side.
        if (b <= across - half || a >= across + half) continue;
        ((a + b) / 2 < across ? below : above) = true;
    }
    return below && above;
}

// One step of the walk. `s` is the length covered so far and grows only between two neighbouring
// valid samples, so differences of `s` mean something only within one stretch.
struct Sample {
    double angle = 0;
    double s = 0;
    bool valid = false;
};

}  // namespace

// Each error return comes before setRows, the first call here that puts stones into the build; a
// new check that can refuse the op belongs ahead of it too.
bool opPaveBand(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;
    const auto found = ctx.entities.find(params.str("on", ""));
    if (found == ctx.entities.end() || found->second.shank == nullptr)
        return failOp(ctx, "'on' must name a ring_shank");
    const Shank& shank = *found->second.shank;
    const int part = found->second.part;
    BandInputs in;
    if (!readInputs(ctx, params, in)) return false;
    ctx.part = part;
    entity.part = part;

    const ShankSampler& sm = shank.sampler;
    const double W = in.size, L = in.extent;
    const double d = W * in.girdleDepth;
    const double t0 = in.from * kPi / 180, tTo = in.to * kPi / 180;
    // Arcs within a tenth of a degree of a full turn count as closed, and so do longer ones: 0 to
    // 720 is walked once round, not twice.
    const bool full = in.to - in.from >= 359.9;
    // The small addition on an open arc keeps its last sample when rounding lifts that angle
    // slightly over the end.
    const double tEnd = full ? t0 + 2 * kPi - kFullArcShort : tTo + 1e-9;

    std::vector<SurfaceRow> rows;
    std::vector<BandRun> runs;
    int notFitting = 0;
    bool emptyStretch = false;
    for (const double sigma : in.sideValues)
        for (const double o : in.offsets) {
            SurfaceRow row;
            std::vector<Sample> walk;
            Point3 previous;
            for (int k = 0;; ++k) {
                // Multiplied out from the start rather than summed, so rounding does not build up
                // over the circle.
                const double t = t0 + k * kQuarterDegree;
                if (!(t <= tEnd)) break;
                Sample sample{t, walk.empty() ? 0 : walk.back().s, false};
                if (const auto sp = placeAt(shank, in, t, o, sigma)) {
                    // Length is measured at the girdle, where neighbours would meet, not at the
                    // surface. At an outer radius of 10 with the girdle 0.3 deep the way round is
                    // 60.9 mm instead of 62.8, which holds 30 touching stones of 2 mm rather than
                    // 31.
                    const Point3 g = sp->point - sp->normal * d;
                    if (!walk.empty() && walk.back().valid) sample.s += distance(g, previous);
                    previous = g;
                    sample.valid = true;
                }
                walk.push_back(sample);
            }
            bool any = false;
            for (const Sample& s : walk) any = any || s.valid;
            if (!any) {
                if (in.sides) {
                    double thickest = 0;
                    for (double t = t0; t <= tTo + 1e-9; t += 2 * kPi / 180)
                        thickest = std::max(thickest, sm.outerRadius(t) - shank.innerRadius);
                    // The thickness asked for is placeAt's fitting test solved for the band: the
                    // offset, margin and half stone doubled, plus the 0.65 mm the flat face leaves
                    // out.
                    ctx.warn(id + ": no stones on the side faces at offset " + fmt(o) +
                             " mm: the flat side face (band thickness less 0.65 mm of edge rounding) must hold " + fmt(L) +
                             " mm stones plus margin " + fmt(in.margin) + " each side, so the band needs to be at least " +
                             fmt(2 * std::abs(o) + 2 * in.margin + L + 0.65) + " mm thick; it is " + fmt(thickest) +
                             " mm (or use smaller stones or a negative margin)");
                } else {
                    double widest = 0;
                    for (double t = t0; t <= tTo + 1e-9; t += kPi / 180) {
                        double lo = 0, hi = 0;
                        sm.bandRange(t, lo, hi);
                        widest = std::max(widest, (hi - lo) / 2);
                    }
                    ctx.warn(id + ": no stones in the row at offset " + fmt(o) +
                             " mm: it needs |offset| + length/2 + margin = " + fmt(std::abs(o) + L / 2 + in.margin) +
                             " mm of half-width, the band has at most " + fmt(widest) +
                             " mm (widen the shank, move the offset in, or use smaller stones or margin)");
                }
                // A row without stones is still kept, so there is one entry for each pair of side
                // and offset.
                rows.push_back(std::move(row));
                continue;
            }

            // Stretches: runs of valid samples.
            std::vector<std::pair<std::size_t, std::size_t>> stretches;
            for (std::size_t i = 0; i < walk.size();) {
                if (!walk[i].valid) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j + 1 < walk.size() && walk[j + 1].valid) ++j;
                // Both indices are inclusive, and a stretch may be a single sample of zero length.
                stretches.push_back({i, j});
                i = j + 1;
            }
            for (const auto& [a, b] : stretches) {
                double length = walk[b].s - walk[a].s;
                long long n = 0;
                double pitch = 0, first = 0;
                bool closed = false;
                // A full arc closes only if every sample took a stone; one gap anywhere makes its
                // pieces open stretches with ends of their own.
                const bool whole = full && stretches.size() == 1 && a == 0 && b + 1 == walk.size();
                if (whole) {
                    const auto pa = placeAt(shank, in, walk[a].angle, o, sigma);
                    const auto pb = placeAt(shank, in, walk[b].angle, o, sigma);
                    // The walk stops one step short of its start, so the chord from the last
                    // sample back to the first is added to complete the circle.
                    if (pa && pb) length += distance(pa->point - pa->normal * d, pb->point - pb->normal * d);
                    if (in.count > 0) {
                        if (length / in.count >= W - 1e-6) {
                            n = in.count;
                        } else {
                            ++notFitting;
                            n = static_cast<long long>(std::floor(length / W));
                        }
                    } else {
                        // On a closed circle each stone brings one gap with it. For 60.95 mm, 2 mm
                        // stones and a 0.1 gap this gives 29, and the pitch below becomes about
                        // 2.102 so that the remainder is shared out evenly.
                        n = static_cast<long long>(std::floor(length / (W + in.gap)));
                    }
                    pitch = length / static_cast<double>(std::max<long long>(n, 1));
                    closed = true;
                } else {
                    bool centred = true;
                    if (in.count < 1) {
                        // An open stretch has one gap fewer than stones, hence the gap added to
                        // the length. For 10 mm, 2 mm stones and a 0.1 gap, 10.1 / 2.1 gives 4;
                        // they take 8.3 mm, and the first centre lies 1.85 mm in.
                        n = static_cast<long long>(std::floor((in.gap + length) / (W + in.gap)));
                    } else if (in.count == 1) {
                        n = 1;
                    } else if ((length - W) / (in.count - 1) >= W - 1e-6) {
                        // An asked count spans the whole stretch: the end stones reach its ends,
                        // so centres run from W/2 to length - W/2. With 21 mm and 2 mm stones, 11
                        // would need a pitch of 1.9 and are refused, while 10 sit 2.11 apart.
                        n = in.count;
                        pitch = (length - W) / static_cast<double>(n - 1);
                        first = W / 2;
                        centred = false;
                    } else {
                        ++notFitting;
                        n = static_cast<long long>(std::floor(length / W));
                        // A single stone has no pitch to divide out, so it keeps the centred
                        // placing below.
                        if (n > 1) {
                            pitch = (length - W) / static_cast<double>(n - 1);
                            first = W / 2;
                            centred = false;
                        }
                    }
                    if (centred) {
                        pitch = W + in.gap;
                        first = (length - (static_cast<double>(n) * W + static_cast<double>(n - 1) * in.gap)) / 2 + W / 2;
                    }
                }
                if (n <= 0) {
                    // Noted here and reported once at the end; such a stretch gets no run either,
                    // so channel rails do not follow it.
                    emptyStretch = true;
                    continue;
                }
                if (!stoneBudgetAllows(ctx, static_cast<double>(n)) ) return false;
                BandRun run{o, sigma, {}, closed};
                // The run takes all of the stretch's samples, so rails cover it to its ends and
                // not just from the first stone to the last.
                for (std::size_t i = a; i <= b; ++i) run.angles.push_back(walk[i].angle);
                runs.push_back(std::move(run));
                // Kept across the stones of the stretch: targets rise with k, so one pass over the
                // samples serves them all.
                std::size_t j = a;
                for (long long k = 0; k < n; ++k) {
                    const double target = walk[a].s + first + static_cast<double>(k) * pitch;
                    double angle = walk[b].angle;
                    while (j < b && walk[j + 1].s < target) ++j;
                    if (j < b) {
                        // Interpolates between the two samples around the target: with lengths
                        // 1.00 and 1.04 and a target of 1.03, the angle lies three quarters of the
                        // way. The lower limit prevents a division by zero.
                        const double span = std::max(walk[j + 1].s - walk[j].s, 1e-12);
                        angle = walk[j].angle + (target - walk[j].s) / span * (walk[j + 1].angle - walk[j].angle);
                    }
                    if (const auto sp = placeAt(shank, in, angle, o, sigma)) row.push_back(*sp);
                }
            }
            rows.push_back(std::move(row));
        }
    if (notFitting > 0)
        ctx.warn(id + ": " + std::to_string(in.count) + " stones do not fit in " + std::to_string(notFitting) +
                 " row(s) without overlapping; those rows hold as many as fit touching");

    // The check inside the loop saw one stretch at a time; this one covers all rows together
    // before anything is set.
    std::size_t asked = 0;
    for (const SurfaceRow& r : rows) asked += r.size();
    if (!stoneBudgetAllows(ctx, static_cast<double>(asked))) return false;

    RowSpec spec;
    spec.cut = in.cut;
    spec.ratio = in.ratio;
    spec.size = W;
    spec.gap = 0;
    spec.girdleDepth = in.girdleDepth;
    spec.prongs = in.channel ? json{{"style", "none"}} : in.prongs;
    spec.seat = in.seat;
    spec.countAsked = in.count > 0;
    // Depth of the stone's lowest point under the surface: the cut's girdle and pavilion are
    // fractions of W, and d is the girdle's own depth.
    const double reach = W * (in.gem->girdle + in.gem->pavilion) + d;
    Vector3 sideHint{0, 1, 0};
    if (in.sides) {
        double narrowest = 1e9;
        for (double t = t0; t <= tTo + 1e-9; t += 2 * kPi / 180) {
            double lo = 0, hi = 0;
            sm.bandRange(t, lo, hi);
            narrowest = std::min(narrowest, (hi - lo) / 2);
        }
        if (reach > narrowest - 0.2)
            ctx.warn(id + ": side stones are " + fmt(reach) + " mm deep but the band is only " + fmt(2 * narrowest) +
                     " mm wide; their seats meet in the middle");
        // Side stones get blind seats whatever style was asked for; only hole_ratio is taken over
        // from the op's seat.
        spec.seat = {{"style", "blind"}, {"hole_ratio", jnum(in.seat, "hole_ratio", 0.5)}};
        // Measured from the girdle, hence less d. With a half-width of 2, a reach of 1.12 and d of
        // 0.2 the seat goes to -1.6, which is 0.2 mm short of the band's middle.
        spec.seatBottom = -(std::max(reach, narrowest - 0.2) - d);
        sideHint = {0, 0, 1};
    } else {
        const std::string style = jstr(in.seat, "style", "through");
        if (style == "blind") {
            double thinnest = 1e300;
            for (double t = t0; t <= tTo + 1e-9; t += 2 * kPi / 180)
                thinnest = std::min(thinnest, sm.outerRadius(t) - shank.innerRadius);
            if (reach + 0.4 > thinnest - 0.2)
                ctx.warn(id + ": blind seats " + fmt(reach + 0.4) + " mm deep go through a band only " + fmt(thinnest) +
                         " mm thick, so they open on the inside like through seats; use a thicker band or smaller stones");
        } else if (style == "through") {
            double thickest = 0;
            // Looks round the whole ring, not just the arc, and adds 1 mm, so that one depth for
            // all seats clears the thickest place sampled.
            for (double t = -kPi; t < kPi; t += 0.1) thickest = std::max(thickest, sm.outerRadius(t) - shank.innerRadius);
            spec.seatBottom = -(thickest + 1);
        }
    }

    // Marks where this op's stones begin, so that the holder is set on them alone and not on
    // stones of earlier ops.
    const std::size_t before = ctx.doc.stones.size();
    setRows(ctx, entity, rows, spec, sideHint, full);
    std::vector<BandRail> rails;
    if (in.channel) rails = channelRails(runs, L, in.channelObject);
    if (in.edgeRails.is_object()) {
        const double wall = jnum(in.edgeRails, "wall", 0.4);
        // Edge rails follow the longest stretch found on any row and face; without runs the list
        // stays empty and railPasses finds no rail there.
        std::vector<double> angles;
        for (const BandRun& run : runs)
            if (run.angles.size() > angles.size()) angles = run.angles;
        const bool closed = !runs.empty() && runs.front().closed;
        for (const double sigma : in.sideValues) {
            rails.push_back({sigma, -1e9, -1e9 + wall, angles, closed});
            rails.push_back({sigma, 1e9 - wall, 1e9, angles, closed});
        }
    }
    // Only a stone the rails hold from both sides is called held by them;
    // any other has neither prongs nor a channel, and the checks say so.
    if (in.channel)
        for (std::size_t i = before; i < ctx.doc.stones.size(); ++i)
            if (railsHoldBothSides(shank, in, rails, ctx.doc.stones[i].frame.apply(Point3(0, 0, d))))
                ctx.doc.stones[i].holder = "channel";
    // One height serves all rails of the op: with a channel, its height applies to the edge rails
    // as well.
    const double railHeight = in.channel ? jnum(in.channelObject, "height", 0.35) : jnum(in.edgeRails, "height", 0.3);
    addBandRails(ctx, shank, part, rails, in.sides, railHeight);
    if (emptyStretch) ctx.warn(id + ": parts of the arc are too narrow for these rows");
    entity.kind = "stones";
    return true;
}

}  // namespace gw
