// Outline trim and fill.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "sculpt/outline.h"
#include "tests/sculpt/command_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace fs = std::filesystem;

// A white picture of 100 x 100 with a black square from `lo` to `hi`
// pixels on both axes.
std::string square_png(int lo, int hi) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const std::string base = root && *root ? root : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(base) / ("sculpt-outline-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<unsigned char> px(100 * 100 * 3, 255);
    for (int y = lo; y < hi; ++y)
        for (int x = lo; x < hi; ++x) px[3 * (y * 100 + x)] = px[3 * (y * 100 + x) + 1] = px[3 * (y * 100 + x) + 2] = 0;
    const std::string path = (dir / ("square" + std::to_string(lo) + ".png")).string();
    stbi_write_png(path.c_str(), 100, 100, 3, px.data(), 300);
    return path;
}

json outline(Document& d, const std::string& image, const std::string& extra) {
    return run(d, ("{\"command\": \"outline\", \"image\": \"" + image + "\", \"width\": 10, \"center\": [0, 0, 0]" +
                   extra + "}").c_str());
}

Document cube() {
    Document d;
    d.add("b", sphere({0, 0, 0}, 4, 4));  // a ball 8 mm across
    return d;
}

TEST(SculptOutlineCommand, TrimsToTheSilhouette) {
    // The square covers x and z from -2.5 to 2.5 mm in the front view.
    const std::string image = square_png(25, 75);
    Document d = cube();
    json r = outline(d, image, ", \"voxel\": 0.1");
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["crumbs_dropped"], 0);
    EXPECT_FLOAT_EQ(r["voxel"].get<float>(), 0.1f);
    EXPECT_NEAR(r["size_mm"][0].get<double>(), 5.0, 0.25);
    EXPECT_NEAR(r["size_mm"][2].get<double>(), 5.0, 0.25);
    EXPECT_NEAR(r["size_mm"][1].get<double>(), 8.0, 0.3);  // straight through along the view
    EXPECT_EQ(r["closed"], true);
    // Grown by 0.2 mm on each side, or narrowed.
    for (const auto& [grow, size] : {std::pair{0.2, 5.4}, std::pair{-0.2, 4.6}}) {
        Document g = cube();
        r = outline(g, image, ", \"voxel\": 0.1, \"grow\": " + std::to_string(grow));
        EXPECT_NEAR(r["size_mm"][0].get<double>(), size, 0.25) << grow;
    }
    // What lies above the keep plane stays; the rest is trimmed.
    Document k = cube();
    r = outline(k, image, ", \"voxel\": 0.1, \"keep\": {\"normal\": [0, 0, 1], \"offset\": 2}");
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_NEAR(r["bounds_max"][2].get<double>(), 4.0, 0.15);
    EXPECT_NEAR(r["size_mm"][0].get<double>(), 2 * std::sqrt(12.0), 0.3);  // the ball's width at z = 2
    Document m = cube();
    EXPECT_EQ(outline(m, image, ", \"keep\": {\"normal\": [0, 0, 1]}")["error"], "keep needs \"normal\" and \"offset\"");
    EXPECT_EQ(m.undo_stack.size(), 0u);
}

TEST(SculptOutlineCommand, FillGrowsABaseAtTheBack) {
    // A wide square: 8 mm, beyond the ball's outline.
    const std::string image = square_png(10, 90);
    Document d = cube();
    const json r = outline(d, image, ", \"fill\": {}, \"voxel\": 0.1");
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["crumbs_dropped"], 0);
    // The base lies at the ball's back (y = 4) and rises half its depth
    // toward the viewer: the ball still reaches y = -4.
    EXPECT_NEAR(r["bounds_max"][1].get<double>(), 4.0, 0.15);
    EXPECT_NEAR(r["bounds_min"][1].get<double>(), -4.0, 0.15);
    EXPECT_NEAR(r["size_mm"][0].get<double>(), 8.0, 0.3);
    EXPECT_GT(r["volume_mm3"].get<double>(), 4.0 / 3.0 * 3.14159 * 64 + 50);
}

}  // namespace
