// Re-pronging 200 stones of 1 mm on a plate: the run lays the beads of
// every stone again, seats them and reports how they are held.
#include <benchmark/benchmark.h>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/reprong.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

// Measures one reprongStones call on a flat plate carrying a 20 by 10 grid of stones. Each pass
// builds its own model, plate and run while the clock is stopped, so the measured stretch is the
// call and the check that no stone was lost. The bead figures are then read from the result with
// the clock stopped again.
void BM_Reprong200(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        model->begin("reprong");
        auto brep = std::make_unique<gw::Brep>();
        brep->newFace(gw::PlaneSurface(gw::Plane::worldXY(), gw::Interval(0, 30), gw::Interval(0, 15)));
        gw::Plane back;
        back.origin = gw::Point3(0, 0, -1.2);
        brep->newFace(gw::PlaneSurface(back, gw::Interval(0, 30), gw::Interval(0, 15)));
        const std::string plate = model->addObject(std::move(brep), nullptr);
        gw::JewelryRun run(*model, json{{"gap_beads", state.range(0) != 0}}, "reprong");
        // At a pitch of 1.1 neighbouring 1.0 stones in a row stand 0.1 apart. Their centres run
        // from 3 to 23.9 in x and from 2 to 11.9 in y, inside the 30 by 15 plate.
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 20; ++i)
                run.addStone(gw::makeStone("round", 0, 1.0,
                                           gw::frameXform(gw::Point3(3 + 1.1 * i, 2 + 1.1 * j, 0.05),
                                                          gw::Vector3{0, 0, 1}, gw::Vector3{1, 0, 0}),
                                           "gem"),
                             0, "");
        state.ResumeTiming();
        const json out = gw::reprongStones(run, plate, {}, std::nullopt, true, true, true, json::object());
        if (out["ids"].size() != 200) state.SkipWithError("stones lost");
        state.PauseTiming();
        // Plain assignment, so both counters show the last pass and not a sum.
        state.counters["beads"] = static_cast<double>(out["prongs"].size());
        state.counters["not_held"] = static_cast<double>(out["not_held"].size());
        model.reset();
        state.ResumeTiming();
    }
}
// Argument: gap beads on (1) or off (0).
BENCHMARK(BM_Reprong200)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
