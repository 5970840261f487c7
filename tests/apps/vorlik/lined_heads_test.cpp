// Conformed heads with a liner, with and without the band trimmed inside,
// built by the program: each casts as one sound piece on
// the boolean engine alone, nothing handed back. The liner's faces lie
// closer than single precision to the head's cut walls, and the trimmed
// band meets the liner's sides; both once sent the production booleans to
// the fallback and left no casting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"

namespace {

using nlohmann::json;

TEST(LinedHeads, CastOnTheEngineAlone) {
    const std::filesystem::path dir = vorlik_test::makeTempFolder("vorlik_lined");
    ASSERT_FALSE(dir.empty());
    int n = 0;
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"", R"(, "trim_shank": true)"},
    };
    for (const auto& [hollow, trim] : cases) {
            const std::string recipe =
                std::string(R"({"ops": [
                {"id": "shank", "op": "ring_shank", "size": 9, "width": 2.5, "width_top": 3.7, "thickness": 1.5},
                {"id": "face", "op": "shape", "type": "ellipse", "width": 10.9, "height": 13.3},
                {"id": "head", "op": "tier", "profile": "face", "thickness": 3.2, "z": 8.9)") +
                hollow + R"(, "conform": {"shank": "shank", "liner": {"thickness": 0.7})" + trim + "}}]}";
            SCOPED_TRACE(recipe);
            const std::filesystem::path file = dir / ("head" + std::to_string(++n) + ".json");
            vorlik_test::writeFile(file, recipe);
            const vorlik_test::Outcome o = vorlik_test::runProgram(
                VORLIK_EXE, {"build", file.string(), "-o", (dir / "out").string(), "--formats", "stl"}, dir);
            ASSERT_EQ(o.status, 0) << o.err;
            const json summary = json::parse(o.out);
            EXPECT_EQ(summary.at("ok"), true) << summary.at("validation").dump(1);
            json booleans;
            for (const json& entry : summary.at("log"))
                if (entry.is_object() && entry.contains("booleans")) booleans = entry.at("booleans");
            ASSERT_TRUE(booleans.is_object());
            EXPECT_GT(booleans.at("engine_operations").get<int>(), 0);
            EXPECT_EQ(booleans.at("handed_back"), json({{"total", 0}}));
            EXPECT_EQ(booleans.at("failures"), 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
