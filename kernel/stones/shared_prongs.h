// Shared beads for a pavé field: beads on the metal between the stones, each
// shared by the stones round it wherever the layout allows, so that every
// stone is gripped from enough sides.
#pragma once

#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// The beads of the field, each settled (stones ascending, count and height
// set). No stones give no beads. Input that checkSettingInput refuses, or a
// region too large to index, gives no beads and a message in `error` (when
// given); a stone that stays unheld is not reported here.
std::vector<Prong2> sharedProngs(const std::vector<Circle2>& stones, const Region& region,
                                 const ProngParams& rules, std::string* error = nullptr);

}  // namespace gw
