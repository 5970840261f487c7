// The studio environment: the light tent baked into a cube map and
// prefiltered for glossy reflection, once per renderer.
#pragma once

#include <array>
#include <vector>

#include "engine/result.h"
#include "render/renderer.h"

namespace vorlik_render::studio {

constexpr std::uint32_t SIZE = 512;   // level 0, pixels across a face
constexpr std::uint32_t LEVELS = 7;   // 512 down to 8

vorlik_engine::Result<Studio> bake(Device& device);

// Samples the baked cube at each direction and mip level through the
// renderer's sampler, as the Rendered-mode shaders do (times intensity 1).
vorlik_engine::Result<std::vector<std::array<float, 3>>> sample(Device& device, const Studio& studio,
                                                                const std::vector<std::array<float, 3>>& dirs,
                                                                float lod);

}  // namespace vorlik_render::studio
