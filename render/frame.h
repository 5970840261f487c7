// One frame of a scene drawn into a target: projection, the Frame, Style
// and Look blocks, the Rendered mode's occlusion maps, and the draws of
// each display mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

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
    // The occlusion maps are kept in the GPU cache for the next process
    // that draws the same piece with the same lights (stills; a viewport's
    // maps change with every edit and are only kept in memory).
    bool keep_maps = false;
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
    // Instances the picture shows small are drawn with their mesh's
    // coarse stand-in (GpuMesh::coarse); off, all at full detail.
    bool level_of_detail = true;
};

// Projection x view in single precision, depth 0 at the near plane.
std::array<float, 16> view_projection(const camera::Camera& camera, double aspect);

// The radius in pixels of a sphere of `radius` mm about `centre` as a
// picture `height` pixels tall drawn through `view_proj` shows it; none
// where the centre is not in front of the eye.
std::optional<double> seen_radius(const std::array<float, 16>& view_proj, std::uint32_t height,
                                  const std::array<double, 3>& centre, double radius);

// The detail each instance of `mesh` (placed by the column-major
// matrices) is drawn at in such a picture: true for the coarse stand-in,
// where its bounding sphere is seen at most COARSE_PIXELS in radius.
std::vector<bool> seen_small(const GpuMesh& mesh, const std::vector<InstanceU>& instances,
                             const std::array<float, 16>& view_proj, std::uint32_t height);

}  // namespace vorlik_render
