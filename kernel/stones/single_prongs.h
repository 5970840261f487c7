// Individual prongs: a fixed number of own prongs round every stone of a pavé
// field, turned to sit between the stone and its nearest neighbour rather
// than against it.
#pragma once

#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// Most prongs asked for round one stone.
inline constexpr int kMaxProngsPerStone = 64;

// The prongs, stone by stone, each holding only its own stone. A count of 2
// or less gives two prongs per stone. Prongs that would stand off the metal
// or on another stone are left out. Input that checkSettingInput refuses, a
// count above kMaxProngsPerStone or a region too large to index gives no
// prongs and a message in `error` (when given).
std::vector<Prong2> individualProngs(const std::vector<Circle2>& stones, const Region& region,
                                     const ProngParams& rules, int count,
                                     std::string* error = nullptr);

}  // namespace gw
