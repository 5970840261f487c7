// Frames drawn by the GPU, read back and measured.
#include "render/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "render/closed_mesh.h"
#include "render/passes.h"
#include "render/pipelines.h"
#include "render/still_png.h"

#include "tests/render/gpu_fixture.h"

namespace {

using namespace vorlik_render;
using K = vorlik_engine::MaterialKind;

using Frames = vorlik_render::testing::GpuTest;

// A camera looking at the origin from azimuth and elevation (degrees).
camera::Camera pose(double az, double el, double distance, bool ortho, double extent) {
    camera::Camera c;
    c.azimuth = az;
    c.elevation = el;
    c.distance = distance;
    c.ortho = ortho;
    c.extent = extent;
    return c;
}

// `c` looking at (x, y, z) instead of the origin.
camera::Camera aimed_at(camera::Camera c, double x, double y, double z) {
    c.target = {x, y, z};
    return c;
}

// A closed box of 12 triangles with per-vertex normals along its faces.
vorlik_engine::MeshData box(float x0, float y0, float z0, float x1, float y1, float z1) {
    vorlik_engine::MeshData m;
    const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        const auto base = std::uint32_t(m.positions.size() / 3);
        for (int k = 0; k < 4; ++k) {
            m.positions.insert(m.positions.end(), {c[faces[f][k]][0], c[faces[f][k]][1], c[faces[f][k]][2]});
            m.normals.insert(m.normals.end(), {normals[f][0], normals[f][1], normals[f][2]});
        }
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    m.min = {x0, y0, z0};
    m.max = {x1, y1, z1};
    return m;
}

// A closed ball of `radius` standing on z = 0, of `rings` x `segments`
// faces (the quads' corners lie in one plane); the poles' vertices meet
// exactly.
vorlik_engine::MeshData ball_mesh(float radius, int rings, int segments) {
    vorlik_engine::MeshData m;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
            const double ring = (i == 0 || i == rings) ? 0 : std::sin(th);
            const float n[3] = {float(ring * std::cos(ph)), float(ring * std::sin(ph)), float(std::cos(th))};
            m.positions.insert(m.positions.end(), {radius * n[0], radius * n[1], radius * (1 + n[2])});
            m.normals.insert(m.normals.end(), {n[0], n[1], n[2]});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const auto v = [&](int r, int k) { return std::uint32_t(r * segments + (k % segments)); };
            m.indices.insert(m.indices.end(),
                             {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    m.min = {-radius, -radius, 0};
    m.max = {radius, radius, 2 * radius};
    return m;
}

vorlik_engine::SceneObject object(std::uint64_t index, const std::string& mesh, K kind, std::array<float, 4> colour,
                                  std::array<float, 16> transform) {
    vorlik_engine::SceneObject o;
    o.index = index;
    o.kind = 4;
    o.colour = colour;
    o.transform = transform;
    o.parts.push_back({mesh, colour, kind});
    return o;
}

constexpr std::array<float, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A Rendered view with `lights` occlusion maps of `map_size` texels a side.
RenderView rendered_view(std::uint32_t lights, std::uint32_t map_size, const camera::Camera& camera) {
    RenderView view;
    view.mode = DisplayMode::Rendered;
    view.look.lights = lights;
    view.look.map_size = map_size;
    view.camera = camera;
    return view;
}

std::vector<std::uint8_t> draw(const Scene& scene, const RenderView& view, std::uint32_t w, std::uint32_t h) {
    Renderer* renderer = vorlik_render::testing::shared_gpu().renderer.get();
    auto t = renderer->target(w, h);
    EXPECT_TRUE(t.ok());
    auto st = renderer->render(scene, t.value(), view);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message);
    auto px = renderer->read_rgba(t.value());
    EXPECT_TRUE(px.ok());
    return px.ok() ? px.value() : std::vector<std::uint8_t>{};
}

// The pixel box of everything that differs from the background.
std::array<int, 4> drawn_box(const std::vector<std::uint8_t>& px, int w, int h, std::array<float, 4> bg) {
    std::array<int, 4> b{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs |= std::abs(int(p[c]) - int(std::lround(bg[c] * 255))) > 8;
            if (!differs) continue;
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        }
    return b;
}

Renderer::MeshSource source(std::map<std::string, vorlik_engine::MeshData> meshes) {
    return [meshes](const std::string& name) -> std::optional<vorlik_engine::MeshData> {
        auto it = meshes.find(name);
        if (it == meshes.end()) return std::nullopt;
        return it->second;
    };
}

// A gold plate with a gold block and a white stone standing on it.
std::pair<Renderer::MeshSource, std::vector<vorlik_engine::SceneObject>> plate_block_stone() {
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1};
    return {source({{"plate", box(-10, -10, -1, 10, 10, 0)},
                    {"block", box(4, -8, 0, 8, -4, 5)},
                    {"stone", box(-8, -8, 0, -5, -5, 2)}}),
            {object(0, "plate", K::Metal, gold, IDENTITY), object(1, "block", K::Metal, gold, IDENTITY),
             object(2, "stone", K::Gem, {1, 1, 1, 1}, IDENTITY)}};
}

TEST_F(Frames, CubeFromTheTopFillsItsPixelBox) {
    const Scene scene = renderer->update_scene(
        std::nullopt, {object(0, "cube", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)},
        source({{"cube", box(-5, -5, -5, 5, 5, 5)}}));
    for (DisplayMode mode : {DisplayMode::Shaded, DisplayMode::Xray, DisplayMode::Rendered}) {
        RenderView view;
        view.mode = mode;
        view.camera = pose(0, 90, 100, true, 10);
        const auto px = draw(scene, view, 80, 60);
        ASSERT_EQ(px.size(), 80u * 60 * 4);
        // 20 mm across the picture's height: the 10 mm cube covers 30 x 30
        // pixels in the middle, columns and rows 25 to 54 and 15 to 44.
        const auto b = drawn_box(px, 80, 60, view.background);
        const std::array<int, 4> want{25, 15, 54, 44};
        if (mode == DisplayMode::Rendered) {
            // The contact shadow spreads round the cube; its top stays inside.
            const std::uint8_t* centre = &px[(30 * 80 + 40) * 4];
            EXPECT_GT(int(centre[0]), int(centre[2]) + 20) << "gold is warm";
            continue;
        }
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], want[i], 1) << "mode " << int(mode) << " side " << i;
    }
}

// A mesh without normals (the engine hands zero ones) is shaded by its
// faces, like the same mesh with them.
TEST_F(Frames, MeshesWithoutNormalsAreShadedFlat) {
    auto bare = box(-5, -5, -5, 5, 5, 5);
    std::fill(bare.normals.begin(), bare.normals.end(), 0.f);
    const auto o = object(0, "cube", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY);
    const Scene with = renderer->update_scene(std::nullopt, {o}, source({{"cube", box(-5, -5, -5, 5, 5, 5)}}));
    const Scene without = renderer->update_scene(std::nullopt, {o}, source({{"cube", bare}}));
    for (DisplayMode mode : {DisplayMode::Shaded, DisplayMode::Rendered}) {
        RenderView view;
        view.mode = mode;
        view.camera = pose(0, 90, 100, true, 10);
        const auto a = draw(with, view, 40, 30), b = draw(without, view, 40, 30);
        const std::size_t centre = (15 * 40 + 20) * 4;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(a[centre + c]), int(b[centre + c]), 3) << "mode " << int(mode);
    }
}

TEST_F(Frames, HiddenObjectsDrawNothing) {
    auto o = object(0, "cube", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY);
    o.hidden = true;
    o.wires = {{{-5, -5, 5}, {5, 5, 5}}};
    o.kind = 1;
    const Scene scene = renderer->update_scene(std::nullopt, {o}, source({{"cube", box(-5, -5, -5, 5, 5, 5)}}));
    for (DisplayMode mode : {DisplayMode::Wireframe, DisplayMode::Shaded, DisplayMode::Xray, DisplayMode::Rendered}) {
        RenderView view;
        view.mode = mode;
        view.look.overlays = true;
        view.look.ground = false;
        view.camera = pose(30, 40, 100, true, 10);
        const auto px = draw(scene, view, 40, 30);
        const auto b = drawn_box(px, 40, 30, view.background);
        EXPECT_EQ(b[2], -1) << "mode " << int(mode);
    }
}

// The vertex programs read each object's colour and flags from the
// scene's states, here after they outgrew their first buffer: only the
// last of 100 objects is shown, in blue, then only the one before it, in
// red; with none shown no mode draws anything.
TEST_F(Frames, ObjectStatesReachTheVertexProgramsAfterTheStatesGrow) {
    const auto meshes = source({{"cube", box(-5, -5, -5, 5, 5, 5)}});
    std::vector<vorlik_engine::SceneObject> objects{object(0, "cube", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)};
    Scene scene = renderer->update_scene(std::nullopt, objects, meshes);
    ASSERT_EQ(scene.state_capacity, 64u);
    objects.clear();
    for (std::uint64_t i = 0; i < 100; ++i) {
        objects.push_back(object(i, "cube", K::Metal, {0.2f, 0.3f, 0.9f, 1}, IDENTITY));
        objects.back().hidden = i != 99;
    }
    objects[98].colour = {0.9f, 0.2f, 0.2f, 1};
    scene = renderer->update_scene(std::move(scene), objects, meshes);
    ASSERT_GT(scene.state_capacity, 99u);
    RenderView top;
    top.camera = pose(0, 90, 100, true, 10);
    const auto centre = [&](const Scene& drawn) {
        const auto px = draw(drawn, top, 40, 30);
        return std::array<int, 3>{px[(15 * 40 + 20) * 4], px[(15 * 40 + 20) * 4 + 1], px[(15 * 40 + 20) * 4 + 2]};
    };
    const auto blue = centre(scene);
    EXPECT_GT(blue[2], blue[0] + 40) << "the last object, in blue";
    objects[99].hidden = true;
    objects[98].hidden = false;
    scene = renderer->update_scene(std::move(scene), objects, meshes);
    const auto red = centre(scene);
    EXPECT_GT(red[0], red[2] + 40) << "the one before it, in red";
    objects[98].hidden = true;
    scene = renderer->update_scene(std::move(scene), objects, meshes);
    for (DisplayMode mode : {DisplayMode::Shaded, DisplayMode::Xray, DisplayMode::Rendered}) {
        RenderView view = top;
        view.mode = mode;
        view.look.ground = false;
        const auto b = drawn_box(draw(scene, view, 40, 30), 40, 30, view.background);
        EXPECT_EQ(b[2], -1) << "mode " << int(mode);
    }
}

// Hidden instances among shown ones of the same mesh, and a mesh only
// hidden objects use: every mode draws exactly what the shown objects
// alone draw, though their slots differ.
TEST_F(Frames, HiddenInstancesLeaveThePictureAsTheShownOnesAlone) {
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, white{0.93f, 0.95f, 1, 1};
    auto at = [](float x, float y) { return std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1}; };
    const auto meshes = source({{"cube", box(-1, -1, -1, 1, 1, 1)}, {"slab", box(-6, -6, 2, 6, 6, 3)},
                                {"stone", box(-0.5f, -0.5f, 1, 0.5f, 0.5f, 2)}});
    std::vector<vorlik_engine::SceneObject> mixed, shown;
    for (int i = 0; i < 6; ++i) {
        auto o = object(mixed.size(), i % 2 ? "stone" : "cube", i % 2 ? K::Gem : K::Metal, i % 2 ? white : gold,
                        at(float(3 * (i % 3) - 3), float(3 * (i / 3) - 1.5)));
        o.hidden = i == 1 || i == 4;
        mixed.push_back(o);
        if (!o.hidden) {
            o.index = shown.size();
            shown.push_back(o);
        }
    }
    auto slab = object(mixed.size(), "slab", K::Metal, gold, IDENTITY);  // would cover everything
    slab.hidden = true;
    mixed.push_back(slab);
    int asked = 0;
    Scene withHidden = renderer->update_scene(std::nullopt, mixed, [&](const std::string& name) {
        ++asked;
        return meshes(name);
    });
    EXPECT_EQ(asked, 2);  // the slab is not fetched while nothing shows it
    EXPECT_EQ(withHidden.meshes.count("slab"), 0u);
    const Scene alone = renderer->update_scene(std::nullopt, shown, meshes);
    for (DisplayMode mode : {DisplayMode::Shaded, DisplayMode::Xray, DisplayMode::Wireframe, DisplayMode::Rendered}) {
        RenderView view;
        view.mode = mode;
        view.camera = pose(30, 40, 60, false, 10);
        EXPECT_EQ(draw(withHidden, view, 64, 48), draw(alone, view, 64, 48)) << "mode " << int(mode);
    }
    // Shown later, the slab is fetched and drawn over the rest.
    mixed.back().hidden = false;
    const Scene later = renderer->update_scene(std::move(withHidden), mixed, meshes);
    EXPECT_EQ(later.meshes.count("slab"), 1u);
    RenderView top;
    top.camera = pose(0, 90, 100, true, 10);
    const auto px = draw(later, top, 40, 30);
    const std::uint8_t* centre = &px[(15 * 40 + 20) * 4];
    EXPECT_GT(int(centre[0]), int(centre[2]) + 20) << "the gold slab covers the middle";
}

TEST_F(Frames, JitterActsOnlyInTheRenderedMode) {
    const Scene scene = renderer->update_scene(
        std::nullopt, {object(0, "cube", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)},
        source({{"cube", box(-5, -5, -5, 5, 5, 5)}}));
    for (DisplayMode mode : {DisplayMode::Wireframe, DisplayMode::Shaded, DisplayMode::Xray, DisplayMode::Rendered}) {
        RenderView a;
        a.mode = mode;
        a.camera = pose(30, 40, 100, false, 10);
        RenderView b = a;
        b.look.jitter = {0.5f, -0.25f};
        b.look.seed = 3;
        const bool same = draw(scene, a, 48, 36) == draw(scene, b, 48, 36);
        EXPECT_EQ(same, mode != DisplayMode::Rendered) << "mode " << int(mode);
    }
}

// The occlusion maps hold the visible metal only: a block on a plate
// darkens the plate beside it, and the same block hidden, as a stone or as
// a helper leaves the plate as bright as with no block at all. The maps
// are kept across seeds and made again when visibility changes.
TEST_F(Frames, OnlyVisibleMetalShadesTheRenderedMode) {
    // A helper plate shows its occlusion undimmed by metal reflections.
    const auto plate = object(0, "plate", K::Other, {0.85f, 0.3f, 0.25f, 1}, IDENTITY);
    const auto meshes = source({{"plate", box(-20, -20, -1, 20, 20, 0)}, {"block", box(-3, -3, 0, 3, 3, 12)}});
    RenderView view = rendered_view(16, 256, pose(0, 90, 100, true, 25));
    view.look.ground = false;
    // Mean brightness of the plate in a strip right of the block: 80 pixels
    // across 50 mm, the block's right side at column 44.
    const auto beside = [&](const Scene& scene) {
        const auto px = draw(scene, view, 80, 80);
        double sum = 0;
        for (int y = 36; y < 44; ++y)
            for (int x = 46; x < 50; ++x)
                for (int c = 0; c < 3; ++c) sum += px[(std::size_t(y) * 80 + x) * 4 + c];
        return sum / (8 * 4 * 3);
    };
    const double alone = beside(renderer->update_scene(std::nullopt, {plate}, meshes));
    const double shaded = beside(renderer->update_scene(
        std::nullopt, {plate, object(1, "block", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)}, meshes));
    EXPECT_LT(shaded, alone - 4) << "a metal block shades the plate beside it";
    struct Case {
        const char* what;
        K kind;
        bool hidden;
    };
    for (const Case& c : {Case{"hidden metal", K::Metal, true}, Case{"stone", K::Gem, false},
                          Case{"helper", K::Other, false}}) {
        auto block = object(1, "block", c.kind, {1, 0.75f, 0.38f, 1}, IDENTITY);
        block.hidden = c.hidden;
        EXPECT_NEAR(beside(renderer->update_scene(std::nullopt, {plate, block}, meshes)), alone, 1.5) << c.what;
    }

    // One scene: a new seed keeps the proxy, hiding the block makes it again.
    auto block = object(1, "block", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY);
    Scene scene = renderer->update_scene(std::nullopt, {plate, block}, meshes);
    beside(scene);
    ASSERT_TRUE(scene.lighting.proxy);
    const auto first = scene.lighting.proxy->parts.at(0).mesh.positions;
    view.look.seed = 5;
    EXPECT_LT(beside(scene), alone - 4);
    EXPECT_EQ(scene.lighting.proxy->parts.at(0).mesh.positions, first);
    block.hidden = true;
    scene = renderer->update_scene(std::move(scene), {plate, block}, meshes);
    EXPECT_NEAR(beside(scene), alone, 1.5);
}

// The Rendered mode lays the piece's depth down first and shades only what
// that depth shows: each case puts a box of one kind over a gold plate and
// reads the centre pixel from above. A stone whose faces all turn away
// from the viewer is not drawn, so the plate below it shows.
TEST_F(Frames, RenderedModeShowsTheNearestSurface) {
    auto stone = box(-4, -4, 2, 4, 4, 4);
    auto turned = stone;
    for (std::size_t i = 0; i < turned.normals.size(); i += 3) {
        turned.normals[i] = 0;
        turned.normals[i + 1] = 0;
        turned.normals[i + 2] = -1;
    }
    const auto meshes = source({{"plate", box(-10, -10, 0, 10, 10, 1)},
                                {"stone", stone},
                                {"turned", turned},
                                {"below", box(-4, -4, -3, 4, 4, -1)}});
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, white{1, 1, 1, 1};
    RenderView view = rendered_view(8, 128, pose(0, 90, 100, true, 15));
    view.look.ground = false;
    view.look.reflection = 0;
    const auto centre = [&](const std::vector<vorlik_engine::SceneObject>& objects) {
        const auto px = draw(renderer->update_scene(std::nullopt, objects, meshes), view, 64, 64);
        return std::array<int, 3>{px[(32 * 64 + 32) * 4], px[(32 * 64 + 32) * 4 + 1], px[(32 * 64 + 32) * 4 + 2]};
    };
    const auto plate = object(0, "plate", K::Metal, gold, IDENTITY);
    const auto plate_alone = centre({plate});
    struct Case {
        const char* what;
        const char* mesh;
        K kind;
        bool plate_shows;
    };
    for (const Case& c : {Case{"stone over the plate", "stone", K::Gem, false},
                          Case{"stone below the plate", "below", K::Gem, true},
                          Case{"stone turned away over the plate", "turned", K::Gem, true},
                          Case{"metal below the plate", "below", K::Metal, true}}) {
        // Drawn before and after the plate: the order must not matter.
        for (bool first : {true, false}) {
            const auto other = object(1, c.mesh, c.kind, white, IDENTITY);
            const auto seen = first ? centre({other, plate}) : centre({plate, other});
            const int off = std::abs(seen[0] - plate_alone[0]) + std::abs(seen[1] - plate_alone[1]) +
                            std::abs(seen[2] - plate_alone[2]);
            if (c.plate_shows)
                EXPECT_LE(off, 3) << c.what << (first ? ", drawn first" : ", drawn last");
            else
                EXPECT_GT(off, 30) << c.what << (first ? ", drawn first" : ", drawn last");
        }
    }
}

// Metal shaded per sample from kept attributes gives the picture that
// shading it as it is drawn gives, whatever the view, metal or mix of
// metal, clay and stones.
TEST_F(Frames, DeferredMetalMatchesMetalShadedAsDrawn) {
    vorlik_engine::MeshData ball;
    const int rings = 24, segments = 48;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
            const float x = float(std::sin(th) * std::cos(ph)), y = float(std::sin(th) * std::sin(ph)),
                        z = float(std::cos(th));
            ball.positions.insert(ball.positions.end(), {3 * x, 3 * y, 3 + 3 * z});
            ball.normals.insert(ball.normals.end(), {x, y, z});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = i * (segments + 1) + j, b = a + 1, c = a + segments + 1, d = c + 1;
            ball.indices.insert(ball.indices.end(), {a, c, b, b, c, d});
        }
    ball.min = {-3, -3, 0};
    ball.max = {3, 3, 6};
    auto flat = box(-9, 4, 0, -5, 8, 3);
    flat.normals.clear();  // shaded flat from its triangles
    const auto meshes = source({{"plate", box(-10, -10, -1, 10, 10, 0)},
                                {"ball", ball},
                                {"flat", flat},
                                {"block", box(4, -8, 0, 8, -4, 5)},
                                {"stone", box(-8, -8, 0, -5, -5, 2)}});
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, silver{0.8f, 0.8f, 0.82f, 1}, clay{0.85f, 0.3f, 0.25f, 1};
    const std::vector<vorlik_engine::SceneObject> objects{
        object(0, "plate", K::Metal, gold, IDENTITY), object(1, "ball", K::Metal, silver, IDENTITY),
        object(2, "flat", K::Metal, gold, IDENTITY),  object(3, "block", K::Other, clay, IDENTITY),
        object(4, "stone", K::Gem, {1, 1, 1, 1}, IDENTITY)};
    const Scene scene = renderer->update_scene(std::nullopt, objects, meshes);
    struct Case {
        const char* what;
        camera::Camera camera;
        std::optional<std::uint32_t> metal;
        std::uint32_t kind;
    };
    // The deferred passes draw only over the pixels the piece and its
    // mirror image can reach: off the centre, a misplaced cut leaves
    // metal unshaded.
    for (const Case& c : {Case{"top, parallel", pose(0, 90, 100, true, 12), std::nullopt, 0},
                          Case{"iso, perspective", pose(30, 35, 45, false, 12), std::nullopt, 1},
                          Case{"iso, perspective, piece up and left", aimed_at(pose(30, 35, 45, false, 12), 9, -7, -6),
                               std::nullopt, 0},
                          Case{"low, parallel, piece down and right", aimed_at(pose(60, 10, 60, true, 14), -8, 9, 9),
                               std::nullopt, 0},
                          Case{"low, perspective, rose gold", pose(200, 8, 40, false, 12), 3u, 0},
                          Case{"iso, parallel, transparent", pose(120, 30, 60, true, 12), std::nullopt, 2}}) {
        RenderView view;
        view.mode = DisplayMode::Rendered;
        view.look.lights = 12;
        view.look.map_size = 256;
        view.look.metal = c.metal;
        view.look.kind = c.kind;
        view.camera = c.camera;
        std::vector<std::uint8_t> pictures[2];
        for (int deferred = 0; deferred < 2; ++deferred) {
            auto t = renderer->target(96, 72);
            ASSERT_TRUE(t.ok());
            t.value().deferred_metal = deferred == 1;
            ASSERT_TRUE(renderer->render(scene, t.value(), view).ok());
            auto px = renderer->read_rgba(t.value());
            ASSERT_TRUE(px.ok());
            pictures[deferred] = px.value();
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        std::size_t differ = 0, metal = 0;
        for (std::size_t i = 0; i < pictures[0].size(); i += 4) {
            const std::uint8_t* a = &pictures[0][i];
            const std::uint8_t* b = &pictures[1][i];
            differ += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) + std::abs(a[3] - b[3]) > 2;
            metal += a[0] > a[2] + 20;
        }
        EXPECT_GT(metal, 200u) << c.what << ": the metal is in the picture";
        EXPECT_LE(differ, 2u) << c.what;
    }
}

// A target's first Rendered frame makes its occlusion maps and per-sample
// metal attributes on helper contexts while it goes on; the next frame
// finds them made. Both frames, and a frame on a second target whose maps
// come from the scene's cache, are the same picture.
TEST_F(Frames, FirstRenderedFrameEqualsTheFramesAfterIt) {
    const auto [meshes, objects] = plate_block_stone();
    const Scene scene = renderer->update_scene(std::nullopt, objects, meshes);
    RenderView view = rendered_view(40, 512, pose(30, 35, 45, false, 12));
    auto t = renderer->target(120, 90);
    ASSERT_TRUE(t.ok());
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(renderer->render(scene, t.value(), view).ok());
        auto px = renderer->read_rgba(t.value());
        ASSERT_TRUE(px.ok());
        pictures.push_back(px.value());
    }
    EXPECT_TRUE(t.value().metal_fbo) << "the per-sample metal attributes were made";
    pictures.push_back(draw(scene, view, 120, 90));
    std::size_t metal = 0;
    for (std::size_t i = 0; i < pictures[0].size(); i += 4) metal += pictures[0][i] > pictures[0][i + 2] + 20;
    EXPECT_GT(metal, 500u) << "the metal is in the picture";
    EXPECT_TRUE(pictures[0] == pictures[1]) << "first frame against the next";
    EXPECT_TRUE(pictures[0] == pictures[2]) << "first frame against a new target's";
}

// A renderer loads each program when a frame first draws with it (or
// when told ahead) and bakes the studio for its first Rendered frame, then
// keeps them: a Shaded frame needs none of the Rendered mode's, metal
// shaded as drawn none of the per-sample shading's. Whatever a fresh
// renderer has built so far, its pictures are the shared renderer's.
TEST_F(Frames, ProgramsAreBuiltForTheFramesThatDrawWithThem) {
    auto made = Renderer::headless();
    ASSERT_TRUE(made.ok()) << made.error().message;
    const Renderer& fresh = made.value();
    const auto [meshes, objects] = plate_block_stone();
    const Scene shared_scene = renderer->update_scene(std::nullopt, objects, meshes);
    const Scene fresh_scene = fresh.update_scene(std::nullopt, objects, meshes);
    const auto picture = [](const Renderer& r, const Scene& scene, const RenderView& view, bool deferred) {
        auto t = r.target(80, 60);
        EXPECT_TRUE(t.ok());
        if (!t.ok()) return std::vector<std::uint8_t>{};
        t.value().deferred_metal = deferred;
        const auto drawn = r.render(scene, t.value(), view);
        EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().message);
        auto px = r.read_rgba(t.value());
        return px.ok() ? px.value() : std::vector<std::uint8_t>{};
    };
    RenderView shaded;
    shaded.camera = pose(30, 35, 45, false, 12);
    RenderView rendered = shaded;
    rendered.mode = DisplayMode::Rendered;
    rendered.look.lights = 8;
    rendered.look.map_size = 256;
    const Pipelines& p = fresh.pipelines();

    EXPECT_FALSE(p.mesh_opaque.program) << "nothing is built before a frame";
    const auto shaded_picture = picture(fresh, fresh_scene, shaded, true);
    EXPECT_EQ(shaded_picture, picture(*renderer, shared_scene, shaded, true));
    EXPECT_TRUE(p.mesh_opaque.program);
    for (const Pipeline* unused : {&p.mesh_blend, &p.occlusion_maps, &p.metal_points, &p.rendered_metal})
        EXPECT_FALSE(unused->program) << unused->label;
    EXPECT_FALSE(fresh.pbr().studio.prefiltered);

    EXPECT_EQ(picture(fresh, fresh_scene, rendered, false), picture(*renderer, shared_scene, rendered, false));
    EXPECT_TRUE(fresh.pbr().studio.prefiltered);
    for (const Pipeline* used : {&p.occlusion_maps, &p.depth_metal, &p.rendered_metal, &p.rendered_gems, &p.ground})
        EXPECT_TRUE(used->program) << used->label;
    for (const Pipeline* unused : {&p.metal_points, &p.metal_deferred, &p.stone_points, &p.stone_shading})
        EXPECT_FALSE(unused->program) << unused->label;

    // Told ahead, the renderer builds the per-sample shading before the
    // frame that uses it; the frames drawn before look as they did.
    ASSERT_TRUE(fresh.prepare(rendered).ok());
    for (const Pipeline* used : {&p.metal_points, &p.metal_deferred, &p.stone_points, &p.stone_items,
                                 &p.stone_visibility, &p.stone_shading, &p.mirror_points})
        EXPECT_TRUE(used->program) << used->label;
    EXPECT_EQ(picture(fresh, fresh_scene, rendered, true), picture(*renderer, shared_scene, rendered, true));
    EXPECT_EQ(picture(fresh, fresh_scene, shaded, true), shaded_picture);
}

// The floor's mirror image shows the nearest mirrored surface: a ring of
// metal (whose far wall lies behind its near one in the mirror) gives the
// same picture whichever order its triangles come in.
TEST_F(Frames, MirrorImageDoesNotDependOnTriangleOrder) {
    vorlik_engine::MeshData ring;
    const int n = 48;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        for (float r : {6.f, 8.f})
            for (float z : {0.f, 4.f}) {
                ring.positions.insert(ring.positions.end(), {float(r * std::cos(a)), float(r * std::sin(a)), z});
                ring.normals.insert(ring.normals.end(), {float(std::cos(a)), float(std::sin(a)), 0});
            }
    }
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) {
        const std::uint32_t j = (i + 1) % n;
        const auto v = [](std::uint32_t k, int r, int z) { return 4 * k + 2 * r + z; };
        for (int r = 0; r < 2; ++r)
            ring.indices.insert(ring.indices.end(), {v(i, r, 0), v(j, r, 0), v(j, r, 1), v(i, r, 0), v(j, r, 1), v(i, r, 1)});
        for (int z = 0; z < 2; ++z)
            ring.indices.insert(ring.indices.end(), {v(i, 0, z), v(j, 0, z), v(j, 1, z), v(i, 0, z), v(j, 1, z), v(i, 1, z)});
    }
    ring.min = {-8, -8, 0};
    ring.max = {8, 8, 4};
    auto reversed = ring;
    const std::size_t triangles = ring.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) reversed.indices[3 * t + k] = ring.indices[3 * (triangles - 1 - t) + k];
    RenderView view = rendered_view(8, 128, pose(20, 25, 60, false, 12));
    view.look.reflection = 1;
    std::vector<std::uint8_t> pictures[2];
    for (int i = 0; i < 2; ++i) {
        const Scene scene = renderer->update_scene(std::nullopt,
                                                   {object(0, "ring", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)},
                                                   source({{"ring", i == 0 ? ring : reversed}}));
        pictures[i] = draw(scene, view, 96, 72);
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < pictures[0].size(); ++i) differ += std::abs(pictures[0][i] - pictures[1][i]) > 2;
    EXPECT_LE(differ, 4u);
}

// A gold disc set with three rubies, drawn in the Rendered mode from
// above: red where the stones are, gold round them. The picture is kept in
// the test folder to be looked at.
TEST_F(Frames, RubySetGoldDiscShowsRedStonesAndGoldMetal) {
    // The disc: a flat 24-sided prism, radius 10, 2 thick.
    vorlik_engine::MeshData disc;
    const int n = 24;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        for (float z : {-2.f, 0.f}) {
            disc.positions.insert(disc.positions.end(), {float(10 * std::cos(a)), float(10 * std::sin(a)), z});
            disc.normals.insert(disc.normals.end(), {float(std::cos(a)), float(std::sin(a)), 0});
        }
    }
    disc.positions.insert(disc.positions.end(), {0, 0, -2, 0, 0, 0});
    disc.normals.insert(disc.normals.end(), {0, 0, -1, 0, 0, 1});
    const std::uint32_t bottom = 2 * n, top = 2 * n + 1;
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) {
        const std::uint32_t j = (i + 1) % n;
        disc.indices.insert(disc.indices.end(), {2 * i, 2 * j, 2 * j + 1, 2 * i, 2 * j + 1, 2 * i + 1});
        disc.indices.insert(disc.indices.end(), {bottom, 2 * j, 2 * i, top, 2 * i + 1, 2 * j + 1});
    }
    disc.min = {-10, -10, -2};
    disc.max = {10, 10, 0};
    // A stone: an octagonal bipyramid (table cut flat), 3 mm across, table at z 0.6.
    vorlik_engine::MeshData stone;
    const int m = 8;
    for (int i = 0; i < m; ++i) {
        const double a = 2 * M_PI * i / m;
        stone.positions.insert(stone.positions.end(), {float(1.5 * std::cos(a)), float(1.5 * std::sin(a)), 0});
        stone.positions.insert(stone.positions.end(), {float(0.9 * std::cos(a)), float(0.9 * std::sin(a)), 0.6f});
    }
    stone.positions.insert(stone.positions.end(), {0, 0, -1.3f, 0, 0, 0.6f});
    const std::uint32_t culet = 2 * m, table = 2 * m + 1;
    for (std::uint32_t i = 0; i < std::uint32_t(m); ++i) {
        const std::uint32_t j = (i + 1) % m;
        stone.indices.insert(stone.indices.end(), {culet, 2 * j, 2 * i});
        stone.indices.insert(stone.indices.end(), {2 * i, 2 * j, 2 * j + 1, 2 * i, 2 * j + 1, 2 * i + 1});
        stone.indices.insert(stone.indices.end(), {table, 2 * i + 1, 2 * j + 1});
    }
    stone.normals.assign(stone.positions.size(), 0);
    for (std::size_t i = 0; i < stone.positions.size(); i += 3) {
        const float x = stone.positions[i], y = stone.positions[i + 1], z = stone.positions[i + 2] - 0.1f;
        const float l = std::sqrt(x * x + y * y + z * z);
        stone.normals[i] = x / l, stone.normals[i + 1] = y / l, stone.normals[i + 2] = z / l;
    }
    stone.min = {-1.5f, -1.5f, -1.3f};
    stone.max = {1.5f, 1.5f, 0.6f};

    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, ruby{0.8f, 0.05f, 0.12f, 1};
    std::vector<vorlik_engine::SceneObject> objects{object(0, "disc", K::Metal, gold, IDENTITY)};
    const float xs[3] = {-5, 0, 5};
    for (int i = 0; i < 3; ++i) {
        auto t = IDENTITY;
        t[12] = xs[i];
        t[14] = 0.2f;
        objects.push_back(object(1 + i, "stone", K::Gem, ruby, t));
    }
    const Scene scene = renderer->update_scene(std::nullopt, objects, source({{"disc", disc}, {"stone", stone}}));
    RenderView view;
    view.mode = DisplayMode::Rendered;
    view.camera = pose(0, 90, 100, true, 12);
    const std::uint32_t w = 160, h = 120;
    const auto px = draw(scene, view, w, h);
    ASSERT_EQ(px.size(), std::size_t(w) * h * 4);
    if (const char* dir = std::getenv("VORLIK_TEST_TMP")) {
        auto png = still::encode_png(px, w, h);
        if (png.ok()) std::ofstream(std::string(dir) + "/ruby_disc.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.value().data()), std::streamsize(png.value().size()));
    }
    // mm to pixels: 24 mm across the height, so 5 mm per 25 pixels.
    const auto at = [&](double x_mm, double y_mm) {
        const int x = int(std::lround(w / 2.0 + x_mm * h / 24.0)), y = int(std::lround(h / 2.0 - y_mm * h / 24.0));
        return &px[(std::size_t(y) * w + x) * 4];
    };
    for (double x : {-5.0, 0.0, 5.0}) {
        const std::uint8_t* p = at(x, 0);
        EXPECT_GT(int(p[0]), 2 * int(p[1]) + 10) << "stone at " << x << " is red: " << int(p[0]) << "," << int(p[1])
                                                 << "," << int(p[2]);
    }
    for (auto [x, y] : {std::pair{0.0, 6.0}, std::pair{-3.0, -6.5}, std::pair{7.0, 4.0}}) {
        const std::uint8_t* p = at(x, y);
        EXPECT_GT(int(p[0]), int(p[2]) + 25) << "metal at " << x << "," << y << " is gold: " << int(p[0]) << ","
                                             << int(p[1]) << "," << int(p[2]);
        EXPECT_GT(int(p[1]), int(p[2])) << x << "," << y;
    }
}

// A gold disc `width` mm across, 2 mm thick, paved with rubies of `size` mm.
std::optional<vorlik_engine::Doc> paved_disc(double width, double size) {
    const std::string recipe = R"({"name": "paved disc", "metal": "18k_yellow", "gems": "ruby", "ops": [
        {"id": "disc", "op": "shape", "type": "circle", "width": )" + std::to_string(width) + R"(},
        {"id": "slab", "op": "tier", "profile": "disc", "thickness": 2},
        {"id": "p", "op": "pave", "on": "slab", "size": )" + std::to_string(size) + "}]}";
    auto [doc, result] = vorlik_engine::Doc::build(recipe);
    EXPECT_TRUE(doc.has_value()) << result.dump();
    return std::move(doc);
}

// A built document: a ruby-paved gold disc, drawn from its batches.
TEST_F(Frames, RubyPavedGoldDiscDocument) {
    const auto doc = paved_disc(14, 1.6);
    ASSERT_TRUE(doc.has_value());
    const Scene scene = renderer->doc_scene(*doc);
    const auto box = doc->bbox();
    ASSERT_TRUE(scene.bounds.has_value());
    EXPECT_EQ(scene.bounds->min[0], box[0]);
    EXPECT_EQ(scene.bounds->max[2], box[5]);
    EXPECT_EQ(scene.main_metal, 2u);
    ASSERT_FALSE(scene.batches.empty());
    EXPECT_TRUE(scene.batches.back().gem);
    EXPECT_EQ(scene.batches.front().mesh.rfind("batch:", 0), 0u);

    RenderView view;
    view.mode = DisplayMode::Rendered;
    view.camera = pose(0, 90, 100, true, 8);
    const std::uint32_t w = 160, h = 120;
    const auto px = draw(scene, view, w, h);
    ASSERT_EQ(px.size(), std::size_t(w) * h * 4);
    if (const char* dir = std::getenv("VORLIK_TEST_TMP")) {
        auto png = still::encode_png(px, w, h);
        if (png.ok()) std::ofstream(std::string(dir) + "/ruby_doc.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.value().data()), std::streamsize(png.value().size()));
    }
    // Across the disc, red stones and gold metal both show.
    int red = 0, gold = 0;
    for (std::uint32_t y = 30; y < 90; ++y)
        for (std::uint32_t x = 50; x < 110; ++x) {
            const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            if (p[0] > 2 * p[1] + 10 && p[0] > 60) ++red;
            else if (p[0] > p[2] + 30 && p[1] > p[2] + 10) ++gold;
        }
    EXPECT_GT(red, 150) << "gold " << gold;
    EXPECT_GT(gold, 150) << "red " << red;
}

}  // namespace

namespace {

// The Rendered pictures of a scene with stones shaded once per surface
// and shaded as drawn (metal deferred in both), for each case's view.
struct StoneView {
    const char* what;
    camera::Camera camera;
    std::uint32_t kind;
    std::uint32_t bounces;
};

void expect_stones_alike(Renderer& renderer, const Scene& scene, const std::vector<StoneView>& cases,
                         std::uint32_t w, std::uint32_t h) {
    for (const StoneView& c : cases) {
        RenderView view;
        view.mode = DisplayMode::Rendered;
        view.look.lights = 12;
        view.look.map_size = 256;
        view.look.kind = c.kind;
        view.look.gem_bounces = c.bounces;
        view.camera = c.camera;
        std::vector<std::uint8_t> pictures[2];
        for (int deferred = 0; deferred < 2; ++deferred) {
            auto t = renderer.target(w, h);
            ASSERT_TRUE(t.ok());
            t.value().deferred_stones = deferred == 1;
            // Twice on one target: the second frame reuses its buffers.
            for (int frame = 0; frame < 2; ++frame) {
                ASSERT_TRUE(renderer.render(scene, t.value(), view).ok()) << c.what;
                auto px = renderer.read_rgba(t.value());
                ASSERT_TRUE(px.ok());
                if (frame == 1) {
                    EXPECT_EQ(px.value(), pictures[deferred]) << c.what << ": frames of one target";
                }
                pictures[deferred] = px.value();
            }
            EXPECT_EQ(bool(t.value().stone_work), deferred == 1) << c.what;
        }
        ASSERT_EQ(pictures[0].size(), std::size_t(w) * h * 4);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < pictures[0].size(); i += 4)
            differ += !std::equal(&pictures[0][i], &pictures[0][i] + 4, &pictures[1][i]);
        EXPECT_EQ(differ, 0u) << c.what << ": pixels that differ";
    }
}

}  // namespace

// A target keeps the stone list of its last frame where the next frame's
// piece does not reach: a frame drawn after one of another view, the piece
// filling the picture, is the frame of a fresh target.
TEST_F(Frames, StonesAfterAnotherViewAreAFreshTargetsStones) {
    const auto doc = paved_disc(10, 1.2);
    ASSERT_TRUE(doc.has_value());
    const Scene paved = renderer->doc_scene(*doc);
    const RenderView filling = rendered_view(12, 256, pose(0, 90, 100, true, 3));
    for (const camera::Camera& later : {aimed_at(pose(0, 90, 100, true, 14), 6, -4, 0), pose(20, 60, 40, false, 9),
                                        aimed_at(pose(200, 30, 50, true, 12), -5, 3, 0)}) {
        const RenderView view = rendered_view(12, 256, later);
        auto t = renderer->target(120, 90);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(renderer->render(paved, t.value(), filling).ok());
        ASSERT_TRUE(renderer->render(paved, t.value(), view).ok());
        auto after = renderer->read_rgba(t.value());
        ASSERT_TRUE(after.ok());
        const std::vector<std::uint8_t> fresh = draw(paved, view, 120, 90);
        std::size_t red = 0;
        for (std::size_t i = 0; i < fresh.size(); i += 4) red += fresh[i] > fresh[i + 1] + 40;
        EXPECT_GT(red, 20u) << "stones are in the picture";
        EXPECT_TRUE(after.value() == fresh) << later.azimuth << " " << later.elevation;
    }
}

// Stones shaded once for each surface a pixel shows give the very picture
// that shading them as they are drawn gives: many faceted stones of a
// built piece in several batches, flat-shaded stones without normals, two
// stones in one place (the one drawn last is seen, as when drawn), and a
// stone face in the plane of a metal face (the stone is seen).
TEST_F(Frames, StonesShadedPerSurfaceMatchStonesShadedAsDrawn) {
    const auto doc = paved_disc(10, 1.2);
    ASSERT_TRUE(doc.has_value());
    const Scene paved = renderer->doc_scene(*doc);
    std::size_t gem_batches = 0;
    for (const SceneBatch& b : paved.batches) gem_batches += b.gem;
    EXPECT_GE(gem_batches, 1u);
    expect_stones_alike(*renderer, paved,
                        {{"top, parallel", pose(0, 90, 100, true, 6), 0, 8},
                         {"iso, perspective, gradient", pose(30, 35, 30, false, 6), 1, 8},
                         {"low, perspective, one bounce", pose(200, 12, 25, false, 6), 0, 1},
                         {"iso, parallel, transparent, 16 bounces", pose(120, 30, 60, true, 6), 2, 16}},
                        120, 90);

    auto flat = box(-9, 4, 0, -5, 8, 3);
    flat.normals.clear();
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, ruby{0.8f, 0.05f, 0.12f, 1},
        sapphire{0.1f, 0.2f, 0.85f, 1}, white{0.93f, 0.95f, 1, 1};
    auto beside = IDENTITY;
    beside[12] = 10;
    const Scene mixed = renderer->update_scene(
        std::nullopt,
        {object(0, "plate", K::Metal, gold, IDENTITY), object(1, "flat", K::Gem, white, IDENTITY),
         object(2, "twin", K::Gem, ruby, IDENTITY), object(3, "twin", K::Gem, sapphire, IDENTITY),
         object(4, "block", K::Metal, gold, IDENTITY), object(5, "level", K::Gem, white, IDENTITY),
         object(6, "level", K::Gem, ruby, beside)},
        source({{"plate", box(-10, -10, -1, 10, 10, 0)},
                {"flat", flat},
                {"twin", box(-3, -3, 0, 1, 1, 2)},
                {"block", box(3, -8, 0, 8, -4, 2)},
                {"level", box(5, -6, 0, 7, -2, 2)}}));
    expect_stones_alike(*renderer, mixed,
                        {{"top, parallel", pose(0, 90, 100, true, 12), 0, 8},
                         {"iso, perspective", pose(30, 35, 45, false, 12), 1, 8},
                         {"low, perspective", pose(200, 8, 40, false, 12), 0, 4}},
                        96, 72);
    EXPECT_TRUE(paved.planes_fit);
    EXPECT_TRUE(mixed.planes_fit);

    // Stones of 24 cuts of 192 facets each: more facet planes than a
    // uniform block holds, read from the storage buffer instead.
    const vorlik_engine::MeshData cut = ball_mesh(1, 12, 16);
    std::map<std::string, vorlik_engine::MeshData> cuts{{"plate", box(-10, -10, -1, 10, 10, 0)}};
    std::vector<vorlik_engine::SceneObject> many{object(0, "plate", K::Metal, gold, IDENTITY)};
    for (int k = 0; k < 24; ++k) {
        const std::string name = "cut " + std::to_string(k);
        cuts[name] = cut;
        auto at = IDENTITY;
        at[12] = float(2.5 * (k % 6) - 6.25);
        at[13] = float(2.5 * (k / 6) - 3.75);
        many.push_back(object(many.size(), name, K::Gem, k % 2 ? ruby : white, at));
    }
    const Scene wide = renderer->update_scene(std::nullopt, many, source(cuts));
    EXPECT_FALSE(wide.planes_fit);
    expect_stones_alike(*renderer, wide,
                        {{"top, parallel", pose(0, 90, 100, true, 8), 0, 8},
                         {"iso, perspective", pose(30, 35, 40, false, 8), 1, 4}},
                        96, 72);
}

namespace {

// The mesh with a flat sliver along one of its edges: it draws the same
// pixels, but its edges no longer close up.
vorlik_engine::MeshData with_sliver(vorlik_engine::MeshData m) {
    const auto at = [&](std::uint32_t v, int a) { return m.positions[3 * v + a]; };
    const std::uint32_t a = m.indices[0], b = m.indices[1], mid = std::uint32_t(m.positions.size() / 3);
    for (int k = 0; k < 3; ++k) m.positions.push_back((at(a, k) + at(b, k)) / 2);
    m.normals.insert(m.normals.end(), {0, 0, 0});
    m.indices.insert(m.indices.end(), {a, b, mid});
    return m;
}

std::size_t pixels_differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4)
        n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 6;
    return n;
}

}  // namespace

// Closed meshes seen from outside are drawn without their faces turned
// away, which a face turned towards the viewer always hides: the pictures
// are those of the same meshes drawn whole, in the modes that hide what
// lies behind, mirrored in the floor too. Meshes that do not close, turned
// inside out or mirrored by their instance, and a camera inside a solid,
// keep every face.
TEST_F(Frames, FacesTurnedAwayAreLeftOutOnlyWhereNothingShowsThem) {
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, white{0.93f, 0.95f, 1, 1};
    const vorlik_engine::MeshData ball = ball_mesh(3, 16, 32);
    auto open = box(-2, -2, 0, 2, 2, 4);
    open.indices.erase(open.indices.begin() + 6, open.indices.begin() + 12);  // no top: seen into from above
    auto inside_out = box(-2, -2, 0, 2, 2, 4);
    for (std::size_t t = 0; t < inside_out.indices.size() / 3; ++t)
        std::swap(inside_out.indices[3 * t + 1], inside_out.indices[3 * t + 2]);
    const auto plate = box(-12, -12, -1, 12, 12, 0);
    const auto at = [](float x, float y, float sx) {
        return std::array<float, 16>{sx, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    };
    const std::vector<vorlik_engine::SceneObject> objects{
        object(0, "plate", K::Metal, gold, IDENTITY),   object(1, "ball", K::Metal, gold, at(-6, -6, 1)),
        object(2, "stone", K::Gem, white, at(6, -6, 1)), object(3, "open", K::Metal, gold, at(-6, 6, 1)),
        object(4, "inside out", K::Metal, gold, at(6, 6, 1)), object(5, "mirrored", K::Metal, gold, at(0, 0, -1))};
    std::map<std::string, vorlik_engine::MeshData> meshes{{"plate", plate},     {"ball", ball}, {"stone", ball},
                                                          {"open", open},       {"inside out", inside_out},
                                                          {"mirrored", ball}};
    const Scene culled = renderer->update_scene(std::nullopt, objects, source(meshes));
    for (auto& [name, mesh] : meshes) mesh = with_sliver(mesh);
    const Scene whole = renderer->update_scene(std::nullopt, objects, source(meshes));
    // The metal ball hovered: the floor's mirror image is then drawn from
    // the meshes themselves rather than from the lighting's stand-in.
    for (const Scene* scene : {&culled, &whole}) {
        std::vector<StateU> states(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i)
            states[i] = StateU{objects[i].colour, i == 1 ? flags::HOVER : 0u};
        write_buffer(scene->states, states.data(), states.size() * sizeof(StateU));
    }

    std::map<std::string, bool> closed;
    for (const SceneBatch& b : culled.batches) closed[b.mesh] = b.closed;
    const std::map<std::string, bool> want{
        {"plate", true}, {"ball", true}, {"stone", true}, {"open", false}, {"inside out", false}, {"mirrored", false}};
    EXPECT_EQ(closed, want);
    for (const SceneBatch& b : whole.batches) EXPECT_FALSE(b.closed) << b.mesh;

    for (DisplayMode mode : {DisplayMode::Shaded, DisplayMode::Rendered}) {
        RenderView view;
        view.mode = mode;
        view.look.reflection = 1;
        view.look.lights = 8;
        view.look.map_size = 128;
        struct Eye {
            camera::Camera camera;
            camera::Vec3 target;
            const char* where;
        };
        for (const Eye& eye : {Eye{pose(30, 35, 70, false, 14), {0, 0, 0}, "from outside"},
                               Eye{pose(200, 10, 60, true, 14), {0, 0, 0}, "low, from the other side"},
                               Eye{pose(0, 0, 1.5, false, 2), {-6, -6, 3}, "from inside the metal ball"}}) {
            view.camera = eye.camera;
            view.camera.target = eye.target;
            const char* where = eye.where;
            const auto a = draw(culled, view, 96, 72), b = draw(whole, view, 96, 72);
            // A face's side and its samples are worked out apart by the
            // rasterizer, so a triangle seen edge-on at an outline may be
            // judged turned away yet cover a sample: a few outline pixels
            // may differ (the Rendered mode's jitter makes more of them).
            EXPECT_LE(pixels_differing(a, b), 24u) << "mode " << int(mode) << ", " << where;
            EXPECT_NE(drawn_box(a, 96, 72, view.background)[2], -1) << "mode " << int(mode) << ", " << where;
        }
    }
}

// The occlusion maps leave out the faces turned away from each light only
// for metal that bounds solids facing out as placed. An open sheet over a
// plate shades the plate alike whichever way its triangles turn, and a box
// mirrored by its placement into itself draws as the box placed plainly:
// leaving out the sheet's turned-away faces would lose its shadow, and the
// mirrored box's would keep its far side in the maps.
TEST_F(Frames, MapsKeepEveryFaceOfOpenOrMirroredMetal) {
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1};
    vorlik_engine::MeshData up;
    up.positions = {-4, -4, 3, 4, -4, 3, 4, 4, 3, -4, 4, 3};
    up.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    up.indices = {0, 1, 2, 0, 2, 3};
    up.min = {-4, -4, 3};
    up.max = {4, 4, 3};
    vorlik_engine::MeshData down = up;
    down.indices = {0, 2, 1, 0, 3, 2};
    const auto plate = box(-12, -12, -1, 12, 12, 0), block = box(-3, -3, 0, 3, 3, 4);
    const std::array<float, 16> mirrored{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto scene_of = [&](const vorlik_engine::MeshData& piece, const std::array<float, 16>& placed) {
        return renderer->update_scene(
            std::nullopt, {object(0, "plate", K::Metal, gold, IDENTITY), object(1, "piece", K::Metal, gold, placed)},
            source({{"plate", plate}, {"piece", piece}}));
    };
    RenderView view = rendered_view(16, 256, pose(30, 50, 60, false, 14));
    view.look.reflection = 0;
    const auto sheet_up = draw(scene_of(up, IDENTITY), view, 120, 90);
    const auto sheet_down = draw(scene_of(down, IDENTITY), view, 120, 90);
    EXPECT_LE(pixels_differing(sheet_up, sheet_down), 4u);
    const auto plain = draw(scene_of(block, IDENTITY), view, 120, 90);
    const auto turned = draw(scene_of(block, mirrored), view, 120, 90);
    EXPECT_LE(pixels_differing(plain, turned), 4u);
    // The sheet and the block do shade the plate.
    const auto bare = draw(scene_of(vorlik_engine::MeshData{}, IDENTITY), view, 120, 90);
    EXPECT_GT(pixels_differing(bare, sheet_up), 500u);
    EXPECT_GT(pixels_differing(bare, plain), 500u);
}

namespace {

// How far one picture strays from another: the mean absolute difference
// per colour channel (of 255), and the share of pixels where some channel
// differs by more than 16.
struct Change {
    double mean = 0;
    double share = 0;
};

Change change(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    Change c;
    const std::size_t pixels = std::min(a.size(), b.size()) / 4;
    std::size_t far = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        int most = 0;
        for (int k = 0; k < 3; ++k) {
            const int d = std::abs(int(a[p * 4 + k]) - int(b[p * 4 + k]));
            c.mean += d;
            most = std::max(most, d);
        }
        if (most > 16) ++far;
    }
    c.mean /= double(std::max<std::size_t>(pixels, 1) * 3);
    c.share = double(far) / double(std::max<std::size_t>(pixels, 1));
    return c;
}

// A gold plate paved with many small gold beads, as a pavé's prong tips
// stand on its metal, and a few stones among them.
struct Paved {
    Renderer::MeshSource meshes;
    std::vector<vorlik_engine::SceneObject> objects;
    std::vector<InstanceU> beads;  // as the scene places them
};

Paved paved_plate(float bead_radius) {
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1};
    Paved out;
    out.meshes = source({{"plate", box(-15, -12, -1, 15, 12, 0)},
                         {"bead", ball_mesh(bead_radius, 12, 16)},
                         {"stone", box(-0.3f, -0.3f, 0, 0.3f, 0.3f, 0.4f)}});
    out.objects.push_back(object(0, "plate", K::Metal, gold, IDENTITY));
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 28; ++j) {
            std::array<float, 16> at = IDENTITY;
            at[12] = -14 + 0.8f * float(i);
            at[13] = -11 + 0.8f * float(j);
            const bool stone = (i + j) % 7 == 0;
            out.objects.push_back(object(out.objects.size(), stone ? "stone" : "bead", stone ? K::Gem : K::Metal,
                                         stone ? std::array<float, 4>{1, 1, 1, 1} : gold, at));
            if (stone) continue;
            InstanceU u;
            u.matrix = at;
            out.beads.push_back(u);
        }
    return out;
}

// The stand-in of a mesh many objects repeat keeps its outline: its
// vertices are the mesh's own, and it closes as the mesh does; a mesh too
// small to spare triangles on gets none.
TEST(CoarseStandIn, KeepsOutlineWithFewerTriangles) {
    struct Case {
        const char* what;
        vorlik_engine::MeshData mesh;
        bool made;
    };
    vorlik_engine::MeshData broken = ball_mesh(1, 12, 16);
    broken.indices[4] = 100000;
    const std::vector<Case> cases{{"bead", ball_mesh(0.3f, 12, 16), true},
                                  {"fine ball", ball_mesh(2, 24, 32), true},
                                  {"box", box(0, 0, 0, 1, 2, 3), false},
                                  {"unsound ball", broken, false},
                                  {"empty", vorlik_engine::MeshData{}, false}};
    for (const Case& c : cases) {
        const auto stand_in = coarse_stand_in(c.mesh);
        ASSERT_EQ(stand_in.has_value(), c.made) << c.what;
        if (!stand_in) continue;
        EXPECT_LE(stand_in->indices.size() * 2, c.mesh.indices.size()) << c.what;
        EXPECT_GE(stand_in->indices.size(), 3u * 8) << c.what;
        EXPECT_TRUE(closed_outward(*stand_in)) << c.what;
        const double radius = c.mesh.max[0];
        for (std::size_t v = 0; v + 2 < stand_in->positions.size(); v += 3) {
            const float* p = &stand_in->positions[v];
            const double from_centre = std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] - radius) * (p[2] - radius));
            EXPECT_NEAR(from_centre, radius, radius * 1e-4) << c.what << " vertex " << v / 3;
            const float* n = &stand_in->normals[v];
            EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * (p[2] - radius), 0.8 * radius) << c.what << " faces out";
        }
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(stand_in->min[a], c.mesh.min[a]) << c.what;
            EXPECT_LE(stand_in->max[a], c.mesh.max[a]) << c.what;
        }
    }
}

// A ball's drawn width is the diameter seen_radius gives it, seen from
// near and far, through a lens and a parallel view.
TEST_F(Frames, SeenRadiusIsTheDrawnSize) {
    const Scene scene =
        renderer->update_scene(std::nullopt, {object(0, "ball", K::Metal, {1, 0.75f, 0.38f, 1}, IDENTITY)},
                               source({{"ball", ball_mesh(4, 48, 64)}}));
    struct Case {
        camera::Camera camera;
        std::uint32_t height;
    };
    const std::vector<Case> cases{{aimed_at(pose(0, 90, 60, false, 10), 0, 0, 4), 120},
                                  {aimed_at(pose(30, 20, 150, false, 10), 0, 0, 4), 90},
                                  {aimed_at(pose(0, 90, 60, true, 12), 0, 0, 4), 120}};
    for (const Case& c : cases) {
        RenderView view;
        view.camera = c.camera;
        const std::uint32_t width = c.height * 4 / 3;
        const auto px = draw(scene, view, width, c.height);
        const auto b = drawn_box(px, int(width), int(c.height), view.background);
        const auto vp = view_projection(c.camera, double(width) / c.height);
        const auto seen = seen_radius(vp, c.height, {0, 0, 4}, 4);
        ASSERT_TRUE(seen.has_value());
        EXPECT_NEAR(b[3] - b[1] + 1, 2 * *seen, 2.0) << "height " << c.height;
        EXPECT_NEAR(b[2] - b[0] + 1, 2 * *seen, 2.0) << "height " << c.height;
    }
    // Behind the eye nothing is seen.
    const auto vp = view_projection(pose(0, 90, 60, false, 10), 1);
    EXPECT_FALSE(seen_radius(vp, 100, {0, 0, 200}, 4).has_value());
}

// Drawing the beads a picture shows a pixel or two wide with their
// stand-in leaves the small picture as it was to the eye, and a large
// picture, where every bead is seen large, exactly as it was.
TEST_F(Frames, SmallBeadsDrawnCoarseLookTheSame) {
    const Paved paved = paved_plate(0.2f);
    const Scene scene = renderer->update_scene(std::nullopt, paved.objects, paved.meshes);
    ASSERT_TRUE(scene.meshes.at("bead").coarse);
    RenderView view;
    // Beads about a pixel in radius at 200 x 150, six at 1200 x 900.
    view.camera = pose(30, 45, 110, false, 10);
    struct Case {
        std::uint32_t width, height;
        bool coarse;
    };
    for (const Case& c : {Case{200, 150, true}, Case{1200, 900, false}}) {
        const auto vp = view_projection(view.camera, double(c.width) / c.height);
        const std::vector<bool> small = seen_small(scene.meshes.at("bead"), paved.beads, vp, c.height);
        EXPECT_EQ(std::count(small.begin(), small.end(), c.coarse), std::ptrdiff_t(paved.beads.size()))
            << c.width << "x" << c.height;
        view.level_of_detail = false;
        const auto full = draw(scene, view, c.width, c.height);
        view.level_of_detail = true;
        const auto chosen = draw(scene, view, c.width, c.height);
        if (!c.coarse) {
            EXPECT_EQ(full, chosen) << c.width << "x" << c.height;
            continue;
        }
        EXPECT_NE(full, chosen) << "the stand-ins were drawn";
        const Change d = change(full, chosen);
        EXPECT_LT(d.mean, 1.0) << c.width << "x" << c.height << ", " << d.share << " of the pixels far off";
        EXPECT_LE(d.share, 0.005) << c.width << "x" << c.height << ", mean " << d.mean;
    }
}

// The Rendered mode keeps every bead at full detail; so does a picture
// whose preview moves objects.
TEST_F(Frames, RenderedAndPreviewedPicturesKeepFullDetail) {
    const Paved paved = paved_plate(0.2f);
    const Scene scene = renderer->update_scene(std::nullopt, paved.objects, paved.meshes);
    RenderView rendered = rendered_view(8, 256, pose(30, 45, 110, false, 10));
    RenderView previewed;
    previewed.camera = rendered.camera;
    previewed.preview[12] = 0.5;
    for (RenderView view : {rendered, previewed}) {
        view.level_of_detail = false;
        const auto full = draw(scene, view, 200, 150);
        view.level_of_detail = true;
        EXPECT_EQ(full, draw(scene, view, 200, 150)) << "mode " << int(view.mode);
    }
}

}  // namespace
