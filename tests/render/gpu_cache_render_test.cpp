// Renderers started with a damaged GPU cache or one that cannot be written
// still draw, and draw the same picture as one that compiled and baked
// everything itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "render/frame.h"
#include "render/gpu_cache.h"
#include "render/pipelines.h"
#include "render/studio.h"

#include "tests/render/gpu_fixture.h"
#include "tests/render/cache_folder.h"

namespace {

using namespace vorlik_render;
namespace fs = std::filesystem;

class CachedGpu : public CacheFolder {
protected:
    void SetUp() override {
        if (!vorlik_render::testing::shared_gpu().renderer) GTEST_SKIP() << "no GPU here: " << vorlik_render::testing::shared_gpu().reason;
        shared_entries = gpu_cache::folder();
        CacheFolder::SetUp();
    }
    std::size_t entry_count() const {
        if (!fs::is_directory(entries_folder())) return 0;
        return std::size_t(std::distance(fs::directory_iterator(entries_folder()), fs::directory_iterator()));
    }
    fs::path shared_entries;  // where the shared renderer kept its entries
};

// A gold box under a ruby box in the Rendered mode: every program, the
// studio environment and the occlusion maps take part.
std::vector<std::uint8_t> picture(const Renderer& r, bool keep_maps = false, float metal_z = 0) {
    vorlik_engine::MeshData box;
    box.positions = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    for (std::size_t i = 0; i < box.positions.size(); ++i) box.normals.push_back(box.positions[i] * 0.57735f);
    box.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    box.min = {-1, -1, -1};
    box.max = {1, 1, 1};
    const auto object = [](std::uint64_t index, vorlik_engine::MaterialKind kind, std::array<float, 4> colour,
                           float z) {
        vorlik_engine::SceneObject o;
        o.index = index;
        o.kind = 4;
        o.colour = colour;
        o.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1};
        o.parts.push_back({"box", colour, kind});
        return o;
    };
    const Scene scene = r.update_scene(std::nullopt,
                                       {object(0, vorlik_engine::MaterialKind::Metal, {1, 0.75f, 0.38f, 1}, metal_z),
                                        object(1, vorlik_engine::MaterialKind::Gem, {0.8f, 0.05f, 0.12f, 1}, 1.5f)},
                                       [&](const std::string&) { return box; });
    RenderView view;
    view.mode = DisplayMode::Rendered;
    view.look.lights = 4;
    view.look.map_size = 128;
    view.look.keep_maps = keep_maps;
    view.camera.azimuth = 30;
    view.camera.elevation = 25;
    view.camera.distance = 12;
    auto target = r.target(64, 48);
    EXPECT_TRUE(target.ok());
    if (!target.ok()) return {};
    const auto drawn = r.render(scene, target.value(), view);
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().message);
    auto px = r.read_rgba(target.value());
    EXPECT_TRUE(px.ok());
    return px.ok() ? px.value() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> fresh_picture(bool keep_maps = false, float metal_z = 0) {
    auto r = Renderer::headless();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? picture(r.value(), keep_maps, metal_z) : std::vector<std::uint8_t>{};
}

TEST_F(CachedGpu, DamagedEntriesAreRemadeAndDrawTheSamePicture) {
    // Started from the shared renderer's entries, so that only the damaged
    // start bakes the studio.
    std::error_code ec;
    fs::create_directories(entries_folder());
    fs::copy(shared_entries, entries_folder(), ec);
    const std::vector<std::uint8_t> first = fresh_picture();
    ASSERT_FALSE(first.empty());
    const std::size_t stored = entry_count();
    ASSERT_GT(stored, 0u) << "the first renderer kept nothing";
    // Every entry damaged: some cut short, the others with a byte changed.
    int n = 0;
    for (const auto& e : fs::directory_iterator(entries_folder())) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        if (n++ % 2)
            bytes.resize(bytes.size() / 2);
        else
            bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x40);
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
    EXPECT_EQ(fresh_picture(), first);
    // The entries the renderer uses were replaced by sound ones (those of
    // the shared renderer's other programs and stills stay as they were
    // damaged): the studio among them, known by its size (the baked cube of
    // half-float texels and a short header). Studios an earlier build of
    // the program kept in the shared folder are as large, and stay damaged.
    // A third renderer loads the sound ones and draws the same picture.
    EXPECT_EQ(entry_count(), stored);
    std::uintmax_t cube = 0;
    for (std::uint32_t level = 0; level < studio::LEVELS; ++level)
        cube += std::uintmax_t(studio::SIZE >> level) * (studio::SIZE >> level) * 6 * 8;
    std::size_t sound = 0, sound_studios = 0;
    for (const auto& e : fs::directory_iterator(entries_folder())) {
        const bool loads = gpu_cache::load(e.path().filename().string()).has_value();
        sound += loads;
        sound_studios += loads && e.file_size() >= cube && e.file_size() <= cube + 256;
    }
    EXPECT_EQ(sound_studios, 1u) << "the studio entry was not replaced by a sound one";
    EXPECT_GT(sound, 1u);
    EXPECT_EQ(fresh_picture(), first);
    // And so does the renderer every other test draws with.
    EXPECT_EQ(picture(*vorlik_render::testing::shared_gpu().renderer), first);
}

// Occlusion maps kept by one still are loaded by the next still of the
// same piece, which draws the very same picture; a piece that moved, a
// damaged entry or a view that keeps no maps draws its maps afresh.
TEST_F(CachedGpu, KeptOcclusionMapsDrawTheSamePicture) {
    std::error_code ec;
    fs::create_directories(entries_folder());
    fs::copy(shared_entries, entries_folder(), ec);
    const std::vector<std::uint8_t> drawn = fresh_picture(true);
    ASSERT_FALSE(drawn.empty());
    const std::size_t with_maps = entry_count();
    // A view that does not keep its maps adds no entry and the same picture.
    EXPECT_EQ(fresh_picture(false), drawn);
    EXPECT_EQ(entry_count(), with_maps);
    // The metal moved: other maps, the picture it draws without any kept.
    const std::vector<std::uint8_t> moved_fresh = fresh_picture(false, 0.4f);
    ASSERT_NE(moved_fresh, drawn);
    EXPECT_EQ(fresh_picture(true, 0.4f), moved_fresh) << "maps of the piece before it moved were loaded";
    EXPECT_EQ(entry_count(), with_maps + 1);
    // Loaded, the first piece's maps give its picture.
    EXPECT_EQ(fresh_picture(true), drawn);
    EXPECT_EQ(entry_count(), with_maps + 1);
    // Every entry of the size of 4 maps of 128 x 128 damaged: drawn afresh.
    const std::uintmax_t maps_bytes = 4u * 128 * 128 * 4;
    int damaged = 0;
    for (const auto& e : fs::directory_iterator(entries_folder())) {
        if (e.file_size() < maps_bytes || e.file_size() > maps_bytes + 256) continue;
        std::fstream io(e.path(), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(std::streamoff(e.file_size() / 2));
        io.put('\x7f');
        ++damaged;
    }
    EXPECT_EQ(damaged, 2);
    EXPECT_EQ(fresh_picture(true), drawn);
    EXPECT_EQ(fresh_picture(true, 0.4f), moved_fresh);
}

TEST_F(CachedGpu, UnwritableFolderStillDraws) {
    std::ofstream(dir / "blocked") << "a file where the cache folder would go";
    use_cache(dir / "blocked");
    const std::vector<std::uint8_t> uncached = fresh_picture();
    ASSERT_FALSE(uncached.empty());
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(uncached, picture(*vorlik_render::testing::shared_gpu().renderer));
}

// With nothing kept, the first Rendered frame's preparation bakes the
// studio in framebuffers of its own; a frame already begun on its target
// draws on into that target afterwards.
TEST_F(CachedGpu, ABakeLeavesTheFrameItInterruptsOnItsTarget) {
    auto r = Renderer::headless();
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(entry_count(), 0u);
    const auto px = vorlik_render::testing::draw_backdrop(r.value(), 16, 8, {1, 0, 0, 1}, {1, 0, 0, 1});
    EXPECT_GT(entry_count(), 0u) << "the studio was not baked and kept";
    ASSERT_EQ(px.size(), 16u * 8 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        EXPECT_GT(px[i], 200) << "pixel " << i / 4 << " is not the backdrop";
        EXPECT_LT(px[i + 1], 40) << "pixel " << i / 4 << " kept the clear colour";
    }
}

TEST_F(CachedGpu, ChangedShaderTextIsAnotherEntry) {
    Device& device = vorlik_render::testing::shared_gpu().renderer->device();
    if (!device.program_binaries()) GTEST_SKIP() << "this driver keeps no program binaries";
    const std::string vs = glsl({"fullscreen_vs.glsl"});
    const std::string fs_text = "#version 450 core\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
    ASSERT_TRUE(compile_program(device, "cache probe", vs, fs_text).ok());
    EXPECT_EQ(entry_count(), 1u);
    ASSERT_TRUE(compile_program(device, "cache probe", vs, fs_text).ok());
    EXPECT_EQ(entry_count(), 1u) << "the same text made a second entry";
    ASSERT_TRUE(compile_program(device, "cache probe", vs, fs_text + "// changed\n").ok());
    EXPECT_EQ(entry_count(), 2u) << "changed text found the old entry";
    // A program loaded from the cache draws like a compiled one: it links.
    auto loaded = compile_program(device, "cache probe", vs, fs_text);
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(device.check("loading a cached program").ok());
}

}  // namespace
