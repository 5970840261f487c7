// The model's sculpt route on a 1M-triangle mesh object: one "sculpt" call
// with one transform, the object's surface read and the result written back
// included (a fresh read, "remesh": false), and the same call again going on
// with the kept sculpt document. Run on all cores and on one
// (--benchmark_filter=SculptCall).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "engine/model.h"
#include "engine/sculpt.h"

namespace {

using nlohmann::json;

// A closed torus of 2 x rings x sides triangles.
std::string addTorus(vorlik_engine::Model& m, int rings, int sides) {
    std::vector<float> xyz;
    std::vector<std::uint32_t> tri;
    xyz.reserve(3 * std::size_t(rings) * sides);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / sides;
            const double r = 10 + 3 * std::cos(v);
            xyz.insert(xyz.end(), {float(r * std::cos(u)), float(r * std::sin(u)), float(3 * std::sin(v))});
        }
    const auto at = [&](int i, int j) { return std::uint32_t((i % rings) * sides + (j % sides)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j)
            tri.insert(tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    const json r = m.set_mesh(json{{"name", "torus"}}, xyz, tri);
    if (r["ok"] != true) {
        std::fprintf(stderr, "set_mesh: %s\n", r.dump().c_str());
        std::abort();
    }
    return r["id"].get<std::string>();
}

json call(vorlik_engine::Model& m, const std::string& id, bool fresh) {
    json request{{"command", "sculpt"}, {"id", id}, {"ops", {{{"command", "transform"}, {"translate", {0.01, 0, 0}}}}}};
    if (fresh) request["remesh"] = false;
    json r = m.command(request);
    if (r["ok"] != true) {
        std::fprintf(stderr, "sculpt: %s\n", r.dump().substr(0, 400).c_str());
        std::abort();
    }
    return r;
}

void BM_SculptCallFreshRead(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(0)));
    vorlik_engine::Model m;
    const std::string id = addTorus(m, 1000, 500);
    for (auto _ : state) benchmark::DoNotOptimize(call(m, id, true));
    state.counters["triangles"] = 1e6;
}

void BM_SculptCallKeptDocument(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(0)));
    vorlik_engine::Model m;
    const std::string id = addTorus(m, 1000, 500);
    call(m, id, true);
    for (auto _ : state) benchmark::DoNotOptimize(call(m, id, false));
}

}  // namespace

BENCHMARK(BM_SculptCallFreshRead)->Arg(8)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SculptCallKeptDocument)->Arg(8)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
