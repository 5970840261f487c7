// Setting metal: claw heads, bezels, channels and cluster layouts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/jewelry/settings/clusters.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/nurbs/brep.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace {

using nlohmann::json;

// Times the building of the metal that holds stones, one case for each kind of setting, then the
// measuring of a bail's swing and a whole shoulders command run on a model. Stones, arguments and
// models are made before the timed loop or with the timer stopped, so that only the build or the
// measurement counts. Where a count goes to DoNotOptimize, it keeps the compiler from dropping the
// work.
gw::Stone roundStone(double size, double x = 0) {
    // Asking for the cut first puts it in the cache, so building it cannot fall inside a timed
    // loop.
    gw::gemCut("round", 1);
    return gw::makeStone("round", 1, size, gw::Xform::translation(x, 0, 0), "bench");
}

void BM_ClawHeadDefault(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildClawHead(stone, json::object()).mesh.triangleCount());
}
BENCHMARK(BM_ClawHeadDefault)->Unit(benchmark::kMillisecond);

void BM_ClawHeadBasket12(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    const json args{{"style", "basket"}, {"claws", 12}};
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildClawHead(stone, args).mesh.triangleCount());
}
BENCHMARK(BM_ClawHeadBasket12)->Unit(benchmark::kMillisecond);

// Arguments: the cut (0 round 6.5 mm, 1 oval 8 mm, 2 emerald 7 mm, 3 pear
// 6 mm, 4 heart 5 mm) and the number of slots (0 the default).
void BM_Bezel(benchmark::State& state) {
    // Both tables are indexed by the first argument, so they must keep the same length and order.
    // Arguments {2, 2} give an emerald of size 7 with "gaps" set to 2; {2, 0} gives the same stone
    // with empty arguments.
    static const char* const cuts[] = {"round", "oval", "emerald", "pear", "heart"};
    static const double sizes[] = {6.5, 8, 7, 6, 5};
    const char* cut = cuts[state.range(0)];
    const double ratio = gw::defaultRatio(cut);
    gw::gemCut(cut, ratio);
    const gw::Stone stone = gw::makeStone(cut, ratio, sizes[state.range(0)], gw::Xform::identity(), "bench");
    const json args = state.range(1) == 0 ? json::object() : json{{"gaps", state.range(1)}};
    for (auto _ : state) {
        const auto bezel = gw::buildBezel(stone, args);
        if (bezel.empty()) state.SkipWithError("no bezel");
        benchmark::DoNotOptimize(bezel.size());
    }
}
BENCHMARK(BM_Bezel)
    ->Args({0, 0})
    ->Args({0, 3})
    ->Args({1, 0})
    ->Args({1, 4})
    ->Args({2, 0})
    ->Args({2, 2})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({4, 2})
    ->Unit(benchmark::kMillisecond);

void BM_Channel20(benchmark::State& state) {
    gw::StoneList stones;
    // Twenty stones of size 2 stand along x at a pitch of 2.1, from 0 to 39.9, which leaves 0.1
    // between neighbours.
    for (int i = 0; i < 20; ++i) stones.push_back({std::to_string(i), roundStone(2, 2.1 * i)});
    for (auto _ : state) {
        const gw::kernel::Shape rails = gw::buildChannelRails(stones, json::object());
        // The conversion is timed together with the build. The rails are new each round, so no
        // mesh kept on an earlier shape shortens it.
        benchmark::DoNotOptimize(gw::kernel::toBreps(rails).size());
    }
}
BENCHMARK(BM_Channel20)->Unit(benchmark::kMillisecond);

void BM_ClusterLayout(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(gw::clusterRing(0, 2, {gw::ClusterRing{2, 0}}, 0.08).spots.size());
}
BENCHMARK(BM_ClusterLayout)->Unit(benchmark::kMillisecond);

}  // namespace

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/parts/bail_swing.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/model.h"

namespace {

void BM_BailSwingOnALargePendant(benchmark::State& state) {
    gw::Model model;
    model.begin("fixture");
    // Labels a part through its user strings and hands the model ownership of the mesh record and
    // the attributes. An empty bails text leaves that string unset, as for the bail itself.
    auto add = [&](const gw::Mesh& mesh, const std::string& part, const std::string& bails) {
        auto attributes = std::make_unique<gw::ObjectAttributes>(model.newAttributes());
        attributes->userStrings.set("vorlik.part", part);
        if (!bails.empty()) attributes->userStrings.set("vorlik.bails", bails);
        model.addObject(std::make_unique<gw::MeshRecord>(gw::toMeshRecord(mesh)), std::move(attributes));
    };
    const gw::Mesh pendant = gw::Solid::sphere({0, -10, 0}, 10, 448).mesh();
    state.counters["pendant_triangles"] = double(pendant.triangleCount());
    // The sphere's top is at y = 0, and the hinge line runs along x at y = 1.5, through the bail's
    // box, which spans y from 1 to 6. The box's far end is 4.5 from the hinge and the sphere only
    // 1.5, so a full turn would run into the pendant.
    const json record = json::array({json{{"hinged", true}, {"centre", {0, 1.5, 0}}, {"axis", {1, 0, 0}}}});
    add(pendant, "pendant", record.dump());
    add(gw::Solid::box(gw::BoundingBox({-0.5, 1, -1}, {0.5, 6, 1})).mesh(), "hinged bail", "");
    model.commit(json::object());
    for (auto _ : state) benchmark::DoNotOptimize(gw::measureBailSwing(model).size());
}
BENCHMARK(BM_BailSwingOnALargePendant)->Unit(benchmark::kMillisecond);

}  // namespace

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace {

// Straight shoulders with their sides paved, no hollow: the command as a
// user runs it with the defaults on a band. Argument: the band's US size.
void BM_ShouldersPaved(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::lendJewelryCommands();
    for (auto _ : state) {
        // The command changes the model, so each round gets a fresh model and band, made while the
        // timer is stopped.
        state.PauseTiming();
        auto model = std::make_unique<gw::Model>();
        const json band = model->command(json{{"command", "ring_shank"}, {"size", state.range(0)}});
        state.ResumeTiming();
        const json result =
            model->command(json{{"command", "shoulders"}, {"shank", band.value("id", std::string())}, {"pave", true}});
        state.PauseTiming();
        if (!result.value("ok", false)) state.SkipWithError(result.value("error", std::string("failed")).c_str());
        int stones = 0;
        for (const json& side : result.value("paved", json::array())) stones += side.value("stones", 0);
        state.counters["stones"] = stones;
        // Frees the model while the timer is stopped; left to the end of the scope, it would be
        // destroyed after ResumeTiming and counted.
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShouldersPaved)->Arg(5)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
