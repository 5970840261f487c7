// Half profiles of prongs and round seats, to be revolved about the z axis.
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/stones/round_brilliant.h"

namespace gw {

// A half profile: x is the radius from the z axis, y the height (mm). An open
// profile starts and ends on the axis; a closed one is revolved into a ring
// without poles.
struct Profile {
    std::vector<Point2> points;
    bool closed = false;
};

// A round wire of the given diameter from `embed` below its origin up to a
// hemispherical tip whose top is at `height`, or at diameter/2 - embed/2 when
// that is higher. Nine points, foot first, the tip's quarter circle in 15
// degree steps; open.
Profile prongProfile(double diameter, double height, double embed);

// The cutter of a round seat for a stone of girdle diameter `size` (mm): a
// cylinder 2 % wider than the stone from `top` down to the girdle's bottom,
// a cone at the pavilion angle, then a through-hole of radius
// max(holeRatio * size / 2, 0.05) down to `bottom`; when the cone reaches
// the bottom first it is cut off there. Six points with a hole, five
// without; open.
Profile roundSeatProfile(double size, const GemProportions& proportions, double holeRatio,
                         double top, double bottom);

}  // namespace gw
