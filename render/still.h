// A Rendered-mode still: several passes of one camera, each sampling its
// own place inside the pixels and lighting the piece from its own turned
// set of directions, averaged into one picture.
#pragma once

#include <array>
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

// Makes `target` again when it is missing or of another size than w x h.
vorlik_engine::Status ensure_target(const Renderer& renderer, std::uint32_t w, std::uint32_t h,
                                    std::optional<Target>& target);

// Stills of one size drawn one after another (a turntable's frames), each
// drawn before the one ahead of it is read back: a target's read-back
// waits for all drawing so far, so the next still's first passes (whose
// vertices llvmpipe sets up on this thread) are drawn while the rasteriser
// threads still shade the one before. Two targets are used in turn. Each
// picture is the one render_still gives.
class StillSequence {
public:
    StillSequence(const Renderer& renderer, const Scene& scene, const vorlik::render::Options& settings);

    // Draws the still of this camera; the picture of the still drawn
    // before it, when there is one.
    vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> draw(const camera::Camera& camera);
    // The picture of the last still drawn, when one is waiting.
    vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> finish();

private:
    vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> take();

    const Renderer& renderer_;
    const Scene& scene_;
    vorlik::render::Options settings_;
    std::array<std::optional<Target>, 2> targets_;
    std::size_t next_ = 0;                           // the target the next still is drawn into
    std::optional<std::size_t> drawn_;               // a target drawn and not read back yet
    std::optional<std::vector<std::uint8_t>> ready_;  // or a picture already read
};

// One camera per frame, turned about the piece from the starting camera
// (at least one), all with one distance, extent and target so the piece
// keeps its size and centre through the turn.
std::vector<camera::Camera> turntable_cameras(const Scene& scene, const camera::Camera& start, std::uint32_t frames,
                                              std::uint32_t width, std::uint32_t height, double margin);

// The Rendered mode's look as the render settings give it.
LookSettings look_of(const vorlik::render::Options& settings);

}  // namespace vorlik_render::still
