// The post op: solid round posts standing upright between two heights, to
// join the layers of a piece or hold them apart.
#pragma once

#include <cstddef>

#include "kernel/recipe/op_dispatch.h"

namespace gw {

// Most posts one op stands.
inline constexpr std::size_t kMaxPosts = 1000;
// Farthest a post's numbers may reach from the origin, mm.
inline constexpr double kPostReach = 1000;

// True when the posts were added; false after an error, with nothing added.
bool opPost(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
