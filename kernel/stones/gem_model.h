// gw::GemCut, the faceted model of one cut at one ratio, and the process-wide
// cache that lets every stone of the same cut and ratio share one model.
//
// Models have unit width: x from -0.5 to 0.5, the length along y, the axis z
// with the table up. The girdle top lies in z = 0, its bottom at -girdle, the
// table at crown and the culet (or keel) at -girdle - pavilion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/regions/region.h"
#include "kernel/stones/gem_cut.h"

namespace gw {

struct GemCut {
    std::string name;   // one of the twelve cuts
    double ratio = 1;   // length / width the model was built at
    std::string key;    // "<name>_<ratio with two decimals>"
    Mesh mesh;          // closed faceted stone, outward winding
    Loop2 outline;      // girdle outline
    RayIndex outlineIndex; // the outline's edges by direction (rayIndex), for outlineRadius
    double crown = 0;   // table height above the girdle top
    double girdle = 0;  // girdle thickness
    double pavilion = 0; // culet depth below the girdle bottom
};

// The shared model of `cut` at `ratio`. A name outside the twelve means
// "round"; round stones, and a ratio of zero or less, take the cut's default
// ratio; any other ratio is rounded to the two decimals of the key, and the
// model is built at that rounded ratio, so the answer for a key never
// depends on which request came first. A ratio the cut cannot be built at
// (see minCutRatio and maxCutRatio), or one that is not finite, gives null
// and a message in `error`. Safe from any thread: one mutex guards the
// cache, which keeps every model for the life of the process (so the
// pointer stays valid) and is bounded by the accepted ratios.
const GemCut* gemCut(std::string_view cut, double ratio, std::string* error = nullptr);

// A fresh model built exactly as gemCut builds the cached one, without
// touching the cache; nothing, with a message, when gemCut would refuse.
std::optional<GemCut> buildGemCut(std::string_view cut, double ratio, std::string* error = nullptr);

// Distance from the stone's axis to its girdle outline in the direction
// `angle` (radians), in units of the width: rayRadius of the outline, found
// through outlineIndex, or through every edge when the cut has no index.
double outlineRadius(const GemCut& cut, double angle);

// A closed mesh through rings of points: consecutive rings joined by
// quads split in two, both end rings capped by a fan to their centroid,
// wound outwards. Every ring must hold as many points as the first; rings
// that do not, or fewer than two rings, give an empty mesh.
Mesh loftRings(const std::vector<std::vector<Point3>>& rings);

}  // namespace gw
