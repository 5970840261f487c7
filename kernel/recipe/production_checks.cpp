#include "kernel/recipe/production_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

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

    double minGap = 1e9;
    std::size_t overlapping = 0;
    std::size_t touching = 0;
    std::vector<Overlap> overlaps;
    for (std::size_t i = 0; i < stones.size(); ++i) {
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
                            minGap = std::min(minGap, gap);
                            if (gap < -0.01) isOverlap = true;
                            else if (gap < 0.02) ++touching;
                        } else if (stonesClash(si, sj, -0.01)) {
                            // Crossed stones can meet while their girdles
                            // still stand apart; the clash decides.
                            gap = std::min(gap, -0.01);
                            minGap = std::min(minGap, gap);
                            isOverlap = true;
                        } else {
                            minGap = std::min(minGap, std::max(gap, 0.0));
                            if (gap < 0.02) ++touching;
                        }
                        if (isOverlap) {
                            ++overlapping;
                            overlaps.push_back({gap, i, j});
                        }
                    }
                }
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

void checkProngsPerStone(const Document& doc, json& checks) {
    if (doc.stones.empty()) return;
    std::size_t total = 0;
    std::size_t fewer = 0;
    for (const Stone& s : doc.stones) {
        if (!s.holder.empty()) continue;  // held by its setting, not by prongs
        const Point3 c = centreOf(s);
        const Vector3 n = axisOf(s);
        std::size_t count = 0;
        for (const Prong& p : doc.prongs) {
            const Vector3 v = p.base - c;
            const double h = dot(v, n);
            if (std::abs(h) > s.width) continue;
            const Vector3 r = v - h * n;
            const double rl = r.length();
            const double margin = 0.5 * p.diameter + 0.12 + 0.12 * s.width;
            // The outline never reaches past the stone's larger size: far
            // prongs are settled without asking the cut catalogue.
            if (rl > std::max(s.length, s.width) + margin) continue;
            if (rl <= s.extentToward(directionOf(r)) + margin) ++count;
        }
        total += count;
        if (count < 2) ++fewer;
    }
    const double average = static_cast<double>(total) / static_cast<double>(doc.stones.size());
    checks.push_back(checkRecord(
        "prongs_per_stone", fewer == 0,
        {{"average_within_reach", roundDecimals(average, 1)}, {"stones_with_fewer_than_2", fewer}},
        "every stone should be held by at least 2 prongs (shared prongs count for each stone they "
        "touch)",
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
    for (const Prong& p : doc.prongs) {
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
            if (!(rl < s.extentToward(directionOf(r)) - 0.05)) continue;
            ++count;
            if (examples.size() < 5)
                examples.push_back({{"at", roundedPoint(p.base)}, {"op", p.op}, {"under", s.op}});
            break;
        }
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

json validateBuild(BuildCtx& ctx) {
    const BuildCtx& c = ctx;
    const Document& doc = ctx.doc;
    json checks = json::array();
    guarded(checks, "production_watertight", [&] { checkProductionWatertight(doc, checks); });
    guarded(checks, "stone_spacing", [&] { checkStoneSpacing(doc, checks); });
    guarded(checks, "prongs_per_stone", [&] { checkProngsPerStone(doc, checks); });
    guarded(checks, "prong_diameter", [&] { checkProngDiameter(doc, checks); });
    guarded(checks, "prong_access", [&] { checkProngAccess(doc, checks); });
    guarded(checks, "min_wall", [&] { checkMinWall(c.recipe, checks); });
    guarded(checks, "one_piece", [&] { checkOnePiece(c, checks); });
    guarded(checks, "casting_parts_watertight", [&] { checkCastingPartsWatertight(c, checks); });
    guarded(checks, "layer_clearance", [&] { checkLayerClearance(c, checks); });
    guarded(checks, "seat_cutters", [&] { checkSeatCutters(c, checks); });

    bool ok = true;
    for (const json& record : checks)
        if (record.value("severity", "") == "error" && !record.value("ok", false)) ok = false;
    return json{{"checks", std::move(checks)}, {"ok", ok}};
}

}  // namespace gw
