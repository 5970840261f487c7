/*
 * Turns option texts into checked picture settings. The reader asks a lookup for each key, so it
 * does not know whether the texts come from a command line or from JSON; the JSON adapter at the
 * end supplies one such lookup. An absent key leaves the default standing, and a bad value ends
 * the reading with a message.
 */
#include "render/options.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/decimal_text.h"
#include "render/material_names.h"

namespace vorlik::render {
namespace {

using vorlik_engine::Error;

std::string joined(std::span<const std::string_view> keys) {
    std::string out;
    for (std::string_view k : keys) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

}  // namespace

vorlik_engine::Result<Options> Options::from_args(DisplayMode default_mode, const Lookup& lookup) {
    Options o;
    o.mode = default_mode;
    // The test matters: parse_mode turns missing text into shaded, which would overwrite
    // default_mode.
    if (auto text = lookup("mode")) {
        auto mode = parse_mode(text);
        if (!mode) return mode.error();
        o.mode = mode.value();
    }
    if (auto text = lookup("background")) {
        auto background = vorlik_render::still::parse_background(*text);
        if (!background) return background.error();
        o.background = background.value();
    }
    if (auto text = lookup("metal")) {
        // An empty result serves as the failure sign here; afterwards an empty o.metal can only
        // mean that no override was given.
        o.metal = vorlik_render::materials::metal_index(*text);
        if (!o.metal)
            return Error{"unknown metal " + *text + " (" + joined(vorlik_render::materials::metal_keys()) + ")"};
    }
    if (auto text = lookup("gem")) {
        o.gem = vorlik_render::materials::gem_index(*text);
        if (!o.gem) return Error{"unknown gem " + *text + " (" + joined(vorlik_render::materials::gem_keys()) + ")"};
    }
    if (auto text = lookup("quality")) {
        const auto passes = vorlik_render::still::passes_for(*text);
        if (!passes) return Error{"unknown quality " + *text + " (draft, good, best or a number of passes)"};
        o.passes = *passes;
    }
    if (auto text = lookup("exposure")) {
        // A clamp keeps NaN, which would blank every picture.
        const auto value = vorlik_render::text::parse_f32(*text);
        if (!value || std::isnan(*value)) return Error{"bad exposure " + *text};
        // Out-of-range numbers are no error: 50 becomes 20 and 0 becomes 0.05.
        o.exposure = std::clamp(*value, 0.05f, 20.0f);
    }
    return o;
}

vorlik_engine::Result<DisplayMode> parse_mode(const std::optional<std::string>& text) {
    if (!text) return DisplayMode::shaded;
    const std::string word = vorlik_render::text::lower_ascii(*text);
    if (word == "wireframe") return DisplayMode::wireframe;
    if (word == "shaded") return DisplayMode::shaded;
    if (word == "rendered") return DisplayMode::rendered;
    if (word == "xray" || word == "x-ray") return DisplayMode::xray;
    return Error{"unknown display mode " + word + " (shaded, rendered, wireframe or xray)"};
}

// Never fails: the text is split at each x, and the pieces that parse are gathered. "10x9000"
// gives 64 x 4096, while "800x600x2" has three numbers and falls back to the default.
std::pair<uint32_t, uint32_t> parse_size(const std::optional<std::string>& text) {
    constexpr std::pair<uint32_t, uint32_t> kDefault{1200, 900};
    if (!text) return kDefault;
    const std::string lower = vorlik_render::text::lower_ascii(*text);
    std::vector<uint32_t> numbers;
    size_t start = 0;
    // Start may equal the length, where substr still returns an empty piece; after the last piece
    // it goes one past and ends the loop.
    while (start <= lower.size()) {
        size_t x = lower.find('x', start);
        if (x == std::string::npos) x = lower.size();
        if (auto n = vorlik_render::text::parse_u32(vorlik_render::text::trim(std::string_view(lower).substr(start, x - start))))
            numbers.push_back(*n);
        start = x + 1;
    }
    if (numbers.size() != 2) return kDefault;
    return {std::clamp<uint32_t>(numbers[0], 64, 4096), std::clamp<uint32_t>(numbers[1], 64, 4096)};
}

Options::Lookup json_lookup(const nlohmann::json& arguments) {
    // Holds a reference, not a copy, of the arguments.
    return [&arguments](std::string_view key) -> std::optional<std::string> {
        if (!arguments.is_object()) return std::nullopt;
        const auto it = arguments.find(std::string(key));
        // A value of another type counts as not given: exposure as the number 2 leaves the
        // default, while the string "2" is read.
        if (it == arguments.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
}

}  // namespace vorlik::render
