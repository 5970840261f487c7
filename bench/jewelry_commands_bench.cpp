// The stone commands on the editable model, one core: gem placing 200
// stones on a 100,000-triangle surface, the follow-up after one of 1,000
// set stones is moved, and gem_fit finding a gap among stones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void lendOnce() {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
}

// A gently waved sheet of side 2 * half mm, (n - 1)^2 * 2 triangles.
std::string addSheet(gw::Model& model, int n, double half) {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = -half + 2 * half * i / (n - 1), y = -half + 2 * half * j / (n - 1);
            // The height stays within 0.3 mm of zero, as both factors lie between -1 and 1.
            vertices.insert(vertices.end(), {float(x), float(y), float(0.3 * std::sin(x / 7) * std::cos(y / 9))});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // a and b are neighbours in one row, c and d the points above them in the next. Both
            // triangles run counter-clockwise seen from above.
            const std::uint32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    // The vertices are passed as a count of points, the indices as a count of single indices. For
    // n = 225 that is 50,625 points and 301,056 indices, or 100,352 triangles.
    const json r = model.setMesh(json{{"label", "sheet"}, {"name", "Sheet"}}, vertices.data(), vertices.size() / 3,
                                 indices.data(), indices.size());
    return r.value("id", std::string());
}

// Lays the stones row by row on the smallest square that holds them, roughly centred on the
// origin. For 200 stones side is 15 and side / 2 is 7, so at a 2.2 mm pitch x runs from -15.4 to
// 15.4. For 1,000 side is 32 and x runs from -35.2 to 33, still within the 40 mm half-width of the
// sheet.
json grid(int count, double pitch, double z) {
    json stones = json::array();
    const int side = static_cast<int>(std::ceil(std::sqrt(count)));
    for (int k = 0; k < count; ++k)
        stones.push_back(json{{"at", {(k % side - side / 2) * pitch, (k / side - side / 2) * pitch, z}}});
    return stones;
}

// 200 stones in one gem command on a 100,000-triangle sheet.
void BM_Gem200OnLargeMesh(benchmark::State& state) {
    lendOnce();
    for (auto _ : state) {
        // Every iteration gets a new model and sheet, so no stones from the last one are in the
        // way. Building them and destroying the model are both left untimed.
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const std::string sheet = addSheet(*model, 225, 40);
        const json request{{"command", "gem"}, {"on", sheet}, {"size", 1.5}, {"prongs", false}, {"stones", grid(200, 2.2, 0.3)}};
        state.ResumeTiming();
        const json r = model->command(request);
        // An ok answer with fewer than 200 ids counts as a failure too, since it would time less
        // work.
        if (!r.value("ok", false) || r["ids"].size() != 200) state.SkipWithError(r.dump().substr(0, 300).c_str());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Gem200OnLargeMesh)->Unit(benchmark::kMillisecond)->Iterations(3);

// One of 1,000 stones moved along its metal: the move with its follow-up.
void BM_FollowOneOfThousand(benchmark::State& state) {
    lendOnce();
    gw::Model model;
    const std::string sheet = addSheet(model, 225, 40);
    const json placed = model.command(
        json{{"command", "gem"}, {"on", sheet}, {"size", 1.5}, {"prongs", false}, {"stones", grid(1000, 2.2, 0.3)}});
    if (!placed.value("ok", false)) {
        state.SkipWithError(placed.dump().substr(0, 300).c_str());
        return;
    }
    const std::string stone = placed["ids"][500];
    // Flips after each move, so the stone goes 0.1 mm out and 0.1 mm back instead of drifting
    // across the sheet.
    double sign = 1;
    for (auto _ : state) {
        const json r = model.command(json{{"command", "move"}, {"ids", {stone}}, {"by", {0.1 * sign, 0, 0}}});
        sign = -sign;
        // The "follow" entry shows that the follow-up took part; without it only the plain move
        // would have been timed.
        if (!r.contains("follow")) state.SkipWithError(r.dump().substr(0, 300).c_str());
    }
}
BENCHMARK(BM_FollowOneOfThousand)->Unit(benchmark::kMillisecond)->Iterations(10);

// gem_fit into a gap among a hundred stones on a B-rep plate.
void BM_GemFit(benchmark::State& state) {
    lendOnce();
    gw::Model model;
    const json plate = model.command(json{{"command", "box"}, {"corner", {-15, -15, 0}}, {"size", {30, 30, 2}}});
    const std::string id = plate["added"][0];
    json stones = grid(100, 2.6, 2);
    stones.erase(stones.begin() + 55);  // the gap
    model.command(json{{"command", "gem"}, {"on", id}, {"size", 1.5}, {"prongs", false}, {"snap", false}, {"stones", stones}});
    // Read from a fresh grid, as the entry was erased from stones. Number 55 is column 5 of row 5
    // with side / 2 = 5, so the gap is at (0, 0, 2), the middle of the box's top.
    const json at = grid(100, 2.6, 2)[55]["at"];
    for (auto _ : state) {
        // Nothing is undone in this loop: it relies on the dry run leaving the gap open for the
        // next iteration.
        const json r = model.command(json{{"command", "gem_fit"}, {"on", id}, {"at", at}, {"dry_run", true}});
        if (!r.value("ok", false)) state.SkipWithError(r.dump().substr(0, 300).c_str());
    }
}
BENCHMARK(BM_GemFit)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
