// Speed of the union command, with its checks (watertight results, every
// input inside the result, the volume against the mesh union), against the
// bare solid-kernel union it checks: a US size 7 band (17.35 mm across
// inside) and a 6 x 6 x 3.1 mm head whose walls the band runs through.
// Meant to run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/freed_memory.h"
#include "kernel/base/plane.h"
#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"

namespace {

// Measured as the program runs: with freed memory kept for reuse.
const bool kMemoryKept = [] {
    gw::keepFreedMemory();
    return true;
}();

using nlohmann::json;

void lend() {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
}

gw::kernel::Shape band() {
    gw::Plane plane(gw::Point3{0, 0, 0}, gw::Vector3{0, 1, 0});
    return gw::kernel::torus(plane, 9.675, 1.0);
}

gw::kernel::Shape head() {
    gw::Plane plane;
    plane.origin = gw::Point3{-3, -3, 8};
    return gw::kernel::box(plane, 6, 6, 3.1);
}

// The two as the union command hands them to the kernel: read back from the
// breps the model holds.
std::vector<gw::kernel::Shape> asInModel() {
    std::vector<gw::kernel::Shape> shapes;
    for (const gw::kernel::Shape& s : {band(), head()})
        shapes.push_back(gw::kernel::fromGeometry(*gw::kernel::toBreps(s).front()));
    return shapes;
}

void BM_KernelUnionBandHead(benchmark::State& state) {
    lend();
    const std::vector<gw::kernel::Shape> shapes = asInModel();
    for (auto _ : state) {
        gw::kernel::Shape result = gw::kernel::boolean(gw::kernel::BoolOp::Union, shapes, {});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_KernelUnionBandHead)->Unit(benchmark::kMillisecond);

// The union and its conversion to breps: what any union command does
// before it adds its result.
void BM_KernelUnionToBrepsBandHead(benchmark::State& state) {
    lend();
    const std::vector<gw::kernel::Shape> shapes = asInModel();
    for (auto _ : state) {
        auto breps = gw::kernel::toBreps(gw::kernel::boolean(gw::kernel::BoolOp::Union, shapes, {}));
        benchmark::DoNotOptimize(breps);
    }
}
BENCHMARK(BM_KernelUnionToBrepsBandHead)->Unit(benchmark::kMillisecond);

void BM_UnionCommandBandHead(benchmark::State& state) {
    lend();
    std::unique_ptr<gw::Brep> bandBrep = std::move(gw::kernel::toBreps(band()).front());
    std::unique_ptr<gw::Brep> headBrep = std::move(gw::kernel::toBreps(head()).front());
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model model;
        model.begin("add");
        const std::string a = model.addObject(bandBrep->duplicate(), std::make_unique<gw::ObjectAttributes>());
        const std::string b = model.addObject(headBrep->duplicate(), std::make_unique<gw::ObjectAttributes>());
        model.commit(json::object());
        state.ResumeTiming();
        const json answer = model.command(json{{"command", "union"}, {"ids", {a, b}}});
        if (answer.value("ok", false) != true || answer.contains("mesh")) state.SkipWithError("the union failed");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_UnionCommandBandHead)->Unit(benchmark::kMillisecond);

}  // namespace
