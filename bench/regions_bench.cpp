/*
 * Times region operations on one shape, a plate with three round holes: building a cell mask and a
 * boundary index, querying that index, offsetting inwards and finding islands. Each benchmark
 * makes its own plate before the timing loop, so the offset and difference that shape it are not
 * counted.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace {

gw::Loop2 circle(double cx, double cy, double r, int n, bool ccw) {
    gw::Loop2 loop;
    for (int i = 0; i < n; ++i) {
        // The last point stops one step short of a full turn, so the first is not repeated; a
        // negative angle walks the circle clockwise.
        const double a = (ccw ? 2 : -2) * std::numbers::pi * i / n;
        loop.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return loop;
}

// A 40 x 20 mm plate with rounded corners and three round holes: the size
// of a large pendant face.
gw::Region plate() {
    // Inset by 1 on each side, so the round offset of 1 brings it out to 40 x 20 with corners of
    // radius 1.
    const gw::Region core{{{{1, 1}, {39, 1}, {39, 19}, {1, 19}}}};
    const gw::Region rounded = gw::offsetRegion(core, 1, "round");
    const gw::Region holes = gw::regionFromPaths(
        {circle(10, 10, 4, 256, true), circle(20, 10, 3, 256, true), circle(30, 10, 4, 256, true)}, false);
    return gw::differenceRegions(rounded, holes);
}

void BM_RegionMaskPlate(benchmark::State& state) {
    const gw::Region region = plate();
    // Kept outside the loop: later rounds rebuild a filled mask, and the cell count is read after
    // timing.
    gw::RegionMask mask;
    for (auto _ : state) {
        mask.build(region, 0.02);
        benchmark::DoNotOptimize(mask.cells.data());
    }
    state.counters["cells"] = double(mask.cells.size());
}
BENCHMARK(BM_RegionMaskPlate)->Unit(benchmark::kMillisecond);

void BM_BoundaryIndexPlate(benchmark::State& state) {
    const gw::Region region = plate();
    gw::BoundaryIndex index;
    for (auto _ : state) {
        index.build(region, 0.25);
        benchmark::DoNotOptimize(index.cells.data());
    }
}
BENCHMARK(BM_BoundaryIndexPlate)->Unit(benchmark::kMillisecond);

void BM_BoundaryDistanceQueries(benchmark::State& state) {
    const gw::Region region = plate();
    gw::BoundaryIndex index;
    index.build(region, 0.25);
    double sum = 0;
    for (auto _ : state) {
        // Points run along the plate's diagonal, from (0, 0) to (39.96, 19.98).
        for (int i = 0; i < 1000; ++i) sum += index.distance(0.04 * i, 0.02 * i, 0.5);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BoundaryDistanceQueries);

void BM_RegionOffsetPlate(benchmark::State& state) {
    const gw::Region region = plate();
    // A negative distance shrinks the material: the outline becomes about 39.4 x 19.4 and a hole
    // of radius 4 grows to about 4.3.
    for (auto _ : state) benchmark::DoNotOptimize(gw::offsetRegion(region, -0.3, "round"));
}
BENCHMARK(BM_RegionOffsetPlate)->Unit(benchmark::kMillisecond);

void BM_IslandsPlate(benchmark::State& state) {
    const gw::Region region = plate();
    for (auto _ : state) benchmark::DoNotOptimize(gw::islands(region));
}
BENCHMARK(BM_IslandsPlate)->Unit(benchmark::kMillisecond);

}  // namespace
