// The editable model: drawing commands through the envelope, undo and redo
// of a large mesh step, the display list cold and after one edit, and
// opening and saving a large model against the codec alone; exports, and
// inserting a file against opening it; the bytes of each export written
// alone, for the disk's share.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "kernel/base/file_output.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/codec.h"

namespace {

using nlohmann::json;

// A grid mesh of about `triangles` triangles, offset so meshes differ.
std::unique_ptr<gw::MeshRecord> grid(int triangles, float offset) {
    auto mesh = std::make_unique<gw::MeshRecord>();
    // Each cell gives two triangles, so the side is the root of half the count, rounded down.
    // 20,000 gives a side of 100 and exactly 20,000 triangles; 1,000,000 gives 707 and 999,698;
    // 4,000 gives 44 and 3,872.
    const int side = int(std::sqrt(triangles / 2.0));
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i)
            mesh->vertices.push_back({float(i) * 0.01f + offset, float(j) * 0.01f, std::sin(float(i + j) * 0.1f)});
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
            // A face record has four corners, and a triangle is stored by repeating its last
            // index.
            mesh->faces.push_back({{a, b, d, d}});
            mesh->faces.push_back({{a, d, c, c}});
        }
    return mesh;
}

void BM_DrawingCommands(benchmark::State& state) {
    // The requests are built once, so the loop times the commands and not the making of their
    // JSON.
    const json kinds[] = {
        json{{"command", "line"}, {"from", {0, 0}}, {"to", {1, 1}}},
        json{{"command", "circle"}, {"center", {0, 0}}, {"radius", 2}},
        json{{"command", "polyline"}, {"points", {{0, 0}, {1, 0}, {1, 1}}}, {"closed", true}},
        json{{"command", "point"}, {"at", {1, 2, 3}}},
        json{{"command", "curve_through"}, {"points", {{0, 0}, {1, 2}, {3, 1}, {4, 4}}}},
    };
    for (auto _ : state) {
        // Starts empty in each pass, so the 10,000 commands, 2,000 of each kind, do not pile up on
        // objects from earlier passes.
        gw::Model model;
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(model.command(kinds[i % 5]));
    }
}
BENCHMARK(BM_DrawingCommands)->Unit(benchmark::kMillisecond);

// A point drawn and merged into one step, 16,000 times: the merges alone
// are timed (the drawing is paused), and they should grow linearly.
void BM_MergeUndoAfterEveryPoint(benchmark::State& state) {
    const int points = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        gw::Model model;
        model.command(json{{"command", "point"}, {"at", {0, 0, 0}}});
        // The mark is taken after the first point, so that point keeps its own step and the merge
        // gathers what follows it.
        const json mark = model.command(json{{"command", "history"}})["mark"];
        const json merge{{"command", "merge_undo"}, {"since", mark}, {"name", "points"}};
        state.ResumeTiming();
        for (int i = 1; i <= points; ++i) {
            state.PauseTiming();
            model.command(json{{"command", "point"}, {"at", {i, 0, 0}}});
            state.ResumeTiming();
            // The same request works for each point because the mark stays put: the newest step is
            // folded into the one already merged since then.
            benchmark::DoNotOptimize(model.command(merge));
        }
        state.PauseTiming();
        // Two steps must remain, the first point and the merged rest. More would mean that the
        // merges timed above did not do their work.
        if (model.undoStack.size() != 2) state.SkipWithError("the points did not merge into one step");
        state.ResumeTiming();
    }
}
// Two sizes show the growth: linear merging takes about twice as long for 16,000 as for 8,000,
// quadratic about four times.
BENCHMARK(BM_MergeUndoAfterEveryPoint)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UndoRedoMillionTriangleStep(benchmark::State& state) {
    gw::Model model;
    // The mesh is added as one committed step, so a single undo takes it out and a single redo
    // puts it back. Each iteration therefore ends in the state it began with.
    model.begin("import_mesh");
    model.addObject(grid(1'000'000, 0), nullptr);
    model.commit(json::object());
    for (auto _ : state) {
        model.undo();
        model.redo();
    }
    state.SetLabel("one undo and one redo per iteration");
}
BENCHMARK(BM_UndoRedoMillionTriangleStep)->Unit(benchmark::kMillisecond);

// 200 separate meshes of 20,000 triangles, 4 million in total. Each grid is about 1 wide and they
// are shifted by 2, so they stand side by side and no two hold the same coordinates.
std::unique_ptr<gw::Model> bigModel() {
    auto model = std::make_unique<gw::Model>();
    for (int k = 0; k < 200; ++k) {
        auto attrs = std::make_unique<gw::ObjectAttributes>(model->newAttributes());
        attrs->layerIndex = 2;
        model->addObject(grid(20'000, float(k) * 2), std::move(attrs));
    }
    return model;
}

void BM_DisplayFirstAndAfterOneEdit(benchmark::State& state) {
    const bool afterEdit = state.range(0) != 0;
    auto model = bigModel();
    const std::string one = model->allObjectIds(true).front();
    // Fills the caches before timing, so that the edited case measures the refresh after one
    // change and not a first build.
    if (afterEdit) model->display();
    for (auto _ : state) {
        state.PauseTiming();
        if (afterEdit) {
            model->markChanged(one);
        } else {
            // Both caches are emptied to make the list cold again. Clearing them is not an edit in
            // itself, so one object is marked as changed too.
            model->displayCache.clear();
            model->meshCache.clear();
            model->markChanged(one);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->display().size());
    }
    state.SetLabel(afterEdit ? "after one edit" : "first, 200 meshes x 20,000 triangles");
}
BENCHMARK(BM_DisplayFirstAndAfterOneEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string bigFile() {
    // Saved on first use and shared by the open and save benchmarks, which therefore read the same
    // file.
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "vorlik_model_bench.3dm").string();
        std::string error;
        bigModel()->save(p, 8, error);
        return p;
    }();
    return path;
}

void BM_OpenSaveModel(benchmark::State& state) {
    // The output has its own name, so the shared input is not overwritten and each pass reads the
    // same bytes.
    const std::string in = bigFile(), out = in + ".out.3dm";
    for (auto _ : state) {
        std::string error;
        auto model = gw::Model::open(in, error);
        model->save(out, 8, error);
    }
}
BENCHMARK(BM_OpenSaveModel)->Unit(benchmark::kMillisecond);

void BM_OpenSaveCodecAlone(benchmark::State& state) {
    const std::string in = bigFile(), out = in + ".codec.3dm";
    for (auto _ : state) {
        // Reads and writes the same file as BM_OpenSaveModel without a gw::Model around it; the
        // difference between the two times is what the model adds.
        gw::Model3dm model;
        std::string error;
        gw::read3dm(in, model, error);
        gw::write3dm(model, out, error, 8);
    }
}
BENCHMARK(BM_OpenSaveCodecAlone)->Unit(benchmark::kMillisecond);

// --- exports and inserts: the casting STL and the GLB scene of the big model,
// a block placed 1,000 times, and inserting a file against opening it.

std::string scratch(const std::string& name) {
    // A fixed name per file lets one benchmark find what another wrote: BM_WriteSameBytes takes
    // its sizes from the exports of BM_ExportMeshes.
    return (std::filesystem::temp_directory_path() / ("vorlik_export_bench_" + name)).string();
}

std::unique_ptr<gw::Model> shownBigModel() {
    auto model = bigModel();
    // The display list is built here, before any timing, so exports start with it warm.
    // BM_ExportStoneBlock measures the cold case instead.
    model->display();
    return model;
}

void BM_ExportMeshes(benchmark::State& state) {
    const bool glb = state.range(0) != 0;
    auto model = shownBigModel();
    const json request = {{"command", glb ? "export_glb" : "export_stl"}, {"path", scratch(glb ? "m.glb" : "m.stl")}};
    for (auto _ : state) {
        const json r = model->command(request);
        if (r["ok"] != true) state.SkipWithError(r.dump().c_str());
    }
    state.SetLabel(glb ? "export_glb, 200 meshes x 20,000 triangles" : "export_stl, 200 meshes x 20,000 triangles");
}
BENCHMARK(BM_ExportMeshes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor under the exports: as many bytes as each file holds, written
// through the same temporary file, flush and rename to the same folder.
void BM_WriteSameBytes(benchmark::State& state) {
    const bool glb = state.range(0) != 0;
    const std::string exported = scratch(glb ? "m.glb" : "m.stl");
    // The export is made here if it is not there yet, as when this benchmark is run by itself
    // through a filter.
    if (!std::filesystem::exists(exported)) {
        const json r = shownBigModel()->command(json{{"command", glb ? "export_glb" : "export_stl"}, {"path", exported}});
        if (r["ok"] != true) state.SkipWithError(r.dump().c_str());
    }
    // The size is what matters, so the content is filler of the same length.
    const std::string bytes(std::filesystem::file_size(exported), 'x');
    const std::string path = scratch(glb ? "bytes.glb" : "bytes.stl");
    for (auto _ : state) {
        std::string error;
        if (!gw::writeFileReplacing(path, bytes, error)) state.SkipWithError(error.c_str());
    }
    // Bytes over all iterations, from which the library derives the throughput it prints.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.SetLabel(glb ? "the GLB's bytes written alone" : "the STL's bytes written alone");
}
BENCHMARK(BM_WriteSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One block (a metal and a gem member of 4,000 triangles each) placed
// 1,000 times, or as often as asked.
std::unique_ptr<gw::Model> stonesModel(int placements = 1000) {
    // The two members go straight into the document and are tied together by a definition; the
    // placements are then added through the model as references to it. The geometry is thus stored
    // once however many placements there are.
    auto model = std::make_unique<gw::Model>();
    gw::Model3dm& doc = model->model3dm();
    gw::InstanceDefinition def;
    def.name = "Setting";
    for (const int layer : {2, 3}) {
        gw::ObjectAttributes a;
        a.layerIndex = layer;
        // This mode marks the mesh as part of a definition, not as an object standing in the model
        // by itself.
        a.mode = gw::ObjectMode::InstanceDefinitionObject;
        def.memberIds.push_back(doc.addObject(grid(4'000, float(layer)), a, true)->id());
    }
    const gw::Uuid id = doc.addInstanceDefinition(std::move(def), true)->id;
    for (int i = 0; i < placements; ++i) {
        auto ref = std::make_unique<gw::InstanceRef>();
        ref->definition = id;
        // Rows of 40, two units apart, with i / 40 as integer division: placement 41 lands at x =
        // 2, y = 2, and 1,000 placements fill 25 rows.
        ref->xform = gw::Xform::translation(2.0 * (i % 40), 2.0 * (i / 40), 0);
        model->addObject(std::move(ref), nullptr);
    }
    return model;
}

void BM_ExportStoneBlock(benchmark::State& state) {
    auto model = stonesModel();
    const json request = {{"command", "export_glb"}, {"path", scratch("stones.glb")}};
    json r;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the caches and raising the revision makes the next export build its display
        // list again, with the clock paused for the reset.
        model->displayCache.clear();
        model->meshCache.clear();
        ++model->revision;
        state.ResumeTiming();
        r = model->command(request);
    }
    // The last answer must show that geometry was shared: 2 meshes, one per member, and 1,000
    // placements x 2 members = 2,000. A count of more meshes would mean that copies were written.
    const bool twoBatches = r["meshes"] == 2 && r["placements"] == 2000;
    if (!twoBatches) state.SkipWithError(r.dump().c_str());
    state.counters["meshes"] = r.value("meshes", 0);
    state.counters["placements"] = r.value("placements", 0);
    state.SetLabel("display list cold, then export_glb of 1,000 placements");
}
BENCHMARK(BM_ExportStoneBlock)->Unit(benchmark::kMillisecond);

// The file of a model, saved once.
std::string savedFile(const std::string& name, std::unique_ptr<gw::Model> model) {
    // Takes ownership of the model and frees it on return. A failed save throws, so no caller goes
    // on to time a file that was not written.
    const std::string path = scratch(name);
    std::string error;
    if (!model->save(path, 8, error)) throw std::runtime_error(error);
    return path;
}

void BM_OpenAgainstInsert(benchmark::State& state) {
    // Static, so the two files are saved once and serve the four argument pairs; both are ready
    // before the loop starts.
    static const std::string meshes = savedFile("meshes.3dm", bigModel());
    static const std::string stones = savedFile("stones.3dm", stonesModel());
    // The second argument picks the file and the first the way in, so {1, 1} inserts the stones
    // and {0, 0} opens the meshes.
    const std::string& path = state.range(1) != 0 ? stones : meshes;
    const bool insert = state.range(0) != 0;
    for (auto _ : state) {
        if (insert) {
            // Inserting goes into an empty model, which makes it comparable with opening the same
            // file.
            gw::Model model;
            const json r = model.command(json{{"command", "insert_file"}, {"path", path}});
            if (r["ok"] != true) state.SkipWithError(r.dump().c_str());
        } else {
            std::string error;
            auto model = gw::Model::open(path, error);
            benchmark::DoNotOptimize(model.get());
        }
    }
    state.SetLabel(std::string(insert ? "insert_file" : "open") +
                   (state.range(1) != 0 ? ", 1,000 stone placements" : ", 200 meshes x 20,000 triangles"));
}
BENCHMARK(BM_OpenAgainstInsert)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// Undoing an insert of 1,000 and of 4,000 placements into a model that
// already holds 1,000 objects: the time should grow with the insert, not
// with its square. Each redo between the undos is left out of the time.
void BM_UndoInsert(benchmark::State& state) {
    const int placements = int(state.range(0));
    // The count is part of the name, so the runs for 1,000 and 4,000 placements do not overwrite
    // each other's file.
    const std::string path = savedFile("placed" + std::to_string(placements) + ".3dm", stonesModel(placements));
    gw::Model model;
    for (int i = 0; i < 1000; ++i) model.command(json{{"command", "point"}, {"at", {i, 0}}});
    // The insert comes after the 1,000 points, which leaves it as the newest step, the one that
    // undo takes back.
    const json r = model.command(json{{"command", "insert_file"}, {"path", path}});
    if (r["ok"] != true) state.SkipWithError(r.dump().c_str());
    for (auto _ : state) {
        model.undo();
        state.PauseTiming();
        // Puts the placements back so that the next undo has the same work.
        model.redo();
        state.ResumeTiming();
    }
    state.counters["placements"] = placements;
    state.SetLabel("undo of insert_file");
}
// Four times the placements should take about four times as long to undo; sixteen times would show
// quadratic growth.
BENCHMARK(BM_UndoInsert)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
