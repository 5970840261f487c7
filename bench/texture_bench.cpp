// texture, one core (run under `taskset -c 0`): a US 7 band (17.35 mm
// inside, 1 mm thick, 4 mm wide) hammered at the defaults, on every face and
// on the outside only; lines show what the hammered pattern itself costs.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

// Times the texture command on a plain ring band, with the arguments of each case handed to one
// shared loop. The loop's function first lends the kernel what the commands need, then builds the
// band in a new model, and undoes each texture before the next round.
void lend() {
    static const bool lent = [] {
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
}

std::string band(gw::Model& model) {
    // The radii 9.675 and 8.675 leave a wall of 1. The inner cylinder runs from y = -3 to 3
    // against the band's -2 to 2, so it passes both ends and no end faces coincide.
    const json outer = model.command(json{{"command", "cylinder"}, {"center", {0, -2, 0}}, {"axis", {0, 1, 0}},
                                          {"radius", 9.675}, {"height", 4}});
    const json inner = model.command(json{{"command", "cylinder"}, {"center", {0, -3, 0}}, {"axis", {0, 1, 0}},
                                          {"radius", 8.675}, {"height", 6}});
    const json cut =
        model.command(json{{"command", "difference"}, {"ids", {outer["id"]}}, {"cutters", {inner["id"]}}});
    if (!cut.value("ok", false)) throw std::runtime_error(cut.dump() + outer.dump());
    return cut.value("id", "");
}

// The arguments come by value because the command name and the new band's id are written into
// them.
void textureBand(benchmark::State& state, json args) {
    lend();
    gw::Model model;
    args["command"] = "texture";
    args["id"] = band(model);
    double triangles = 0;
    for (auto _ : state) {
        const json answer = model.command(args);
        if (!answer.value("ok", false)) {
            state.SkipWithError(answer.dump().c_str());
            break;
        }
        triangles = answer["triangles"].get<double>();
        // Undo brings back the untextured band with the timer stopped; otherwise the next round
        // would texture an already textured one.
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["triangles"] = triangles;
}

void BM_TextureHammeredBand(benchmark::State& state) { textureBand(state, json::object()); }
// The axis given is the band's own, along y.
void BM_TextureHammeredBandOutside(benchmark::State& state) { textureBand(state, json{{"axis", {0, 1, 0}}}); }
void BM_TextureLinesBandAtHammeredResolution(benchmark::State& state) {
    textureBand(state, json{{"pattern", "lines"}, {"resolution", 0.15}});
}
BENCHMARK(BM_TextureHammeredBand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextureHammeredBandOutside)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextureLinesBandAtHammeredResolution)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
