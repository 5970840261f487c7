// link_settings on a file drawn elsewhere: 500 stones of 1.5 mm in a field
// on a finely meshed plate (80,000 triangles), each held by two claws drawn
// as plain meshes (1,000 claws, none linked). One core.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kernel/base/frame.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

// Adds the mesh with the model's default attributes, changed in the layer alone, and returns the
// new object's id.
std::string addMesh(gw::Model& model, const gw::Mesh& mesh, int layer) {
    auto attributes = std::make_unique<gw::ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    return model.addObject(std::make_unique<gw::MeshRecord>(gw::toMeshRecord(mesh)), std::move(attributes));
}

// A 60 x 30 mm plate 1.2 mm thick whose top is a grid of 200 x 200 cells.
gw::Mesh finePlate() {
    gw::Mesh mesh;
    const int n = 200;
    // 200 cells need 201 vertices a side, so the grid has 40,401 vertices and 200 x 200 x 2 =
    // 80,000 triangles.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) mesh.addVertex(60.0 * i / n, 30.0 * j / n, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Rows are n + 1 vertices apart. The first cell has a = 0, b = 1, c = 201, d = 202 and
            // gives triangles 0-1-202 and 0-202-201, both counter-clockwise from above, so the top
            // faces up.
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    // The box spans z = -1.2 to -0.6 and shares no vertices with the grid at z = 0; together they
    // measure 1.2 from top to bottom.
    const gw::Mesh back = gw::Solid::box(gw::BoundingBox(gw::Point3(0, 0, -1.2), gw::Point3(60, 30, -0.6))).mesh();
    mesh.append(back, gw::Xform());
    return mesh;
}

void BM_LinkSettings500(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendJewelryCommands();
    for (auto _ : state) {
        state.PauseTiming();
        // A new model for each pass, so the command meets claws that are not linked yet.
        auto model = std::make_unique<gw::Model>();
        // Everything drawn up to the commit below belongs to one step, finished before the clock
        // starts.
        model->begin("file");
        gw::JewelryRun run(*model, json::object(), "gem");
        const int gems = run.ensureLayer("Gems", gw::kGemsColour);
        const int metal = run.ensureLayer("Metal", gw::kMetalColour);
        addMesh(*model, finePlate(), metal);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 25; ++i) {
                // Centres run from 3 to 55.8 in x and from 3 to 25.8 in y, within the 60 x 30
                // plate.
                const gw::Point3 c(3 + 2.2 * i, 3 + 1.2 * j, 0.05);
                run.addStone(gw::makeStone("round", 0, 1.5, gw::frameXform(c, gw::Vector3{0, 0, 1}, gw::Vector3{1, 0, 0}),
                                           "gem"),
                             gems, "");
                for (const double side : {-1.0, 1.0}) {
                    // A claw reaches from 0.65 to 1.15 off the stone's centre, so it overlaps the
                    // 0.75 radius by 0.1. Its centre is 0.9 from its own stone and 1.3 from the
                    // next one in the row, which settles whose claw it is by distance.
                    const gw::Point3 m(c.x + side * 0.9, c.y, 0);
                    addMesh(*model,
                            gw::Solid::box(gw::BoundingBox(gw::Point3(m.x - 0.25, m.y - 0.25, -0.5),
                                                           gw::Point3(m.x + 0.25, m.y + 0.25, 0.5)))
                                .mesh(),
                            metal);
                }
            }
        model->commit(json::object());
        state.ResumeTiming();
        const json out = model->command(json{{"command", "link_settings"}});
        state.PauseTiming();
        // `ok` is tested first, so the stone count is read just from an answer that succeeded.
        if (!out.value("ok", false) || out["stones"] != 500) state.SkipWithError("link_settings failed");
        state.counters["prongs"] = out.value("prongs", 0.0);
        state.counters["held"] = out.value("held", 0.0);
        state.counters["on_surface"] = out.value("on_surface", 0.0);
        // Freed while the clock is paused, which keeps the release of the plate and 1,000 claw
        // meshes out of the time.
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LinkSettings500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
