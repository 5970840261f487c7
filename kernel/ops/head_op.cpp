/*
 * Turns the head op's parameters into a centre stone with its seat, the claws, the gallery rails
 * and a face that a halo can build on. Parameters are read and checked first, then the shank is
 * looked up and the stone tested against stones already placed; nothing is added until those have
 * passed. Stone, claws and rails are all hung from the girdle height, while the claw feet are set
 * from the shank's top, or from z = 0 without one. At the end the claw angles are judged for grip,
 * which yields warnings but no refusal.
 */
#include "kernel/ops/head_op.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;

// What readInputs hands to opHead once it has returned true. Lengths are in mm; after a refusal
// the fields may be half filled and must not be used.
struct HeadInputs {
    std::string cut;
    double ratio = 0;
    // Borrowed from readGemCut and not freed here; its outline and heights are fractions of the
    // stone's size.
    const GemCut* gem = nullptr;
    double size = 0;
    Point2 at;
    double rotation = 0;  // radians
    // From the top of the shank, or from z = 0 without one, up to the girdle.
    double height = 0;
    std::vector<double> clawAngles;  // radians, in the stone's frame
    // Zero asks opHead to derive a diameter from the stone's size.
    double clawDiameter = 0;
    std::string clawStyle;
    double taper = 0;
    int rails = 0;
};

// Cuts that get four claws on the diagonals whatever 'claws' says, and whose claws are tested for
// a lost bite at the end of opHead.
bool squareCut(const std::string& cut) {
    for (const char* name : {"princess", "asscher", "emerald", "baguette", "cushion", "radiant"})
        if (cut == name) return true;
    return false;
}

// Whether the claw at `phi` stands over a sharp point of the girdle (a
// corner of 90 degrees or less) that the seat takes its bite from: there
// the claw comes inside the outline over the point's very tip only, and the
// seat's wall, a little wider than the outline, stands from the girdle up
// to the seat's lifted top. Unless the crown rises over that wall where a
// claw's bite is measured, nothing of the claw is left over the stone.
bool seatTakesTheBite(const GemCut& cut, double size, double seatTop, double phi) {
    // Both sides are heights above the girdle in mm, so a larger stone clears the seat's wall
    // where a smaller one of the same cut does not.
    if (kClawGripTop * cut.crown * size > seatTop) return false;
    const Loop2& outline = cut.outline;
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& p = outline[i];
        // The remainder brings the difference into -180 to 180 degrees, so a point at -179.9 still
        // matches a claw at 180.
        const double off = std::remainder(std::atan2(p.y, p.x) - phi, 2 * kPi);
        if (std::abs(off) > 0.5 * kPi / 180) continue;
        const Point2& before = outline[(i + n - 1) % n];
        const Point2& after = outline[(i + 1) % n];
        const Vector2 a{before.x - p.x, before.y - p.y};
        const Vector2 b{after.x - p.x, after.y - p.y};
        const double la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
        // A repeated outline point has an edge of no length and no angle to measure.
        if (la < 1e-12 || lb < 1e-12) continue;
        // The cosine between the two edges: a square corner gives 0 and counts as sharp, a 135
        // degree corner gives about -0.71 and does not. The small margin lets a corner rounded
        // slightly past 90 degrees through.
        if ((a.x * b.x + a.y * b.y) / (la * lb) >= -1e-3) return true;
    }
    return false;
}

// Every parameter read and checked before anything is placed, so a refused
// head leaves the build as it found it.
bool readInputs(BuildCtx& ctx, Params& params, HeadInputs& in) {
    // A null gem has already been reported by readGemCut, so no second message is added here.
    in.gem = readGemCut(ctx, params, in.cut, in.ratio);
    if (in.gem == nullptr) return false;
    in.size = params.num("size");
    if (std::string e = numberProblem("size", in.size, 0, true); !e.empty()) return failOp(ctx, e);
    if (in.size > kMaxHeadStone)
        return failOp(ctx, "'size' must be " + std::to_string(static_cast<int>(kMaxHeadStone)) + " mm or less");
    in.at = params.point("at");
    in.rotation = params.num("rotate") * kPi / 180;
    in.height = params.num("height");
    in.clawDiameter = params.num("claw_diameter");
    in.clawStyle = params.str("claw_style", "auto");
    in.taper = params.num("claw_taper");
    const double rails = params.num("rails");
    const double claws = params.num("claws");
    const json* angles = params.get("claw_angles");
    // Tested once after the last read, before any of the values is relied on.
    if (!params.ok) return false;

    for (const auto& [name, value] : {std::pair<const char*, double>{"at", in.at.x}, {"at", in.at.y}, {"height", in.height}})
        if (std::string e = lengthProblem(name, value, in.size, "the stone"); !e.empty()) return failOp(ctx, e);
    if (std::string e = numberProblem("rotate", in.rotation); !e.empty()) return failOp(ctx, e);
    if (std::string e = numberProblem("claw_diameter", in.clawDiameter, 0, false); !e.empty()) return failOp(ctx, e);
    if (std::string e = lengthProblem("claw_diameter", in.clawDiameter, in.size, "the stone"); !e.empty())
        return failOp(ctx, e);
    if (std::string e = numberProblem("claw_taper", in.taper); !e.empty()) return failOp(ctx, e);
    if (std::string e = numberProblem("rails", rails); !e.empty()) return failOp(ctx, e);
    // Truncated and clamped while still a double, so a huge number cannot overflow the cast: 2.7
    // gives 2, -1 gives 0. The finite check above must come first, since a NaN would pass through
    // the clamp.
    in.rails = static_cast<int>(std::clamp(std::trunc(rails), 0.0, 2.0));

    // A listed set of angles overrides 'claws'; an empty list or a value that is not an array
    // falls back to the count.
    if (angles != nullptr && angles->is_array() && !angles->empty()) {
        if (angles->size() > static_cast<std::size_t>(kMaxHeadClaws))
            return failOp(ctx, "'claw_angles' takes at most " + std::to_string(kMaxHeadClaws) + " angles");
        for (const json& a : *angles) {
            // Entries that are not numbers are skipped, and the list is refused only when none is
            // left.
            if (!a.is_number()) continue;
            const double degrees = a.get<double>();
            if (!std::isfinite(degrees)) return failOp(ctx, "'claw_angles' must be finite numbers");
            in.clawAngles.push_back(degrees * kPi / 180);
        }
        if (in.clawAngles.empty()) return failOp(ctx, "'claw_angles' must hold numbers (degrees round the stone)");
    } else {
        if (std::string e = numberProblem("claws", claws); !e.empty()) return failOp(ctx, e);
        if (claws > kMaxHeadClaws) return failOp(ctx, "'claws' must be " + std::to_string(kMaxHeadClaws) + " or less");
        // Fewer than three claws become three, so a count of 0 or 2 still gives a head.
        const int n = squareCut(in.cut) ? 4 : std::max(static_cast<int>(std::trunc(claws)), 3);
        // Four claws stand at 45, 135, 225 and 315 degrees, the corners of a square cut; other
        // counts start at 90, so three stand at 90, 210 and 330.
        const double first = n == 4 ? kPi / 4 : kPi / 2;
        for (int i = 0; i < n; ++i) in.clawAngles.push_back(first + i * 2 * kPi / n);
    }
    return true;
}

// The girdle outline grown radially by `grow`, turned and moved to the
// stone's axis.
Loop2 placedOutline(const HeadInputs& in, double grow) {
    Loop2 out;
    const double c = std::cos(in.rotation), s = std::sin(in.rotation);
    for (const Point2& q : in.gem->outline) {
        const double length = std::hypot(q.x, q.y);
        // Scaling and growth are folded into one factor along the ray from the centre. For a point
        // at 0.5, size 6 and grow 0.25 it is (3 + 0.25) / 0.5 = 6.5, which puts the point at 3.25.
        // A point on the centre has no direction and stays there.
        const double k = length <= 1e-12 ? 0 : (length * in.size + grow) / length;
        const double x = q.x * k, y = q.y * k;
        out.push_back({in.at.x + c * x - s * y, in.at.y + s * x + c * y});
    }
    return out;
}

}  // namespace

// Works in two stages: up to the clash test a problem returns false, after it the op only warns.
// Heights are absolute, while the seat's bounds are measured from the girdle.
bool opHead(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;
    HeadInputs in;
    if (!readInputs(ctx, params, in)) return false;

    const Shank* shank = nullptr;
    int part = 0;
    if (params.has("on")) {
        const auto found = ctx.entities.find(params.str("on", ""));
        // An entity that exists but carries no shank is refused like an unknown name, since the
        // feet need the shank's surface to land on.
        if (found == ctx.entities.end() || found->second.shank == nullptr)
            return failOp(ctx, "'on' must name a ring_shank");
        shank = found->second.shank.get();
        part = found->second.part;
    }

    const double W = in.size;
    const GemCut& C = *in.gem;
    const double zs = shank ? shank->topRadius : 0;
    const double zg = zs + in.height;
    // Depth from the girdle plane down to the culet.
    const double below = W * (C.girdle + C.pavilion);
    // The default is 13% of the stone with a floor of 0.8 mm: a 5 mm stone gets 0.8 rather than
    // 0.65, a 10 mm stone 1.3.
    const double cd = in.clawDiameter > 0 ? in.clawDiameter : std::max(0.13 * W, 0.8);
    const double zt = zg + 0.55 * W * C.crown + cd / 2;
    // Feet end 0.6 mm under the shank's top line so that they sink into the band instead of just
    // touching it.
    const double zf = zs - 0.6;
    // Capped so that a bent claw's foot keeps at least a tenth of its distance from the stone's
    // axis before the band limits it.
    const double taper = std::clamp(in.taper, 0.0, 0.9);
    // The band's outside at the top, across the finger. A band shifted by
    // center_top is not centred on y = 0, so claws are kept on its own range.
    double bandLo = -1e9, bandHi = 1e9;
    if (shank) shank->sampler.bandRange(0, bandLo, bandHi);
    const double bandMid = (bandLo + bandHi) / 2, bandHalf = (bandHi - bandLo) / 2;

    // The centre stone comes first: a head whose stone would sit in another
    // op's stones is refused before anything is added.
    const Xform frame = frameXform(Point3{in.at.x, in.at.y, zg}, Vector3{0, 0, 1},
                                   Vector3{std::cos(in.rotation), std::sin(in.rotation), 0});
    const Stone stone = makeStone(in.cut, in.ratio, W, frame, id);
    if (const auto hit = firstClash(ctx.doc.stones, stone))
        return failOp(ctx, "the centre stone overlaps a stone of '" + ctx.doc.stones[*hit].op +
                               "'; move the head with 'at' or run it before that op");

    ctx.part = part;
    entity.part = part;
    addStone(ctx, entity, stone);
    // Relative to the girdle: 0.3 mm past the culet, unless the shank's top is met first.
    double seatBottom = -0.3 - below;
    if (shank) {
        // Keeps the seat from cutting into the band. With 3 mm below the girdle, a height of 5
        // leaves the bottom at -3.3, but a height of 3 raises it to -3.
        seatBottom = std::max(seatBottom, zs - zg);
        if (zs > zg - below)
            ctx.warn(id + ": the culet sits " + fmt(zs - (zg - below)) +
                     " mm below the top of the shank; raise height to at least " + fmt(below + 0.2));
    }
    constexpr double kSeatTop = 0.05;
    addSeat(ctx, stone, json{{"style", "blind"}, {"hole_ratio", 0.55}}, kSeatTop, seatBottom, id);

    Face face;
    int bent = 0, missing = 0;
    for (const double phi : in.clawAngles) {
        // The outline is asked in the stone's own frame, so the rotation is added only when the
        // point is placed. At 0.3 of its diameter outside the outline, a 1 mm claw reaches 0.2 mm
        // over the stone.
        const double rho = rayRadius(C.outline, phi) * W + 0.3 * cd;
        const double x = in.at.x + rho * std::cos(in.rotation + phi);
        const double y = in.at.y + rho * std::sin(in.rotation + phi);
        face.claws.push_back({x, y});

        // True when the claw's edge comes within 0.1 mm of the band's side or passes it. With a
        // half width of 1.5 and a 1 mm claw that starts 0.9 mm from the middle.
        const bool overhangs = shank && std::abs(y - bandMid) + cd / 2 > bandHalf - 0.1;
        // Any style other than "bent" or "auto" keeps the claw straight even where it misses the
        // band; it is then counted for the warning below.
        const bool bend = in.clawStyle == "bent" || (in.clawStyle == "auto" && (overhangs || taper > 0));
        // A straight claw reaches into the band where it stands: the band's
        // outside falls away from its top line round the finger and, on a
        // knife edge or a dome, across it.
        double foot = zf;
        if (!bend && shank && !overhangs) {
            Point3 p;
            Vector3 n, t;
            // Angle round the finger under the claw. The clamp keeps asin within its domain and
            // short of the ring's sides when the claw stands far out.
            const double psi = std::asin(std::clamp(x / shank->topRadius, -0.95, 0.95));
            // The minimum only ever lengthens the claw; where the sampler finds no surface the
            // foot stays at zf.
            if (shank->sampler.outer(psi, y, p, n, t)) foot = std::min(zf, p.z - 0.6);
        }
        // Records an upright claw at the girdle even when the metal is bent, with the lengths
        // above and below the girdle.
        ctx.doc.prongs.push_back(Prong{Point3{x, y, zg}, Vector3{0, 0, 1}, cd, zt - zg, zg - foot, id});
        MetalBody body;
        body.name = id + " claw";
        body.op = id;
        body.part = part;
        if (!bend) {
            if (overhangs) ++missing;
            // The profile is made from the claw's foot upwards, hence the move to foot afterwards.
            // Mesh and brep take the same move and must stay in step.
            const Profile profile = prongProfile(cd, zt - foot, 0);
            body.mesh = revolveMesh(profile, 28);
            const Xform move = Xform::translation(x, y, foot);
            body.mesh.transform(move);
            if (std::shared_ptr<Brep> brep = revolveBrep(profile)) {
                brep->transform(move);
                body.breps.push_back(std::move(brep));
            }
        } else {
            ++bent;
            // The foot is drawn towards the stone's axis: 3 mm out with a taper of 0.4 lands 1.8
            // mm out.
            const double fx = in.at.x + (x - in.at.x) * (1 - taper);
            double fy = in.at.y + (y - in.at.y) * (1 - taper);
            if (shank) {
                // Half the claw plus 0.15 mm stays inside the band's side. On a band too narrow
                // for that, room is negative and the foot goes to the middle line.
                const double room = bandHalf - cd / 2 - 0.15;
                fy = std::clamp(fy, bandMid - std::max(room, 0.0), bandMid + std::max(room, 0.0));
            }
            // Hides the outer foot, which is a height; within this branch foot is a point.
            Point3 foot{fx, fy, zf};
            if (shank) {
                const double psi = std::asin(std::clamp(fx / shank->topRadius, -0.95, 0.95));
                Point3 p;
                Vector3 n, t;
                if (shank->sampler.outer(psi, fy, p, n, t)) foot = {p.x, fy, p.z - 0.5};
            }
            const Point3 q0{x, y, zt - cd / 2};
            const double k = taper > 0 ? 0.15 : 0.7;
            // The straight run goes down to a share of the pavilion's depth, ending higher when a
            // taper calls for a longer sweep. Staying 1 mm above the foot keeps drop positive, so
            // the curve cannot flatten or turn upwards.
            const Point3 q1{x, y, std::max(zg - W * (C.girdle + k * C.pavilion), foot.z + 1)};
            const double drop = q1.z - foot.z;
            // Control points straight below q1 and straight above the foot make the curve leave
            // and land upright, so there is no kink where it joins the straight run.
            const Point3 c1 = q1 - Vector3{0, 0, drop / 2}, c2 = foot + Vector3{0, 0, drop / 2};
            std::vector<Point3> path;
            for (int i = 0; i <= 6; ++i) path.push_back(q0 + (q1 - q0) * (i / 6.0));
            // Starts at 1 because q1 is already the last point of the straight run; a repeated
            // point would give the pipe a segment of no length.
            for (int j = 1; j <= 16; ++j) {
                const double t = j / 16.0, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                path.push_back(Point3{a * q1.x + b * c1.x + c * c2.x + d * foot.x,
                                      a * q1.y + b * c1.y + c * c2.y + d * foot.y,
                                      a * q1.z + b * c1.z + c * c2.z + d * foot.z});
            }
            body.mesh = pipeMesh(path, cd / 2, 20);
            if (std::shared_ptr<Brep> brep = meshToBrep(body.mesh)) body.breps.push_back(std::move(brep));
        }
        ctx.bodies.push_back(std::move(body));
    }

    const double railWidth = std::max(0.6 * cd, 0.5);
    for (int i = 0; i < in.rails; ++i) {
        const double zr = zg - W * C.girdle - W * C.pavilion * (i == 0 ? 0.3 : 0.6);
        // A rail is 0.6 mm tall and is left out when its underside would come within 0.2 mm of the
        // shank's top.
        if (shank && zr - 0.3 < zs + 0.2) continue;
        // The ring's middle lies 0.3 of a claw outside the girdle, the same distance as the claw
        // axes, so the rail runs through the claws at the girdle's spacing.
        const Region ring =
            differenceRegions(regionFromPaths({placedOutline(in, 0.3 * cd + railWidth / 2)}, false),
                              regionFromPaths({placedOutline(in, 0.3 * cd - railWidth / 2)}, false));
        MetalBody body;
        body.name = id + " rail";
        body.op = id;
        body.part = part;
        body.mesh = extrudeRegionMesh(ring, zr - 0.3, zr + 0.3);
        body.breps = extrudeRegionBreps(ring, zr - 0.3, zr + 0.3);
        ctx.bodies.push_back(std::move(body));
    }

    const Region girdle = regionFromPaths({placedOutline(in, 0)}, false);
    face.region = girdle;
    face.z = zg;
    face.facing = 1;
    face.base = zs;
    face.onMetal = false;
    face.part = part;
    face.stoneCut = in.cut;
    face.stoneRatio = C.ratio;
    face.stoneSize = W;
    face.stoneCentre = in.at;
    face.clawDiameter = cd;
    face.rotation = in.rotation;
    entity.kind = "solid";
    entity.z0 = zf;
    entity.z1 = zt;
    entity.region = girdle;
    // The face is moved from here, so its claws and region must not be read below this line.
    entity.faces["halo_base"] = std::move(face);

    // Relies on addStone having put the centre stone last, with no stone added since.
    const Stone& placed = ctx.doc.stones.back();
    json record = {{"op", id},
                   {"stone", in.cut + " " + fmt(W) + " mm"},
                   {"carats_estimate", std::round(estimateCarats(in.cut, placed.length, placed.width, placed.depth) * 100) / 100},
                   {"claws", in.clawAngles.size()},
                   {"girdle_z", std::round(zg * 100) / 100}};
    if (bent > 0) record["bent_claws"] = bent;
    if (missing > 0)
        ctx.warn(id + ": " + std::to_string(missing) + " straight claw" + (missing > 1 ? "s miss" : " misses") +
                 " the band and would cast loose; set claw_style to \"auto\" or \"bent\" to land " +
                 (missing > 1 ? "them" : "it") + " on the band");
    // Claws gathered to one side let the stone out of the other, however
    // well each one grips, and a claw the seat leaves nothing of over a
    // sharp corner grips nowhere; the casting checks of the saved piece say
    // so too.
    std::vector<double> gripping;
    // Claws robbed of their bite are dropped before the spread is judged, so four well spaced
    // claws can still fail.
    for (const double phi : in.clawAngles)
        if (!squareCut(in.cut) || !seatTakesTheBite(C, W, kSeatTop + kSeatLift, phi)) gripping.push_back(phi);
    if (const std::vector<std::string> problems = gripProblems(gripping); !problems.empty()) {
        std::string list;
        for (const std::string& problem : problems) list += (list.empty() ? "" : ", ") + problem;
        // With no claw dropped, the spacing itself is at fault and new angles help; otherwise only
        // a larger stone or another cut does.
        if (gripping.size() == in.clawAngles.size()) {
            ctx.warn(id + ": the claws do not hold the stone (" + list + "); spread claw_angles round it");
        } else {
            // The size at which the crown at the grip height just reaches the seat's top, the
            // limit used in seatTakesTheBite. It is rounded up to a tenth, 3.42 to 3.5, because
            // rounding down would name a size that still fails.
            const double least = (kSeatTop + kSeatLift) / (kClawGripTop * C.crown);
            ctx.warn(id + ": the claws do not hold the stone (" + list + "); the seat leaves the claws over the " +
                     in.cut + "'s sharp corners no bite below a 'size' of " + fmt(std::ceil(least * 10) / 10) +
                     " mm: give a larger 'size', or a cut with cut corners (cushion, emerald, asscher, radiant)");
        }
    }
    ctx.log.push_back(std::move(record));
    return true;
}

}  // namespace gw
