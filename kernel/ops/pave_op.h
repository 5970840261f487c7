// The pave op: round (or fancy) stones in pavé on one upward flat face of
// an earlier solid, with their seats and shared or individual prongs.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/op_dispatch.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// True when the op ran (also when nothing fitted); false after an error,
// with nothing added to the build.
bool opPave(BuildCtx& ctx, Params& params, Entity& entity);

// Starts the layout of `op`, when it is a pavé whose face the build
// already holds, on a thread of its own (lent as the op's work ahead; see
// startOpAhead). The op takes it when its own region and parameters are
// the same; otherwise, or when none was started, it lays out as ever.
void layOutPaveAhead(BuildCtx& ctx, const nlohmann::json& op);

// The log's "by_size": set stones counted by diameter, keyed "%.3g".
nlohmann::json stoneCountsBySize(const std::vector<Circle2>& stones);

}  // namespace gw
