// Writing a large mesh model as .3dm: 200 meshes of 20,000 triangles (the
// grid of bench/compare-threedm, with double-precision vertices as rhino3dm
// makes them), in memory, on one
// thread and on eight; and reading it back. The file's size is reported so
// a faster compression that bloats the file shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace {

std::unique_ptr<gw::MeshRecord> gridMesh(double offset) {
    auto m = std::make_unique<gw::MeshRecord>();
    constexpr int n = 100;  // 100 x 100 squares, two triangles each
    std::vector<gw::Point3> exact;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            exact.emplace_back(i * 0.1 + offset, j * 0.1, std::sin(i * 0.2) * std::cos(j * 0.2));
            m->addVertex(exact.back());
        }
    m->doubleVertices = std::move(exact);  // as rhino3dm keeps them
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * (n + 1) + j, b = a + n + 1;
            m->addTriangle(a, b, b + 1);
            m->addTriangle(a, b + 1, a + 1);
        }
    return m;
}

const gw::Model3dm& meshModel() {
    static const std::unique_ptr<gw::Model3dm> model = [] {
        auto m = std::make_unique<gw::Model3dm>();
        for (int k = 0; k < 200; ++k) m->addObject(gridMesh(k * 11.0), gw::ObjectAttributes{}, true);
        return m;
    }();
    return *model;
}

// Writes `model` to memory once per iteration and reports the file's size.
void timeWrites(benchmark::State& state, const gw::Model3dm& model) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    for (auto _ : state) {
        bytes.clear();
        if (!gw::write3dm(model, bytes, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_Write3dmMeshes(benchmark::State& state) {
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(0)));
    const gw::Model3dm& model = meshModel();
    timeWrites(state, model);
}
BENCHMARK(BM_Write3dmMeshes)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One large mesh, as a build's production mesh: its vertex and normal
// arrays are single buffers of megabytes, deflated in pieces on all
// threads. Args: grid squares per side (250 000 vertices at 500, the pavé
// example's production mesh has 444 470), threads.
void BM_Write3dmOneLargeMesh(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(1)));
    gw::Model3dm model;
    {
        auto m = std::make_unique<gw::MeshRecord>();
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) m->addVertex({i * 0.02, j * 0.02, 0.3 * std::sin(i * 0.05) * std::cos(j * 0.07)});
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int a = i * (n + 1) + j, b = a + n + 1;
                m->addTriangle(a, b, b + 1);
                m->addTriangle(a, b + 1, a + 1);
            }
        m->computeVertexNormals();
        model.addObject(std::move(m), gw::ObjectAttributes{}, true);
    }
    timeWrites(state, model);
}
BENCHMARK(BM_Write3dmOneLargeMesh)
    ->ArgsProduct({{200, 500, 700}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_Read3dmMeshes(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!gw::write3dm(meshModel(), bytes, error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        gw::Model3dm back;
        if (!gw::read3dm(bytes, back, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(back.objectCount());
    }
}
BENCHMARK(BM_Read3dmMeshes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
