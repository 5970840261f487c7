// Fillets under the time limits, one core: a ring band's four edges, and a
// band with a head whose edges fail together so that the rounding routine
// has to halve its way to a group that rounds. Each build runs in a helper
// process; the same build without one is measured apart.
#include <benchmark/benchmark.h>

#include <BRepFilletAPI_MakeFillet.hxx>

#include <chrono>

#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/occ_rounding.h"
#include "kernel/solid/rounding.h"

namespace {

using namespace gw;

// A US 7 band: inner diameter 17.3, 2.5 wide, 1.8 thick, about the z axis.
kernel::Shape band() {
    return kernel::boolean(kernel::BoolOp::Difference, {kernel::cylinder(Plane(), 10.45, 2.5)},
                           {kernel::cylinder(Plane(), 8.65, 2.5)});
}

// The band with a 6 x 6 x 3.1 head sunk 0.5 into its top.
kernel::Shape bandWithHead() {
    const kernel::Shape head = kernel::box(Plane(Point3(-3, 9.95, -1.75), Vector3(0, 1, 0)), 6, 6, 3.1);
    return kernel::boolean(kernel::BoolOp::Union, {band(), head}, {});
}

void BM_FilletBandFourEdges(benchmark::State& state) {
    const kernel::Shape ring = band();
    const std::vector<kernel::PartRef> rims{{-1, true, Point3(10.45, 0, 0)}, {-1, true, Point3(10.45, 0, 2.5)},
                                            {-1, true, Point3(8.65, 0, 0)}, {-1, true, Point3(8.65, 0, 2.5)}};
    for (auto _ : state) {
        std::vector<Point3> leftOut;
        benchmark::DoNotOptimize(kernel::filletEdges(ring, rims, 0.4, &leftOut));
        if (!leftOut.empty()) state.SkipWithError("edges left out");
    }
}
BENCHMARK(BM_FilletBandFourEdges)->Unit(benchmark::kMillisecond);

void BM_RoundBandWithHeadAllEdges(benchmark::State& state) {
    const kernel::Shape ring = bandWithHead();
    const std::vector<TopoDS_Edge> edges = kernel::resolveEdges(ring, {});
    state.counters["edges"] = double(edges.size());
    for (auto _ : state) {
        std::vector<TopoDS_Edge> failed;
        benchmark::DoNotOptimize(kernel::roundEdges<BRepFilletAPI_MakeFillet>(kernel::occShape(ring), edges, 0.4,
                                                                              "round", &failed));
        state.counters["left_out"] = double(failed.size());
    }
}
BENCHMARK(BM_RoundBandWithHeadAllEdges)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same four edges built here, without a helper process: what the
// helper adds is the difference.
void BM_FilletBandFourEdgesInProcess(benchmark::State& state) {
    const kernel::Shape ring = band();
    const std::vector<TopoDS_Edge> rims = kernel::resolveEdges(
        ring, {{-1, true, Point3(10.45, 0, 0)}, {-1, true, Point3(10.45, 0, 2.5)}, {-1, true, Point3(8.65, 0, 0)},
               {-1, true, Point3(8.65, 0, 2.5)}});
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kernel::roundOnce(kernel::RoundTool::Fillet, kernel::occShape(ring), rims, 0.4, later));
}
BENCHMARK(BM_FilletBandFourEdgesInProcess)->Unit(benchmark::kMillisecond);

}  // namespace
