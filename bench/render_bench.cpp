// The renderer on the machine's GPU (llvmpipe on CI, with two threads as
// the figures are quoted unless LP_NUM_THREADS is set): making a renderer,
// whose studio bake dominates, and shaded and Rendered-mode frames of a
// million triangles read back.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "render/frame.h"

namespace {

using namespace vorlik_render;

const bool threads_set = [] { return setenv("LP_NUM_THREADS", "2", 0) == 0; }();

Renderer& shared() {
    static Renderer r = [] {
        auto made = Renderer::headless();
        if (!made.ok()) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            std::exit(1);
        }
        return std::move(made.value());
    }();
    return r;
}

// A UV sphere of radius 10 with rings x segments x 2 triangles.
vorlik_engine::MeshData sphere(int rings, int segments) {
    vorlik_engine::MeshData m;
    for (int i = 0; i <= rings; ++i) {
        const double th = M_PI * i / rings;
        for (int j = 0; j <= segments; ++j) {
            const double ph = 2 * M_PI * j / segments;
            const float x = float(std::sin(th) * std::cos(ph)), y = float(std::sin(th) * std::sin(ph)),
                        z = float(std::cos(th));
            m.positions.insert(m.positions.end(), {10 * x, 10 * y, 10 * z});
            m.normals.insert(m.normals.end(), {x, y, z});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = i * (segments + 1) + j, b = a + 1, c = a + segments + 1, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    m.min = {-10, -10, -10};
    m.max = {10, 10, 10};
    return m;
}

void BM_RendererCreation(benchmark::State& state) {
    for (auto _ : state) {
        auto r = Renderer::headless();
        if (!r.ok()) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RendererCreation)->Unit(benchmark::kMillisecond)->Iterations(2);

// A scene of one gold metal object drawing `mesh`, a sphere of radius 10.
Scene metalSphereScene(Renderer& r, const vorlik_engine::MeshData& mesh) {
    vorlik_engine::SceneObject o;
    o.kind = 4;
    o.colour = {1, 0.75f, 0.38f, 1};
    o.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    o.bounds = {-10, -10, -10, 10, 10, 10};
    o.parts.push_back({"sphere", o.colour, vorlik_engine::MaterialKind::Metal});
    return r.update_scene(std::nullopt, {o}, [&](const std::string&) { return mesh; });
}

void BM_ShadedFrameMillionTriangles(benchmark::State& state) {
    Renderer& r = shared();
    const auto mesh = sphere(500, 1000);  // 1,000,000 triangles
    const Scene scene = metalSphereScene(r, mesh);
    auto target = r.target(1200, 900);
    RenderView view;
    view.mode = DisplayMode::Shaded;
    view.camera.distance = 60;
    view.camera.elevation = 30;
    for (auto _ : state) {
        auto st = r.render(scene, target.value(), view);
        auto px = r.read_rgba(target.value());
        if (!st.ok() || !px.ok()) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(px);
    }
    state.counters["triangles"] = double(mesh.indices.size() / 3);
}
BENCHMARK(BM_ShadedFrameMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(5);

// A Rendered-mode frame of a million tiny triangles read back, at several
// sizes, with metal shaded per sample from kept attributes (1) or as it is
// drawn (0); the occlusion maps are made before timing.
void BM_RenderedFrameMillionTriangles(benchmark::State& state) {
    Renderer& r = shared();
    const auto mesh = sphere(500, 1000);
    const Scene scene = metalSphereScene(r, mesh);
    auto target = r.target(std::uint32_t(state.range(0)), std::uint32_t(state.range(0)) * 3 / 4);
    target.value().deferred_metal = state.range(1) == 1;
    RenderView view;
    view.mode = DisplayMode::Rendered;
    view.look.lights = 40;
    view.look.map_size = 1024;
    view.camera.distance = 60;
    view.camera.elevation = 30;
    if (!r.render(scene, target.value(), view).ok()) state.SkipWithError("render failed");
    for (auto _ : state) {
        auto st = r.render(scene, target.value(), view);
        auto px = r.read_rgba(target.value());
        if (!st.ok() || !px.ok()) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(px);
    }
}
BENCHMARK(BM_RenderedFrameMillionTriangles)
    ->ArgsProduct({{400, 800, 1200}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
