/*
 * Gathers a document's size, stones and metal into one JSON report. Built documents are measured
 * from their own meshes and stone records, opened ones through analyseModel, and both fill the
 * same stone tally and metal volume before the shared sections are written. Weights follow from
 * volume and alloy density, so an unknown alloy leaves out or empties the selected weights but not
 * the volumes. A split of metal by alloy from the analysis replaces the single-alloy weight near
 * the end, which is why that step comes after the plain figures.
 */
#include "kernel/recipe/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/recipe/model_analysis.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/model.h"

namespace gw {

using nlohmann::json;

namespace {

// Rounding is applied to output values only; totals are summed unrounded, so a total can differ
// slightly from the sum of the rows shown.
double r2(double v) { return roundDecimals(v, 2); }
double r3(double v) { return roundDecimals(v, 3); }

// Volumes are in cubic millimetres and densities in grams per cubic centimetre, hence the division
// by 1000: 500 mm3 at a density of 15 weighs 7.5 g.
double grams(double volume, double density) { return volume / 1000.0 * density; }

// The label is also the grouping key, so stones whose sizes print alike are merged and any change
// in the format changes the grouping.
std::string sizeLabel(const Stone& stone) {
    char text[160];
    // Sides within 0.02 mm of each other are shown as one mean size: a round stone of 1.49 by 1.51
    // becomes "round 1.50mm".
    if (stone.cut == "round" || std::abs(stone.length - stone.width) < 0.02) {
        std::snprintf(text, sizeof text, "%s %.2fmm", stone.cut.c_str(),
                      (stone.length + stone.width) / 2);
    } else {
        // Putting the larger side first gives a 5 by 7 stone and a 7 by 5 one the same label.
        std::snprintf(text, sizeof text, "%s %.2fx%.2fmm", stone.cut.c_str(),
                      std::max(stone.length, stone.width), std::min(stone.length, stone.width));
    }
    std::string label = text;
    // An empty kind is labelled like a diamond, so the two share an entry when cut and size agree.
    if (!stone.kind.empty() && stone.kind != "diamond") label = stone.kind + " " + label;
    return label;
}

json volumeAndGrams(double volume, double density) {
    return json{{"volume_mm3", r2(volume)}, {"grams", r2(grams(volume, density))}};
}

json metalBreakdown(const Document& doc, double density) {
    // The volumes are copied into a vector because a map cannot be reordered by value.
    std::vector<std::pair<std::string, double>> ops(doc.opVolumes.begin(), doc.opVolumes.end());
    // Equal volumes keep the map's id order, so the list never depends on sort internals.
    std::stable_sort(ops.begin(), ops.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    json bodies = json::array();
    for (const auto& [op, volume] : ops) {
        bodies.push_back(
            {{"op", op}, {"volume_mm3", r2(volume)}, {"grams", r2(grams(volume, density))}});
    }
    return json{{"bodies_by_op", std::move(bodies)},
                {"prongs", volumeAndGrams(doc.prongVolume, density)},
                {"seats_removed_at_most", volumeAndGrams(doc.seatVolume, density)},
                {"note",
                 "approximate: bodies overlap where they join and seats overlap each other; the "
                 "production weight above is exact"}};
}

}  // namespace

void StoneSummary::add(const Stone& stone) {
    const double carats = estimateCarats(stone.cut, stone.length, stone.width, stone.depth) *
                          gemWeightRatio(stone.kind);
    // Indexing creates a zeroed pair for a new label, so every entry has a count of at least one
    // after this call.
    auto& entry = entries[sizeLabel(stone)];
    entry.first += 1;
    entry.second += carats;
    count += 1;
    this->carats += carats;
}

json reportFor(const Document& doc, const CastingVolume& casting) {
    json report = json::object();
    // This is null when the document's metal is not in the alloy table; each use below has to test
    // it.
    const Alloy* alloy = findAlloy(doc.metal);

    report["engine"] = "vorlik";
    const UnitSystem units = doc.model ? doc.model->settings.units : UnitSystem{};
    report["units"] = std::string(lengthUnitName(units.unit));

    if (doc.built) {
        report["source"] = "recipe";
    } else {
        report["source"] = doc.sourcePath;
        report["file_version"] = doc.fileVersion;
        report["written_by"] = doc.model ? doc.model->properties.application.name : std::string();
    }

    // Without a valid box the size is left out rather than reported as zero.
    if (const BoundingBox box = doc.displayBox(); box.isValid()) {
        const Vector3 d = box.diagonal();
        report["size_mm"] = json::array({r2(d.x), r2(d.y), r2(d.z)});
    }

    json byClass = json::object();
    if (doc.model) {
        for (const auto& object : doc.model->objects()) {
            if (!object->geometry) continue;
            const std::string name = fileClassName(*object->geometry);
            byClass[name] = byClass.value(name, 0) + 1;
        }
    }
    report["objects_by_class"] = std::move(byClass);

    StoneSummary tally;
    double volume = 0;
    std::int64_t closed = 0, unmeasured = 0;
    json other;  // null for a built document: it never names where metal was measured
    if (doc.built) {
        for (const Stone& stone : doc.stones) tally.add(stone);
        // A good production mesh is the joined piece and counts as one closed solid. Otherwise the
        // separate bodies are added up, overlaps counted twice, and a closed count above one
        // brings in the note further down. The absolute value makes the result independent of
        // which way the faces are oriented.
        if (doc.productionOk && !doc.productionMesh.empty()) {
            volume = std::abs(doc.productionMesh.signedVolume());
            closed = 1;
        } else {
            for (const Mesh& body : doc.bodyMeshes) volume += std::abs(body.signedVolume());
            closed = static_cast<std::int64_t>(doc.bodyMeshes.size());
        }
        if (!doc.opVolumes.empty())
            report["metal_breakdown"] = metalBreakdown(doc, alloy != nullptr ? alloy->density : 0.0);
        report["prongs"] = doc.prongs.size();
        if (!doc.stones.empty())
            report["prongs_per_stone"] =
                r2(static_cast<double>(doc.prongs.size()) / static_cast<double>(doc.stones.size()));
        report["production_mesh"] = {{"ok", doc.productionOk},
                                     {"status", doc.productionStatus},
                                     {"triangles", doc.productionMesh.triangleCount()}};
        if (!doc.castingParts.empty()) {
            json parts = json::array();
            for (const auto& [name, mesh] : doc.castingParts) {
                const double v = std::abs(mesh.signedVolume());
                // With no known alloy the part keeps its volume and gets a null weight, so readers
                // can tell an unknown weight from zero.
                json weight = alloy != nullptr ? json(r2(grams(v, alloy->density))) : json(nullptr);
                parts.push_back({{"part", name}, {"volume_mm3", r2(v)}, {"weight_grams_selected", weight}});
            }
            report["casting_parts"] = std::move(parts);
        }
    } else {
        std::vector<Stone> stones;
        // It must be an object before the analysis fills it, since the later steps use that to
        // tell opened documents from built ones.
        other = json::object();
        analyseModel(doc, stones, volume, closed, unmeasured, other, casting);
        for (const Stone& stone : stones) tally.add(stone);
    }

    json bySize = json::array();
    for (const auto& [label, entry] : tally.entries) {
        // The division cannot meet a zero count, because entries exist only once a stone has been
        // added.
        bySize.push_back({{"stone", label},
                          {"count", entry.first},
                          {"carats_each", r3(entry.second / static_cast<double>(entry.first))},
                          {"carats_total", r3(entry.second)}});
    }
    report["stones"] = {{"count", tally.count},
                        {"total_carats_estimate", r3(tally.carats)},
                        {"by_size", std::move(bySize)}};

    json metal = json::object();
    metal["volume_mm3"] = r2(volume);
    metal["closed_solids_measured"] = closed;
    metal["open_objects_not_measured"] = unmeasured;
    json weights = json::object();
    // The whole measured volume is weighed in every known alloy, for comparison, whatever the
    // document's own metal is.
    for (const Alloy& row : alloys()) weights[row.key] = r2(grams(volume, row.density));
    metal["weight_grams"] = std::move(weights);
    if (alloy != nullptr) {
        metal["alloy"] = alloy->key;
        metal["weight_grams_selected"] = r2(grams(volume, alloy->density));
    }
    const bool measuredFromOne = other.is_object() && other.contains("metal_measured_from");
    if (closed > 1 && !measuredFromOne) {
        metal["note"] =
            "the parts' volumes added up: where parts overlap they count twice. The checks and "
            "production commands weigh the joined metal with its seats cut";
    }

    if (other.is_object()) {
        if (const auto split = other.find("metal_by_alloy_mm3");
            split != other.end() && split->is_object()) {
            json byAlloy = json::array();
            double sum = 0;
            std::set<std::string> weighed;
            for (const auto& [key, value] : split->items()) {
                // An empty key stands for metal without an alloy of its own and is weighed in the
                // document's alloy. Rows with no known alloy or a non-numeric volume are skipped
                // and add nothing to the sum.
                const Alloy* row = key.empty() ? alloy : findAlloy(key);
                if (row == nullptr || !value.is_number()) continue;
                const double v = value.get<double>();
                const double g = grams(v, row->density);
                byAlloy.push_back({{"alloy", row->key}, {"volume_mm3", r2(v)}, {"grams", r2(g)}});
                weighed.insert(row->key);
                // Each share is weighed at its own density: 100 mm3 at 15 and 100 mm3 at 10 give
                // 1.5 + 1.0 = 2.5 g.
                sum += g;
            }
            // The headline names the alloy the selected weight is in: the
            // objects' own one when they all carry the same.
            if (weighed.size() >= 2) metal["alloy"] = "mixed";
            else if (weighed.size() == 1) metal["alloy"] = *weighed.begin();
            else if (!metal.contains("alloy")) metal["alloy"] = "";
            // This overwrites the figure computed above as if all the metal were one alloy.
            metal["weight_grams_selected"] = r2(sum);
            metal["by_alloy"] = std::move(byAlloy);
            // The split now lives under "metal", so it is removed before the rest is moved into
            // "other". Erasing invalidates `split`, which must not be used afterwards.
            other.erase("metal_by_alloy_mm3");
        }
        report["other"] = std::move(other);
    }

    report["metal"] = std::move(metal);
    report["warnings"] = doc.warnings;
    return report;
}

}  // namespace gw
