// The wire op: a thin divider band of metal raised on an upward face along
// its outline (or another region's) at an inset, with faces on either side
// of it for later ops to pave.
#pragma once

#include "kernel/recipe/op_dispatch.h"

namespace gw {

// True when the wire was built; false after an error, with nothing added.
bool opWire(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
