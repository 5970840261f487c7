/*
 * Flattens a trace result into a JSON object, rounding only its fractional sizes.
 */
#include <cmath>

#include "kernel/regions/image_trace.h"

namespace gw {

using nlohmann::json;

namespace {

// With scale 1e3, 12.34567 becomes 12346, then 12.346; halves go away from zero.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

json ImageTraceResult::summary() const {
    json s = json::object();
    s["width"] = rounded(width, 1e3);
    s["height"] = rounded(height, 1e3);
    s["holes"] = holes;
    s["cleaned"] = cleaned;
    s["pieces"] = pieces;
    s["points"] = points;
    // Keeps a fourth decimal: 0.04236 gives 0.0424, where 1e3 would leave 0.042.
    s["pixel_mm"] = rounded(pixel_mm, 1e4);
    s["image"] = json::array({image_width, image_height});
    s["upscale"] = upscale;
    s["background"] = background;
    s["palette"] = palette;
    return s;
}

}  // namespace gw
