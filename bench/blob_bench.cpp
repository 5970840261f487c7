// blob, one core (run under `taskset -c 0`): ten tubes of radius 0.8 along
// gently waving curves 60 mm long, side by side 1.5 mm apart so that each
// melts into its neighbours, at the default blend and resolution.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void lend() {
    static const bool lent = [] {
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
}

json tubes(gw::Model& model) {
    json parts = json::array();
    for (int k = 0; k < 10; ++k) {
        json points = json::array();
        for (int i = 0; i <= 12; ++i) {
            const double x = 5.0 * i;
            points.push_back({x, 1.5 * k + 0.4 * std::sin(x / 7 + k), 0.6 * std::cos(x / 9 + k)});
        }
        const json made = model.command(json{{"command", "curve_through"}, {"points", points}});
        parts.push_back({{"curve", made["id"]}, {"radius", 0.8}});
    }
    return parts;
}

void BM_BlobOfTenTubes(benchmark::State& state) {
    lend();
    gw::Model model;
    const json parts = tubes(model);
    double triangles = 0;
    for (auto _ : state) {
        const json answer = model.command(json{{"command", "blob"}, {"parts", parts}});
        if (!answer["ok"].get<bool>()) {
            state.SkipWithError(answer.dump().c_str());
            break;
        }
        triangles = answer["triangles"].get<double>();
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_BlobOfTenTubes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

