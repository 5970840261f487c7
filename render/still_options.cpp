/*
 * Turns the user's words for background and quality into a Background or a number of passes; the
 * text is lowered first, so the matches need just one case.
 */
#include "render/still_options.h"

#include <algorithm>
#include <string>

#include "render/decimal_text.h"

namespace vorlik_render::still {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

vorlik_engine::Result<Background> parse_background(std::string_view text) {
    const std::string word = vorlik_render::text::lower_ascii(vorlik_render::text::trim(text));
    Background b;
    // Starts from pure white, not the struct's default off-white; the gradient and transparent
    // kinds keep it as their colour.
    b.colour = {1, 1, 1, 1};
    if (word == "white") return b;
    if (word == "gradient") {
        b.kind = BackgroundKind::gradient;
        b.top = {0.97f, 0.97f, 0.975f};
        b.bottom = {0.8f, 0.81f, 0.83f};
        return b;
    }
    if (word == "transparent" || word == "none") {
        b.kind = BackgroundKind::transparent;
        return b;
    }
    std::string_view hex = word;
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // The length test comes first, so the indexing below stays in range; #ff8000 gives 1, 128 /
    // 255 and 0, while the short form #fff is refused.
    if (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](char c) { return hexDigit(c) >= 0; })) {
        for (int channel = 0; channel < 3; ++channel)
            b.colour[channel] = float(hexDigit(hex[2 * channel]) * 16 + hexDigit(hex[2 * channel + 1])) / 255.0f;
        return b;
    }
    return vorlik_engine::Error{"unknown background " + std::string(text) +
                                " (white, gradient, transparent or #rrggbb)"};
}

std::optional<uint32_t> passes_for(std::string_view text) {
    const std::string word = vorlik_render::text::lower_ascii(text);
    if (word == "draft") return 1;
    if (word == "good") return 16;
    if (word == "best") return 48;
    const auto n = vorlik_render::text::parse_u32(word);
    if (!n) return std::nullopt;
    // A number out of range is held, not refused: 0 gives 1 and 1000 gives 256.
    return std::clamp<uint32_t>(*n, 1, 256);
}

}  // namespace vorlik_render::still
