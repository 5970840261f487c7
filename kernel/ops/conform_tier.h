// The conform step of the tier op: a ring head fitted to a ring shank. Its
// underside is cut along the band's outside (or down to the finger hole),
// an open back may be closed by a liner pierced with a honeycomb of
// windows, and the shank hidden inside the head may be trimmed away.
#pragma once

#include <nlohmann/json.hpp>

#include "kernel/recipe/tier_op.h"

namespace gw {

// Most windows one liner is pierced with; a smaller cell over a bigger
// head is refused before any is cut.
inline constexpr double kMaxLinerWindows = 20000;

bool conformTier(BuildCtx& ctx, const nlohmann::json& conform, ConformTier& tier);

}  // namespace gw
