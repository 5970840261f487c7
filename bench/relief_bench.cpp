// Speed of relief on a 1000 x 500 picture raised 20 mm wide (a 500 x 250
// cell grid at 0.08 mm): the whole command, and the distance transform
// alone (the command runs it three times), so the meshing's share shows as
// the rest. Meant to run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/image_relief.h"
#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using nlohmann::json;

// A shaded dome with a light cross on it, on a white sheet: a top that is
// nowhere flat and an outline with a long curved edge.
const std::string& picture() {
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("bench_relief.png");
        drawn::Picture sheet(1000, 500);
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 1000; ++x) {
                const double dx = (x - 500) / 400.0, dy = (y - 250) / 220.0;
                const double r2 = dx * dx + dy * dy;
                if (r2 > 1) continue;
                const bool cross = std::abs(x - 500) < 20 || std::abs(y - 250) < 20;
                const auto grey = std::uint8_t(cross ? 200 : 30 + 150 * r2);
                sheet.paint(x, y, 1, grey, grey, grey);
            }
        sheet.save(p);
        return p;
    }();
    return path;
}

void reliefCommand(benchmark::State& state) {
    static const bool lent = [] {
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
    const json req{{"command", "relief"}, {"image", picture()}, {"width", 20}, {"hollow", state.range(0) ? 0.5 : 0.0}};
    json answer;
    for (auto _ : state) {
        gw::Model model;
        answer = model.command(req);
        benchmark::DoNotOptimize(answer);
    }
    if (!answer.value("ok", false)) state.SkipWithError(answer.dump().c_str());
    state.counters["triangles"] = answer.value("triangles", 0);
}
BENCHMARK(reliefCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void reliefDistance(benchmark::State& state) {
    constexpr int nx = 500, ny = 250;
    std::vector<std::uint8_t> mask(std::size_t(nx) * ny, 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double dx = (i - 250) / 200.0, dy = (j - 125) / 110.0;
            mask[std::size_t(j) * nx + i] = dx * dx + dy * dy <= 1;
        }
    for (auto _ : state) benchmark::DoNotOptimize(gw::signedDistance(mask, nx, ny));
}
BENCHMARK(reliefDistance)->Unit(benchmark::kMillisecond);

}  // namespace
