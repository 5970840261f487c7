// One renderer for every GPU test of the process: its studio bake takes
// seconds on a software GPU. Tests skip with the reason when the machine
// has no EGL device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace vorlik_render::testing
