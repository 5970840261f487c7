// Bead operations round shared prongs and securing: taking surplus beads
// off a field, putting beads into the holes stones and beads leave open,
// and sizing a bead for the hole between three equal stones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// Most raster cells a scan of a face may visit (gap beads, bare spots).
inline constexpr int64_t kMaxScanCells = int64_t{1} << 22;

// The beads that remain, settled, in input order: a bead goes only when
// every stone it matters to has more than `wantedGrips` grips with it and
// is still held with at least that many (or two facing) without it. Beads
// holding nothing within reach go whatever the count.
std::vector<Prong2> thinBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                              const Region& region, const ProngParams& rules, int wantedGrips,
                              std::string* error = nullptr);

// New beads (holding nothing yet, height unset) for the holes of at least
// `smallestHole` across that are surrounded by stones rather than by the
// metal's edge. With beadSize > 0 a bead is sized round it, else up to
// `largestBead`. A face too large to scan gives none and a message.
std::vector<Prong2> gapBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                             const Region& region, double smallestHole, double largestBead,
                             double beadSize, std::string* error = nullptr);

// The smallest bead diameter (from 0.2 mm in 0.01 mm steps, below twice the
// stone size) that, standing in the middle of three stones of size D whose
// girdles are `gap` apart, reaches `bite` over each. 0 with a message when
// none does or an argument is not a finite number above 0.
double holeBead(double stoneSize, double gap, double bite, const ProngParams& rules,
                std::string* error = nullptr);

// Whether a raster of `cell` over the region's bounds stays within
// kMaxScanCells; otherwise writes a message naming `what`.
bool scanWithinBound(const Region& region, double cell, const char* what, std::string* error);

}  // namespace gw
