// Joining the marks of a text (dots, full stops, accents: small islands that
// stand apart) to their letters, so that they cast with them.
#pragma once

#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// The letters with every mark moved towards the nearest vertex of the
// letters until at least 12 % of it lies on them, all in one region. A mark
// meets only the letters round it, so long texts cost what short ones do
// per mark.
Region joinMarks(const Region& letters, const std::vector<Region>& marks);

}  // namespace gw
