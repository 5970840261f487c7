// The set_rows layout jobs: 4 prong sizes × 3 stroke groups on the pool of
// the machine's cores, against the slowest single job, which bounds it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kernel/jewelry/settings/row_jobs.h"

namespace {

using namespace gw;

// Times the same twelve layout jobs, four sizes by three stroke groups, through runRowJobs with a
// last argument of 8 and of 1. band() samples a rectangle into a grid of distances to its sides,
// and Strokes pairs such grids with strokes under the same group number. Both benchmarks build one
// Strokes before the loop and reuse it in every pass.
RoomGrid band(double length, double width) {
    RoomGrid g;
    g.cell = 0.05;
    g.originX = -0.5;
    g.originY = -0.5;
    g.cols = static_cast<int>((length + 1) / g.cell) + 1;
    g.rows = static_cast<int>((width + 1) / g.cell) + 1;
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.cols; ++i) {
            // Values are positive inside the band and negative in the 0.5 margin around it: for a
            // band of 12 by 1.6 the point (6, 0.8) gives min(6, 6, 0.8, 0.8) = 0.8.
            const double x = g.originX + i * g.cell, y = g.originY + j * g.cell;
            g.values.push_back(static_cast<float>(std::min({x, length - x, y, width - y})));
        }
    return g;
}

struct Strokes {
    std::map<int, std::vector<RowStroke>> strokes;
    std::map<int, RoomGrid> grids;
    RowRules rules;
    std::vector<double> sizes{0.3, 0.35, 0.4, 0.45};
    Strokes() {
        // Three letter-like groups: a bar, a bent stroke, two parallel bars.
        grids[0] = band(12, 1.6);
        strokes[0] = {RowStroke{{{0.6, 0.8}, {11.4, 0.8}}, {1.3, 1.1, 0.9}}};
        grids[1] = band(10, 2.2);
        strokes[1] = {RowStroke{{{0.6, 0.7}, {5, 1.5}, {9.4, 0.7}}, {1.3, 1.1, 0.9}}};
        grids[2] = band(9, 3.2);
        strokes[2] = {RowStroke{{{0.6, 0.8}, {8.4, 0.8}}, {1.1, 0.9}}, RowStroke{{{0.6, 2.4}, {8.4, 2.4}}, {1.1, 0.9}}};
    }
};

void BM_RowJobsPooled(benchmark::State& state) {
    Strokes s;
    for (auto _ : state)
        benchmark::DoNotOptimize(runRowJobs(s.strokes, s.grids, s.rules, s.sizes, {}, true, 0.6, 8));
    // The slowest single job, timed once.
    double slowest = 0;
    for (double size : s.sizes)
        for (auto& [g, strokes] : s.strokes) {
            // The job holds pointers into s, so s must outlive it. The group number has to be in
            // both maps, since grids[g] would add an empty grid for a missing one.
            RowJob job{&strokes, &s.grids[g], size, {}, &s.rules, true, 0.6};
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(rowLayoutJob(job));
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    state.counters["slowest_job_ms"] = slowest;
}
// Wall time, because work done on other threads does not show in this thread's processor time.
BENCHMARK(BM_RowJobsPooled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowJobsSerial(benchmark::State& state) {
    Strokes s;
    for (auto _ : state)
        benchmark::DoNotOptimize(runRowJobs(s.strokes, s.grids, s.rules, s.sizes, {}, true, 0.6, 1));
}
BENCHMARK(BM_RowJobsSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
