// The off-screen renderer: an OpenGL device, the pipelines and studio
// environment made once, picture targets, scenes and read-back.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "engine/model.h"
#include "engine/result.h"
#include "render/gems.h"
#include "render/gpu_device.h"
#include "render/gpu_types.h"

namespace vorlik_render {

struct Pipeline;
struct Pipelines;
struct RenderView;

// Each new scene identity takes the next value.
extern std::atomic<std::uint64_t> NEXT_ID;

struct Box {
    std::array<double, 3> min{}, max{};
};

struct GpuMesh {
    std::optional<gems::Facets> facets;  // stones only
    GpuHandle positions, normals, indices;
    std::array<float, 3> min{}, max{};
    std::uint32_t index_count = 0;
    // The vertex the first triangle starts at: a vertex every draw of the
    // mesh shades.
    std::uint32_t first_vertex = 0;
    // Bounds a solid with its triangles facing out (closed_outward).
    bool closed = false;
    // A stand-in with fewer triangles for a mesh many objects repeat,
    // drawn for the instances a picture shows no larger than a few pixels
    // (see coarse_stand_in); none where it would spare little.
    std::shared_ptr<const GpuMesh> coarse;
};

// A primitive buffer bound as "prims" and the number of primitives in it.
struct PrimSet {
    GpuHandle buffer;
    std::uint32_t count = 0;
};

struct SceneBatch {
    std::string mesh;  // key into Scene::meshes
    GpuHandle instances;
    std::uint32_t instance_count = 0;
    bool gem = false;
    // The instances of shown objects, in the same order: what a frame
    // draws (a hidden instance draws nothing). The same buffer as
    // `instances` when every object is shown; none when none is.
    GpuHandle drawn;
    std::uint32_t drawn_count = 0;
    // The mesh is closed and no instance turns it inside out: the faces
    // turned away from the viewer need not be drawn.
    bool closed = false;
    // The drawn instances as they were uploaded, kept where the mesh has a
    // coarse stand-in: each picture picks the detail of each from where it
    // stands.
    std::vector<InstanceU> shown;
};

namespace lighting {

// The cached occlusion maps of a scene and what they were made for.
struct Lighting {
    GpuHandle maps;    // "occlusion maps": depth texture array, one layer per direction
    GpuHandle shadow;  // "occlusion": the Shadow block
    std::uint64_t generation = 0;
    std::uint32_t lights = 0, map_size = 0, seed = 0;
};

// The visible metal of a scene merged on a grid finer than a map texel,
// one mesh per metal row: what the occlusion maps and the floor reflection
// are drawn from, made once for a visibility and map size and kept across
// seeds, views and picture sizes.
struct Proxy {
    struct Part {
        GpuMesh mesh;         // smooth normals
        GpuHandle instance;   // one instance: identity matrix, metal, the row, slot 0
        bool closed = false;  // merged from meshes that bound solids facing out
    };
    std::vector<Part> parts;
    GpuHandle states;         // one plain visible state for slot 0
    GpuHandle state_texels;   // the same, as the vertex programs read it (state_texels)
    // No metal instance is selected, hovered or moved by a preview, so the
    // proxy shows the metal as its own batches would in a reflection.
    bool plain = true;
    // A hash of what the maps draw of the parts (their points, triangles,
    // rows and whether their faces turned away are left out): with the
    // maps' frames, it names maps kept in the GPU cache.
    std::string content;
    std::uint64_t generation = 0;
    std::uint32_t map_size = 0;
};

}  // namespace lighting

// The scene's occlusion-map cache; a scene shared by reference may fill
// it while it is drawn.
struct LightingCache {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> visibility_hash{0};
    std::mutex mutex;
    std::optional<lighting::Lighting> maps;
    std::optional<lighting::Proxy> proxy;

    LightingCache() = default;
    LightingCache(LightingCache&& other) noexcept;
    LightingCache& operator=(LightingCache&& other) noexcept;
};

struct Scene {
    std::optional<Box> bounds;       // visible objects (a built document: its box)
    std::optional<Box> mesh_bounds;  // visible mesh instances
    std::vector<SceneBatch> batches;  // metal and other batches first
    std::map<std::string, GpuMesh> meshes;
    GpuHandle states;
    GpuHandle state_texels;  // `states` as the vertex programs read it (state_texels)
    std::uint32_t state_capacity = 0;
    GpuHandle planes;  // "gem facets"
    // The facet planes fill no more than UNIFORM_PLANES entries, and the
    // buffer holds that many: it can be read as a uniform block.
    bool planes_fit = false;
    std::optional<PrimSet> curves, edges, points;
    std::uint64_t id = 0;
    std::uint32_t object_count = 0;
    std::uint32_t main_metal = 5;
    // The meshes uploaded to build this scene; the others were taken over
    // from the previous scene.
    std::uint32_t uploaded = 0;
    mutable LightingCache lighting;  // filled while drawing
};

// The per-target uniform buffers. GL binds buffers to fixed points rather
// than through bind groups, so only the scene they last served is kept.
struct Globals {
    GpuHandle frame, frame_dim, style, look;
    std::uint64_t scene_id = 0;
};

struct Target {
    Globals uniforms;
    std::uint32_t width = 1, height = 1;
    GpuHandle msaa, depth, msaa_fbo;    // 4 samples: RGBA8 colour and 32-bit float depth
    GpuHandle resolved, resolved_fbo;  // 1 sample, what read-back copies
    // The Rendered mode shades metal once per sample from attributes kept
    // per sample (two 4-sample float textures, 128 bytes a pixel, made on
    // the first such frame), unless the picture is larger than
    // DEFERRED_METAL_PIXELS or the flag is cleared; then metal is shaded
    // as it is drawn. The two give the same picture.
    bool deferred_metal = true;
    GpuHandle metal_points, metal_normals, metal_fbo;
    // With deferred metal, stones are shaded once for each surface a pixel
    // shows: they keep their attributes in the same textures and their
    // instances' values in `stone_instances` and their centres' occlusion
    // in `stone_visibility` (grown as a frame needs); the
    // surfaces to shade, each sample's surface and the surfaces' colours
    // are kept in the other three (made on the first such frame). With the
    // flag cleared, stones are shaded as they are drawn; the two give the
    // same picture.
    bool deferred_stones = true;
    GpuHandle stone_instances, stone_visibility;
    std::size_t stone_capacity = 0;  // instances the two buffers hold
    GpuHandle stone_work, stone_samples, stone_colours;
    std::size_t stone_colour_capacity = 0;  // surfaces `stone_colours` holds
};

// The largest picture (in pixels) whose metal is shaded per sample.
inline constexpr std::size_t DEFERRED_METAL_PIXELS = std::size_t(2048) * 1152;

// A mesh gets a coarse stand-in when at least this many objects show it
// and it has at least this many triangles; the stand-in merges its
// vertices on a grid of cubes COARSE_CELL times its bounding sphere's
// radius wide, and is kept only when it halves the triangles at least.
inline constexpr std::size_t COARSE_LEAST_INSTANCES = 8;
inline constexpr std::size_t COARSE_LEAST_TRIANGLES = 48;
inline constexpr double COARSE_CELL = 0.25;

// An instance whose bounding sphere a picture shows with a radius of at
// most this many pixels is drawn with its mesh's coarse stand-in: at that
// size the grid's cells are about a pixel wide, and the outline and shade
// move by less than the picture can show.
inline constexpr double COARSE_PIXELS = 1.5;

// The facet plane entries (16 bytes each) that a uniform block holds: 64 KB,
// the largest uniform block llvmpipe takes.
inline constexpr std::size_t UNIFORM_PLANES = 4096;

namespace studio {

// The baked studio environment: the prefiltered cube (7 levels) and its sampler.
struct Studio {
    GpuHandle prefiltered;
    GpuHandle sampler;
};

}  // namespace studio

// The Rendered mode's fixed resources.
struct Pbr {
    GpuHandle materials;        // "materials", 1536 bytes
    GpuHandle style;            // fixed "style" for occlusion-map passes
    GpuHandle occlusion;        // comparing sampler of the occlusion maps
    GpuHandle occlusion_plain;  // the same maps read texel by texel
    studio::Studio studio;      // baked for the first Rendered frame
};

// Half the diagonal of a box: the radius of the sphere about its middle
// that holds it.
inline double half_diagonal(const std::array<float, 3>& min, const std::array<float, 3>& max) {
    double sum = 0;
    for (int a = 0; a < 3; ++a) sum += (double(max[a]) - min[a]) * (double(max[a]) - min[a]);
    return std::sqrt(sum) / 2;
}

// The stand-in drawn for `mesh` where it is seen small (see GpuMesh::coarse):
// none for a mesh too small or unsound to spare triangles on.
std::optional<vorlik_engine::MeshData> coarse_stand_in(const vorlik_engine::MeshView& mesh);

class Renderer {
public:
    // Opens the GPU and builds the renderer; "no GPU adapter: ..." or
    // "no GPU device: ..." when there is none, a shader's log when one
    // fails to compile.
    static vorlik_engine::Result<Renderer> headless();
    // Describes the pipelines and makes the fixed buffers. Programs are
    // loaded (or compiled) and the studio environment baked when a frame
    // first needs them, or ahead through prepare; they are kept for every
    // later frame.
    static vorlik_engine::Result<Renderer> create(std::shared_ptr<Device> device);

    // Builds ahead what frames of this view draw with, so that it is
    // ready when the first frame comes: the programs of its display mode
    // and look (the Rendered mode's with per-sample shading, as pictures
    // up to DEFERRED_METAL_PIXELS have it, and its studio environment) for
    // a scene of meshes, lines and points; a shader's log when a program
    // fails. The view's camera plays no part.
    vorlik_engine::Status prepare(const RenderView& view) const;

    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;
    ~Renderer();

    // A picture size; each dimension raised to at least 1.
    vorlik_engine::Result<Target> target(std::uint32_t width, std::uint32_t height) const;

    // The resolved picture: width x height x 4 bytes, RGBA, rows from the top.
    vorlik_engine::Result<std::vector<std::uint8_t>> read_rgba(const Target& target) const;

    // What is known of a mesh ahead of its upload, worked out on other
    // threads: taken as it is rather than found again.
    struct MeshFacts {
        std::optional<bool> sound;            // gems::mesh_is_sound
        std::optional<bool> closed;           // closed_outward
        std::optional<gems::Facets> facets;   // gems::facets
    };

    // A mesh with an index past its vertices or a non-finite point is
    // refused rather than uploaded.
    vorlik_engine::Result<GpuMesh> upload_mesh(const vorlik_engine::MeshView& mesh, bool with_facets,
                                               const MeshFacts* known = nullptr) const;

    // "states": max(slots, 1) x 32 bytes.
    GpuHandle states_buffer(std::uint32_t slots) const;
    // A states buffer as the mesh vertex programs read it: a buffer texture
    // over its bytes, two RGBA32UI texels a state.
    GpuHandle state_texels(const GpuHandle& states) const;

    // None for an empty list; count = values / per_primitive.
    std::optional<PrimSet> prims(const std::vector<float>& values, std::uint32_t per_primitive) const;

    // A mesh handed to update_scene: its own copy, or a view of the arrays
    // where their holder keeps them, unchanged until update_scene returns;
    // with what is known of it already.
    class SourceMesh {
    public:
        SourceMesh(vorlik_engine::MeshData mesh) : owned_(std::move(mesh)) {}
        explicit SourceMesh(const vorlik_engine::MeshView& mesh) : viewed_(mesh) {}
        vorlik_engine::MeshView view() const { return owned_ ? vorlik_engine::MeshView(*owned_) : viewed_; }
        // Works out all update_scene asks of the mesh: whether it is sound
        // and closed, and a stone's facets.
        void learn(bool stone);

        MeshFacts known;

    private:
        std::optional<vorlik_engine::MeshData> owned_;
        vorlik_engine::MeshView viewed_;
    };

    // Builds a scene from display objects and the meshes they name, taking
    // over the previous scene's uploaded meshes, states buffer and id.
    using MeshSource = std::function<std::optional<SourceMesh>(const std::string&)>;
    Scene update_scene(std::optional<Scene> previous, const std::vector<vorlik_engine::SceneObject>& objects,
                       const MeshSource& source) const;
    // The scene of a built document: one object per batch instance.
    Scene doc_scene(const vorlik_engine::Doc& doc) const;

    // Draws one frame into the target's picture (read it with read_rgba).
    // Only the scene's occlusion-map cache changes.
    vorlik_engine::Status render(const Scene& scene, Target& target, const RenderView& view) const;

    Device& device() const { return *device_; }
    const Pipelines& pipelines() const { return *pipelines_; }
    const Pbr& pbr() const { return *pbr_; }

private:
    Renderer() = default;
    // Builds the listed pipelines' programs that are missing, and the
    // studio when asked, on this renderer's context.
    vorlik_engine::Status build(const std::vector<Pipeline*>& pipelines, bool studio) const;
    // The pipelines a frame of the view draws with (without a scene, as a
    // piece's frame would), with or without per-sample shading of metal
    // and of stones.
    std::vector<Pipeline*> frame_pipelines(const Scene* scene, const RenderView& view, bool deferred_metal,
                                           bool deferred_stones) const;

    std::shared_ptr<Device> device_;
    std::unique_ptr<Pipelines> pipelines_;
    std::unique_ptr<Pbr> pbr_;
    std::unique_ptr<std::mutex> building_;  // held while programs or the studio are built
};

}  // namespace vorlik_render
