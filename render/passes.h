// The steps every frame shares: binding a target's globals, opening its
// multisampled pass, and resolving it into the picture read back.
#pragma once

#include <array>

#include "render/pipelines.h"
#include "render/renderer.h"

namespace vorlik_render {

// Binds the frame (or the faint "frame dim"), style and states blocks, and
// the states' texels (Renderer::state_texels) for the mesh vertex programs.
void bind_globals(const Target& target, const GpuHandle& states, const GpuHandle& state_texels, bool dim);

// Binds the Rendered mode's lighting inputs and the target's look block.
void bind_lighting(const Renderer& renderer, const Target& target, const GpuHandle& maps, const GpuHandle& shadow,
                   const GpuHandle& planes);

// Draws into the target's multisampled buffers, cleared to `clear` and depth 1.
void begin_pass(const Target& target, const std::array<float, 4>& clear);

// Averages the 4 samples into the picture (the pipelines' resolve program,
// built) and submits the work. A compute program rather than a blit: the
// driver compiles its blit's shaders anew in every process, which cost a
// still more than the resolve itself.
void resolve(const Pipelines& pipelines, const Target& target);

// Writes bytes into a dynamic buffer from its start.
void write_buffer(const GpuHandle& buffer, const void* bytes, std::size_t size);

}  // namespace vorlik_render
