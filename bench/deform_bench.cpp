// Speed of bending a mesh object of a million triangles with the "bend"
// command (copy, map every vertex, recompute normals, replace, commit),
// beside its parts on their own: copying the mesh and moving it through the
// map. Meant to run on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/geometry/deform.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

// A closed tube of radius 2 along x, 40 mm long: rings x around triangles,
// 2 * rings * around = 1,000,000 triangles for 500 x 1000.
std::unique_ptr<gw::MeshRecord> tube(int rings, int around) {
    auto mesh = std::make_unique<gw::MeshRecord>();
    mesh->vertices.reserve(std::size_t(rings + 1) * around);
    for (int i = 0; i <= rings; ++i)
        for (int k = 0; k < around; ++k) {
            const double a = 2 * std::numbers::pi * k / around;
            mesh->addVertex(gw::Point3(40.0 * i / rings, 2 * std::cos(a), 2 * std::sin(a)));
        }
    mesh->faces.reserve(std::size_t(rings) * around * 2);
    for (int i = 0; i < rings; ++i)
        for (int k = 0; k < around; ++k) {
            const int a = i * around + k, b = i * around + (k + 1) % around;
            mesh->addTriangle(a, b, b + around);
            mesh->addTriangle(a, b + around, a + around);
        }
    mesh->computeNormals();
    return mesh;
}

const json kBend = {{"command", "bend"},        {"axis_start", {0, 0, 0}}, {"axis_end", {40, 0, 0}},
                    {"angle", 120}};

void BM_BendMillionTriangleMesh(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendCommandFamilies();
    gw::Model model;
    const std::string id = model.addObject(tube(500, 1000), nullptr);
    json request = kBend;
    request["ids"] = {id};
    for (auto _ : state) {
        const json reply = model.command(request);
        if (reply["ok"] != true) {
            state.SkipWithError(reply.dump().c_str());
            break;
        }
        state.PauseTiming();
        model.undo();
        model.redoStack.clear();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(static_cast<const gw::MeshRecord&>(*model.component(id)->geometry).triangleCount());
}
BENCHMARK(BM_BendMillionTriangleMesh)->Unit(benchmark::kMillisecond)->MinTime(2);

// The part of the command that copies the mesh (it is copied twice: the
// deformed copy, and the undo step's image of the original).
void BM_CopyMillionTriangleMesh(benchmark::State& state) {
    const auto mesh = tube(500, 1000);
    for (auto _ : state) {
        auto copy = std::make_unique<gw::MeshRecord>(*mesh);
        benchmark::DoNotOptimize(copy->vertices.data());
    }
}
BENCHMARK(BM_CopyMillionTriangleMesh)->Unit(benchmark::kMillisecond);

// The vertices through the bend and the normals recomputed, on a copy.
void BM_MapMillionTriangleMesh(benchmark::State& state) {
    const auto mesh = tube(500, 1000);
    gw::dfm::Axis axis;
    axis.set({0, 0, 0}, {40, 0, 0}, {0, 0, 1});
    const gw::dfm::PointMap map = gw::dfm::bend(axis, 120 * std::numbers::pi / 180);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<gw::MeshRecord>(*mesh);
        state.ResumeTiming();
        gw::dfm::deformMesh(*copy, map);
        benchmark::DoNotOptimize(copy->vertices.data());
    }
}
BENCHMARK(BM_MapMillionTriangleMesh)->Unit(benchmark::kMillisecond);

}  // namespace
