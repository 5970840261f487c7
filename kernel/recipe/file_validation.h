// Four quick checks on any document, chiefly .3dm files opened from disk,
// which carry no production checks of their own: open polysurfaces, open
// meshes, invalid breps and overlapping stones.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/document.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// {"checks": [four records {"check", "count", "ok"} in fixed order], "ok"}.
nlohmann::json validateFile(const Document& doc);

// Pairs whose centres are closer than 0.9 of their girdle reaches toward
// each other, found through a 4 mm grid so large files stay near linear.
std::int64_t countOverlappingStones(const std::vector<Stone>& stones);

}  // namespace gw
