// The seam between the tier op and its posts: what a tier raised on posts
// hands over once its own body and rim are in the build.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/recipe/build_ctx.h"
#include "kernel/regions/region.h"

namespace gw {

struct TierPosts {
    std::string id;          // the raised tier's op id
    Entity* lower = nullptr; // the tier it stands over; its faces get clearance holes
    Region outline;          // the raised tier's outline
    double z0 = 0;           // its underside
    int part = 0;            // its casting part
    double diameter = 1.0;   // of a post
    nlohmann::json standoff; // as the recipe gave it, for the log
    const nlohmann::json* given = nullptr;  // the op's `posts`, or null
};

// Appends the post bodies, their sockets in the lower tier's part, the
// clearance holes in the lower tier's top and pave faces, the part's
// footprint and the posts' log entry.
void addTierPosts(BuildCtx& ctx, const TierPosts& tier);

}  // namespace gw
