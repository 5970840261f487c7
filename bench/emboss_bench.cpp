// emboss, one core (run under `taskset -c 0`): a 1000 x 500 picture laid
// 20 mm wide over the top of a 24 x 14 x 4 mm box, at the default
// resolution of a 0.5 mm depth (0.12 mm) and of a 0.1 mm depth (0.05 mm).
// Each run takes the embossed mesh back with the model's own undo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using nlohmann::json;

// A shaded dome with a light cross on it, on a black sheet: grey levels
// that vary everywhere under the dome and nothing raised outside it.
const std::string& picture() {
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("bench_emboss.png");
        drawn::Picture sheet(1000, 500, 0);
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 1000; ++x) {
                const double dx = (x - 500) / 400.0, dy = (y - 250) / 220.0;
                const double r2 = dx * dx + dy * dy;
                if (r2 > 1) continue;
                const bool cross = std::abs(x - 500) < 20 || std::abs(y - 250) < 20;
                const auto grey = std::uint8_t(cross ? 255 : 230 - 150 * r2);
                sheet.paint(x, y, 1, grey, grey, grey);
            }
        sheet.save(p);
        return p;
    }();
    return path;
}

void BM_EmbossBoxTop(benchmark::State& state) {
    static const bool lent = [] {
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
    gw::Model model;
    const json box = model.command(json{{"command", "box"}, {"corner", {-12, -7, 0}}, {"size", {24, 14, 4}}});
    const json request{{"command", "emboss"}, {"id", box["id"]},   {"image", picture()},
                       {"at", {0, 0, 4}},     {"width", 20},       {"depth", state.range(0) / 1000.0}};
    json answer;
    for (auto _ : state) {
        answer = model.command(request);
        if (!answer.value("ok", false)) {
            state.SkipWithError(answer.dump().c_str());
            break;
        }
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["triangles"] = answer.value("triangles", 0);
    state.counters["moved"] = answer.value("moved_vertices", 0);
    state.counters["resolution"] = answer.value("resolution", 0.0);
}
BENCHMARK(BM_EmbossBoxTop)->Arg(500)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
