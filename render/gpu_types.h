// The records the scene feeds to the shaders, byte for byte as the
// shaders read them.
#pragma once

#include <array>
#include <cstdint>

namespace vorlik_render {

// One drawn instance (vertex buffer 2, stepped per instance).
struct InstanceU {
    std::array<float, 16> matrix{};     // model matrix, column-major
    std::array<float, 4> mat_color{};   // the part's colour, linear RGBA
    std::uint32_t slot = 0;             // the object's state slot
    std::uint32_t material = 0;         // 0 metal, 1 stone, 2 other
    std::uint32_t zero0 = 0, zero1 = 0;
    std::uint32_t preset = 0;           // metal or gem table row
    std::uint32_t facet_header = 0;     // index of the facet-set header in "gem facets"
    std::uint32_t facet_count = 0;      // facet planes of the set
    std::uint32_t zero2 = 0;
};
static_assert(sizeof(InstanceU) == 112);

// One object slot of the "states" buffer.
struct StateU {
    std::array<float, 4> color{};
    std::uint32_t flags = 0;
    std::uint32_t p0 = 0, p1 = 0, p2 = 0;
};
static_assert(sizeof(StateU) == 32);

namespace flags {
constexpr std::uint32_t SELECTED = 1, PREVIEW = 2, HIDDEN = 4, HOVER = 8, LOCKED = 16;
}
constexpr std::uint32_t GRID_BASE = 0xFFFFFF00u;

// Uniform blocks (std140, identical to the layouts the shaders declare).
struct FrameU {
    std::array<float, 16> view_proj{};
    std::array<float, 16> preview{};
    std::array<float, 4> eye_ortho{};
    std::array<float, 4> dir_mode{};
    std::array<float, 4> viewport{};
};
static_assert(sizeof(FrameU) == 176);

struct StyleU {
    std::array<float, 4> grid_minor{0, 0, 0, 0.055f};
    std::array<float, 4> grid_major{0, 0, 0, 0.13f};
    std::array<float, 4> ink{0.078f, 0.078f, 0.075f, 1};
    std::array<float, 4> select{0.17f, 0.52f, 0.86f, 1};
    std::array<float, 4> hover{0.45f, 0.67f, 0.89f, 1};
};
static_assert(sizeof(StyleU) == 80);

struct LookU {
    std::array<float, 16> env_rot{};
    std::array<float, 4> bg_top{};
    std::array<float, 4> bg_bottom{};
    std::array<float, 4> params{};
    std::array<float, 4> options{};
    std::array<float, 4> jitter{};
    std::array<float, 4> reflect{};
};
static_assert(sizeof(LookU) == 160);

constexpr std::uint32_t MAX_DIRS = 64;

struct ShadowU {
    std::uint32_t count = 0;
    float size = 0, ground = 0, radius = 0;
    std::array<float, 4> center{};
    std::array<float, 4> metal{};
    std::array<float, 4> range{};
    std::array<std::array<float, 16>, MAX_DIRS> mats{};
    std::array<std::array<float, 4>, MAX_DIRS> dirs{};
};
static_assert(sizeof(ShadowU) == 5184);

}  // namespace vorlik_render
