// A recipe gives the same files on every run: the casting STL and the GLB of
// a pavé piece, built four times in four processes, byte for byte. Seat
// cutters and prongs meet the metal along faces and edges they share, where
// the boolean's order of work used to depend on memory addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/apps/vorlik/run_program.h"

namespace {

constexpr const char* kRecipe = R"({
  "name": "repeatable pave",
  "metal": "14k_yellow",
  "ops": [
    {"id": "txt", "op": "text", "text": "J", "font": "DejaVuSans-Bold", "height": 16},
    {"id": "base", "op": "tier", "profile": "txt", "offset": 1.0, "thickness": 2.5},
    {"id": "top", "op": "tier", "profile": "txt", "offset": -0.3, "on": "base", "thickness": 1.5,
     "rim": {"width": 0.45, "height": 0.35}},
    {"id": "p1", "op": "pave", "on": "top", "size": 1.3, "fill_sizes": [1.1, 0.9]},
    {"id": "p2", "op": "pave", "on": "base", "size": 1.1},
    {"id": "s1", "op": "pave_sides", "of": "base", "size": 1.1}
  ]
})";

TEST(RepeatableBuild, FourBuildsWriteTheSameBytes) {
    const std::filesystem::path dir = vorlik_test::makeTempFolder("vorlik_repeatable");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path recipe = dir / "pave.json";
    vorlik_test::writeFile(recipe, kRecipe);
    std::string stl, glb;
    for (int run = 0; run < 4; ++run) {
        const std::filesystem::path out = dir / ("run" + std::to_string(run));
        const vorlik_test::Outcome o = vorlik_test::runProgram(
            VORLIK_EXE, {"build", recipe.string(), "-o", out.string(), "--formats", "stl,glb"}, dir);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string runStl = vorlik_test::slurp(out / "pave.stl");
        const std::string runGlb = vorlik_test::slurp(out / "pave.glb");
        ASSERT_GT(runStl.size(), 84u);
        ASSERT_GT(runGlb.size(), 20u);
        if (run == 0) {
            stl = runStl;
            glb = runGlb;
            continue;
        }
        EXPECT_TRUE(runStl == stl) << "the STL of run " << run << " differs from the first";
        EXPECT_TRUE(runGlb == glb) << "the GLB of run " << run << " differs from the first";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
