#include "kernel/recipe/file_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/recipe/model_analysis.h"
#include "kernel/threedm/model.h"

namespace gw {

using nlohmann::json;

namespace {

// An upper bound of a stone's girdle reach in any direction. The outline
// lies within half the diagonal of length and width; the margin covers
// cuts measured at a clamped ratio and sheared frames read from files.
double reachBound(const Stone& s) {
    const double r = 0.625 * std::hypot(s.length, s.width);
    return std::isfinite(r) ? r : 0.0;
}

// The grid's cell: at least 4 mm, and never smaller than the widest reach
// two stones can have toward each other, so the 27 neighbouring cells always
// hold every stone that could overlap, large centre stones included.
double cellSize(const std::vector<Stone>& stones) {
    double widest = 0;
    for (const Stone& s : stones) widest = std::max(widest, reachBound(s));
    return std::max(4.0, 1.8 * widest);
}

std::int64_t cellIndex(double v, double cell) {
    const double i = std::floor(v / cell);
    if (!(i == i)) return 0;  // not a number: such a stone never overlaps anyway
    return static_cast<std::int64_t>(std::clamp(i, -1e15, 1e15));
}

json checkObject(const char* name, std::int64_t count) {
    return json{{"check", name}, {"count", count}, {"ok", count == 0}};
}

}  // namespace

std::int64_t countOverlappingStones(const std::vector<Stone>& stones) {
    const double cell = cellSize(stones);
    std::vector<Point3> centres;
    std::vector<double> bounds;
    std::vector<std::array<std::int64_t, 3>> cells;
    centres.reserve(stones.size());
    bounds.reserve(stones.size());
    cells.reserve(stones.size());
    std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Point3 c = stones[i].frame.apply(Point3::origin());
        centres.push_back(c);
        bounds.push_back(reachBound(stones[i]));
        cells.push_back({cellIndex(c.x, cell), cellIndex(c.y, cell), cellIndex(c.z, cell)});
        grid[stoneCellKey(cells[i][0], cells[i][1], cells[i][2])].push_back(i);
    }

    std::int64_t pairs = 0;
    std::vector<std::int64_t> keys;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        // Two neighbouring cells may share a key; each bucket is visited once
        // so no pair is counted twice.
        keys.clear();
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                    keys.push_back(stoneCellKey(cells[i][0] + dx, cells[i][1] + dy, cells[i][2] + dz));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (std::int64_t key : keys) {
            const auto it = grid.find(key);
            if (it == grid.end()) continue;
            for (std::size_t j : it->second) {
                if (j <= i) continue;
                const Vector3 delta = centres[j] - centres[i];
                const double d = delta.length();
                if (d < 1e-9) {
                    ++pairs;
                    continue;
                }
                // Far apart for any direction: skip the outline lookups, which
                // dominate when a large stone makes the cells large.
                if (!(d < 0.9 * (bounds[i] + bounds[j]))) continue;
                const Vector3 u = delta / d;
                if (d < 0.9 * (stones[i].extentToward(u) + stones[j].extentToward(-u))) ++pairs;
            }
        }
    }
    return pairs;
}

json validateFile(const Document& doc) {
    std::int64_t openBreps = 0, openMeshes = 0, invalidBreps = 0;
    if (doc.model) {
        for (const auto& object : doc.model->objects()) {
            if (!object->geometry) continue;
            const Geometry& g = *object->geometry;
            if (g.objectType() == ObjectType::Brep) {
                const auto& brep = static_cast<const Brep&>(g);
                if (!brep.isSolid()) ++openBreps;
                if (!brep.isValid()) ++invalidBreps;
            } else if (g.objectType() == ObjectType::Mesh) {
                if (!meshClosed(static_cast<const MeshRecord&>(g))) ++openMeshes;
            }
        }
    }

    std::vector<Stone> stones;
    double volume = 0;
    std::int64_t closed = 0, open = 0;
    json other = json::object();
    analyseModel(doc, stones, volume, closed, open, other);

    json checks = json::array({checkObject("open_polysurfaces", openBreps),
                               checkObject("open_meshes", openMeshes),
                               checkObject("invalid_breps", invalidBreps),
                               checkObject("overlapping_stones", countOverlappingStones(stones))});
    bool ok = true;
    for (const json& c : checks) ok = ok && c.at("ok").get<bool>();
    return json{{"checks", std::move(checks)}, {"ok", ok}};
}

}  // namespace gw
