// The example recipes built, their .3dm files opened as editable models: the
// stones read back as the report reads them, and the pavé example's metal,
// cutters and prongs joined into the casting the build made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/geometry/mesh_files.h"
#include "kernel/jewelry/production/production_join.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/model_analysis.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/codec.h"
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
        // Read back from the .3dm the build writes, as a file opened later is.
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(write3dm(*doc->model, bytes, error)) << error;
        auto reread = std::make_unique<Model3dm>();
        ASSERT_TRUE(read3dm(std::span<const std::uint8_t>(bytes), *reread, error)) << error;
        Model model;
        model.doc.model = std::move(reread);
        expectStonesAgree(model);
        JewelryRun run(model, json{{"avoid_overlap", false}}, "stones");
        stones += run.allStones().size();
    }
    EXPECT_GT(stones, 100u);
}

// What admesh says about a casting, when it is installed: the counts of
// facets with disconnected edges, edges it had to join and facets it had to
// turn round, all of which a sound casting leaves at zero. Empty when
// admesh is not there.
std::string admeshProblems(const std::string& stl) {
    if (std::system("command -v admesh >/dev/null 2>&1") != 0) return {};
    const std::string report = stl + ".admesh.txt";
    if (std::system(("admesh '" + stl + "' > '" + report + "' 2>&1").c_str()) != 0) return "admesh failed";
    std::ifstream in(report);
    std::string line, problems;
    for (const char* label : {"Facets with 1 disconnected edge", "Facets with 2 disconnected edges",
                              "Facets with 3 disconnected edges", "Edges fixed", "Backwards edges"}) {
        bool seen = false;
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            const auto at = line.find(label);
            if (at == std::string::npos) continue;
            seen = true;
            std::istringstream value(line.substr(line.find(':') + 1));
            long n = -1;
            value >> n;
            if (n != 0) problems += std::string(label) + " " + std::to_string(n) + "; ";
            break;
        }
        if (!seen) problems += std::string(label) + " not reported; ";
    }
    return problems;
}

TEST(Examples, PaveJoinIsTheBuildsCasting) {
    auto doc = build(opsReference().at("example").dump());
    ASSERT_TRUE(doc && doc->productionOk);
    const double built = std::abs(doc->productionMesh.signedVolume());
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(*doc->model, bytes, error)) << error;
    auto reread = std::make_unique<Model3dm>();
    ASSERT_TRUE(read3dm(std::span<const std::uint8_t>(bytes), *reread, error)) << error;
    Model model;
    model.doc.model = std::move(reread);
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

    const std::string stl =
        (std::filesystem::temp_directory_path() / ("pave-join-" + std::to_string(::getpid()) + ".stl")).string();
    ASSERT_TRUE(writeBinarySTL(join->productionMesh, stl, error)) << error;
    EXPECT_EQ(admeshProblems(stl), "");
    std::filesystem::remove(stl);
    std::filesystem::remove(stl + ".admesh.txt");
}

}  // namespace
}  // namespace gw::testing
