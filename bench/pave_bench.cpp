// Pavé layout of a lettering face: stones of 1.0 to 1.5 mm over a word set
// in a bold font about 30 × 15 mm, in the rows and the packed layouts.
#include <benchmark/benchmark.h>

#include "kernel/pave/pave_layout.h"
#include "kernel/regions/lettering.h"

namespace {

gw::Region letteringFace(double height) {
    return gw::textOutline("OM", "DejaVu Sans Bold", height, 0.5, 1, "center", 0, 0).region;
}

void runLayout(benchmark::State& state, const std::string& layout, double height) {
    const gw::Region face = letteringFace(height);
    gw::PaveParams p;
    p.size = 1.5;
    p.fillSizes = {1.25, 1.0};
    p.layout = layout;
    std::size_t stones = 0;
    for (auto _ : state) {
        gw::PaveResult r = gw::paveRegion(face, p);
        stones = r.stones.size();
        benchmark::DoNotOptimize(r);
    }
    double x0, y0, x1, y1;
    face.bounds(x0, y0, x1, y1);
    state.counters["stones"] = static_cast<double>(stones);
    state.counters["width_mm"] = x1 - x0;
    state.counters["height_mm"] = y1 - y0;
}

void BM_PaveLetteringRows(benchmark::State& state) { runLayout(state, "rows", 14); }
void BM_PaveLetteringPacked(benchmark::State& state) { runLayout(state, "packed", 14); }
// The same word set large enough for about a thousand stones.
void BM_PaveLetteringRowsLarge(benchmark::State& state) { runLayout(state, "rows", 42); }
void BM_PaveLetteringPackedLarge(benchmark::State& state) { runLayout(state, "packed", 42); }

BENCHMARK(BM_PaveLetteringRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringRowsLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveLetteringPackedLarge)->Unit(benchmark::kMillisecond);

}  // namespace

#include "kernel/pave/improve_layout.h"
#include "kernel/pave/pave_state.h"
#include "kernel/pave/planned_islands.h"
#include "kernel/pave/stroke_plan.h"
#include "kernel/regions/region_islands.h"

namespace {

gw::PaveParams strokeParams() {
    gw::PaveParams p;
    p.layout = "packed";
    p.size = 1.5;
    p.fillSizes = {0.9};
    p.strokes = true;
    p.strokeSizes = {1.5, 1.3, 1.1};
    p.strokeFillSizes = {0.9};
    return p;
}

// The skeleton and rows of both letters of "OM".
void BM_PlanStrokesOM(benchmark::State& state) {
    const gw::Region face = letteringFace(14);
    gw::StrokePlanParams sp;
    sp.sizes = {1.5, 1.3, 1.1};
    std::size_t stones = 0;
    for (auto _ : state) {
        stones = 0;
        for (const gw::Island& isl : gw::islands(face)) stones += gw::planStrokes(gw::islandRegion(isl), sp).stones.size();
    }
    state.counters["stones"] = static_cast<double>(stones);
}

// A far-off placed stone changes every island's cache key and nothing else:
// each run plans afresh.
void BM_PaveStrokesColdCache(benchmark::State& state) {
    const gw::Region face = letteringFace(14);
    gw::PaveParams p = strokeParams();
    double far = -500;
    std::size_t stones = 0;
    for (auto _ : state) {
        p.placed = {{far, -500, 0.1}};
        far -= 1;
        stones = gw::paveRegion(face, p).stones.size();
    }
    state.counters["stones"] = static_cast<double>(stones);
}

void BM_PaveStrokesWarmCache(benchmark::State& state) {
    const gw::Region face = letteringFace(14);
    const gw::PaveParams p = strokeParams();
    gw::paveRegion(face, p);
    gw::PaveResult r;
    for (auto _ : state) r = gw::paveRegion(face, p);
    state.counters["stones"] = static_cast<double>(r.stones.size());
    state.counters["planned_kept"] = r.strokesPlanned ? 1 : 0;
}

// The improvement pass alone, over each letter's finished planned layout:
// its share of the cold run.
void BM_ImproveLayoutOM(benchmark::State& state) {
    const gw::Region face = letteringFace(14);
    gw::PaveParams p = strokeParams();
    p.strokes = false;
    std::vector<std::pair<gw::Region, std::vector<gw::Circle2>>> letters;
    for (const gw::Island& isl : gw::islands(face)) {
        const gw::Region R = gw::islandRegion(isl);
        letters.push_back({R, gw::plannedIsland(R, p).stones});
    }
    for (auto _ : state)
        for (const auto& [R, stones] : letters) {
            std::vector<gw::Circle2> s = stones;
            gw::improveLayout(s, R, {1.5, 1.3, 1.1, 0.9}, p.gap, p.margin, {}, 200 * static_cast<long>(s.size()), 1.1,
                              p.sizeSteps + 1);
            benchmark::DoNotOptimize(s);
        }
}

// A band 55 mm round and 4 mm wide, a little longer at one edge.
void BM_PaveRingBand(benchmark::State& state) {
    const gw::Region band = gw::regionFromPaths({{{0, 0}, {55, 0}, {55, 4}, {0, 4}}}, false);
    gw::PaveParams p;
    p.layout = "packed";
    p.size = 1.3;
    p.fillSizes = {1.0};
    p.wrapPeriod = 55;
    p.wrapLengths = {{0, 55}, {4, 57.5}};
    std::size_t stones = 0;
    for (auto _ : state) stones = gw::paveRegion(band, p).stones.size();
    state.counters["stones"] = static_cast<double>(stones);
}

BENCHMARK(BM_PlanStrokesOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveStrokesColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveStrokesWarmCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImproveLayoutOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaveRingBand)->Unit(benchmark::kMillisecond);

}  // namespace
