// The hinged bail: a band loop with a knuckle at its foot, cast on its own,
// pinned between two lugs (or round one tab) that are joined to the piece.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/base/plane.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/bail_frame.h"
#include "kernel/jewelry/parts/cmd_bail.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/regions/region.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/threedm/model.h"

namespace gw::bails {

using cmd::CommandError;
using nlohmann::json;

namespace {

constexpr double kDegree = std::numbers::pi / 180;
// How much further than its usual foot a lug may run down to meet the
// piece's metal.
constexpr double kLugStretch = 3.0;

// A closed outline in the frame made a face and pushed along `direction`
// from z0 (the frame's z) by `length`.
kernel::Shape prismOf(const Outline2& outline, const Xform& frame, double z0, const Vector3& direction,
                      double length) {
    // The face is pushed by `direction * length`, so `direction` has to be a unit vector for
    // `length` to be in millimetres. The outline's points are read in the frame's x and y, which
    // for the bail's main frame are up and normal.
    const auto curve = loopCurve(outline, z0, frame, 64, false, false);
    const kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(*curve)});
    return kernel::extrude(face, direction * length, true, 0, false);
}

// One side's lug bar from the notch seat's traced faces.
struct Bar {
    // Stays false when 'bar_edges' gives no usable edge for this side; the side then gets a plain
    // straight lug.
    bool given = false;
    // `bar` is intersected with the lug profile to make the lug, while `cut` is used later, when
    // trimming, to take the piece's metal from over it.
    kernel::Shape bar, cut;
};

}  // namespace

// Builds the loop and the fixed part as separate shapes round one pin axis. The fixed part goes to
// the piece through joinPartToPiece, while the loop is added as its own object so that it stays
// free to swing. `band` is filled at the end with the measures that the stone layouts read
// afterwards.
json hingedBail(JewelryRun& run, const BailBase& base, BailBand& band) {
    Model& model = run.model;
    const json& args = run.args;

    // --- keys and checks: nothing is made before they all pass ---
    const std::string shape = text(args, "shape", "teardrop");
    if (shape != "teardrop" && shape != "stadium" && shape != "round")
        throw CommandError("'shape' must be teardrop, stadium or round");
    const double width = cmd::num(args, "width", 3.6);
    const double thickness = cmd::num(args, "thickness", 1.2);
    const double length = cmd::num(args, "length", 11.0);
    const double depth = cmd::num(args, "depth", 8.0);
    const double pin = cmd::num(args, "pin", 1.0);
    // A radius, not a width: 1.15 for the default 1.0 mm pin. The length check below counts it
    // twice for that reason.
    const double knuckle = cmd::num(args, "knuckle", 0.65 + 0.5 * pin);
    const std::string hinge = text(args, "hinge", "lugs");
    if (hinge != "lugs" && hinge != "tab") throw CommandError("'hinge' must be lugs or tab");
    const bool tab = hinge == "tab";
    // With the default 3.6 mm width, lugs give max(2.0, min(2.34, 2.0)) = 2.0 and a tab gives
    // max(1.6, min(1.44, 1.2)) = 1.6. The inner min with `width` keeps a narrow bail's knuckle
    // from being wider than the bail.
    const double kwDefault = tab ? std::max(std::min(width, 1.6), std::min(0.4 * width, width - 2.4))
                                 : std::max(std::min(width, 2.0), std::min(0.65 * width, width - 1.6));
    const double knuckleWidth = cmd::num(args, "knuckle_width", kwDefault);
    const double lug = cmd::num(args, "lug", 1.2);
    const double lugGap = cmd::num(args, "lug_gap", 0.1);
    const double embed = cmd::num(args, "embed", 0.8);
    double lugLeft = lug, lugRight = lug;
    // Two separate lug widths, the side towards -across first. Anything but a pair of numbers is
    // passed over and both sides keep 'lug'. The contains test must come first, since reading a
    // missing key from a const json is undefined.
    if (args.contains("lugs") && args["lugs"].is_array() && args["lugs"].size() == 2 &&
        args["lugs"][0].is_number() && args["lugs"][1].is_number()) {
        lugLeft = std::max(args["lugs"][0].get<double>(), 0.5);
        lugRight = std::max(args["lugs"][1].get<double>(), 0.5);
    }
    const double lugRoundArg = cmd::num(args, "lug_round", 0.65 + 0.5 * pin);
    // The foot's outside radius can't be smaller than the knuckle. The defaults give max(0.225 *
    // 8, 1.15) = 1.8.
    const double endRadius = std::max(cmd::num(args, "end_radius", 0.225 * depth), knuckle);
    // Capped at `width`, so the taper further down can only narrow the loop towards the knuckle.
    const double endWidth = std::min(cmd::num(args, "end_width", width), width);
    const bool trim = cmd::flag(args, "trim", false);
    const bool join = cmd::flag(args, "join", true);

    if (length < 2 * thickness + 2 * knuckle + 1 || depth < 2 * thickness + 1 || width < 1)
        throw CommandError("the bail is too small for its knuckle and walls");
    if (length < depth / 2 + 0.225 * depth + thickness) throw CommandError("'length' is too short for this 'depth'");
    if (knuckleWidth > width + 1e-9) throw CommandError("'knuckle_width' must not be wider than the bail");

    const Vector3& up = base.up;
    const Vector3& normal = base.normal;
    const Vector3& across = base.across;
    // The pin stands one foot radius plus 0.35 mm above `at`, so the round foot hangs 0.35 mm
    // clear of the seat. The notch seat works out the pin's height with the same sum, so the two
    // must change together.
    const Point3 pinCentre = base.at + up * (endRadius + 0.35);
    const Xform frame = frameXform(pinCentre, across, up);  // x up, y normal, z across
    // Keeps at least 0.35 mm of lug round the pin, whatever 'lug_round' asks for.
    const double lugRound = std::max(lugRoundArg, pin / 2 + 0.35);
    // The hypot is the distance from the pin to the corner where a lug's side meets the seat's
    // level, so a loop cut to this radius swings past that corner with 0.15 mm to spare. With the
    // defaults it is hypot(2.15, 1.15) + 0.15, about 2.59.
    const double clearance = std::max(endRadius, std::hypot(endRadius + 0.35, std::max(knuckle, lugRound))) + 0.15;
    // The hole is 0.06 mm wider across than the pin, the same figure the reply gives as
    // 'pin_hole_mm'.
    const double holeRadius = pin / 2 + 0.03;
    // Distance from the middle of the bail to a lug's inner face: 2.0 / 2 + 0.1 = 1.1 with the
    // defaults.
    const double halfGap = knuckleWidth / 2 + lugGap;
    const double hingeWidth = knuckleWidth + 2 * lugGap;

    // The loop's outline and its opening (clear of the knuckle).
    const Outline2 outline = bailShapeOutline(shape, length, depth / 2, endRadius);
    // A 48-sided ring, 0.5 mm larger in radius than the foot, taken out of the opening. Without it
    // the inward offset could run into the foot and leave too little metal round the pin hole.
    Outline2 knuckleRing;
    for (int k = 0; k < 48; ++k) {
        const double a = 2 * std::numbers::pi * k / 48;
        knuckleRing.push_back({(endRadius + 0.5) * std::cos(a), (endRadius + 0.5) * std::sin(a)});
    }
    const Region opening = differenceRegions(offsetRegion(regionFromPaths({outline}, false), -thickness, "round"),
                                             regionFromPaths({knuckleRing}, false));
    // The subtraction can split the opening into several loops; the largest becomes the hole and
    // the rest stay solid metal.
    const Outline2 hole = largestLoop(opening);
    if (hole.size() < 3) throw CommandError("the bail is too small for an opening");

    // The small tolerance lets equal widths pass in spite of rounding, and the taper can't then
    // cut into the knuckle's own width.
    if (endWidth < knuckleWidth - 1e-9)
        throw CommandError("'end_width' must be at least the knuckle's width (" + fmt2(knuckleWidth) + " mm)");
    // A cheek is what remains of the loop beside the tab and its gap: with the default widths (3.6
    // - 1.6) / 2 - 0.1 = 0.9 mm. The limit sits a hair under 0.6 so that a cheek of exactly 0.6
    // isn't refused by rounding.
    if (tab && (endWidth - knuckleWidth) / 2 - lugGap < 0.599999999)
        throw CommandError(
            "the bail's cheeks round the tab would be thinner than 0.6 mm: give a narrower knuckle_width or a "
            "wider end_width");

    // --- the loop ---
    const Outline2 outer = resampleOutline(outline);
    // Both curves start at -width / 2 and are pushed across by the full width, so the loop is
    // centred on the pin's middle. The clearance cuts, the lugs and the taper all count on that.
    const auto outerCurve = loopCurve(outer, -width / 2, frame, 96, false, true);
    const auto holeCurve = loopCurve(resampleOutline(hole), -width / 2, frame, 96, false, true);
    kernel::Shape loop = kernel::extrude(
        kernel::planarSurface({kernel::fromGeometry(*outerCurve), kernel::fromGeometry(*holeCurve)}), across * width,
        true, 0, false);

    const double maxLug = std::max(lugLeft, lugRight);
    const double G = std::max(width, hingeWidth);
    // One long cylinder serves the loop and the fixed part, so their holes line up. It starts 2 mm
    // beyond the wider lug and runs as far past the other side: with 3.6 mm width and 1.2 mm lugs,
    // from -5 to +5.
    const kernel::Shape pinHole =
        kernel::cylinder(Plane(pinCentre - across * (G / 2 + maxLug + 2), across), holeRadius, G + 2 * maxLug + 4);
    // The loop's foot curves round the pin almost as the clearance does: cut
    // by the clearance alone, the loop would keep a blade a few hundredths
    // thick where its outside runs just beyond the cut. Below the height at
    // which the outside first stands a wall clear of the cut, that blade
    // goes too, so the cut meets the loop's sides across them.
    const double wall = 0.3;
    // The huge negative value means that no point of the outline lies in the thin zone, and
    // `clearOf` then leaves out the second cutter.
    double bladeTop = -1e300;
    for (const Point2& p : outer) {
        const double r = std::hypot(p.x, p.y);
        // Looks for outline points just outside the cut, within `wall` of it, and keeps the
        // highest. With a clearance of 2.59 these are the points between 2.59 and 2.89 from the
        // pin.
        if (r > clearance && r < clearance + wall && p.x <= clearance + wall) bladeTop = std::max(bladeTop, p.x);
    }
    std::vector<kernel::Shape> loopCutters;
    // Adds the cutters for one stretch along the pin: the clearance cylinder and, where there is a
    // blade, a cylinder larger by `wall` that is kept only up to `bladeTop`. `reach` is 1 mm more
    // than the larger cylinder's radius, so the box trims it at the top and nowhere else.
    auto clearOf = [&](const Point3& start, const Vector3& direction, double span) {
        loopCutters.push_back(kernel::cylinder(Plane(start, direction), clearance, span));
        if (bladeTop <= -1e300) return;
        const double reach = clearance + wall + 1;
        const Vector3 side = cross(direction, up);
        const kernel::Shape below =
            kernel::box(Plane(start - up * reach - side * reach, direction, up), span, reach + bladeTop, 2 * reach);
        loopCutters.push_back(kernel::boolean(kernel::BoolOp::Intersection,
                                              {kernel::cylinder(Plane(start, direction), clearance + wall, span)},
                                              {below}));
    };
    // A tab needs a slot through the middle of the foot, which leaves a cheek on either side. Lugs
    // need the reverse: the knuckle stays in the middle and the loop is cleared outside it.
    if (tab) {
        clearOf(pinCentre - across * halfGap, across, hingeWidth);
    } else {
        // The cut runs 1 mm past the loop's side, so that it doesn't end flush with that face:
        // (3.6 - 2.0) / 2 + 1 = 1.8.
        const double room = (width - knuckleWidth) / 2 + 1;
        clearOf(pinCentre - across * (knuckleWidth / 2), -across, room);
        clearOf(pinCentre + across * (knuckleWidth / 2), across, room);
    }
    loopCutters.push_back(pinHole);
    loop = kernel::boolean(kernel::BoolOp::Difference, {loop}, loopCutters);

    // Taper: straight sides narrowing from `width` at the top to
    // `end_width` round the knuckle.
    if (endWidth < width - 1e-9) {
        // This frame looks along the normal, from 1 mm more than `depth` behind the pin, and the
        // prism is pushed 2 * depth + 2, so it covers the loop from back to front.
        const Xform side = frameXform(pinCentre - normal * (depth + 1), normal, up);
        // The half-width is carried on along the same slope to 1 mm above the loop's top, plus
        // 0.01, so the prism's faces don't coincide with the loop's. For example, from 2.4 to 3.6
        // wide with length 11 and clearance 2.59 it is about 1.88.
        const double h =
            (endWidth + (width - endWidth) * (length + 1 - clearance) / (length - clearance)) / 2 + 0.01;
        const Outline2 pts{{-(endRadius + 3), -endWidth / 2}, {clearance, -endWidth / 2}, {length + 1, -h},
                           {length + 1, h},                   {clearance, endWidth / 2},  {-(endRadius + 3), endWidth / 2}};
        loop = kernel::boolean(kernel::BoolOp::Intersection, {loop},
                               {prismOf(pts, side, 0, normal, 2 * depth + 2)});
    }

    // Bars from the notch seat's traced faces, one per side.
    Bar bars[2];
    // A copy, because a traced bar replaces its side's width below, and the lugs, the record and
    // the pin's hole must then use the new figure.
    double lugWidths[2] = {lugLeft, lugRight};
    const BailFrame pinFrame{pinCentre, across, up};
    const SlabFrame slab{pinCentre, across, up, normal};
    // Entry 0 is the side towards -across and entry 1 the other, the order in which the notch seat
    // writes them. A side with fewer than two inner points is skipped and keeps its plain lug.
    if (args.contains("bar_edges") && args["bar_edges"].is_array() && args["bar_edges"].size() == 2) {
        for (int s = 0; s < 2; ++s) {
            const json& edge = args["bar_edges"][size_t(s)];
            if (!edge.is_object() || !edge.contains("inner") || !edge["inner"].is_array() || edge["inner"].size() < 2)
                continue;
            std::vector<Point2> inner, outerPts;
            for (const json& p : edge["inner"]) inner.push_back(pinFrame.planeCoords(p, "'bar_edges'"));
            if (edge.contains("outer") && edge["outer"].is_array())
                for (const json& p : edge["outer"]) outerPts.push_back(pinFrame.planeCoords(p, "'bar_edges'"));
            // Sideways shift per millimetre of rise, so the points must run from low to high. An
            // edge going from 1.1 to 1.3 across while rising 0.8 gives 0.25. The floor on the
            // divisor guards against two points at one height.
            const double slope = (inner.back().x - inner.front().x) / std::max(1e-6, inner.back().y - inner.front().y);
            // Measured between the topmost inner and outer points, with 0.8 mm as the least; an
            // edge without outer points gets just that.
            const double barWidth =
                std::max(0.8, outerPts.empty() ? 0.0 : std::fabs(outerPts.back().x - inner.back().x));
            const int sign = s == 0 ? -1 : 1;
            lugWidths[s] = barWidth;
            bars[s].given = true;
            bars[s].bar = profileSlab(inner, outerPts, slope, sign, barWidth, slab, inner.front().y, lugRound + 0.4,
                                      lugRound);
            bars[s].cut = profileSlab(inner, outerPts, slope, sign, barWidth, slab, 0, 25, lugRound + 1);
        }
    }

    // --- the fixed part: a tab, or two lugs with rounded tops over the pin ---
    // Each lug (or the tab) stands on the piece's metal: where the edge
    // curves away under it (a drop's tip, a disc's side) its foot runs on
    // down to the metal and `embed` into it; a lug that meets no metal
    // within reach is refused as the notch seat refuses such a place.
    const bool joining = !base.id.empty() && join;
    Mesh piece;
    if (joining) piece = metalMeshOf(run, base.id);
    // Measured down from the pin: 1.8 + 0.35 to reach the seat's level, then 0.8 to embed, 2.95
    // with the defaults.
    const double baseFoot = endRadius + 0.35 + embed;
    // The notch seat shapes the lugs to its notch and refuses its own places.
    const bool inNotch = args.contains("bar_edges") || args.contains("_notch_try");
    // Finds how far down a lug must go. Five places across its width each take the nearest metal
    // of three rays, and the place with the greatest distance decides. If the farthest is 3.1, the
    // foot becomes 3.1 + 0.8 = 3.9 instead of 2.95.
    auto footUnder = [&](double z0, double span) {
        if (!joining || inNotch) return baseFoot;
        const double limit = baseFoot + kLugStretch;
        double need = 0;
        for (int i = 0; i < 5; ++i) {
            // The outermost places are 0.05 mm inside the lug's sides, so a ray doesn't run along
            // an edge.
            const double z = z0 + 0.05 + (span - 0.1) * i / 4;
            double nearest = -1;
            for (const double n : {-0.6, 0.0, 0.6}) {
                const double d = metalAlong(piece, pinCentre + across * z + normal * (n * lugRound), -up, limit);
                if (d >= 0 && (nearest < 0 || d < nearest)) nearest = d;
            }
            // A negative `nearest` means that none of the three rays met metal. Metal too deep to
            // embed in within the limit is refused in the same way.
            if (nearest < 0 || nearest + embed > limit)
                throw CommandError("no place near 'at' with metal either side for the lugs");
            need = std::max(need, nearest);
        }
        return std::max(baseFoot, need + embed);
    };
    // A half circle over the pin in 7.5 degree steps, closed by two corners at the foot. x is up
    // in this frame, so the arc runs from one side over the top to the other, and `foot` is a
    // positive distance downwards.
    auto profileTo = [&](double foot) {
        Outline2 profile;
        for (int i = 0; i <= 24; ++i) {
            const double a = (-90 + 7.5 * i) * kDegree;
            profile.push_back({lugRound * std::cos(a), -lugRound * std::sin(a)});
        }
        profile.push_back({-foot, -lugRound});
        profile.push_back({-foot, lugRound});
        return profile;
    };
    kernel::Shape fixed;
    // The tab is as wide as the knuckle width, while its slot in the loop is `hingeWidth`, which
    // leaves `lugGap` free on either side.
    if (tab) {
        // The pin runs through the tab as it does through the loop's cheeks.
        const Outline2 profile = profileTo(footUnder(-knuckleWidth / 2, knuckleWidth));
        fixed = kernel::boolean(kernel::BoolOp::Difference,
                                {prismOf(profile, frame, -knuckleWidth / 2, across, knuckleWidth)}, {pinHole});
    } else {
        kernel::Shape lugs[2];
        for (int s = 0; s < 2; ++s) {
            if (bars[s].given) {
                // The profile is made 24 mm wide on purpose: the traced bar then sets the lug's
                // sides, and the profile its round top and foot.
                lugs[s] = kernel::boolean(kernel::BoolOp::Intersection,
                                          {prismOf(profileTo(baseFoot), frame, -12, across, 24)}, {bars[s].bar});
            } else {
                // The left lug starts at its outer face and the right one at its inner face, since
                // both are pushed the same way. With the defaults they span -2.3 to -1.1 and 1.1
                // to 2.3.
                const double z0 = s == 0 ? -(halfGap + lugWidths[s]) : halfGap;
                lugs[s] = prismOf(profileTo(footUnder(z0, lugWidths[s])), frame, z0, across, lugWidths[s]);
            }
        }
        fixed = kernel::boolean(kernel::BoolOp::Difference,
                                {kernel::boolean(kernel::BoolOp::Union, {lugs[0], lugs[1]}, {})}, {pinHole});
    }

    // Measures of the hinge handed on with the fixed part. The width is that of the whole hinge
    // plus 0.4: 2.2 + 1.2 + 1.2 + 0.4 = 5.0 for default lugs.
    const json record{{"centre", cmd::pointJ(pinCentre)},
                      {"axis", vectorJson(across)},
                      {"up", vectorJson(up)},
                      {"outer", lugRound + 0.8},
                      {"width", (tab ? width : hingeWidth + lugWidths[0] + lugWidths[1]) + 0.4},
                      {"at", cmd::pointJ(base.at)},
                      {"hinged", true}};

    // The pin's hole carried on through the piece, and the piece's metal
    // over each lug rounded to the pin.
    std::vector<kernel::Shape> cutters;
    double pinThrough = 0;
    if (!tab && joining) {
        const double leftReach = rayReach(piece, up, normal, holeRadius, across, halfGap + lugWidths[0], pinCentre, -1);
        const double rightReach =
            rayReach(piece, up, normal, holeRadius, across, halfGap + lugWidths[1], pinCentre, 1);
        // Starts 0.3 mm beyond the left reach and ends 0.3 mm beyond the right one, so the hole
        // breaks out cleanly at both ends.
        cutters.push_back(kernel::cylinder(Plane(pinCentre - across * (leftReach + 0.3), across), holeRadius,
                                           leftReach + rightReach + 0.6));
        // How far the hole goes on past the wider lug on the shorter side. Reaches of 3.0 and 3.4
        // with lugs ending at 2.3 give 0.7. It may come out negative; the reply then shows 0.
        pinThrough = std::min(leftReach, rightReach) - (halfGap + std::max(lugWidths[0], lugWidths[1]));
        if (trim) {
            for (int s = 0; s < 2; ++s) {
                const double lw = lugWidths[s];
                if (bars[s].given) {
                    // The rod is taken out of the cutter, so the piece's metal close round the pin
                    // stays and takes on the lug's curve. It is 0.02 smaller than the lug's
                    // radius, which keeps the trimmed metal just inside the lug's surface.
                    const kernel::Shape rod =
                        kernel::cylinder(Plane(pinCentre - across * 15, across), lugRound - 0.02, 30);
                    cutters.push_back(kernel::boolean(kernel::BoolOp::Difference, {bars[s].cut}, {rod}));
                } else {
                    // The block is 0.05 mm wider than the lug at both faces, and the rod
                    // overshoots the block by another 0.05, so that no skin is left at the ends.
                    const double s0 = s == 0 ? -(halfGap + lw + 0.05) : halfGap - 0.05;
                    // With across and -normal as its first two axes, the block's third points up:
                    // it clears 25 mm above the pin's height and leaves the metal below alone.
                    const Plane boxPlane(pinCentre + across * s0 + normal * (lugRound + 1), across, -normal);
                    const kernel::Shape block = kernel::box(boxPlane, lw + 0.1, 2 * lugRound + 2, 25);
                    const kernel::Shape rod = kernel::cylinder(Plane(pinCentre + across * (s0 - 0.05), across),
                                                               lugRound - 0.02, lw + 0.2);
                    cutters.push_back(kernel::boolean(kernel::BoolOp::Difference, {block}, {rod}));
                }
            }
        }
    }

    // Turned into breps before the fixed part is joined, so a loop that came out empty is refused
    // before the piece is touched. `ids.front()` below also relies on there being at least one.
    std::vector<std::unique_ptr<Brep>> loopBreps = kernel::toBreps(loop);
    if (loopBreps.empty()) throw CommandError("the bail produced nothing");
    for (std::unique_ptr<Brep>& b : loopBreps)
        if (b->isSolid() && b->solidOrientation() == -1) b->flip();

    const std::vector<std::string> lugIds = joinPartToPiece(run, fixed, base.id, join, "Bail lugs", record, cutters);
    const int layer = run.targetLayer("Metal", kMetalColour);
    std::vector<std::string> ids;
    for (std::unique_ptr<Brep>& b : loopBreps) {
        std::unique_ptr<ObjectAttributes> attributes = namedAttributes(run, layer, "Bail");
        attributes->userStrings.set("vorlik.part", "hinged bail");
        ids.push_back(model.addObject(std::move(b), std::move(attributes)));
    }

    std::string note = "cast the bail on its own; push a " + fmt2(pin) + " mm pin through lug, knuckle and lug and solder its ends";
    if (pinThrough > 0.05) note += " (its hole runs on " + fmt2(pinThrough) + " mm through the piece past a lug)";

    band.kind = BailBand::Kind::Hinged;
    band.on = ids.front();
    band.pin = pinCentre;
    band.frame = frame;
    // The resampled outline, in the same frame as the loop itself. The stone layout walks these
    // points to find the bail's front, so outline and frame have to be handed over together.
    band.outline = outer;
    band.endRadius = endRadius;
    band.clearance = clearance;
    band.length = length;
    band.depth = depth;
    band.width = width;
    band.endWidth = endWidth;
    band.thickness = thickness;
    return model.commit(json{{"command", "bail"},
                             {"id", ids.front()},
                             {"ids", ids},
                             {"lugs", lugIds},
                             {"hinged", true},
                             {"knuckle", cmd::pointJ(pinCentre)},
                             {"pin_mm", pin},
                             {"pin_hole_mm", pin + 0.06},
                             {"knuckle_width", knuckleWidth},
                             {"pin_through_mm", round2(std::max(pinThrough, 0.0))},
                             {"note", note}});
}

}  // namespace gw::bails
