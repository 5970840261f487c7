// Stroke paths given as image points of a named view: each point becomes
// the world point where its ray meets the object; misses are left out of
// their path and counted.
#include "sculpt/command_handlers.h"

namespace vorlik_sculpt::commands::handlers {

Outcome<std::vector<std::vector<Vec3>>> screen_stroke_paths(doc::Document& document, std::size_t index,
                                                            const json& command, std::uint64_t& missed) {
    auto hits = screen_hits(document, index, command);
    if (!hits) return hits.failure();
    std::vector<std::vector<Vec3>> out;
    for (const auto& path : hits->first) {
        std::vector<Vec3> points;
        for (const auto& hit : path) {
            if (hit) points.push_back(hit->first);
            else ++missed;
        }
        out.push_back(std::move(points));
    }
    return out;
}

}  // namespace vorlik_sculpt::commands::handlers
