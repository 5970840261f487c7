// Speed of lettering along a curve and of curve booleans, through the model
// command as a user runs them. Meant to run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/polyline_curve.h"

namespace {

using nlohmann::json;

const bool kLent = [] {
    gw::lendCommandFamilies();
    return true;
}();

// Twenty characters along a ring's arc, 2 mm high.
void BM_TwentyLettersAlongAnArc(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const std::string arc = model->command(json{{"command", "arc"},
                                                    {"center", {0, 0}},
                                                    {"start", {20, 0}},
                                                    {"end", {-20, 0}}})["id"];
        state.ResumeTiming();
        const json answer = model->command(json{
            {"command", "text"}, {"text", "FOREVER YOURS, ANNA!"}, {"height", 2}, {"along", arc}});
        if (!answer["ok"].get<bool>()) state.SkipWithError(answer.dump().c_str());
        benchmark::DoNotOptimize(answer);
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TwentyLettersAlongAnArc)->Unit(benchmark::kMillisecond);

// The outline of a 2 mm wide stroke along a wave, 300 samples a side, about
// the origin and turned by angle (radians).
std::vector<gw::Point3> strokeOutline(double angle) {
    std::vector<gw::Point3> left, right;
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        const double x = -15 + 30.0 * i / (n - 1);
        const double y = 2 * std::sin(x / 3);
        const double slope = 2.0 / 3 * std::cos(x / 3);
        const double len = std::hypot(1.0, slope);
        const double nx = -slope / len, ny = 1 / len;
        left.push_back({x + nx, y + ny, 0});
        right.push_back({x - nx, y - ny, 0});
    }
    std::vector<gw::Point3> loop(right.begin(), right.end());
    loop.insert(loop.end(), left.rbegin(), left.rend());
    const double c = std::cos(angle), s = std::sin(angle);
    for (gw::Point3& p : loop) p = {c * p.x - s * p.y, s * p.x + c * p.y, 0};
    return loop;
}

// Two such strokes crossing at right angles, as closed polylines
// (smooth = 0) or as closed cubic curves through the samples (smooth = 1).
void BM_CurveBooleanOfCrossingStrokes(benchmark::State& state) {
    const bool smooth = state.range(0) == 1;
    const double round = state.range(1) == 1 ? 0.25 : 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        std::vector<std::string> ids;
        for (double angle : {0.0, 1.5707963267948966}) {
            std::vector<gw::Point3> pts = strokeOutline(angle);
            std::unique_ptr<gw::Geometry> curve;
            if (smooth) {
                curve = gw::cmd::interpolate(pts, true);
            } else {
                pts.push_back(pts.front());
                curve = std::make_unique<gw::PolylineCurve>(pts);
            }
            ids.push_back(model->addObject(std::move(curve), std::make_unique<gw::ObjectAttributes>(model->newAttributes())));
        }
        state.ResumeTiming();
        const json answer = model->command(json{{"command", "curve_boolean"}, {"ids", ids}, {"round", round}});
        if (!answer["ok"].get<bool>()) state.SkipWithError(answer.dump().c_str());
        benchmark::DoNotOptimize(answer);
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CurveBooleanOfCrossingStrokes)
    ->ArgNames({"smooth", "round"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
