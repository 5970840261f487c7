/*
 * Turns seats and prongs into placements in the build context: a key naming a shared shape, a
 * transform, and the op and part they belong to. The number of placements already in the list sets
 * the next one's turn, so the order of calls decides the angles. placedProngBoxes later looks the
 * prong keys up again to measure what was placed, while warnBlocked only reports and places
 * nothing.
 */
#include "kernel/recipe/recipe_seats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/revolve_profiles.h"
#include "kernel/stones/seat_cutter.h"

namespace gw {

namespace {

// The n-th turn of a sequence, kept in [0, 2pi) so placements stay readable.
double turn(std::size_t n, double offset) {
    // With offset 0, n = 3 gives 7.19989, which wraps to about 0.9167 rad.
    return std::fmod(static_cast<double>(n) * kSeatTurn + offset, 2 * std::numbers::pi);
}

Xform turnAboutZ(double angle) { return Xform::rotation(angle, Vector3{0, 0, 1}); }

}  // namespace

void addSeat(BuildCtx& ctx, const Stone& stone, const nlohmann::json& seat, double top,
             double bottom, const std::string& opId) {
    // Leaving here adds no placement, so a stone without a seat does not advance the turn of the
    // next one.
    if (jstr(seat, "style", "through") == "none") return;
    const double hole = jnum(seat, "hole_ratio", 0.5);
    const double t = top + kSeatLift;
    const double theta = turn(ctx.seats.size(), 0.0);

    PlacedProfile placed;
    placed.op = opId;
    placed.part = ctx.part;
    if (stone.cut == "round") {
        placed.key = ctx.addProfile("seat", roundSeatProfile(stone.width, ctx.gem, hole, t, bottom));
        placed.xform = stone.frame * turnAboutZ(theta);
    } else {
        // Sizes enter the key rounded to three decimals, so widths 1.2001 and 1.2004 share the
        // cutter made for whichever came first.
        char key[256];
        std::snprintf(key, sizeof key, "seatmesh %s w%.3f h%.3f t%.3f b%.3f", stone.key.c_str(),
                      stone.width, hole, t, bottom);
        placed.key = key;
        if (!ctx.partMeshes.contains(placed.key)) {
            std::string why;
            const GemCut* cut = gemCut(stone.cut, stone.ratio, &why);
            Mesh cutter;
            if (cut) cutter = seatCutterMesh(*cut, stone.width, hole, t, bottom, &why);
            // The placement stays so the seat count still matches the stones;
            // the user learns the cut will be missing and why.
            if (cutter.indices.empty())
                ctx.warn("seat cutter '" + placed.key + "' could not be made (" + why +
                         "); that seat is not cut");
            // An empty cutter is stored too, so further seats with the same key neither retry it
            // nor repeat the warning.
            ctx.partMeshes.emplace(placed.key, std::move(cutter));
        }
        // Non-round cutters turn only a hair: enough to keep shared facets
        // apart, too little to turn the outline off its stone.
        placed.xform = stone.frame * turnAboutZ(theta * 0.001);
    }
    ctx.seats.push_back(std::move(placed));
}

void addProng(BuildCtx& ctx, const Point3& position, const Vector3& direction, double diameter,
              double height, double embed, const std::string& opId) {
    ctx.doc.prongs.push_back(Prong{position, direction, diameter, height, embed, opId});

    PlacedProfile placed;
    placed.key = ctx.addProfile("prong", prongProfile(diameter, height, embed));
    // The 0.31 offset keeps the n-th prong from having the same turn as the n-th round seat.
    const double theta = turn(ctx.placedProngs.size(), 0.31);
    placed.xform = frameXform(position, direction, Vector3{1, 0, 0}) * turnAboutZ(theta);
    placed.op = opId;
    placed.part = ctx.part;
    ctx.placedProngs.push_back(std::move(placed));
}

std::vector<std::pair<double, BoundingBox>> placedProngBoxes(const BuildCtx& ctx) {
    std::vector<std::pair<double, BoundingBox>> boxes;
    boxes.reserve(ctx.placedProngs.size());
    for (const PlacedProfile& placed : ctx.placedProngs) {
        const auto profile = ctx.profiles.find(placed.key);
        // A placement without a profile or a valid box is left out, so positions in the result
        // need not match those in ctx.placedProngs.
        if (profile == ctx.profiles.end()) continue;
        const BoundingBox box = placedProfileBox(profile->second, placed.xform);
        if (box.isValid()) boxes.emplace_back(box.center().x, box);
    }
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return boxes;
}

void warnBlocked(BuildCtx& ctx, std::size_t dropped, std::size_t tried,
                 const std::map<std::string, std::int32_t>& blockers) {
    if (dropped == 0) return;
    const std::string& self = ctx.currentOp;
    std::string list;
    long long sum = 0;
    for (const auto& [op, count] : blockers) {
        // The op's own entry is not counted: with 10 dropped, 4 by itself and 6 by another op, the
        // warning says 6.
        if (op == self) continue;
        if (!list.empty()) list += ", ";
        list += op + " (" + std::to_string(count) + ")";
        sum += count;
    }
    if (sum > 0) {
        ctx.warn(self + ": skipped " + std::to_string(sum) + " of " + std::to_string(tried) +
                 " stone positions because stones already placed are in the way: " + list +
                 ". Run this op first, or leave more room (margin, offsets).");
        return;
    }
    // Small losses go only to the log: 5 of 40 is exactly an eighth and stays quiet, 6 of 40
    // warns, and 26 warns however many were tried. Multiplying instead of dividing keeps the
    // eighth exact and needs no guard for zero tried.
    if (dropped > 25 || 8 * dropped > tried) {
        ctx.warn(self + ": dropped " + std::to_string(dropped) + " of " + std::to_string(tried) +
                 " positions where its own rows meet or overlap (sharp corners, a seam); check the "
                 "renders there");
        return;
    }
    ctx.log.push_back(
        {{"op", self}, {"note", "dropped " + std::to_string(dropped) + " positions where its own rows meet"}});
}

}  // namespace gw
