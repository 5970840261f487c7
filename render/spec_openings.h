// The openings of a flat piece (the holes of a glyph, the eye of a
// teardrop): each one's place, size, roundness and shape, and for a pointed
// one where its point is and which way it faces.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/spec_mask.h"

namespace vorlik_render::spec {

// The enclosed regions of unset pixels with at least `minimum_area` pixels,
// in the order of regions(), each measured by opening(); an opening that
// cannot be measured is left out.
std::vector<nlohmann::json> openings(const Mask& mask, double minimum_area);
// The same from the mask's unset regions labelled already (regions filled
// since then are skipped).
std::vector<nlohmann::json> openings(const Mask& mask, const Labelled& unset, double minimum_area);

// The measures of one opening given by its pixel indices in a w x h area,
// or an empty object when it has no boundary pixel away from its centre.
// Costs the opening's own bounding box, not the whole area.
nlohmann::json opening(std::span<const std::size_t> pixels, std::size_t w, std::size_t h);

}  // namespace vorlik_render::spec
