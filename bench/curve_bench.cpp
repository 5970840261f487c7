// Speed of the curve toolkit and the deformations on one core: measuring,
// closest points, intersections, offsets, rebuilds, and maps applied to
// large meshes and point sets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/deform.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"

namespace {

using gw::NurbsCurve;
using gw::Point3;

// A wavy open cubic with the given number of spans.
NurbsCurve wavyCubic(int spans, double phase = 0) {
    std::vector<Point3> pts;
    // An open clamped cubic has three more control points than spans, so 100 spans take 103
    // points. The phase shifts only y; x and z stay the same for every phase.
    for (int i = 0; i < spans + 3; ++i) pts.push_back({i * 1.0, 3 * std::sin(i * 0.7 + phase), std::cos(i * 0.3)});
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, pts);
    return c;
}

// A closed outline of the given number of spans with a narrow waist.
NurbsCurve waistedOutline(int spans) {
    std::vector<Point3> pts;
    for (int i = 0; i < spans; ++i) {
        // One control point per span, with the first not repeated at the end, because the periodic
        // curve closes itself.
        const double a = 2 * std::numbers::pi * i / spans;
        const double r = 6 * (0.35 + 0.65 * std::fabs(std::cos(a)));  // 2.1 at the waist
        pts.push_back({10 * std::cos(a), r * std::sin(a), 0});
    }
    NurbsCurve c;
    NurbsCurve::makePeriodicUniform(c, 3, 4, pts);
    return c;
}

void BM_CurveLength100Spans(benchmark::State& state) {
    const NurbsCurve c = wavyCubic(100);
    for (auto _ : state) benchmark::DoNotOptimize(gw::crv::length(c));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurveLength100Spans);

void BM_CurveClosestParam100Spans(benchmark::State& state) {
    const NurbsCurve c = wavyCubic(100);
    size_t i = 0;
    for (auto _ : state) {
        // The steps do not divide the ranges, so successive queries jump about the curve instead
        // of repeating one point: x runs over 0 to 100 (i = 14 gives 2.34) and y over -3 to 3.
        const Point3 p(std::fmod(i * 7.31, 100.0), std::fmod(i * 1.7, 6.0) - 3, 0.5);
        benchmark::DoNotOptimize(gw::crv::closestParam(c, p));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurveClosestParam100Spans);

void BM_CurveIntersect200Spans(benchmark::State& state) {
    // Both curves have the same x and z at any parameter and differ only in y. Wherever their y
    // values agree there, they truly meet in space instead of passing above one another.
    const NurbsCurve a = wavyCubic(200), b = wavyCubic(200, 1.3);
    size_t hits = 0;
    for (auto _ : state) hits = gw::crv::intersect(a, b, 1e-6).size();
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_CurveIntersect200Spans)->Unit(benchmark::kMillisecond);

// Two copies of one curve meet everywhere: the hits must be thinned
// without comparing every pair.
void BM_CurveIntersectOverlapping1000Spans(benchmark::State& state) {
    const NurbsCurve a = wavyCubic(1000);
    size_t hits = 0;
    for (auto _ : state) hits = gw::crv::intersect(a, a, 1e-6).size();
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_CurveIntersectOverlapping1000Spans)->Unit(benchmark::kMillisecond);

void BM_OffsetLoops64Spans(benchmark::State& state) {
    const NurbsCurve c = waistedOutline(64);
    size_t loops = 0;
    // The distance 2.5 is more than the half width of about 2.1 at the waist, so an offset to the
    // inside cannot get through it in one piece. The counter shows how many loops came out.
    for (auto _ : state) {
        std::string err;
        loops = gw::crv::offsetLoops(c, 2.5, gw::Plane(), false, 0.001, err).size();
    }
    state.counters["loops"] = double(loops);
}
BENCHMARK(BM_OffsetLoops64Spans)->Unit(benchmark::kMillisecond);

void BM_RebuildOpen100(benchmark::State& state) {
    const NurbsCurve c = wavyCubic(100);
    for (auto _ : state) {
        std::string err;
        benchmark::DoNotOptimize(gw::crv::rebuild(c, 100, 3, err));
    }
}
BENCHMARK(BM_RebuildOpen100)->Unit(benchmark::kMillisecond);

void BM_RebuildClosed1000(benchmark::State& state) {
    const NurbsCurve c = waistedOutline(64);
    for (auto _ : state) {
        std::string err;
        benchmark::DoNotOptimize(gw::crv::rebuild(c, 1000, 3, err));
    }
}
BENCHMARK(BM_RebuildClosed1000)->Unit(benchmark::kMillisecond);

// A 1000 x 1000 vertex grid bent by a quarter turn along x.
void BM_BendMillionVertexMesh(benchmark::State& state) {
    gw::MeshRecord grid;
    const int n = 1000;
    grid.vertices.reserve(size_t(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) grid.vertices.push_back({i * 0.01f, j * 0.01f, 0.0f});
    // Cells number one fewer than vertices each way: 999 x 999 cells give 1,996,002 triangles.
    // Both triangles of a cell share the diagonal from a to a + n + 1 and wind the same way,
    // counterclockwise seen from +z.
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i;
            grid.addTriangle(a, a + 1, a + n + 1);
            grid.addTriangle(a, a + n + 1, a + n);
        }
    gw::dfm::Axis axis;
    axis.set({0, 0, 0}, {10, 0, 0}, {0, 0, 1});
    const gw::dfm::PointMap bend = gw::dfm::bend(axis, std::numbers::pi / 2);
    for (auto _ : state) {
        state.PauseTiming();
        // The mesh is deformed in place, so each pass needs a fresh flat copy; otherwise it would
        // bend the result of the pass before. Copying is kept out of the time, but freeing the
        // copy at the end of the pass is not.
        gw::MeshRecord m = grid;
        state.ResumeTiming();
        benchmark::DoNotOptimize(gw::dfm::deformMesh(m, bend));
    }
    // Items are vertices, not triangles: a million per pass.
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}
BENCHMARK(BM_BendMillionVertexMesh)->Unit(benchmark::kMillisecond);

// 100,000 points flowed from a straight rail onto a 1000-sample wave.
void BM_FlowHundredThousandPoints(benchmark::State& state) {
    std::vector<Point3> wave;
    // The wave covers x from 0 to 50, the same stretch as the straight base rail, and its y makes
    // a little over three full swings (1000 * 0.02 = 20 radians).
    for (int i = 0; i <= 1000; ++i) wave.push_back({i * 0.05, 2 * std::sin(i * 0.02), 0.3 * std::cos(i * 0.05)});
    const gw::PolylineCurve target(wave);
    const gw::PolylineCurve base(std::vector<Point3>{{0, 0, 0}, {50, 0, 0}});
    const gw::dfm::Rail b(base, {0, 0, 1}), t(target, {0, 0, 1});
    const gw::dfm::PointMap flow = gw::dfm::flow(b, t, true, 0);
    std::vector<Point3> pts;
    // The remainders keep the points beside the base rail, with x below 50 and y from -1 to 1.
    // Since i * 0.0137 reaches about 1370, they sweep the rail some 27 times.
    for (int i = 0; i < 100000; ++i) pts.push_back({std::fmod(i * 0.0137, 50.0), std::fmod(i * 0.31, 2.0) - 1, 0.2});
    for (auto _ : state) {
        double sum = 0;
        // Summing one coordinate uses every mapped point, so the compiler cannot drop the calls.
        for (const Point3& p : pts) sum += flow(p).x;
        benchmark::DoNotOptimize(sum);
    }
    // This is the number of points the target rail holds, reported so that the time can be read
    // against it.
    state.counters["rail_samples"] = double(t.points.size());
    state.SetItemsProcessed(state.iterations() * int64_t(pts.size()));
}
BENCHMARK(BM_FlowHundredThousandPoints)->Unit(benchmark::kMillisecond);

}  // namespace
