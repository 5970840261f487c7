// Speed of a solid stroke: two crossing strokes, 1 mm wide, made 1 mm
// thick (outlines, their union with rounded joins, the face, the
// extrusion, tidying and the merge of the steps), and the same without the
// union (two solids). Each nested command's share of the time is given as
// a counter (milliseconds per stroke). Meant to run on one core
// (taskset -c N).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/curve_frame.h"
#include "kernel/commands/curve_strokes.h"
#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void strokeTwoCrossing(benchmark::State& state, bool unite) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model model;
    const json bar = model.command(json::parse(R"({"command": "line", "from": [-8, 0], "to": [8, 0]})"));
    const json wave = model.command(json::parse(
        R"({"command": "curve_through", "points": [[-6, -6], [-2, -2], [0, 0], [2, 3], [6, 6]]})"));
    const json request{{"command", "stroke"}, {"ids", {bar["id"], wave["id"]}}, {"width", 1},
                       {"thickness", 1},      {"union", unite},                  {"ends", "round"}};

    std::map<std::string, double> seconds;
    const gw::curves::NestedCommand timed = [&](gw::Model& m, const json& nested) {
        const auto start = std::chrono::steady_clock::now();
        json reply = m.command(nested);
        seconds[nested["command"].get<std::string>()] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return reply;
    };
    for (auto _ : state) {
        gw::curves::CurveRun run{model, request["command"].get_ref<const std::string&>(), request, 0.001};
        json reply;
        try {
            reply = gw::curves::strokeCommand(run, timed);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    for (const auto& [name, s] : seconds)
        state.counters[name + "_ms"] = benchmark::Counter(s * 1000, benchmark::Counter::kAvgIterations);
}

void BM_SolidStrokeTwoCrossing(benchmark::State& state) { strokeTwoCrossing(state, true); }
void BM_SolidStrokeTwoCrossingNoUnion(benchmark::State& state) { strokeTwoCrossing(state, false); }

BENCHMARK(BM_SolidStrokeTwoCrossing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolidStrokeTwoCrossingNoUnion)->Unit(benchmark::kMillisecond);

}  // namespace
