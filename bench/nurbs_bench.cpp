// Speed of NURBS curve evaluation: the inner loop of tessellation, closest
// points and fitting, which call it millions of times per command.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernel/nurbs/nurbs_curve.h"

namespace {

gw::NurbsCurve clampedCurve(int order, int cvCount, bool rational) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-10, 10);
    std::vector<gw::Point3> pts;
    for (int i = 0; i < cvCount; ++i) pts.push_back({coord(rng), coord(rng), coord(rng)});
    gw::NurbsCurve c;
    gw::NurbsCurve::makeClampedUniform(c, 3, order, pts);
    if (rational) {
        std::uniform_real_distribution<double> wd(0.5, 2.0);
        for (int i = 0; i < cvCount; ++i) {
            const gw::Point3 p = c.cvPoint(i);
            const double w = wd(rng);
            const double h[4] = {p.x * w, p.y * w, p.z * w, w};
            c.setCVHomogeneous(i, h);
        }
    }
    return c;
}

std::vector<double> randomParameters(const gw::NurbsCurve& c, size_t count) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> s(0, 1);
    std::vector<double> t(count);
    for (double& v : t) v = c.domain().parameterAt(s(rng));
    return t;
}

// Point evaluation of a clamped cubic with 20 CVs at random parameters;
// items per second is the evaluation rate.
void BM_NurbsCurvePointAt(benchmark::State& state) {
    const gw::NurbsCurve c = clampedCurve(4, 20, state.range(0) != 0);
    const std::vector<double> ts = randomParameters(c, 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.pointAt(ts[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NurbsCurvePointAt)->Arg(0)->Arg(1);

// Point with first and second derivatives, as curvature and tangents need.
void BM_NurbsCurveEvaluate2(benchmark::State& state) {
    const gw::NurbsCurve c = clampedCurve(4, 20, state.range(0) != 0);
    const std::vector<double> ts = randomParameters(c, 4096);
    size_t i = 0;
    gw::Vector3 out[3];
    for (auto _ : state) {
        c.evaluate(ts[i], 2, 0, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NurbsCurveEvaluate2)->Arg(0)->Arg(1);

}  // namespace
