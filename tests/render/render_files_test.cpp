// Pictures of scenes as files: framing, names, the document's box, and the
// comparison's plain render.
#include "render/render_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "render/picture_names.h"
#include "render/still.h"
#include "render/still_options.h"
#include "render/still_png.h"
#include "tests/render/cache_folder.h"
#include "tests/render/gpu_fixture.h"

namespace {

using namespace vorlik::render;
using vorlik_render::Scene;
namespace fs = std::filesystem;

constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(RenderBounds, BoxesGrowByTheirMovedCorners) {
    Bounds b;
    b.add_box({1, 0, 0}, {0, 1, 1}, kIdentity);  // minimum x above maximum x: empty
    EXPECT_FALSE(b.present);
    std::array<float, 16> moved = kIdentity;
    moved[12] = 10, moved[13] = -2;  // translation
    b.add_box({0, 0, 0}, {1, 2, 3}, moved);
    ASSERT_TRUE(b.present);
    EXPECT_EQ(b.min, (std::array<double, 3>{10, -2, 0}));
    EXPECT_EQ(b.max, (std::array<double, 3>{11, 0, 3}));
    // A quarter turn about z: x becomes y, y becomes -x.
    const std::array<float, 16> turned{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    b.add_box({0, 0, 0}, {1, 4, 1}, turned);
    EXPECT_EQ(b.min, (std::array<double, 3>{-4, -2, 0}));
    EXPECT_EQ(b.max, (std::array<double, 3>{11, 1, 3}));
}

TEST(RenderViews, TheViewIsReadBeforeTheBounds) {
    Scene empty;
    EXPECT_EQ(view_camera(empty, "sideways", 400, 300, 1.08).error().message, "unknown view sideways");
    EXPECT_EQ(view_camera(empty, "top", 400, 300, 1.08).error().message, "nothing to render");
    Scene boxed;
    boxed.bounds = vorlik_render::Box{{-1, -1, -1}, {1, 1, 1}};
    EXPECT_EQ(view_camera(boxed, "sideways", 400, 300, 1.08).error().message, "unknown view sideways");
    auto framed = view_camera(boxed, "top", 400, 300, 1.08);
    ASSERT_TRUE(framed.ok());
    EXPECT_EQ(framed.value().target, (std::array<double, 3>{0, 0, 0}));
}

TEST(Turntable, CamerasTurnEvenlyWithOneSizeAndCentre) {
    Scene scene;
    scene.bounds = vorlik_render::Box{{-10, -10, -10}, {10, 10, 10}};
    scene.mesh_bounds = vorlik_render::Box{{0, 0, 0}, {8, 2, 1}};  // preferred: the meshes' own box
    vorlik_render::camera::Camera start = *vorlik_render::camera::Camera::named("az:30,el:25");
    const auto one = vorlik_render::still::turntable_cameras(scene, start, 0, 400, 300, 1.08);
    ASSERT_EQ(one.size(), 1u);
    const auto four = vorlik_render::still::turntable_cameras(scene, start, 4, 400, 300, 1.08);
    ASSERT_EQ(four.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(four[i].azimuth, 30 + 90.0 * double(i));
        EXPECT_EQ(four[i].elevation, start.elevation);
        EXPECT_EQ(four[i].distance, four[0].distance);
        EXPECT_EQ(four[i].extent, four[0].extent);
        EXPECT_EQ(four[i].target, four[0].target);
    }
    // A long box seen end-on and side-on: the widest framing serves all.
    double widest = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = start;
        c.azimuth = 30 + 90 * i;
        c.fit(scene.mesh_bounds->min, scene.mesh_bounds->max, 400.0 / 300, 1.08);
        widest = std::max(widest, c.distance);
    }
    EXPECT_DOUBLE_EQ(four[0].distance, widest);
    EXPECT_NEAR(four[0].target[0], 4, 1e-9);
    // No box at all: the turned cameras stay as they were.
    const auto bare = vorlik_render::still::turntable_cameras(Scene{}, start, 2, 400, 300, 1.08);
    EXPECT_EQ(bare[1].distance, start.distance);
}

// A metal corner piece (a tetrahedron) of edge `size` at the origin, on
// `r`.
Scene corner_scene(const vorlik_render::Renderer& r, float size) {
    vorlik_engine::SceneObject cube;
    cube.kind = 4;
    cube.colour = {0.8f, 0.6f, 0.3f, 1};
    cube.transform = kIdentity;
    cube.parts.push_back({"cube", cube.colour, vorlik_engine::MaterialKind::Metal});
    vorlik_engine::MeshData mesh;
    mesh.positions = {0, 0, 0, size, 0, 0, 0, size, 0, 0, 0, size};
    mesh.normals = {-1, -1, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    mesh.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    mesh.min = {0, 0, 0};
    mesh.max = {size, size, size};
    Scene scene = r.update_scene(std::nullopt, {cube}, [mesh](const std::string&) { return mesh; });
    scene.bounds = vorlik_render::Box{{0, 0, 0}, {size, size, size}};
    return scene;
}

class RenderFiles : public vorlik_render::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped()) return;
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / ("render_files_" + std::to_string(getpid()));
        fs::remove_all(dir);
        scene = corner_scene(*renderer, 4);
        options.mode = DisplayMode::shaded;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    Scene scene;
    Options options;
};

TEST_F(RenderFiles, NamesComeFromTheViewsAndRepeatsRewriteOneFile) {
    auto written = render_files_with(*renderer, scene, {"az:30,el:25", "top", "top"}, 96, 64, options, dir / "sub",
                                     "ring");
    ASSERT_TRUE(written.ok()) << written.error().message;
    const std::vector<fs::path> expected = {dir / "sub" / "ring_az30_el25.png", dir / "sub" / "ring_top.png",
                                            dir / "sub" / "ring_top.png"};
    EXPECT_EQ(written.value(), expected);
    for (const fs::path& p : expected) EXPECT_GT(fs::file_size(p), 100u);
}

TEST_F(RenderFiles, AViewThatFailsEndsTheListAndKeepsWhatWasWritten) {
    auto written = render_files_with(*renderer, scene, {"front", "sideways", "top"}, 96, 64, options, dir, "ring");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "unknown view sideways");
    EXPECT_TRUE(fs::exists(dir / "ring_front.png"));
    EXPECT_FALSE(fs::exists(dir / "ring_top.png"));
    EXPECT_EQ(render_files_with(*renderer, Scene{}, {"top"}, 96, 64, options, dir, "x").error().message,
              "nothing to render");
}

// The views of a list share one target and are written while the next is
// drawn: each file holds the picture its view gives drawn alone, in every
// mode, a view named again included.
TEST_F(RenderFiles, ListedViewsAreTheViewsDrawnAlone) {
    options.map_size = 64;
    for (const DisplayMode mode : {DisplayMode::shaded, DisplayMode::xray, DisplayMode::rendered}) {
        options.mode = mode;
        const std::vector<std::string> views = {"iso", "top", "az:200,el:-30", "front", "iso"};
        auto written = render_files_with(*renderer, scene, views, 48, 40, options, dir, "ring");
        ASSERT_TRUE(written.ok()) << written.error().message;
        ASSERT_EQ(written.value().size(), views.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            auto alone = render_png_with(*renderer, scene, views[i], 48, 40, options);
            ASSERT_TRUE(alone.ok()) << alone.error().message;
            std::ifstream in(written.value()[i], std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(bytes, alone.value()) << views[i] << " in mode " << int(mode);
        }
    }
}

// A file that cannot be written ends the list there, as a view that fails
// does: the files before it stay, none after it is written.
TEST_F(RenderFiles, AFileThatCannotBeWrittenEndsTheList) {
    const fs::path blocked = dir / "ring_top.png";
    fs::create_directories(blocked / "inside");
    auto written = render_files_with(*renderer, scene, {"front", "top", "iso", "az:10,el:5"}, 48, 40, options, dir,
                                     "ring");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message.rfind(blocked.string() + ": ", 0), 0u) << written.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir / "ring_front.png"));
    EXPECT_FALSE(fs::exists(dir / "ring_iso.png"));
    EXPECT_FALSE(fs::exists(dir / "ring_az10_el5.png"));
}

TEST_F(RenderFiles, TheComparisonGetsPlainRgb) {
    const CompareRender draw = render_for_compare(*renderer, scene);
    auto rgb = draw("top", 400, 300);
    ASSERT_TRUE(rgb.ok()) << rgb.error().message;
    ASSERT_EQ(rgb.value().size(), 360000u);
    // The model lies in the middle, the background round it.
    const auto at = [&](int x, int y) { return &rgb.value()[(std::size_t(y) * 400 + x) * 3]; };
    EXPECT_GT(std::abs(int(at(200, 150)[0]) - int(at(2, 2)[0])) + std::abs(int(at(200, 150)[2]) - int(at(2, 2)[2])),
              30);
    EXPECT_EQ(draw("sideways", 40, 30).error().message, "unknown view sideways");
}

TEST_F(RenderFiles, TheRenderedModeIsAStillOfItsPasses) {
    options.mode = DisplayMode::rendered;
    options.passes = 2;
    auto png = render_png_with(*renderer, scene, "iso", 64, 48, options);
    ASSERT_TRUE(png.ok()) << png.error().message;
    // An opaque picture: PNG signature, then an RGB header (colour type 2).
    ASSERT_GT(png.value().size(), 26u);
    EXPECT_EQ(png.value()[1], 'P');
    EXPECT_EQ(png.value()[25], 2);
}

// Frames drawn into one kept target give the pictures that frames drawn
// each into its own do; a target of another size is made again.
TEST_F(RenderFiles, AKeptTargetGivesTheSamePicturesAndFollowsTheSize) {
    namespace still = vorlik_render::still;
    options.mode = DisplayMode::rendered;
    options.width = 40;
    options.height = 30;
    auto camera = view_camera(scene, "iso", 40, 30, 1.08);
    ASSERT_TRUE(camera.ok());
    std::optional<vorlik_render::Target> kept;
    for (double turn : {0.0, 90.0, 0.0}) {
        auto c = camera.value();
        c.azimuth += turn;
        auto fresh = still::render_still(*renderer, scene, c, options);
        auto reused = still::render_still(*renderer, scene, c, options, kept);
        ASSERT_TRUE(fresh.ok() && reused.ok());
        EXPECT_EQ(fresh.value(), reused.value()) << "turned by " << turn;
    }
    options.width = 24;
    auto smaller = still::render_still(*renderer, scene, camera.value(), options, kept);
    ASSERT_TRUE(smaller.ok());
    EXPECT_EQ(smaller.value().size(), 24u * 30 * 4);
    EXPECT_EQ(kept->width, 24u);
}

// Stills drawn in a sequence come out one behind, each the picture
// render_still gives for its camera: single passes read back once the
// next still is drawn (on two targets in turn), averaged passes, and a
// transparent background's colours.
TEST_F(RenderFiles, StillsInASequenceAreTheStillsOfTheirCameras) {
    namespace still = vorlik_render::still;
    options.mode = DisplayMode::rendered;
    options.width = 40;
    options.height = 30;
    options.map_size = 64;
    auto start = view_camera(scene, "iso", 40, 30, 1.08);
    ASSERT_TRUE(start.ok());
    std::vector<vorlik_render::camera::Camera> cameras;
    for (double turn : {0.0, 90.0, 180.0, 90.0}) {
        cameras.push_back(start.value());
        cameras.back().azimuth += turn;
    }
    struct Case {
        const char* name;
        std::uint32_t passes;
        const char* background;
    };
    for (const Case& c : {Case{"one pass", 1, "white"}, Case{"one pass, transparent", 1, "transparent"},
                          Case{"three passes", 3, "gradient"}}) {
        SCOPED_TRACE(c.name);
        Options settings = options;
        settings.passes = c.passes;
        settings.background = still::parse_background(c.background).value();
        std::vector<std::vector<std::uint8_t>> alone;
        for (const auto& camera : cameras) {
            auto picture = still::render_still(*renderer, scene, camera, settings);
            ASSERT_TRUE(picture.ok());
            alone.push_back(picture.value());
        }
        EXPECT_NE(alone[0], alone[1]) << "the turn shows";
        still::StillSequence sequence(*renderer, scene, settings);
        std::vector<std::vector<std::uint8_t>> drawn;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            auto before = sequence.draw(cameras[i]);
            ASSERT_TRUE(before.ok());
            EXPECT_EQ(before.value().has_value(), i > 0) << "after still " << i;
            if (before.value()) drawn.push_back(*before.value());
        }
        auto last = sequence.finish();
        ASSERT_TRUE(last.ok() && last.value());
        drawn.push_back(*last.value());
        auto none = sequence.finish();
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value()) << "nothing is left once the last is taken";
        ASSERT_EQ(drawn.size(), alone.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_TRUE(drawn[i] == alone[i]) << "still " << i;
    }
}

// A still's occlusion maps are as fine as its pixels need, within 256 to 1024.
TEST_F(RenderFiles, AStillsMapsFollowItsSize) {
    options.mode = DisplayMode::rendered;
    struct Case {
        std::uint32_t width, height, map;
    };
    for (const Case& c : {Case{40, 30, 256}, Case{200, 150, 256}, Case{150, 300, 512}, Case{513, 200, 1024},
                          Case{1200, 90, 1024}}) {
        options.width = c.width;
        options.height = c.height;
        auto camera = view_camera(scene, "iso", c.width, c.height, 1.08);
        ASSERT_TRUE(camera.ok());
        ASSERT_TRUE(vorlik_render::still::render_still(*renderer, scene, camera.value(), options).ok());
        ASSERT_TRUE(scene.lighting.maps);
        EXPECT_EQ(scene.lighting.maps->map_size, c.map) << c.width << "x" << c.height;
    }
}

TEST_F(RenderFiles, TurntablesWriteFramesThenTheirVideo) {
    options.mode = DisplayMode::rendered;
    options.map_size = 64;
    // Frames only, with video texts that name no video (case counts).
    for (const std::string video : {"none", "GIF"}) {
        auto written = render_turntable(*renderer, scene, "front", 32, 24, 2, 24, video, options, dir, "ring");
        ASSERT_TRUE(written.ok()) << written.error().message;
        const std::vector<fs::path> frames = {dir / "ring_turntable" / "ring_0000.png",
                                              dir / "ring_turntable" / "ring_0001.png"};
        EXPECT_EQ(written.value(), frames) << video;
    }
    // A shorter turn after a longer one leaves none of the older frames.
    auto gif = render_turntable(*renderer, scene, "front", 32, 24, 1, 0, "gif", options, dir, "ring");
    ASSERT_TRUE(gif.ok()) << gif.error().message;
    const std::vector<fs::path> expected = {dir / "ring_turntable.gif", dir / "ring_turntable" / "ring_0000.png"};
    EXPECT_EQ(gif.value(), expected);
    EXPECT_FALSE(fs::exists(dir / "ring_turntable" / "ring_0001.png"));
    EXPECT_EQ(render_turntable(*renderer, scene, "sideways", 32, 24, 1, 24, "none", options, dir, "ring")
                  .error()
                  .message,
              "unknown view sideways");
}

// Frames are saved while the next is drawn, yet a frame that cannot be
// written ends the turn as it would one frame after another: the frames
// before it stay, none after it is written, and no GIF is put in place.
TEST_F(RenderFiles, TurntableStopsAtTheFirstFrameThatCannotBeWritten) {
    options.mode = DisplayMode::rendered;
    options.map_size = 64;
    const fs::path blocked = dir / "ring_turntable" / "ring_0001.png";
    fs::create_directories(blocked / "inside");
    auto written = render_turntable(*renderer, scene, "front", 32, 24, 5, 24, "gif", options, dir, "ring");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message.rfind(blocked.string() + ": ", 0), 0u) << written.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir / "ring_turntable" / "ring_0000.png"));
    for (const char* later : {"ring_0002.png", "ring_0003.png", "ring_0004.png"})
        EXPECT_FALSE(fs::exists(dir / "ring_turntable" / later)) << later;
    EXPECT_FALSE(fs::exists(dir / "ring_turntable.gif"));
    // With the way clear, every frame is written, the same as drawn alone.
    fs::remove_all(blocked);
    written = render_turntable(*renderer, scene, "front", 32, 24, 5, 24, "none", options, dir, "ring");
    ASSERT_TRUE(written.ok()) << written.error().message;
    ASSERT_EQ(written.value().size(), 5u);
    const auto cameras = vorlik_render::still::turntable_cameras(
        scene, view_camera(scene, "front", 32, 24, options.margin).value(), 5, 32, 24, options.margin);
    Options still = options;
    still.width = 32;
    still.height = 24;
    for (std::size_t i = 0; i < 5; ++i) {
        const auto pixels = vorlik_render::still::render_still(*renderer, scene, cameras[i], still);
        ASSERT_TRUE(pixels.ok());
        const auto png = vorlik_render::still::encode_png(pixels.value(), 32, 24);
        ASSERT_TRUE(png.ok());
        std::ifstream in(written.value()[i], std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, png.value()) << i;
    }
}

// A turn drawn on two lanes: each frame is the still of its own camera,
// drawn by one lane or the other, and the frames and the GIF come in
// order. The second lane's scene is a larger piece, so that the frames
// tell the lanes apart; it is made ahead, so that both lanes draw. A
// lane that cannot be made leaves every frame to the first.
TEST_F(RenderFiles, TurntableOnTwoLanesKeepsEachFrameToItsCamera) {
    options.mode = DisplayMode::rendered;
    options.map_size = 64;
    constexpr std::uint32_t frames = 24, w = 40, h = 30;
    Options still = options;
    still.width = w;
    still.height = h;
    const auto cameras = vorlik_render::still::turntable_cameras(
        scene, view_camera(scene, "front", w, h, options.margin).value(), frames, w, h, options.margin);
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto png_of = [&](const vorlik_render::Renderer& r, const Scene& drawn, std::size_t i) {
        auto pixels = vorlik_render::still::render_still(r, drawn, cameras[i], still);
        EXPECT_TRUE(pixels.ok());
        auto png = vorlik_render::still::encode_png(pixels.ok() ? pixels.value() : std::vector<std::uint8_t>{}, w, h);
        return png.ok() ? png.value() : std::vector<std::uint8_t>{};
    };

    // The turn on one lane, for its GIF.
    auto alone = render_turntable(*renderer, scene, "front", w, h, frames, 24, "gif", options, dir / "one", "ring");
    ASSERT_TRUE(alone.ok()) << alone.error().message;

    auto other = vorlik_render::Renderer::headless();
    ASSERT_TRUE(other.ok()) << other.error().message;
    std::optional<TurntableLane> ahead;
    Scene own = corner_scene(other.value(), 6);
    ahead.emplace(TurntableLane{std::move(other.value()), std::move(own)});
    ahead->renderer.device().release_current();
    bool asked = false;
    auto two = render_turntable(*renderer, scene, "front", w, h, frames, 24, "gif", options, dir / "two", "ring",
                                [&]() -> vorlik_engine::Result<TurntableLane> {
                                    asked = true;
                                    TurntableLane lane = std::move(*ahead);
                                    ahead.reset();
                                    return lane;
                                });
    ASSERT_TRUE(two.ok()) << two.error().message;
    ASSERT_TRUE(asked);
    ASSERT_EQ(two.value().size(), frames + 1u);
    EXPECT_EQ(two.value()[0], dir / "two" / "ring_turntable.gif");
    // The second lane's renderer and scene went with its thread; the
    // frames are told apart by drawing them again on a renderer of the same
    // kind.
    auto judge = vorlik_render::Renderer::headless();
    ASSERT_TRUE(judge.ok());
    {
        const Scene bigger = corner_scene(judge.value(), 6);
        std::size_t by_second = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const fs::path path = vorlik_render::still::frame_path(dir / "two" / "ring_turntable", "ring", i);
            EXPECT_EQ(two.value()[i + 1], path);
            const std::vector<std::uint8_t> bytes = read(path);
            const bool first = bytes == png_of(*renderer, scene, i);
            const bool second = bytes == png_of(judge.value(), bigger, i);
            EXPECT_TRUE(first != second) << "frame " << i << " is its camera's still on one lane";
            by_second += second;
        }
        EXPECT_GT(by_second, 0u);
        EXPECT_LT(by_second, std::size_t(frames));
    }

    // A lane that cannot be made: the turn is the turn on one lane.
    auto fallback = render_turntable(*renderer, scene, "front", w, h, frames, 24, "gif", options, dir / "three", "ring",
                                     []() -> vorlik_engine::Result<TurntableLane> {
                                         return vorlik_engine::Error{"no second lane"};
                                     });
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    ASSERT_EQ(fallback.value().size(), frames + 1u);
    EXPECT_EQ(read(dir / "three" / "ring_turntable.gif"), read(dir / "one" / "ring_turntable.gif"));
    for (std::size_t i = 0; i < frames; ++i)
        EXPECT_EQ(read(fallback.value()[i + 1]), read(alone.value()[i + 1])) << "frame " << i;
}

// A model opened from a built disc, with a circle drawn well beside it.
class ModelScenes : public vorlik_render::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped()) return;
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        file = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
               ("model_scene_" + std::to_string(getpid()) + ".3dm");
        auto [doc, result] = vorlik_engine::Doc::build(
            R"({"ops":[{"id":"d","op":"shape","type":"circle","width":10},)"
            R"({"id":"t","op":"tier","profile":"d","thickness":1}]})");
        ASSERT_TRUE(doc.has_value()) << result.dump();
        ASSERT_TRUE(doc->save_3dm(file, 0).ok());
    }
    void TearDown() override { fs::remove(file); }
    fs::path file;
};

TEST_F(ModelScenes, TheComparisonHidesConstructionCurvesOfASolid) {
    auto model = vorlik_engine::Model::open(file);
    ASSERT_TRUE(model.ok()) << model.error().message;
    const auto reply = model.value().command(
        nlohmann::json{{"command", "circle"}, {"center", {60, 0, 0}}, {"radius", 5}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();

    const Scene shown = model_scene_where(*renderer, model.value(), std::nullopt, false);
    ASSERT_TRUE(shown.bounds.has_value());
    EXPECT_NEAR(shown.bounds->max[0], 65, 1e-3);  // the circle is framed
    const Scene compared = model_scene_where(*renderer, model.value(), std::nullopt, true);
    ASSERT_TRUE(compared.bounds.has_value());
    EXPECT_NEAR(compared.bounds->min[0], -5, 0.05);  // the disc alone
    EXPECT_NEAR(compared.bounds->max[0], 5, 0.05);
    EXPECT_EQ(compared.object_count, shown.object_count);  // hidden, not dropped
}

TEST_F(ModelScenes, CurvesAndPointsAloneAreKeptAndAnEmptyModelHasNothingToRender) {
    vorlik_engine::Model model;
    EXPECT_FALSE(model_scene_where(*renderer, model, std::nullopt, true).bounds.has_value());
    ASSERT_TRUE(model.command(nlohmann::json{{"command", "point"}, {"at", {3, 4, 5}}}).value("ok", false));
    Scene point = model_scene_where(*renderer, model, std::nullopt, true);
    ASSERT_TRUE(point.bounds.has_value());
    EXPECT_EQ(point.bounds->min, (std::array<double, 3>{3, 4, 5}));
    EXPECT_EQ(point.bounds->max, (std::array<double, 3>{3, 4, 5}));
    EXPECT_TRUE(point.batches.empty());
    ASSERT_TRUE(model.command(nlohmann::json{{"command", "line"}, {"from", {0, 0, 0}}, {"to", {10, 0, 0}}})
                    .value("ok", false));
    const Scene lines = model_scene_where(*renderer, model, std::move(point), true);
    ASSERT_TRUE(lines.bounds.has_value());
    EXPECT_EQ(lines.bounds->max[0], 10);  // curves only: nothing is hidden
}


// A disc set with pave: its metal is drawn with the seats cut. The cuts are
// made afresh (no usable cache folder), made and kept on disk, and read back
// from there, and the pictures are the same each time, in every mode.
class SeatedPictures : public vorlik_render::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped()) return;
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / ("seated_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "plain") << "a file where a cache folder would go";
        moved.emplace();
        auto [doc, result] = vorlik_engine::Doc::build(
            R"({"ops":[{"id":"d","op":"shape","type":"circle","width":9},)"
            R"({"id":"t","op":"tier","profile":"d","thickness":1.5},)"
            R"({"id":"p","op":"pave","on":"t","size":1.3}]})");
        ASSERT_TRUE(doc.has_value()) << result.dump();
        file = dir / "seated.3dm";
        ASSERT_TRUE(doc->save_3dm(file, 0).ok());
    }
    void TearDown() override {
        moved.reset();
        fs::remove_all(dir);
    }
    // The PNG of each mode, the file opened afresh with the cache at `cache`;
    // with `ahead`, the scene takes its meshes from meshes_ahead.
    std::vector<std::vector<std::uint8_t>> pictures(const fs::path& cache, bool ahead = false) {
        CacheHomeMoved::point(cache);
        auto model = vorlik_engine::Model::open(file);
        EXPECT_TRUE(model.ok());
        if (!model.ok()) return {};
        const auto shown = model.value().display();
        MeshesAhead known;
        if (ahead) {
            known = meshes_ahead(model.value(), shown);
            EXPECT_FALSE(known.empty());
        }
        const Scene scene = ahead ? model_scene_where(*renderer, model.value(), shown, std::nullopt, false, &known)
                                  : model_scene_where(*renderer, model.value(), std::nullopt, false);
        EXPECT_TRUE(known.empty());  // every mesh worked out ahead was taken
        cut = std::any_of(shown.begin(), shown.end(), [](const vorlik_engine::SceneObject& o) {
            return std::any_of(o.parts.begin(), o.parts.end(),
                               [](const vorlik_engine::Part& p) { return p.name.rfind("cut:", 0) == 0; });
        });
        std::vector<std::vector<std::uint8_t>> out;
        for (const DisplayMode mode : {DisplayMode::shaded, DisplayMode::xray, DisplayMode::wireframe,
                                       DisplayMode::rendered}) {
            Options options;
            options.mode = mode;
            options.lights = 4;
            options.map_size = 128;
            auto png = render_png_with(*renderer, scene, "iso", 96, 72, options);
            EXPECT_TRUE(png.ok()) << png.error().message;
            out.push_back(png.ok() ? png.value() : std::vector<std::uint8_t>());
        }
        return out;
    }
    fs::path dir, file;
    std::optional<CacheHomeMoved> moved;
    bool cut = false;
};

// Stones (their facets), cut metal and whether each mesh is closed, all
// worked out ahead of the renderer, draw the pictures found in the scene.
TEST_F(SeatedPictures, TheSameWithTheMeshesWorkedOutAhead) {
    const auto found = pictures(dir / "cache");
    const auto ahead = pictures(dir / "cache", true);
    ASSERT_EQ(found.size(), 4u);
    ASSERT_EQ(ahead.size(), 4u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_FALSE(found[i].empty()) << i;
        EXPECT_EQ(ahead[i], found[i]) << i;
    }
}

TEST_F(SeatedPictures, TheSameWithAndWithoutTheCacheOfCuts) {
    const auto afresh = pictures(dir / "plain");
    EXPECT_TRUE(cut);
    EXPECT_FALSE(fs::exists(dir / "plain" / "vorlik"));
    const auto kept = pictures(dir / "cache");
    ASSERT_TRUE(fs::is_directory(dir / "cache" / "vorlik" / "display-cuts"));
    EXPECT_FALSE(fs::is_empty(dir / "cache" / "vorlik" / "display-cuts"));
    const auto read = pictures(dir / "cache");
    ASSERT_EQ(afresh.size(), 4u);
    for (std::size_t i = 0; i < afresh.size(); ++i) {
        EXPECT_FALSE(afresh[i].empty()) << i;
        EXPECT_EQ(kept[i], afresh[i]) << i;
        EXPECT_EQ(read[i], afresh[i]) << i;
    }
}

}  // namespace
