// Resizing stones where they sit: a new width, the height above the metal
// kept in proportion, and the neighbouring stones pushed apart along the
// metal so that every pair keeps its gap; what cannot be pushed is warned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Gives the chosen stones a new width and settles the stones around them. If no metal is found
// beneath, each is rescaled on its own frame and the work ends there. Otherwise resized and nearby
// stones share one list of items: the gaps to keep are measured at the old sizes, then the resized
// radii and heights are scaled, then neighbours are moved until the gaps return or the passes run
// out. Remaining shortfalls become warnings. The model is written last, between begin and commit,
// so a dry run returns before any change.
struct Item {
    Sat sat;
    Point3 origin;
    Bed::Hit hit;
    double radius = 0;
    double scale = 1;
    bool neighbour = false;
    double edgeAllowance = -1;
    Point3 startOrigin;
};

// Reads the item's current origin and normal, so it must be called after the pushing, when both
// describe the final seat.
Xform itemFrame(const Item& item) {
    ResizeItem r;
    r.stone = item.sat.stone;
    r.centre = item.origin;
    r.axis = item.hit.normal;
    return resizeItemFrame(r);
}

}  // namespace

json resizeStones(JewelryRun& run) {
    const json& args = run.args.is_object() ? run.args : json::object();
    const std::vector<NamedStone> stones = stonesFromIds(run);
    const double size = cmd::numReq(args, "size");
    // The range is negated so that a NaN, which fails both comparisons, is refused too.
    if (!(size >= 0.3 && size <= 60)) throw CommandError("'size' must be a stone width in mm");
    const double gap = cmd::num(args, "gap", 0.05);
    const double margin = cmd::num(args, "margin", 0.02);
    const bool push = cmd::flag(args, "push", true);

    std::vector<Point3> origins;
    Point3 centroid(0, 0, 0);
    for (const auto& [id, stone] : stones) {
        origins.push_back(stoneCentre(stone));
        centroid = centroid + origins.back().asVector() / static_cast<double>(stones.size());
    }
    std::string surface;
    // Finding no metal leaves surface empty and leads to the free resize below. Only when 'on' was
    // given does the error go through, since that request cannot be met.
    try {
        surface = surfaceUnder(run, origins);
    } catch (const CommandError&) {
        if (args.contains("on")) throw;
    }
    const char* plural = stones.size() == 1 ? "" : "s";
    char buffer[512];

    if (surface.empty()) {
        // Nothing under them: each grows or shrinks about its own origin.
        if (run.dryRun) {
            json planned = json::array();
            for (const auto& [id, stone] : stones) {
                Stone resized = stone;
                // One factor serves both dimensions: size 3 for a stone 2 wide and 2.4 long gives
                // 1.5, hence a length of 3.6.
                const double s = size / stone.width;
                resized.width = size;
                resized.length = stone.length * s;
                planned.push_back(stoneJson(resized, id));
            }
            return json{{"ok", true}, {"command", run.name}, {"dry_run", true}, {"stones", planned},
                        {"warnings", json::array()}};
        }
        std::snprintf(buffer, sizeof buffer, "%zu stone%s now %.2f mm, where they are (no surface under them)",
                      stones.size(), plural, size);
        run.model.begin(run.name);
        json ids = json::array();
        for (const auto& [id, stone] : stones) {
            restampStone(run, id, stone, stone.frame, size / stone.width);
            ids.push_back(id);
        }
        return run.model.commit(json{{"command", run.name},
                                     {"ids", ids},
                                     {"size", size},
                                     {"pushed", json::array()},
                                     {"warnings", json::array()},
                                     {"summary", cutBetweenCharacters(buffer, 119)}});
    }

    const std::shared_ptr<Bed> bed = bedFor(run, surface);
    std::vector<Item> items;
    std::set<std::string> resizedIds;
    double groupRadius = 0;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        Item item;
        item.sat = seatOnBed(*bed, stones[i].first, stones[i].second);
        if (!item.sat.hit.valid) throw CommandError("stone " + stones[i].first + " is not on " + surface);
        // startOrigin keeps the place before any move; comparing it with origin later tells which
        // neighbours were pushed.
        item.origin = item.startOrigin = origins[i];
        item.hit = item.sat.hit;
        item.radius = item.sat.radius;
        item.scale = size / stones[i].second.width;
        groupRadius = std::max(groupRadius, distance(origins[i], centroid));
        resizedIds.insert(stones[i].first);
        items.push_back(std::move(item));
    }
    // From here on the index alone separates the groups: resized stones lie below this count,
    // neighbours from it upward. Sorting or inserting into items would break the later loops and
    // the index pairs in watched.
    const std::size_t resizedCount = items.size();
    // The reach grows with the new size and the spread of the group: size 3 and a groupRadius of 5
    // search 15 about the centroid.
    for (Sat& sat : stonesNear(run, *bed, centroid, 2 * size + groupRadius + 4, resizedIds)) {
        Item item;
        item.origin = item.startOrigin = stoneCentre(sat.stone);
        item.hit = sat.hit;
        item.radius = sat.radius;
        item.neighbour = true;
        item.sat = std::move(sat);
        items.push_back(std::move(item));
    }

    // Straight distance between centres less both radii, negative on overlap. It reads the items
    // as they stand, so the same call gives the old clearance now and the new one after scaling
    // and pushing.
    auto clearance = [&](const Item& a, const Item& b) { return distance(a.origin, b.origin) - a.radius - b.radius; };
    // Maps an index pair, lower index first, to the clearance it must end with. It has to be
    // filled before the radii are scaled, because the requirement comes from how the stones sat
    // beforehand.
    std::map<std::pair<std::size_t, std::size_t>, double> watched;
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const double d = clearance(items[i], items[j]);
            if (d > 2 * size + gap + 1) continue;
            // Neighbours that already overlap each other are left out, or the push would rearrange
            // stones the resize did not disturb.
            if (items[i].neighbour && items[j].neighbour && d < -0.001) continue;
            // No pair is asked for more room than it had, except that an overlap must open to 0.
            // With gap 0.05, a clearance of 0.30 requires 0.05, 0.02 requires 0.02, and a resized
            // stone at -0.10 requires 0.
            watched[{i, j}] = std::max(std::min(d, gap), 0.0);
        }
    for (Item& item : items) {
        if (item.neighbour) {
            const double e = bed->edgeAt(item.hit) - item.radius;
            // The value -1 marks a neighbour already overhanging the edge and switches off its
            // edge test in moveItem. Otherwise the limit is the margin, or the present distance if
            // smaller: margin 0.02 with 0.01 left gives 0.0099.
            item.edgeAllowance = e < 0 ? -1 : std::min(e, margin) - 0.0001;
            continue;
        }
        item.radius *= item.scale;
        // The height above the metal scales with the width along the same normal: 0.4 at factor
        // 1.5 becomes 0.6.
        item.origin = item.hit.point + item.hit.normal * (item.sat.height * item.scale);
    }

    // Slides a neighbour along the metal: the part of the push along the normal is dropped, the
    // bed point closest to the shifted centre is found, and the stone is set at its own height
    // above it. An invalid landing, or one too near the edge, leaves the item untouched and its
    // deficit standing.
    auto moveItem = [&](Item& item, Vector3 by) {
        by = by - item.hit.normal * dot(by, item.hit.normal);
        Bed::Hit next = bed->closest(item.origin + by, &item.hit);
        if (!next.valid) return;
        // Keeps the normal on the side it pointed to before; a reversed one would seat the stone
        // on the other side of the metal.
        if (dot(next.normal, item.hit.normal) < 0) next.normal = -next.normal;
        if (item.edgeAllowance != -1 && bed->edgeAt(next) - item.radius < item.edgeAllowance) return;
        item.hit = next;
        item.origin = next.point + next.normal * item.sat.height;
    };
    if (push) {
        // Moving one stone can close its gap to the next, so the pairs are worked through
        // repeatedly and a push travels outward. The cap ends the loop when something cannot give
        // way.
        for (int pass = 0; pass < 80; ++pass) {
            double worst = 0;
            for (const auto& [pair, required] : watched) {
                Item& a = items[pair.first];
                Item& b = items[pair.second];
                const double deficit = required - clearance(a, b);
                // Resized stones hold their place, so a pair of them is skipped without counting
                // towards worst and can only be warned about.
                if (deficit <= 1e-5 || (!a.neighbour && !b.neighbour)) continue;
                worst = std::max(worst, deficit);
                Vector3 direction = b.origin - a.origin;
                // Coinciding centres give no direction, so an axis of the tangent plane stands in.
                if (!direction.unitize()) direction = hitTangent(b.hit).xAxis;
                // Two neighbours split a deficit of 0.10 into 0.05 each; beside a resized stone
                // the neighbour takes all of it. The factor 1.0001 overshoots slightly to help the
                // deficit close.
                const double share = a.neighbour && b.neighbour ? deficit / 2 : deficit;
                if (a.neighbour) moveItem(a, direction * (-share * 1.0001));
                if (b.neighbour) moveItem(b, direction * (share * 1.0001));
            }
            if (worst < 1e-5) break;
        }
    }

    json warnings = json::array();
    for (const auto& [pair, required] : watched) {
        const double deficit = required - clearance(items[pair.first], items[pair.second]);
        // Coarser than the 1e-5 used while pushing, so a tiny remainder of the iteration raises no
        // warning.
        if (deficit <= 0.001) continue;
        // The reported overlap is the shortfall against the required clearance: 0.05 required with
        // 0.02 left gives 0.03, although the stones do not touch.
        warnings.push_back(json{{"stones", {items[pair.first].sat.id, items[pair.second].sat.id}},
                                {"overlap", std::round(deficit * 1000) / 1000},
                                {"detail", push ? "could not push apart (the metal edge or stones beyond)"
                                                : "closer than the gap (push is off)"}});
    }
    std::vector<std::size_t> pushed;
    for (std::size_t i = resizedCount; i < items.size(); ++i)
        if (distance(items[i].origin, items[i].startOrigin) > 1e-5) pushed.push_back(i);

    if (run.dryRun) {
        json planned = json::array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Lists what a real run would restamp: every resized stone, but only those neighbours
            // that moved.
            if (i >= resizedCount && std::find(pushed.begin(), pushed.end(), i) == pushed.end()) continue;
            Stone at = items[i].sat.stone;
            at.frame = itemFrame(items[i]);
            at.width *= items[i].scale;
            at.length *= items[i].scale;
            planned.push_back(stoneJson(at, items[i].sat.id));
        }
        return json{{"ok", true},          {"command", run.name}, {"dry_run", true},
                    {"stones", planned},   {"warnings", warnings}};
    }

    std::snprintf(buffer, sizeof buffer, "%zu stone%s now %.2f mm; %zu pushed%s", stones.size(), plural, size,
                  pushed.size(), warnings.empty() ? "" : ", ");
    std::string summary = buffer;
    if (!warnings.empty()) summary += std::to_string(warnings.size()) + " still too close (see warnings)";

    run.model.begin(run.name);
    json ids = json::array(), pushedIds = json::array();
    for (std::size_t i = 0; i < resizedCount; ++i) {
        restampStone(run, items[i].sat.id, items[i].sat.stone, itemFrame(items[i]), items[i].scale);
        run.writeUserString(items[i].sat.id, "vorlik.on", surface);
        ids.push_back(items[i].sat.id);
    }
    for (std::size_t i : pushed) {
        restampStone(run, items[i].sat.id, items[i].sat.stone, itemFrame(items[i]), 1);
        pushedIds.push_back(items[i].sat.id);
    }
    return run.model.commit(json{{"command", run.name},
                                 {"ids", ids},
                                 {"on", surface},
                                 {"size", size},
                                 {"pushed", pushedIds},
                                 {"warnings", warnings},
                                 {"summary", cutBetweenCharacters(summary, 199)}});
}

}  // namespace gw::jewelry
