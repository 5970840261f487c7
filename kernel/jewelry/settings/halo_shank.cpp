// Halo paths and ring shanks.
#include "kernel/jewelry/settings/halo_shank.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/threedm/model.h"

namespace gw {

// Walks a closed 2-D loop by arc length and, separately, turns one ring shank op into B-reps that
// stand on their own. The constructor fills a table of running lengths whose last entry includes
// the edge back to point 0, and pointAt searches that table, so the two must agree on its n + 1
// entries. buildRingShank builds a one-op recipe, throws on a missing model or reported errors,
// and copies the metal out before its document is destroyed on return.
HaloPath::HaloPath(std::vector<Point2> points) : points_(std::move(points)) {
    const size_t n = points_.size();
    cum_.assign(n + 1, 0.0);
    for (size_t i = 1; i <= n; ++i) cum_[i] = cum_[i - 1] + distance(points_[i - 1], points_[i % n]);
}

Point2 HaloPath::pointAt(double s, Vector2* direction) const {
    const size_t n = points_.size();
    if (n == 0) return {};
    const double L = length();
    if (n == 1 || !(L > 0)) {
        if (direction) *direction = Vector2{1, 0};
        return points_[0];
    }
    // With L = 10, s = -3 becomes 7 here; s = -23 becomes fmod(-13, 10) = -3, which the next line
    // lifts to 7.
    s = std::fmod(s + L, L);
    if (s < 0) s += L;  // below -L as well
    // Finds the first entry above s, the end of the edge holding it. With lengths 0, 4, 10 and s =
    // 4 that is entry 2, so a corner belongs to the edge leaving it.
    const size_t k = size_t(std::upper_bound(cum_.begin(), cum_.end(), s) - cum_.begin());
    const size_t idx = k == 0 ? 1 : std::min(k, n);
    const Point2& a = points_[idx - 1];
    const Point2& b = points_[idx % n];
    const double len = std::max(cum_[idx] - cum_[idx - 1], 1e-12);
    const Vector2 d = (b - a) * (1.0 / len);
    if (direction) *direction = d;
    return a + d * (s - cum_[idx - 1]);
}

std::vector<std::unique_ptr<Brep>> buildRingShank(const nlohmann::json& op, const std::string& metal,
                                                  nlohmann::json& result) {
    const nlohmann::json recipe{{"name", "ring shank"}, {"metal", metal}, {"ops", nlohmann::json::array({op})}};
    result = nlohmann::json();
    std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
    if (!doc || !doc->model) {
        const std::string why = result.is_object() && result.contains("error") && result["error"].is_string()
                                    ? result["error"].get<std::string>()
                                    : result.dump();
        throw cmd::CommandError("the ring shank could not be built: " + why);
    }
    // A null, an empty array or an empty object under "errors" counts as success.
    if (result.is_object() && result.contains("errors")) {
        const nlohmann::json& errors = result["errors"];
        const bool empty = errors.is_null() || ((errors.is_array() || errors.is_object()) && errors.empty());
        if (!empty) throw cmd::CommandError("ring shank: " + errors.dump());
    }
    const Model3dm& model = *doc->model;
    std::unordered_map<int, std::string> layerNames;
    for (const auto& layer : model.layers()) layerNames[layer->index] = layer->name;
    std::vector<std::unique_ptr<Brep>> out;
    for (const auto& object : model.objects()) {
        if (object->attributes.isInstanceDefinitionObject()) continue;
        const auto name = layerNames.find(object->attributes.layerIndex);
        // A prefix test: "Metal 2" passes, "White Metal" does not.
        if (name == layerNames.end() || name->second.rfind("Metal", 0) != 0) continue;
        if (const Brep* brep = Brep::cast(object->geometry.get()))
            out.push_back(std::unique_ptr<Brep>(static_cast<Brep*>(brep->duplicate().release())));
    }
    return out;
}

}  // namespace gw
