/*
 * Sets a ring of small stones round a head's centre stone, or under it in the hidden style, with
 * the metal that carries them. The inputs are checked first; the chosen style then searches a grid
 * of offsets and claw clearances and keeps the layout with the lowest score. The frame or collar
 * is added before the stones, seats and prongs, and last the grips are measured from what ctx
 * holds. The document's stone count tells old stones from new, so it is taken before any halo
 * stone is added. A style that finds no layout fails before it changes bodies or stones.
 */
#include "kernel/ops/halo_op.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/row_setting.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/mesh_body.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/gem_model.h"

namespace gw {

using nlohmann::json;

namespace {

double round2(double x) { return std::round(x * 100) / 100; }

double distance2(const Point2& a, const Point2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// What both styles read, checked before anything is laid out.
struct HaloInputs {
    std::string headId;
    Face head;
    const GemCut* cut = nullptr;  // the centre stone's
    double size = 0;               // halo stone diameter S
    // Halo style only: the least clearance from the centre stone's girdle to the halo stones; the
    // search may widen it by up to 1.5.
    double gap = 0;
    double stoneGap = 0;           // G
    // Below 1 the layout fits as many stones as it can.
    int count = 0;
    double margin = 0;
    double drop = 0;
    double depth = 0;
    double taper = 0;
    bool insetGiven = false;
    // Hidden style only: how far inside the girdle outline the collar's face starts. The search
    // moves it outward from there, and a negative value lies outside the girdle.
    double inset = 0;
    double wall = 0;
    bool prongsOn = true;
    double prongDiameter = 0;  // d
    double heightRatio = 0;
    double embed = 0;
    bool hidden = false;
};

bool readInputs(BuildCtx& ctx, Params& params, HaloInputs& in) {
    in.headId = params.str("around", "");
    const auto found = ctx.entities.find(in.headId);
    if (found == ctx.entities.end() || found->second.faces.count("halo_base") == 0)
        return failOp(ctx, "'around' must name a head");
    in.head = found->second.faces.at("halo_base");
    in.cut = gemCut(in.head.stoneCut, in.head.stoneRatio);
    if (in.cut == nullptr) return failOp(ctx, "'around' must name a head");

    // The parameters are all read before params.ok is tested, so one run reports each wrong type
    // among them.
    in.size = params.num("size");
    in.gap = params.num("gap");
    in.stoneGap = params.num("stone_gap");
    const double count = params.num("count");
    in.margin = params.num("margin");
    in.drop = params.num("drop");
    in.depth = params.num("depth");
    in.taper = params.num("taper");
    in.insetGiven = params.has("inset");
    in.inset = in.insetGiven ? params.num("inset") : 0.4;
    in.wall = params.num("wall");
    const json prongs = params.object("prongs");
    in.hidden = params.str("style", "halo") == "hidden";
    // A wrongly typed parameter was reported by the reader; a halo of
    // numbers the recipe did not give is not laid.
    if (!params.ok) return false;

    // Written so that NaN is refused too. The size comes first because piece, the scale for the
    // length checks, is built from it: a 6.5 mm stone with 1.3 mm halo stones gives 9.1.
    if (!(in.size >= 0.5 && in.size <= 20)) return failOp(ctx, "size must be between 0.5 and 20 mm");
    const double piece = in.head.stoneSize + 2 * in.size;
    for (const auto& [name, value] :
         {std::pair<const char*, double>{"gap", in.gap}, {"stone_gap", in.stoneGap}, {"margin", in.margin},
          {"drop", in.drop}, {"depth", in.depth}, {"taper", in.taper}, {"inset", in.inset}, {"wall", in.wall}})
        if (std::string e = lengthProblem(name, value, piece, "the halo"); !e.empty()) return failOp(ctx, e);
    if (std::string e = numberProblem("count", count); !e.empty()) return failOp(ctx, e);
    if (count > kMaxHaloCount) return failOp(ctx, "'count' must be " + std::to_string(static_cast<int>(kMaxHaloCount)) + " or less");
    // The collar search steps in from the inset by 0.05 mm; beyond the
    // stone's own width it would only find the collar gone.
    if (in.inset > in.head.stoneSize)
        return failOp(ctx, "'inset' must be at most the centre stone's width (" + fmt(in.head.stoneSize) + " mm)");
    // The fraction is dropped: 24.7 lays 24 stones, and 0.9 becomes 0, which leaves the number to
    // the layout. The upper limit has to be tested first, as an int cannot hold every double.
    in.count = static_cast<int>(std::trunc(count));
    in.stoneGap = std::max(in.stoneGap, 0.0);

    in.prongsOn = jstr(prongs, "style", "shared") != "none";
    const double ratio = jnum(prongs, "ratio", 0.45);
    in.heightRatio = jnum(prongs, "height_ratio", 0.28);
    in.embed = jnum(prongs, "embed", 0.4);
    for (const auto& [name, value] : {std::pair<const char*, double>{"prongs.ratio", ratio},
                                      {"prongs.height_ratio", in.heightRatio}, {"prongs.embed", in.embed}})
        if (std::string e = numberProblem(name, value, 0, false); !e.empty()) return failOp(ctx, e);
    // Small stones get the 0.5 floor: at ratio 0.45 a 1 mm stone would have 0.45, while a 1.3 mm
    // one has 0.585.
    in.prongDiameter = std::max(in.size * ratio, 0.5);
    return stoneBudgetAllows(ctx, std::max(in.count, 0));
}

// The grip angles round a stone of the prong blocks placed so far, measured
// by their boxes as the casting checks of the saved piece measure them.
std::vector<double> placedGrips(const BuildCtx& ctx, const Stone& stone) {
    const Point3 c = stone.frame.apply(Point3::origin());
    const double reach = std::max(stone.length, stone.width) + 2;
    std::vector<BoundingBox> near;
    for (const auto& [x, box] : placedProngBoxes(ctx))
        if (box.distanceTo(c) <= reach) near.push_back(box);
    return boxGripAngles(stone, near);
}

// The beads a halo stone short of grips may get: on the frame's top, beside
// the stone as the halo's shared prongs stand beside theirs.
struct OpeningBeads {
    // Borrowed: the region must outlive the call that uses the beads.
    const Region* frame = nullptr;
    double z = 0;
    double diameter = 0, height = 0, embed = 0;
};

// Gives the stone a bead in the middle of its widest opening (or a little
// to either side of it) where one stands on the frame and inside no other
// stone's girdle; false when there is no such place. A bead beside a claw
// joins the claw, which is metal as well.
bool beadInOpening(BuildCtx& ctx, std::size_t index, std::vector<double> angles, const OpeningBeads& look) {
    const Stone& stone = ctx.doc.stones[index];
    const Point3 c = stone.frame.apply(Point3::origin());
    const double middle = widestOpeningMiddle(std::move(angles));
    const Vector3 ax = stone.frame.apply(Vector3{1, 0, 0});
    // The opening's angle counts from the stone's own x axis, so that axis's turn in plan is added
    // to get a direction in the piece.
    const double frameTurn = std::atan2(ax.y, ax.x);
    // The bead's centre stands 0.175 diameters outside the girdle, so its radius of half a
    // diameter reaches 0.325 diameters over the stone: 0.19 mm for a bead of 0.585.
    const double rho = stone.width / 2 + 0.175 * look.diameter;
    // The middle splits the opening best; the other tries are about 20 and 40 degrees to each
    // side.
    for (const double swing : {0.0, 0.35, -0.35, 0.7, -0.7}) {
        const double theta = frameTurn + middle + swing;
        const Point2 at{c.x + rho * std::cos(theta), c.y + rho * std::sin(theta)};
        if (!regionContains(*look.frame, at.x, at.y)) continue;
        bool clear = true;
        for (std::size_t k = 0; k < ctx.doc.stones.size() && clear; ++k) {
            if (k == index) continue;
            const Stone& other = ctx.doc.stones[k];
            const Point3 o = other.frame.apply(Point3::origin());
            const Vector3 toward{at.x - o.x, at.y - o.y, 0};
            const double far = toward.length();
            if (far < 1e-9) {
                clear = false;
                continue;
            }
            clear = far - other.extentToward(toward / far) >= 0.175 * look.diameter - 1e-6;
        }
        if (!clear) continue;
        addProng(ctx, Point3{at.x, at.y, look.z}, Vector3{0, 0, 1}, look.diameter, look.height, look.embed,
                 ctx.currentOp);
        return true;
    }
    return false;
}

// Makes sure the stones the halo set (the document's from `first` on) are
// held as the saved piece will be judged: with `beads`, a stone short of
// grips gets up to three beads in its openings; any stone still not held is
// named in a warning with `why`. Returns the number of beads added.
int holdHaloStones(BuildCtx& ctx, std::size_t first, const OpeningBeads* beads, const std::string& why) {
    int added = 0;
    std::size_t loose = 0, count = 0;
    for (std::size_t i = first; i < ctx.doc.stones.size(); ++i) {
        if (ctx.doc.stones[i].op != ctx.currentOp) continue;
        ++count;
        std::vector<double> angles = placedGrips(ctx, ctx.doc.stones[i]);
        // Each bead changes the widest opening, so the grips are measured afresh before the next
        // try. A stone with no place for a bead stops at once, since its angles would stay the
        // same.
        for (int tries = 0; beads && !gripsHold(angles) && tries < 3; ++tries) {
            if (!beadInOpening(ctx, i, angles, *beads)) break;
            ++added;
            angles = placedGrips(ctx, ctx.doc.stones[i]);
        }
        if (!gripsHold(angles)) ++loose;
    }
    if (loose > 0)
        ctx.warn(ctx.currentOp + ": " + std::to_string(loose) + " of the " + std::to_string(count) +
                 " halo stones are not held (3 prongs reaching 0.1 mm over the girdle with no opening over "
                 "150\u00b0, or 2 facing each other): " + why);
    return added;
}

// Lays the stones flat on a frame built to suit the gap the search found. When a stone is dropped
// for a clash, the others keep their places instead of closing up.
bool haloStyle(BuildCtx& ctx, const HaloInputs& in, Entity& entity) {
    const std::string id = ctx.currentOp;
    const Face& f = in.head;
    const double S = in.size, W = f.stoneSize, D = f.clawDiameter;
    if (in.gap < 0)
        ctx.warn(id + ": a negative gap does not tuck the halo under the stone; use \"style\": \"hidden\" for a hidden halo");
    const double g0 = std::max(in.gap, 0.0);
    // The cap keeps the frame's bottom edge from coming in past the stones' inner edge: S + bestG
    // + margin less at most S + margin leaves bestG.
    const double taper = in.taper < 0 ? 0 : std::min(in.taper, S + in.margin);
    const double zTop = f.z - in.drop;
    const double frameDepth = std::max(in.depth, 0.6);
    const double clawClear = S / 2 + D / 2 + 0.02;

    double best = 1e300, bestG = 0;
    std::vector<Point2> layout, stones;
    // Tries gaps up to 1.5 wider than asked in steps of 0.02, each with claw clearances from 0 to
    // 1.5. A gap's clearances are all tried before the 0.01 test can end the search.
    for (int step = 0; step <= 75 && best > 0.01; ++step) {
        const double g = g0 + step * 0.02;
        const LoopSample sample = sampleLoop(stoneOffsetLoop(*in.cut, W, f.stoneCentre, f.rotation, S / 2 + g), 0.02);
        const std::vector<double> cuts = clawCuts(sample, f.stoneCentre, f.claws);
        for (int k = 0; k <= 30; ++k) {
            const double w = k * 0.05;
            double dev = 0;
            if (!layoutBetweenCuts(sample, cuts, S, in.stoneGap, w, stones, dev, in.count)) continue;
            bool clear = true;
            for (const Point2& s : stones)
                for (const Point2& c : f.claws) clear = clear && distance2(s, c) >= clawClear;
            if (!clear) continue;
            // Even spacing counts most, then staying near the wanted gap: a deviation of 0.03 with
            // the gap 0.1 wider and a clearance of 0.2 scores 0.03 + 0.015 + 0.016 = 0.061.
            const double score = dev + 0.15 * (g - g0) + 0.08 * w;
            if (score < best) {
                best = score;
                bestG = g;
                layout = stones;
            }
        }
    }
    if (layout.empty()) return failOp(ctx, id + ": no halo layout fits; try a smaller size or a larger gap");

    const double m = f.claws.empty() ? bestG : 0.8 * D - 0.15;
    // With claws the frame's inner edge moves out toward 0.8 D - 0.15, but it stops 0.05 short of
    // the stones' inner edges and never goes inside the girdle. A claw of 1 mm asks for 0.65; with
    // a gap of 0.2 the edge lies at 0.15.
    const double e = std::max(0.0, std::min(m, bestG - 0.05));
    const Loop2 inner = stoneOffsetLoop(*in.cut, W, f.stoneCentre, f.rotation, e);
    const Loop2 outerTop = stoneOffsetLoop(*in.cut, W, f.stoneCentre, f.rotation, S + bestG + in.margin);
    const Loop2 outerBottom = stoneOffsetLoop(*in.cut, W, f.stoneCentre, f.rotation, S + bestG + in.margin - taper);
    addMeshBody(ctx, id, f.part, ringFrameMesh(f.stoneCentre, inner, outerTop, outerBottom, zTop, zTop - frameDepth));
    const Region outline = differenceRegions(regionFromPaths({outerTop}, false), regionFromPaths({inner}, false));

    // Stones already in the document keep their places: a halo stone in
    // one of them is dropped and reported, never set into it.
    const std::size_t before = ctx.doc.stones.size();
    std::map<std::string, std::int32_t> blockers;
    std::vector<bool> kept(layout.size(), false);
    std::size_t placed = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // The stone's origin lies 0.12 of its size under the frame's top, 0.156 for a 1.3 mm
        // stone; the seat is given the same depth.
        const Xform frame = frameXform(Point3{layout[i].x, layout[i].y, zTop - 0.12 * S}, Vector3{0, 0, 1}, Vector3{1, 0, 0});
        const Stone stone = makeStone("round", 0, S, frame, id);
        bool clash = false;
        // Only the earlier stones are compared; the layout has already kept the halo's own stones
        // apart.
        for (std::size_t k = 0; k < before && !clash; ++k)
            if (stonesClash(stone, ctx.doc.stones[k], 0)) {
                ++blockers[ctx.doc.stones[k].op];
                clash = true;
            }
        if (clash) continue;
        addStone(ctx, entity, stone);
        addSeat(ctx, stone, json{{"style", "through"}, {"hole_ratio", 0.5}}, 0.12 * S, -(frameDepth + 0.5), id);
        kept[i] = true;
        ++placed;
    }
    warnBlocked(ctx, layout.size() - placed, layout.size(), blockers);

    int prongs = 0;
    const double d = in.prongDiameter;
    if (in.prongsOn && placed >= 2) {
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const std::size_t j = (i + 1) % layout.size();
            if (!kept[i] || !kept[j] || i == j) continue;
            const Point2 a = layout[i], b = layout[j];
            const double dist = distance2(a, b);
            const Point2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
            Vector2 n{-(b.y - a.y), b.x - a.x};
            const double len = std::hypot(n.x, n.y);
            if (len > 0) n = n / len;
            // Turned outward, n makes the first prong of the pair the outer one and the second the
            // inner.
            if (n.x * (mid.x - f.stoneCentre.x) + n.y * (mid.y - f.stoneCentre.y) < 0) n = -n;
            const double r = S / 2 + 0.175 * d;
            // A prong r away from both stone centres stands h off the line between them, by the
            // right triangle over half their distance. For S 1.3, d 0.585 and a distance of 1.4, r
            // is 0.752 and h 0.276, which the floor of 0.55 d raises to 0.322, so the inner and
            // outer prongs do not merge.
            const double h = std::max(std::sqrt(std::max(r * r - dist * dist / 4, 0.0)), 0.55 * d);
            for (const double sign : {1.0, -1.0}) {
                const Point2 p{mid.x + sign * h * n.x, mid.y + sign * h * n.y};
                bool nearClaw = false;
                for (const Point2& c : f.claws) nearClaw = nearClaw || distance2(p, c) < D / 2 + d / 2;
                if (nearClaw) continue;
                addProng(ctx, Point3{p.x, p.y, zTop}, Vector3{0, 0, 1}, d, S * in.heightRatio, in.embed, id);
                ++prongs;
            }
        }
    }

    if (placed > 0) {
        const OpeningBeads look{&outline, zTop, d, S * in.heightRatio, in.embed};
        prongs += holdHaloStones(ctx, before, in.prongsOn ? &look : nullptr,
                                 in.prongsOn ? "no prong fits between them and the claws or the frame's edge; try a "
                                               "larger gap or smaller stones"
                                             : "\"prongs\" has the style \"none\"; give shared prongs to hold them");
    }

    entity.kind = "solid";
    entity.profile = outline;
    entity.z0 = zTop - frameDepth;
    entity.z1 = zTop;
    // A wall has one set of points for its bottom and top, so it can only describe an upright
    // side; a tapered frame adds none.
    if (taper < 1e-9)
        for (const Island& island : islands(outline)) {
            WallLoop wall;
            wall.points = island.outer;
            wall.z = zTop - frameDepth;
            wall.top = zTop;
            wall.outer = true;
            entity.walls.push_back(std::move(wall));
        }
    ctx.log.push_back({{"op", id}, {"stones", placed}, {"prongs", prongs}, {"offset", round2(bestG)}});
    return true;
}

// The best collar layout found so far.
struct Best {
    double tuck = 0;
    double clawGap = 0;
    double score = 1e300;
    std::vector<Point2> stones;
    LoopSample faceSample;
};

// Sets the stones facing outward round an upright collar below the girdle. The search starts at
// the asked inset and moves the collar outward, keeping the best layout that clears the claws and
// the centre stone; only then is the rail removed and the metal built.
bool hiddenStyle(BuildCtx& ctx, const HaloInputs& in, Entity& entity) {
    const std::string id = ctx.currentOp;
    const Face& f = in.head;
    const double S = in.size, W = f.stoneSize, D = f.clawDiameter;
    const Point2 c = f.stoneCentre;
    const double girdle = ctx.gem.girdle, pavilion = ctx.gem.pavilionDepth();
    // The wall has to hold a stone lying on its side: its girdle and pavilion, the 0.12 it is
    // sunk, and 0.3 behind. If girdle and pavilion came to 0.45 of the size, a 1.3 mm stone would
    // need 1.3 x 0.57 + 0.3 = 1.04.
    const double wall = std::max(std::max(in.wall, 0.6), S * (girdle + pavilion + 0.12) + 0.3);
    const double margin = std::max(in.margin, 0.3);
    const double zc = f.z - in.cut->girdle * W - 0.05;
    // The stones sit half way down the collar: with S 1.3 and margin 0.3 it is 1.9 high and their
    // centres lie 0.95 below its top.
    const double zb = zc - (S + 2 * margin);
    const double zs = zc - margin - S / 2;

    const Stone centre = makeStone(f.stoneCut, f.stoneRatio, W,
                                   frameXform(Point3{c.x, c.y, f.z}, Vector3{0, 0, 1},
                                              Vector3{std::cos(f.rotation), std::sin(f.rotation), 0}),
                                   "");
    // A fixed count may need a longer loop, so the collar may then go 2 mm outside the girdle
    // instead of 0.6.
    const double lower = in.count > 0 ? -2.0 : -0.6;
    const double clawClear = D / 2 + 0.03;
    const GemCut* round = gemCut("round", 0);
    const double crown = round != nullptr ? round->crown : 0.15;

    // Whether the layout keeps clear of the claws and of the centre stone.
    const auto acceptable = [&](const std::vector<Point2>& stones) {
        for (const Point2& s : stones) {
            Vector2 u{s.x - c.x, s.y - c.y};
            const double len = std::hypot(u.x, u.y);
            if (len > 0) u = u / len;
            for (const Point2& claw : f.claws) {
                const Vector2 v{claw.x - s.x, claw.y - s.y};
                // In plan the lying stone is taken as a box, S wide and reaching from its pavilion
                // to just past its crown. across and beyond are how far the claw's axis lies
                // outside it each way, 0 when within. With S 1.3, a claw 0.9 to the side gives
                // 0.25, too near for a claw of 0.8, which needs 0.43.
                const double across = std::max(std::abs(u.x * v.y - u.y * v.x) - S / 2, 0.0);
                const double along = u.x * v.x + u.y * v.y;
                double beyond = 0;
                if (along > crown * S + 0.05)
                    beyond = along - (crown * S + 0.05);
                else if (along < -(girdle + pavilion) * S)
                    beyond = -(girdle + pavilion) * S - along;
                if (std::hypot(across, beyond) < clawClear) return false;
            }
        }
        const std::size_t step = std::max<std::size_t>(stones.size() / 12, 1);
        for (std::size_t i = 0; i < stones.size(); i += step) {
            Vector3 u{stones[i].x - c.x, stones[i].y - c.y, 0};
            u.unitize();
            const Stone test = makeStone("round", 0, S, frameXform(Point3{stones[i].x, stones[i].y, zs}, u, Vector3{0, 0, 1}), "");
            if (stonesClash(test, centre, 0.05)) return false;
        }
        return true;
    };

    Best best;
    for (int k = 0;; ++k) {
        const double i = in.inset - k * 0.05;
        if (!(i >= lower)) break;
        // The stones' centres run 0.12 S inside the face, the depth they are sunk.
        const LoopSample sample = sampleLoop(stoneOffsetLoop(*in.cut, W, c, f.rotation, -(i + 0.12 * S)), 0.02);
        const std::vector<double> cuts = clawCuts(sample, c, f.claws);
        for (int j = 0; j <= 31; ++j) {
            // The first value, -0.05, stands for a row that ignores the claws: it passes no cuts,
            // and acceptable decides whether the stones miss them. The others run from 0 to 1.5.
            const double w = -0.05 + j * 0.05;
            const double clawGap = std::max(w, 0.0);
            std::vector<Point2> stones;
            double dev = 0;
            if (!layoutBetweenCuts(sample, w < 0 ? std::vector<double>{} : cuts, S, in.stoneGap, clawGap, stones, dev,
                                   in.count))
                continue;
            if (!acceptable(stones)) continue;
            // Each step outward costs 0.01, so a deviation of 0.02 with a clearance of 0.1 after
            // three steps scores 0.02 + 0.01 + 0.03 = 0.06, and the search goes on.
            const double score = dev + 0.1 * clawGap + 0.2 * (in.inset - i);
            if (score < best.score) {
                best.tuck = i;
                best.clawGap = clawGap;
                best.score = score;
                best.stones = std::move(stones);
                best.faceSample = sampleLoop(stoneOffsetLoop(*in.cut, W, c, f.rotation, -i), 0.02);
            }
        }
        if (best.score < 0.05 && !best.stones.empty()) break;
    }
    if (best.stones.empty()) {
        double closest = 1e9;
        for (std::size_t a = 0; a < f.claws.size(); ++a)
            for (std::size_t b = a + 1; b < f.claws.size(); ++b) closest = std::min(closest, distance2(f.claws[a], f.claws[b]));
        const std::string why = closest < S + D + 0.2
                                    ? "two claws are only " + fmt(closest) +
                                          " mm apart, too close for a stone between them (spread claw_angles)"
                                    : "try smaller stones";
        return failOp(ctx, id + ": no hidden halo fits under this stone: " + why);
    }

    // The head's gallery rail runs round the girdle at the collar's height,
    // in front of the collar's stones, whose seats would cut it into arcs
    // hanging loose between the claws. The collar and its bridges tie the
    // claws together in its place.
    const std::string rail = in.headId + " rail";
    const std::size_t bodies = ctx.bodies.size();
    std::erase_if(ctx.bodies, [&](const MetalBody& body) {
        if (body.op != in.headId || body.name != rail) return false;
        const BoundingBox box = body.mesh.bbox();
        // Only a rail that overlaps the collar in height goes; one that just touches its top or
        // bottom stays.
        return box.min.z < zc && box.max.z > zb;
    });
    if (ctx.bodies.size() < bodies)
        ctx.log.push_back({{"op", id},
                           {"note", "the head's gallery rail at the collar's height was left out; the collar holds the claws"}});

    const Loop2 face = stoneOffsetLoop(*in.cut, W, c, f.rotation, -best.tuck);
    const Loop2 inner = stoneOffsetLoop(*in.cut, W, c, f.rotation, -(wall + best.tuck));
    // The face serves as both top and bottom edge, so the collar's side is upright. Where the wall
    // uses up the whole outline, inner is empty and the collar becomes a solid disc.
    addMeshBody(ctx, id + " collar", f.part, ringFrameMesh(c, inner, face, face, zc, zb));
    for (const Point2& claw : f.claws) {
        const double r = rayRadiusAbout(face, c, std::atan2(claw.y - c.y, claw.x - c.x));
        Vector2 t{c.x - claw.x, c.y - claw.y};
        const double reach = std::hypot(t.x, t.y);
        if (reach > 0) t = t / reach;
        const Vector2 s{-t.y, t.x};
        // The bridge runs from the claw's centre toward the middle and ends 0.3 inside the
        // collar's face: a claw 3.6 out with the face at 2.9 gives 1.0. It is 0.8 D wide, narrower
        // than the claw.
        const double length = reach - r + 0.3, half = 0.4 * D;
        const Loop2 rect = {{claw.x + s.x * half, claw.y + s.y * half},
                            {claw.x - s.x * half, claw.y - s.y * half},
                            {claw.x - s.x * half + t.x * length, claw.y - s.y * half + t.y * length},
                            {claw.x + s.x * half + t.x * length, claw.y + s.y * half + t.y * length}};
        const Region region = regionFromPaths({rect}, false);
        MetalBody body;
        body.name = id + " bridge";
        body.op = id;
        body.part = f.part;
        body.mesh = extrudeRegionMesh(region, zb + 0.1, zc - 0.1);
        body.breps = extrudeRegionBreps(region, zb + 0.1, zc - 0.1);
        ctx.bodies.push_back(std::move(body));
    }

    SurfaceRow row;
    for (const Point2& s : best.stones) {
        Vector3 u{s.x - c.x, s.y - c.y, 0};
        u.unitize();
        // The row is given on the collar's face, 0.12 S outward of the stones' centres, because
        // the spec's girdleDepth sinks them by the same amount.
        row.push_back({Point3{s.x, s.y, zs} + u * (0.12 * S), u, cross(Vector3{0, 0, 1}, u)});
    }
    RowSpec spec;
    spec.cut = "round";
    spec.ratio = 0;
    spec.size = S;
    spec.gap = 0;
    spec.girdleDepth = 0.12;
    spec.prongs = in.prongsOn ? json{{"style", "shared"}, {"diameter", in.prongDiameter},
                                     {"height_ratio", in.heightRatio}, {"embed", in.embed}}
                              : json{{"style", "none"}};
    spec.seat = {{"style", "blind"}, {"hole_ratio", 0.5}};
    // Keeps the blind hole 0.2 short of the wall's depth: -0.84 for a wall of 1.04.
    spec.seatBottom = 0.2 - wall;
    const LoopSample& faceSample = best.faceSample;
    // Moves a prong to the nearest point of the collar's face in plan, keeps its height and turns
    // it along the face's normal; false refuses one above or below the collar. It holds faceSample
    // by reference, so best must outlive setRows.
    const ProngFilter collarFilter = [&faceSample, zc, zb](Point3& position, Vector3& direction) {
        if (faceSample.points.empty()) return false;
        std::size_t nearest = 0;
        double least = 1e300;
        for (std::size_t k = 0; k < faceSample.points.size(); ++k) {
            const double dd = std::hypot(faceSample.points[k].x - position.x, faceSample.points[k].y - position.y);
            if (dd < least) {
                least = dd;
                nearest = k;
            }
        }
        if (position.z > zc || position.z < zb) return false;
        position = {faceSample.points[nearest].x, faceSample.points[nearest].y, position.z};
        direction = Vector3{faceSample.normals[nearest].x, faceSample.normals[nearest].y, 0}.unitized();
        return true;
    };
    const std::size_t before = ctx.doc.stones.size();
    setRows(ctx, entity, {row}, spec, Vector3{0, 0, 1}, true, collarFilter);
    std::string why = "\"prongs\" has the style \"none\"; give shared prongs to hold them";
    if (in.prongsOn) {
        why = "the collar's prongs that would stand inside the centre stone's girdle or off the collar are left out";
        if (best.tuck > 0) why += "; a negative inset brings the collar out from under the girdle";
    }
    holdHaloStones(ctx, before, nullptr, why);

    entity.kind = "solid";
    entity.z0 = zb;
    entity.z1 = zc;
    ctx.log.push_back({{"op", id}, {"style", "hidden"}, {"stones", best.stones.size()}, {"tuck_mm", round2(best.tuck)}});
    return true;
}

}  // namespace

bool opHalo(BuildCtx& ctx, Params& params, Entity& entity) {
    HaloInputs in;
    if (!readInputs(ctx, params, in)) return false;
    ctx.part = in.head.part;
    entity.part = in.head.part;
    return in.hidden ? hiddenStyle(ctx, in, entity) : haloStyle(ctx, in, entity);
}

}  // namespace gw
