// The ring-part commands through the model, as a user runs them: a US 7
// shank, the same split or grooved, a halo of 18 stones round a 4 mm
// stone, cathedral arches under a solitaire, and the default cluster (its
// cup, stones, seats and claws), and necked shoulders paved in rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/commands/modeling.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void lend() {
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
}

std::string stoneAt(gw::Model& model, double size, const gw::Point3& at) {
    model.begin("gem");
    gw::JewelryRun run(model, json::object(), "gem");
    const gw::Stone stone =
        gw::makeStone("round", 1, size, gw::frameXform(at, gw::Vector3{0, 0, 1}, gw::Vector3{1, 0, 0}), "gem");
    const std::string id = run.addStone(stone, run.ensureLayer("Gems", gw::kGemsColour), "");
    model.commit(json{{"command", "gem"}, {"id", id}});
    return id;
}

void runOk(benchmark::State& state, gw::Model& model, const json& request) {
    const json result = model.command(request);
    if (!result.value("ok", false)) state.SkipWithError(result.value("error", std::string("failed")).c_str());
}

// Argument: 0 plain, 1 split right through, 2 grooved 0.8 mm deep (all US
// 7); 3 a US 5 band 2 mm wide split 30 degrees each side with a 0.8 mm
// gap; 4 a US 10 band 4 mm wide and 2 mm thick split with a 10 degree
// flare.
void BM_RingShank(benchmark::State& state) {
    lend();
    json request{{"command", "ring_shank"}};
    switch (state.range(0)) {
        case 0: request["split"] = false; break;
        case 1: request["split"] = true; break;
        case 2: request["split"] = {{"depth", 0.8}}; break;
        case 3:
            request.update({{"size", 5}, {"width", 2}, {"split", {{"angle", 30}, {"gap", 0.8}}}});
            break;
        default:
            request.update({{"size", 10}, {"width", 4}, {"thickness", 2}, {"split", {{"flare", 10}}}});
            break;
    }
    for (auto _ : state) {
        gw::Model model;
        runOk(state, model, request);
    }
}
BENCHMARK(BM_RingShank)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Halo18(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const std::string centre = stoneAt(*model, 4, gw::Point3{0, 0, 0});
        state.ResumeTiming();
        const json result = model->command(json{{"command", "halo"}, {"ids", centre}});
        state.PauseTiming();
        if (result.value("ids", json::array()).size() != 18) state.SkipWithError("not 18 stones");
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Halo18)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Cathedral(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const std::string band = model->command(json{{"command", "ring_shank"}})["id"];
        const std::string stone = stoneAt(*model, 6.5, gw::Point3{0, 0, 13});
        state.ResumeTiming();
        runOk(state, *model,
              json{{"command", "cathedral"}, {"ids", json::array({stone})}, {"shank", band}, {"join", state.range(0) != 0}});
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
// Argument: joined to the band (1) or not (0).
BENCHMARK(BM_Cathedral)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The default cluster; until stones can be placed the run stops after its
// cup, so the figure is the cup's alone.
void BM_ClusterDefault(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        gw::Model model;
        const json result = model.command(json{{"command", "cluster"}, {"dome", double(state.range(0))}});
        state.counters["done"] = result.value("ok", false) ? 1 : 0;
    }
}
// Argument: dome in degrees (12 the default, 0 flat).
BENCHMARK(BM_ClusterDefault)->Arg(12)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Necked shoulders on a US 7 shank under an oval head outline 11 x 8 mm,
// paved in rows with 1.5 mm stones. Argument: 0 the power profile with no
// wall; 1 the power profile with a wall to 13.5 hollowed by the straight
// shaft; 2 the arc profile with a wall, hollowed with a liner and windows.
void BM_ShouldersPaved(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const std::string band = model->command(json{{"command", "ring_shank"}})["id"];
        json outline = json::array();
        for (int k = 0; k < 16; ++k) {
            const double a = 2 * 3.141592653589793 * k / 16;
            outline.push_back({5.5 * std::cos(a), 4 * std::sin(a), 14});
        }
        const std::string head =
            model->command(json{{"command", "curve_through"}, {"points", outline}, {"closed", true}})["id"];
        json request{{"command", "shoulders"}, {"shank", band},          {"outline", head},
                     {"top_z", 11},            {"pave", {{"size", 1.5}}}};
        if (state.range(0) != 2) request["curve"] = 1.6;
        if (state.range(0) != 0) {
            request["wall_top"] = 13.5;
            request["hollow"] = true;
        }
        state.ResumeTiming();
        const json result = model->command(request);
        state.PauseTiming();
        if (!result.value("ok", false)) state.SkipWithError(result.value("error", std::string("failed")).c_str());
        else state.counters["stones"] = double(result["paved"].value("stones", 0));
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShouldersPaved)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
