// The row commands on the editable model: as many 1 mm stones as fit round
// a 1,000 mm circle (one core); set_rows down the strokes of "HAS" raised
// on a plate, on the machine's cores and with the process held to two;
// row_prongs for a row of 100 stones; cup_row of 40 stones, with its dry
// run (the layout alone) timed apart so the solid work's share shows, and
// cup_row on an open row and on a ring of larger stones.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <tbb/parallel_for.h>
#include <thread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/base/freed_memory.h"
#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

// Measured as the program runs: with freed memory kept for reuse.
const bool kMemoryKept = [] {
    gw::keepFreedMemory();
    return true;
}();

using nlohmann::json;

void lend() {
    static bool lent = false;
    if (lent) return;
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
    lent = true;
}

json must(gw::Model& model, const json& request, benchmark::State& state) {
    const json r = model.command(request);
    if (r.value("ok", false) != true) state.SkipWithError(r.value("error", std::string("failed")).c_str());
    return r;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Holds the process to its first n processors (0: all) for the scope.
// Threads inherit the processors of the thread that starts them, so the
// worker pool is started on all processors first: workers started inside a
// narrowed scope would stay narrowed for every later benchmark.
struct Cores {
    cpu_set_t before;
    explicit Cores(int n) {
        static const bool poolStarted = [] {
            const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            tbb::parallel_for(0, 4 * workers,
                              [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
            return true;
        }();
        (void)poolStarted;
        sched_getaffinity(0, sizeof before, &before);
        if (n <= 0) return;
        cpu_set_t only;
        CPU_ZERO(&only);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c)
            if (CPU_ISSET(c, &before)) CPU_SET(c, &only), ++taken;
        sched_setaffinity(0, sizeof only, &only);
    }
    ~Cores() { sched_setaffinity(0, sizeof before, &before); }
};

void BM_GemsAlongCurveAsManyAsFit(benchmark::State& state) {
    lend();
    Cores one(1);
    gw::Model model;
    const json circle = must(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 1000 / (2 * M_PI)}}, state);
    const json request{{"command", "gems_along_curve"}, {"curve", circle["id"]}, {"size", 1}, {"prongs", false}};
    std::size_t stones = 0;
    for (auto _ : state) {
        const json r = must(model, request, state);
        stones = r.value("ids", json::array()).size();
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
}
BENCHMARK(BM_GemsAlongCurveAsManyAsFit)->Unit(benchmark::kMillisecond)->UseRealTime();

// "HAS": block letters 7 mm high, 1.6 mm strokes, raised 0.8 on a plate.
std::vector<std::vector<std::vector<std::array<double, 2>>>> hasLetters() {
    using L = std::vector<std::vector<std::array<double, 2>>>;
    return {L{{{0, 0}, {0, 7}}, {{4, 0}, {4, 7}}, {{0, 3.5}, {4, 3.5}}},
            L{{{6, 0}, {8, 7}}, {{10, 0}, {8, 7}}, {{6.8, 2.6}, {9.2, 2.6}}},
            L{{{15.5, 7}, {12, 7}, {12, 3.5}, {15.5, 3.5}, {15.5, 0}, {12, 0}}}};
}

json hasRecipe() {
    json ops = json::array();
    std::vector<std::string> bands;
    for (const auto& letter : hasLetters())
        for (const auto& line : letter)
            for (std::size_t k = 0; k + 1 < line.size(); ++k) {
                const auto a = line[k], b = line[k + 1];
                const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
                const double ux = (b[0] - a[0]) / len, uy = (b[1] - a[1]) / len, nx = -uy * 0.8, ny = ux * 0.8;
                const double ax = a[0] - ux * 0.8, ay = a[1] - uy * 0.8, bx = b[0] + ux * 0.8, by = b[1] + uy * 0.8;
                const std::string id = "band" + std::to_string(bands.size());
                bands.push_back(id);
                ops.push_back({{"id", id},
                               {"op", "polygon"},
                               {"points", {{ax - nx, ay - ny}, {bx - nx, by - ny}, {bx + nx, by + ny}, {ax + nx, ay + ny}}}});
            }
    ops.push_back({{"id", "word"}, {"op", "boolean"}, {"operation", "union"}, {"a", bands.front()},
                   {"b", std::vector<std::string>(bands.begin() + 1, bands.end())}});
    ops.push_back({{"id", "base"}, {"op", "tier"}, {"profile", "word"}, {"offset", 1.0}, {"thickness", 1.0}});
    ops.push_back({{"id", "top"}, {"op", "tier"}, {"profile", "word"}, {"on", "base"}, {"thickness", 0.8}});
    return {{"name", "HAS"}, {"metal", "14k_yellow"}, {"ops", ops}};
}

void BM_SetRowsHAS(benchmark::State& state) {
    lend();
    gw::Model model;
    const json inserted = model.command({{"command", "insert_recipe"}, {"recipe", hasRecipe()}, {"tag", "has"}});
    if (inserted.value("ok", false) != true) {
        state.SkipWithError(inserted.dump().substr(0, 300).c_str());
        return;
    }
    // Each letter is a solid of its own (its top face the letter), so the
    // word takes one set_rows per letter.
    std::vector<std::pair<double, std::string>> tops;
    for (const json& id : inserted["added"]) {
        const gw::ModelObject* object = model.component(id.get<std::string>());
        if (object && object->attributes.name == "top")
            tops.push_back({gw::objectBox(model.model3dm(), object->geometry.get()).min.x, id.get<std::string>()});
    }
    std::sort(tops.begin(), tops.end());
    if (tops.size() != 3) {
        state.SkipWithError("the recipe did not make three letters");
        return;
    }
    const auto letters = hasLetters();
    std::vector<json> requests;
    for (std::size_t l = 0; l < letters.size(); ++l) {
        json curves = json::array();
        for (const auto& line : letters[l]) {
            json points = json::array();
            for (const auto& p : line) points.push_back({p[0], p[1], 1.8});
            curves.push_back(must(model, {{"command", "polyline"}, {"points", points}}, state)["id"]);
        }
        requests.push_back({{"command", "set_rows"}, {"on", tops[l].second}, {"curves", curves}});
    }
    Cores cores(static_cast<int>(state.range(0)));
    std::size_t stones = 0;
    for (auto _ : state) {
        stones = 0;
        for (const json& request : requests) stones += must(model, request, state).value("ids", json::array()).size();
        state.PauseTiming();
        for (std::size_t k = 0; k < requests.size(); ++k) model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
}
BENCHMARK(BM_SetRowsHAS)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RowProngs100(benchmark::State& state) {
    lend();
    Cores one(1);
    gw::Model model;
    const json plate = must(model, {{"command", "box"}, {"corner", {-2, -3, -1}}, {"size", {114, 6, 1}}}, state);
    const json line = must(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {110, 0, 0}}}, state);
    const json row = must(model, {{"command", "gems_along_curve"}, {"curve", line["id"]}, {"size", 1}, {"count", 100},
                                  {"on", plate["id"]}, {"prongs", false}},
                          state);
    const json request{{"command", "row_prongs"}, {"ids", row["ids"]}, {"keep_order", true}};
    std::size_t beads = 0;
    for (auto _ : state) {
        beads = must(model, request, state).value("prongs", json::array()).size();
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["beads"] = static_cast<double>(beads);
}
BENCHMARK(BM_RowProngs100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times `request` (a cup_row) on `model`, undoing it after each run, and
// reports how many stones it set.
void timeCupRows(gw::Model& model, const json& request, benchmark::State& state) {
    std::size_t stones = 0;
    for (auto _ : state) {
        stones = must(model, request, state).value("count", 0);
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones);
}

void BM_CupRow40(benchmark::State& state) {
    lend();
    gw::Model model;
    const json circle = must(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 9.9}}, state);
    const json request{{"command", "cup_row"}, {"curve", circle["id"]}, {"size", 1.5}};
    json dry = request;
    dry["dry_run"] = true;
    const auto t0 = std::chrono::steady_clock::now();
    must(model, dry, state);
    state.counters["layout_s"] = seconds(t0);
    timeCupRows(model, request, state);
}
BENCHMARK(BM_CupRow40)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// cup_row on other rows: arg 0 a straight open row of 20 stones of 1.5 mm,
// arg 1 a ring of 24 stones of 2 mm.
void BM_CupRowOther(benchmark::State& state) {
    lend();
    gw::Model model;
    const bool ring = state.range(0) == 1;
    const json curve =
        ring ? must(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 7.85}}, state)
             : must(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {31, 0, 0}}}, state);
    const json request{{"command", "cup_row"}, {"curve", curve["id"]}, {"size", ring ? 2.0 : 1.5}};
    timeCupRows(model, request, state);
}
BENCHMARK(BM_CupRowOther)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
