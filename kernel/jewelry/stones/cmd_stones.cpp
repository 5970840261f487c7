// The stones in the model, all of them or those near a point, nearest
// first.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"

namespace gw::jewelry {

using nlohmann::json;

// Lists stones with their measures, position and estimated weight, without changing the model.
// Stones are first gathered, filtered and sorted by distance if a point was given; the limit then
// cuts the list, and only the survivors are described in full.
json stones(JewelryRun& run) {
    const json& args = run.args.is_object() ? run.args : json::object();
    const bool nearGiven = args.contains("near");
    const Point3 near = nearGiven ? cmd::P(args["near"], "near") : Point3::origin();
    const double radius = cmd::num(args, "radius", 1);
    const double limit = cmd::num(args, "limit", 0);

    struct Found {
        std::string id;
        Stone stone;
        double distance = 0;
    };
    std::vector<Found> found;
    for (const auto& [id, stone] : run.stonesWithIds()) {
        double d = 0;
        if (nearGiven) {
            d = distance(stoneCentre(stone), near);
            // Half the larger dimension is added, so a stone reaching into the circle counts even
            // if its centre lies outside: radius 1 and a stone 3 by 2 accept distances up to 2.5.
            if (!(d <= radius + std::max(stone.length, stone.width) / 2)) continue;
        }
        found.push_back({id, stone, d});
    }
    // The stable sort leaves equally distant stones in the order they were gathered; without a
    // point that order stands throughout.
    if (nearGiven)
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.distance < b.distance; });

    // The limit is weighed as the number it is: only a positive limit below
    // the count cuts the list, to its whole part.
    std::size_t keep = found.size();
    // With 10 found, a limit of 2.7 keeps 2, 0.5 keeps none, and 0 or a negative keeps all.
    if (limit > 0 && limit < static_cast<double>(found.size())) keep = static_cast<std::size_t>(std::floor(limit));

    json list = json::array();
    for (std::size_t i = 0; i < keep; ++i) {
        const Found& f = found[i];
        const ModelObject* object = run.model.component(f.id);
        const std::string objectName = object ? object->attributes.name : std::string();
        const GemKind* kind = gemKindInName(objectName);
        // An object that is absent, or whose name yields no kind, is reported and weighed as
        // diamond.
        const std::string kindKey = kind ? kind->key : "diamond";
        const double depth = f.stone.depth * f.stone.depthScale;
        const Point3 c = stoneCentre(f.stone);
        const Vector3 a = stoneAxis(f.stone);
        list.push_back(json{
            {"id", f.id},
            {"cut", f.stone.cut},
            {"kind", kindKey},
            {"width", f.stone.width},
            {"length", f.stone.length},
            {"depth", depth},
            {"center", {c.x, c.y, c.z}},
            {"axis", {a.x, a.y, a.z}},
            {"carats", estimateCarats(f.stone.cut, f.stone.length, f.stone.width, depth) * gemWeightRatio(kindKey)}});
    }
    // The count is taken before the limit, so it can exceed the number of stones listed.
    return json{{"ok", true}, {"stones", std::move(list)}, {"count", found.size()}};
}

}  // namespace gw::jewelry
