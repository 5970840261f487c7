// A Rendered-mode still: several passes of one camera, each sampling its
// own place inside the pixels and lighting the piece from its own turned
// set of directions, averaged into one picture.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "engine/result.h"
#include <optional>

#include "render/camera.h"
#include "render/frame.h"
#include "render/options.h"
#include "render/pipelines.h"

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

// Stills of one size drawn one after another as StillSequence draws them,
// every other one on a second context sharing the device's objects, on a
// thread of its own: llvmpipe sets up each draw's vertices on the thread
// that issues it, so one thread issuing every draw bounds the frames.
// Pictures come back in the order their stills were drawn, each the one
// render_still gives. Where no second context can be made, or stills are
// averaged from several passes (each pass lit from its own directions),
// every still is drawn on the device's own context.
class StillPairSequence {
public:
    StillPairSequence(const Renderer& renderer, const Scene& scene, const vorlik::render::Options& settings);
    ~StillPairSequence();
    StillPairSequence(const StillPairSequence&) = delete;
    StillPairSequence& operator=(const StillPairSequence&) = delete;

    // Draws the still of this camera; the pictures of stills drawn before
    // it that are ready, in order (none or more).
    vorlik_engine::Result<std::vector<std::vector<std::uint8_t>>> draw(const camera::Camera& camera);
    // The pictures of every still drawn and not yet given, in order.
    vorlik_engine::Result<std::vector<std::vector<std::uint8_t>>> finish();

    // Whether stills are drawn on two contexts.
    bool paired() const { return drawer_ != nullptr; }

private:
    using Picture = std::optional<std::vector<std::uint8_t>>;
    // Waits for the second context's job; keeps its picture.
    vorlik_engine::Status wait_other();
    void keep(std::deque<std::size_t>& drawn, Picture picture);
    std::vector<std::vector<std::uint8_t>> ready_in_order();

    const Renderer& renderer_;
    StillSequence own_;
    std::optional<StillSequence> other_;  // used on the second context's thread only
    std::unique_ptr<Device::Drawer> drawer_;
    std::unique_ptr<OwnVertexArrays> arrays_;  // the second context's, made and let go there
    vorlik_engine::Result<Picture> other_picture_ = Picture{};
    bool shared_ready_ = false;  // the device's work so far finished for the second context
    std::size_t count_ = 0;      // stills drawn
    std::size_t given_ = 0;      // pictures given
    std::deque<std::size_t> own_drawn_, other_drawn_;  // stills drawn on each context, not read back
    std::map<std::size_t, std::vector<std::uint8_t>> ready_;
};

// One camera per frame, turned about the piece from the starting camera
// (at least one), all with one distance, extent and target so the piece
// keeps its size and centre through the turn.
std::vector<camera::Camera> turntable_cameras(const Scene& scene, const camera::Camera& start, std::uint32_t frames,
                                              std::uint32_t width, std::uint32_t height, double margin);

// The Rendered mode's look as the render settings give it.
LookSettings look_of(const vorlik::render::Options& settings);

}  // namespace vorlik_render::still
