// The pave command on the editable model, one core: a 20 x 10 plate's top
// at 1.3 mm with beads and seats; a 60 x 40 face (about 1,500 stones) with
// the time of its layout and of its beads measured apart; "auto" against
// one trial; rings on a 10 mm ball; bands paved all round across their
// seam; and the flat face of a mesh of 1,000,000 triangles found and traced.
#include <benchmark/benchmark.h>

#include <chrono>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/regions/region.h"
#include "kernel/solid/kernel.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/secure_stones.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/shared_prongs.h"
#include "kernel/jewelry/settings/ring_beads.h"

namespace {

using nlohmann::json;

// Registers the meshers and command families by one call each per process: the static flag turns
// later calls into no-ops, so benchmarks can run in any order or alone under a filter. Each
// benchmark that sends model commands calls this before it builds its gw::Model. The flag is a
// plain bool without a lock, so call it from one thread.
void lend() {
    static bool lent = false;
    if (lent) return;
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
    lent = true;
}

// Returns the new box's id, or an empty string when the reply carries none. One corner sits at the
// origin, so the top face lies at height z.
std::string makeBox(gw::Model& model, double x, double y, double z) {
    const json r = model.command({{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {x, y, z}}});
    return r.value("id", "");
}

// One pave on a fresh box each round (the box made untimed), undone after.
void paveBox(benchmark::State& state, double x, double y, json extra) {
    lend();
    gw::Model model;
    const std::string id = makeBox(model, x, y, 2);
    // The face is picked by a point at the middle of the box top: for 20 x 10 with the fixed
    // height 2 that is (10, 5, 2). Change the height in makeBox and this z must follow.
    json request{{"command", "pave"}, {"id", id}, {"face_points", {{x / 2, y / 2, 2}}}, {"size", 1.3}};
    // Keys in extra are added or replace those above, so {"layout": "auto"} adds a layout and an
    // empty object leaves the request as it is.
    request.update(extra);
    std::size_t stones = 0;
    for (auto _ : state) {
        const json r = model.command(request);
        if (r.value("ok", false) != true) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop. It
            // also keeps the reads of "ids" below to replies that reported ok, since [] on a const
            // json needs the key to exist.
            state.SkipWithError(r.value("error", std::string("failed")).c_str());
            break;
        }
        stones = r["ids"].size();
        // The undo takes the pave back off the model, so each round starts from the same bare box
        // and not from one already full of stones. The clock is stopped so that only the command
        // is measured.
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
}

void BM_PavePlateTop(benchmark::State& state) { paveBox(state, 20, 10, json::object()); }
// A fixed count replaces the library's own search for one, which would repeat these slow rounds
// until a minimum time had passed.
BENCHMARK(BM_PavePlateTop)->Unit(benchmark::kMillisecond)->Iterations(5);

// Twelve times the area of the plate above, 2400 against 200 square mm, with the same stone size,
// to show how the cost grows with the number of stones.
void BM_PaveFace60x40(benchmark::State& state) { paveBox(state, 60, 40, json::object()); }
BENCHMARK(BM_PaveFace60x40)->Unit(benchmark::kMillisecond)->Iterations(2);

// The parts of the 60 x 40 face: its layout, then the bead steps on the
// laid circles (placed, secured, gap beads, hold analysed).
void BM_PaveFace60x40Layout(benchmark::State& state) {
    const gw::Region face = gw::regionFromPaths({{{0, 0}, {60, 0}, {60, 40}, {0, 40}}}, false);
    gw::PaveParams p;
    p.size = 1.3;
    p.gap = 0.05;
    p.margin = 0.02;
    p.fillMargin = 0.02;
    p.layout = "packed";
    p.fillSizes = {1.1, 0.9, 0.8};
    // Gives 33 sizes from 4.0 down to 0.8 in steps of 0.1. Counting in whole tenths and dividing
    // keeps each value free of the error that repeated subtraction would build up, and makes sure
    // 0.8 is included.
    for (long k = 40; k >= 8; --k) p.bandSizes.push_back(k / 10.0);
    std::size_t n = 0;
    for (auto _ : state) n = gw::paveRegion(face, p).stones.size();
    state.counters["stones"] = static_cast<double>(n);
}
BENCHMARK(BM_PaveFace60x40Layout)->Unit(benchmark::kMillisecond)->Iterations(2);

// Lays the circles once before the loop, then times six bead steps one by one. The benchmark's own
// figure covers all six together; the counters split it up.
void BM_PaveFace60x40Beads(benchmark::State& state) {
    const gw::Region face = gw::regionFromPaths({{{0, 0}, {60, 0}, {60, 40}, {0, 40}}}, false);
    gw::PaveParams p;
    p.size = 1.3;
    p.gap = 0.05;
    p.margin = 0.02;
    p.fillMargin = 0.02;
    p.layout = "packed";
    p.fillSizes = {1.1, 0.9, 0.8};
    const std::vector<gw::Circle2> circles = gw::paveRegion(face, p).stones;
    gw::ProngParams rules = gw::prongLook(json::object(), 0.05, 0.05, 0.8);
    // The bead diameter is the largest of three: 0.45 of the stone, here 0.585 mm, the rules' own
    // minimum, and what holeBead returns for 1.3 mm stones at a 0.05 gap. It is set before the
    // loop because the later steps read the same rules.
    rules.diameter = std::max({0.45 * 1.3, rules.minDiameter, gw::holeBead(1.3, 0.05, rules.minBite + 0.01, rules)});
    using Clock = std::chrono::steady_clock;
    double times[6] = {0, 0, 0, 0, 0, 0};
    // Adds the milliseconds since `at` to slot k, then moves `at` to the same reading of the
    // clock. The steps therefore join end to end, with no time lost or counted twice between them.
    // The slots sum over all rounds and are divided by the round count at the end.
    auto lap = [&](Clock::time_point& at, int k) {
        const Clock::time_point now = Clock::now();
        times[k] += std::chrono::duration<double, std::milli>(now - at).count();
        at = now;
    };
    for (auto _ : state) {
        Clock::time_point at = Clock::now();
        std::vector<gw::Prong2> beads = gw::sharedProngs(circles, face, rules);
        lap(at, 0);
        // From here on the steps use secured.stones and secured.beads, not the circles and beads
        // that went in, so the order of the steps matters.
        gw::SecuredStones secured = gw::secureStones(circles, beads, face, rules);
        lap(at, 1);
        std::vector<gw::Prong2> more = gw::gapBeads(secured.stones, secured.beads, face, 0.4, 0.9, rules.diameter);
        // The gap beads join the others before the analyses below, which thus see the full set.
        // The cost of this copy falls in the gap_ms slot.
        secured.beads.insert(secured.beads.end(), more.begin(), more.end());
        lap(at, 2);
        benchmark::DoNotOptimize(gw::stoneSupport(secured.stones, secured.beads, face, rules));
        lap(at, 3);
        benchmark::DoNotOptimize(gw::diamondShowing(face, secured.stones, secured.beads));
        lap(at, 4);
        benchmark::DoNotOptimize(gw::largestBare(face, secured.stones, secured.beads));
        lap(at, 5);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["placed_ms"] = times[0] / rounds;
    state.counters["secured_ms"] = times[1] / rounds;
    state.counters["gap_ms"] = times[2] / rounds;
    state.counters["support_ms"] = times[3] / rounds;
    state.counters["showing_ms"] = times[4] / rounds;
    state.counters["bare_ms"] = times[5] / rounds;
    // Counts the circles that were laid, not the stones left in secured.stones.
    state.counters["stones"] = static_cast<double>(circles.size());
}
BENCHMARK(BM_PaveFace60x40Beads)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same plate and stone size as BM_PavePlateTop, so the difference in time is down to the
// "auto" layout.
void BM_PaveAutoPlateTop(benchmark::State& state) { paveBox(state, 20, 10, json{{"layout", "auto"}}); }
BENCHMARK(BM_PaveAutoPlateTop)->Unit(benchmark::kMillisecond)->Iterations(2);

// Radius 5 gives the 10 mm ball. The request has no face_points, unlike those for boxes and bands.
void BM_PaveRingsBall10(benchmark::State& state) {
    lend();
    gw::Model model;
    const json ball = model.command({{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}});
    const json request{{"command", "pave"}, {"id", ball["id"]}, {"size", 1.3}};
    std::size_t stones = 0;
    for (auto _ : state) {
        const json r = model.command(request);
        if (r.value("ok", false) != true) {
            state.SkipWithError(r.value("error", std::string("failed")).c_str());
            break;
        }
        stones = r["ids"].size();
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
}
BENCHMARK(BM_PaveRingsBall10)->Unit(benchmark::kMillisecond)->Iterations(3);

// A band's outside paved all round across its seam, with seats and beads:
// a cylinder of radius r and height h paved at `size` (the field about 300
// stones at 10 / 8 / 1.3). One core; the band made untimed, undone after.
void paveBand(benchmark::State& state, double r, double h, double size) {
    lend();
    gw::Model model;
    const json band = model.command(
        {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", r}, {"height", h}});
    // The point lies on the outer wall at angle zero, half way up: (10, 0, 4) for radius 10 and
    // height 8.
    const json request{{"command", "pave"},
                       {"id", band["id"]},
                       {"face_points", {{r, 0, h / 2}}},
                       {"size", size}};
    std::size_t stones = 0, prongs = 0;
    for (auto _ : state) {
        const json r2 = model.command(request);
        if (r2.value("ok", false) != true) {
            state.SkipWithError(r2.value("error", std::string("failed")).c_str());
            break;
        }
        stones = r2["ids"].size();
        // "prongs" may be absent or not a list in the reply; either way the count is 0.
        prongs = r2.contains("prongs") && r2["prongs"].is_array() ? r2["prongs"].size() : 0;
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
    state.counters["prongs"] = static_cast<double>(prongs);
}
void BM_PaveBand10x8(benchmark::State& state) { paveBand(state, 10, 8, 1.3); }
BENCHMARK(BM_PaveBand10x8)->Unit(benchmark::kMillisecond)->Iterations(3);
// A narrow band: 3 mm holds little more than two 1.3 mm stones across its width.
void BM_PaveBand9x3(benchmark::State& state) { paveBand(state, 9, 3, 1.3); }
BENCHMARK(BM_PaveBand9x3)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PaveBand10x6Size1(benchmark::State& state) { paveBand(state, 10, 6, 1.0); }
BENCHMARK(BM_PaveBand10x6Size1)->Unit(benchmark::kMillisecond)->Iterations(3);
// Has the same wall area as the 10 x 8 band, since radius times height is 80 in both, but with
// larger and so fewer stones.
void BM_PaveBand8x10Size16(benchmark::State& state) { paveBand(state, 8, 10, 1.6); }
BENCHMARK(BM_PaveBand8x10Size16)->Unit(benchmark::kMillisecond)->Iterations(3);

// A flat 1000 x 500 grid of 1,000,000 triangles: welded, its face found
// under a point and flooded, its outline traced.
void BM_PaveMeshFaceFlood1M(benchmark::State& state) {
    gw::Mesh grid;
    const int nx = 1000, ny = 500;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) grid.addVertex(i * 0.05, j * 0.05, 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Rows are nx + 1 = 1001 vertices apart. For the first cell a, b, c, d are 0, 1, 1002,
            // 1001: its corners anticlockwise from above, so both triangles face up. 1000 x 500
            // cells of two give the 1,000,000 triangles.
            const std::uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
            grid.addTri(a, b, c);
            grid.addTri(a, c, d);
        }
    std::size_t loops = 0;
    double weldMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Welding changes the mesh, so each round takes a fresh copy, made off the clock.
        gw::Mesh mesh = grid;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // The tolerance is far below the 0.05 grid spacing, so neighbouring vertices stay apart.
        // weld_ms covers this and the volume test; the benchmark's own time adds the tracing.
        mesh.weld(1e-5);
        if (mesh.signedVolume() < 0) mesh.flip();
        weldMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        gw::jewelry::FlatFace flat;
        // The grid measures 50 x 25, so the point hangs 0.1 above its middle.
        gw::jewelry::traceFlatFace(mesh, gw::Point3(25, 12.5, 0.1), flat);
        loops = flat.loops.size();
    }
    state.counters["weld_ms"] = weldMs / static_cast<double>(state.iterations());
    state.counters["triangles"] = static_cast<double>(grid.triangleCount());
    state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_PaveMeshFaceFlood1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
