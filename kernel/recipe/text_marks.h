// Joining the marks of a text (dots, full stops, accents: small islands that
// stand apart) to their letters, so that they cast with them.
#pragma once

#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// Bars straight down from a mark are this share of its width.
inline constexpr double kBridgeWidth = 0.5;

// The letter islands with every mark joined to them, all in one region. A
// mark drawn as part of a character that also drew a letter (the dot of an
// i or a j, an accent) keeps its place and is bridged straight down to
// that letter (markBridge). Any other mark (a full stop), or one with no
// letter below it, is moved towards the nearest vertex of the letters
// until at least 12 % of it lies on them. `clusters` holds each character
// cluster's own loops, placed as the lettering is. A mark meets only the
// letters round it, so long texts cost what short ones do per mark.
Region joinMarks(const std::vector<Region>& letters, const std::vector<Region>& marks,
                 const std::vector<Loops2>& clusters);

// A vertical bar, kBridgeWidth of the mark's width, from the middle of the
// mark's underside down onto the top of the span of `letter` right below
// it, reaching a little into both; empty when no part of the letter lies
// below the mark's middle.
Region markBridge(const Region& mark, const Region& letter);

}  // namespace gw
