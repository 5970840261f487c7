// The renderer's optical data: the metal and gem tables, the nearest row
// to a display colour, and the materials block the Rendered-mode shaders
// read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "render/material_names.h"  // the names users pick rows by

namespace vorlik_render::materials {

struct Metal {
    const char* key;
    const char* name;
    std::array<float, 3> f0;         // reflectance at normal incidence
    std::array<float, 3> edge_tint;  // reflectance towards grazing angles
    float roughness;                 // picks the environment's mip level
    std::array<float, 3> viewport;   // the display colour that names the alloy in a scene
};

struct Gem {
    const char* key;
    const char* name;
    std::array<float, 3> body;  // transmission per unit of stone width
    float ior;
    float dispersion;
    std::array<float, 3> viewport;
};

constexpr std::size_t METAL_COUNT = 14;
constexpr std::size_t GEM_COUNT = 18;
constexpr std::size_t MATERIALS_BYTES = 1536;

const std::array<Metal, METAL_COUNT>& metals();
const std::array<Gem, GEM_COUNT>& gems();

// The row whose viewport colour is nearest; ties keep the lower row.
std::uint32_t metal_for_color(const std::array<float, 3>& rgb);
std::uint32_t gem_for_color(const std::array<float, 3>& rgb);

// 16 metal entries of 48 bytes (n, k with roughness, f0), then 24 gem
// entries of 32 bytes (absorption, optics); unused entries are zero.
std::vector<std::uint8_t> materials_table();

}  // namespace vorlik_render::materials

namespace vorlik_render::lighting {

// 2 to 64 unit directions over the whole sphere, the first straight down
// onto the piece (0, 0, 1); successive seeds rotate and shift the pattern.
std::vector<std::array<double, 3>> directions(std::uint32_t count, std::uint32_t seed);

// World to occlusion-map clip space (column-major): a parallel view from
// 3 radius along the direction, 3.2 radius across and 6 radius deep.
std::array<double, 16> map_matrix(const std::array<double, 3>& direction, const std::array<double, 3>& centre,
                                  double radius);

}  // namespace vorlik_render::lighting
