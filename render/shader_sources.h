// The GLSL files of render/shaders, compiled into the program.
#pragma once

#include <string_view>

namespace vorlik_render {

// The text of one shader file by its file name; empty for an unknown name.
std::string_view shader_source(std::string_view name);

}  // namespace vorlik_render
