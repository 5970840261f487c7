// The recipe op `tier`: a flat outline extruded into a slab of metal on the
// z = 0 plane or stacked on an earlier tier, optionally hollowed from the
// back, bordered by a rim, cut by a recess or raised on posts as a casting
// part of its own. It leaves named faces (top, pave, recess, bottom) and
// wall loops on its entity for the ops that set stones on it.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region.h"

namespace gw {

bool opTier(BuildCtx& ctx, Params& params, Entity& entity);

// Where the posts under a raised tier stand. `given` is the op's `posts`
// value (null when it gave none): a non-empty array is taken as it is, each
// [x, y] of two numbers a post and anything else skipped; otherwise the posts
// are spread over each island of the outline by farthest-point sampling of a
// 0.2 mm raster of the island shrunk by radius + 0.6 (or + 0.2 when that
// leaves nothing): one post below 20 mm², else area / 45 of them, 2 to 10.
std::vector<Point2> tierPostPositions(const Region& outline, double radius,
                                      const nlohmann::json* given);

}  // namespace gw
