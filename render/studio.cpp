/*
 * Draws the studio light into a cube map, filters it into a second cube with one roughness per
 * level, and can read that cube back at given directions. The bake first looks for finished texels
 * in the GPU cache under a key made of all its inputs; only on a miss does it compile the
 * programs, draw both stages and store the result. Loading and storing share one byte layout,
 * level after level with six faces each, so they have to change together. The source cube lives
 * only as long as the bake; the filtered cube and its sampler are what the caller gets.
 */
#include "render/studio.h"

#include <epoxy/gl.h>

#include <array>
#include <cstring>
#include <string>

#include "render/gpu_cache.h"
#include "render/pipelines.h"

namespace vorlik_render::studio {

using vorlik_engine::Error;
using vorlik_engine::Result;

namespace {

// Laid out as the uniform block bound at point 3: eight 4-byte values, with the two pads filling
// it to a multiple of 16. Order and types have to match what the shaders declare.
struct ParamsU {
    std::uint32_t face, level;
    float size, roughness, base_size, levels, pad0, pad1;
};
static_assert(sizeof(ParamsU) == 32);

GpuHandle cube_texture(Device& device, const char* label) {
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &t);
    // Immutable storage for all levels at once. The format takes 8 bytes a texel, which
    // level_bytes counts on.
    glTextureStorage2D(t, GLsizei(LEVELS), GL_RGBA16F, GLsizei(SIZE), GLsizei(SIZE));
    return device.wrap(GpuKind::Texture, t, label);
}

GpuHandle studio_sampler(Device& device) {
    GLuint s = 0;
    glCreateSamplers(1, &s);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Linear between levels too, so a fractional level of detail blends two roughness steps.
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0);
    // Far above the last level, 6, so the texture's own level count sets the limit.
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, 32);
    return device.wrap(GpuKind::Sampler, s, "studio");
}

// One full-screen pass per level and face into `into`, reading `from`. A
// frame being drawn when the bake runs gets its framebuffers and viewport
// back.
void run_stage(Device& device, const GpuHandle& program, const GpuHandle& into, const GpuHandle* from,
               const GpuHandle& sampler, const char* pass_label) {
    GLint draw_fbo = 0, read_fbo = 0;
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    GLuint fbo = 0, vao = 0;
    glCreateFramebuffers(1, &fbo);
    // A core profile draws nothing without a bound vertex array, even when no attribute is read.
    glCreateVertexArrays(1, &vao);
    glUseProgram(program->name());
    glBindVertexArray(vao);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // The mask applies to the clear as well as the draw, so one left over from other drawing would
    // keep channels from being written.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (from) {
        glBindTextureUnit(0, (*from)->name());
        glBindSampler(0, sampler->name());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (std::uint32_t level = 0; level < LEVELS; ++level)
        for (std::uint32_t face = 0; face < 6; ++face) {
            // Halves at each level: 512, 256, 128, 64, 32, 16, 8.
            const std::uint32_t size = SIZE >> level;
            // Roughness runs from 0 at level 0 to 1 at level 6. The 6 is LEVELS - 1 and has to
            // follow it if the level count changes.
            const ParamsU params{face, level, float(size), float(level) / 6.f, float(SIZE), float(LEVELS), 0, 0};
            // Each pass has its own buffer, so the next pass's values cannot overwrite those a
            // queued draw has yet to read.
            const GpuHandle buffer = device.buffer("studio params", &params, sizeof params, false);
            glBindBufferBase(GL_UNIFORM_BUFFER, 3, buffer->name());
            // A cube's faces count as layers 0 to 5 here, in the order +X, -X, +Y, -Y, +Z, -Z.
            glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0, into->name(), GLint(level), GLint(face));
            glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, pass_label);
            glViewport(0, 0, GLsizei(size), GLsizei(size));
            const float clear[4] = {0, 0, 0, 1};
            glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
            // No vertex buffer is bound: the vertex shader has to make the three corners itself.
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glPopDebugGroup();
        }
    // Binding to GL_FRAMEBUFFER replaced both targets, and the two may have differed, so each is
    // put back by itself.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
    glBindTextureUnit(0, 0);
    // A sampler object overrides the settings of whichever texture is on the unit, so leaving it
    // bound would affect later users of unit 0.
    glBindSampler(0, 0);
}

// Bytes of one level of a baked cube, its six faces in order: RGBA half
// floats, as the cube is stored.
std::size_t level_bytes(std::uint32_t level) {
    const std::size_t size = SIZE >> level;
    // Six faces of four 2-byte halves a texel: level 0 is 512 x 512 x 48 = 12582912 bytes, level 6
    // is 8 x 8 x 48 = 3072.
    return size * size * 6 * 8;
}

// Bytes of every level of a baked cube, one level after another.
std::size_t cube_bytes() {
    std::size_t total = 0;
    for (std::uint32_t level = 0; level < LEVELS; ++level) total += level_bytes(level);
    return total;
}

// Fills the cube from an entry of the GPU cache: false, the cube untouched,
// when there is no sound entry of the right size.
bool load_baked(Device& device, const GpuHandle& cube, const std::string& key) {
    const auto bytes = gpu_cache::load(key);
    if (!bytes || bytes->size() != cube_bytes()) return false;
    // With an unpack buffer bound, the pointer passed below would be read as an offset into it.
    // The settings after it describe tightly packed rows; 8-byte texels need no padding at an
    // alignment of 4.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    std::size_t at = 0;
    for (std::uint32_t level = 0; level < LEVELS; ++level) {
        const GLsizei size = GLsizei(SIZE >> level);
        glTextureSubImage3D(cube->name(), GLint(level), 0, 0, 0, size, size, 6, GL_RGBA, GL_HALF_FLOAT,
                            bytes->data() + at);
        at += level_bytes(level);
    }
    // A GL error also gives false after some levels may have been filled; the bake then draws
    // every level anew over them.
    return bool(device.check("loading the cached studio"));
}

// Stores the baked cube's texels under the key.
void keep_baked(const GpuHandle& cube, const std::string& key) {
    std::vector<std::uint8_t> bytes(cube_bytes());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    std::size_t at = 0;
    for (std::uint32_t level = 0; level < LEVELS; ++level) {
        const std::size_t bytes_here = level_bytes(level);
        // The size passed bounds what GL may write, and the call returns all six faces of the
        // level together.
        glGetTextureImage(cube->name(), GLint(level), GL_RGBA, GL_HALF_FLOAT, GLsizei(bytes_here), bytes.data() + at);
        at += bytes_here;
    }
    // A failed read-back is only not cached; the baked cube itself is still used.
    if (glGetError() != GL_NO_ERROR) return;
    gpu_cache::store(key, bytes);
}

}  // namespace

Result<Studio> bake(Device& device) {
    device.make_current();
    const std::string vs = glsl({"fullscreen_vs.glsl"});
    const std::string env_fs = glsl({"studio_common.glsl", "env_fs.glsl"});
    const std::string prefilter_fs = glsl({"studio_common.glsl", "prefilter_fs.glsl"});
    Studio s;
    s.prefiltered = cube_texture(device, "studio prefiltered");
    s.sampler = studio_sampler(device);
    // The bake is the slowest part of starting a renderer on a software
    // GPU; its result depends only on the driver and these programs.
    const std::string key = gpu_cache::key(
        {"studio", device.driver(), vs, env_fs, prefilter_fs, std::to_string(SIZE), std::to_string(LEVELS)});
    // A hit returns before either fragment program is compiled.
    if (load_baked(device, s.prefiltered, key)) return s;
    auto env = compile_program(device, "env_fs", vs, env_fs);
    if (!env) return env.error();
    auto prefilter = compile_program(device, "prefilter_fs", vs, prefilter_fs);
    if (!prefilter) return prefilter.error();
    const GpuHandle source = cube_texture(device, "studio source");
    run_stage(device, env.value(), source, nullptr, s.sampler, "studio source");
    // Has to follow the source stage, since it samples the cube that stage fills.
    run_stage(device, prefilter.value(), s.prefiltered, &source, s.sampler, "studio prefilter");
    device.finish();
    // Checked before storing, so a bake that raised an error returns here and is not cached.
    if (auto st = device.check("the studio bake"); !st) return st.error();
    keep_baked(s.prefiltered, key);
    return s;
}

Result<std::vector<std::array<float, 3>>> sample(Device& device, const Studio& studio,
                                                 const std::vector<std::array<float, 3>>& dirs, float lod) {
    device.make_current();
    static const char* SOURCE = R"(
layout(local_size_x = 1) in;
layout(binding = 0) uniform samplerCube env_map;
layout(std430, binding = 0) buffer Dirs { vec4 dirs[]; };
uniform float lod;
void main() {
    uint i = gl_GlobalInvocationID.x;
    dirs[i] = vec4(textureLod(env_map, dirs[i].xyz, lod).rgb, 1.0);
}
)";
    auto program = compile_compute(device, "studio sample", "#version 450 core\n" + std::string(SOURCE));
    if (!program) return program.error();
    std::vector<float> data;
    // A std430 array of vec4 steps by 16 bytes, so each direction takes a fourth float; the shader
    // writes the colour over the direction in place.
    for (const auto& d : dirs) data.insert(data.end(), {d[0], d[1], d[2], 0});
    // A buffer of zero bytes is an error in GL, so no directions gives an empty result before one
    // is made.
    if (data.empty()) return std::vector<std::array<float, 3>>{};
    GLuint buf = 0;
    glCreateBuffers(1, &buf);
    glNamedBufferStorage(buf, GLsizeiptr(data.size() * 4), data.data(), GL_DYNAMIC_STORAGE_BIT);
    glUseProgram(program.value()->name());
    glUniform1f(glGetUniformLocation(program.value()->name(), "lod"), lod);
    glBindTextureUnit(0, studio.prefiltered->name());
    glBindSampler(0, studio.sampler->name());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buf);
    // The local size is 1, so one group handles one direction.
    glDispatchCompute(GLuint(dirs.size()), 1, 1);
    // Makes the shader's writes visible to the read-back below; without it the old directions
    // could come back.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glGetNamedBufferSubData(buf, 0, GLsizeiptr(data.size() * 4), data.data());
    glDeleteBuffers(1, &buf);
    if (auto st = device.check("sampling the studio"); !st) return st.error();
    std::vector<std::array<float, 3>> out;
    for (std::size_t i = 0; i < dirs.size(); ++i) out.push_back({data[i * 4], data[i * 4 + 1], data[i * 4 + 2]});
    return out;
}

}  // namespace vorlik_render::studio
