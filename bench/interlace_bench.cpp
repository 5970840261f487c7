// Speed of woven bands: three rings of radius 10 round a triangle of side
// 10 (six crossings), 2 mm wide and 2 mm high, woven alternately and added
// to the model (band faces, extrusions, six notches, the union and the
// conversion into the model). A shank branch over half the finger rides
// along for comparison. Meant to run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void interlaceThreeBands(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model model;
    json ids = json::array();
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{10.0, 0.0}, std::pair{5.0, 8.660254}}) {
        const json c = model.command(json{{"command", "circle"}, {"center", {x, y, 0}}, {"radius", 10}});
        ids.push_back(c["id"]);
    }
    for (auto _ : state) {
        const json r = model.command(json{{"command", "interlace"}, {"ids", ids}});
        if (r["ok"] != true || r["crossings"].size() != 6) {
            state.SkipWithError(r.dump().c_str());
            break;
        }
        state.PauseTiming();
        model.command(json{{"command", "undo"}});
        state.ResumeTiming();
    }
}
BENCHMARK(interlaceThreeBands)->Unit(benchmark::kMillisecond)->Iterations(5);

void shankBranchHalfRound(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model model;
    const json request{{"command", "shank_branch"}, {"path", {{-90, -2}, {0, 0}, {90, 2}}}};
    for (auto _ : state) {
        const json r = model.command(request);
        if (r["ok"] != true) {
            state.SkipWithError(r.dump().c_str());
            break;
        }
        state.PauseTiming();
        model.command(json{{"command", "undo"}});
        state.ResumeTiming();
    }
}
BENCHMARK(shankBranchHalfRound)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
