// The end of the stone rows of necked shoulders: a row along the arch over
// the finger hole, smaller stones in the gaps the rows leave, the stones
// set on the metal (or, in plan mode, only placed) and the report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <queue>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/parts/cmd_shoulders_pave.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

// Fills the space the stone rows left and then makes all the stones. Points sampled along the
// lines become candidates on the metal, each with the room left to the nearest stone; the arch row
// draws on them first, then a heap takes the roomiest. Both use the same seat test, and every
// stone placed lowers the room of all candidates, so the order of placing decides what still fits.
// The list of placed stones, which must already hold the rows, then goes to one setting command
// or, in plan mode, to one command per piece of metal.
bool ShoulderPaving::seatCandidate(const GapCandidate& c, double s) const {
    const auto& dep = depths[size_t(c.degree)];
    if (dep.empty()) return false;
    // The stone and a margin must fit between both ends of its line: with a margin of 0.2, a 1.2
    // mm stone needs a depth of at least 0.8.
    if (!(margin + s / 2 <= c.depth && c.depth <= dep.back() - s / 2 - margin)) return false;
    // The stone's point is taken to lie 0.6 of its size plus 0.1 below the surface, 1.0 mm for a
    // 1.5 mm stone, and must stay clear of the finger's axis along y.
    const Point3 culet = c.at - c.normal * (0.6 * s + 0.1);
    if (std::hypot(culet.x, culet.z) < culetLimit()) return false;
    Vector3 t = cross(c.normal, Vector3{0, 1, 0});
    // A normal along y gives a zero cross product, so x serves as the first direction instead.
    if (!t.unitize()) t = {1, 0, 0};
    const Vector3 b = cross(c.normal, t);
    // Twelve points, 30 degrees apart, are tried round the stone; a single bad one refuses the
    // seat.
    for (int k = 0; k < 12; ++k) {
        const double a = k * std::numbers::pi / 6;
        const Vector3 d = t * std::cos(a) + b * std::sin(a);
        MeshTree::Hit hit;
        if (!metal.closest(c.at + d * (0.5 * s + margin), s, hit)) return false;
        // The metal may fall away from the flat seat by 0.27 mm at most for a 1.5 mm stone.
        if (hit.distance > 0.1 * s + 0.12) return false;
        // A face turned more than about 53 degrees from the seat's normal means the rim would hang
        // over an edge.
        if (dot(metal.faceNormal(hit.tri), c.normal) < 0.6) return false;
        const Point3 rimPoint = c.at + d * (0.5 * s + 0.35);
        if (std::hypot(rimPoint.x, rimPoint.z) < job.innerRadius + 0.3) return false;
    }
    return true;
}

json ShoulderPaving::finish() {
    Model& model = job.model;
    std::vector<GapCandidate> candidates;
    // Room is the radius still free at a candidate. A 1.5 mm stone 2.0 mm away with a gap of 0.1
    // leaves 2.0 - 0.75 - 0.1 = 1.15. At the stone's own spot the room turns negative, so it is
    // not used twice.
    auto placeStone = [&](const Point3& at, double s) {
        placed.push_back({at, s});
        ++gapsFilled;
        for (GapCandidate& c : candidates) c.room = std::min(c.room, distance(c.at, at) - s / 2 - gap);
    };

    if (fillGaps) {
        // 1. The gap stones' sizes.
        double smallest = 1.0, biggest = tenths(size * 1.2);
        // A value that is not a list of two leaves the defaults standing; a list of two that are
        // not numbers is an error.
        if (options.contains("gap_sizes") && options["gap_sizes"].is_array() && options["gap_sizes"].size() == 2) {
            const json& g = options["gap_sizes"];
            if (!g[0].is_number() || !g[1].is_number()) throw CommandError("pave gap_sizes is [smallest, biggest] (mm)");
            smallest = g[0].get<double>();
            biggest = g[1].get<double>();
        }
        // The defaults pass through this test as well. The lower bound keeps the shrinking loops
        // below from running down to nothing.
        if (smallest < 0.5 || biggest < smallest) throw CommandError("pave gap_sizes is [smallest, biggest] (mm)");

        // 2. The candidates.
        for (int i = 0; i < int(lines.size()); ++i) {
            const auto& pts = lines[size_t(i)];
            // Points and depths are read by the same index, so each line needs a depth for every
            // point.
            const auto& dep = depths[size_t(i)];
            if (dep.empty()) continue;
            for (size_t k = 0; k < pts.size(); ++k) {
                const double v = dep[k];
                // A first sieve with the smallest stone; seatCandidate repeats it with the real
                // size.
                if (!(margin + smallest / 2 <= v && v <= dep.back() - margin - smallest / 2)) continue;
                MeshTree::Hit hit;
                if (!metal.closest(pts[k], 3.0, hit)) continue;
                const Vector3 n = metal.faceNormal(hit.tri);
                if (!facesOut(hit.point, n)) continue;
                // Position and normal come from the metal, depth from the sampled line. With no
                // stone placed yet the room stays huge and the size limits alone decide.
                GapCandidate c{hit.point, n, v, 1e9, i};
                for (const PlacedStone& p : placed) c.room = std::min(c.room, distance(c.at, p.at) - p.size / 2 - gap);
                candidates.push_back(c);
            }
        }

        // 3. The arch over the finger hole.
        if (archOn) {
            // One slot per degree, indexed by the line's number, which must therefore stay below
            // 360.
            std::vector<int> slots(360, -1);
            const double reach = job.innerRadius + 0.3 + archRoom + archSize + 1;
            for (size_t i = 0; i < candidates.size(); ++i) {
                const GapCandidate& c = candidates[i];
                if (std::hypot(c.at.x, c.at.z) > reach) continue;
                const int slot = slots[size_t(c.degree)];
                // Of the candidates on one line, the one with the greatest depth that can take an
                // arch stone wins. The seat test comes last, as it is the costly one.
                if (slot >= 0 && candidates[size_t(slot)].depth >= c.depth) continue;
                if (c.room < archSize / 2) continue;
                if (seatCandidate(c, archSize)) slots[size_t(c.degree)] = int(i);
            }
            // Starting just after an empty degree keeps a chain that crosses from 359 to 0 in one
            // piece. If no degree is empty, no arch row is laid.
            int lastEmpty = -1;
            for (int i = 0; i < 360; ++i)
                if (slots[size_t(i)] < 0) lastEmpty = i;
            if (lastEmpty >= 0) {
                std::vector<std::vector<int>> chains;
                std::vector<int> chain;
                auto close = [&]() {
                    if (chain.size() >= 2) chains.push_back(chain);
                    chain.clear();
                };
                // With the last empty degree at 200 the walk goes 201 to 359, then 0 to 200, and
                // so ends on an empty slot that closes the last chain.
                for (int k = 1; k <= 360; ++k) {
                    const int slot = slots[size_t((lastEmpty + k) % 360)];
                    if (slot < 0) {
                        close();
                    } else if (chain.empty() ||
                               distance(candidates[size_t(slot)].at, candidates[size_t(chain.back())].at) < 1.2) {
                        // Neighbours 1.2 mm or more apart start a new chain; chains of a single
                        // point are dropped.
                        chain.push_back(slot);
                    } else {
                        close();
                        chain.push_back(slot);
                    }
                }
                close();
                for (const std::vector<int>& members : chains) {
                    std::vector<double> run(members.size(), 0.0);
                    for (size_t k = 1; k < members.size(); ++k)
                        run[k] = run[k - 1] + distance(candidates[size_t(members[k - 1])].at,
                                                       candidates[size_t(members[k])].at);
                    const double L = run.back();
                    // A chain 10 mm long with 1.2 mm stones and a gap of 0.1 gives 7 intervals, so
                    // 8 stones 1.43 mm apart. The small addition keeps an exact multiple from
                    // being rounded down.
                    const int n = int(std::floor(L / (archSize + gap) + 1e-6));
                    std::vector<double> positions;
                    if (n < 1) {
                        positions.push_back(L / 2);
                    } else {
                        for (int k = 0; k <= n; ++k) positions.push_back(k * L / n);
                    }
                    for (double at : positions) {
                        // The first point beyond the position is taken; at the chain's far end
                        // there is none, so the last point stands.
                        size_t pick = members.size() - 1;
                        for (size_t k = 0; k < members.size(); ++k)
                            if (run[k] > at) {
                                pick = k;
                                break;
                            }
                        const GapCandidate& c = candidates[size_t(members[pick])];
                        // Rounded down to a tenth so the stone never exceeds its room: 0.57 gives
                        // 1.1, not 1.14. The room is read here, after the earlier arch stones have
                        // lowered it.
                        double s = std::min(std::floor(2 * c.room * 10 + 1e-6) / 10, archSize);
                        while (s >= smallest - 1e-9) {
                            if (seatCandidate(c, s)) {
                                placeStone(c.at, s);
                                break;
                            }
                            s = tenths(s - 0.1);
                        }
                    }
                }
            }
        }

        // 4. The gaps, the roomiest first.
        std::priority_queue<std::pair<double, size_t>> heap;
        // Heap entries keep the room as it was when pushed, and placing a stone does not update
        // them.
        for (size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].room >= smallest / 2) heap.push({candidates[i].room, i});
        while (!heap.empty()) {
            const auto [r, i] = heap.top();
            heap.pop();
            const double h = candidates[i].room;
            if (h < smallest / 2 - 1e-9) continue;
            // The entry is out of date, so it goes back with its present room. Room only ever
            // shrinks, so an entry that is still right is truly the roomiest.
            if (r > h + 1e-9) {
                heap.push({h, i});
                continue;
            }
            // Tries the largest size first, 1.6 mm for a room of 0.83, then a tenth less each
            // time. A candidate that fits no size is dropped for good.
            for (double s = std::min(std::floor(20 * h + 1e-6) / 10, biggest); s >= smallest - 1e-9;
                 s = tenths(s - 0.1))
                if (seatCandidate(candidates[i], s)) {
                    placeStone(candidates[i].at, s);
                    break;
                }
        }
    }

    // 5. The stones to set.
    json stones = json::array();
    for (const PlacedStone& p : placed) stones.push_back(json{{"at", {p.at.x, p.at.y, p.at.z}}, {"size", p.size}});
    const double girdleDepth = cmd::num(options, "girdle_depth", 0.06);
    json stoneIds = json::array();
    // These keys are filled in beforehand so the report has the same shape in plan mode, where
    // nothing is left out by a setting step.
    json paved{{"layout", "rows"}, {"rows", rowsCommitted}, {"gaps_filled", gapsFilled}, {"plan", job.planMode},
               {"left_out", 0}, {"left_out_at", json::array()}, {"not_held", json::array()}};
    json metalIdList = json::array();
    for (const std::string& id : metalIds) metalIdList.push_back(id);

    if (!job.planMode) {
        // 6. Set on the metal.
        json request{{"command", "set_stones"},
                     {"stones", stones},
                     {"on", metalIdList},
                     {"girdle_depth", girdleDepth},
                     {"through_max", cmd::num(options, "through_max", job.hollowFromZ > 0 ? 3 : 0)},
                     {"prongs", options.contains("prongs") ? options["prongs"] : json{{"opposite", 0}}}};
        const json set = job.step(request, "setting the stones");
        if (set.contains("ids") && set["ids"].is_array()) stoneIds = set["ids"];
        if (set.contains("left_out")) paved["left_out"] = set["left_out"];
        if (set.contains("left_out_at")) paved["left_out_at"] = set["left_out_at"];
        if (set.contains("not_held")) paved["not_held"] = set["not_held"];
        if (set.contains("prongs_error") && set["prongs_error"].is_string()) paved["prongs_error"] = set["prongs_error"];
    } else {
        // 7. Only placed, each on the piece nearest it.
        std::map<std::string, json> byObject;
        std::vector<std::pair<std::string, MeshTree>> trees;
        for (const std::string& id : metalIds) trees.emplace_back(id, MeshTree(metalMeshOf(job.run, id)));
        for (size_t k = 0; k < placed.size(); ++k) {
            // A stone with no metal found within 2 mm goes to the main piece.
            std::string on = job.pieceId;
            double best = 1e300;
            for (const auto& [id, tree] : trees) {
                MeshTree::Hit hit;
                if (tree.closest(placed[k].at, 2.0, hit) && hit.distance < best) {
                    best = hit.distance;
                    on = id;
                }
            }
            // Relies on `stones` having the same order as `placed`.
            byObject[on].push_back(stones[k]);
        }
        for (const auto& [id, list] : byObject) {
            // Runs without a step name, so a failure does not stop the command; its stones are
            // just missing from the ids and from the count.
            const json placedThere = job.step(json{{"command", "gem"},
                                                   {"on", id},
                                                   {"stones", list},
                                                   {"prongs", false},
                                                   {"girdle_depth", girdleDepth}});
            if (placedThere.is_object() && placedThere.value("ok", false) == true && placedThere.contains("ids") &&
                placedThere["ids"].is_array())
                for (const json& id2 : placedThere["ids"]) stoneIds.push_back(id2);
        }
    }

    // The stones made are the command's own, whatever the setting step
    // listed.
    for (const json& id : stoneIds)
        if (id.is_string() && job.addedByUs.insert(id.get<std::string>()).second)
            job.touched.push_back(id.get<std::string>());

    // 8. The sizes of the stones made.
    job.run.forgetStones();
    // Sizes are counted from the stones in the model whose ids were made here, not from the plan.
    std::map<std::string, int> sizes;
    for (const auto& [id, stone] : job.run.stonesWithIds())
        for (const json& made : stoneIds)
            if (made.is_string() && made.get<std::string>() == id) {
                char key[32];
                std::snprintf(key, sizeof key, "%.2f", tenths(stone.width));
                ++sizes[key];
            }
    json sizesJson = json::object();
    for (const auto& [key, count] : sizes) sizesJson[key] = count;
    // Counts the stones made, which can be fewer than those placed above.
    paved["stones"] = stoneIds.size();
    paved["sizes"] = sizesJson;
    (void)model;
    return paved;
}

}  // namespace gw::jewelry
