// The recipe op `tier`: a flat outline extruded into a slab of metal on the
// z = 0 plane or stacked on an earlier tier, optionally hollowed from the
// back, bordered by a rim, cut by a recess or raised on posts as a casting
// part of its own. It leaves named faces (top, pave, recess, bottom) and
// wall loops on its entity for the ops that set stones on it.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region.h"

namespace gw {

bool opTier(BuildCtx& ctx, Params& params, Entity& entity);

// What the conform step of a ring head sees of its tier, and what it hands
// back: the body it cuts, the shank's casting part, the base under the
// faces, and the shank and radius the wall loops carry.
struct ConformTier {
    const Region* outline = nullptr;
    double z0 = 0, z1 = 0;
    bool hollow = false;  // the op gave `hollow`
    double wall = 0, hollowTop = 0;
    MetalBody* body = nullptr;
    int part = 0;
    double base = 0;
    std::shared_ptr<Shank> shank;
    double radius = 0;
};

// Fits the tier to a ring shank; false after its error. The band it reads
// lives above this folder, which lends the step at start-up as it lends the
// setting ops; until then `conform` answers that it is not built yet.
using ConformStep = bool (*)(BuildCtx& ctx, const nlohmann::json& conform, ConformTier& tier);
void lendConformStep(ConformStep step);

// Where the posts under a raised tier stand. `given` is the op's `posts`
// value (null when it gave none): a non-empty array is taken as it is, each
// [x, y] of two numbers a post and anything else skipped; otherwise the posts
// are spread over each island of the outline by farthest-point sampling of a
// 0.2 mm raster of the island shrunk by radius + 0.6 (or + 0.2 when that
// leaves nothing): one post below 20 mm², else area / 45 of them, 2 to 10.
std::vector<Point2> tierPostPositions(const Region& outline, double radius,
                                      const nlohmann::json* given);

}  // namespace gw
