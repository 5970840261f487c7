// The model's command families above the model, one core (run under
// `taskset -c 0`): thin metal of a 200,000-triangle ring, the clearance of
// two such rings linked like a chain, measuring a million-triangle mesh, and
// a thousand boxes through the envelope (alike, and placed every which way).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

void lend() {
    static const bool lent = [] {
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
}

// A closed ring about Z (ring radius 9, tube radius 1) of 2 * around *
// across triangles; `linked` turns it upright and moves it along X so that
// it passes through a ring at the origin 0.5 mm from its metal.
std::string ring(gw::Model& model, int around, int across, bool linked) {
    std::vector<float> v;
    std::vector<std::uint32_t> f;
    v.reserve(std::size_t(around) * across * 3);
    f.reserve(std::size_t(around) * across * 6);
    for (int i = 0; i < around; ++i) {
        const double u = 2 * kPi * i / around;
        for (int j = 0; j < across; ++j) {
            const double w = 2 * kPi * j / across;
            const double r = 9 + std::cos(w);
            double x = r * std::cos(u), y = r * std::sin(u), z = std::sin(w);
            if (linked) {
                const double up = y;
                y = -z;
                z = up;
                x += 15.5;
            }
            v.insert(v.end(), {float(x), float(y), float(z)});
        }
    }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const std::uint32_t a = std::uint32_t(i * across + j);
            const std::uint32_t b = std::uint32_t(((i + 1) % around) * across + j);
            const std::uint32_t c = std::uint32_t(((i + 1) % around) * across + (j + 1) % across);
            const std::uint32_t d = std::uint32_t(i * across + (j + 1) % across);
            f.insert(f.end(), {a, b, c, a, c, d});
        }
    const json r = model.setMesh(json::object(), v.data(), v.size() / 3, f.data(), f.size());
    return r.value("id", "");
}

void expectOk(benchmark::State& state, const json& answer) {
    if (answer.value("ok", false) != true) state.SkipWithError(answer.dump().substr(0, 200).c_str());
}

// The display list is built once before timing, as an open model has it.
void BM_ThicknessOfRing200k(benchmark::State& state) {
    lend();
    gw::Model model;
    const std::string id = ring(model, 1000, 100, false);
    model.display();
    const json request{{"command", "thickness"}, {"ids", id}};
    for (auto _ : state) {
        const json r = model.command(request);
        expectOk(state, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ThicknessOfRing200k)->Unit(benchmark::kMillisecond);

void BM_ClearanceOfLinkedRings200k(benchmark::State& state) {
    lend();
    gw::Model model;
    const std::string a = ring(model, 1000, 100, false);
    const std::string b = ring(model, 1000, 100, true);
    model.display();
    const json request{{"command", "clearance"}, {"a", a}, {"b", b}};
    for (auto _ : state) {
        const json r = model.command(request);
        expectOk(state, r);
        if (!r["gap"].is_number() || std::fabs(r["gap"].get<double>() - 0.5) > 0.01)
            state.SkipWithError("the rings are not 0.5 mm apart");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ClearanceOfLinkedRings200k)->Unit(benchmark::kMillisecond);

void BM_MeasureMesh1M(benchmark::State& state) {
    lend();
    gw::Model model;
    const std::string id = ring(model, 2000, 250, false);
    const json request{{"command", "measure"}, {"ids", id}};
    for (auto _ : state) {
        const json r = model.command(request);
        expectOk(state, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MeasureMesh1M)->Unit(benchmark::kMillisecond);

void BM_ThousandBoxes(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        gw::Model model;
        for (int i = 0; i < 1000; ++i) {
            const json r = model.command(
                json{{"command", "box"}, {"corner", {i % 40 * 3, i / 40 * 3, 0}}, {"size", {2, 2, 1}}});
            if (i == 0) expectOk(state, r);
        }
        benchmark::DoNotOptimize(model.undoStack.size());
    }
}
BENCHMARK(BM_ThousandBoxes)->Unit(benchmark::kMillisecond);

// The same through every way of placing a box: sizes from 0.05 to 40 mm,
// negative sizes, tilted axes and planes, opposite corners, far from the
// origin.
json variedBox(int i) {
    const double a = 0.37 * i, b = 0.11 * i;
    const json corner = {i % 40 * 3 - 60.5, i / 40 * 3 + 1e3 * (i % 3), 0.25 * (i % 7)};
    switch (i % 4) {
        case 0:
            return json{{"command", "box"}, {"corner", corner}, {"size", {0.05 + std::fmod(0.77 * i, 40.0), 2, 1}}};
        case 1:
            return json{{"command", "box"},
                        {"corner", corner},
                        {"size", {-1.5, 0.3 + std::fmod(1.3 * i, 7.0), -2.5}},
                        {"axis", {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)}}};
        case 2:
            return json{{"command", "box"},
                        {"corner", corner},
                        {"opposite", {corner[0].get<double>() - 2, corner[1].get<double>() + 3, 1.0}},
                        {"height", 0.5 + i % 5}};
        default:
            return json{{"command", "box"},
                        {"corner", corner},
                        {"plane", {{"x", {std::cos(a), std::sin(a), 0.3}}, {"y", {-std::sin(a), std::cos(a), 0.1}}}},
                        {"size", {2.2, 3.1, 1.3}}};
    }
}

void BM_ThousandVariedBoxes(benchmark::State& state) {
    lend();
    for (auto _ : state) {
        gw::Model model;
        for (int i = 0; i < 1000; ++i) {
            const json r = model.command(variedBox(i));
            if (r.value("ok", false) != true) state.SkipWithError(r.dump().substr(0, 200).c_str());
        }
        benchmark::DoNotOptimize(model.undoStack.size());
    }
}
BENCHMARK(BM_ThousandVariedBoxes)->Unit(benchmark::kMillisecond);

}  // namespace
