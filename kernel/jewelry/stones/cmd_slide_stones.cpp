// Sliding stones over their metal: carried at their height above it and
// turned to its normal where they land, stopped short of a stone, of the
// face's edge, or of a turn of the surface steeper than allowed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Moves stones by a vector while keeping them seated on their metal. Each stone is first seated on
// the bed, and from that seat come its limits: clearance to each neighbour, distance to the edge
// and tilt of the normal. With stopping on, a search finds the largest fraction of the move at
// which the whole group passes; with it off, the full move is tried and poor landings are refused.
// The landings become frames, which a dry run reports and a real run stamps into the model.
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// The group shares one fraction t, so the first stone to meet a limit holds back all the others.
// Refusals are raised before begin, while the model is still unchanged.
json slideStones(JewelryRun& run) {
    const json& args = run.args.is_object() ? run.args : json::object();
    const std::vector<NamedStone> stones = stonesFromIds(run);
    Vector3 move;
    // If 'by' is present it wins, and 'from' and 'to' are not read; those two count only as a
    // pair.
    if (args.contains("by")) move = cmd::P(args["by"], "by").asVector();
    else if (args.contains("from") && args.contains("to"))
        move = cmd::P(args["to"], "to") - cmd::P(args["from"], "from");
    else
        throw CommandError("give 'by' [dx,dy,dz] (or 'from' and 'to')");
    const double gap = cmd::num(args, "gap", 0.05);
    const double margin = cmd::num(args, "margin", 0.02);
    const bool stop = cmd::flag(args, "stop", true);

    std::vector<Point3> origins;
    Point3 centroid(0, 0, 0);
    for (const auto& [id, stone] : stones) {
        origins.push_back(stoneCentre(stone));
        centroid = centroid + origins.back().asVector() / static_cast<double>(stones.size());
    }
    const std::string surface = surfaceUnder(run, origins);
    Slide slide;
    slide.bed = bedFor(run, surface);
    slide.move = move;
    double groupRadius = 0;
    std::set<std::string> movingIds;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        Sat sat = seatOnBed(*slide.bed, stones[i].first, stones[i].second);
        if (!sat.hit.valid) throw CommandError("stone " + stones[i].first + " is not on " + surface);
        // The stone's own radius is included here, so the circle about the centroid covers whole
        // stones and not just their centres.
        groupRadius = std::max(groupRadius, distance(origins[i], centroid) + sat.radius);
        movingIds.insert(stones[i].first);
        slide.moving.push_back(std::move(sat));
    }
    const double length = move.length();
    // Searching about the middle of the path with half its length covers both ends: a move of 4
    // and a groupRadius of 2 give a reach of 8.
    slide.neighbours =
        stonesNear(run, *slide.bed, centroid + move * 0.5, 0.5 * length + groupRadius + 4, movingIds);

    double limit = cmd::num(args, "max_angle", 70);
    // The angle is held between 1 and 179 degrees; the fixed value is the cosine of 1 degree. The
    // default of 70 gives about 0.342, and a smaller cosine means a steeper turn.
    const double cosine = limit < 1 ? 0.9998476952 : std::cos(std::min(limit, 179.0) * kPi / 180);
    slide.fixedReference = run.towardGiven;
    slide.reference = run.toward;
    for (const Sat& s : slide.moving) {
        // The three limit lists run parallel to slide.moving, and this inner one to
        // slide.neighbours, so the order of both must not change once filling begins.
        std::vector<double> least;
        for (const Sat& n : slide.neighbours) {
            const double d = distance(stoneCentre(s.stone), stoneCentre(n.stone)) - s.radius - n.radius;
            // A pair that already overlaps gets -1e9, which no real clearance falls below, so it
            // cannot block the move. Others must keep the gap or their present clearance if
            // smaller: gap 0.05 at clearance 0.02 gives 0.0199, the small allowance letting the
            // starting position pass.
            least.push_back(d < -0.001 ? -1e9 : std::max(std::min(d, gap), 0.0) - 0.0001);
        }
        slide.leastClearance.push_back(std::move(least));
        const double e = slide.bed->edgeAt(s.hit) - s.radius;
        // An overhanging stone is marked -1; the rest must keep the margin, or what they have now
        // if that is less.
        slide.leastEdge.push_back(e < 0 ? -1 : std::min(e, margin) - 0.0001);
        Vector3 own = s.hit.normal;
        own.unitize();
        const Vector3 reference = run.towardGiven ? run.toward : own;
        // A stone already tilted beyond the limit is judged by its own tilt, or it could not
        // start: at 80 degrees from a given direction its cosine is about 0.174, below 0.342, so
        // 0.174 applies. Without a given direction the reference is its own normal, and the limit
        // decides.
        slide.leastCosine.push_back(std::min(dot(own, reference), cosine) - 1e-9);
    }

    double t = 1;
    std::string stoppedBy;
    if (stop && length > 1e-9) {
        // Divides the path so that no step exceeds 0.05: a length of 0.52 gives 11 steps. The
        // length test above also keeps the division by length below from meeting zero.
        const int steps = std::max(1, static_cast<int>(std::ceil(length / 0.05)));
        t = furthest([&](double f) { return slide.step(f); }, steps, 24);
        if (t < 1) {
            // The search's own trials may have left a reason behind, so it is cleared and one more
            // step is tried 0.0001 beyond the stop, capped at the full move. What blocks that step
            // is reported.
            slide.stopReason.clear();
            slide.step(std::min(t + 0.0001 / length, 1.0));
            stoppedBy = slide.stopReason;
        }
    }

    // The landings; with stop off a stone whose landing leaves the metal
    // is refused rather than put somewhere arbitrary. Past the metal's end
    // the bed still answers, with the nearest point of its edge: the stone
    // would stop there, overhanging, while the move reads as made in full.
    std::vector<Xform> frames;
    for (std::size_t i = 0; i < slide.moving.size(); ++i) {
        Bed::Hit hit;
        const Point3 landing = slide.targetAt(i, hit, t);
        const std::string offMetal =
            "stone " + slide.moving[i].id + " would slide off " + surface + " (the surface ends)";
        if (!hit.valid) throw CommandError(offMetal);
        if (!stop) {
            // Compares the straight, unseated move with the bed point found. The part along the
            // normal may come from curvature, so it widens the allowed sideways miss: with along
            // at 1 the limit is 0.30. Separately, a move of 2 that travels less than 1.4 is
            // refused.
            const Vector3 off = stoneCentre(slide.moving[i].stone) + move * t - hit.point;
            const double along = dot(off, hit.normal);
            // Run onto the edge of another face, it comes to rest well short
            // of the move.
            const double travelled = distance(landing, stoneCentre(slide.moving[i].stone));
            if ((off - hit.normal * along).length() > 0.05 + 0.25 * std::fabs(along) ||
                travelled < 0.75 * length * t - 0.1)
                throw CommandError(offMetal + ": give a shorter 'by', or leave 'stop' on");
        }
        // The stone's present x direction goes in with the new normal, so its turn about its axis
        // has something to follow.
        frames.push_back(frameXform(landing, hit.normal, slide.moving[i].stone.frame * Vector3{1, 0, 0}));
    }

    const double moved = length * t;
    const json stopped = stoppedBy.empty() ? json(nullptr) : json(stoppedBy);
    if (run.dryRun) {
        json planned = json::array();
        for (std::size_t i = 0; i < stones.size(); ++i) {
            Stone at = stones[i].second;
            at.frame = frames[i];
            planned.push_back(stoneJson(at, stones[i].first));
        }
        return json{{"ok", true},     {"command", run.name}, {"dry_run", true},         {"stones", planned},
                    {"moved", moved}, {"fraction", t},       {"stopped_by", stopped}};
    }

    std::string reason;
    if (!stoppedBy.empty()) {
        if (stoppedBy == "edge") reason = "the metal edge";
        else if (stoppedBy == "turn") reason = "the surface turning away";
        else if (stoppedBy.size() == 36) reason = "a stone";
        else reason = stoppedBy;
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%zu stone%s moved %.2f mm%s%s", stones.size(), stones.size() == 1 ? "" : "s",
                  moved, reason.empty() ? "" : ", stopped by ", reason.c_str());

    run.model.begin(run.name);
    json ids = json::array();
    for (std::size_t i = 0; i < stones.size(); ++i) {
        restampStone(run, stones[i].first, stones[i].second, frames[i], 1);
        run.writeUserString(stones[i].first, "vorlik.on", surface);
        ids.push_back(stones[i].first);
    }
    return run.model.commit(json{{"command", run.name},
                                 {"ids", ids},
                                 {"on", surface},
                                 {"moved", moved},
                                 {"fraction", t},
                                 {"stopped_by", stopped},
                                 {"summary", cutBetweenCharacters(buffer, 159)}});
}

}  // namespace gw::jewelry
