#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/geometry/mesh_measures.h"
#include "kernel/recipe/assembly.h"

namespace gw {

namespace {

// Shells below both bounds would fall out of a casting; the absolute bound
// keeps small but real features of large pieces, the relative one keeps
// pieces that are small as a whole.
constexpr double kChipVolume = 3.0;
constexpr double kChipShare = 0.01;
// Only short prongs are carried off with a chip; a long one reaches metal.
constexpr double kChipProngHeight = 2.0;
constexpr std::size_t kChipCentresShown = 6;

// The placed copy of a prong record: same op, foot at the placement's origin.
void dropPlacedProng(BuildCtx& ctx, const Prong& prong) {
    auto& placed = ctx.placedProngs;
    for (auto it = placed.begin(); it != placed.end(); ++it) {
        if (it->op != prong.op) continue;
        const Point3 foot = it->xform * Point3(0, 0, 0);
        if ((foot - prong.base).length() <= 1e-6) {
            placed.erase(it);
            return;
        }
    }
}

}  // namespace

std::size_t stripLooseChips(BuildCtx& ctx, Mesh& mesh, const std::string& partName,
                            std::vector<ShellMeasure>* shells, std::vector<ShellMeasure>* measured) {
    if (shells) shells->clear();
    // Measured without copying the shells out: most pieces have no chip,
    // and then the mesh stays as it is.
    std::vector<ShellMeasure> measures = measured ? std::move(*measured) : shellMeasures(mesh);
    const std::size_t count = measures.size();
    const auto unchanged = [&] {
        if (shells) *shells = std::move(measures);
        return count;
    };
    if (count < 2) return unchanged();

    std::vector<double> volumes;
    volumes.reserve(measures.size());
    double reference = 0;
    for (const ShellMeasure& shell : measures) {
        volumes.push_back(std::abs(shell.volume));
        reference = std::max(reference, volumes.back());
    }
    const auto keeps = [&](std::size_t i) { return volumes[i] >= kChipVolume || volumes[i] >= kChipShare * reference; };
    std::size_t keptShells = 0;
    while (keptShells < measures.size() && keeps(keptShells)) ++keptShells;
    if (keptShells == count) return unchanged();

    const std::vector<Mesh> pieces = mesh.shells();
    Mesh kept;
    std::size_t chips = 0;
    std::size_t prongs = 0;
    nlohmann::json centres = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        if (keeps(i)) {
            kept.append(pieces[i]);
            continue;
        }
        const BoundingBox box = measures[i].box;
        if (centres.size() < kChipCentresShown) {
            const Point3 c = box.center();
            centres.push_back({roundDecimals(c.x, 2), roundDecimals(c.y, 2), roundDecimals(c.z, 2)});
        }
        auto& records = ctx.doc.prongs;
        for (auto it = records.begin(); it != records.end();) {
            if (box.contains(it->base) && it->height < kChipProngHeight) {
                // The file, the fallback display and the checks all read the
                // placed copies, so they go with the record.
                dropPlacedProng(ctx, *it);
                it = records.erase(it);
                ++prongs;
            } else {
                ++it;
            }
        }
        ++chips;
    }

    kept.weld(1e-6);
    mesh = std::move(kept);
    ctx.warnings.push_back(
        {{"op", "production"},
         {"warning", "removed " + std::to_string(chips) + " loose chip(s) of metal from " + partName +
                         " (with " + std::to_string(prongs) +
                         " prongs on them): seats or cuts cut them off and they would fall out of the "
                         "casting. Stones next to them may need more metal (thicker walls, smaller seats, "
                         "more margin)."},
         {"at", centres}});
    return count;
}

}  // namespace gw
