// Setting metal: claw heads, bezels, channels and cluster layouts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/claw_heads.h"
#include "kernel/jewelry/clusters.h"
#include "kernel/jewelry/setting_metal.h"
#include "kernel/nurbs/brep.h"
#include "kernel/stones/gem_model.h"

namespace {

using nlohmann::json;

gw::Stone roundStone(double size, double x = 0) {
    gw::gemCut("round", 1);
    return gw::makeStone("round", 1, size, gw::Xform::translation(x, 0, 0), "bench");
}

void BM_ClawHeadDefault(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildClawHead(stone, json::object()).mesh.triangleCount());
}
BENCHMARK(BM_ClawHeadDefault)->Unit(benchmark::kMillisecond);

void BM_ClawHeadBasket12(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    const json args{{"style", "basket"}, {"claws", 12}};
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildClawHead(stone, args).mesh.triangleCount());
}
BENCHMARK(BM_ClawHeadBasket12)->Unit(benchmark::kMillisecond);

void BM_Bezel(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildBezel(stone, json::object()).size());
}
BENCHMARK(BM_Bezel)->Unit(benchmark::kMillisecond);

void BM_Channel20(benchmark::State& state) {
    gw::StoneList stones;
    for (int i = 0; i < 20; ++i) stones.push_back({std::to_string(i), roundStone(2, 2.1 * i)});
    for (auto _ : state) {
        const gw::kernel::Shape rails = gw::buildChannelRails(stones, json::object());
        benchmark::DoNotOptimize(gw::kernel::toBreps(rails).size());
    }
}
BENCHMARK(BM_Channel20)->Unit(benchmark::kMillisecond);

void BM_ClusterLayout(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(gw::clusterRing(0, 2, {gw::ClusterRing{2, 0}}, 0.08).spots.size());
}
BENCHMARK(BM_ClusterLayout)->Unit(benchmark::kMillisecond);

}  // namespace
