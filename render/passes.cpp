/*
 * Puts a target's buffers and textures at fixed binding points, opens drawing into its
 * multisampled framebuffer and turns the samples into a picture. Bindings belong to the GL context
 * and stay until replaced, so steps that share a unit depend on their order. bind_lighting and
 * resolve both use texture unit 0, so a lit draw after a resolve needs the lighting bound again.
 * begin_pass leaves its framebuffer bound for the draws that follow, and resolve unbinds it.
 */
#include "render/passes.h"

#include <epoxy/gl.h>

namespace vorlik_render {

void bind_globals(const Target& target, const GpuHandle& states, const GpuHandle& state_texels, bool dim) {
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, (dim ? target.uniforms.frame_dim : target.uniforms.frame)->name());
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, target.uniforms.style->name());
    // A null handle leaves whatever was bound there before.
    if (states) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, states->name());
    if (state_texels) glBindTextureUnit(5, state_texels->name());
}

void bind_lighting(const Renderer& renderer, const Target& target, const GpuHandle& maps, const GpuHandle& shadow,
                   const GpuHandle& planes) {
    const Pbr& pbr = renderer.pbr();
    glBindTextureUnit(0, pbr.studio.prefiltered->name());
    glBindSampler(0, pbr.studio.sampler->name());
    // One texture sits on two units because a sampler object overrides the texture's own settings,
    // so each unit reads it differently.
    if (maps) {
        glBindTextureUnit(1, maps->name());
        glBindSampler(1, pbr.occlusion->name());
        glBindTextureUnit(2, maps->name());
        glBindSampler(2, pbr.occlusion_plain->name());
    }
    // Each at both places: as a storage buffer and as a uniform block
    // (see rendered_common.glsl).
    if (shadow) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, shadow->name());
        glBindBufferBase(GL_UNIFORM_BUFFER, 5, shadow->name());
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, pbr.materials->name());
    glBindBufferBase(GL_UNIFORM_BUFFER, 6, pbr.materials->name());
    if (planes) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, planes->name());
        // Read as a uniform block where the scene's planes fit one.
        GLint64 size = 0;
        glGetNamedBufferParameteri64v(planes->name(), GL_BUFFER_SIZE, &size);
        // A buffer behind a uniform block must be at least as large as the block, so a smaller one
        // stays unbound here.
        if (std::size_t(size) >= UNIFORM_PLANES * 16) glBindBufferBase(GL_UNIFORM_BUFFER, 7, planes->name());
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, 2, target.uniforms.look->name());
}

void begin_pass(const Target& target, const std::array<float, 4>& clear) {
    const GLuint fbo = target.msaa_fbo->name();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, GLsizei(target.width), GLsizei(target.height));
    // Clears obey the write masks, and the last pipeline used may have switched them off.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear.data());
    const float one = 1.0f;
    glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &one);
}

void resolve(const Pipelines& pipelines, const Target& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
    glUseProgram(pipelines.resolve.program->name());
    glBindTextureUnit(0, target.msaa->name());
    glBindImageTexture(0, target.resolved->name(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    constexpr std::uint32_t GROUP = 8;  // the program's work group, each way
    // Rounds up so the edges are covered: 1001 pixels give 126 groups, and writes past the edge
    // are dropped.
    glDispatchCompute((target.width + GROUP - 1) / GROUP, (target.height + GROUP - 1) / GROUP, 1);
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    glFlush();
}

void write_buffer(const GpuHandle& buffer, const void* bytes, std::size_t size) {
    // The buffer must already hold at least `size` bytes, or GL raises an error and writes
    // nothing.
    glNamedBufferSubData(buffer->name(), 0, GLsizeiptr(size), bytes);
}

}  // namespace vorlik_render
