// Recipe ops: a name plate's tier (a twenty-letter name in a bold font,
// about 5,000 outline points) hollowed from the back and given a rim, as
// the example recipe of a name pendant builds it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/lettering.h"

namespace {

constexpr const char* kName = "Christopher Alexander";  // 20 letters
constexpr const char* kFont = "DejaVu Sans Bold";

void BM_TierHollowWithRimFromName(benchmark::State& state) {
    const gw::TextOutlineResult name = gw::textOutline(kName, kFont, 10, 0, 1, "center", 0, 0);
    size_t points = 0;
    for (const gw::Loop2& loop : name.region.paths) points += loop.size();
    const nlohmann::json op = nlohmann::json::parse(R"({"op": "tier", "id": "plate", "profile": "name",
        "thickness": 1.6, "offset": 0.3, "hollow": {"wall": 0.6, "top": 0.8}, "rim": {"width": 0.4, "height": 0.3}})");
    bool built = true;
    for (auto _ : state) {
        state.PauseTiming();
        gw::Document doc;
        gw::BuildCtx ctx(doc);
        gw::Entity letters;
        letters.kind = "region";
        letters.region = name.region;
        ctx.entities.emplace("name", std::move(letters));
        state.ResumeTiming();
        built = gw::runOp(ctx, op) && ctx.entities.at("plate").hollow && built;
        benchmark::DoNotOptimize(ctx.bodies);
    }
    state.counters["outline_points"] = static_cast<double>(points);
    if (!built) state.SkipWithError("the tier was not built hollow");
}
BENCHMARK(BM_TierHollowWithRimFromName)->Unit(benchmark::kMillisecond);

}  // namespace
