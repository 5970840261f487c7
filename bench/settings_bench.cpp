// Setting metal: claw heads, bezels, channels and cluster layouts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/claw_heads.h"
#include "kernel/jewelry/clusters.h"
#include "kernel/jewelry/setting_metal.h"
#include "kernel/nurbs/brep.h"
#include "kernel/stones/gem_model.h"

namespace {

using nlohmann::json;

gw::Stone roundStone(double size, double x = 0) {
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

void BM_Bezel(benchmark::State& state) {
    const gw::Stone stone = roundStone(6.5);
    for (auto _ : state) benchmark::DoNotOptimize(gw::buildBezel(stone, json::object()).size());
}
BENCHMARK(BM_Bezel)->Unit(benchmark::kMillisecond);

void BM_Channel20(benchmark::State& state) {
    gw::StoneList stones;
    for (int i = 0; i < 20; ++i) stones.push_back({std::to_string(i), roundStone(2, 2.1 * i)});
    for (auto _ : state) {
        const gw::kernel::Shape rails = gw::buildChannelRails(stones, json::object());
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
#include "kernel/jewelry/bail_swing.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/model.h"

namespace {

void BM_BailSwingOnALargePendant(benchmark::State& state) {
    gw::Model model;
    model.begin("fixture");
    auto add = [&](const gw::Mesh& mesh, const std::string& part, const std::string& bails) {
        auto attributes = std::make_unique<gw::ObjectAttributes>(model.newAttributes());
        attributes->userStrings.set("vorlik.part", part);
        if (!bails.empty()) attributes->userStrings.set("vorlik.bails", bails);
        model.addObject(std::make_unique<gw::MeshRecord>(gw::toMeshRecord(mesh)), std::move(attributes));
    };
    const gw::Mesh pendant = gw::Solid::sphere({0, -10, 0}, 10, 448).mesh();
    state.counters["pendant_triangles"] = double(pendant.triangleCount());
    const json record = json::array({json{{"hinged", true}, {"centre", {0, 1.5, 0}}, {"axis", {1, 0, 0}}}});
    add(pendant, "pendant", record.dump());
    add(gw::Solid::box(gw::BoundingBox({-0.5, 1, -1}, {0.5, 6, 1})).mesh(), "hinged bail", "");
    model.commit(json::object());
    for (auto _ : state) benchmark::DoNotOptimize(gw::measureBailSwing(model).size());
}
BENCHMARK(BM_BailSwingOnALargePendant)->Unit(benchmark::kMillisecond);

}  // namespace
