// The sculpt engine's voxel solids: a sphere from shape parts, the remesh
// of a million-triangle sphere, a union of two 200k-triangle spheres, the
// relief of the million-triangle sphere and the wall-thickness search, on
// eight cores and on one (the argument is the thread count).

#include "sculpt/combinators.h"
#include "sculpt/command_handlers.h"
#include "sculpt/mesh_field.h"
#include "sculpt/relief.h"
#include "sculpt/sdf.h"
#include "sculpt/thickness.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

namespace {

using namespace vorlik_sculpt;

// A closed UV sphere of about 2 * rings * sides triangles.
mesh::Mesh uv_sphere(std::uint32_t rings, std::uint32_t sides, float r, Vec3 c) {
    std::vector<Vec3> p;
    std::vector<mesh::Triangle> t;
    // Vertex 0 is the lowest point and the rings climb from there, as the minus sign before
    // cos(th) shows; the top point is added last.
    p.push_back(c + Vec3(0, 0, -r));
    for (std::uint32_t i = 1; i < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            const float th = 3.14159265f * float(i) / float(rings), ph = 6.2831853f * float(j) / float(sides);
            p.push_back(c + Vec3(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), -r * std::cos(th)));
        }
    p.push_back(c + Vec3(0, 0, r));
    const std::uint32_t top = std::uint32_t(p.size() - 1);
    // Maps ring i, counted from 1, and side j to a vertex index, wrapping j so that the last
    // column joins the first. With 1000 sides, at(1, 1000) is 1, the same as at(1, 0).
    auto at = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * sides + j % sides; };
    // The bottom fan takes j + 1 before j and the top fan the reverse, so both caps and the strips
    // between them face outward.
    for (std::uint32_t j = 0; j < sides; ++j) t.push_back({0, at(1, j + 1), at(1, j)});
    for (std::uint32_t i = 1; i + 1 < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            t.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            t.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
        }
    for (std::uint32_t j = 0; j < sides; ++j) t.push_back({top, at(rings - 1, j), at(rings - 1, j + 1)});
    return mesh::Mesh(std::move(p), std::move(t));
}

const mesh::Mesh& million() {
    // Gives 2 * 1000 * 499 = 998,000 triangles on 499,002 vertices. It is built once and shared,
    // so the first benchmark to ask for it builds it, before its timed loop.
    static const mesh::Mesh m = uv_sphere(500, 1000, 10.0f, {});
    return m;
}

void BM_SphereFromParts(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    sdf::Part p;
    p.shape = sdf::Sphere{10.0f};
    // The field is made inside the loop, so its construction is timed together with the
    // extraction.
    for (auto _ : state) benchmark::DoNotOptimize(voxel::extract(voxel::SdfField({p}), 0.125f));
}
BENCHMARK(BM_SphereFromParts)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemeshMillion(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const mesh::Mesh& m = million();
    for (auto _ : state) benchmark::DoNotOptimize(voxel::remesh(m, 0.06f));
}
// Iterations(1) replaces the library's own choice of a repeat count, so the time shown is a single
// sample and varies more between runs than an average would.
BENCHMARK(BM_RemeshMillion)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_UnionTwoSpheres(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    // Each sphere has 2 * 448 * 223 = 199,808 triangles. The centres are 4 mm apart with radii of
    // 5 mm, so the solids overlap by 6 mm along x and the union has a real seam to resolve. Being
    // static, they are built once for both thread counts.
    static const mesh::Mesh a = uv_sphere(224, 448, 5.0f, {});
    static const mesh::Mesh b = uv_sphere(224, 448, 5.0f, {4, 0, 0});
    for (auto _ : state) {
        // The Csg takes ownership of both fields, so they are built anew on each pass and the time
        // covers turning the meshes into fields as well as the union.
        voxel::Csg f(std::make_unique<voxel::MeshField>(a, 0.05f, 0.15f), std::make_unique<voxel::MeshField>(b, 0.05f, 0.15f),
                     0.0f, sdf::BlendOp::Add);
        benchmark::DoNotOptimize(voxel::extract(f, 0.05f));
    }
}
BENCHMARK(BM_UnionTwoSpheres)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ReliefMillion(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    doc::Document d;
    d.add("ball", million());
    for (auto _ : state) {
        // The command gets a copy so that the loaded document stays as it was. The clock is not
        // stopped here, so copying counts towards the result.
        doc::Document copy = d;
        benchmark::DoNotOptimize(commands::run(copy, {{"command", "relief"}}));
    }
}
BENCHMARK(BM_ReliefMillion)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ThicknessMillionSamples(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    doc::Document d;
    d.add("ball", million());
    for (auto _ : state) {
        doc::Document copy = d;
        // A minimum of 25 is more than the ball's 20 mm diameter, so the search has to reach right
        // across it. The million samples asked for exceed the mesh's 499,002 vertices.
        benchmark::DoNotOptimize(
            commands::run(copy, {{"command", "thickness"}, {"samples", 1000000}, {"min", 25}, {"mask", true}}));
    }
}
BENCHMARK(BM_ThicknessMillionSamples)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The search alone on the million-triangle sphere and on a torus of the same
// size, every vertex tested: threads, then `min` in hundredths of a mm (25 mm
// crosses the whole ball; 0.6 mm is the command's default).
const mesh::Mesh& million_torus() {
    // Built once, with 500,000 vertices and 1,000,000 triangles. The tube is 6 mm through, so of
    // the two limits used on it, 0.6 mm is far below the wall and 25 mm far above.
    static const mesh::Mesh m = [] {
        std::vector<Vec3> p;
        std::vector<mesh::Triangle> t;
        const std::uint32_t rings = 1000, sides = 500;
        for (std::uint32_t i = 0; i < rings; ++i)
            for (std::uint32_t j = 0; j < sides; ++j) {
                const float u = 6.2831853f * float(i) / float(rings), v = 6.2831853f * float(j) / float(sides);
                const float r = 10.0f + 3.0f * std::cos(v);
                p.push_back(Vec3(r * std::cos(u), r * std::sin(u), 3.0f * std::sin(v)));
            }
        // Wraps both ways, so the strips past the last ring and the last side close onto the
        // first: at(1000, 500) is vertex 0.
        auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % rings) * sides + j % sides; };
        for (std::uint32_t i = 0; i < rings; ++i)
            for (std::uint32_t j = 0; j < sides; ++j) {
                t.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                t.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        return mesh::Mesh(std::move(p), std::move(t));
    }();
    return m;
}

void BM_ThinSpotsSphere(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const mesh::Mesh& m = million();
    // The second argument is divided by 100, so 2500 means 25 mm and 60 means 0.6 mm. The sample
    // count is above the vertex count, so it does not thin out the test.
    for (auto _ : state) benchmark::DoNotOptimize(analysis::thin_spots(m, 1000000, float(state.range(1)) / 100.0f));
}
BENCHMARK(BM_ThinSpotsSphere)->Args({8, 2500})->Args({1, 2500})->Args({8, 60})->Args({1, 60})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ThinSpotsTorus(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const mesh::Mesh& m = million_torus();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::thin_spots(m, 1000000, float(state.range(1)) / 100.0f));
}
// The same argument pairs as for the sphere, so the two shapes can be compared line by line.
BENCHMARK(BM_ThinSpotsTorus)->Args({8, 2500})->Args({1, 2500})->Args({8, 60})->Args({1, 60})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
