/*
 * Renders a still by drawing the scene once per pass, each time with its own jitter and light
 * seed, reading the pixels back and averaging them. Render settings reach the renderer through
 * look_of and then still_view, which overrides a few of them for stills. StillSequence does the
 * same work for a row of cameras but hands each picture back one call late, so the last draw must
 * be followed by finish. Turntable cameras are worked out beforehand, so that they can share one
 * framing.
 */
#include "render/still.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "render/still_passes.h"

namespace vorlik_render::still {

// The solid background colour is not part of the look; still_view passes it to the view
// separately.
LookSettings look_of(const vorlik::render::Options& s) {
    LookSettings look;
    look.metal = s.metal;
    look.gem = s.gem;
    look.jitter = s.jitter;
    look.kind = static_cast<std::uint32_t>(s.background.kind);
    look.top = s.background.top;
    look.bottom = s.background.bottom;
    look.exposure = s.exposure;
    look.env_turn = s.env_turn;
    look.shadow = s.shadow;
    look.gem_bounces = s.gem_bounces;
    look.dispersion = s.dispersion;
    look.lights = s.lights;
    look.map_size = s.map_size;
    look.seed = s.seed;
    look.reflection = s.reflection;
    look.ground = s.ground;
    look.highlight = s.highlight;
    look.overlays = s.overlays;
    return look;
}

// Two rounds are needed: the first fits each camera by itself and gathers the largest distance and
// extent and the mean target, the second gives those to all of them. Without any bounds nothing is
// fitted and the starting camera's framing carries through.
std::vector<camera::Camera> turntable_cameras(const Scene& scene, const camera::Camera& start, std::uint32_t frames,
                                              std::uint32_t width, std::uint32_t height, double margin) {
    const std::uint32_t n = std::max<std::uint32_t>(frames, 1);
    const std::optional<Box>& box = scene.mesh_bounds ? scene.mesh_bounds : scene.bounds;
    const double aspect = double(width) / double(std::max<std::uint32_t>(height, 1));
    std::vector<camera::Camera> cameras(n, start);
    double distance = 0, extent = 0;
    camera::Vec3 target{0, 0, 0};
    for (std::uint32_t i = 0; i < n; ++i) {
        camera::Camera& c = cameras[i];
        // The step divides by the frame count, so the last frame stops one step short of a full
        // turn: 4 frames from azimuth 0 give 0, 90, 180 and 270, and a loop does not show the
        // first view twice.
        c.azimuth = start.azimuth + double(i) * 360.0 / double(n);
        if (box) c.fit(box->min, box->max, aspect, margin);
        distance = std::max(distance, c.distance);
        extent = std::max(extent, c.extent);
        for (int k = 0; k < 3; ++k) target[k] += c.target[k] / double(n);
    }
    for (camera::Camera& c : cameras) {
        c.distance = distance;
        c.extent = extent;
        c.target = target;
    }
    return cameras;
}

vorlik_engine::Result<std::vector<std::uint8_t>> render_still(const Renderer& renderer, const Scene& scene,
                                                              const camera::Camera& camera,
                                                              const vorlik::render::Options& settings) {
    std::optional<Target> target;
    return render_still(renderer, scene, camera, settings, target);
}

namespace {

std::uint32_t still_width(const vorlik::render::Options& s) { return std::clamp<std::uint32_t>(s.width, 16, 8192); }
std::uint32_t still_height(const vorlik::render::Options& s) { return std::clamp<std::uint32_t>(s.height, 16, 8192); }

// The view of a still's pass `pass`.
RenderView still_view(const camera::Camera& camera, const vorlik::render::Options& settings, std::uint32_t pass) {
    const std::uint32_t w = still_width(settings), h = still_height(settings);
    RenderView view;
    view.look = look_of(settings);
    // Stills light from more directions, with finer maps, than a viewport;
    // a small still's maps are no finer than its pixels (the power of two
    // at or above its longer side, from 256 to 1024).
    view.look.lights = 40;
    // A 600 x 400 still gets 1024, a 300 x 200 one 512, and a 4096 wide one is held to 1024.
    view.look.map_size = std::clamp<std::uint32_t>(std::bit_ceil(std::max(w, h)), 256, 1024);
    view.look.keep_maps = true;
    view.camera = camera;
    view.background = settings.background.colour;
    view.line_width = 2;
    view.mode = DisplayMode::Rendered;
    // Replaces the jitter and seed that look_of copied; with a single pass the caller's jitter
    // stays but the seed becomes 0.
    const PassOffset offset = pass_offset(pass, settings.passes, settings.jitter);
    view.look.jitter = offset.jitter;
    view.look.seed = offset.seed;
    return view;
}

}  // namespace

vorlik_engine::Status ensure_target(const Renderer& renderer, std::uint32_t w, std::uint32_t h,
                                    std::optional<Target>& target) {
    if (!target || target->width != w || target->height != h) {
        // The old target is let go before the new one is made, so the optional is empty if that
        // fails.
        target.reset();
        auto made = renderer.target(w, h);
        if (!made) return made.error();
        target = std::move(made.value());
    }
    return {};
}

vorlik_engine::Result<std::vector<std::uint8_t>> render_still(const Renderer& renderer, const Scene& scene,
                                                              const camera::Camera& camera,
                                                              const vorlik::render::Options& settings,
                                                              std::optional<Target>& target) {
    const std::uint32_t w = still_width(settings), h = still_height(settings);
    if (auto made = ensure_target(renderer, w, h, target); !made) return made.error();
    const std::uint32_t passes = std::max<std::uint32_t>(settings.passes, 1);
    // One pass is its own mean: its picture is kept as read, without the
    // float sums (16 bytes a pixel of fresh memory).
    std::optional<PassAverage> sum;
    if (passes > 1) sum.emplace(std::size_t(w) * h * 4);
    std::vector<std::uint8_t> picture;
    for (std::uint32_t i = 0; i < passes; ++i) {
        if (auto drawn = renderer.render(scene, *target, still_view(camera, settings, i)); !drawn)
            return drawn.error();
        auto pixels = renderer.read_rgba(*target);
        if (!pixels) return pixels.error();
        if (sum)
            sum->add(pixels.value());
        else
            picture = std::move(pixels.value());
    }
    if (sum) picture = sum->mean(settings.passes);
    // Straight colour has to wait for the mean, because premultiplied passes average by coverage:
    // red 255 at alpha 255 and one empty pass give 128 at alpha 128, which divides back to 255.
    if (settings.background.kind == BackgroundKind::transparent) unpremultiply(picture);
    return picture;
}

StillSequence::StillSequence(const Renderer& renderer, const Scene& scene, const vorlik::render::Options& settings)
    : renderer_(renderer), scene_(scene), settings_(settings) {}

// At most one of ready_ and drawn_ is set, since draw calls this before it sets either. A ready_
// picture came from render_still and is already straight colour, so only the read-back branch
// unpremultiplies.
vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> StillSequence::take() {
    std::optional<std::vector<std::uint8_t>> out;
    if (ready_) {
        out = std::move(ready_);
        ready_.reset();
    } else if (drawn_) {
        auto pixels = renderer_.read_rgba(*targets_[*drawn_]);
        drawn_.reset();
        if (!pixels) return pixels.error();
        out = std::move(pixels.value());
        if (settings_.background.kind == BackgroundKind::transparent) unpremultiply(*out);
    }
    return out;
}

// For cameras A, B and C, the first call returns nothing, the second A's picture, the third B's,
// and finish gives C's.
vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> StillSequence::draw(const camera::Camera& camera) {
    std::optional<Target>& target = targets_[next_];
    if (std::max<std::uint32_t>(settings_.passes, 1) > 1) {
        // Passes are read back one by one to be averaged: nothing to
        // draw ahead of.
        auto before = take();
        if (!before) return before;
        auto picture = render_still(renderer_, scene_, camera, settings_, target);
        if (!picture) return picture.error();
        ready_ = std::move(picture.value());
        return before;
    }
    if (auto made = ensure_target(renderer_, still_width(settings_), still_height(settings_), target); !made)
        return made.error();
    // The status is looked at only after take, so that this still is already drawn when the
    // read-back of the one before begins. That one sits in the other target, because next_
    // switched after it was drawn.
    const vorlik_engine::Status drawn = renderer_.render(scene_, *target, still_view(camera, settings_, 0));
    auto before = take();
    if (!drawn) return drawn.error();
    drawn_ = next_;
    next_ = 1 - next_;
    return before;
}

vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> StillSequence::finish() { return take(); }

}  // namespace vorlik_render::still
