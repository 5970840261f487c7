// Securing a pavé field: every stone that is not held is repaired with the
// mildest repair that works (add beads, move beads, nudge the stone, shrink
// it) and, as the last resort, taken out.
#pragma once

#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// The stones as they end up, their beads and the log of repairs. Input that
// checkSettingInput refuses, or a region too large to index, gives the
// stones untouched with no beads and a message in `error` (when given).
SecuredStones secureStones(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                           const Region& region, const ProngParams& rules, std::string* error = nullptr);

}  // namespace gw
