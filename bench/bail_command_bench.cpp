// The bail command on a 12 x 12 x 2 plate, one core: a hinged bail pinned
// between two lugs joined to the plate's top edge, and a notch seat whose
// bail never swings far enough, so that all 16 tries are built, measured
// and taken back.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void lend() {
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
}

std::string plate(gw::Model& model, bool notched) {
    std::string id = model.command(json{{"command", "box"}, {"corner", {-6, -12, -1}}, {"size", {12, 12, 2}}})["id"];
    if (notched) {
        const std::string cutter =
            model.command(json{{"command", "box"}, {"corner", {-1.5, -3, -2}}, {"size", {3, 4, 4}}})["id"];
        id = model.command(json{{"command", "difference"}, {"ids", {id}}, {"cutters", {cutter}}})["ids"][0];
    }
    return id;
}

void BM_HingedBail(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model model;
        const std::string id = plate(model, false);
        state.ResumeTiming();
        const json reply = model.command(json{{"command", "bail"}, {"at", {0, 0, 0}}, {"id", id}});
        if (!reply.value("ok", false)) state.SkipWithError(reply.dump().c_str());
    }
}
BENCHMARK(BM_HingedBail)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NotchSixteenTries(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model model;
        const std::string id = plate(model, true);
        state.ResumeTiming();
        const json reply = model.command(json{{"command", "bail"},
                                              {"seat", "notch"},
                                              {"at", {0, 0, 0}},
                                              {"id", id},
                                              {"swing", 95},
                                              {"search", 0}});
        if (reply.value("ok", true)) state.SkipWithError("a bail swung past 90 degrees");
    }
}
BENCHMARK(BM_NotchSixteenTries)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
