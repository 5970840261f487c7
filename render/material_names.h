// The names by which users pick a metal or a gem: table keys and their
// everyday aliases, mapped to the rows of the renderer's material tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorlik_render::materials {

// Row of the metal (14 rows) or gem (18 rows) table for a key or alias.
// Blanks round the text are dropped, case is ignored, and blanks and '-'
// inside read as '_' ("Rose-Gold" is rose_gold).
std::optional<uint32_t> metal_index(std::string_view text);
std::optional<uint32_t> gem_index(std::string_view text);

// The table keys in row order, as messages list them.
std::span<const std::string_view> metal_keys();
std::span<const std::string_view> gem_keys();

}  // namespace vorlik_render::materials
