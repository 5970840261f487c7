// The production command on the pavé example inserted into a model (674
// stones, about 1,100 prongs): the join from nothing, the same production
// again from the model's join cache, and checks beyond the join. set_stones
// of 200 stones on a plate, the model's own gem and seats included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

json readExample() {
    std::ifstream in(std::string(VORLIK_EXAMPLES_DIR) + "/pave_initial.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

void lend() {
    gw::lendCommandFamilies();
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    gw::lendJewelryCommands();
}

// The pavé example as a model: production timed from nothing (the cache
// dropped each round), then from the cache, then checks from the cache.
void BM_ProductionPaveExample(benchmark::State& state) {
    lend();
    gw::Model model;
    const json inserted = model.command(json{{"command", "insert_recipe"},
                                             {"recipe", readExample()},
                                             {"base_dir", std::string(VORLIK_EXAMPLES_DIR)}});
    if (!inserted.value("ok", false)) {
        state.SkipWithError(inserted.dump().substr(0, 300).c_str());
        return;
    }
    model.display();
    for (auto _ : state) {
        model.joinCache.reset();
        const json first = model.command(json{{"command", "production"}});
        if (!first.value("ok", false)) {
            state.SkipWithError(first.dump().substr(0, 300).c_str());
            return;
        }
        state.PauseTiming();
        state.counters["stones"] = first["stones"].get<double>();
        state.counters["gather_ms"] = first["timing_ms"]["gather"].get<double>();
        state.counters["join_ms"] = first["timing_ms"]["join"].get<double>();
        auto t0 = std::chrono::steady_clock::now();
        const json cached = model.command(json{{"command", "production"}});
        state.counters["cached_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        const json checks = model.command(json{{"command", "checks"}});
        state.counters["checks_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        for (const auto& [stage, ms] : checks["timing_ms"].items())
            if (stage != "gather_reused" && stage != "join_reused") state.counters["checks_" + stage] = ms.get<double>();
        if (!cached.value("ok", false) || !checks.value("ok", false)) state.SkipWithError("cached run failed");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProductionPaveExample)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 200 stones of 1 mm, 0.3 mm apart, set on a 30 x 15 plate.
void BM_SetStones200(benchmark::State& state) {
    lend();
    json layout = json::array();
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 20; ++i) layout.push_back({{"at", {2.5 + 1.3 * i, 2 + 1.3 * j, 2}}, {"size", 1.0}});
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model model;
        model.command(json{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {30, 15, 2}}});
        model.display();
        state.ResumeTiming();
        const json r = model.command(json{{"command", "set_stones"}, {"stones", layout}});
        state.PauseTiming();
        if (!r.value("ok", false)) {
            state.SkipWithError(r.dump().substr(0, 300).c_str());
            return;
        }
        state.counters["stones"] = r["stones"].get<double>();
        state.counters["left_out"] = r["left_out"].get<double>();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetStones200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
