// Sharp convex tips of a region (letter ends, petals, leaves): finding them,
// the parts of the region narrower than a width, and one bead in each tip so
// that the point of the metal carries a bead instead of bare gold.
#pragma once

#include <string>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// One tip: the outline sampled every 0.05 mm from the tip backwards
// (`before`) and forwards (`after`) along its loop, the tip sample first in
// both; the k-th entries stand k * 0.05 from the tip on either side.
struct SharpTip {
    std::vector<Point2> before;
    std::vector<Point2> after;
};

// Most outline samples the tip search makes over a region (16 bytes each).
inline constexpr std::size_t kMaxTipSamples = std::size_t{1} << 22;

// The region's sharp convex tips, loop by loop in sample order. A region
// whose outline would need more than kMaxTipSamples samples, or has a point
// that is not finite, gives none and a message in `error` (when given).
std::vector<SharpTip> sharpTips(const Region& region, std::string* error = nullptr);

// The parts of the region's tips narrower than `width`; empty without tips.
Region sharpPoints(const Region& region, double width, std::string* error = nullptr);

// One bead of diameter at most `beadDiameter` in each tip, beyond the stones
// and prongs, kept clear of them and touching within 0.6 of the nearest.
// A diameter that is not a finite number above 0 gives none and a message.
std::vector<Prong2> pointBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& prongs,
                               const Region& region, double beadDiameter, std::string* error = nullptr);

}  // namespace gw
