// row_prongs: the command round the bead stages: the row's order and
// whether it closes, the bead look, planned beads made into objects or
// given to a standing bead of another row, seats, grips and the summary.
#include "kernel/jewelry/settings/cmd_row_prongs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>

#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/following.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

double RowProngJob::beadSize(double w) const {
    double d = look.diameter > 0 ? look.diameter : std::max(w * (look.ratio > 0 ? look.ratio : 0.45), look.minDiameter);
    if (look.maxDiameter > 0 && look.maxDiameter < d) d = look.maxDiameter;
    return d;
}

double RowProngJob::beadHeight(double w) const { return look.height > 0 ? look.height : w * look.heightRatio; }

bool RowProngJob::place(const Point3& at, const std::vector<int>& held, const Vector3& direction, double size,
                        double height) {
    const std::size_t before = beads.beads.size();
    beads.placeRowBead(at, held, direction, size, height);
    return beads.beads.size() > before;
}

std::vector<StandingBead> standingBeads(JewelryRun& run) {
    std::vector<StandingBead> out;
    for (const JewelryRun::Holder& h : run.findHolders()) {
        if (h.cutter || h.inSetting || h.boxed || !(h.d > 0)) continue;
        StandingBead bead;
        bead.id = h.id;
        bead.at = h.at;
        bead.axis = (h.xform * Vector3(0, 0, 1)).unitized();
        bead.diameter = h.d;
        bead.holds = h.holds;
        out.push_back(std::move(bead));
    }
    return out;
}

std::vector<std::string> cutRowSeats(JewelryRun& run, const std::string& on,
                                     const std::vector<std::pair<std::string, Stone>>& stones, int layer) {
    const Projector* projector = nullptr;
    try {
        projector = &projectorFor(run, on);
        if (projector->empty()) projector = nullptr;
    } catch (const CommandError&) {
        projector = nullptr;
    }
    const double holeRatio = cmd::num(run.args, "hole_ratio", 0.5);
    std::vector<std::string> ids;
    for (const auto& [id, stone] : stones) {
        const Point3 c = stone.frame * Point3(0, 0, 0);
        const Vector3 z = (stone.frame * Vector3(0, 0, 1)).unitized();
        const double w = stone.width;
        const GemCut* g = gemCut(stone.cut, stone.ratio);
        const SurfaceHit s = requirePlaceSurface(run, on, c);
        const double h = dot(c - s.point, z);
        double bottom = -0.3 - (g ? g->girdle + g->pavilion : 0) * w;
        if (projector) {
            const double t = projector->ray(s.point - z * 0.02, -z, 0.05);
            if (t > 0 && t < 8) bottom = -h - t - 0.3;
        }
        ids.push_back(run.addSeatCutter(stone, 0.6 - h, bottom, holeRatio, layer, id));
    }
    return ids;
}

void hideCutters(JewelryRun& run, int layer, const std::vector<std::string>& cutters,
                 const std::vector<std::string>& others) {
    if (cutters.empty()) return;
    bool shared = false;
    for (const std::string& id : others) {
        const ModelObject* object = run.model.component(id);
        if (object && object->attributes.layerIndex == layer) {
            shared = true;
            break;
        }
    }
    if (!shared) {
        run.hideLayer(layer);
        return;
    }
    // The cutters share their layer with the new stones or prongs, which
    // must stay in sight: the cutters alone are hidden.
    for (const std::string& id : cutters) {
        run.model.touchBefore(id);
        if (ModelObject* object = run.model.component(id)) {
            object->attributes.visible = false;
            object->attributes.mode = ObjectMode::Hidden;
            run.model.markChanged(id);
        }
    }
}

namespace {

// Farthest from the mean first, then nearest neighbour after nearest.
std::vector<std::pair<std::string, Stone>> orderedFromAnEnd(std::vector<std::pair<std::string, Stone>> stones) {
    const std::size_t n = stones.size();
    if (n < 2) return stones;
    auto at = [&](std::size_t i) { return stones[i].second.frame * Point3(0, 0, 0); };
    Point3 mean(0, 0, 0);
    for (std::size_t i = 0; i < n; ++i) mean += at(i);
    mean /= static_cast<double>(n);
    std::size_t first = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (distance(at(i), mean) > distance(at(first), mean)) first = i;
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> order{first};
    taken[first] = true;
    while (order.size() < n) {
        std::size_t best = n;
        for (std::size_t i = 0; i < n; ++i)
            if (!taken[i] && (best == n || distance(at(i), at(order.back())) < distance(at(best), at(order.back()))))
                best = i;
        taken[best] = true;
        order.push_back(best);
    }
    std::vector<std::pair<std::string, Stone>> out;
    for (std::size_t i : order) out.push_back(std::move(stones[i]));
    return out;
}

double girdleGap(const Stone& a, const Stone& b) {
    return distance(a.frame * Point3(0, 0, 0), b.frame * Point3(0, 0, 0)) - (a.width + b.width) / 2;
}

}  // namespace

json rowProngs(JewelryRun& run) {
    const json args = run.args.is_object() ? run.args : json::object();

    // 1-3. The stones, their order, whether the row closes.
    std::vector<std::pair<std::string, Stone>> stones;
    for (NamedStone& s : stonesFromIds(run)) stones.emplace_back(std::move(s.first), std::move(s.second));
    const bool fillOnly = cmd::flag(args, "fill_only", false);
    if (stones.size() < (fillOnly ? 1u : 2u)) throw CommandError("row_prongs needs at least 2 stones in a row");
    if (!cmd::flag(args, "keep_order", false)) stones = orderedFromAnEnd(std::move(stones));
    const std::size_t n = stones.size();
    double largestGap = 0;
    for (std::size_t i = 1; i < n; ++i) largestGap = std::max(largestGap, girdleGap(stones[i - 1].second, stones[i].second));
    bool closed = false;
    if (args.contains("closed")) closed = cmd::flag(args, "closed", false);
    else if (n >= 3) closed = girdleGap(stones.back().second, stones.front().second) <= std::max(1.5 * largestGap, 0.3);

    // 4. The metal.
    const ModelObject* firstStone = run.model.component(stones.front().first);
    const std::string on =
        text(args, "on", firstStone ? userString(&firstStone->attributes, "vorlik.on") : std::string());
    if (on.empty() || !run.model.component(on)) throw CommandError("row_prongs: give 'on' (the metal the beads stand on)");

    // 5. The look and the sizes.
    const json prongsArg = args.contains("prongs") && args["prongs"].is_object() ? args["prongs"] : json::object();
    const double gap = cmd::num(args, "gap", 0.05);
    RowProngJob job(run);
    job.look = prongLook(prongsArg, gap, 0.05, 0.8);
    if (!prongsArg.contains("min_diameter") && job.look.minDiameter > 0.35) job.look.minDiameter = 0.35;
    job.cap = std::min(job.look.maxBite, 0.25);
    job.clearance = cmd::num(args, "clearance", 0.05);
    job.sharedScale = cmd::num(args, "shared_scale", 1);
    job.closed = closed;
    job.on = on;
    job.beads.stones = stones;
    job.beads.diameter = job.look.diameter;
    job.beads.ratio = job.look.ratio;
    job.beads.minDiameter = job.look.minDiameter;
    job.beads.maxDiameter = job.look.maxDiameter;
    job.beads.height = job.look.height;
    job.beads.heightRatio = job.look.heightRatio;
    job.beads.embed = job.look.embed;
    job.beads.bite = job.look.bite;
    job.beads.maxBite = job.look.maxBite;
    job.beads.clearance = job.clearance;
    {
        std::vector<double> sizes;
        for (const auto& s : stones) sizes.push_back(job.beadSize(s.second.width));
        std::sort(sizes.begin(), sizes.end(), std::greater<>());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        const double smallest = sizes.back();
        sizes.push_back(0.85 * smallest);
        job.sizeList = std::move(sizes);
    }

    // 6-7. The step, the prongs layer, the style.
    run.model.begin(run.name);
    job.beads.metal = &projectorFor(run, on);
    const int prongLayer = run.targetLayer("Prongs", kProngsColour);
    const bool classicKeys = fillOnly || args.contains("ends") || args.contains("fill_later") ||
                             args.contains("min_prongs") || args.contains("bare_metal");
    const std::string style = text(args, "style", classicKeys ? "classic" : "setter");
    if (style != "setter" && style != "classic") throw CommandError("row_prongs: style is setter or classic");
    job.standing = standingBeads(run);

    // 8-12. The stages.
    if (style == "setter") setterStage(job);
    else if (!fillOnly) gapStage(job);
    const std::pair<std::string, std::string> ends = readEnds(args);
    if (!closed && !fillOnly && style == "classic") endStage(job, ends);
    job.beads.mergeCloseBeads();
    const bool fillLater = cmd::flag(args, "fill_later", false);
    if (!fillLater || fillOnly) {
        double minProngs = cmd::num(args, "min_prongs", 0);
        closingPass(job, minProngs > 0 ? static_cast<int>(std::min(minProngs, 1e6)) : 0);
        job.beads.mergeCloseBeads();
    }
    if (fillOnly && cmd::flag(args, "bare_metal", false)) bareMetalStage(job);

    // 13. Planned beads into objects, or given to a standing bead. The
    // stones sit on the metal first, so the beads know what they stand on.
    for (const auto& s : stones) run.writeUserString(s.first, "vorlik.on", on);
    json prongIds = json::array();
    std::vector<std::string> newObjects;
    int sharedWithRows = 0;
    for (const JewelryRun::Bead& bead : job.beads.beads) {
        int nearest = -1;
        double nearestDistance = 0;
        for (std::size_t k = 0; k < job.standing.size(); ++k) {
            const double d = distance(job.standing[k].at, bead.at);
            if (d < (bead.diameter + job.standing[k].diameter) / 2 + job.clearance &&
                (nearest < 0 || d < nearestDistance)) {
                nearest = static_cast<int>(k);
                nearestDistance = d;
            }
        }
        if (nearest >= 0) {
            StandingBead& other = job.standing[nearest];
            if (job.beads.deepestBite(other.at, other.diameter) <= job.cap + 1e-9) {
                for (const std::string& id : bead.holds)
                    if (std::find(other.holds.begin(), other.holds.end(), id) == other.holds.end())
                        other.holds.push_back(id);
                run.writeUserString(other.id, "vorlik.holds", joinIds(other.holds));
                ++sharedWithRows;
            } else {
                job.beads.notes.push_back("a bead would crowd another row's bead that already bites deep; left out");
            }
            continue;
        }
        const std::string id = run.addBeadProng(bead, prongLayer);
        prongIds.push_back(id);
        newObjects.push_back(id);
    }

    // 14. Seats.
    json seatIds = json::array();
    if (cmd::flag(args, "seats", true)) {
        // A stone set before keeps the seat it has: a second cutter would
        // only cut the same metal away twice over.
        std::set<std::string> seated;
        for (const JewelryRun::Holder& h : run.findHolders())
            if (h.cutter) seated.insert(h.holds.begin(), h.holds.end());
        std::vector<std::pair<std::string, Stone>> unseated;
        for (const auto& s : stones)
            if (!seated.count(s.first)) unseated.push_back(s);
        const int cutterLayer = run.targetLayer("Cutters", kCuttersColour);
        const std::vector<std::string> cutters = cutRowSeats(run, on, unseated, cutterLayer);
        for (const std::string& id : cutters) seatIds.push_back(id);
        hideCutters(run, cutterLayer, cutters, newObjects);
    }

    // 15. Grips: every bead round the row's stones as it stands once made
    // (this row's, and those that stood before it, which grip the stones as
    // well as its own do), measured as the casting checks measure it. The
    // plan bites at a bead's widest across the stones' axes; at the height
    // of the girdle, with its sizes as its block keeps them, a bead between
    // two stones tilted apart on a band reaches a hair less, and a stone the
    // plan calls held by a bead that only touches it would be called loose
    // once cast.
    std::vector<ProngShape> beadShapes;
    for (const JewelryRun::Holder& h : run.findHolders())
        if (!h.cutter && !h.inSetting && !h.boxed && h.d > 0)
            beadShapes.push_back(beadProngShape(h.at, h.xform * Vector3(0, 0, 1), h.d, h.h, h.e));
    json grips = json::object();
    json notHeld = json::array();
    for (const auto& [id, stone] : stones) {
        const std::vector<double> angles = gripAngles(id, stone, beadShapes);
        if (!gripsSurround(angles)) notHeld.push_back(id);
        json degrees = json::array();
        for (double a : angles) degrees.push_back(static_cast<long long>(std::llround(a * 180 / std::numbers::pi)));
        grips[id] = degrees;
    }

    // 16-17. Summary and result.
    const std::string status =
        notHeld.empty() ? std::string("every stone held") : std::to_string(notHeld.size()) + " not held";
    // Gaps too narrow for the classic style's beads leave stones loose
    // that the setter style, which pushes its beads out beside the gaps,
    // can hold: the reply says where to turn.
    std::string hint;
    const std::vector<std::string>& notes = job.beads.notes;
    if (style == "classic" && !notHeld.empty() &&
        std::find(notes.begin(), notes.end(), std::string(RowBeads::kOnStone)) != notes.end())
        hint = "the classic style has no room for beads between these stones (give style setter); ";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%zu stones in a%s row: %zu beads, %zu seat cutters; %s%s", n,
                  closed ? " closed" : "n open", prongIds.size(), seatIds.size(), hint.c_str(), status.c_str());
    std::string summary = buffer;
    if (summary.size() > 199) summary.resize(199);
    json ids = json::array();
    for (const auto& s : stones) ids.push_back(s.first);
    json result{{"command", run.name},
                {"ids", ids},
                {"prongs", prongIds},
                {"seats", seatIds},
                {"closed", closed},
                {"single_bead_gaps", job.singleBeadGaps},
                {"own_pair_gaps", job.ownPairGaps},
                {"merged_beads", job.beads.merges},
                {"shared_with_rows", sharedWithRows},
                {"trail_beads", job.trailBeads},
                {"bare_metal_beads", job.bareMetalBeads},
                {"style", style},
                {"stretches", style == "setter" ? job.stretches : 0},
                {"grips", grips},
                {"not_held", notHeld},
                {"summary", summary}};
    if (!job.beads.notes.empty()) result["warnings"] = job.beads.notes;
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
