// Where a closed row of stones starts: the sharpest corner of its loop.
#pragma once

#include "kernel/regions/region.h"

namespace gw {

// The vertex with the largest turn (first of equals); 0 when none can be
// measured.
int sharpestCorner(const Loop2& loop);
// The same points starting at index k: point i is point (i + k) mod n.
Loop2 rotateLoop(const Loop2& loop, int k);

}  // namespace gw
