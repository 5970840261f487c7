// The last pass over a finished layout: small patches cleared and refilled,
// each refill kept only when it covers more.
#pragma once

#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// Reworks `stones` in place and returns the number of patches reworked, 0
// with nothing changed when there are no stones, no iterations or no sizes,
// and -1 with nothing changed when the region is too large for the
// rasters the pass needs. `fixed` circles are obstacles only. Stones below
// `stepMin` (when positive) count 0.6 of their area; stones of at least
// `stepMin` keep within `steps` places of the size list of their touching
// neighbours. Deterministic: the same input gives the same layout.
int improveLayout(std::vector<Circle2>& stones, const Region& region, const std::vector<double>& sizes, double gap,
                  double margin, const std::vector<Circle2>& fixed, long iterations, double stepMin, int steps);

}  // namespace gw
