// The box round a box moved by a transform.
#pragma once

#include "kernel/base/bbox.h"
#include "kernel/base/xform.h"

namespace gw {

// The box round the box's eight corners moved by the transform; an empty
// box for a box that is not valid.
inline BoundingBox movedBox(const BoundingBox& box, const Xform& move) {
    if (!box.isValid()) return BoundingBox();
    BoundingBox moved;
    for (int i = 0; i < 8; ++i)
        moved.grow(move * Point3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                 i & 4 ? box.max.z : box.min.z));
    return moved;
}

}  // namespace gw
