// Speed of trace_image with smooth on a 1500 x 1000 drawing: a band with
// its hole, a pierced square with sharp corners and a row of round
// pierced discs, traced 60 mm wide. The whole command, and the picture
// trace alone, so the fitting's share shows as the difference. Meant to run
// on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/image_smooth.h"
#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/regions/image_trace.h"
#include "kernel/regions/region_islands.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using nlohmann::json;

const std::string& drawing() {
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("bench_drawing.png");
        drawn::Picture picture(1500, 1000);
        picture.ring(330, 500, 260, 170);
        picture.box(700, 250, 1150, 700);
        picture.box(820, 370, 1030, 580, 255, 255, 255);
        for (int k = 0; k < 3; ++k) picture.ring(1300, 200 + 300 * k, 110, 40);
        picture.save(p);
        return p;
    }();
    return path;
}

json request(bool smooth) {
    return json{{"command", "trace_image"}, {"path", drawing()}, {"width", 60}, {"pieces", "all"}, {"smooth", smooth}};
}

void traceCommand(benchmark::State& state) {
    static const bool lent = [] {
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
    const json req = request(state.range(0) != 0);
    json answer;
    for (auto _ : state) {
        gw::Model model;
        answer = model.command(req);
        benchmark::DoNotOptimize(answer);
    }
    if (!answer.value("ok", false)) state.SkipWithError(answer.dump().c_str());
    state.counters["curves"] = double(answer["ids"].size());
    state.counters["points"] = answer.value("points", 0);
}
BENCHMARK(traceCommand)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void tracePictureAlone(benchmark::State& state) {
    gw::ImageTraceOptions options;
    const std::string message = gw::imageTraceOptions(request(true), options);
    if (!message.empty()) state.SkipWithError(message.c_str());
    for (auto _ : state) {
        gw::ImageTraceResult traced = gw::traceImage(options);
        benchmark::DoNotOptimize(traced);
    }
}
BENCHMARK(tracePictureAlone)->Unit(benchmark::kMillisecond);

// The fitting alone: every traced loop smoothed as trace_image does it.
void smoothTracedLoops(benchmark::State& state) {
    gw::ImageTraceOptions options;
    const std::string message = gw::imageTraceOptions(request(true), options);
    if (!message.empty()) state.SkipWithError(message.c_str());
    const gw::ImageTraceResult traced = gw::traceImage(options);
    std::vector<gw::Loop2> loops;
    for (const gw::Island& island : gw::islands(traced.region)) {
        loops.push_back(island.outer);
        loops.insert(loops.end(), island.holes.begin(), island.holes.end());
    }
    const double tolerance = std::max(2.5 * traced.pixel_mm, 0.05);
    double worst = 0;
    for (auto _ : state) {
        for (const gw::Loop2& loop : loops) {
            double deviation = 0;
            auto curve = gw::smoothLoop(loop, tolerance, deviation, 0, -1);
            benchmark::DoNotOptimize(curve);
            worst = std::max(worst, deviation);
        }
    }
    state.counters["loops"] = double(loops.size());
    state.counters["deviation"] = worst;
}
BENCHMARK(smoothTracedLoops)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A corner-heavy outline with straightening on: a star of 40 points (80
// corners, sides about 3 mm), stepped like a traced picture at 0.04 mm.
void smoothStraightStar(benchmark::State& state) {
    std::vector<gw::Point2> corners;
    for (int k = 0; k < 80; ++k) {
        const double a = 2 * 3.141592653589793 * k / 80, r = k % 2 ? 30 : 34;
        corners.push_back({r * std::cos(a), r * std::sin(a)});
    }
    gw::Loop2 loop;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const gw::Point2 a = corners[k], b = corners[(k + 1) % corners.size()];
        const int steps = int(gw::distance(a, b) / 0.04);
        for (int j = 0; j < steps; ++j) {
            const gw::Point2 p = a + (b - a) * (double(j) / steps);
            loop.push_back({std::round(p.x / 0.04) * 0.04, std::round(p.y / 0.04) * 0.04});
        }
    }
    double deviation = 0;
    for (auto _ : state) {
        auto curve = gw::smoothLoop(loop, 0.1, deviation, 0, 0.05);
        benchmark::DoNotOptimize(curve);
    }
    state.counters["points"] = double(loop.size());
    state.counters["deviation"] = deviation;
}
BENCHMARK(smoothStraightStar)->Unit(benchmark::kMillisecond);

}  // namespace
