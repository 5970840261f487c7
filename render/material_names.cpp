/*
 * Turns what a user types for a metal or gem into a table row. The text is normalised once,
 * compared with the keys, whose array position is the row, and then with the aliases, which carry
 * their row as a number. A miss comes back as an empty optional.
 */
#include "render/material_names.h"

#include <string>

#include "render/decimal_text.h"

namespace vorlik_render::materials {
namespace {

// The order must match METALS in render/materials.cpp, because a position found here is used as a
// row there.
constexpr std::string_view kMetalKeys[] = {
    "24k_yellow", "22k_yellow", "18k_yellow", "18k_white",  "18k_rose",   "14k_yellow",    "14k_white",
    "14k_rose",   "10k_yellow", "10k_white",  "silver_925", "platinum_950", "palladium_950", "brass",
};

constexpr std::string_view kGemKeys[] = {
    "diamond",  "moissanite", "cz",      "white_sapphire", "ruby",       "sapphire",
    "pink_sapphire", "yellow_sapphire", "emerald", "tsavorite", "amethyst", "citrine",
    "blue_topaz", "aquamarine", "peridot", "morganite", "garnet", "tanzanite",
};

struct Alias {
    std::string_view name;
    uint32_t row;
};

// Rows count from zero into kMetalKeys: "gold" is 2, 18k_yellow. Inserting a key before an aliased
// one means renumbering here.
constexpr Alias kMetalAliases[] = {
    {"gold", 2},      {"yellow", 2},    {"yellow_gold", 2},   {"white", 3},          {"white_gold", 3},
    {"rose", 4},      {"rose_gold", 4}, {"pink_gold", 4},     {"silver", 10},        {"sterling", 10},
    {"sterling_silver", 10}, {"platinum", 11}, {"palladium", 12},
};

constexpr Alias kGemAliases[] = {
    {"cubic_zirconia", 2},
    {"blue_sapphire", 5},
    {"topaz", 12},
};

// Trimming comes first, so that blanks at the ends do not turn into underscores.
std::string normalName(std::string_view text) {
    std::string name = vorlik_render::text::lower_ascii(vorlik_render::text::trim(text));
    for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
    return name;
}

template <size_t K, size_t A>
std::optional<uint32_t> lookup(std::string_view text, const std::string_view (&keys)[K], const Alias (&aliases)[A]) {
    const std::string name = normalName(text);
    for (uint32_t row = 0; row < K; ++row)
        if (keys[row] == name) return row;
    for (const Alias& a : aliases)
        if (a.name == name) return a.row;
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> metal_index(std::string_view text) { return lookup(text, kMetalKeys, kMetalAliases); }
std::optional<uint32_t> gem_index(std::string_view text) { return lookup(text, kGemKeys, kGemAliases); }
std::span<const std::string_view> metal_keys() { return kMetalKeys; }
std::span<const std::string_view> gem_keys() { return kGemKeys; }

}  // namespace vorlik_render::materials
