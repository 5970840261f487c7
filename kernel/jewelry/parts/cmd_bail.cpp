// The bail command: which kind of bail the arguments ask for, the frame
// every kind shares, the loop bails (a wire ring, a band ring, or an
// upright teardrop or stadium band) and the hanging bail on its jump ring.
#include "kernel/jewelry/parts/cmd_bail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "kernel/base/frame.h"
#include "kernel/base/plane.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/regions/region.h"
#include "kernel/solid/bounded_boolean.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/threedm/model.h"

namespace gw {

using cmd::CommandError;
using nlohmann::json;

namespace bails {

// Makes a bail from command arguments and leaves the model with one undo step for it. The entry at
// the end reads the shared frame and hands over to the notch, hanging, hinged or loop maker. A
// maker commits its metal and fills a BailBand, from which setBailStones later works. Hanging
// bails and stones take several commits, so a mark is taken before the first: success folds
// everything since the mark together, and failBack folds it and undoes it.
std::string errorOf(const json& reply) {
    const auto error = reply.is_object() ? reply.find("error") : reply.end();
    return error != reply.end() && error->is_string() ? error->get<std::string>() : std::string();
}

double round2(double value) { return std::round(value * 100) / 100; }

json vectorJson(const Vector3& v) { return json::array({v.x, v.y, v.z}); }

void failBack(Model& model, std::uint64_t mark, const std::string& message) {
    model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Bail"}});
    // The step number is compared with the mark so that, when nothing was committed since, the
    // user's own earlier step is not undone.
    if (!model.undoStack.empty() && model.undoStack.back().step > mark) {
        model.undo();
        // The half-made bail is no step to redo.
        if (!model.redoStack.empty()) model.redoStack.pop_back();
    }
    throw CommandError(message);
}

// The seen ids are shared by all three lists, so an id already under "added" is not listed again
// under "changed". Comparing dumped text lets ids of any JSON type be matched.
void takeIds(json& result, const json& reply) {
    if (!reply.is_object()) return;
    std::set<std::string> listed;
    for (const char* key : {"added", "changed", "removed"})
        if (result.contains(key) && result[key].is_array())
            for (const json& id : result[key]) listed.insert(id.dump());
    for (const char* key : {"added", "changed", "removed"}) {
        const auto list = reply.find(key);
        if (list == reply.end() || !list->is_array()) continue;
        // A list that is missing from the result, or is not an array, starts afresh instead of
        // failing.
        json into = result.contains(key) && result[key].is_array() ? result[key] : json::array();
        for (const json& id : *list)
            if (listed.insert(id.dump()).second) into.push_back(id);
        result[key] = std::move(into);
    }
}

namespace {

Vector3 direction(const json& args, const char* key, const Vector3& fallback) {
    if (!args.contains(key)) return fallback;
    const Point3 p = cmd::P(args, key, std::string("'") + key + "'");
    return Vector3{p.x, p.y, p.z};
}

}  // namespace

void readFrame(const json& args, BailBase& base) {
    base.at = cmd::P(args, "at", "'at'");
    // The raw value is kept because hangingBail passes it on unchanged to the command that makes
    // its jump ring.
    base.atJson = args["at"];
    Vector3 up = direction(args, "up", {0, 1, 0});
    Vector3 normal = direction(args, "normal", {0, 0, 1});
    if (!up.unitize() || !normal.unitize()) throw CommandError("'up' and 'normal' must be directions");
    // Takes out the part of normal that runs along up. With up (0,1,0), a normal of (0,0.6,0.8)
    // leaves (0,0,0.8), which becomes (0,0,1); a parallel one leaves nothing and is refused.
    normal -= up * dot(normal, up);
    if (normal.length() < 1e-9 || !normal.unitize()) throw CommandError("'normal' must not run along 'up'");
    base.up = up;
    base.normal = normal;
    // The cross product of two square unit vectors is itself a unit vector, so across needs no
    // scaling.
    base.across = cross(up, normal);
}

// Sums cross products round each loop, which gives twice its signed area; the absolute value makes
// the winding irrelevant. Starting from -1 lets even a loop of no area be chosen, and on a tie the
// earlier loop stays.
Outline2 largestLoop(const Region& region) {
    Outline2 best;
    double bestArea = -1;
    for (const Loop2& loop : region.paths) {
        double a = 0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const Point2& p = loop[i];
            const Point2& q = loop[(i + 1) % loop.size()];
            a += p.x * q.y - q.x * p.y;
        }
        if (std::fabs(a) > bestArea) {
            bestArea = std::fabs(a);
            best = loop;
        }
    }
    return best;
}

namespace {

// How long the solid kernel may trim a hanging loop to its side outline.
constexpr int kBailTrimSeconds = 6;

// Round, band, teardrop or stadium loop joined to the piece.
struct LoopKeys {
    std::string style, shape;
    double inner = 5, wire = 1.2, width = 2.4, embed = 0.72;
    bool join = true;
};

}  // namespace

// Checks the arguments, builds one of three solids (torus, hollow cylinder or extruded outline),
// joins it to the piece and commits. The arguments are checked before the join, so a refused value
// leaves the model untouched. hangingBail also relies on this method for its jump ring, through
// the bail command.
json loopBail(JewelryRun& run, const BailBase& base, BailBand& band) {
    const json& args = run.args;
    LoopKeys k;
    k.style = text(args, "style", "round");
    if (k.style != "round" && k.style != "band") throw CommandError("'style' must be round or band");
    const bool wireRing = k.style == "round";
    k.inner = cmd::num(args, "inner_diameter", 5.0);
    k.wire = cmd::num(args, "wire", wireRing ? 1.2 : 0.9);
    k.width = cmd::num(args, "width", 2.4);
    // The default sinks 0.6 of the wire into the piece: 0.72 for a wire ring of 1.2, 0.54 for a
    // band of 0.9.
    k.embed = cmd::num(args, "embed", 0.6 * k.wire);
    // Written as negated comparisons so that a NaN is refused as well.
    if (!(k.inner > 0.5) || !(k.wire > 0.2)) throw CommandError("'inner_diameter' and 'wire' must be positive");
    k.shape = text(args, "shape", "round");
    if (k.shape != "round" && k.shape != "teardrop" && k.shape != "stadium")
        throw CommandError("'shape' must be round, teardrop or stadium");
    const bool shaped = k.shape != "round";
    if (shaped && (k.style != "band" || base.flat))
        throw CommandError("a teardrop or stadium loop is an upright band (style band, flat false)");
    k.join = cmd::flag(args, "join", true);

    // A flat ring lies in the pendant's plane, so its axis is the normal. An upright one has its
    // axis along across, and its hole opens sideways.
    const Vector3 n = base.flat ? base.normal : base.across;
    // Puts the lowest point of the ring embed below at. With inner 5, wire 1.2 and embed 0.72 the
    // centre is 2.98 up and the outer radius 3.7, so the bottom is at -0.72.
    Point3 centre = base.at + base.up * (k.inner / 2 + k.wire - k.embed);
    double outer = k.inner / 2 + k.wire;
    kernel::Shape solid;
    if (!shaped && wireRing) {
        // The torus takes the radius of the wire's centre line: 3.1 with a tube of 0.6 leaves the
        // asked 2.5 inside and 3.7 outside.
        solid = kernel::torus(Plane(centre, n), k.inner / 2 + k.wire / 2, k.wire / 2);
    } else if (!shaped) {
        const kernel::Shape band = kernel::cylinder(Plane(centre - n * (k.width / 2), n), outer, k.width);
        // The cutter runs 1 past both faces of the band, so the difference has no coinciding end
        // faces to resolve.
        const kernel::Shape hole = kernel::cylinder(Plane(centre - n * (k.width / 2 + 1), n), k.inner / 2, k.width + 2);
        solid = kernel::boolean(kernel::BoolOp::Difference, {band}, {hole});
    } else {
        const double depth = cmd::num(args, "depth", 3.0);
        const double length = cmd::num(args, "length", 5.0);
        // The floor of half the wire plus 0.2 keeps the small end from being narrower than its
        // wall allows; depth 3 gives 0.675, just above the 0.65 needed for wire 0.9.
        const double endRadius = std::max(cmd::num(args, "end_radius", 0.225 * depth), k.wire / 2 + 0.2);
        const std::string tooSmall =
            "the loop is too small for its wall: give more 'length' or 'depth', or less 'wire'";
        if (depth < 2 * k.wire + 0.6) throw CommandError(tooSmall);
        // H is measured from basePoint, which sits endRadius - embed above at, so the top comes
        // out length above at. With length 5, embed 0.54 and endRadius 0.675, H is 4.865, and
        // 0.135 + 4.865 = 5.
        const double H = k.embed + length - endRadius;
        if (H < depth / 2 + endRadius + k.wire) throw CommandError(tooSmall);
        const Point3 basePoint = base.at + base.up * (endRadius - k.embed);
        const Xform frame = frameXform(basePoint, n, base.up);
        const Outline2 outline = bailShapeOutline(k.shape, H, depth / 2, endRadius);
        // Shrinking the outline by the wire gives a wall of even thickness. The shrink can split
        // the region or use it up, hence the pick of the largest loop and the count of its points.
        const Region shrunk = offsetRegion(regionFromPaths({outline}, false), -k.wire, "round");
        const Outline2 hole = largestLoop(shrunk);
        if (hole.size() < 3) throw CommandError("the loop is too small for an opening");
        // Both curves start half a width to one side, so the extrusion by the full width along n
        // is centred on the frame.
        const auto outerCurve = loopCurve(resampleOutline(outline), -k.width / 2, frame, 96, false, true);
        const auto holeCurve = loopCurve(resampleOutline(hole), -k.width / 2, frame, 96, false, true);
        const kernel::Shape face =
            kernel::planarSurface({kernel::fromGeometry(*outerCurve), kernel::fromGeometry(*holeCurve)});
        solid = kernel::extrude(face, n * k.width, true, 0, false);
        // For a shaped loop, centre and outer now describe its round upper end, and both the
        // record and the band below take them from here.
        centre = basePoint + base.up * (H - depth / 2);
        outer = depth / 2;
    }

    const json record{{"centre", cmd::pointJ(centre)},
                      {"axis", vectorJson(n)},
                      {"up", vectorJson(base.up)},
                      {"outer", outer},
                      {"width", wireRing ? k.wire : k.width},
                      {"at", cmd::pointJ(base.at)}};
    const std::vector<std::string> ids = joinPartToPiece(run, solid, base.id, k.join, "Bail", record, {});

    band.kind = BailBand::Kind::Loop;
    band.on = ids.empty() ? std::string() : ids.front();
    band.style = k.style;
    band.shape = k.shape;
    band.centre = centre;
    band.axis = n;
    band.outer = outer;
    band.innerDiameter = k.inner;
    band.width = k.width;
    // "joined" needs both a piece id and the join flag, so a loose bail reports false even though
    // join defaults to true.
    return run.model.commit(json{{"command", "bail"},
                                 {"id", band.on},
                                 {"ids", ids},
                                 {"centre", cmd::pointJ(centre)},
                                 {"joined", !base.id.empty() && k.join}});
}

// --- the hanging bail ----------------------------------------------------------

namespace {

// The accepted names; the refusal message in hangingBail spells them out again, so the two must
// change together.
const char* const kProfiles[] = {"flat", "domed", "fluted", "ridge", "stepped"};

// These starting values match the defaults in hangingBail, such as endWidth 1.35 = 0.45 × 3 and
// embed 0.42 = 0.6 × 0.7, and are overwritten there.
struct HangingKeys {
    double ringInner = 2.4, ringWire = 0.7, width = 3, endWidth = 1.35, length = 7, depth = 3.6, thickness = 0.6;
    double notch = 0, embed = 0.42;
    std::string profile = "flat", stones = "none";
    int flutes = 3;
    bool join = true;
};

// The loop's side outline, a prism along the normal that the loop is
// trimmed to (its taper, the rounded far corners and the V notch).
kernel::Shape sideOutlinePrism(const BailBase& base, const Point3& hook, const HangingKeys& k, double hang) {
    // The far corners are rounded by 0.15 of the width, up to 0.45; width 3 gives r = 0.45 and d =
    // 1.05.
    const double r = std::min(0.15 * k.width, 0.45);
    const double d = k.width / 2 - r;
    // In this frame x runs along up from the hook. The outline starts 0.3 below the loop's lowest
    // metal, so the trim does not cut that end.
    const double x0 = -(hang + k.thickness / 2 + 0.3);
    Outline2 pts{{x0, -k.endWidth / 2}, {x0, k.endWidth / 2}};
    const double deg = std::acos(-1.0) / 180;
    // A quarter circle in nine points, from the side at half the width to the far end at d.
    for (int i = 0; i <= 8; ++i) {
        const double t = 11.25 * i * deg;
        pts.push_back({k.length - r + r * std::sin(t), d + r * std::cos(t)});
    }
    // Going 1 past the loop's end leaves that end uncut between the corners. A notch pulls the
    // middle back to make a V: with notch 1 and d = 1.05 the V is 1.05 wide at the loop's end.
    pts.push_back({k.length + 1, d});
    if (k.notch > 0) pts.push_back({k.length - k.notch, 0});
    pts.push_back({k.length + 1, -d});
    // The second corner runs backwards so that the outline goes on round in one direction and does
    // not cross itself.
    for (int i = 8; i >= 0; --i) {
        const double t = 11.25 * i * deg;
        pts.push_back({k.length - r + r * std::sin(t), -(d + r * std::cos(t))});
    }
    // The prism begins depth + 1 behind the hook and is 2 × depth + 2 long, so it passes right
    // through the loop on both sides.
    const Xform frame = frameXform(hook - base.normal * (k.depth + 1), base.normal, base.up);
    const auto curve = loopCurve(pts, 0, frame, 64, false, false);
    const kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(*curve)});
    return kernel::extrude(face, base.normal * (2 * k.depth + 2), true, 0, false);
}

// Describes the loop before trimming. The margin makes it wider than the side outline, so that the
// prism, not the loop's own edge, shapes its sides.
LoopProfile hangingProfile(const BailBase& base, const Point3& hook, const HangingKeys& k, double hang,
                           double margin) {
    LoopProfile loop;
    loop.profile = k.profile;
    // The second centre and radius allow for half the thickness: length 7, depth 3.6 and thickness
    // 0.6 give 5.2 and 1.5, and 5.2 + 1.5 + 0.3 ends at exactly 7.
    loop.circles = TwoCircles{hang, k.length - k.depth / 2, k.depth / 2 - k.thickness / 2};
    loop.thickness = k.thickness;
    loop.width = k.width;
    loop.frame = frameXform(hook, base.across, base.up);
    loop.direction = base.across;
    loop.flutes = k.flutes;
    loop.narrow = k.endWidth;
    loop.full = k.width;
    loop.narrowAt = hang;
    loop.fullAt = k.length;
    loop.extraHalfWidth = margin;
    loop.fadeStart = hang;
    return loop;
}

}  // namespace

// Works in a fixed order: check the sizes, shape the loop with no change to the model, commit it,
// make the jump ring by a second bail command, then set stones. From the commit on, a ring that
// fails must go through failBack, since the loop is already in the model.
json hangingBail(JewelryRun& run, const BailBase& base, BailBand& band) {
    Model& model = run.model;
    const json& args = run.args;
    HangingKeys k;
    k.ringInner = cmd::num(args, "ring_inner", 2.4);
    k.ringWire = cmd::num(args, "ring_wire", 0.7);
    k.width = cmd::num(args, "width", 3.0);
    k.endWidth = cmd::num(args, "end_width", std::max(0.45 * k.width, 1.0));
    k.length = cmd::num(args, "length", 7.0);
    k.depth = cmd::num(args, "depth", 3.6);
    k.thickness = cmd::num(args, "thickness", 0.6);
    k.notch = cmd::num(args, "notch", 0);
    k.profile = text(args, "profile", "flat");
    k.stones = text(args, "stones", "none");
    k.embed = cmd::num(args, "embed", 0.6 * k.ringWire);
    k.join = cmd::flag(args, "join", true);
    const double flutes = cmd::num(args, "flutes", 3);

    if (std::find(std::begin(kProfiles), std::end(kProfiles), k.profile) == std::end(kProfiles))
        throw CommandError("'profile' is flat, domed, fluted, ridge or stepped");
    if (k.profile == "fluted" && !(std::floor(flutes) >= 2 && std::floor(flutes) <= 8))
        throw CommandError("'flutes' is 2 to 8");
    // A flute count out of range is refused only for the fluted profile; for the others it is
    // clamped, so a stray value does no more than that.
    k.flutes = k.profile == "fluted" ? int(std::floor(flutes)) : std::clamp(int(std::floor(flutes)), 1, 8);
    if (k.stones != "none" && k.stones != "row") throw CommandError("a hanging bail's 'stones' is none or row");
    if (k.ringInner < 0.8 || k.ringWire < 0.3)
        throw CommandError("'ring_inner' and 'ring_wire' are too small to hang a bail on");
    if (k.thickness < 0.3 || k.endWidth < 0.6 || k.endWidth > k.width)
        throw CommandError("'thickness' at least 0.3, 'end_width' 0.6 to 'width'");
    // The narrow end has to pass through the jump ring, so it is held 0.3 under the ring's hole.
    if (k.endWidth > k.ringInner - 0.3)
        throw CommandError("'end_width' must be under the ring's hole ('ring_inner' - 0.3) to pass through it");
    const double rc = (k.ringInner + k.ringWire) / 2;
    const double half = k.endWidth / 2 + 0.1;
    // The ring's wire curves away across the width of the band, and the first part of this sum is
    // that drop. With rc 1.55 and half 0.775 it is about 0.21; adding 0.35, 0.3 and 0.2 makes hang
    // about 1.06.
    const double hang = rc - std::sqrt(std::max(rc * rc - half * half, 0.0)) + k.ringWire / 2 + k.thickness / 2 + 0.2;
    const double innerHalfDepth = k.depth / 2 - k.thickness / 2;
    const double straight = k.length - k.depth / 2;
    // The far end must be rounder than the end on the ring, and far enough from it, for the two
    // circles to make a loop. The defaults give 1.5 against 1.11 and 5.2 against 1.56.
    if (innerHalfDepth < hang + 0.05 || straight < hang + 0.5)
        throw CommandError("the bail is too small for its ring: give more 'length' or 'depth'");
    if (k.notch < 0 || k.notch > 0.4 * k.length)
        throw CommandError("'notch' is the V's depth in mm, under 0.4 × length");

    // Taken before the first commit, so that merging or taking back since the mark covers the
    // loop, the ring and the stones.
    const std::uint64_t mark = gw::jewelry::undoMark(model);
    // This must agree with the centre loopBail works out for the same ring, as the ring is made
    // there separately. For inner 2.4, wire 0.7 and embed 0.42 both give 1.48.
    const Point3 ringCentre = base.at + base.up * (rc + k.ringWire / 2 - k.embed);
    const Point3 hook = ringCentre + base.up * rc;

    // The loop, trimmed to its side outline: by the solid kernel, again a
    // little wider when that leaves nothing, else as closed meshes.
    const kernel::Shape prism = sideOutlinePrism(base, hook, k, hang);
    std::vector<std::unique_ptr<Geometry>> pieces;
    std::string kernelMessage;
    kernel::Shape loop;
    // A relief lofted round the loop is a surface the kernel may trim for
    // many minutes and gigabytes; its trim is given a few seconds. Past
    // them the meshes of that surface would take as long again and come
    // out crossing themselves, so the bail fails there with the kernel's
    // word on it.
    kernel::BooleanWay way;
    // The deadline is set once, before the loop, so both margins share the same few seconds.
    way.until = std::chrono::steady_clock::now() + std::chrono::seconds(kBailTrimSeconds);
    for (double margin : {0.15, 0.27}) {
        loop = bailLoopSolid(hangingProfile(base, hook, k, hang, margin));
        bool stopped = false;
        try {
            for (auto& brep : kernel::toBreps(kernel::boolean(kernel::BoolOp::Intersection, {loop}, {prism}, way)))
                pieces.push_back(std::move(brep));
        } catch (const std::exception& e) {
            // An error before the deadline is only remembered: the wider margin is tried next,
            // then the meshes, and the message is used if those fail too.
            kernelMessage = e.what();
            stopped = std::chrono::steady_clock::now() > way.until;
        }
        if (stopped)
            throw CommandError("the bail could not be trimmed to its outline (" + kernelMessage +
                               "): try another profile or notch");
        if (!pieces.empty()) break;
    }
    if (pieces.empty()) {
        // The mesh attempt uses the loop of the last margin tried. The pointer lists borrow from a
        // and b, which have to stay alive until booleanMeshes returns.
        std::vector<std::unique_ptr<Brep>> a = kernel::toBreps(loop), b = kernel::toBreps(prism);
        std::vector<const Geometry*> ga, gb;
        for (const auto& x : a) ga.push_back(x.get());
        for (const auto& x : b) gb.push_back(x.get());
        std::unique_ptr<MeshRecord> mesh = booleanMeshes(ga, gb, MeshBool::Intersection);
        if (!mesh)
            throw CommandError("the bail could not be trimmed to its outline (" + kernelMessage +
                               "): try another profile or notch");
        pieces.push_back(std::move(mesh));
    }
    if (pieces.empty()) throw CommandError("the bail produced nothing");

    // The step is opened only now, so the refusals above leave no half-made step behind.
    model.begin(run.name);
    const int layer = run.targetLayer("Metal", kMetalColour);
    std::vector<std::string> ids;
    for (std::unique_ptr<Geometry>& g : pieces) {
        std::unique_ptr<ObjectAttributes> attributes = namedAttributes(run, layer, "Bail");
        // measureBailSwing looks for "hinged bail", so a loop with this mark is not given a row
        // there.
        attributes->userStrings.set("vorlik.part", "hanging bail");
        ids.push_back(model.addObject(std::move(g), std::move(attributes)));
    }
    json result = model.commit(json{{"command", "bail"},
                                    {"id", ids.front()},
                                    {"ids", ids},
                                    {"style", "hanging"},
                                    {"ring_centre", cmd::pointJ(ringCentre)},
                                    {"hook", cmd::pointJ(hook)},
                                    {"note", "the loop hangs on the jump ring, which is fused to the piece's top"}});

    // The jump ring: a round wire ring in the pendant's plane round the
    // same centre, joined to the piece.
    json ring{{"command", "bail"},  {"at", base.atJson},          {"up", vectorJson(base.up)},
              {"normal", vectorJson(base.normal)}, {"hinged", false}, {"flat", true},
              {"style", "round"},   {"inner_diameter", k.ringInner}, {"wire", k.ringWire},
              {"join", k.join},     {"embed", k.embed}};
    // Without an id the key is left out, and the ring stays a separate object.
    if (!base.id.empty()) ring["id"] = base.id;
    if (args.contains("layer")) ring["layer"] = args["layer"];
    // Being flat and not hinged, the ring is sent by the entry below to loopBail, which commits it
    // as a step of its own.
    const json ringReply = model.command(ring);
    if (!gw::jewelry::stepOk(ringReply)) {
        const std::string why = errorOf(ringReply);
        failBack(model, mark, "the jump ring: " + (why.empty() ? std::string("it could not be made") : why));
    }
    result["ring"] = ringReply.contains("ids") ? ringReply["ids"] : json(nullptr);
    // Folds the ring's changes into the loop's reply, so the caller sees one set of ids for the
    // whole bail.
    takeIds(result, ringReply);

    band.kind = BailBand::Kind::Hanging;
    band.on = ids.front();
    band.hook = hook;
    band.circles = TwoCircles{hang, straight, innerHalfDepth};
    band.hang = hang;
    band.straight = straight;
    band.length = k.length;
    band.depth = k.depth;
    band.width = k.width;
    band.endWidth = k.endWidth;
    band.thickness = k.thickness;
    // The same frame as in hangingProfile, so that positions on the band match the metal.
    band.frame = frameXform(hook, base.across, base.up);
    // Stones come before the merge, because setBailStones is handed the mark and takes back
    // everything since it on failure. A preview skips both.
    if (k.stones == "row" && !model.previewing) setBailStones(run, base, band, result, mark);
    if (!model.previewing) model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Bail"}});
    return result;
}

}  // namespace bails

// Chooses the maker in order: the notch seat first, before the frame is read, then hanging, then
// hinged or loop. An upright bail is hinged unless the arguments say otherwise, so loopBail gets
// the flat ones and those with hinged set to false.
json jewelry::bail(JewelryRun& run) {
    Model& model = run.model;
    const json& args = run.args;
    if (text(args, "seat", "edge") == "notch") return bails::notchSeat(run);
    bails::BailBase base;
    bails::readFrame(args, base);
    base.flat = cmd::flag(args, "flat", false);
    // An id that is not a string is treated as none given, which leaves the bail unjoined.
    if (args.contains("id") && args["id"].is_string()) base.id = args["id"].get<std::string>();
    const std::string stones = text(args, "stones", "none");
    const std::uint64_t mark = gw::jewelry::undoMark(model);
    bails::BailBand band;
    // The hanging bail sets its own stones and merges its own steps, so it returns before the
    // shared ones below.
    if (text(args, "style", "") == "hanging") return bails::hangingBail(run, base, band);
    const bool hinged = !base.flat && cmd::flag(args, "hinged", true);
    json result = hinged ? bails::hingedBail(run, base, band) : bails::loopBail(run, base, band);
    if (stones != "none" && !model.previewing) {
        bails::setBailStones(run, base, band, result, mark);
        // The stones add steps after the bail's own commit; merging them lets a single undo remove
        // both.
        model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Bail"}});
    }
    return result;
}

}  // namespace gw
