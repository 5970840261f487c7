// A bezel built straight as B-reps of planar faces. The bezel is a stack of
// two prisms (the wall round the hole from its foot to the ledge, the wall
// round the seat from the ledge to the lip) with vertical slots through
// both, so its faces can be laid out directly from the three outlines and
// the slots' walls instead of cutting prisms from a prism in the solid
// kernel. Shapes it cannot lay out with certainty (outlines that cross or
// touch, slots that meet each other or end inside the metal) are left to
// the solid kernel.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/brep.h"

namespace gw {

struct BezelLayout {
    // Closed polygons in the stone's frame (no repeated closing point): the
    // outside of the wall, the seat above the ledge and the hole below it.
    std::vector<Point2> outer, seat, hole;
    double foot = 0;   // z of the wall's underside
    double ledge = 0;  // z of the ledge (the girdle's underside)
    double lip = 0;    // z of the wall's top
    // Vertical slots through the wall: `gaps` of them, `gap` wide, the
    // first along `gapAngle` (radians), each running from the stone's axis
    // out to `slotLength`.
    int gaps = 0;
    double gap = 0, gapAngle = 0, slotLength = 0;
    Xform frame;  // the stone's frame: rigid
};

// One closed B-rep per body of the bezel (one without slots, one per slot
// with them), each face with its render mesh; nothing when the layout is
// not one the faces can be laid out for.
std::optional<std::vector<std::unique_ptr<Brep>>> bezelBreps(const BezelLayout& layout);

}  // namespace gw
