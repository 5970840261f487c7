// Speed of placing copies: one stone block instance (a block whose member
// is a small solid B-rep standing in for the gem) arrayed over a 100 x 100
// grid of a plate's top face: 10,000 copies in one step. Meant to run on
// one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/model.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/surfaces.h"

namespace {

using nlohmann::json;

// A block of one 1 x 1 x 0.6 mm solid and one instance of it.
std::string stoneBlock(gw::Model& m) {
    const json gem = m.command(json::parse(R"({"command": "box", "corner": [-0.5, -0.5, 0], "size": [1, 1, 0.6]})"));
    if (gem["ok"] != true) return {};
    const std::string gemId = gem["id"];
    gw::Model3dm& doc = m.model3dm();
    gw::InstanceDefinition def;
    def.name = "Stone";
    gw::ObjectAttributes a;
    a.mode = gw::ObjectMode::InstanceDefinitionObject;
    def.memberIds.push_back(doc.addObject(m.component(gemId)->geometry->duplicate(), a, true)->id());
    m.removeObject(gemId);
    auto ref = std::make_unique<gw::InstanceRef>();
    ref->definition = doc.addInstanceDefinition(std::move(def), true)->id;
    return m.addObject(std::move(ref), nullptr);
}

void BM_ArraySurfaceStoneBlock(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model m;
    const std::string stone = stoneBlock(m);
    if (stone.empty()) {
        state.SkipWithError("no stone block");
        return;
    }
    const json plate = m.command(json::parse(R"({"command": "box", "corner": [0, 0, -50], "size": [100, 100, 2]})"));
    const json request{{"command", "array_surface"}, {"ids", stone},       {"surface", plate["id"]},
                       {"near", {50, 50, -48}},     {"counts", {100, 100}}};
    json r;
    for (auto _ : state) {
        r = m.command(request);
        state.PauseTiming();
        const bool ok = r["ok"] == true && r["ids"].size() == 10000;
        m.undo();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(r.dump().substr(0, 300).c_str());
            break;
        }
    }
    state.counters["copies"] = double(r.value("ids", json::array()).size());
    state.SetLabel("array_surface: a stone block instance at 10,000 places");
}
BENCHMARK(BM_ArraySurfaceStoneBlock)->Unit(benchmark::kMillisecond);

// The grid alone (a trim test and a frame per place), to tell the kernel's
// share of the above from the copying and the undo step's.
void BM_SurfaceGridPlate(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model m;
    const json plate = m.command(json::parse(R"({"command": "box", "corner": [0, 0, -50], "size": [100, 100, 2]})"));
    const gw::kernel::Shape shape = gw::kernel::fromGeometry(*m.component(plate["id"])->geometry);
    const int face = gw::kernel::faceNear(shape, gw::Point3(50, 50, -48));
    std::size_t places = 0;
    for (auto _ : state) places = gw::kernel::surfaceGrid(shape, face, 100, 100).size();
    state.counters["places"] = double(places);
}
BENCHMARK(BM_SurfaceGridPlate)->Unit(benchmark::kMillisecond);

}  // namespace
