#include "render/still.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "render/still_passes.h"

namespace vorlik_render::still {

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

// Makes the target again when it is missing or of another size.
vorlik_engine::Status ensure_target(const Renderer& renderer, std::uint32_t w, std::uint32_t h,
                                    std::optional<Target>& target) {
    if (!target || target->width != w || target->height != h) {
        target.reset();
        auto made = renderer.target(w, h);
        if (!made) return made.error();
        target = std::move(made.value());
    }
    return {};
}

// The view of a still's pass `pass`.
RenderView still_view(const camera::Camera& camera, const vorlik::render::Options& settings, std::uint32_t pass) {
    const std::uint32_t w = still_width(settings), h = still_height(settings);
    RenderView view;
    view.look = look_of(settings);
    // Stills light from more directions, with finer maps, than a viewport;
    // a small still's maps are no finer than its pixels (the power of two
    // at or above its longer side, from 256 to 1024).
    view.look.lights = 40;
    view.look.map_size = std::clamp<std::uint32_t>(std::bit_ceil(std::max(w, h)), 256, 1024);
    view.camera = camera;
    view.background = settings.background.colour;
    view.line_width = 2;
    view.mode = DisplayMode::Rendered;
    const PassOffset offset = pass_offset(pass, settings.passes, settings.jitter);
    view.look.jitter = offset.jitter;
    view.look.seed = offset.seed;
    return view;
}

}  // namespace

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
    if (settings.background.kind == BackgroundKind::transparent) unpremultiply(picture);
    return picture;
}

StillSequence::StillSequence(const Renderer& renderer, const Scene& scene, const vorlik::render::Options& settings)
    : renderer_(renderer), scene_(scene), settings_(settings) {}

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
    const vorlik_engine::Status drawn = renderer_.render(scene_, *target, still_view(camera, settings_, 0));
    auto before = take();
    if (!drawn) return drawn.error();
    drawn_ = next_;
    next_ = 1 - next_;
    return before;
}

vorlik_engine::Result<std::optional<std::vector<std::uint8_t>>> StillSequence::finish() { return take(); }

StillPairSequence::StillPairSequence(const Renderer& renderer, const Scene& scene,
                                     const vorlik::render::Options& settings)
    : renderer_(renderer), own_(renderer, scene, settings) {
    // Each pass of an averaged still is lit from its own directions, whose
    // maps the scene keeps one set at a time: those stills stay on one
    // context.
    if (std::max<std::uint32_t>(settings.passes, 1) > 1) return;
    drawer_ = renderer.device().drawer();
    if (!drawer_) return;
    drawer_->start([this] {
        arrays_ = std::make_unique<OwnVertexArrays>();
        return vorlik_engine::Status{};
    });
    if (drawer_->wait()) {
        other_.emplace(renderer, scene, settings);
        return;
    }
    // The context could not be taken up, or failed at once.
    if (arrays_) {
        drawer_->start([this] {
            arrays_.reset();
            return vorlik_engine::Status{};
        });
        drawer_->wait();
    }
    drawer_.reset();
}

StillPairSequence::~StillPairSequence() {
    if (!drawer_) return;
    drawer_->wait();
    // The second context's targets and vertex arrays are let go where they
    // were made.
    drawer_->start([this] {
        other_.reset();
        arrays_.reset();
        return vorlik_engine::Status{};
    });
    drawer_->wait();
}

void StillPairSequence::keep(std::deque<std::size_t>& drawn, Picture picture) {
    if (!picture || drawn.empty()) return;
    ready_[drawn.front()] = std::move(*picture);
    drawn.pop_front();
}

std::vector<std::vector<std::uint8_t>> StillPairSequence::ready_in_order() {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto it = ready_.begin(); it != ready_.end() && it->first == given_; it = ready_.erase(it)) {
        out.push_back(std::move(it->second));
        ++given_;
    }
    return out;
}

vorlik_engine::Status StillPairSequence::wait_other() {
    if (!drawer_) return {};
    if (auto waited = drawer_->wait(); !waited) return waited;
    if (!other_picture_) return other_picture_.error();
    Picture picture = std::move(other_picture_.value());
    other_picture_ = Picture{};
    keep(other_drawn_, std::move(picture));
    return {};
}

vorlik_engine::Result<std::vector<std::vector<std::uint8_t>>> StillPairSequence::draw(
    const camera::Camera& camera) {
    const std::size_t i = count_++;
    if (drawer_ && i % 2 == 1) {
        if (auto waited = wait_other(); !waited) return waited.error();
        if (!shared_ready_) {
            // What this context made for the scene so far (its occlusion
            // maps among them) is complete before the other reads it.
            renderer_.device().make_current();
            renderer_.device().finish();
            shared_ready_ = true;
        }
        other_drawn_.push_back(i);
        drawer_->start([this, camera] {
            auto picture = other_->draw(camera);
            if (picture)
                other_picture_ = std::move(picture.value());
            else
                other_picture_ = picture.error();
            return vorlik_engine::Status{};
        });
    } else {
        auto picture = own_.draw(camera);
        if (!picture) return picture.error();
        own_drawn_.push_back(i);
        keep(own_drawn_, std::move(picture.value()));
    }
    return ready_in_order();
}

vorlik_engine::Result<std::vector<std::vector<std::uint8_t>>> StillPairSequence::finish() {
    if (auto waited = wait_other(); !waited) return waited.error();
    if (drawer_ && !other_drawn_.empty())
        drawer_->start([this] {
            auto picture = other_->finish();
            if (picture)
                other_picture_ = std::move(picture.value());
            else
                other_picture_ = picture.error();
            return vorlik_engine::Status{};
        });
    auto last = own_.finish();
    const vorlik_engine::Status other = wait_other();
    if (!last) return last.error();
    if (!other) return other.error();
    keep(own_drawn_, std::move(last.value()));
    return ready_in_order();
}

}  // namespace vorlik_render::still
