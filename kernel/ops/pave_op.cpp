#include "kernel/ops/pave_op.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/base/frame.h"
#include "kernel/ops/op_stones.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/shared_prongs.h"
#include "kernel/stones/single_prongs.h"

namespace gw {

using nlohmann::json;

namespace {

// Smaller sizes beyond this many add nothing a jeweller would see and only
// multiply the layout's passes.
constexpr std::size_t kMaxFillSizes = 16;
// outline_rows beyond this is "every row follows the outline" in practice.
constexpr double kMaxOutlineRows = 1000;

// A stone's axis counts as upright, and its girdle as level with the face,
// within these limits; such stones shape this op's layout.
constexpr double kUprightCos = 0.95;
constexpr double kLevelFraction = 0.3;

struct PaveInputs : SettingInputs {
    std::string on;
    std::string cut;
    double ratio = 0;
    const GemCut* gem = nullptr;
    PaveParams layout;
};

// Upright stones whose girdle lies within reach of the face's height: the
// ones on this face or on a level neighbour.
bool levelWithFace(const Stone& stone, double z, double size) {
    Vector3 axis = stone.frame.apply(Vector3{0, 0, 1});
    if (!axis.unitize()) return false;
    const Point3 centre = stone.frame.apply(Point3::origin());
    return std::abs(axis.z) > kUprightCos && std::abs(centre.z - z) < kLevelFraction * size;
}

// The stones of earlier ops that shape a layout on `face`: the ones level
// with it, as circles of their longer side.
std::vector<Circle2> levelStones(const std::vector<Stone>& stones, const Face& face, double size) {
    std::vector<Circle2> placed;
    for (const Stone& s : stones) {
        if (!levelWithFace(s, face.z, size)) continue;
        const Point3 c = s.frame.apply(Point3::origin());
        placed.push_back({c.x, c.y, 0.5 * std::max(s.length, s.width)});
    }
    return placed;
}

// Reads and checks every parameter before anything is laid out, so a
// refused op leaves the build as it found it.
bool readInputs(BuildCtx& ctx, Params& params, PaveInputs& in) {
    in.gem = readGemCut(ctx, params, in.cut, in.ratio);
    if (in.gem == nullptr) return false;

    PaveParams& p = in.layout;
    p.size = params.num("size");
    if (!(p.size >= 0.5 && p.size <= 20)) return failOp(ctx, "size must be between 0.5 and 20 mm");

    if (const json* fill = params.get("fill_sizes"); fill != nullptr && fill->is_array()) {
        for (const json& v : *fill) {
            if (!v.is_number()) continue;
            const double s = v.get<double>();
            // Fill stones are stones set like the rest: none smaller than the
            // smallest main size.
            if (!(s >= 0.5 && s <= 20)) return failOp(ctx, "fill_sizes must be between 0.5 and 20 mm");
            p.fillSizes.push_back(s);
        }
        if (p.fillSizes.size() > kMaxFillSizes)
            return failOp(ctx, "fill_sizes takes at most " + std::to_string(kMaxFillSizes) + " sizes");
        std::sort(p.fillSizes.begin(), p.fillSizes.end(), std::greater<double>());
    }

    p.gap = params.num("gap");
    if (std::string e = numberProblem("gap", p.gap, 0, true); !e.empty()) return failOp(ctx, e);
    p.margin = params.num("margin");
    if (std::string e = numberProblem("margin", p.margin); !e.empty()) return failOp(ctx, e);
    p.layout = params.str("layout", "rows");
    p.gridAngle = params.num("grid_angle");
    if (std::string e = numberProblem("grid_angle", p.gridAngle); !e.empty())
        return failOp(ctx, e);
    p.fillGaps = params.flag("fill_gaps");
    const double rows = params.num("outline_rows");
    if (std::string e = numberProblem("outline_rows", rows); !e.empty())
        return failOp(ctx, e);
    p.outlineRowCount = static_cast<std::int32_t>(std::clamp(rows, -kMaxOutlineRows, kMaxOutlineRows));
    p.fitRows = params.flag("fit_rows");

    return readSetting(ctx, params, in, {"ratio", "diameter", "height_ratio", "height", "embed", "count"},
                       {});
}

// The stone a layout circle stands for: the circle is its longer side, and
// fancy cuts lie with their length along world X (a stone's length runs
// along its frame's Y).
Stone stoneFor(const Circle2& c, const PaveInputs& in, double z, const std::string& op) {
    const double w = 2 * c.r / std::max(in.gem->ratio, 1.0);
    const Xform frame = frameXform(Point3{c.x, c.y, z - in.girdleDepth * w}, Vector3{0, 0, 1},
                                   Vector3{0, -1, 0});
    return makeStone(in.cut, in.ratio, w, frame, op);
}

// The girdle outline of a stone laid in a layout circle of radius 1, as
// stoneFor lays it (width 2 / max(ratio, 1), length along world X); empty
// for round stones, whose circle is their outline.
Loop2 laidOutline(const PaveInputs& in) {
    if (in.gem->name == "round") return {};
    const double w = 2 / std::max(in.gem->ratio, 1.0);
    Loop2 outline;
    outline.reserve(in.gem->outline.size());
    for (const Point2& q : in.gem->outline) outline.push_back({w * q.y, -w * q.x});
    return outline;
}

// About how many stones of the main size a hexagonal packing puts in the
// region, counting the overhang a negative margin allows; smaller fill
// stones come on top of these.
double packedCount(const Region& region, const PaveParams& p) {
    const double pitch = p.size + p.gap;
    const double overhang = std::max(-p.margin, 0.0);
    double perimeter = 0;
    for (const Loop2& loop : region.paths) perimeter += loopLength(loop);
    const double area = std::fabs(region.area()) + perimeter * overhang + std::numbers::pi * overhang * overhang;
    return area / (pitch * pitch * std::sqrt(3.0) / 2);
}

std::string opList(const std::map<std::string, std::int32_t>& counts) {
    std::string list;
    for (const auto& [op, n] : counts) {
        if (!list.empty()) list += ", ";
        list += op + " (" + std::to_string(n) + ")";
    }
    return list;
}

// Stones of other ops near the face shape the layout; say which, since
// fewer stones fit where they are.
void warnNeighbours(BuildCtx& ctx, const Face& face, const PaveInputs& in) {
    const std::vector<Circle2>& placed = in.layout.placed;
    if (placed.empty()) return;
    double reach = 0;
    for (const Circle2& c : placed) reach = std::max(reach, c.r);
    const Region zone =
        offsetRegion(face.region, reach + in.layout.gap - in.layout.margin - 0.02, "round");
    std::map<std::string, std::int32_t> counts;
    for (const Stone& s : ctx.doc.stones) {
        if (!levelWithFace(s, face.z, in.layout.size)) continue;
        const Point3 c = s.frame.apply(Point3::origin());
        if (regionContains(zone, c.x, c.y)) ++counts[s.op];
    }
    if (counts.empty()) return;
    ctx.warn(ctx.currentOp + ": laid out around stones already set on or beside this face by " +
             opList(counts) + "; fewer stones fit where they are (run this op first to give it priority)");
}

void passNotes(BuildCtx& ctx, Params& params, const PaveResult& result, double size) {
    const std::string& id = ctx.currentOp;
    for (const std::string& note : result.notes) {
        if (note.rfind("row sizes fitted", 0) != 0) {
            ctx.log.push_back({{"op", id}, {"note", note}});
            continue;
        }
        const std::size_t colon = note.find(": ");
        const std::string detail = colon == std::string::npos ? note : note.substr(colon + 2);
        const std::string message = "fit_rows changed the stone size on some islands (" + detail +
                                    "); set \"fit_rows\": false to keep " + fmt(size) +
                                    " mm everywhere";
        if (params.has("fit_rows"))
            ctx.log.push_back({{"op", id}, {"note", message}});
        else
            ctx.warn(id + ": " + message + " (or \"fit_rows\": true to keep this and silence the warning)");
    }
}

// Adds a bead in the middle of the widest opening round a stone short of
// grips, near enough to grip it by its box as the casting checks measure
// a prong, on the metal and clear of the other stones' tables; false when
// no such place is found.
bool addBeadInOpening(BuildCtx& ctx, const Face& face, const std::vector<Circle2>& set, const Circle2& c,
                      const Stone& stone, double middle, const ProngParams& rules) {
    const double d = beadDiameter(rules, 2 * c.r);
    const double top = std::max(rules.height, d / 2 - rules.embed / 2);
    // The bead's thinnest side as its box shows it, whichever way it turns.
    const double thin = std::min(d, top + rules.embed);
    const Vector3 ax = stone.frame.apply(Vector3{1, 0, 0});
    const double frameTurn = std::atan2(ax.y, ax.x);
    for (const double swing : {0.0, 0.35, -0.35, 0.7, -0.7}) {
        const double theta = frameTurn + middle + swing;
        const Vector3 dir{std::cos(theta), std::sin(theta), 0};
        const double rho = stone.extentToward(dir) + thin / 2 - 0.15;
        const double x = c.x + dir.x * rho, y = c.y + dir.y * rho;
        if (!regionContains(face.region, x, y)) continue;
        bool clear = true;
        for (const Circle2& o : set)
            if (&o != &c && std::hypot(o.x - x, o.y - y) < o.r + d / 2 - rules.maxBite) {
                clear = false;
                break;
            }
        if (!clear) continue;
        addProng(ctx, Point3{x, y, face.z}, Vector3{0, 0, 1}, d, rules.height, rules.embed, ctx.currentOp);
        return true;
    }
    return false;
}

// Lays the beads over the stones on the whole face (not only the part
// `within` chose) and returns the stones they hold as the casting checks
// of the saved piece judge them, by these beads and every prong already on
// the piece. A stone they do not hold is left out and reported, never set
// loose. Returns the stones to set, in layout order; `prongCount` gets the
// number of beads laid.
std::vector<Circle2> layBeads(BuildCtx& ctx, const Face& face, const std::vector<Circle2>& set,
                              const PaveInputs& in, std::size_t& prongCount) {
    prongCount = 0;
    if (in.prongStyle == "none" || set.empty()) return set;
    const json& pr = in.prongs;
    const ProngParams rules = beadRules(pr, set, in.layout.gap, -in.girdleDepth);

    std::string why;
    std::vector<Prong2> beads;
    if (in.prongStyle == "individual") {
        const int count = static_cast<int>(std::trunc(jnum(pr, "count", 2)));
        beads = individualProngs(set, face.region, rules, count, &why);
    } else {
        beads = sharedProngs(set, face.region, rules, &why);
    }
    if (!why.empty()) ctx.warn(ctx.currentOp + ": no prongs placed (" + why + ")");
    for (const Prong2& b : beads)
        addProng(ctx, Point3{b.x, b.y, face.z}, Vector3{0, 0, 1}, b.d, rules.height, rules.embed, ctx.currentOp);
    prongCount = beads.size();

    const std::vector<std::pair<double, BoundingBox>> boxes = placedProngBoxes(ctx);
    double widest = 0;
    for (const auto& [x, box] : boxes) widest = std::max(widest, box.max.x - box.min.x);
    std::vector<BoundingBox> added;  // the boxes of beads added for stones short of grips
    const auto anglesOf = [&](const Circle2& c, const Stone& stone) {
        const double reach = c.r + widest + 1;
        std::vector<BoundingBox> near;
        auto it = std::lower_bound(boxes.begin(), boxes.end(), c.x - reach,
                                   [](const auto& b, double x) { return b.first < x; });
        for (; it != boxes.end() && it->first <= c.x + reach; ++it) near.push_back(it->second);
        near.insert(near.end(), added.begin(), added.end());
        return boxGripAngles(stone, near);
    };
    const bool shared = in.prongStyle != "individual";
    std::vector<Circle2> held;
    for (const Circle2& c : set) {
        const Stone stone = stoneFor(c, in, face.z, ctx.currentOp);
        const auto addBead = [&](double middle) {
            if (!shared || !addBeadInOpening(ctx, face, set, c, stone, middle, rules)) return false;
            const PlacedProfile& placed = ctx.placedProngs.back();
            added.push_back(placedProfileBox(ctx.profiles.at(placed.key), placed.xform));
            widest = std::max(widest, added.back().max.x - added.back().min.x);
            ++prongCount;
            return true;
        };
        if (holdInWidestOpening([&] { return anglesOf(c, stone); }, addBead)) held.push_back(c);
    }
    if (held.size() < set.size())
        ctx.warn(ctx.currentOp + ": left out " + std::to_string(set.size() - held.size()) + " of " +
                 std::to_string(set.size()) +
                 " stones the prongs could not hold (3 prongs reaching 0.1 mm over the girdle with no opening "
                 "over 150\u00b0, or 2 facing each other; prongs that would sit off the metal are dropped); "
                 "raise margin or prongs.ratio");
    return held;
}

}  // namespace

json stoneCountsBySize(const std::vector<Circle2>& stones) {
    std::map<std::string, std::int64_t> counts;
    for (const Circle2& c : stones) ++counts[fmt(2 * c.r)];
    json out = json::object();
    for (const auto& [key, n] : counts) out[key] = n;
    return out;
}

namespace {

// What a pavé lays out, read and checked as the op reads it: its face, the
// region within it and the inputs, with the stones already level with the
// face. Nothing when the op is refused (the reason said on ctx); `missed`
// when 'within' does not meet the face (warned on ctx), with nothing to lay.
struct PaveSetup {
    Face face;
    Region region;
    PaveInputs in;
    bool missed = false;
};

std::optional<PaveSetup> setUpPave(BuildCtx& ctx, Params& params) {
    PaveSetup set;
    PaveInputs& in = set.in;
    in.on = params.str("on", "");
    std::optional<Face> face = upwardFace(ctx, in.on, "pave currently supports upward faces (top/pave)");
    if (!face) return std::nullopt;
    set.face = std::move(*face);
    if (!readInputs(ctx, params, in)) return std::nullopt;

    in.layout.placed = levelStones(ctx.doc.stones, set.face, in.layout.size);

    set.region = set.face.region;
    if (params.has("within")) {
        const std::optional<Region> within = ctx.region(*params.get("within"));
        if (!within) return std::nullopt;
        set.region = intersectRegions(set.face.region, *within);
        if (set.region.empty()) {
            ctx.warn(ctx.currentOp + ": 'within' does not overlap " + in.on);
            set.missed = true;
            return set;
        }
    }

    if (std::string e = lengthProblem("margin", in.layout.margin, regionSize(set.region), "the face"); !e.empty()) {
        failOp(ctx, e);
        return std::nullopt;
    }
    if (!stoneBudgetAllows(ctx, packedCount(set.region, in.layout))) return std::nullopt;
    in.layout.stoneOutline = laidOutline(in);
    return set;
}

// A layout worked out ahead for the op `op`, from what the build held
// before the op ahead of it ran.
struct PaveAhead : WorkAhead {
    Region region;
    PaveParams layout;
    std::optional<PaveResult> result;  // set when the layout ended well
    std::jthread thread;               // last, so it is joined before the rest goes
};

// The layout of `region` by `layout`: the one worked out ahead when it was
// made for this op from the very same region and parameters (a layout
// depends on nothing else), else made here.
PaveResult layOut(BuildCtx& ctx, const Region& region, const PaveParams& layout) {
    // One made for a later op is left for it.
    if (ctx.ahead && ctx.ahead->op == ctx.currentOp) {
        const std::shared_ptr<PaveAhead> ahead = std::dynamic_pointer_cast<PaveAhead>(std::move(ctx.ahead));
        if (!ahead) return paveRegion(region, layout);
        ahead->thread.join();
        if (ahead->result && ahead->region == region && ahead->layout == layout) return std::move(*ahead->result);
    }
    return paveRegion(region, layout);
}

}  // namespace

void layOutPaveAhead(BuildCtx& ctx, const json& op) {
    if (ctx.ahead || !op.is_object()) return;  // one at a time
    const auto name = op.find("op");
    const auto id = op.find("id");
    if (name == op.end() || *name != "pave" || id == op.end() || !id->is_string()) return;
    const json* entry = opEntry("pave");
    if (entry == nullptr) return;

    // The op's inputs are read as the op reads them, on a context of its
    // own holding copies of what they name and of the stones set so far:
    // whatever the reading would say is said when the op itself runs.
    Document scratchDoc;
    scratchDoc.stones = ctx.doc.stones;
    BuildCtx scratch(scratchDoc);
    scratch.currentOp = id->get<std::string>();
    if (const auto depth = op.find("depth"); depth != op.end() && depth->is_number())
        scratch.stoneDepth = depth->get<double>();
    Params params;
    params.op = &op;
    params.entry = entry;
    params.ctx = &scratch;
    const auto copyEntity = [&](const json* ref) {
        if (ref == nullptr || !ref->is_string()) return;
        const std::string& text = ref->get_ref<const std::string&>();
        const std::string named = text.substr(0, text.find('.'));
        if (const auto found = ctx.entities.find(named); found != ctx.entities.end())
            scratch.entities.emplace(named, found->second);
    };
    copyEntity(params.get("on"));
    copyEntity(params.get("within"));

    // A layout the op would refuse is not made: it may be a long one.
    std::optional<PaveSetup> set = setUpPave(scratch, params);
    if (!set || set->missed || !params.ok) return;

    auto ahead = std::make_shared<PaveAhead>();
    ahead->op = scratch.currentOp;
    ahead->region = std::move(set->region);
    ahead->layout = std::move(set->in.layout);
    try {
        // Guarded as the op is: a fault or a failure leaves no result, and
        // the op makes the layout itself and reports what befalls it.
        ahead->thread = std::jthread([a = ahead.get()] {
            try {
                runCrashGuarded([&] { a->result = paveRegion(a->region, a->layout); });
            } catch (...) {
            }
        });
    } catch (...) {
        return;  // no thread to be had: the op makes its layout itself
    }
    ctx.ahead = std::move(ahead);
}

bool opPave(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string& id = ctx.currentOp;
    std::optional<PaveSetup> setUp = setUpPave(ctx, params);
    if (!setUp) return false;
    if (setUp->missed) {
        entity.kind = "stones";
        return true;
    }
    const Face& face = setUp->face;
    const Region& region = setUp->region;
    PaveInputs& in = setUp->in;
    PaveResult result = layOut(ctx, region, in.layout);
    if (!stoneBudgetAllows(ctx, static_cast<double>(result.stones.size()))) return false;
    warnNeighbours(ctx, face, in);
    passNotes(ctx, params, result, in.layout.size);
    if (result.stones.empty()) ctx.warn("no stones fit on " + in.on);

    // Earlier ops keep their stones: a layout stone that runs into one is
    // dropped and booked to the op that set it.
    std::map<std::string, std::int32_t> blockers;
    std::vector<Circle2> set;
    std::size_t dropped = 0;
    for (const Circle2& c : result.stones) {
        const Stone stone = stoneFor(c, in, face.z, id);
        if (const auto hit = firstClash(ctx.doc.stones, stone)) {
            ++blockers[ctx.doc.stones[*hit].op];
            ++dropped;
            continue;
        }
        set.push_back(c);
    }
    warnBlocked(ctx, dropped, result.stones.size(), blockers);

    // The beads come before the stones, so that a stone they cannot hold
    // is never set.
    std::size_t prongCount = 0;
    const std::vector<Circle2> held = layBeads(ctx, face, set, in, prongCount);

    const GemCut& gem = *in.gem;
    double blindDepth = 0;
    for (const Circle2& c : held) {
        const Stone stone = stoneFor(c, in, face.z, id);
        addStone(ctx, entity, stone);
        const double w = stone.width;
        const double bottom = seatBottom(face, gem, in.seatStyle, face.z - in.girdleDepth * w, w);
        addSeat(ctx, stone, in.seat, in.girdleDepth * w, bottom, id);
        blindDepth = std::max(blindDepth, w * (in.girdleDepth + gem.girdle + gem.pavilion) + 0.3);
    }

    if (in.seatStyle == "blind" && !held.empty()) {
        const double thickness = face.z - face.base;
        if (blindDepth > thickness - 0.2)
            ctx.warn(id + ": blind seats " + fmt(blindDepth) + " mm deep go through metal only " +
                     fmt(thickness) + " mm thick, so they open at the back; use thicker metal or smaller stones");
    }

    entity.kind = "stones";
    ctx.log.push_back({{"op", id},
                       {"stones", held.size()},
                       {"by_size", stoneCountsBySize(held)},
                       {"prongs", prongCount}});
    return true;
}

}  // namespace gw
