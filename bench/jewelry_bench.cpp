// The jewelry toolkit on the editable model: reading 10,000 stones back,
// relinking 1,000 copies, a 100,000-triangle plate shown with 200 seats
// cut, and the casting join of the ops reference's pavé example opened
// from its .3dm.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/production/production_join.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

// The 10,000 stones are added once, as one committed command and untimed. Each iteration then
// builds a fresh JewelryRun and reads them back, so the cost of setting up the run is part of the
// figure.
void BM_AllStones10k(benchmark::State& state) {
    gw::Model model;
    model.begin("gem");
    {
        gw::JewelryRun run(model, json{{"avoid_overlap", false}}, "gem");
        for (int i = 0; i < 10000; ++i) {
            const char* cut = i % 3 == 0 ? "round" : (i % 3 == 1 ? "oval" : "pear");
            // The size steps from 1.0 to 1.6, and the stones stand 100 to a row on a 2 mm pitch.
            // Integer division comes first in the row term: stone 250 lands at x = 50 * 2 = 100
            // and y = 2 * 2 = 4.
            run.addStone(gw::makeStone(cut, 0, 1.0 + (i % 7) * 0.1,
                                       gw::Xform::translation(i % 100 * 2.0, i / 100 * 2.0, 0), "gem"),
                         0, "plate");
        }
    }
    model.commit(json::object());
    for (auto _ : state) {
        gw::JewelryRun run(model, json{{"avoid_overlap", false}}, "stones");
        auto stones = run.allStones();
        if (stones.size() != 10000) state.SkipWithError("stones lost");
        benchmark::DoNotOptimize(stones);
    }
}
BENCHMARK(BM_AllStones10k)->Unit(benchmark::kMillisecond);

// 500 stones and the 500 prongs holding them, each with a setting kept,
// copied as one command: the copies made untimed, the relinking timed.
void BM_RelinkCopies1000(benchmark::State& state) {
    gw::Model model;
    model.begin("build");
    std::vector<std::string> ids;
    {
        gw::JewelryRun run(model, json{{"avoid_overlap", false}}, "build");
        for (int i = 0; i < 500; ++i) {
            const std::string stone =
                run.addStone(gw::makeStone("round", 0, 1.5, gw::Xform::translation(i * 2.0, 0, 0), "gem"), 0, "p");
            gw::JewelryRun::Bead bead;
            bead.at = gw::Point3(i * 2.0 + 1, 0, 0);
            bead.diameter = 0.8;
            bead.height = 0.5;
            bead.embed = 0.2;
            // The prong names its stone by id, so the stone has to be added first. It stands at x
            // = 2i + 1, midway between stone i and the next one.
            bead.holds = {stone};
            // i / 4 is integer division, so four prongs in a row share a group: prongs 0 to 3 are
            // in g0 and prong 499 is in g124, 125 groups in all.
            const std::string prong = run.addBeadProng(
                bead, 0, {"vorlik.setting", "{\"group\":\"g" + std::to_string(i / 4) + "\",\"kind\":\"prongs\"}"});
            run.writeUserString(stone, "vorlik.holder", "head");
            ids.push_back(stone);
            ids.push_back(prong);
        }
    }
    model.commit(json::object());
    for (auto _ : state) {
        // Opening the command and duplicating the 1,000 objects stay outside the clock, which runs
        // only around relinkCopies.
        state.PauseTiming();
        model.begin("copy");
        // Maps each original's id to the id of its copy, which is what relinkCopies is given to
        // work from.
        std::map<std::string, std::string> copies;
        for (const std::string& id : ids) {
            const gw::ModelObject* object = model.component(id);
            copies[id] = model.addObject(object->geometry->duplicate(),
                                         std::make_unique<gw::ObjectAttributes>(object->attributes));
        }
        state.ResumeTiming();
        gw::relinkCopies(model, copies);
        state.PauseTiming();
        // Rolled back rather than committed, so that copies don't pile up and the next iteration
        // again starts from the 1,000 originals.
        model.rollback();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RelinkCopies1000)->Unit(benchmark::kMillisecond);

// A closed 40 x 40 x 2 mm plate of about 100,000 triangles: a grid top and
// bottom joined by side strips.
gw::Mesh gridPlate(int n) {
    // n cells a side give 4n² triangles on the two faces and 8n on the sides. For n = 157 that is
    // 98,596 + 1,256 = 99,852.
    gw::Mesh m;
    const double size = 40, step = size / n;
    // Must match the order of the addVertex loops below: layer k outermost (0 is the bottom at z =
    // -2, 1 the top at z = 0), then row j, then column i.
    auto at = [&](int i, int j, int k) { return std::uint32_t(k * (n + 1) * (n + 1) + j * (n + 1) + i); };
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.addVertex(i * step, j * step, k == 0 ? -2.0 : 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The top pair runs counter-clockwise seen from above and the bottom pair the other
            // way round, so both faces point out of the plate.
            m.addTri(at(i, j, 1), at(i + 1, j, 1), at(i + 1, j + 1, 1));
            m.addTri(at(i, j, 1), at(i + 1, j + 1, 1), at(i, j + 1, 1));
            m.addTri(at(i, j, 0), at(i + 1, j + 1, 0), at(i + 1, j, 0));
            m.addTri(at(i, j, 0), at(i, j + 1, 0), at(i + 1, j + 1, 0));
        }
    // The strips reuse the vertices of the two faces, which closes the plate without welding.
    // Their bottom edges go round counter-clockwise seen from above, hence s + 1 before s on the
    // last two sides; swapping them would turn those walls inward.
    for (int s = 0; s < n; ++s) {
        auto side = [&](std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
            m.addTri(a0, a1, b1);
            m.addTri(a0, b1, b0);
        };
        side(at(s, 0, 0), at(s + 1, 0, 0), at(s, 0, 1), at(s + 1, 0, 1));
        side(at(n, s, 0), at(n, s + 1, 0), at(n, s, 1), at(n, s + 1, 1));
        side(at(s + 1, n, 0), at(s, n, 0), at(s + 1, n, 1), at(s, n, 1));
        side(at(0, s + 1, 0), at(0, s, 0), at(0, s + 1, 1), at(0, s, 1));
    }
    return m;
}

// Times display() on a plate with 200 seat cutters after its cut meshes have been thrown away. The
// model is built, committed and displayed once before the loop.
void BM_SeatsCutForDisplay(benchmark::State& state) {
    gw::kernel::lendObjectMeshers();
    gw::lendJewelryHooks();
    gw::Model model;
    model.begin("build");
    std::string plate;
    {
        gw::JewelryRun run(model, json{{"avoid_overlap", false}}, "seats");
        plate = model.addObject(std::make_unique<gw::MeshRecord>(gw::toMeshRecord(gridPlate(157))), nullptr);
        const int cutters = run.ensureLayer("Cutters", gw::kCuttersColour);
        for (int i = 0; i < 200; ++i) {
            // Fifteen seats to a row, 2.6 mm apart, so 200 fill 13 rows and part of a 14th. The
            // centres reach x = 1.6 + 14 * 2.6 = 38 and y = 1.6 + 13 * 2.6 = 35.4, inside the 40
            // mm plate.
            const double x = 1.6 + (i % 15) * 2.6, y = 1.6 + (i / 15) * 2.6;
            const gw::Stone stone = gw::makeStone(i % 2 ? "round" : "oval", 0, 1.6,
                                                  gw::Xform::translation(x, y, -0.1), "gem");
            run.addSeatCutter(stone, 0.3, -1.2, 0.5, cutters, "");
        }
    }
    model.commit(json::object());
    model.display();
    // The plate was added first and its row is taken to be the front one; the key is built from
    // that row's revision. If no mesh is found under it, the counter shows 0.
    const gw::Mesh* whole = model.mesh("obj:" + plate + ":" + std::to_string(model.display().front().revision));
    state.counters["plate_triangles"] = whole ? double(whole->triangleCount()) : 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Drops only the entries whose key starts with "cut:", so meshes under other keys stay
        // cached and are not part of the timed work. erase returns the next iterator, which keeps
        // the loop valid.
        for (auto it = model.meshCache.begin(); it != model.meshCache.end();)
            it = it->first.rfind("cut:", 0) == 0 ? model.meshCache.erase(it) : std::next(it);
        model.displayRevision = 0;
        state.ResumeTiming();
        const auto& rows = model.display();
        // Checks that the first part shown really comes from a cut mesh; otherwise the time would
        // be that of showing an uncut plate.
        if (rows.front().parts.front().key.rfind("cut:", 0) != 0) state.SkipWithError("the plate was not cut");
    }
}
// Wall-clock time, because the library's default CPU time counts the main thread alone and would
// miss work done on others.
BENCHMARK(BM_SeatsCutForDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pavé example built and saved untimed, opened and shown untimed; the
// join timed. The first display of the opened model, seats cut included,
// is reported apart as display_ms.
void BM_PaveJoinOpened(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    gw::lendJewelryHooks();
    json result;
    auto doc = gw::buildRecipe(gw::opsReference().at("example").dump(), "", result);
    const std::string path = (std::filesystem::temp_directory_path() / "vorlik-bench-pave.3dm").string();
    gw::Model built;
    built.doc.model = std::move(doc->model);
    std::string error;
    if (!built.save(path, 8, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<gw::Model> model = gw::Model::open(path, error);
    // Taken by hand with a steady clock, as this display happens once, outside the benchmark loop.
    const auto shown = std::chrono::steady_clock::now();
    model->display();
    state.counters["display_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count();
    for (auto _ : state) {
        // Without this, a join kept from an earlier iteration could be handed back instead of
        // being computed.
        model->joinCache.reset();
        gw::JewelryRun run(*model, json::object(), "production");
        gw::StageTimer timer;
        const auto join = gw::joinFor(run, timer, "display");
        // These counters are overwritten on each pass, so the report shows the last iteration's
        // stages and counts, not an average.
        state.counters["gather_ms"] = timer.timing["gather"].get<double>();
        state.counters["join_ms"] = timer.timing["join"].get<double>();
        state.counters["cutters"] = double(join->cutters.size());
        state.counters["prongs"] = double(join->prongs.size());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_PaveJoinOpened)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
