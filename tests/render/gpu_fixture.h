// One renderer for every GPU test of the process: its studio bake takes
// seconds on a software GPU. Tests skip with the reason when the machine
// has no EGL device.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/frame.h"
#include "render/passes.h"
#include "render/pipelines.h"
#include "render/renderer.h"

namespace vorlik_render::testing {

struct SharedGpu {
    std::unique_ptr<Renderer> renderer;
    std::string reason;
};

inline SharedGpu& shared_gpu() {
    static SharedGpu gpu = [] {
        SharedGpu g;
        auto r = Renderer::headless();
        if (r.ok())
            g.renderer = std::make_unique<Renderer>(std::move(r.value()));
        else
            g.reason = r.error().message;
        return g;
    }();
    return gpu;
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!shared_gpu().renderer) GTEST_SKIP() << "no GPU here: " << shared_gpu().reason;
        renderer = shared_gpu().renderer.get();
    }
    Renderer* renderer = nullptr;
};

// The Rendered mode's gradient backdrop (`top` above, `bottom` below) drawn
// over a target cleared green, through the whole chain (clip control,
// multisampling, the resolving blit and read-back). The renderer is
// prepared for the backdrop after the pass has begun, as a frame's first
// use of a program would. The pixels, top row first; empty, with a test
// failure, when a step failed.
inline std::vector<std::uint8_t> draw_backdrop(const Renderer& r, std::uint32_t width, std::uint32_t height,
                                               std::array<float, 4> top, std::array<float, 4> bottom) {
    auto t = r.target(width, height);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
    if (!t.ok()) return {};
    const Target& target = t.value();
    FrameU frame{};
    frame.viewport = {float(width), float(height), 2, 0};
    write_buffer(target.uniforms.frame, &frame, sizeof frame);
    LookU look{};
    look.bg_top = top;
    look.bg_bottom = bottom;
    write_buffer(target.uniforms.look, &look, sizeof look);
    begin_pass(target, {0, 1, 0, 1});
    RenderView gradient;
    gradient.mode = DisplayMode::Rendered;
    gradient.look.kind = 1;
    const auto prepared = r.prepare(gradient);
    EXPECT_TRUE(prepared.ok()) << (prepared.ok() ? "" : prepared.error().message);
    if (!prepared.ok()) return {};
    const GpuHandle states = r.states_buffer(1);
    bind_globals(target, states, r.state_texels(states), false);
    bind_lighting(r, target, nullptr, nullptr, nullptr);
    use_pipeline(r.pipelines(), r.pipelines().background);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    resolve(r.pipelines(), target);
    const auto drawn = r.device().check("drawing the backdrop");
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().message);
    if (!drawn.ok()) return {};
    auto px = r.read_rgba(target);
    EXPECT_TRUE(px.ok()) << (px.ok() ? "" : px.error().message);
    return px.ok() ? px.value() : std::vector<std::uint8_t>{};
}

}  // namespace vorlik_render::testing
