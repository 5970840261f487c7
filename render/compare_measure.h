// Picture measuring: a piece cut out of a picture and measured in
// millimetres from one size that is known.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "render/compare_cutout.h"

namespace vorlik_render::compare {

struct KnownDistance {
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    double mm = 0;
};

struct MeasureOptions {
    std::optional<double> fill_thin;
    std::optional<double> mm_per_px;
    std::optional<double> piece_width;
    std::optional<double> piece_height;
    std::optional<KnownDistance> known;
    std::vector<std::array<double, 4>> between;  // x0, y0, x1, y1 in picture pixels
    unsigned samples = 12;
    std::optional<Rect> crop;
    std::optional<uint8_t> threshold;
    Background background = Background::Auto;
};

// Reads the arguments of the command line or the agent tool, then measures.
vorlik_engine::Result<nlohmann::json> measure_json(const nlohmann::json& arguments);

vorlik_engine::Result<nlohmann::json> measure(const std::string& picture, const MeasureOptions& options);

// The agent tool's description and input schema.
std::pair<std::string, nlohmann::json> measure_tool();

// The picture tools' argument readers: a number when the key holds one;
// "crop" absent or null as none, else exactly four numbers among its
// elements, truncated into 0 .. 2^32 - 1; a scale that is a finite number
// above 0, else the message naming `key`.
std::optional<double> number_argument(const nlohmann::json& arguments, const char* key);
vorlik_engine::Result<std::optional<Rect>> crop_argument(const nlohmann::json& arguments);
std::optional<std::string> bad_scale(const char* key, double value);

// "crop {x},{y},{width},{height} is outside the {W}x{H} picture" unless the
// crop has pixels and lies inside; the sums run in 64 bits so a crop near
// the top of the 32-bit range cannot wrap round into the picture. A crop
// narrower or lower than `min_side` pixels counts as outside too.
std::optional<std::string> crop_outside(const Rect& crop, uint64_t width, uint64_t height, uint32_t min_side = 1);

// The picture's pixels inside `crop`, rows from the top.
Picture crop_pixels(const Picture& rgb, std::size_t width, const Rect& crop);

}  // namespace vorlik_render::compare
