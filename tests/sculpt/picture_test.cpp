// Reference pictures and picture projection.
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

#include "sculpt/picture.h"
#include "tests/sculpt/command_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace project = vorlik_sculpt::project;
namespace fs = std::filesystem;

struct Rgb {
    unsigned char r, g, b;
};

fs::path folder() {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const std::string base = root && *root ? root : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(base) / ("sculpt-pictures-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A PNG of w x h pixels coloured by f(x, y).
std::string png(const fs::path& path, int w, int h, const std::function<Rgb(int, int)>& f) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = f(x, y);
            px[3 * (y * w + x)] = c.r, px[3 * (y * w + x) + 1] = c.g, px[3 * (y * w + x) + 2] = c.b;
        }
    EXPECT_TRUE(stbi_write_png(path.string().c_str(), w, h, 3, px.data(), w * 3));
    return path.string();
}

std::size_t pieces(const project::Picture& p) {
    std::size_t n = 0;
    for (bool b : p.piece_mask) n += b;
    return n;
}

TEST(SculptPicture, SizesAndTheLargePictureHeader) {
    const fs::path dir = folder();
    const auto small = project::Picture::load(png(dir / "two.png", 2, 2, [](int, int) { return Rgb{9, 9, 9}; }));
    ASSERT_TRUE(small.ok()) << small.message();
    EXPECT_EQ(small->width, 2u);
    const std::string thin = png(dir / "thin.png", 1, 500, [](int, int) { return Rgb{9, 9, 9}; });
    EXPECT_EQ(project::Picture::load(thin).message(), thin + ": the picture is too small");
    // A header promising 20000 x 6000 pixels is refused before decoding.
    std::string header = "\x89PNG\r\n\x1a\n";
    header += std::string("\0\0\0\x0d", 4) + "IHDR";
    header += std::string("\0\0\x4e\x20", 4) + std::string("\0\0\x17\x70", 4) + std::string("\x08\x02\0\0\0", 5);
    header += std::string(4, '\0');
    const std::string big = (dir / "big.png").string();
    std::ofstream(big, std::ios::binary) << header;
    EXPECT_EQ(project::Picture::load(big).message(), big + ": the picture is too large (at most 100 million pixels)");
    const std::string missing = (dir / "none.png").string();
    EXPECT_EQ(project::Picture::load(missing).message().rfind(missing + ": ", 0), 0u);
}

TEST(SculptPicture, FindsThePiece) {
    const fs::path dir = folder();
    // One flat colour: no piece, and the outline distance is positive everywhere.
    auto p = project::Picture::load(png(dir / "flat.png", 40, 30, [](int, int) { return Rgb{120, 130, 140}; }));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(pieces(*p), 0u);
    for (float d : project::outline_distance(*p)) EXPECT_GT(d, 0.0f);
    // Gold on a grey of the same brightness: found by its colour.
    p = project::Picture::load(png(dir / "gold.png", 90, 90, [](int x, int y) {
        return (x - 45) * (x - 45) + (y - 45) * (y - 45) < 400 ? Rgb{200, 160, 60} : Rgb{161, 161, 161};
    }));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->piece_mask[45 * 90 + 45]);
    EXPECT_FALSE(p->piece_mask[5 * 90 + 5]);
    EXPECT_NEAR(double(pieces(*p)), 3.14159 * 400, 150);
    // A dark ring on white: its hole becomes piece.
    p = project::Picture::load(png(dir / "ring.png", 90, 90, [](int x, int y) {
        const int r2 = (x - 45) * (x - 45) + (y - 45) * (y - 45);
        return r2 < 900 && r2 > 400 ? Rgb{20, 20, 20} : Rgb{250, 250, 250};
    }));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->piece_mask[45 * 90 + 45]);
    EXPECT_FALSE(p->piece_mask[45 * 90 + 5]);
    const auto d = project::outline_distance(*p);
    EXPECT_LT(d[45 * 90 + 45], -10.0f);
    EXPECT_GT(d[45 * 90 + 2], 10.0f);
}

TEST(SculptPicture, BackdropWindsThroughASpiral) {
    // Two square rings with gaps on opposite sides: the backdrop reaches the
    // middle only by going round between them, up one side and down the
    // other. A closed ring in the middle keeps its inside as piece.
    const auto ring = [](int x, int y, int a, int b) {
        return x >= a && x < b && y >= a && y < b && !(x >= a + 10 && x < b - 10 && y >= a + 10 && y < b - 10);
    };
    const auto wall = [&](int x, int y) {
        const bool left_gap = x < 50 && y >= 140 && y < 160, right_gap = x >= 210 && y >= 140 && y < 160;
        return (ring(x, y, 40, 260) && !left_gap) || (ring(x, y, 80, 220) && !right_gap) || ring(x, y, 130, 170);
    };
    const auto piece = [&](int x, int y) { return wall(x, y) || (x >= 140 && x < 160 && y >= 140 && y < 160); };
    const fs::path dir = folder();
    const auto p = project::Picture::load(png(dir / "spiral.png", 300, 300, [&](int x, int y) {
        return wall(x, y) ? Rgb{30, 30, 30} : Rgb{240, 240, 240};
    }));
    ASSERT_TRUE(p.ok()) << p.message();
    std::size_t wrong = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) wrong += p->piece_mask[std::size_t(y) * 300 + std::size_t(x)] != piece(x, y);
    EXPECT_EQ(wrong, 0u);
}

TEST(SculptPicture, PlaneOperations) {
    const std::vector<float> plane = {0, 1, 2, 3};
    EXPECT_FLOAT_EQ(project::Picture::sample(plane, 2, 2, 0.5f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ(project::Picture::sample(plane, 2, 2, 0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(project::Picture::sample(plane, 2, 2, 1.0f, 0.0f), 1.0f);
    // A radius past the picture still averages 2r + 1 values, the ends repeated.
    const std::vector<float> row = {0, 0, 0, 9};
    const auto b = project::blur(row, 4, 1, 10);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_GT(b[3], b[0]);
    EXPECT_EQ(project::blur(row, 4, 1, 0), row);
    std::vector<bool> dot(25, false);
    dot[12] = true;
    EXPECT_EQ(project::morph(dot, 5, 5, 0, true), dot);
    const auto grown = project::morph(dot, 5, 5, 1, true);
    std::size_t set = 0;
    for (bool v : grown) set += v;
    EXPECT_EQ(set, 9u);
    EXPECT_EQ(project::morph(grown, 5, 5, 1, false), dot);
}

// A flat plate facing the front view (normals toward -y), 10 x 10 mm.
Mesh plate() {
    Mesh m;
    const int n = 40;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) m.positions.push_back({x * 0.25f - 5, 0, z * 0.25f - 5});
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const auto a = std::uint32_t(z * (n + 1) + x), b = a + 1, c = a + n + 1, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    return Mesh(std::move(m.positions), std::move(m.triangles));
}

TEST(SculptProjectCommand, DetailAndDepth) {
    const fs::path dir = folder();
    // A light stripe on mid grey, inside a dark piece on a white backdrop.
    const std::string stripes = png(dir / "stripes.png", 100, 100, [](int x, int y) {
        if (x < 10 || x >= 90 || y < 10 || y >= 90) return Rgb{255, 255, 255};
        return x >= 48 && x < 52 ? Rgb{140, 140, 140} : Rgb{60, 60, 60};
    });
    Document d;
    d.add("plate", plate());
    ASSERT_EQ(d.objects[0]->mesh.normals[0].y < -0.99f, true);
    const std::string base = "{\"command\": \"project\", \"image\": \"" + stripes + "\"";
    json r = run(d, (base + ", \"mode\": \"Detail\"}").c_str());
    EXPECT_EQ(r["error"], "mode is detail or depth, not Detail");
    r = run(d, (base + ", \"view\": \"iso\"}").c_str());
    EXPECT_EQ(r["error"], "view is front, back, left, right, top or bottom");
    EXPECT_EQ(run(d, R"({"command": "project"})")["error"], "needs \"image\": the picture's path");

    r = run(d, (base + ", \"band\": 1}").c_str());
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_GT(r["moved"].get<int>(), 0);
    EXPECT_EQ(r["mm_per_pixel"], 0.1);
    EXPECT_EQ(r["picture_mm"], json::array({10.0, 10.0}));
    EXPECT_EQ(r["edges_split"], 0);
    const Vec3 light = d.objects[0]->mesh.positions[20 * 41 + 20];  // under the stripe
    EXPECT_LT(light.y, -0.05f);                                     // raised toward the viewer
    run(d, R"({"command": "undo"})");
    r = run(d, (base + ", \"band\": 1, \"invert\": true}").c_str());
    EXPECT_NEAR(d.objects[0]->mesh.positions[20 * 41 + 20].y, -light.y, 1e-6f);
    run(d, R"({"command": "undo"})");

    // Depth: strength 1 lands every fully weighted vertex on its depth.
    r = run(d, (base + ", \"mode\": \"depth\", \"front\": 2, \"back\": 0, \"piece_only\": false, \"facing\": -1}").c_str());
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_NEAR(d.objects[0]->mesh.positions[0].y, -2.0f, 1e-4f);  // a white corner lands at the front
    run(d, R"({"command": "undo"})");
    r = run(d, (base + ", \"mode\": \"depth\", \"strength\": 0}").c_str());
    EXPECT_EQ(r["moved"], 0);

    // No piece at all: nothing moves, the scale is still reported.
    const std::string flat = png(dir / "flat.png", 50, 50, [](int, int) { return Rgb{90, 90, 90}; });
    r = run(d, ("{\"command\": \"project\", \"image\": \"" + flat + "\"}").c_str());
    EXPECT_EQ(r["moved"], 0);
    EXPECT_EQ(r["mm_per_pixel"], 0.2);
}

}  // namespace
