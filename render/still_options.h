// The two texts of a still's look that users give: the background and the
// quality (number of accumulated passes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/result.h"

namespace vorlik_render::still {

enum class BackgroundKind : uint8_t { solid = 0, gradient = 1, transparent = 2 };

// The Rendered mode's background: a solid colour (RGBA), a gradient from
// `top` to `bottom` of the picture (RGB), or transparent.
struct Background {
    BackgroundKind kind = BackgroundKind::solid;
    std::array<float, 3> top{0, 0, 0};
    std::array<float, 3> bottom{0, 0, 0};
    std::array<float, 4> colour{0.965f, 0.965f, 0.97f, 1.0f};
};

// white, gradient, transparent (or none), or #rrggbb (any number of leading
// '#'); blanks round it and case do not matter. Anything else fails with
// "unknown background <text as given> (white, gradient, transparent or
// #rrggbb)".
vorlik_engine::Result<Background> parse_background(std::string_view text);

// draft 1, good 16, best 48 (case-blind), or a number of passes held to
// 1..256; nothing for any other text.
std::optional<uint32_t> passes_for(std::string_view text);

}  // namespace vorlik_render::still
