// The square loop the region tests build their shapes from.
#pragma once

#include <utility>

#include "kernel/regions/region.h"

namespace gw {

// The square with corner (x, y) and side `size`, anticlockwise unless `ccw`
// is false.
inline Loop2 square(double x, double y, double size, bool ccw = true) {
    Loop2 loop{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
    if (!ccw) std::swap(loop[1], loop[3]);
    return loop;
}

}  // namespace gw
