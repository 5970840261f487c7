// Reading the path data of an SVG path (its `d` attribute) into a region:
// every sub-path becomes a closed loop, curves and arcs are flattened, and
// the loops are filled by the non-zero or the even-odd rule.
#pragma once

#include <string>

#include "kernel/regions/region.h"

namespace gw {

// scale multiplies every coordinate (and y by -scale with flipY, as SVG's y
// axis points down). On failure returns the empty region and sets error;
// error is left untouched on success.
Region svgPathRegion(const std::string& data, double scale, bool flipY, bool evenOdd,
                     std::string& error);

}  // namespace gw
