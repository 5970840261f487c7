// Speed of the gem models: every stone of a piece takes its shape from them,
// so the twelve default cuts must be ready in a few milliseconds.
#include <benchmark/benchmark.h>

#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/seat_cutter.h"

namespace {

// The first request for each default cut builds and caches it; run once, as
// later runs would only find the cached models.
void BM_GemCutFirstUseTwelve(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [name, ratio] : gw::gemCutDefaults()) benchmark::DoNotOptimize(gw::gemCut(name, ratio));
}
BENCHMARK(BM_GemCutFirstUseTwelve)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_GemCutBuildTwelve(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [name, ratio] : gw::gemCutDefaults()) benchmark::DoNotOptimize(gw::buildGemCut(name, ratio));
}
BENCHMARK(BM_GemCutBuildTwelve)->Unit(benchmark::kMicrosecond);

void BM_GemCutCachedTwelve(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [name, ratio] : gw::gemCutDefaults()) benchmark::DoNotOptimize(gw::gemCut(name, ratio));
}
BENCHMARK(BM_GemCutCachedTwelve)->Unit(benchmark::kMicrosecond);

void BM_SeatCutterOval(benchmark::State& state) {
    const gw::GemCut* oval = gw::gemCut("oval", 1.4);
    for (auto _ : state) benchmark::DoNotOptimize(gw::seatCutterMesh(*oval, 5, 0.5, 1, -4));
}
BENCHMARK(BM_SeatCutterOval)->Unit(benchmark::kMicrosecond);

// A girdle radius is asked for ~100 times per pair of stones a clash check
// compares: through the outline's index, and by testing every edge.
void BM_OutlineRadiusOval(benchmark::State& state) {
    const gw::GemCut* oval = gw::gemCut("oval", 1.4);
    for (auto _ : state)
        for (int i = 0; i < 360; ++i) benchmark::DoNotOptimize(gw::outlineRadius(*oval, i * 0.0174533));
}
BENCHMARK(BM_OutlineRadiusOval)->Unit(benchmark::kMicrosecond);

void BM_RayRadiusEveryEdgeOval(benchmark::State& state) {
    const gw::GemCut* oval = gw::gemCut("oval", 1.4);
    for (auto _ : state)
        for (int i = 0; i < 360; ++i) benchmark::DoNotOptimize(gw::rayRadius(oval->outline, i * 0.0174533));
}
BENCHMARK(BM_RayRadiusEveryEdgeOval)->Unit(benchmark::kMicrosecond);

}  // namespace
