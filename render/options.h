// The settings of every picture: the display mode, the Rendered mode's
// look (metal and gem overrides, background, exposure, passes), the fixed
// look parameters, the framing margin and the picture size. Read with one
// reader from the command line's options and from an agent's arguments.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "engine/result.h"
#include "render/still_options.h"

namespace vorlik::render {

// The number is what the shaders receive.
enum class DisplayMode : uint8_t { wireframe = 0, shaded = 1, rendered = 2, xray = 3 };

struct Options {
    DisplayMode mode = DisplayMode::shaded;
    std::optional<uint32_t> metal;  // row of the metal table drawn for every metal
    std::optional<uint32_t> gem;    // row of the gem table drawn for every stone
    vorlik_render::still::Background background;
    float exposure = 1.15f;  // within 0.05..20
    uint32_t passes = 1;

    std::array<float, 2> jitter{0, 0};  // sub-pixel offset, set per pass by a still
    float env_turn = 0;                 // degrees added to the camera's azimuth
    float shadow = 0.75f;
    uint32_t gem_bounces = 8;
    float dispersion = 1.4f;
    uint32_t lights = 32;
    uint32_t map_size = 512;
    uint32_t seed = 0;
    float reflection = 0.22f;
    bool ground = true;
    bool highlight = false;
    bool overlays = false;
    double margin = 1.08;
    uint32_t width = 1600;
    uint32_t height = 1200;

    // The value of an option by its key (mode, background, metal, gem,
    // quality, exposure), or nothing when it was not given.
    using Lookup = std::function<std::optional<std::string>(std::string_view key)>;

    // Reads mode, background, metal, gem, quality and exposure in that
    // order; the first bad value's message is the result.
    static vorlik_engine::Result<Options> from_args(DisplayMode default_mode, const Lookup& lookup);
};

// No text is shaded; wireframe, shaded, rendered, xray and x-ray in any
// case; anything else fails naming the lower-cased text.
vorlik_engine::Result<DisplayMode> parse_mode(const std::optional<std::string>& text);

// "<width>x<height>" (either x), each held to 64..4096; no text or a text
// that is not two numbers gives 1200 x 900.
std::pair<uint32_t, uint32_t> parse_size(const std::optional<std::string>& text);

// An agent's arguments as a lookup: a key counts only when its value is a
// JSON string. The object must outlive the lookup.
Options::Lookup json_lookup(const nlohmann::json& arguments);

}  // namespace vorlik::render
