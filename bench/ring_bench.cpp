// Speed of the ring ops on one core: building the band, asking its sampler
// where the outside lies, the solitaire's ops before assembly and the halo
// search when it has to go far out.
#include <benchmark/benchmark.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "kernel/ops/lend_ops.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/op_dispatch.h"

namespace {

using nlohmann::json;

void BM_BuildShank(benchmark::State& state) {
    gw::ShankParams p;
    p.widthTop = 3;
    p.thicknessTop = 2;
    for (auto _ : state) {
        gw::Shank s = gw::buildShank(p);
        benchmark::DoNotOptimize(s.topRadius);
    }
}
BENCHMARK(BM_BuildShank)->Unit(benchmark::kMillisecond);

// Queries per second over angles and across positions of a whole band.
void BM_ShankOuter(benchmark::State& state) {
    const gw::Shank s = gw::buildShank(gw::ShankParams{});
    double angle = -3.14, across = -0.9;
    gw::Point3 p;
    gw::Vector3 n, t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.sampler.outer(angle, across, p, n, t));
        angle += 0.0137;
        if (angle > 3.14) angle -= 6.28;
        across += 0.011;
        if (across > 0.9) across -= 1.8;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShankOuter);

bool runOps(const json& ops) {
    gw::Document doc;
    gw::BuildCtx ctx(doc);
    bool ok = true;
    for (const json& op : ops) ok = gw::runOp(ctx, op) && ok;
    return ok;
}

// ring_shank, head, halo and two shoulders of pavé, before assembly.
void BM_SolitaireOps(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    const json ops = json::parse(R"([
        {"id": "shank", "op": "ring_shank", "size": 7, "width": 2.2, "width_top": 2.8, "thickness": 1.6, "thickness_top": 1.9},
        {"id": "head", "op": "head", "on": "shank", "size": 6.5, "height": 3.2},
        {"id": "halo", "op": "halo", "around": "head", "size": 1.1},
        {"id": "right", "op": "pave_band", "on": "shank", "size": 1.2, "arc": [42, 110]},
        {"id": "left", "op": "pave_band", "on": "shank", "size": 1.2, "arc": [-110, -42]}])");
    for (auto _ : state) benchmark::DoNotOptimize(runOps(ops));
}
BENCHMARK(BM_SolitaireOps)->Unit(benchmark::kMillisecond);

// A count that fits only far out: the search walks most of its offsets.
void BM_HaloFarSearch(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    const json ops = json::parse(R"([
        {"id": "head", "op": "head", "size": 6.5},
        {"id": "halo", "op": "halo", "around": "head", "size": 1.1, "count": 24}])");
    for (auto _ : state) benchmark::DoNotOptimize(runOps(ops));
}
BENCHMARK(BM_HaloFarSearch)->Unit(benchmark::kMillisecond);

}  // namespace
