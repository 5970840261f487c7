// The example recipes built, their models opened as editable models: the
// stones read back as the report reads them, and the pavé example's metal,
// cutters and prongs joined into the casting the build made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/jewelry/production_join.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/model_analysis.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

std::unique_ptr<Document> build(const std::string& text) {
    lendSettingAndPartOps();
    kernel::lendObjectMeshers();
    json result;
    auto doc = buildRecipe(text, VORLIK_EXAMPLES_DIR, result);
    EXPECT_NE(doc, nullptr);
    return doc;
}

// Every stone of the report, in order, read back by allStones.
void expectStonesAgree(Model& model) {
    std::vector<Stone> reported;
    double volume = 0;
    std::int64_t closed = 0, open = 0;
    json other = json::object();
    analyseModel(model.doc, reported, volume, closed, open, other);
    JewelryRun run(model, json{{"avoid_overlap", false}}, "stones");
    const std::vector<Stone> read = run.allStones();
    ASSERT_EQ(read.size(), reported.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].cut, reported[i].cut) << i;
        EXPECT_NEAR(read[i].width, reported[i].width, 1e-9) << i;
        EXPECT_NEAR(read[i].length, reported[i].length, 1e-9) << i;
        const Point3 a = read[i].frame.apply(Point3::origin()), b = reported[i].frame.apply(Point3::origin());
        EXPECT_NEAR(distance(a, b), 0, 1e-9) << i;
    }
}

TEST(Examples, StonesReadAsTheReportReadsThem) {
    std::size_t stones = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VORLIK_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto doc = build(text.str());
        if (!doc || !doc->model) continue;
        SCOPED_TRACE(entry.path().filename().string());
        Model model;
        model.doc.model = std::move(doc->model);
        expectStonesAgree(model);
        JewelryRun run(model, json{{"avoid_overlap", false}}, "stones");
        stones += run.allStones().size();
    }
    EXPECT_GT(stones, 100u);
}

TEST(Examples, PaveJoinIsTheBuildsCasting) {
    auto doc = build(opsReference().at("example").dump());
    ASSERT_TRUE(doc && doc->productionOk);
    const double built = std::abs(doc->productionMesh.signedVolume());
    Model model;
    model.doc.model = std::move(doc->model);
    JewelryRun run(model, json::object(), "production");
    StageTimer timer;
    const auto join = joinFor(run, timer, "display");
    ASSERT_TRUE(join);
    EXPECT_GT(join->cutters.size(), 100u);
    EXPECT_GT(join->prongs.size(), 100u);
    EXPECT_EQ(join->openObjects, json::array());
    EXPECT_EQ(join->droppedCutters, json::array());
    EXPECT_EQ(join->openEdges, 0u);
    EXPECT_EQ(join->overSharedEdges, 0u);
    EXPECT_NEAR(std::abs(join->productionMesh.signedVolume()) / built, 1.0, 0.01);
}

}  // namespace
}  // namespace gw::testing
