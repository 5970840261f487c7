// ring_size of a US 7 band B-rep carrying 200 stones, resized to US 9 on
// one core: measuring the finger hole, the sizing map through the B-rep,
// the stones carried.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/base/xform.h"
#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

void BM_RingSizeBandWith200Stones(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model m;
        const json rect = m.command(json{{"command", "rectangle"}, {"corner", {8.6598, -1.25}}, {"opposite", {10.4598, 1.25}}});
        m.command(json{{"command", "revolve"}, {"ids", rect["id"]}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 1, 0}}});
        m.command(json{{"command", "delete"}, {"ids", rect["id"]}});
        // Two rows of 100 stones over the top third of the band.
        for (int i = 0; i < 200; ++i) {
            auto stone = std::make_unique<gw::InstanceRef>();
            stone->definitionBox = gw::BoundingBox(gw::Point3(-0.6, -0.6, -0.4), gw::Point3(0.6, 0.6, 0.4));
            const double turn = (double(i % 100) / 99 - 0.5) * 2.0;  // about ±57 degrees
            stone->xform = gw::Xform::rotation(turn, gw::Vector3(0, 1, 0)) *
                           gw::Xform::translation(0, i < 100 ? -0.6 : 0.6, 10.5);
            m.addObject(std::move(stone), nullptr);
        }
        m.display();  // the display meshes the finger hole is read off
        state.ResumeTiming();
        const json answer = m.command(json{{"command", "ring_size"}, {"size", 9}});
        if (answer.value("ok", false) != true) state.SkipWithError(answer.dump().substr(0, 300).c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_RingSizeBandWith200Stones)->Unit(benchmark::kMillisecond);

}  // namespace
