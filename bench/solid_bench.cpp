// Speed of the solid booleans on the sizes jewelry work brings: two dense
// spheres, a plate with two hundred seat cutters taken out in one
// difference, and a plate with three hundred prongs put on in one union.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A solid of revolution about the vertical through (x, y): profile points
// (radius, height) from bottom to top, closed by a fan at each end.
gw::Solid revolve(double x, double y, const std::vector<std::pair<double, double>>& profile, int segments) {
    gw::Mesh m;
    const uint32_t bottom = m.addVertex(x, y, profile.front().second);
    for (const auto& [r, z] : profile)
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * kPi * j / segments;
            m.addVertex(x + r * std::cos(a), y + r * std::sin(a), z);
        }
    const uint32_t top = m.addVertex(x, y, profile.back().second);
    auto at = [&](size_t ring, int j) { return uint32_t(1 + ring * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j) m.addTri(bottom, at(0, j + 1), at(0, j));
    for (size_t i = 0; i + 1 < profile.size(); ++i)
        for (int j = 0; j < segments; ++j) {
            m.addTri(at(i, j), at(i, j + 1), at(i + 1, j + 1));
            m.addTri(at(i, j), at(i + 1, j + 1), at(i + 1, j));
        }
    for (int j = 0; j < segments; ++j) m.addTri(top, at(profile.size() - 1, j), at(profile.size() - 1, j + 1));
    return gw::Solid(m);
}

// About 100,000 triangles, 40 x 20 x 2 mm, top at z = 2.
const gw::Solid& plate() {
    static const gw::Solid solid(gw::test::gridBox({0, 0, 0}, {40, 20, 2}, 220, 108, 4));
    return solid;
}

// A seat cutter: a pavilion cone under a girdle cylinder and a crown
// opening, 11 rings of 20 segments (440 triangles).
std::vector<gw::Solid> seatCutters() {
    std::vector<std::pair<double, double>> profile = {
        {0.05, 0.6}, {0.2, 0.8}, {0.35, 1.0}, {0.5, 1.2}, {0.65, 1.4}, {0.8, 1.6},
        {0.8, 1.75}, {0.82, 1.9}, {0.86, 2.05}, {0.9, 2.2}, {0.9, 2.8}};
    std::vector<gw::Solid> cutters;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j) cutters.push_back(revolve(1 + 2 * i, 1 + 2 * j, profile, 20));
    return cutters;
}

// A prong: a cylinder of 5 rings of 20 segments (200 triangles) standing in
// the plate's top.
std::vector<gw::Solid> prongs() {
    const std::vector<std::pair<double, double>> profile = {
        {0.3, 1.5}, {0.3, 2.5}, {0.3, 3.5}, {0.28, 4.0}, {0.2, 4.3}};
    std::vector<gw::Solid> out;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 15; ++j) out.push_back(revolve(0.8 + 2 * i, 0.6 + 1.3 * j, profile, 20));
    return out;
}

// The engine switched on or off for one case, and back as it was after,
// so the cases after it (the recipe builds among them) run as the program
// does.
class EngineSwitch {
public:
    explicit EngineSwitch(bool on) : was_(gw::boolean::engineEnabled()) { gw::boolean::setEngineEnabled(on); }
    ~EngineSwitch() { gw::boolean::setEngineEnabled(was_); }
    EngineSwitch(const EngineSwitch&) = delete;
    EngineSwitch& operator=(const EngineSwitch&) = delete;

private:
    bool was_;
};

// A case timed on CGAL's corefinement alone; withEngine() below times the
// same cases through our own engine.
template <void (*Case)(benchmark::State&)>
void cgalOnly(benchmark::State& state) {
    const EngineSwitch off(false);
    Case(state);
}

void timeUnionOfDenseSpheres(benchmark::State& state) {
    // 284 segments round the equator: 80,088 triangles each.
    const gw::Solid a = gw::Solid::sphere({0, 0, 0}, 10, 284);
    const gw::Solid b = gw::Solid::sphere({7, 0, 0}, 10, 284);
    for (auto _ : state) {
        const gw::Solid u = gw::unite(a, b);
        benchmark::DoNotOptimize(u.volume());
        state.counters["triangles"] = double(u.triangleCount());
    }
}
BENCHMARK(cgalOnly<timeUnionOfDenseSpheres>)->Name("BM_UnionOfDenseSpheres")->Unit(benchmark::kMillisecond)->Iterations(3);

void timeUnionOfMillionTriangleSpheres(benchmark::State& state) {
    // 1,000,000 triangles each: 1000 segments round the equator.
    const gw::Solid a = gw::Solid::sphere({0, 0, 0}, 10, 1000);
    const gw::Solid b = gw::Solid::sphere({7, 0.3, 0.2}, 10, 1000);
    state.counters["input_triangles"] = double(a.triangleCount());
    for (auto _ : state) {
        const gw::Solid u = gw::unite(a, b);
        benchmark::DoNotOptimize(u.volume());
        state.counters["triangles"] = double(u.triangleCount());
    }
}
BENCHMARK(cgalOnly<timeUnionOfMillionTriangleSpheres>)->Name("BM_UnionOfMillionTriangleSpheres")->Unit(benchmark::kMillisecond)->Iterations(1);

void timePlateMinusSeatCutters(benchmark::State& state) {
    const std::vector<gw::Solid> cutters = seatCutters();
    state.counters["plate_triangles"] = double(plate().triangleCount());
    for (auto _ : state) {
        const gw::Solid cut = gw::subtract(plate(), cutters);
        benchmark::DoNotOptimize(cut.volume());
        state.counters["triangles"] = double(cut.triangleCount());
    }
}
BENCHMARK(cgalOnly<timePlateMinusSeatCutters>)->Name("BM_PlateMinusSeatCutters")->Unit(benchmark::kMillisecond)->Iterations(3);

void timePlateWithProngs(benchmark::State& state) {
    std::vector<gw::Solid> solids = prongs();
    solids.push_back(plate());
    for (auto _ : state) {
        const gw::Solid joined = gw::unite(solids);
        benchmark::DoNotOptimize(joined.volume());
        state.counters["triangles"] = double(joined.triangleCount());
    }
}
BENCHMARK(cgalOnly<timePlateWithProngs>)->Name("BM_PlateWithProngs")->Unit(benchmark::kMillisecond)->Iterations(3);


// A large solid that only a few small ones reach: a plate of about
// 2 x cells^2 triangles on top with seven posts standing in it (a union)
// or seven holes cut into it (a difference), as a piece's parts are united
// at their posts and its post holes cut. The arguments are the cells along
// the plate's length and 0 for the union, 1 for the difference.
void timeLargeSolidFewCuts(benchmark::State& state) {
    const int cells = int(state.range(0));
    const gw::Solid big(gw::test::gridBox({0, 0, 0}, {40, 20, 2}, cells, cells / 2, 4));
    const std::vector<std::pair<double, double>> post = {{0.45, 1.2}, {0.45, 2.0}, {0.45, 3.1}};
    std::vector<gw::Solid> small;
    for (int i = 0; i < 7; ++i) small.push_back(revolve(3.3 + 5.3 * i, 4.1 + 1.7 * i, post, 24));
    const bool cut = state.range(1) != 0;
    for (auto _ : state) {
        gw::Solid r;
        if (cut) {
            r = gw::subtract(big, small);
        } else {
            std::vector<gw::Solid> all{big};
            all.insert(all.end(), small.begin(), small.end());
            r = gw::unite(all);
        }
        benchmark::DoNotOptimize(r.volume());
        state.counters["triangles"] = double(r.triangleCount());
    }
}

// The same cases through our own engine (CGAL where it hands one back).
// The fallbacks are counted in all and by the reason the engine gave.
template <void (*Case)(benchmark::State&)>
void withEngine(benchmark::State& state) {
    using gw::boolean::Refusal;
    constexpr std::pair<Refusal, const char*> kReasons[] = {
        {Refusal::SelfCrossingInput, "self_crossing"}, {Refusal::InsideOutInput, "inside_out"},
        {Refusal::DegenerateTriangle, "degenerate"},   {Refusal::Inconsistent, "inconsistent"},
        {Refusal::Retriangulation, "retriangulation"}, {Refusal::Classification, "classification"},
        {Refusal::NotClosed, "not_closed"},            {Refusal::Sliver, "sliver"},
        {Refusal::TooLarge, "too_large"}};
    const EngineSwitch engine(true);
    const uint64_t before = gw::boolean::fallbackCount();
    uint64_t beforeBy[std::size(kReasons)];
    for (size_t i = 0; i < std::size(kReasons); ++i) beforeBy[i] = gw::boolean::fallbackCount(kReasons[i].first);
    Case(state);
    state.counters["fallbacks"] = double(gw::boolean::fallbackCount() - before);
    for (size_t i = 0; i < std::size(kReasons); ++i)
        if (const uint64_t n = gw::boolean::fallbackCount(kReasons[i].first) - beforeBy[i])
            state.counters[std::string("fallbacks_") + kReasons[i].second] = double(n);
}
BENCHMARK(withEngine<timeUnionOfDenseSpheres>)->Name("BM_EngineUnionOfDenseSpheres")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(withEngine<timeUnionOfMillionTriangleSpheres>)->Name("BM_EngineUnionOfMillionTriangleSpheres")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(withEngine<timePlateMinusSeatCutters>)->Name("BM_EnginePlateMinusSeatCutters")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(withEngine<timePlateWithProngs>)->Name("BM_EnginePlateWithProngs")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(withEngine<timeLargeSolidFewCuts>)
    ->Name("BM_EngineLargeSolidFewCuts")
    ->ArgsProduct({{200, 600}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
