// Picture tracing: a photo or drawing of a piece turned into its outline in
// millimetres, holes included. imageTraceOptions reads and checks the
// options from JSON; traceImage does the work and never throws for a bad
// picture or option, it reports them in the result's `error`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/regions/region.h"

namespace gw {

struct ImageTraceOptions {
    std::string path;
    double width = 0;   // mm; 0 when not given
    double height = 0;  // mm; used only without a width
    std::vector<int32_t> crop;  // empty, or x0, y0, x1, y1 in picture pixels
    std::vector<std::array<int32_t, 4>> erase_boxes;
    std::vector<std::array<double, 3>> erase_circles;  // x, y, radius
    std::string background = "auto";
    double threshold = 40;
    double min_hole = 0.4;  // mm²
    bool fill = false;
    std::string pieces = "largest";
    double tolerance = 0.012;  // mm
    std::string symmetric;     // "", "x", "y" or "xy"
    bool smooth = false;       // for callers that fit curves; the tracer ignores it
    double fair = 0;
    double clean = 0;  // mm
    double straight = -1;
    std::vector<std::array<int32_t, 3>> color;
    std::vector<std::array<int32_t, 3>> exclude_color;
    std::vector<Point2> seed;
    double color_tolerance = 60;
    double bridge = 0;  // mm
    std::vector<std::array<double, 3>> mend;  // x, y, radius in picture pixels
    double pixel_mm = 0;
    double origin_x = -1;
    double origin_y = -1;
    double unwrap_radius = 0;
    double unwrap_tilt = 0;      // degrees
    double unwrap_distance = 0;  // mm; 0 is a far camera
};

// Most entries each list option takes: every entry costs a pass over the
// picture.
inline constexpr std::size_t kMaxTraceListEntries = 64;

// Fills `options` (set to the defaults by the caller) from a JSON object.
// Returns "" when every present key is valid, else the first problem.
std::string imageTraceOptions(const nlohmann::json& json, ImageTraceOptions& options);

struct ImageTraceResult {
    Region region;  // empty when error is set
    std::string error;
    std::vector<std::string> warnings;
    int32_t image_width = 0;
    int32_t image_height = 0;
    int32_t upscale = 1;
    int32_t holes = 0;
    int32_t pieces = 0;
    int32_t points = 0;
    int32_t cleaned = 0;
    double width = 0;
    double height = 0;
    double pixel_mm = 0;
    std::string background;
    nlohmann::json palette = nlohmann::json::array();

    // The figures callers report, as one JSON object.
    nlohmann::json summary() const;
};

ImageTraceResult traceImage(const ImageTraceOptions& options);

}  // namespace gw
