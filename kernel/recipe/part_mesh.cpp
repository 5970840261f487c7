/*
 * Resolves a part key to a mesh, stored or revolved from its profile; an unknown key gives an
 * empty one.
 */
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/solid_builders.h"

namespace gw {

Mesh BuildCtx::partMesh(const std::string& key, int segments) const {
    // A stored mesh wins over a profile and ignores `segments`.
    if (auto it = partMeshes.find(key); it != partMeshes.end()) return it->second;
    if (auto it = profiles.find(key); it != profiles.end()) return revolveMesh(it->second, segments);
    return {};
}

}  // namespace gw
