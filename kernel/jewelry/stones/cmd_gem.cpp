// Placing stones one by one: floating at a point, or set into a metal
// surface where they snap beside the stones already there, sink as deep as
// the stones they touch and are refused where they would overlap one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The keys of one stone: its own element first, then the command's.
struct StoneKeys {
    // Both are borrowed references, so a StoneKeys must not outlive the list element or the
    // command's arguments it was built from.
    const json& own;
    const json& command;

    bool has(const char* key) const { return own.contains(key) || command.contains(key); }
    // The stone's own key wins whenever it is present, whatever its value: with 'rotate' 30 on the
    // command and 0 on the stone, the stone gets 0.
    double num(const char* key, double fallback) const {
        return own.contains(key) ? cmd::num(own, key, fallback) : cmd::num(command, key, fallback);
    }
    Vector3 direction(const char* key, const Vector3& fallback) const {
        return own.contains(key) ? vec(own, key, fallback) : vec(command, key, fallback);
    }
    std::string str(const char* key) const {
        return own.contains(key) ? text(own, key, "") : text(command, key, "");
    }
};

// A stone that passed its checks, waiting to be written. 'on' is empty for a floating stone, and
// 'touching' counts the neighbours it snapped against.
struct Kept {
    Stone stone;
    std::string on;
    int touching = 0;
};

}  // namespace

// Works in two stages: the loop plans stones into 'kept' without changing the model, then the
// model is opened and they are added. A bad argument throws from the loop and so abandons the
// whole command before anything is written, while a stone with no room or with an overlap is
// merely skipped and counted.
json gem(JewelryRun& run) {
    // Static because references to it are held through the call; a temporary here would force a
    // copy of the arguments.
    static const json kNoKeys = json::object();
    // Without 'stones' the list is one empty element, so a single stone takes its keys from the
    // command through the same loop.
    static const json kOneBareStone = json::array({json::object()});
    const json& args = run.args.is_object() ? run.args : kNoKeys;
    if (args.contains("stones") && !args["stones"].is_array())
        throw CommandError("'stones' must be a list of {at, size, ...}");
    // Read in place: a copy of a list of thousands of stones per stone read
    // made long lists quadratic.
    const json& list = args.contains("stones") ? args["stones"] : kOneBareStone;

    // 'snap' may be a boolean or a reach in mm: 0.4 snaps within 0.4 mm, while zero or a negative
    // number turns snapping off, as does a value of another type.
    bool snapping = true;
    double snapReach = -1;  // none given: from the stone's size
    if (args.contains("snap")) {
        const json& snap = args["snap"];
        if (snap.is_boolean()) snapping = snap.get<bool>();
        else if (snap.is_number()) {
            snapping = snap.get<double>() > 0;
            snapReach = snap.get<double>();
        } else
            snapping = false;
    }
    const double gap = cmd::num(args, "gap", 0.05);
    // A snapped stone rests at 'gap' from its neighbours, so testing it against that same distance
    // could report a clash from rounding alone. The 0.005 is slack: with a gap of 0.05 and a clash
    // gap no smaller, the test uses 0.045.
    const double touchingClashGap = std::min(gap, run.clashGap) - 0.005;
    const bool avoidOverlap = cmd::flag(args, "avoid_overlap", true);
    const Vector3 planeZ = run.plane.zaxis;
    const Vector3 planeX = run.plane.xaxis;

    // 'placed' holds copies for the neighbour and clash tests, 'kept' what will be written. The
    // numbers placedGrid returns are used as indices into 'placed', so the two must grow together
    // and in the same order.
    std::vector<Kept> kept;
    std::vector<Stone> placed;
    // The stones already there and those placed so far, by where they are:
    // each new stone looks only at its neighbours, in list order.
    StoneGrid thereGrid, placedGrid;
    // Added in the order of run.stonesThere, because the grid's results index that list in the
    // clash test.
    for (const Stone& s : run.stonesThere) thereGrid.add(stoneCentre(s), stoneReach(s));
    std::vector<int> nearby;
    unsigned skipped = 0;
    bool noRoom = false;
    std::string firstClash;

    for (const json& element : list) {
        // An element that is not an object is read as an empty one, so it takes its keys from the
        // command.
        const json& own = element.is_object() ? element : kNoKeys;
        const StoneKeys keys{own, args};
        const std::string cutName = run.readCut(own);
        double ratio = 0;
        const double width = run.readStoneSize(own, cutName, ratio);
        std::string cutError;
        const GemCut* cut = gemCut(cutName, ratio, &cutError);
        if (!cut) throw CommandError(cutError.empty() ? "unknown cut '" + cutName + "' (gem_cuts lists them)" : cutError);
        // A stone without its own 'at' uses the command's point.
        const json& atFrom = own.contains("at") ? own : args;
        if (!atFrom.contains("at")) throw CommandError("missing 'at'");
        const Point3 at = cmd::P(atFrom["at"], "at");
        // This normal serves floating stones; when 'on' names an object, the surface normal
        // replaces it below.
        Vector3 normal = keys.direction("normal", planeZ);
        const std::string on = keys.str("on");
        const Vector3 xHint = keys.direction("x", planeX);
        const double turn = keys.num("rotate", 0) * kPi / 180;

        Point3 centre;
        int touching = 0;
        if (on.empty()) {
            // 'lift' is read for floating stones alone; on metal the height comes from the girdle
            // depth or the neighbours.
            centre = at + normal * keys.num("lift", 0);
        } else {
            run.requireObject(on);
            const SurfaceHit surface = requirePlaceSurface(run, on, at);
            normal = surface.normal;
            // Remembered because a depth that was asked for, on the stone or on the command, must
            // not be replaced by the neighbours' average further down.
            const bool depthGiven = keys.has("girdle_depth");
            // A fraction of the stone's width: past a whole width the stone
            // no longer sits in the surface at all.
            const double girdleDepth = keys.num("girdle_depth", 0.12);
            // Written as a negated test so that a NaN is refused too.
            if (!(std::fabs(girdleDepth) <= 1))
                throw CommandError("'girdle_depth' must be -1 to 1 (a fraction of the stone's width)");
            // Measured along the outward normal, so a positive depth gives a negative sink: 0.12
            // on a 2 mm stone puts the centre 0.24 mm below the surface.
            double sink = -girdleDepth * width;
            // This position stands when snapping is off or the bed gives no valid hit.
            centre = surface.point + normal * sink;
            if (snapping) {
                const std::shared_ptr<Bed> bed = bedFor(run, on);
                Bed::Hit hit = run.towardGiven ? bed->facing(surface.point, run.toward) : bed->closest(surface.point);
                if (hit.valid) {
                    // The bed's normal may point to the other side of the metal; turning it to
                    // agree with the picked surface keeps the stone on that side.
                    if (dot(hit.normal, normal) < 0) hit.normal = -hit.normal;
                    // Half the longer side: a 2 mm wide stone of ratio 1.5 is 3 mm long, giving
                    // 1.5.
                    const double radius = std::max(width, width * cut->ratio) / 2;
                    // Without a given reach, a 2 mm stone may look 1.2 mm away and a 0.4 mm stone
                    // still 0.3 mm. With the radius of 1.5 above, the first searches 1.2 + 1.5 + 4
                    // = 6.7 mm for neighbours.
                    const double reach = snapReach > 0 ? snapReach : std::max(0.6 * width, 0.3);
                    const double search = reach + radius + 4;
                    std::vector<Sat> neighbours = stonesNear(run, *bed, surface.point, search, {});
                    // Stones placed earlier in this command are not in the model until the end, so
                    // they are seated on the bed here and join the neighbours. The grid gives
                    // candidates; the distance test makes the final choice.
                    placedGrid.near(surface.point, search, nearby);
                    for (const int i : nearby)
                        if (const Stone& s = placed[std::size_t(i)]; distance(stoneCentre(s), surface.point) <= search) {
                            Sat sat = seatOnBed(*bed, "", s);
                            if (sat.hit.valid) neighbours.push_back(std::move(sat));
                        }
                    const TrialStone trial{cut->name, cut->ratio, width, xHint, turn};
                    bool found = true;
                    // Snapping is done flat, in the tangent plane at the hit, and the result is
                    // carried back to the bed. On curved metal the plane tilts as the hit moves,
                    // so the footprints are flattened again and the snap repeated, up to three
                    // times or until the hit moves less than 0.00001.
                    for (int round = 0; round < 3; ++round) {
                        const Tangent tangent = hitTangent(hit);
                        std::vector<Footprint> others;
                        others.reserve(neighbours.size());
                        for (const Sat& n : neighbours) others.push_back(stoneFootprint(n.stone, tangent));
                        const Footprint mine = trial.footprint(tangent);
                        // Flattened from the original point in each round, so the stone is pulled
                        // toward where it was asked for and does not drift from round to round.
                        const Point2 wanted = flatOf(tangent, surface.point);
                        const SnapResult snapped = snapShape(wanted, mine, others, gap, reach);
                        // A reach given in mm is as far as the stone may go:
                        // the nearest free place beyond it is no room.
                        if (!snapped.found || (snapReach > 0 && std::hypot(snapped.position.x - wanted.x,
                                                                            snapped.position.y - wanted.y) >
                                                                     snapReach + 1e-6)) {
                            found = false;
                            break;
                        }
                        const Point3 p = tangent.origin + tangent.xAxis * snapped.position.x +
                                         tangent.yAxis * snapped.position.y;
                        Bed::Hit next = bed->closest(p, &hit);
                        // Losing the bed here keeps the last good hit, and the stone still counts
                        // as found.
                        if (!next.valid) break;
                        // Keeps the normal on the same side from one round to the next.
                        if (dot(next.normal, hit.normal) < 0) next.normal = -next.normal;
                        const double moved = distance(next.point, hit.point);
                        hit = next;
                        if (moved < 1e-5) break;
                    }
                    if (!found) {
                        ++skipped;
                        noRoom = true;
                        continue;
                    }
                    // Built again because the hit may have moved after the last round's tangent
                    // was made.
                    const Tangent tangent = hitTangent(hit);
                    const Footprint mine = trial.footprint(tangent);
                    double ratios = 0;
                    for (const Sat& n : neighbours) {
                        // Touching means within 0.001 of the wanted gap: at a gap of 0.05, a
                        // footprint gap under 0.051 counts.
                        if (footprintGap(mine, stoneFootprint(n.stone, tangent)) - gap >= 0.001) continue;
                        ++touching;
                        ratios += n.stone.width > 0 ? n.height / n.stone.width : 0;
                    }
                    // Heights are averaged as fractions of stone width, so stones of different
                    // sizes sink in proportion. Neighbours at -0.10 and -0.15 average -0.125,
                    // which puts a 1.6 mm stone at -0.2 mm.
                    if (touching > 0 && !depthGiven) sink = width * ratios / touching;
                    normal = hit.normal;
                    centre = hit.point + normal * sink;
                }
            }
        }

        // The turn is multiplied on the right, so it spins the stone about its own axis before the
        // frame places it.
        const Xform frame = frameXform(centre, normal, xHint) * Xform::rotation(turn, Vector3{0, 0, 1});
        Stone stone = makeStone(cut->name, cut->ratio, width, frame, "gem");
        if (avoidOverlap) {
            // A stone touching its neighbours is tested with the slackened gap, since it was put
            // that close on purpose; others must keep the full clash gap.
            ClashFinder finder{stone, touching > 0 ? touchingClashGap : run.clashGap};
            const double within = finder.gap + stoneReach(stone);
            thereGrid.near(stoneCentre(stone), within, nearby);
            for (const int i : nearby) finder(run.stonesThere[std::size_t(i)], true);
            placedGrid.near(stoneCentre(stone), within, nearby);
            for (const int i : nearby) finder(placed[std::size_t(i)], false);
            if (finder.clashed) {
                // Kept for the error raised when no stone at all could be placed.
                if (firstClash.empty()) firstClash = finder.message;
                ++skipped;
                continue;
            }
        }
        placedGrid.add(stoneCentre(stone), stoneReach(stone));
        // The copy must be taken before the next line moves the stone away.
        placed.push_back(stone);
        kept.push_back({std::move(stone), on, touching});
    }


    // Skipped stones are an error only when nothing was kept. Lack of room is reported ahead of a
    // clash, and the last message is left for an empty list.
    if (kept.empty()) {
        if (noRoom) throw CommandError("no room for the stone there: every spot near it overlaps a stone");
        if (!firstClash.empty())
            throw CommandError("every stone would overlap a stone already there (" + firstClash +
                               "; avoid_overlap: false places it anyway)");
        throw CommandError("no stones to place");
    }

    // In the same order as 'kept', so entry i belongs to entry i of 'ids' or of the planned
    // stones.
    json touchingList = json::array();
    for (const Kept& k : kept) touchingList.push_back(k.touching);
    // Returns before the model is opened, so a dry run leaves it unchanged.
    if (run.dryRun) {
        json planned = json::array();
        for (const Kept& k : kept) planned.push_back(stoneJson(k.stone, ""));
        return json{{"ok", true},        {"command", run.name}, {"dry_run", true},
                    {"stones", planned}, {"touching", touchingList}, {"skipped", skipped}};
    }

    run.model.begin(run.name);
    const int layer = run.targetLayer("Gems", kGemsColour);
    json ids = json::array();
    for (const Kept& k : kept) ids.push_back(run.addStone(k.stone, layer, k.on));
    // 'kept' is not empty here, so there is a first id.
    return run.model.commit(json{{"command", run.name},
                                 {"id", ids.front()},
                                 {"ids", ids},
                                 {"skipped", skipped},
                                 {"touching", touchingList}});
}

}  // namespace gw::jewelry
