// A Rendered-mode still: several passes of one camera, each sampling its
// own place inside the pixels and lighting the piece from its own turned
// set of directions, averaged into one picture.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/result.h"
#include <optional>

#include "render/camera.h"
#include "render/frame.h"
#include "render/options.h"

namespace vorlik_render::still {

// The picture as width x height x 4 bytes, RGBA, rows from the top; the
// size is the settings' own, each side held to 16..8192.
vorlik_engine::Result<std::vector<std::uint8_t>> render_still(const Renderer& renderer, const Scene& scene,
                                                              const camera::Camera& camera,
                                                              const vorlik::render::Options& settings);
// The same drawn into `target`, which is made (again) when it is missing
// or of another size: frames of one size share their picture buffers.
vorlik_engine::Result<std::vector<std::uint8_t>> render_still(const Renderer& renderer, const Scene& scene,
                                                              const camera::Camera& camera,
                                                              const vorlik::render::Options& settings,
                                                              std::optional<Target>& target);

// One camera per frame, turned about the piece from the starting camera
// (at least one), all with one distance, extent and target so the piece
// keeps its size and centre through the turn.
std::vector<camera::Camera> turntable_cameras(const Scene& scene, const camera::Camera& start, std::uint32_t frames,
                                              std::uint32_t width, std::uint32_t height, double margin);

// The Rendered mode's look as the render settings give it.
LookSettings look_of(const vorlik::render::Options& settings);

}  // namespace vorlik_render::still
