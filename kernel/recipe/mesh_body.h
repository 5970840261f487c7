// Metal bodies made straight from meshes (pave bands, halos).
#pragma once

#include <string>

#include "kernel/geometry/mesh.h"
#include "kernel/recipe/build_ctx.h"

namespace gw {

// Appends to ctx.bodies a metal body of the mesh (moved in), named `name`,
// of casting part `part` and the running op, with the mesh's one-face-per-
// triangle brep when one can be made.
void addMeshBody(BuildCtx& ctx, const std::string& name, int part, Mesh mesh);

}  // namespace gw
