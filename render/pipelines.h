// The programs and fixed-function state of every pipeline the renderer
// draws with. GL has no pipeline objects: a pipeline is a program plus the
// blend, depth and vertex-input state set before its draws.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/result.h"
#include "render/gpu_device.h"

namespace vorlik_render {

struct GpuMesh;

enum class Blend : std::uint8_t { None, Alpha, Premultiplied };
enum class DepthCompare : std::uint8_t { Less, LessEqual, Always };

struct Pipeline {
    std::string label;
    // Made when a frame first draws with it (build_pipelines), then kept.
    GpuHandle program;
    bool mesh_vertices = false;  // positions, normals and instances; else the vertex index only
    Blend blend = Blend::None;
    bool depth_write = false;
    DepthCompare compare = DepthCompare::Always;
    float slope_bias = 0;  // occlusion maps only
    bool colour = true;    // false: depth only
    // The program's stage sources, put together only when it is built:
    // vertex and fragment (empty for a depth-only program), or a compute
    // program's one stage first and the second empty.
    std::function<std::array<std::string, 2>()> sources;
    bool compute = false;
};

struct Pipelines {
    Pipeline mesh_opaque, mesh_blend, lines, lines_front, points;
    // The Rendered mode draws the piece's depth first and then shades it
    // where the depth is equal. Metal either keeps its attributes per
    // sample in that first pass (metal points) and is shaded once per
    // sample afterwards (deferred metal), or has a depth-only first pass
    // (metal depth) and is shaded as it is drawn (rendered metal).
    Pipeline rendered_metal, rendered_gems, depth_metal, depth_gems, metal_points, metal_deferred,
        metal_deferred_samples;
    // Stones beside deferred metal: their attributes per sample and their
    // instances' values (stone points); then the surfaces seen listed
    // (stone items, a compute program), each stone's occlusion found once
    // (stone visibility, likewise), each surface shaded once (stone
    // shading) and its colour given to its samples (stone samples).
    Pipeline stone_points, stone_samples;
    // Compute; the stone shading reads the facet planes as a uniform block,
    // its wide form (for scenes whose planes do not fit one) as a storage
    // buffer.
    Pipeline stone_items, stone_visibility, stone_shading, stone_shading_wide;
    // The floor's mirror image likewise: its depth first (mirror depth or
    // mirror points), then its shading (floor reflection or deferred mirror).
    Pipeline mirror_depth, mirror_points, floor_reflection, mirror_deferred, mirror_deferred_samples;
    Pipeline ground, background, occlusion_maps;
    // Compute: the picture's samples averaged into its resolved copy.
    Pipeline resolve;
    GpuHandle mesh_inputs;  // vertex array with the mesh set's formats
    GpuHandle no_inputs;    // empty vertex array for index-built vertices
};

// The GLSL text of one stage: the version line, defines, then the named
// files of render/shaders in order.
std::string glsl(std::initializer_list<const char*> files, const std::string& defines = {});

// Every pipeline described, none of their programs built yet: a picture
// loads (or compiles) only the programs it draws with.
vorlik_engine::Result<Pipelines> make_pipelines(Device& device);

// Builds the programs of the listed pipelines that have none yet, on the
// device's context; a shader's log when one fails. Not for two threads at
// once on one set of pipelines.
vorlik_engine::Status build_pipelines(Device& device, const std::vector<Pipeline*>& pipelines);

// Sets the pipeline's program, blend and depth state and vertex array.
void use_pipeline(const Pipelines& all, const Pipeline& p);
// The same with the given vertex array in place of the pipeline's own.
void use_pipeline(const Pipelines& all, const Pipeline& p, std::uint32_t vertex_array);

// A new vertex array with the mesh set's formats, on the current context.
// Contexts never share vertex arrays: a helper context draws meshes
// through one of its own and deletes it there.
std::uint32_t make_mesh_inputs();

// Binds a mesh's buffers and an instance buffer to the mesh vertex array
// and draws all its indices for `instances` instances.
void draw_mesh(const Pipelines& all, const GpuMesh& mesh, const GpuHandle& instances, std::uint32_t count);
// The same through a vertex array made by make_mesh_inputs.
void draw_mesh(std::uint32_t vertex_array, const GpuMesh& mesh, const GpuHandle& instances, std::uint32_t count);

}  // namespace vorlik_render
