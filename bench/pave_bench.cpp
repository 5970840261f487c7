// Pavé layout of a lettering face: stones of 1.0 to 1.5 mm over a word set
// in a bold font about 30 × 15 mm, in the rows and the packed layouts.
#include <benchmark/benchmark.h>

#include "kernel/pave/pave_layout.h"
#include "kernel/regions/lettering.h"

namespace {

gw::Region letteringFace(double height) {
    return gw::textOutline("OM", "DejaVu Sans Bold", height, 0.5, 1, "center", 0, 0).region;
}

void runLayout(benchmark::State& state, const std::string& layout, double height) {
    const gw::Region face = letteringFace(height);
    gw::PaveParams p;
    p.size = 1.5;
    p.fillSizes = {1.25, 1.0};
    p.layout = layout;
    std::size_t stones = 0;
    for (auto _ : state) {
        gw::PaveResult r = gw::paveRegion(face, p);
        stones = r.stones.size();
        benchmark::DoNotOptimize(r);
    }
    double x0, y0, x1, y1;
    face.bounds(x0, y0, x1, y1);
    state.counters["stones"] = static_cast<double>(stones);
    state.counters["width_mm"] = x1 - x0;
    state.counters["height_mm"] = y1 - y0;
}

void BM_PaveLetteringRows(benchmark::State& state) { runLayout(state, "rows", 14); }
void BM_PaveLetteringPacked(benchmark::State& state) { runLayout(state, "packed", 14); }
// The same word set large enough for about a thousand stones.
void BM_PaveLetteringRowsLarge(benchmark::State& state) { runLayout(state, "rows", 42); }
void BM_PaveLetteringPackedLarge(benchmark::State& state) { runLayout(state, "packed", 42); }

BENCHMARK(BM_PaveLetteringRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringRowsLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringPackedLarge)->Unit(benchmark::kMillisecond);

}  // namespace
