// The stone map of a large pavé layout: 2,000 stones on a domed disc,
// three views, tiles of 520 pixels, PNG included.
#include <benchmark/benchmark.h>

#include <cmath>

#include "apps/vorlik/stonemap.h"

namespace {

using vorlik::stonemap::MapStone;

// Times the drawing of a stone map from a made-up layout, which is built once before the loop so
// that only the drawing is measured.
std::vector<MapStone> domedLayout(int count) {
    std::vector<MapStone> stones;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // The square root gives each stone an equal share of the disc's area, and the golden angle
        // keeps the turns from lining up.
        const double r = 20 * std::sqrt((i + 0.5) / count), a = i * golden;
        // The dome is part of a sphere of radius 30 about (0, 0, -20), so len is 30 and z falls
        // from about 10 to 2.4.
        const double x = r * std::cos(a), y = r * std::sin(a), z = std::sqrt(900 - r * r) - 20;
        const double len = std::sqrt(x * x + y * y + (z + 20) * (z + 20));
        stones.push_back(MapStone{{x, y, z}, {x / len, y / len, (z + 20) / len}, 0.8 + 0.1 * (i % 12)});
    }
    return stones;
}

void BM_StoneMap2000Stones(benchmark::State& state) {
    const std::vector<vorlik::stonemap::Layout> layouts = {{"dome", domedLayout(2000)}};
    for (auto _ : state) {
        auto drawn = vorlik::stonemap::draw(layouts, {"top", "front", "right"}, 520);
        if (!drawn) state.SkipWithError(drawn.error().message.c_str());
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_StoneMap2000Stones)->Unit(benchmark::kMillisecond);

}  // namespace
