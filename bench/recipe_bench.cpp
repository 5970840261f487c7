// Recipe ops: a name plate's tier (a twenty-letter name in a bold font,
// about 5,000 outline points) hollowed from the back and given a rim, as
// the example recipe of a name pendant builds it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/docio/document_io.h"
#include "kernel/docio/glb_export.h"
#include "kernel/docio/production_stl.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/assembly.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/production_checks.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/lettering.h"

namespace {

constexpr const char* kName = "Christopher Alexander";  // 20 letters
constexpr const char* kFont = "DejaVu Sans Bold";

void BM_TierHollowWithRimFromName(benchmark::State& state) {
    const gw::TextOutlineResult name = gw::textOutline(kName, kFont, 10, 0, 1, "center", 0, 0);
    size_t points = 0;
    for (const gw::Loop2& loop : name.region.paths) points += loop.size();
    const nlohmann::json op = nlohmann::json::parse(R"({"op": "tier", "id": "plate", "profile": "name",
        "thickness": 1.6, "offset": 0.3, "hollow": {"wall": 0.6, "top": 0.8}, "rim": {"width": 0.4, "height": 0.3}})");
    bool built = true;
    for (auto _ : state) {
        state.PauseTiming();
        gw::Document doc;
        gw::BuildCtx ctx(doc);
        gw::Entity letters;
        letters.kind = "region";
        letters.region = name.region;
        ctx.entities.emplace("name", std::move(letters));
        state.ResumeTiming();
        built = gw::runOp(ctx, op) && ctx.entities.at("plate").hollow && built;
        benchmark::DoNotOptimize(ctx.bodies);
    }
    state.counters["outline_points"] = static_cast<double>(points);
    if (!built) state.SkipWithError("the tier was not built hollow");
}
BENCHMARK(BM_TierHollowWithRimFromName)->Unit(benchmark::kMillisecond);

// Assembly of a pave plate: a 60 x 30 mm tier with 200 round stones of
// 1.5 mm in a 20 x 10 grid, each with its seat cut through the plate, and a
// prong at every grid corner shared by up to four stones (231 prongs):
// one union of the plate, one batch of 200 cutters, one batch of prongs,
// then the display batches, the .3dm model and the production checks.
void setPavePlate(gw::BuildCtx& ctx) {
    ctx.currentOp = "";
    gw::runOp(ctx, nlohmann::json::parse(R"({"op": "shape", "id": "s", "type": "rect", "width": 60, "height": 30})"));
    gw::runOp(ctx, nlohmann::json::parse(R"({"op": "tier", "id": "plate", "profile": "s", "thickness": 2})"));
    const double top = ctx.entities.at("plate").faces.at("top").z;
    ctx.currentOp = "pave";
    gw::Entity& pave = ctx.entities["pave"];
    pave.op = "pave";
    pave.kind = "stones";
    constexpr int kCols = 20, kRows = 10;
    constexpr double kPitch = 2.5, kSize = 1.5;
    const double x0 = -(kCols - 1) * kPitch / 2, y0 = -(kRows - 1) * kPitch / 2;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const gw::Stone stone = gw::makeStone(
                "round", 1, kSize, gw::Xform::translation(x0 + c * kPitch, y0 + r * kPitch, top - 0.1), "pave");
            gw::addStone(ctx, pave, stone);
            gw::addSeat(ctx, stone, nlohmann::json::object(), 0.1, -3, "pave");
        }
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kCols; ++c)
            gw::addProng(ctx, gw::Point3(x0 + (c - 0.5) * kPitch, y0 + (r - 0.5) * kPitch, top),
                         gw::Vector3(0, 0, 1), 0.5, 1.0, 0.3, "pave");
    ctx.currentOp = "assemble";
}

void BM_AssemblePavePlate200Stones(benchmark::State& state) {
    bool ok = true;
    std::size_t triangles = 0;
    double productionMs = 0, modelMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gw::Document doc;
        gw::BuildCtx ctx(doc);
        setPavePlate(ctx);
        state.ResumeTiming();
        gw::assemble(ctx);
        state.PauseTiming();
        ok = ok && doc.productionOk && doc.stones.size() == 200 && ctx.errors.empty();
        triangles = doc.productionMesh.triangleCount();
        const nlohmann::json& timing = ctx.log.back().at("timing_ms");
        productionMs = timing.at("production").get<double>();
        modelMs = timing.at("model_and_validation").get<double>();
        state.ResumeTiming();
    }
    state.counters["production_triangles"] = static_cast<double>(triangles);
    state.counters["production_ms"] = productionMs;
    state.counters["model_and_validation_ms"] = modelMs;
    if (!ok) state.SkipWithError("the pave plate did not assemble cleanly");
}
BENCHMARK(BM_AssemblePavePlate200Stones)->Unit(benchmark::kMillisecond)->Iterations(3);

// A name pendant end to end through gw::buildRecipe: a twelve-letter name
// set in a bold font, its tier 2 mm thick and hollowed from the back, then
// assembly, the .3dm model, the checks and the report.
void BM_BuildNamePendantRecipe(benchmark::State& state) {
    const std::string recipe = R"({"name": "pendant", "metal": "14k_yellow", "ops": [
        {"id": "name", "op": "text", "text": "Christabella", "font": "DejaVu Sans Bold", "height": 10},
        {"id": "plate", "op": "tier", "profile": "name", "offset": 0.6, "thickness": 2.0,
         "hollow": {"wall": 0.7, "top": 0.8}}]})";
    bool ok = true;
    double buildMs = 0, grams = 0, triangles = 0;
    for (auto _ : state) {
        nlohmann::json result;
        std::unique_ptr<gw::Document> doc = gw::buildRecipe(recipe, "", result);
        ok = ok && doc != nullptr && result.at("build_ok").get<bool>() && doc->productionOk;
        buildMs = result.at("build_ms").get<double>();
        grams = result.at("report").at("metal").at("weight_grams_selected").get<double>();
        triangles = static_cast<double>(doc ? doc->productionMesh.triangleCount() : 0);
    }
    state.counters["build_ms"] = buildMs;
    state.counters["grams_14k"] = grams;
    state.counters["production_triangles"] = triangles;
    if (!ok) state.SkipWithError("the pendant did not build cleanly");
}
BENCHMARK(BM_BuildNamePendantRecipe)->Unit(benchmark::kMillisecond);

// The ops reference's example end to end (pavé on two tiers, stones down
// the side walls, a bail with stones, a honeycomb back plate): text, tiers,
// layouts, the booleans of assembly, the checks and the report.
void BM_BuildOpsReferenceExample(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    const std::string recipe = gw::opsReference().at("example").dump();
    bool ok = true;
    double buildMs = 0, stones = 0, production = 0;
    for (auto _ : state) {
        nlohmann::json result;
        std::unique_ptr<gw::Document> doc = gw::buildRecipe(recipe, "", result);
        ok = ok && doc != nullptr && result.at("build_ok").get<bool>() && doc->productionOk;
        buildMs = result.at("build_ms").get<double>();
        stones = static_cast<double>(doc ? doc->stones.size() : 0);
        for (const nlohmann::json& r : result.at("log"))
            if (r.contains("timing_ms")) production = r.at("timing_ms").at("production").get<double>();
    }
    state.counters["build_ms"] = buildMs;
    state.counters["production_ms"] = production;
    state.counters["stones"] = stones;
    if (!ok) state.SkipWithError("the example did not build cleanly");
}
BENCHMARK(BM_BuildOpsReferenceExample)->Unit(benchmark::kMillisecond)->Iterations(1);

// The three files `vorlik build` writes of the example, each timed on its
// own: what the program adds to the build when it writes them.
void BM_WriteOutputsOfReferenceExample(benchmark::State& state) {
    gw::lendSettingAndPartOps();
    const std::string recipe = gw::opsReference().at("example").dump();
    nlohmann::json result;
    const std::unique_ptr<gw::Document> doc = gw::buildRecipe(recipe, "", result);
    if (!doc) {
        state.SkipWithError("the example did not build");
        return;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vorlik_outputs_bench";
    std::filesystem::create_directories(folder);
    const auto timed = [](const auto& write) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const bool ok = write(error);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        return ok ? took.count() : -1.0;
    };
    double threedm = 0, stl = 0, glb = 0;
    for (auto _ : state) {
        threedm = timed([&](std::string& e) { return gw::save3dm(*doc, (folder / "a.3dm").string(), 0, e); });
        stl = timed([&](std::string& e) { return gw::exportProductionSTL(*doc, (folder / "a.stl").string(), e); });
        glb = timed([&](std::string& e) { return gw::exportGLB(*doc, (folder / "a.glb").string(), e); });
    }
    std::filesystem::remove_all(folder);
    state.counters["3dm_ms"] = threedm;
    state.counters["stl_ms"] = stl;
    state.counters["glb_ms"] = glb;
    if (threedm < 0 || stl < 0 || glb < 0) state.SkipWithError("a file could not be written");
}
BENCHMARK(BM_WriteOutputsOfReferenceExample)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stone and prong checks over a large field: the spacing grid must keep
// this near linear in the stone count.
void BM_StoneChecksField(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    gw::Document doc;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const gw::Point3 c{2.05 * i, 2.05 * j + (i % 2) * 1.0, 0.01 * i};
            doc.stones.push_back(gw::makeStone("round", 1, 2.0, gw::Xform::translation(c.x, c.y, c.z), "pave"));
            doc.prongs.push_back(gw::Prong{{c.x + 1.0, c.y + 1.0, c.z}, {0, 0, 1}, 0.6, 1.0, 0.3, "pave"});
        }
    gw::BuildCtx ctx(doc);
    for (auto _ : state) benchmark::DoNotOptimize(gw::validateBuild(ctx));
    state.counters["stones"] = static_cast<double>(doc.stones.size());
}
BENCHMARK(BM_StoneChecksField)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
