/*
 * Turns a finished mesh into a metal body, which is still added when no brep comes of it.
 */
#include "kernel/recipe/mesh_body.h"

#include <utility>

#include "kernel/recipe/solid_builders.h"

namespace gw {

void addMeshBody(BuildCtx& ctx, const std::string& name, int part, Mesh mesh) {
    MetalBody body;
    body.name = name;
    body.op = ctx.currentOp;
    body.part = part;
    // Must run before the move below, which empties `mesh`; a null brep leaves `breps` empty.
    if (std::shared_ptr<Brep> brep = meshToBrep(mesh)) body.breps.push_back(std::move(brep));
    body.mesh = std::move(mesh);
    ctx.bodies.push_back(std::move(body));
}

}  // namespace gw
