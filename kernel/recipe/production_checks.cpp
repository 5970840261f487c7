#include "kernel/recipe/production_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

using nlohmann::json;

Point3 centreOf(const Stone& s) { return s.frame.apply(Point3::origin()); }

Vector3 axisOf(const Stone& s) { return s.frame.apply(Vector3{0, 0, 1}).unitized(); }

// v scaled to unit length when it has one, else as it is.
Vector3 directionOf(const Vector3& v) {
    const double len = v.length();
    return len > 1e-12 ? v / len : v;
}

json roundedPoint(const Point3& p) {
    return json::array({roundDecimals(p.x, 2), roundDecimals(p.y, 2), roundDecimals(p.z, 2)});
}

// The cut proportions of a placed stone. Stones of a build carry ratios the
// catalogue accepted; should one not, its cut's default ratio stands in.
const GemCut& cutOf(const Stone& s) {
    if (const GemCut* cut = gemCut(s.cut, s.ratio)) return *cut;
    return *gemCut(s.cut, 0);
}

// A grid cell index of a coordinate, clamped so that far-off or broken
// coordinates still give a defined cell.
std::int64_t cellIndex(double v, double cell) {
    const double q = std::floor(v / cell);
    if (!(q == q)) return 0;
    return static_cast<std::int64_t>(std::clamp(q, -1e15, 1e15));
}

// Stones per piece of work in the per-stone checks: enough to outweigh
// handing the piece to another thread.
constexpr std::size_t kStoneBlock = 32;

struct Overlap {
    double gap;
    std::size_t i;
    std::size_t j;
};

// Runs one check so that a failure inside it becomes its failed record
// instead of ending the validation.
template <class Check>
void guarded(json& checks, const char* name, Check&& check) {
    try {
        check();
    } catch (const std::exception& e) {
        checks.push_back(checkRecord(name, false, nullptr,
                                     std::string("the check could not run: ") + e.what(), "error"));
    } catch (...) {
        checks.push_back(checkRecord(name, false, nullptr, "the check could not run", "error"));
    }
}

}  // namespace

json checkRecord(const std::string& check, bool ok, json value, const std::string& detail,
                 const std::string& severity) {
    return json{{"check", check},
                {"ok", ok},
                {"value", std::move(value)},
                {"detail", detail},
                {"severity", severity}};
}

void checkStoneSpacing(const Document& doc, json& checks) {
    const std::vector<Stone>& stones = doc.stones;
    double maxSize = 0;
    for (const Stone& s : stones) maxSize = std::max({maxSize, s.length, s.width});
    // Always wider than the largest stone, so every pair close enough to
    // touch sits in neighbouring cells however big the stones are.
    const double cell = std::max(maxSize + 0.5, 3.0);

    std::vector<std::array<std::int64_t, 3>> cells;
    std::map<std::int64_t, std::vector<std::size_t>> grid;
    cells.reserve(stones.size());
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Point3 c = centreOf(stones[i]);
        cells.push_back({cellIndex(c.x, cell), cellIndex(c.y, cell), cellIndex(c.z, cell)});
        grid[stoneCellKey(cells[i][0], cells[i][1], cells[i][2])].push_back(i);
    }

    // Each block of stones looks at its pairs (i < j) on its own; the tallies
    // are joined in block order and the overlaps put in one total order, so
    // the record does not depend on how the blocks were shared out.
    struct Tally {
        double minGap = 1e9;
        std::size_t overlapping = 0;
        std::size_t touching = 0;
        std::vector<Overlap> overlaps;
    };
    const std::size_t blocks = (stones.size() + kStoneBlock - 1) / kStoneBlock;
    std::vector<Tally> tallies(blocks);
    tbb::parallel_for(std::size_t(0), blocks, guardedBody([&](std::size_t b) {
        Tally& t = tallies[b];
        const std::size_t end = std::min(stones.size(), (b + 1) * kStoneBlock);
        for (std::size_t i = b * kStoneBlock; i < end; ++i) {
            const Stone& si = stones[i];
            const Point3 ci = centreOf(si);
            const Vector3 ni = axisOf(si);
            // Two neighbour cells hashing alike must not compare a pair twice.
            std::set<std::int64_t> visited;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        const std::int64_t key =
                            stoneCellKey(cells[i][0] + dx, cells[i][1] + dy, cells[i][2] + dz);
                        if (!visited.insert(key).second) continue;
                        const auto bucket = grid.find(key);
                        if (bucket == grid.end()) continue;
                        for (const std::size_t j : bucket->second) {
                            if (j <= i) continue;
                            const Stone& sj = stones[j];
                            const Vector3 d = centreOf(sj) - ci;
                            const Vector3 u = directionOf(d);
                            double gap = d.length() - si.extentToward(u) - sj.extentToward(-u);
                            bool isOverlap = false;
                            if (std::abs(dot(ni, axisOf(sj))) > 0.985) {
                                t.minGap = std::min(t.minGap, gap);
                                if (gap < -0.01) isOverlap = true;
                                else if (gap < 0.02) ++t.touching;
                            } else if (stonesClash(si, sj, -0.01)) {
                                // Crossed stones can meet while their girdles
                                // still stand apart; the clash decides.
                                gap = std::min(gap, -0.01);
                                t.minGap = std::min(t.minGap, gap);
                                isOverlap = true;
                            } else {
                                t.minGap = std::min(t.minGap, std::max(gap, 0.0));
                                if (gap < 0.02) ++t.touching;
                            }
                            if (isOverlap) {
                                ++t.overlapping;
                                t.overlaps.push_back({gap, i, j});
                            }
                        }
                    }
        }
    }));
    double minGap = 1e9;
    std::size_t overlapping = 0;
    std::size_t touching = 0;
    std::vector<Overlap> overlaps;
    for (Tally& t : tallies) {
        minGap = std::min(minGap, t.minGap);
        overlapping += t.overlapping;
        touching += t.touching;
        overlaps.insert(overlaps.end(), t.overlaps.begin(), t.overlaps.end());
    }

    json value = {{"min_gap_mm", stones.size() < 2 ? 0.0 : roundDecimals(minGap, 3)},
                  {"overlapping", overlapping},
                  {"touching", touching}};
    if (!overlaps.empty()) {
        std::sort(overlaps.begin(), overlaps.end(), [](const Overlap& a, const Overlap& b) {
            return std::tie(a.gap, a.i, a.j) < std::tie(b.gap, b.i, b.j);
        });
        json worst = json::array();
        for (std::size_t k = 0; k < overlaps.size() && k < 5; ++k) {
            const Overlap& o = overlaps[k];
            const Point3 mid = (centreOf(stones[o.i]) + centreOf(stones[o.j])) * 0.5;
            worst.push_back({{"gap_mm", roundDecimals(o.gap, 3)},
                             {"at", roundedPoint(mid)},
                             {"ops", json::array({stones[o.i].op, stones[o.j].op})}});
        }
        value["worst"] = std::move(worst);
    }
    checks.push_back(checkRecord("stone_spacing", overlapping == 0, std::move(value),
                                 "stones may touch but must not overlap (girdle to girdle)", "error"));
}

void checkProngsPerStone(const BuildCtx& ctx, json& checks) {
    const Document& doc = ctx.doc;
    if (doc.stones.empty()) return;
    // Each stone is judged on its own, by the grips the casting checks of
    // the saved piece count; the sums are taken afterwards. A bead the build
    // places as a revolved block reads back from the piece as that block's
    // box, so it is measured by its box here too; only the prongs written
    // otherwise (bars, claws) are measured by their records.
    const std::vector<std::pair<double, BoundingBox>> placed = placedProngBoxes(ctx);
    std::vector<BoundingBox> boxes;
    boxes.reserve(placed.size());
    for (const auto& [x, box] : placed) boxes.push_back(box);
    std::vector<Point3> placedFeet;
    placedFeet.reserve(ctx.placedProngs.size());
    for (const PlacedProfile& p : ctx.placedProngs) placedFeet.push_back(p.xform * Point3(0, 0, 0));
    std::sort(placedFeet.begin(), placedFeet.end(), [](const Point3& a, const Point3& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    std::vector<Prong> records;
    for (const Prong& p : doc.prongs) {
        const bool asBlock = !(p.length > 0) && std::binary_search(placedFeet.begin(), placedFeet.end(), p.base,
                                                                   [](const Point3& a, const Point3& b) {
                                                                       return std::tie(a.x, a.y, a.z) <
                                                                              std::tie(b.x, b.y, b.z);
                                                                   });
        if (!asBlock) records.push_back(p);
    }
    std::vector<std::size_t> grips(doc.stones.size(), 0);
    std::vector<char> examined(doc.stones.size(), 0);
    std::vector<char> loose(doc.stones.size(), 0);
    tbb::parallel_for(std::size_t(0), doc.stones.size(), guardedBody([&](std::size_t k) {
        const Stone& s = doc.stones[k];
        if (!s.holder.empty()) return;  // held by its setting, not by prongs
        examined[k] = 1;
        std::vector<double> angles = prongGripAngles(s, records);
        const std::vector<double> blocks = boxGripAngles(s, boxes);
        angles.insert(angles.end(), blocks.begin(), blocks.end());
        grips[k] = angles.size();
        loose[k] = gripsHold(angles) ? 0 : 1;
    }));
    std::size_t total = 0;
    std::size_t notHeld = 0;
    for (std::size_t k = 0; k < doc.stones.size(); ++k) {
        if (!examined[k]) continue;
        total += grips[k];
        notHeld += loose[k];
    }
    const double average = static_cast<double>(total) / static_cast<double>(doc.stones.size());
    checks.push_back(checkRecord(
        "prongs_per_stone", notHeld == 0,
        {{"average_grips", roundDecimals(average, 1)}, {"stones_not_held", notHeld}},
        "every stone should be held by its prongs: 3 reaching 0.1 mm over the girdle with no opening over "
        "150\u00b0, or 2 facing each other (shared prongs count for each stone they grip)",
        "warning"));
}

void checkProngDiameter(const Document& doc, json& checks) {
    if (doc.prongs.empty()) return;
    double smallest = 1e9;
    for (const Prong& p : doc.prongs) smallest = std::min(smallest, p.diameter);
    // A prong of exactly 0.5 mm must pass despite rounding on its way here.
    checks.push_back(checkRecord("prong_diameter", smallest >= 0.499999999,
                                 {{"min_mm", roundDecimals(smallest, 3)}},
                                 "castable prongs need >= 0.5 mm", "error"));
}

void checkProngAccess(const Document& doc, json& checks) {
    if (doc.prongs.empty()) return;
    std::size_t count = 0;
    json examples = json::array();
    std::vector<Point3> centres;
    std::vector<Vector3> axes;
    for (const Stone& s : doc.stones) {
        centres.push_back(centreOf(s));
        axes.push_back(axisOf(s));
    }
    // The first stone each prong sits under (or none), found for every prong
    // on its own; the count and the examples follow the prongs' order.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> under(doc.prongs.size(), kNone);
    tbb::parallel_for(std::size_t(0), doc.prongs.size(), guardedBody([&](std::size_t q) {
        const Prong& p = doc.prongs[q];
        for (std::size_t k = 0; k < doc.stones.size(); ++k) {
            const Stone& s = doc.stones[k];
            const Vector3 v = p.base - centres[k];
            const double h = dot(v, axes[k]);
            const Vector3 r = v - h * axes[k];
            const double rl = r.length();
            // The cheap reach test first: most prongs are nowhere near most stones.
            if (rl > std::max(s.length, s.width)) continue;
            const GemCut& cut = cutOf(s);
            if (h < -(cut.girdle + cut.pavilion) * s.width || h > cut.crown * s.width) continue;
            // Beside the pavilion, under the girdle, a prong is in the
            // open and can be bent; within the narrowing cone it cannot.
            if (!(rl < (s.extentToward(directionOf(r)) - 0.05) * s.bodyShareAt(h))) continue;
            under[q] = k;
            break;
        }
    }));
    for (std::size_t q = 0; q < doc.prongs.size(); ++q) {
        if (under[q] == kNone) continue;
        const Prong& p = doc.prongs[q];
        ++count;
        if (examples.size() < 5)
            examples.push_back({{"at", roundedPoint(p.base)}, {"op", p.op}, {"under", doc.stones[under[q]].op}});
    }
    json value = {{"prongs_under_stones", count}};
    if (!examples.empty()) value["examples"] = std::move(examples);
    checks.push_back(checkRecord(
        "prong_access", count == 0, std::move(value),
        "every prong must be reachable to bend over its stones (none may sit under a stone)",
        "error"));
}

void checkSeatCutters(const BuildCtx& ctx, json& checks) {
    const std::size_t stones = ctx.doc.stones.size();
    const std::size_t seats = ctx.seats.size();
    checks.push_back(checkRecord("seat_cutters", seats >= stones,
                                 {{"stones", stones}, {"seat_cutters", seats}},
                                 "every stone has a seat cut into the metal", "warning"));
}

json validateBuild(BuildCtx& ctx, const std::vector<ShellMeasure>* pieceShells) {
    const BuildCtx& c = ctx;
    const Document& doc = ctx.doc;
    // The checks only read the build, each writing its own records, so they
    // run side by side; their records are joined in this fixed order.
    using Check = std::pair<const char*, std::function<void(json&)>>;
    const std::array<Check, 10> list{{
        {"production_watertight", [&](json& out) { checkProductionWatertight(doc, out); }},
        {"stone_spacing", [&](json& out) { checkStoneSpacing(doc, out); }},
        {"prongs_per_stone", [&](json& out) { checkProngsPerStone(c, out); }},
        {"prong_diameter", [&](json& out) { checkProngDiameter(doc, out); }},
        {"prong_access", [&](json& out) { checkProngAccess(doc, out); }},
        {"min_wall", [&](json& out) { checkMinWall(c.recipe, out); }},
        {"one_piece", [&](json& out) { checkOnePiece(c, out, pieceShells); }},
        {"casting_parts_watertight", [&](json& out) { checkCastingPartsWatertight(c, out); }},
        {"layer_clearance", [&](json& out) { checkLayerClearance(c, out); }},
        {"seat_cutters", [&](json& out) { checkSeatCutters(c, out); }},
    }};
    std::array<json, list.size()> records;
    tbb::parallel_for(std::size_t(0), list.size(), guardedBody([&](std::size_t k) {
        records[k] = json::array();
        guarded(records[k], list[k].first, [&] { list[k].second(records[k]); });
    }), tbb::simple_partitioner());
    json checks = json::array();
    for (json& own : records)
        for (json& record : own) checks.push_back(std::move(record));

    bool ok = true;
    for (const json& record : checks)
        if (record.value("severity", "") == "error" && !record.value("ok", false)) ok = false;
    return json{{"checks", std::move(checks)}, {"ok", ok}};
}

}  // namespace gw
