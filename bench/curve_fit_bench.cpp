// Speed of curve_fit: 200 points read off a picture (an open wavy outline
// and a closed one, with the hand's jitter of a few hundredths) fitted to
// 0.05 mm, through the whole command and through the fit alone. Meant to
// run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/commands/modeling.h"
#include "kernel/geometry/fair.h"
#include "kernel/model/model.h"

namespace {

using nlohmann::json;

constexpr double kPi = 3.141592653589793;

std::vector<gw::Point3> outline(bool closed) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    std::vector<gw::Point3> pts;
    for (int i = 0; i < 200; ++i) {
        if (closed) {
            const double a = 2 * kPi * i / 200;
            const double r = 15 + 2 * std::cos(3 * a) + std::sin(5 * a);
            pts.emplace_back(r * std::cos(a) + jitter(rng), r * std::sin(a) + jitter(rng), 0);
        } else {
            const double x = 60.0 * i / 199;
            pts.emplace_back(x + jitter(rng), 5 * std::sin(x / 6) + 2 * std::sin(x / 2.3) + jitter(rng), 0);
        }
    }
    return pts;
}

void commandFit(benchmark::State& state) {
    static const bool lent = [] {
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
    const bool closed = state.range(0) != 0;
    json request{{"command", "curve_fit"}, {"tolerance", 0.05}, {"max_points", 60}, {"closed", closed}};
    for (const gw::Point3& p : outline(closed)) request["points"].push_back({p.x, p.y});
    json answer;
    for (auto _ : state) {
        gw::Model model;
        answer = model.command(request);
        benchmark::DoNotOptimize(answer);
    }
    if (!answer.value("ok", false)) state.SkipWithError(answer.dump().c_str());
    state.counters["control_points"] = answer.value("control_points", 0);
    state.counters["max_deviation"] = answer.value("max_deviation", 0.0);
}
BENCHMARK(commandFit)->Arg(0)->Arg(1)->ArgName("closed")->Unit(benchmark::kMillisecond);

void fitAlone(benchmark::State& state) {
    const bool closed = state.range(0) != 0;
    const std::vector<gw::Point3> pts = outline(closed);
    gw::FairFit fit;
    for (auto _ : state) {
        fit = gw::fitFair(pts, closed, gw::Plane(), 0.05, 60);
        benchmark::DoNotOptimize(fit.curve);
    }
    state.counters["control_points"] = fit.controlPoints;
}
BENCHMARK(fitAlone)->Arg(0)->Arg(1)->ArgName("closed")->Unit(benchmark::kMillisecond);

}  // namespace
