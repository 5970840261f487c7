// The gallery op: a flat back plate for a hollow tier, pierced with a
// regular pattern of hexagonal (honeycomb) or round cells, so that it closes
// the back, saves metal and lets light through the piece. The plate takes
// the tier's outline at its back or, at a given height on a tier with a
// mesh, the outline of the tier's metal there.
#pragma once

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"

namespace gw {

// Most cell centres the grid over one outline may hold; a smaller cell over
// a bigger outline is refused before any cell is cut.
inline constexpr double kMaxGalleryCells = 200000;

// True when the plate was added (warnings included); false after an error,
// with nothing added to the build.
bool opGallery(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
