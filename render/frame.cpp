#include "render/frame.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "kernel/base/cores.h"
#include "render/closed_mesh.h"
#include "render/gpu_cache.h"
#include "render/materials.h"
#include "render/passes.h"
#include "render/pipelines.h"
#include "render/proxy.h"

namespace vorlik_render {

using vorlik_engine::Error;
using vorlik_engine::Status;

namespace {

using M4 = std::array<double, 16>;

M4 multiply(const M4& a, const M4& b) {
    M4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
            r[4 * c + row] = s;
        }
    return r;
}

std::array<float, 16> to_f32(const M4& m) {
    std::array<float, 16> f{};
    for (int i = 0; i < 16; ++i) f[i] = float(m[i]);
    return f;
}

constexpr double DEG = M_PI / 180;

enum class Which { Metal, Stones, All };

// Leaves the given faces (GL_BACK or GL_FRONT) undrawn, or none (GL_NONE).
void leave_out(GLenum faces) {
    if (faces == GL_NONE) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(faces);
}

bool is_identity(const std::array<double, 16>& m) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0 : 0.0)) return false;
    return true;
}

// One draw of a frame: a batch's shown instances, or those of them seen
// at one level of detail, with the mesh drawn for them.
struct BatchDraw {
    const GpuMesh* mesh = nullptr;
    GpuHandle instances;
    std::uint32_t count = 0;
    bool gem = false;
    bool closed = false;
};

// The frame's draws, in the scene's batch order: a batch whose mesh has a
// coarse stand-in is split into the instances seen large, drawn first with
// the full mesh, and those seen small, drawn with the stand-in. Where a
// preview moves objects, every instance keeps its full mesh.
std::vector<BatchDraw> batch_draws(Device& dev, const Scene& scene, const RenderView& view,
                                   const std::array<float, 16>& view_proj, std::uint32_t height) {
    std::vector<BatchDraw> out;
    // The Rendered mode keeps full detail: its highlights, shaded per
    // sample, follow the normals of even the smallest bead.
    const bool choose = view.level_of_detail && view.mode != DisplayMode::Rendered && is_identity(view.preview);
    for (const SceneBatch& b : scene.batches) {
        auto m = scene.meshes.find(b.mesh);
        if (m == scene.meshes.end() || !b.drawn || b.drawn_count == 0) continue;
        const GpuMesh& full = m->second;
        const BatchDraw whole{&full, b.drawn, b.drawn_count, b.gem, b.closed};
        if (!choose || !full.coarse || b.shown.size() != b.drawn_count) {
            out.push_back(whole);
            continue;
        }
        const std::vector<bool> small = seen_small(full, b.shown, view_proj, height);
        const auto coarse_count = std::size_t(std::count(small.begin(), small.end(), true));
        const BatchDraw stand_in{full.coarse.get(), b.drawn, b.drawn_count, b.gem, b.closed && full.coarse->closed};
        if (coarse_count == 0) {
            out.push_back(whole);
        } else if (coarse_count == small.size()) {
            out.push_back(stand_in);
        } else {
            std::vector<InstanceU> large_ones, small_ones;
            for (std::size_t i = 0; i < small.size(); ++i) (small[i] ? small_ones : large_ones).push_back(b.shown[i]);
            BatchDraw near = whole, far = stand_in;
            near.instances = dev.buffer("instances seen large", large_ones.data(),
                                        large_ones.size() * sizeof(InstanceU), false);
            near.count = std::uint32_t(large_ones.size());
            far.instances =
                dev.buffer("instances seen small", small_ones.data(), small_ones.size() * sizeof(InstanceU), false);
            far.count = std::uint32_t(small_ones.size());
            out.push_back(near);
            out.push_back(far);
        }
    }
    return out;
}

// `unseen`: the faces of closed meshes a pass leaves undrawn (see
// unseen_faces), GL_NONE for none.
void draw_batches(const Renderer& r, const std::vector<BatchDraw>& draws, Which which, GLenum unseen = GL_NONE) {
    for (const BatchDraw& d : draws) {
        if ((which == Which::Metal && d.gem) || (which == Which::Stones && !d.gem)) continue;
        leave_out(d.closed ? unseen : GL_NONE);
        draw_mesh(r.pipelines(), *d.mesh, d.instances, d.count);
    }
    leave_out(GL_NONE);
}

// The meshes' box reflected in the floor, which lies at the bottom of the
// meshes, as the occlusion setup places it.
Box mirrored_in_floor(const Box& box) {
    const double floor = double(float(box.min[2]));
    Box mirrored = box;
    mirrored.min[2] = 2 * floor - box.max[2];
    mirrored.max[2] = 2 * floor - box.min[2];
    return mirrored;
}

// The faces of closed meshes that a frame's opaque passes need not draw.
// Where the eye is outside every solid and the near plane cuts none, a
// face turned away from the viewer always lies behind one turned towards
// it: those (GL_BACK) are left out, which spares setting up about half the
// triangles. The floor's mirror image turns every triangle over, so its
// passes leave out GL_FRONT. None where a preview moves objects (it may
// move them through the near plane) or the scene has no meshes.
struct UnseenFaces {
    GLenum piece = GL_NONE, mirror = GL_NONE;
};

UnseenFaces unseen_faces(const Scene& scene, const RenderView& view, const std::array<float, 16>& view_proj) {
    UnseenFaces out;
    if (view.mode != DisplayMode::Shaded && view.mode != DisplayMode::Rendered) return out;
    if (!scene.mesh_bounds) return out;
    if (!is_identity(view.preview)) return out;
    // Whether the box lies wholly between the near and far planes (depth
    // from 0 at the near plane to 1 at the far one).
    const auto within_depth = [&](const Box& box) {
        for (int c = 0; c < 8; ++c) {
            const double p[3] = {(c & 1) ? box.max[0] : box.min[0], (c & 2) ? box.max[1] : box.min[1],
                                 (c & 4) ? box.max[2] : box.min[2]};
            double z = view_proj[14], w = view_proj[15];
            for (int a = 0; a < 3; ++a) {
                z += double(view_proj[4 * a + 2]) * p[a];
                w += double(view_proj[4 * a + 3]) * p[a];
            }
            if (!(w > 0 && z > 0 && z < w)) return false;
        }
        return true;
    };
    const Box& box = *scene.mesh_bounds;
    if (within_depth(box)) out.piece = GL_BACK;
    if (within_depth(mirrored_in_floor(box))) out.mirror = GL_FRONT;
    return out;
}

// The pixels a box's surfaces can reach on a target, with `margin` pixels
// around: the rectangle of its corners as the frame projects them (the
// target's rows run down from its top). None where a corner is not in
// front of the eye: its projection could reach anywhere.
struct PixelRect {
    GLint x = 0, y = 0;
    GLsizei width = 0, height = 0;
};

std::optional<PixelRect> pixels_reached(const Box& box, const std::array<float, 16>& view_proj, std::uint32_t width,
                                        std::uint32_t height, double margin) {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {(c & 1) ? box.max[0] : box.min[0], (c & 2) ? box.max[1] : box.min[1],
                             (c & 4) ? box.max[2] : box.min[2]};
        double x = view_proj[12], y = view_proj[13], w = view_proj[15];
        for (int a = 0; a < 3; ++a) {
            x += double(view_proj[4 * a]) * p[a];
            y += double(view_proj[4 * a + 1]) * p[a];
            w += double(view_proj[4 * a + 3]) * p[a];
        }
        if (!(w > 1e-9)) return std::nullopt;
        const double at[2] = {(x / w + 1) / 2 * width, (1 - y / w) / 2 * height};
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], at[k]);
            hi[k] = std::max(hi[k], at[k]);
        }
    }
    const double size[2] = {double(width), double(height)};
    GLint from[2], to[2];
    for (int k = 0; k < 2; ++k) {
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return std::nullopt;
        from[k] = GLint(std::clamp(std::floor(lo[k] - margin), 0.0, size[k]));
        to[k] = GLint(std::clamp(std::ceil(hi[k] + margin), 0.0, size[k]));
    }
    return PixelRect{from[0], from[1], std::max(to[0] - from[0], 0), std::max(to[1] - from[1], 0)};
}

// Runs `draw` with its pixels cut to `reached`, where that is known.
template <class Draw>
void within(const std::optional<PixelRect>& reached, Draw&& draw) {
    if (!reached) return draw();
    glEnable(GL_SCISSOR_TEST);
    glScissor(reached->x, reached->y, reached->width, reached->height);
    draw();
    glDisable(GL_SCISSOR_TEST);
}

// The stones' depth with their attributes per sample (stone points), and
// each drawn stone instance's values in the target's stone buffer, bound
// for the deferred stone shading.
std::uint32_t draw_stone_points(Device& dev, const Pipelines& p, const std::vector<BatchDraw>& draws, Target& target,
                                GLenum unseen) {
    std::size_t stones = 0;
    for (const BatchDraw& d : draws)
        if (d.gem) stones += d.count;
    if (stones > target.stone_capacity || !target.stone_instances) {
        // Each instance's values: five vectors and two integer vectors.
        constexpr std::size_t ENTRY = 7 * 16;
        target.stone_capacity = std::max<std::size_t>(stones, 64);
        target.stone_instances = dev.buffer("stone instances", nullptr, target.stone_capacity * ENTRY, false);
        target.stone_visibility = dev.buffer("stone visibility", nullptr, target.stone_capacity * 64 * 4, false);
    }
    use_pipeline(p, p.stone_points);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, target.stone_instances->name());
    std::uint32_t base = 0;
    for (const BatchDraw& d : draws) {
        if (!d.gem) continue;
        glUniform1ui(0, base);
        glUniform1ui(1, d.mesh->first_vertex);
        leave_out(d.closed ? unseen : GL_NONE);
        draw_mesh(p, *d.mesh, d.instances, d.count);
        base += d.count;
    }
    leave_out(GL_NONE);
    return base;
}

// Shades the stones from what the stone points pass kept: lists the stone
// surfaces the pixels show, shades each once on all threads and gives each
// sample its surface's colour. Shading them as they are drawn would run
// the costly stone shader for many more fragments than pixels, the facets
// being small. Only the pixels `reached` are looked at, where that is known.
void shade_stones(Device& dev, const Pipelines& p, Target& target, std::uint32_t stones, bool planes_fit,
                  const std::optional<PixelRect>& reached) {
    const std::size_t samples = std::size_t(target.width) * target.height * 4;
    if (!target.stone_work) {
        target.stone_work = dev.buffer("stone work", nullptr, 4 + 4 * samples, true);
        target.stone_samples = dev.buffer("stone samples", nullptr, 4 * samples, false);
    }
    std::uint32_t count = 0;
    glNamedBufferSubData(target.stone_work->name(), 0, sizeof count, &count);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, target.stone_work->name());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, target.stone_samples->name());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, target.stone_visibility->name());
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    if (stones > 0) {
        glUseProgram(p.stone_visibility.program->name());
        glDispatchCompute(stones, 1, 1);
    }
    // llvmpipe runs the per-sample pass that reads the list for some
    // samples of the column and the row just before its scissor rectangle
    // too, and each of those reads its own pixel's entries: the list
    // reaches a pixel further on every side.
    PixelRect listed{0, 0, GLsizei(target.width), GLsizei(target.height)};
    if (reached) {
        const GLint x0 = std::max(reached->x - 1, 0), y0 = std::max(reached->y - 1, 0);
        const GLint x1 = std::min<GLint>(reached->x + reached->width + 1, GLint(target.width));
        const GLint y1 = std::min<GLint>(reached->y + reached->height + 1, GLint(target.height));
        listed = {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
    }
    glUseProgram(p.stone_items.program->name());
    glUniform4ui(0, GLuint(listed.x), GLuint(listed.y), GLuint(listed.width), GLuint(listed.height));
    if (listed.width > 0 && listed.height > 0)
        glDispatchCompute((GLuint(listed.width) + 7) / 8, (GLuint(listed.height) + 7) / 8, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    // The surfaces' count decides the colours' room (a few per cent of the
    // samples, as a rule).
    glGetNamedBufferSubData(target.stone_work->name(), 0, sizeof count, &count);
    if (count == 0) return;
    if (count > target.stone_colour_capacity || !target.stone_colours) {
        target.stone_colour_capacity = std::max<std::size_t>(count + count / 4, 4096);
        target.stone_colours = dev.buffer("stone colours", nullptr, 16 * target.stone_colour_capacity, false);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, target.stone_colours->name());
    glUseProgram((planes_fit ? p.stone_shading : p.stone_shading_wide).program->name());
    constexpr std::uint32_t GROUP = 64;  // the shading program's work group
    glDispatchCompute((count + GROUP - 1) / GROUP, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    within(reached, [&] {
        use_pipeline(p, p.stone_samples);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    });
}

void draw_prims(const Renderer& r, const Pipeline& p, const PrimSet& set) {
    use_pipeline(r.pipelines(), p);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, set.buffer->name());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(6 * std::min<std::uint64_t>(set.count, 0x7FFFFFFF / 6)));
}

// A map texel holds this many proxy cells across: the proxy stands off the
// true surface by well under the maps' depth bias and normal offset.
constexpr double PROXY_CELL_TEXELS = 2.0;
// The proxy's normals split where its faces turn by more than this, as the
// display meshes' do.
constexpr double PROXY_CREASE_DEGREES = 35.0;

// The bytes of a value or of a vector's elements, as hashed into a key.
template <class T>
std::string_view bytes_of(const T& value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}
template <class T>
std::string_view bytes_of(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// Occlusion maps no larger than this a side are kept in the GPU cache,
// named by the proxy they draw and their frames: a still of the same piece
// loads them rather than drawing them again. (40 maps of 512 x 512 take
// 40 MB; larger ones would crowd the cache out.)
constexpr std::uint32_t CACHED_MAP_SIZE = 512;

// The whole of a GL buffer, read back as elements of T.
template <class T>
std::vector<T> read_back(const GpuHandle& buffer) {
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(buffer->name(), GL_BUFFER_SIZE, &size);
    std::vector<T> out(std::size_t(std::max<GLint64>(size, 0)) / sizeof(T));
    if (!out.empty()) glGetNamedBufferSubData(buffer->name(), 0, GLsizeiptr(out.size() * sizeof(T)), out.data());
    return out;
}

// Merges what the maps draw of the scene (visible instances of metal
// batches) on a grid of `cell` millimetres, one mesh per metal row, and
// uploads the meshes.
vorlik_engine::Result<lighting::Proxy> make_proxy(const Renderer& r, const Scene& scene, const Box& box, double cell) {
    // The meshes read back, kept until the rows are merged: the clusterings
    // read them then.
    std::deque<std::pair<std::vector<float>, std::vector<std::uint32_t>>> meshes;
    std::map<std::uint32_t, proxy::Clustering> rows;
    // Per row, whether every mesh merged into it bounds a solid facing out
    // as placed. Merging by cells keeps every edge of such meshes paired
    // with one run the other way (a triangle that loses a corner takes a
    // pair with it), so the row's proxy bounds what they bound, facing out
    // but where cells fold a sliver over: its faces turned away from a
    // viewer lie behind others.
    std::map<std::uint32_t, bool> solid;
    lighting::Proxy out;
    std::string part_keys;
    const std::vector<StateU> states = read_back<StateU>(scene.states);
    for (const SceneBatch& b : scene.batches) {
        if (b.gem || !b.instances || b.instance_count == 0) continue;
        auto m = scene.meshes.find(b.mesh);
        if (m == scene.meshes.end() || m->second.index_count == 0) continue;
        auto& [positions, indices] =
            meshes.emplace_back(read_back<float>(m->second.positions), read_back<std::uint32_t>(m->second.indices));
        indices.resize(std::min<std::size_t>(indices.size(), m->second.index_count));
        std::vector<InstanceU> instances = read_back<InstanceU>(b.instances);
        instances.resize(std::min<std::size_t>(instances.size(), b.instance_count));
        for (const InstanceU& u : instances) {
            // As the map pass skips them: stones, helpers and hidden objects.
            if (u.material != 0) continue;
            const std::uint32_t state = u.slot < states.size() ? states[u.slot].flags : 0;
            if ((state & flags::HIDDEN) != 0) continue;
            if ((state & (flags::SELECTED | flags::HOVER | flags::PREVIEW)) != 0) out.plain = false;
            auto row = rows.try_emplace(u.preset, box.min, cell).first;
            row->second.add(positions, indices, u.matrix);
            bool& whole = solid.try_emplace(u.preset, true).first->second;
            whole = whole && m->second.closed && keeps_turning(u.matrix);
        }
    }
    for (const auto& [preset, clustering] : rows) {
        proxy::Soup soup = proxy::creased(clustering.result(), PROXY_CREASE_DEGREES);
        if (soup.indices.empty()) continue;
        vorlik_engine::MeshData data;
        data.normals = std::move(soup.normals);
        data.positions = std::move(soup.positions);
        data.indices = std::move(soup.indices);
        auto mesh = r.upload_mesh(data, false);
        if (!mesh) return mesh.error();
        InstanceU u;
        u.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        u.preset = preset;
        part_keys += gpu_cache::key({bytes_of(data.positions), bytes_of(data.indices), bytes_of(u),
                                     solid[preset] ? "closed" : "open"});
        out.parts.push_back(
            {std::move(mesh.value()), r.device().buffer("proxy instance", &u, sizeof u, false), solid[preset]});
    }
    const StateU visible;
    out.states = r.device().buffer("proxy states", &visible, sizeof visible, false);
    out.state_texels = r.state_texels(out.states);
    out.content = gpu_cache::key({"proxy", part_keys, bytes_of(visible)});
    return out;
}

// Draws the proxy through `vertex_array` (one of the mesh set's, on the
// current context), leaving the `unseen` faces of its closed parts undrawn.
void draw_proxy(std::uint32_t vertex_array, const lighting::Proxy& proxy, GLenum unseen = GL_NONE) {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, proxy.states->name());
    glBindTextureUnit(5, proxy.state_texels->name());
    for (const lighting::Proxy::Part& part : proxy.parts) {
        leave_out(part.closed ? unseen : GL_NONE);
        draw_mesh(vertex_array, part.mesh, part.instance, 1);
    }
    leave_out(GL_NONE);
}

// Occlusion maps for a frame: found in the scene's cache, or being drawn
// on a helper context while the frame's depth passes go on. The cache is
// held until the maps are finished (finish_lighting).
struct PendingLighting {
    const lighting::Lighting* ready = nullptr;
    std::unique_lock<std::mutex> lock;
    lighting::Lighting lit;
    std::vector<GpuHandle> frames;  // one per map, released on this thread
    // Draws the maps no context has taken yet, on the calling context.
    std::function<Status()> draw;
    // The GPU cache entry the maps are kept under once drawn; empty when
    // they are not kept.
    std::string keep_as;
    // Last, so that they are waited for before anything above is let go.
    std::vector<Device::SharedWork> drawing;
};

// Finds the scene's occlusion maps for this look, or makes the proxy and
// starts drawing the maps.
Status start_lighting(const Renderer& r, const Scene& scene, const LookSettings& look, PendingLighting& pending) {
    LightingCache& cache = scene.lighting;
    pending.lock = std::unique_lock(cache.mutex);
    const std::uint64_t generation = cache.generation.load();
    if (cache.maps && cache.maps->generation == generation && cache.maps->lights == look.lights &&
        cache.maps->map_size == look.map_size && cache.maps->seed == look.seed) {
        pending.ready = &*cache.maps;
        pending.lock.unlock();
        return {};
    }
    Box box{{-1, -1, -1}, {1, 1, 1}};
    if (scene.mesh_bounds)
        box = *scene.mesh_bounds;
    else if (scene.bounds)
        box = *scene.bounds;
    const std::array<double, 3> centre{(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2,
                                       (box.min[2] + box.max[2]) / 2};
    const double half = std::sqrt((box.max[0] - box.min[0]) * (box.max[0] - box.min[0]) +
                                  (box.max[1] - box.min[1]) * (box.max[1] - box.min[1]) +
                                  (box.max[2] - box.min[2]) * (box.max[2] - box.min[2])) /
                        2;
    const double radius = std::max(half, 0.5);
    const auto dirs = lighting::directions(look.lights, look.seed);
    const std::uint32_t size = std::clamp<std::uint32_t>(look.map_size, 64, 4096);
    Device& dev = r.device();

    ShadowU shadow;
    shadow.count = std::uint32_t(dirs.size());
    shadow.size = float(size);
    shadow.ground = float(box.min[2]);
    shadow.radius = float(radius);
    shadow.center = {float(centre[0]), float(centre[1]), float(centre[2]), 1};
    const auto& metal = materials::metals()[std::min<std::uint32_t>(scene.main_metal, 13)];
    const double texel = radius * 3.2 / size;
    shadow.metal = {metal.f0[0], metal.f0[1], metal.f0[2], float(texel)};
    shadow.range = {float(6 * radius), float(1.5 * texel / (6 * radius)), 0, 0};

    // The maps' texture is made on a helper context while this thread
    // makes the proxy: llvmpipe clears a new texture's memory, which for
    // 40 maps of 1024 x 1024 costs as long as the proxy.
    GLuint tex = 0;
    const auto make_maps = [&]() -> Status {
        glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &tex);
        glTextureStorage3D(tex, 1, GL_DEPTH_COMPONENT32F, GLsizei(size), GLsizei(size), GLsizei(dirs.size()));
        return {};
    };
    // The maps are drawn from the scene's proxy, made again only when the
    // visibility or the map size changes.
    const bool new_proxy = !cache.proxy || cache.proxy->generation != generation || cache.proxy->map_size != size;
    const auto make = [&]() -> Status {
        if (!new_proxy) return {};
        auto made = make_proxy(r, scene, box, texel * PROXY_CELL_TEXELS);
        if (!made) return made.error();
        made.value().generation = generation;
        made.value().map_size = size;
        cache.proxy = std::move(made.value());
        return {};
    };
    Device::SharedWork texture = dev.start_shared(make_maps);
    const Status proxied = make();
    const Status made_maps = texture.wait();
    // The name is kept even when a step failed, so that it is released.
    lighting::Lighting& lit = pending.lit;
    if (tex) lit.maps = dev.wrap(GpuKind::Texture, tex, "occlusion maps");
    if (!proxied) return proxied;
    if (!made_maps) return made_maps;
    const lighting::Proxy& proxy = *cache.proxy;

    std::vector<GLuint> frames;
    std::string frame_bytes;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const M4 m = lighting::map_matrix(dirs[i], centre, radius);
        shadow.mats[i] = to_f32(m);
        shadow.dirs[i] = {float(dirs[i][0]), float(dirs[i][1]), float(dirs[i][2]), 0};
        FrameU f{};
        f.view_proj = shadow.mats[i];
        f.preview = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        f.eye_ortho = {0, 0, 0, 1};
        f.viewport = {float(size), float(size), 1, 0};
        pending.frames.push_back(dev.buffer("occlusion map frame", &f, sizeof f, false));
        frames.push_back(pending.frames.back()->name());
        frame_bytes.append(bytes_of(f));
    }
    lit.shadow = dev.buffer("occlusion", &shadow, sizeof shadow, false);
    lit.generation = generation;
    lit.lights = look.lights;
    lit.map_size = look.map_size;
    lit.seed = look.seed;
    // Maps drawn before from the same proxy and frames, by the same driver
    // and program, are loaded as they were kept.
    if (look.keep_maps && size <= CACHED_MAP_SIZE && !proxy.content.empty()) {
        const auto sources = r.pipelines().occlusion_maps.sources();
        const std::string key =
            gpu_cache::key({"occlusion maps", dev.driver(), sources[0], sources[1], "slope 1, less, back faces left out",
                            proxy.content, frame_bytes, std::to_string(size), std::to_string(dirs.size())});
        const std::size_t bytes = std::size_t(size) * size * dirs.size() * sizeof(float);
        const auto kept = gpu_cache::load(key);
        if (kept && kept->size() == bytes) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
            glTextureSubImage3D(tex, 0, 0, 0, 0, GLsizei(size), GLsizei(size), GLsizei(dirs.size()),
                                GL_DEPTH_COMPONENT, GL_FLOAT, kept->data());
            if (dev.check("loading the kept occlusion maps")) {
                cache.maps = std::move(lit);
                pending.ready = &*cache.maps;
                pending.lock.unlock();
                return {};
            }
        }
        pending.keep_as = key;
    }
    // The maps are drawn on helper contexts while this one draws the
    // frame's depth, and then on all of them: llvmpipe sets up a draw's
    // triangles on the thread that submits it, and each map draws the whole
    // proxy, so each context sets up maps on a thread of its own (a helper
    // for every two cores, up to three). Each map is taken by one context,
    // and drawn as it would be alone.
    pending.draw = [&r, &proxy, frames = std::move(frames), tex, size,
                    next = std::make_shared<std::atomic<std::size_t>>(0)]() -> Status {
        std::size_t i = next->fetch_add(1);
        if (i >= frames.size()) return {};
        const std::uint32_t vao = make_mesh_inputs();
        GLuint fbo = 0;
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferDrawBuffer(fbo, GL_NONE);
        glNamedFramebufferReadBuffer(fbo, GL_NONE);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, GLsizei(size), GLsizei(size));
        const Pipeline& p = r.pipelines().occlusion_maps;
        for (; i < frames.size(); i = next->fetch_add(1)) {
            glNamedFramebufferTextureLayer(fbo, GL_DEPTH_ATTACHMENT, tex, 0, GLint(i));
            glDepthMask(GL_TRUE);
            const float one = 1;
            glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &one);
            use_pipeline(r.pipelines(), p, vao);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, frames[i]);
            glBindBufferBase(GL_UNIFORM_BUFFER, 1, r.pbr().style->name());
            // A map keeps the depth of the nearest surface, which on a
            // closed part is one facing the light: the faces turned away
            // need no setting up. (Where the merging folded a sliver over,
            // the map now sees past it, as it sees past the metal's own
            // faces turned away.)
            draw_proxy(vao, proxy, GL_BACK);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteVertexArrays(1, &vao);
        return r.device().check("the occlusion maps");
    };
    const unsigned helpers = std::clamp(gw::usableCores() / 2, 1u, 3u);
    pending.drawing.reserve(helpers);
    for (unsigned h = 0; h < helpers; ++h) pending.drawing.push_back(dev.start_shared(pending.draw));
    return {};
}

// Keeps the drawn maps' depths in the GPU cache under the key.
void keep_maps(const lighting::Lighting& lit, const std::string& key) {
    GLint width = 0, height = 0, layers = 0;
    glGetTextureLevelParameteriv(lit.maps->name(), 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(lit.maps->name(), 0, GL_TEXTURE_HEIGHT, &height);
    glGetTextureLevelParameteriv(lit.maps->name(), 0, GL_TEXTURE_DEPTH, &layers);
    const std::size_t bytes = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) *
                              std::size_t(std::max(layers, 0)) * sizeof(float);
    if (bytes == 0) return;
    std::vector<std::uint8_t> depths(bytes);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glGetTextureImage(lit.maps->name(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(bytes), depths.data());
    if (glGetError() != GL_NO_ERROR) return;
    gpu_cache::store(key, depths);
}

// Waits for maps being drawn and keeps them in the scene's cache; the
// maps, or why they could not be drawn.
vorlik_engine::Result<const lighting::Lighting*> finish_lighting(const Scene& scene, PendingLighting& pending) {
    if (pending.ready) return pending.ready;
    Status drawn = pending.draw ? pending.draw() : Status{};
    for (Device::SharedWork& helper : pending.drawing)
        if (Status helped = helper.wait(); !helped && drawn) drawn = helped;
    pending.drawing.clear();
    if (!drawn) {
        pending.lock.unlock();
        return drawn.error();
    }
    if (!pending.keep_as.empty() && pending.lit.maps) keep_maps(pending.lit, pending.keep_as);
    LightingCache& cache = scene.lighting;
    cache.maps = std::move(pending.lit);
    pending.ready = &*cache.maps;
    pending.lock.unlock();
    return pending.ready;
}

// Makes the two 4-sample float textures of a target's per-sample metal
// attributes (points, normals); on any context of the device.
Status make_metal_textures(std::uint32_t width, std::uint32_t height, std::array<GLuint, 2>& tex) {
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 2, tex.data());
    for (GLuint t : tex) glTextureStorage2DMultisample(t, 4, GL_RGBA32F, GLsizei(width), GLsizei(height), GL_TRUE);
    return {};
}

// The target's per-sample metal attributes and their framebuffer over
// the target's depth, from textures made by make_metal_textures; false
// when the GPU cannot make them.
bool ensure_metal_buffers(Device& dev, Target& target, const std::array<GLuint, 2>& tex, bool made) {
    if (target.metal_fbo) return true;
    GpuHandle points = dev.wrap(GpuKind::Texture, tex[0], "metal points");
    GpuHandle normals = dev.wrap(GpuKind::Texture, tex[1], "metal normals");
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    GpuHandle framebuffer = dev.wrap(GpuKind::Framebuffer, fbo, "metal attributes");
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex[0], 0);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT1, tex[1], 0);
    glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depth->name());
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glNamedFramebufferDrawBuffers(fbo, 2, both);
    const bool complete = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!dev.check("metal attributes") || !complete || !made) {
        target.deferred_metal = false;
        return false;
    }
    target.metal_points = std::move(points);
    target.metal_normals = std::move(normals);
    target.metal_fbo = std::move(framebuffer);
    return true;
}

// How strongly the floor mirrors the piece: the look's reflection, faded
// out as the camera comes down to the floor's level.
double floor_reflection(const LookSettings& look, const camera::Camera& camera) {
    const double te = std::clamp((camera.elevation - 3) / 9, 0.0, 1.0);
    const double fade = te * te * (3 - 2 * te);
    return std::clamp(double(look.reflection), 0.0, 1.0) * fade;
}

}  // namespace

std::vector<Pipeline*> Renderer::frame_pipelines(const Scene* scene, const RenderView& view, bool deferred_metal,
                                                 bool deferred_stones) const {
    Pipelines& p = *pipelines_;
    const LookSettings& look = view.look;
    std::vector<Pipeline*> out;
    const bool rendered = view.mode == DisplayMode::Rendered;
    const bool front = view.mode == DisplayMode::Wireframe || view.mode == DisplayMode::Xray;
    out.push_back(&p.resolve);
    if (view.grid) out.push_back(&p.lines_front);
    if (rendered) {
        // Without a scene (building ahead), as a still of a piece from above
        // the floor draws.
        const bool transparent = look.kind == 2;
        const bool meshes = !scene || scene->mesh_bounds;
        const double reflection =
            scene ? floor_reflection(look, view.camera) : std::clamp(double(look.reflection), 0.0, 1.0);
        const bool mirror = meshes && !transparent && reflection > 0;
        if (look.kind == 1) out.push_back(&p.background);
        out.push_back(&p.occlusion_maps);
        if (deferred_metal) {
            out.insert(out.end(), {&p.metal_points, &p.metal_deferred, &p.metal_deferred_samples});
            if (deferred_stones)
                out.insert(out.end(),
                           {&p.stone_points, &p.stone_items, &p.stone_visibility,
                            !scene || scene->planes_fit ? &p.stone_shading : &p.stone_shading_wide, &p.stone_samples});
            else
                out.insert(out.end(), {&p.depth_gems, &p.rendered_gems});
            if (mirror) out.insert(out.end(), {&p.mirror_points, &p.mirror_deferred, &p.mirror_deferred_samples});
        } else {
            out.insert(out.end(), {&p.depth_metal, &p.rendered_metal, &p.depth_gems, &p.rendered_gems});
            if (mirror) out.insert(out.end(), {&p.mirror_depth, &p.floor_reflection});
        }
        if (look.ground && meshes) out.push_back(&p.ground);
    } else {
        out.push_back(view.mode == DisplayMode::Shaded ? &p.mesh_opaque : &p.mesh_blend);
    }
    if (!rendered || look.overlays) {
        if ((!rendered && (!scene || scene->edges)) || !scene || scene->curves) out.push_back(front ? &p.lines_front : &p.lines);
        if (!scene || scene->points) out.push_back(&p.points);
    }
    return out;
}

std::array<float, 16> view_projection(const camera::Camera& c, double aspect) {
    const double near = std::max(0.01 * c.distance, 0.01), far = 4 * c.distance + 1000;
    M4 p{};
    if (c.ortho) {
        p[0] = 1 / (aspect * c.extent);
        p[5] = 1 / c.extent;
        p[10] = -1 / (far - near);
        p[14] = -near / (far - near);
        p[15] = 1;
    } else {
        const double f = 1 / std::tan(c.fov * DEG / 2);
        p[0] = f / aspect;
        p[5] = f;
        p[10] = far / (near - far);
        p[11] = -1;
        p[14] = near * far / (near - far);
    }
    return to_f32(multiply(p, c.view_matrix()));
}

std::optional<double> seen_radius(const std::array<float, 16>& view_proj, std::uint32_t height,
                                  const std::array<double, 3>& centre, double radius) {
    double w = view_proj[15];
    for (int a = 0; a < 3; ++a) w += double(view_proj[4 * a + 3]) * centre[a];
    if (!(w > 1e-9)) return std::nullopt;
    // The lens's vertical scale: the length of the second row, as the view
    // only turns and moves the piece.
    const double scale = std::sqrt(double(view_proj[1]) * view_proj[1] + double(view_proj[5]) * view_proj[5] +
                                   double(view_proj[9]) * view_proj[9]);
    return radius * scale / w * double(height) / 2;
}

std::vector<bool> seen_small(const GpuMesh& mesh, const std::vector<InstanceU>& instances,
                             const std::array<float, 16>& view_proj, std::uint32_t height) {
    const double radius = half_diagonal(mesh.min, mesh.max);
    std::array<double, 3> middle{};
    for (int a = 0; a < 3; ++a) middle[a] = (double(mesh.max[a]) + mesh.min[a]) / 2;
    std::vector<bool> out;
    out.reserve(instances.size());
    for (const InstanceU& u : instances) {
        const auto& t = u.matrix;
        std::array<double, 3> centre{};
        double stretch = 0;
        for (int c = 0; c < 3; ++c) {
            stretch = std::max(stretch, std::sqrt(double(t[4 * c]) * t[4 * c] + double(t[4 * c + 1]) * t[4 * c + 1] +
                                                  double(t[4 * c + 2]) * t[4 * c + 2]));
            for (int r = 0; r < 3; ++r) centre[r] += double(t[4 * c + r]) * middle[c];
        }
        for (int r = 0; r < 3; ++r) centre[r] += double(t[12 + r]);
        const auto seen = seen_radius(view_proj, height, centre, radius * stretch);
        out.push_back(seen && *seen <= COARSE_PIXELS);
    }
    return out;
}

Status Renderer::render(const Scene& scene, Target& target, const RenderView& view) const {
    device_->make_current();
    if (!scene.states || !scene.planes) return Error{"render failed: the scene was never built"};
    const bool rendered = view.mode == DisplayMode::Rendered;
    // The programs this frame draws with, and in the Rendered mode the
    // studio, built on the frame that first needs them. Per-sample shading
    // is expected where the target allows it; should its textures fail,
    // the pipelines that shade as they draw are built below.
    if (auto built = build(frame_pipelines(&scene, view, rendered && target.deferred_metal, target.deferred_stones),
                           rendered);
        !built)
        return built;
    const double aspect = double(target.width) / double(target.height);
    const auto eye = view.camera.eye();
    std::array<double, 3> dir{view.camera.target[0] - eye[0], view.camera.target[1] - eye[1],
                              view.camera.target[2] - eye[2]};
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (len > 0)
        for (double& d : dir) d /= len;

    FrameU frame;
    frame.view_proj = view_projection(view.camera, aspect);
    frame.preview = to_f32(view.preview);
    frame.eye_ortho = {float(eye[0]), float(eye[1]), float(eye[2]), view.camera.ortho ? 1.f : 0.f};
    frame.dir_mode = {float(dir[0]), float(dir[1]), float(dir[2]), float(std::uint32_t(view.mode))};
    frame.viewport = {float(target.width), float(target.height), view.line_width, 0};

    // A target's first Rendered frame makes the per-sample metal
    // attributes on a helper context while this thread makes or finds the
    // occlusion maps: llvmpipe clears the memory of each new texture, and
    // these two hold 128 bytes a pixel.
    std::array<GLuint, 2> metal_textures{0, 0};
    std::optional<Device::SharedWork> metal_work;
    if (rendered && target.deferred_metal && !target.metal_fbo)
        metal_work.emplace(device_->start_shared(
            [&, w = target.width, h = target.height] { return make_metal_textures(w, h, metal_textures); }));
    PendingLighting lighting_maps;
    Status lighting = rendered ? start_lighting(*this, scene, view.look, lighting_maps) : Status{};
    const bool metal_made = metal_work && metal_work->wait();
    if (!lighting) {
        // Released on this context as the target's would be.
        if (metal_textures[0] || metal_textures[1]) glDeleteTextures(2, metal_textures.data());
        return lighting;
    }

    const UnseenFaces unseen = unseen_faces(scene, view, frame.view_proj);
    const std::vector<BatchDraw> draws = batch_draws(*device_, scene, view, frame.view_proj, target.height);
    // The pixels the piece and its mirror image can reach, where no preview
    // moves objects: their corners projected, with room for the pass's
    // sub-pixel offset and the rounding of the corners' projection.
    std::optional<PixelRect> piece_pixels, mirror_pixels;
    if (rendered && scene.mesh_bounds && is_identity(view.preview)) {
        const double margin = 2 + std::abs(view.look.jitter[0]) + std::abs(view.look.jitter[1]);
        piece_pixels = pixels_reached(*scene.mesh_bounds, frame.view_proj, target.width, target.height, margin);
        mirror_pixels =
            pixels_reached(mirrored_in_floor(*scene.mesh_bounds), frame.view_proj, target.width, target.height, margin);
    }
    write_buffer(target.uniforms.frame, &frame, sizeof frame);
    FrameU dim = frame;
    dim.viewport[3] = 1;
    write_buffer(target.uniforms.frame_dim, &dim, sizeof dim);
    write_buffer(target.uniforms.style, &view.style, sizeof view.style);

    const LookSettings& look = view.look;
    double reflection = 0;
    if (rendered) {
        LookU u;
        const double t = -(view.camera.azimuth + look.env_turn) * DEG;
        u.env_rot = {float(std::cos(t)), float(std::sin(t)), 0, 0, float(-std::sin(t)), float(std::cos(t)), 0, 0,
                     0, 0, 1, 0, 0, 0, 0, 1};
        const std::array<float, 4> solid{view.background[0], view.background[1], view.background[2], 1};
        u.bg_top = look.kind == 1 ? std::array<float, 4>{look.top[0], look.top[1], look.top[2], 1} : solid;
        u.bg_bottom = look.kind == 1 ? std::array<float, 4>{look.bottom[0], look.bottom[1], look.bottom[2], 1} : solid;
        const float bounces = look.gem_bounces == 0 ? 1.f : float(std::min<std::uint32_t>(look.gem_bounces, 16));
        u.params = {look.exposure, 1.0f, look.shadow, bounces};
        u.options = {look.metal ? float(std::min<std::uint32_t>(*look.metal, 13)) : -1.f,
                     look.gem ? float(std::min<std::uint32_t>(*look.gem, 17)) : -1.f, float(std::min(look.kind, 2u)),
                     look.ground ? 1.f : 0.f};
        u.jitter = {look.jitter[0] * 2 / float(target.width), look.jitter[1] * -2 / float(target.height),
                    look.dispersion, look.highlight ? 1.f : 0.f};
        reflection = floor_reflection(look, view.camera);
        u.reflect = {float(reflection), float(scene.main_metal), 0, 0};
        write_buffer(target.uniforms.look, &u, sizeof u);
    }
    target.uniforms.scene_id = scene.id;

    const bool transparent = rendered && look.kind == 2;
    begin_pass(target, transparent ? std::array<float, 4>{0, 0, 0, 0}
                                   : std::array<float, 4>{view.background[0], view.background[1],
                                                          view.background[2], 1});
    bind_globals(target, scene.states, scene.state_texels, false);
    const Pipelines& p = *pipelines_;
    bool deferred = false;
    std::uint32_t stones = 0;  // stone instances drawn by the stone points pass
    if (rendered) {
        // Maps still being drawn are bound once they are done, before the
        // first pass that reads them.
        const lighting::Lighting& known = lighting_maps.ready ? *lighting_maps.ready : lighting_maps.lit;
        bind_lighting(*this, target, lighting_maps.ready ? known.maps : GpuHandle{}, known.shadow, scene.planes);
        if (look.kind == 1) {
            use_pipeline(p, p.background);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    if (view.grid) draw_prims(*this, p.lines_front, *view.grid);
    if (rendered) {
        // The piece's depth first, so that the costly shading below runs
        // only where a surface is the one finally seen, and the mirror
        // image and the ground are not shaded where the piece hides them.
        // Metal keeps what its shading needs per sample on the way, when
        // the target allows: shading the many tiny triangles of a piece as
        // they are drawn would shade each pixel many times over.
        const bool deferred_ahead = target.deferred_metal;
        deferred = target.deferred_metal &&
                   (target.metal_fbo || ensure_metal_buffers(*device_, target, metal_textures, metal_made));
        if (deferred_ahead && !deferred)
            if (auto built = build(frame_pipelines(&scene, view, false, false), false); !built) return built;
        if (deferred) {
            const GLuint fbo = target.metal_fbo->name();
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            const float none[4] = {0, 0, 0, 0};
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearNamedFramebufferfv(fbo, GL_COLOR, 0, none);
            use_pipeline(p, p.metal_points);
        } else {
            use_pipeline(p, p.depth_metal);
        }
        draw_batches(*this, draws, Which::Metal, unseen.piece);
        const bool stones_deferred = deferred && target.deferred_stones;
        if (stones_deferred) {
            // Stones keep their points in the same textures, which tells the
            // metal's shading that no metal is seen there.
            stones = draw_stone_points(*device_, p, draws, target, unseen.piece);
        } else {
            use_pipeline(p, p.depth_gems);
            if (deferred) {
                // Stones over metal clear its points; its normals stay as they were.
                glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            }
            draw_batches(*this, draws, Which::Stones, unseen.piece);
        }
        // The floor's mirror image: the faded image cannot show detail below
        // the proxy's grid, so the proxy stands in unless it would lose a
        // highlight. It too is drawn depth first, so that each sample shows
        // the nearest mirrored surface only, whatever order its triangles
        // come in.
        const bool mirror = reflection > 0 && !transparent && scene.mesh_bounds;
        const lighting::Proxy* proxy = scene.lighting.proxy ? &*scene.lighting.proxy : nullptr;
        const auto draw_mirror = [&] {
            if (proxy && proxy->plain) {
                draw_proxy(pipelines_->mesh_inputs->name(), *proxy, unseen.mirror);
                bind_globals(target, scene.states, scene.state_texels, false);
            } else {
                draw_batches(*this, draws, Which::Metal, unseen.mirror);
            }
        };
        if (mirror) {
            use_pipeline(p, deferred ? p.mirror_points : p.mirror_depth);
            draw_mirror();
        }
        if (!lighting_maps.ready) {
            auto maps = finish_lighting(scene, lighting_maps);
            if (!maps) return maps.error();
            // This context may have drawn maps: the frame's target and
            // bindings again.
            glBindFramebuffer(GL_FRAMEBUFFER, target.msaa_fbo->name());
            glViewport(0, 0, GLsizei(target.width), GLsizei(target.height));
            bind_globals(target, scene.states, scene.state_texels, false);
            bind_lighting(*this, target, maps.value()->maps, maps.value()->shadow, scene.planes);
        }
        if (deferred) {
            glBindFramebuffer(GL_FRAMEBUFFER, target.msaa_fbo->name());
            glBindTextureUnit(3, target.metal_points->name());
            glBindTextureUnit(4, target.metal_normals->name());
        }
        // A deferred pass shades each pixel once, then each sample of the
        // pixels whose samples differ: two full-screen triangles, cut to
        // the pixels the surfaces they shade can reach. llvmpipe runs the
        // second for every sample it covers, even where it would shade
        // none.
        const auto shade_pixels_then_samples = [&](const auto& pixels, const auto& samples,
                                                   const std::optional<PixelRect>& reached) {
            within(reached, [&] {
                use_pipeline(p, pixels);
                glDrawArrays(GL_TRIANGLES, 0, 3);
                use_pipeline(p, samples);
                glDrawArrays(GL_TRIANGLES, 0, 3);
            });
        };
        if (mirror) {
            if (deferred) {
                shade_pixels_then_samples(p.mirror_deferred, p.mirror_deferred_samples, mirror_pixels);
            } else {
                use_pipeline(p, p.floor_reflection);
                draw_mirror();
            }
        }
        if (look.ground && scene.mesh_bounds) {
            use_pipeline(p, p.ground);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        if (deferred) {
            shade_pixels_then_samples(p.metal_deferred, p.metal_deferred_samples, piece_pixels);
        } else {
            use_pipeline(p, p.rendered_metal);
            draw_batches(*this, draws, Which::Metal, unseen.piece);
        }
        if (stones_deferred) {
            shade_stones(*device_, p, target, stones, scene.planes_fit, piece_pixels);
        } else {
            use_pipeline(p, p.rendered_gems);
            draw_batches(*this, draws, Which::Stones, unseen.piece);
        }
    } else {
        use_pipeline(p, view.mode == DisplayMode::Shaded ? p.mesh_opaque : p.mesh_blend);
        draw_batches(*this, draws, Which::All, unseen.piece);
    }
    const bool front = view.mode == DisplayMode::Wireframe || view.mode == DisplayMode::Xray;
    const Pipeline& lines = front ? p.lines_front : p.lines;
    if (!rendered || look.overlays) {
        if (!rendered && scene.edges) {
            const bool dim_edges = view.mode == DisplayMode::Shaded;
            if (dim_edges) bind_globals(target, scene.states, scene.state_texels, true);
            draw_prims(*this, lines, *scene.edges);
            if (dim_edges) bind_globals(target, scene.states, scene.state_texels, false);
        }
        if (scene.curves) draw_prims(*this, lines, *scene.curves);
        if (scene.points) draw_prims(*this, p.points, *scene.points);
    }
    resolve(p, target);
    if (auto st = device_->check("drawing a frame"); !st) return Error{"render failed: " + st.error().message};
    return {};
}

}  // namespace vorlik_render
