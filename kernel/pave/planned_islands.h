// Islands laid out twice, packed and planned along their strokes, keeping
// whichever covers more; the planned layouts are remembered across calls.
#pragma once

#include "kernel/pave/pave_records.h"
#include "kernel/regions/region.h"

namespace gw {

// The planned layout of one island (its outer loop and holes as a region)
// for island params whose `strokes` is cleared: from the process-wide cache
// of the last eight islands, or computed and remembered. `fromCache`, when
// given, tells which. Safe to call from several threads at once.
PaveResult plannedIsland(const Region& island, const PaveParams& params, bool* fromCache = nullptr);

// Every island of the region laid out packed and planned along its strokes,
// each keeping the layout that covers more of it, with a note saying which.
PaveResult planIslands(const Region& region, const PaveParams& params);

}  // namespace gw
