// Speed of rows along strokes and of the bead settings of a pavé field, on
// one core, with strokes and room grids made as the rows command makes them.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "kernel/pave/pave_layout.h"
#include "kernel/regions/shapes.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/row_fill.h"
#include "kernel/stones/row_layout.h"
#include "kernel/stones/secure_stones.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/shared_prongs.h"
#include "tests/kernel/stones/row_fixtures.h"

namespace {

// Times row layout, filling and scoring on letter strokes, and the bead steps of a paved
// rectangle. makeWord turns letters into a Word, whose grid and strokes the three row benchmarks
// share between passes without changing them. The bead benchmark stands apart: it paves a region
// once, then passes stones and beads through securing, thinning, gap beads and analysis. Inputs
// are made before each loop, so they are not timed.
struct Word {
    gw::Region region;
    gw::RoomGrid grid;
    std::vector<gw::RowStroke> strokes;
};

// Letters are flattened into single lines, so a stroke no longer knows its letter. The grid is
// made from the region, which must therefore come first, and each line gets the same list of four
// values.
Word makeWord(const std::vector<std::vector<std::vector<gw::Point2>>>& letters) {
    Word w;
    std::vector<std::vector<gw::Point2>> lines;
    for (const auto& l : letters) lines.insert(lines.end(), l.begin(), l.end());
    w.region = rowfix::bands(lines, 1.5);
    w.grid = rowfix::roomGrid(w.region);
    for (const auto& line : lines) w.strokes.push_back({line, {1.3, 1.2, 1.1, 1.0}});
    return w;
}

// Evaluations per second come from the row trace's count over the time.
void BM_LayoutRowsH(benchmark::State& state) {
    const Word w = makeWord({rowfix::letterH(0)});
    std::size_t stones = 0;
    for (auto _ : state) {
        const gw::RowSet s = gw::layoutRows(w.strokes, 0.5, w.grid, gw::RowRules{});
        stones = s.stones.size();
    }
    state.counters["stones"] = double(stones);
}
BENCHMARK(BM_LayoutRowsH)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LayoutAndFillRowsHAS(benchmark::State& state) {
    const Word w = makeWord({rowfix::letterH(0), rowfix::letterA(6), rowfix::letterS(12)});
    std::size_t stones = 0;
    for (auto _ : state) {
        // Laid anew in each pass because fillRows changes s in place; the time therefore covers
        // both steps.
        gw::RowSet s = gw::layoutRows(w.strokes, 0.5, w.grid, gw::RowRules{});
        gw::fillRows(s, w.grid, gw::RowRules{}, 0.6, 0.9);
        stones = s.stones.size();
    }
    state.counters["stones"] = double(stones);
}
BENCHMARK(BM_LayoutAndFillRowsHAS)->Unit(benchmark::kMillisecond)->Iterations(1);

// One scoring of a laid-out letter: the prong placement dominates it.
void BM_ScoreRowsH(benchmark::State& state) {
    const Word w = makeWord({rowfix::letterH(0)});
    const std::vector<std::array<double, 3>> fixed = {{1.2, 1000, 0.2}, {1.2, 1000, 0.2}, {1.0, 1000, 0}};
    const gw::RowSet laid = gw::layoutRows(w.strokes, 0.5, w.grid, gw::RowRules{}, &fixed);
    gw::RowScorer scorer(w.grid, gw::RowRules{});
    for (auto _ : state) {
        // A fresh copy in each pass, since score writes its result into s; the copying is part of
        // the time.
        gw::RowSet s = laid;
        scorer.score(s);
        benchmark::DoNotOptimize(s.gold);
    }
    state.counters["stones"] = double(laid.stones.size());
}
BENCHMARK(BM_ScoreRowsH)->Unit(benchmark::kMicrosecond);

void BM_SecureThinGapAnalyse200(benchmark::State& state) {
    const gw::Region face = gw::boxRegion(0, 0, 17, 14);
    gw::PaveParams p;
    p.size = 1.0;
    const gw::PaveResult laid = gw::paveRegion(face, p);
    gw::ProngParams rules;
    // The prong rules take over the gap the stones were laid with, so both work from one value.
    rules.gap = p.gap;
    rules.outlineFactor = 1.02;
    const std::vector<gw::Prong2> shared = gw::sharedProngs(laid.stones, face, rules);
    for (auto _ : state) {
        const gw::SecuredStones sec = gw::secureStones(laid.stones, shared, face, rules);
        std::vector<gw::Prong2> beads = gw::thinBeads(sec.stones, sec.beads, face, rules, 3);
        // The gap beads are found against the thinned beads but not added to them, so the three
        // analyses below see only the thinned ones.
        const std::vector<gw::Prong2> gaps = gw::gapBeads(sec.stones, beads, face, 0.5, 0.9, 0);
        benchmark::DoNotOptimize(gw::stoneSupport(sec.stones, beads, face, rules));
        benchmark::DoNotOptimize(gw::diamondShowing(face, sec.stones, beads));
        benchmark::DoNotOptimize(gw::largestBare(face, sec.stones, beads));
        benchmark::DoNotOptimize(gaps.size());
    }
    state.counters["stones"] = double(laid.stones.size());
}
BENCHMARK(BM_SecureThinGapAnalyse200)->Unit(benchmark::kMillisecond);

}  // namespace
