// One frame of a scene drawn into a target: projection, the Frame, Style
// and Look blocks, the Rendered mode's occlusion maps, and the draws of
// each display mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "render/camera.h"
#include "render/renderer.h"

namespace vorlik_render {

enum class DisplayMode : std::uint32_t { Wireframe = 0, Shaded = 1, Rendered = 2, Xray = 3 };

// The Rendered mode's settings, as the render options carry them.
struct LookSettings {
    std::optional<std::uint32_t> metal;  // metal-table row for the main metal
    std::optional<std::uint32_t> gem;    // gem-table row for every stone
    std::array<float, 2> jitter{0, 0};   // pixels
    std::uint32_t kind = 0;              // background: 0 solid, 1 gradient, 2 transparent
    std::array<float, 3> top{0, 0, 0}, bottom{0, 0, 0};
    float exposure = 1.15f;
    float env_turn = 0;
    float shadow = 0.75f;
    std::uint32_t gem_bounces = 8;
    float dispersion = 1.4f;
    std::uint32_t lights = 32;
    std::uint32_t map_size = 512;
    std::uint32_t seed = 0;
    float reflection = 0.22f;
    bool ground = true;
    bool highlight = false;
    bool overlays = false;
};

struct RenderView {
    LookSettings look;
    camera::Camera camera;
    std::array<float, 4> background{0.965f, 0.965f, 0.97f, 1};
    StyleU style;
    std::array<double, 16> preview{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::optional<PrimSet> grid;
    float line_width = 2;
    DisplayMode mode = DisplayMode::Shaded;
};

// Projection x view in single precision, depth 0 at the near plane.
std::array<float, 16> view_projection(const camera::Camera& camera, double aspect);

}  // namespace vorlik_render
