// The ring_shank op: a finger ring's band sized by a US, EU or UK ring size
// or an inner diameter, left in its entity for the ops that set stones on
// it or stand a head on it.
#pragma once

#include "kernel/recipe/op_dispatch.h"

namespace gw {

// True when the band was added (warnings included); false after an error,
// with nothing added to the build.
bool opRingShank(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
