// Pipes: a closed ring tube of radius 0.9 round a circle of radius 9.55 (67
// circles lofted), and its conversion back to meshed breps, which meshes
// the tube at the standard density. One core: run under `taskset -c 0`.
#include <benchmark/benchmark.h>

#include "kernel/base/plane.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/sweeps.h"

namespace {

using namespace gw;

kernel::Shape ringPath() { return kernel::fromGeometry(ArcCurve(Circle(Plane(), 9.55))); }

void BM_KernelClosedPipe(benchmark::State& state) {
    const kernel::Shape path = ringPath();
    for (auto _ : state) benchmark::DoNotOptimize(kernel::pipe(path, 0.9, 0.9, false));
}
BENCHMARK(BM_KernelClosedPipe)->Unit(benchmark::kMillisecond);

void BM_KernelClosedPipeToBreps(benchmark::State& state) {
    const kernel::Shape path = ringPath();
    size_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh tube each round: the mesh is kept on the shape once made.
        const kernel::Shape tube = kernel::pipe(path, 0.9, 0.9, false);
        state.ResumeTiming();
        const auto breps = kernel::toBreps(tube);
        triangles = 0;
        for (const auto& b : breps)
            for (const BrepFace& f : b->faces)
                if (f.renderMesh) triangles += f.renderMesh->faceCount();
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_KernelClosedPipeToBreps)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
