/*
 * Describes pipelines as data, compiles their programs on demand and sets their GL state for
 * drawing. make_pipelines fills in the state and a function that yields the sources,
 * build_pipelines runs that function and compiles, use_pipeline applies the result and draw_mesh
 * attaches buffers and draws. The order matters: use_pipeline reads the program's handle, so the
 * pipeline must be built first, and draw_mesh draws with whatever program and state are current.
 */
#include "render/pipelines.h"

#include <epoxy/gl.h>

#include "render/renderer.h"
#include "render/shader_sources.h"

namespace vorlik_render {

using vorlik_engine::Result;

// GLSL wants the version line first, so the defines follow it, and they must bring their own line
// ends. Files are joined in the order given, so one that declares something goes before those that
// use it. The newline after each keeps its last line from running into the next file.
std::string glsl(std::initializer_list<const char*> files, const std::string& defines) {
    std::string out = "#version 450 core\n" + defines;
    for (const char* f : files) {
        out += shader_source(f);
        out += '\n';
    }
    return out;
}

namespace {

}  // namespace

// Sets formats only; draw_mesh attaches the buffers. Binding 0 feeds the positions, 1 the normals
// and 2 the instance values. The caller owns the returned name.
std::uint32_t make_mesh_inputs() {
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    const auto float_attr = [&](GLuint loc, GLint n, GLuint offset, GLuint binding) {
        glEnableVertexArrayAttrib(vao, loc);
        glVertexArrayAttribFormat(vao, loc, n, GL_FLOAT, GL_FALSE, offset);
        glVertexArrayAttribBinding(vao, loc, binding);
    };
    const auto uint_attr = [&](GLuint loc, GLint n, GLuint offset) {
        glEnableVertexArrayAttrib(vao, loc);
        glVertexArrayAttribIFormat(vao, loc, n, GL_UNSIGNED_INT, offset);
        glVertexArrayAttribBinding(vao, loc, 2);
    };
    float_attr(0, 3, 0, 0);
    float_attr(1, 3, 0, 1);
    // An instance takes 112 bytes, the stride draw_mesh gives binding 2. Locations 2 to 5 read
    // four floats each at bytes 0, 16, 32 and 48, location 6 reads four at 64, and the integers
    // start at 80 and 96. Bytes 88 to 95 feed no attribute. A change to the layout must be made
    // here, in draw_mesh and in the shaders together.
    for (GLuint i = 0; i < 4; ++i) float_attr(2 + i, 4, 16 * i, 2);
    float_attr(6, 4, 64, 2);
    uint_attr(7, 2, 80);
    uint_attr(8, 4, 96);
    // Binding 2 steps once per instance; without the divisor it would step with every vertex.
    glVertexArrayBindingDivisor(vao, 2, 1);
    return vao;
}

Result<Pipelines> make_pipelines(Device& device) {
    device.make_current();
    Pipelines all;
    using Sources = std::array<std::string, 2>;
    using D = DepthCompare;
    // One row of the table below. `out` points into the local `all`, so rows are of use only until
    // this function returns.
    struct Spec {
        Pipeline* out;
        const char* label;
        std::function<Sources()> sources;
        bool mesh;
        Blend blend;
        bool depth_write;
        D compare;
    };
    // The stage sources; the shared parts' file names.
    static constexpr const char* VC = "viewport_common.glsl";
    static constexpr const char* RC = "rendered_common.glsl";
    static constexpr const char* MS = "metal_shading.glsl";
    static constexpr const char* FN = "facing_normal.glsl";
    static constexpr const char* GN = "gem_normal.glsl";
    static constexpr const char* GS = "gem_shading.glsl";
    static constexpr const char* SB = "stone_block.glsl";
    // Static because the source functions run after this function has returned and use these
    // without capturing them. Each ends its line, so they can be added together.
    static const std::string MIRROR = "#define MIRROR 1\n", EACH = "#define EACH_SAMPLE 1\n",
                             STONES = "#define STONE_POINTS 1\n", UNIFORMS = "#define LIGHTING_UNIFORMS 1\n";
    const auto line_vs = [] { return glsl({VC, "line_vs.glsl"}); };
    const auto flat_fs = [] { return glsl({"flat_fs.glsl"}); };
    static constexpr const char* ST = "state_texels.glsl";
    const auto pbr_vs = [] { return glsl({VC, ST, RC, "pbr_vs.glsl"}); };
    const auto mirror_vs = [] { return glsl({VC, ST, RC, "pbr_vs.glsl"}, MIRROR); };
    const auto fullscreen_vs = [] { return glsl({"fullscreen_vs.glsl"}); };
    // The stone shading, with the facet planes read as `planes` defines.
    const auto stone_shading = [](const std::string& planes) {
        // Both stone shading programs share these files. With `planes` empty, PLANES_UNIFORM stays
        // undefined, which makes the wide form.
        return glsl({VC, RC, SB, "stone_work.glsl", GS, "stone_shade_cs.glsl"},
                    "#define STONE_VISIBILITY 1\n" + planes + UNIFORMS);
    };
    // The depth settings go in pairs. A first pass writes depth, mostly with Less; the shading
    // pass after it uses LessEqual, since Less would reject fragments at the very depth just
    // stored. Fullscreen passes neither test against depth nor write it. Source functions capture
    // by value because the pipelines keep them.
    const Spec specs[] = {
        {&all.mesh_opaque, "mesh opaque", [] { return Sources{glsl({VC, ST, "mesh_vs.glsl"}), glsl({VC, "mesh_fs.glsl"})}; },
         true, Blend::None, true, D::Less},
        {&all.mesh_blend, "mesh blend", [] { return Sources{glsl({VC, ST, "mesh_vs.glsl"}), glsl({VC, "mesh_fs.glsl"})}; },
         true, Blend::Alpha, false, D::LessEqual},
        {&all.lines, "lines", [=] { return Sources{line_vs(), flat_fs()}; }, false, Blend::Alpha, false, D::LessEqual},
        {&all.lines_front, "lines front", [=] { return Sources{line_vs(), flat_fs()}; }, false, Blend::Alpha, false,
         D::Always},
        {&all.points, "points", [=] { return Sources{glsl({VC, "point_vs.glsl"}), flat_fs()}; }, false, Blend::Alpha,
         false, D::Always},
        {&all.rendered_metal, "rendered metal",
         [=] { return Sources{pbr_vs(), glsl({VC, RC, "pbr_in.glsl", MS, FN, "pbr_fs.glsl"})}; }, true, Blend::None,
         false, D::LessEqual},
        {&all.rendered_gems, "rendered gems",
         [=] { return Sources{pbr_vs(), glsl({VC, RC, "pbr_in.glsl", GN, GS, "gem_fs.glsl"})}; }, true, Blend::None,
         false, D::LessEqual},
        {&all.depth_metal, "metal depth",
         [=] { return Sources{pbr_vs(), glsl({VC, RC, "pbr_in.glsl", "depth_fs.glsl"})}; }, true, Blend::None, true,
         D::Less},
        {&all.depth_gems, "stone depth",
         [=] { return Sources{pbr_vs(), glsl({VC, RC, "pbr_in.glsl", "gem_depth_fs.glsl"})}; }, true, Blend::None,
         true, D::Less},
        {&all.metal_points, "metal points",
         [=] { return Sources{pbr_vs(), glsl({VC, RC, "pbr_in.glsl", FN, "metal_gbuffer_fs.glsl"})}; }, true,
         Blend::None, true, D::Less},
        // Less or equal: where a stone ties with metal or another stone, the
        // stone drawn last is seen, as when stones are shaded as drawn.
        {&all.stone_points, "stone points",
         [] {
             // The stone block comes before the vertex program here, and STONE_POINTS sets this
             // build of pbr_vs.glsl apart from the plain one.
             return Sources{glsl({VC, ST, RC, SB, "pbr_vs.glsl"}, STONES),
                            glsl({VC, RC, "pbr_in.glsl", GN, "gem_points_fs.glsl"})};
         },
         true, Blend::None, true, D::LessEqual},
        {&all.stone_samples, "stone samples",
         [=] { return Sources{fullscreen_vs(), glsl({VC, "stone_work.glsl", "stone_samples_fs.glsl"})}; }, false,
         Blend::None, false, D::Always},
        {&all.metal_deferred, "deferred metal",
         [=] { return Sources{fullscreen_vs(), glsl({VC, RC, MS, "metal_deferred_fs.glsl"}, UNIFORMS)}; }, false,
         Blend::None, false, D::Always},
        {&all.metal_deferred_samples, "deferred metal samples",
         [=] { return Sources{fullscreen_vs(), glsl({VC, RC, MS, "metal_deferred_fs.glsl"}, EACH + UNIFORMS)}; },
         false, Blend::None, false, D::Always},
        {&all.mirror_depth, "mirror depth",
         [=] { return Sources{mirror_vs(), glsl({VC, RC, "pbr_in.glsl", "depth_fs.glsl"}, MIRROR)}; }, true,
         Blend::None, true, D::Less},
        {&all.mirror_points, "mirror points",
         [=] { return Sources{mirror_vs(), glsl({VC, RC, "pbr_in.glsl", FN, "metal_gbuffer_fs.glsl"}, MIRROR)}; },
         true, Blend::None, true, D::Less},
        {&all.floor_reflection, "floor reflection",
         [=] { return Sources{mirror_vs(), glsl({VC, RC, "pbr_in.glsl", MS, FN, "pbr_fs.glsl"}, MIRROR)}; }, true,
         Blend::Premultiplied, true, D::LessEqual},
        {&all.mirror_deferred, "deferred mirror",
         [=] { return Sources{fullscreen_vs(), glsl({VC, RC, MS, "metal_deferred_fs.glsl"}, MIRROR + UNIFORMS)}; },
         false, Blend::Premultiplied, false, D::Always},
        {&all.mirror_deferred_samples, "deferred mirror samples",
         [=] {
             // The same shading source serves four pipelines, told apart by MIRROR and EACH_SAMPLE
             // alone, so an edit to it reaches all four.
             return Sources{fullscreen_vs(), glsl({VC, RC, MS, "metal_deferred_fs.glsl"}, MIRROR + EACH + UNIFORMS)};
         },
         false, Blend::Premultiplied, false, D::Always},
        {&all.ground, "ground",
         [] { return Sources{glsl({VC, RC, "ground_vs.glsl"}), glsl({VC, RC, "ground_fs.glsl"})}; }, false,
         Blend::Premultiplied, false, D::LessEqual},
        {&all.background, "background", [=] { return Sources{fullscreen_vs(), glsl({VC, RC, "bg_fs.glsl"})}; }, false,
         Blend::None, false, D::Always},
        {&all.occlusion_maps, "occlusion maps", [] { return Sources{glsl({VC, ST, "shadow_vs.glsl"}), ""}; }, true,
         Blend::None, true, D::Less},
    };
    for (const Spec& s : specs) {
        Pipeline& p = *s.out;
        p.label = s.label;
        p.sources = s.sources;
        p.mesh_vertices = s.mesh;
        p.blend = s.blend;
        p.depth_write = s.depth_write;
        p.compare = s.compare;
        // The occlusion maps have no fragment stage, so there is no colour to write. The other
        // depth-only pipelines are switched off after the tables.
        p.colour = s.out != &all.occlusion_maps;
    }
    const struct {
        Pipeline* out;
        const char* label;
        std::function<std::string()> text;
    } computes[] = {
        {&all.stone_items, "stone items", [] { return glsl({VC, "stone_work.glsl", "stone_items_cs.glsl"}); }},
        {&all.stone_visibility, "stone visibility",
         [] { return glsl({VC, RC, SB, "stone_visibility_cs.glsl"}, UNIFORMS); }},
        {&all.stone_shading, "stone shading",
         [=] { return stone_shading("#define PLANES_UNIFORM " + std::to_string(UNIFORM_PLANES) + "\n"); }},
        {&all.stone_shading_wide, "stone shading, wide", [=] { return stone_shading(""); }},
        {&all.resolve, "resolve", [] { return glsl({"resolve_cs.glsl"}); }},
    };
    for (const auto& c : computes) {
        c.out->label = c.label;
        c.out->compute = true;
        // Copies the function out of the row, as the table is gone by the time the sources are
        // asked for.
        c.out->sources = [text = c.text] { return Sources{text(), ""}; };
    }
    all.occlusion_maps.slope_bias = 1.0f;
    all.depth_metal.colour = false;
    all.depth_gems.colour = false;
    all.mirror_depth.colour = false;
    all.mesh_inputs = device.wrap(GpuKind::VertexArray, make_mesh_inputs(), "mesh set");
    GLuint empty = 0;
    // The core profile refuses draws with no vertex array bound, even when the shader builds its
    // vertices from the index alone.
    glCreateVertexArrays(1, &empty);
    all.no_inputs = device.wrap(GpuKind::VertexArray, empty, "no inputs");
    if (auto st = device.check("pipeline creation"); !st) return st.error();
    return all;
}

// Null entries and pipelines already built are skipped, so a list may repeat one. The first
// failure stops the loop; programs built before it are kept, and a later call goes on with the
// rest.
vorlik_engine::Status build_pipelines(Device& device, const std::vector<Pipeline*>& pipelines) {
    for (Pipeline* p : pipelines) {
        if (!p || p->program) continue;
        const std::array<std::string, 2> text = p->sources();
        auto program = p->compute ? compile_compute(device, p->label, text[0])
                                  : compile_program(device, p->label, text[0], text[1]);
        if (!program) return program.error();
        p->program = std::move(program.value());
    }
    return {};
}

// Picks the vertex array from mesh_vertices and leaves the rest to the other overload.
void use_pipeline(const Pipelines& all, const Pipeline& p) {
    use_pipeline(all, p, p.mesh_vertices ? all.mesh_inputs->name() : all.no_inputs->name());
}

// GL state carries over from one draw to the next, so every setting a pipeline may vary is written
// each time, also when it is off. That lets pipelines follow one another in any order.
void use_pipeline(const Pipelines&, const Pipeline& p, std::uint32_t vertex_array) {
    glUseProgram(p.program->name());
    glBindVertexArray(vertex_array);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_MULTISAMPLE);
    switch (p.blend) {
        case Blend::None: glDisable(GL_BLEND); break;
        case Blend::Alpha:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // Alpha has its own factors so that coverage builds up. Half over half gives 0.5 + 0.5
            // * 0.5 = 0.75; weighting the source alpha by itself would give only 0.5.
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case Blend::Premultiplied:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // The colour already carries its alpha, so it is added unscaled. White at half alpha
            // arrives as 0.5 and stays 0.5 over black, where the Alpha factors would halve it
            // again to 0.25.
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
    }
    // Stays on even for Always, since GL writes no depth while the test is disabled, whatever the
    // mask says.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(p.depth_write ? GL_TRUE : GL_FALSE);
    glDepthFunc(p.compare == DepthCompare::Less ? GL_LESS
                : p.compare == DepthCompare::LessEqual ? GL_LEQUAL
                                                       : GL_ALWAYS);
    if (p.slope_bias != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // The factor scales with the surface's depth slope: at 1, a surface whose depth changes by
        // 0.01 per pixel is pushed back by 0.01, and one facing the view squarely not at all. This
        // keeps steep surfaces from shadowing themselves.
        glPolygonOffset(p.slope_bias, 0);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // The mask outlasts this pipeline and also limits clears, which is why begin_pass opens it
    // again.
    glColorMask(p.colour, p.colour, p.colour, p.colour);
}

void draw_mesh(const Pipelines& all, const GpuMesh& mesh, const GpuHandle& instances, std::uint32_t count) {
    draw_mesh(all.mesh_inputs->name(), mesh, instances, count);
}

// Attaches the buffers to `vao`, but the draw reads the vertex array that is bound, so
// use_pipeline must have bound the same one. The attachments stay until the next call replaces
// them.
void draw_mesh(std::uint32_t vao, const GpuMesh& mesh, const GpuHandle& instances, std::uint32_t count) {
    // Positions and normals are packed as three floats, 12 bytes a vertex, in separate buffers.
    glVertexArrayVertexBuffer(vao, 0, mesh.positions->name(), 0, 12);
    glVertexArrayVertexBuffer(vao, 1, mesh.normals->name(), 0, 12);
    glVertexArrayVertexBuffer(vao, 2, instances->name(), 0, 112);
    glVertexArrayElementBuffer(vao, mesh.indices->name());
    // The null pointer is an offset of zero into the element buffer attached above. A count of
    // zero draws nothing.
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(mesh.index_count), GL_UNSIGNED_INT, nullptr, GLsizei(count));
}

}  // namespace vorlik_render
