// The head op: a claw head holding a centre stone above a ring shank (or
// on the plane z = 0), with gallery rails through the claws under the
// girdle. It leaves the face "halo_base" describing the stone and its
// claws for a halo round it.
#pragma once

#include "kernel/recipe/op_dispatch.h"

namespace gw {

// Most claws a head takes, counted or listed by angle.
inline constexpr int kMaxHeadClaws = 24;
// Widest centre stone a head holds, mm: far past any ring or pendant stone,
// and small enough that its outlines stay within the polygon engine's grid.
inline constexpr double kMaxHeadStone = 50;

// True when the head was built (warnings included); false after an error,
// with nothing added to the build.
bool opHead(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
