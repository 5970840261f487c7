// The seat cutter: the closed solid taken out of the metal so that a stone
// sits in it.
#pragma once

#include <string>

#include "kernel/geometry/mesh.h"
#include "kernel/stones/gem_model.h"

namespace gw {

// The cutter of a stone of cut `cut` and width `width` (mm), in the stone's
// frame (girdle top in z = 0, table up): a collar 2 % outside the girdle
// outline from `top` down to the girdle's bottom, a cone 2 % outside the
// pavilion, then a straight hole of `hole` times the girdle radius (at least
// 0.08, at most 1; not-a-number counts as 0.08) down to `bottom`; when the
// cone reaches the bottom first it is cut off there. Four rings of 48 points
// with a hole (194 vertices, 384 triangles), three without (146, 288).
// Gives an empty mesh and a message when the width is not positive, a value
// is not finite, or `top` and `bottom` do not lie above and below the
// girdle's bottom, where the collar would turn inside out.
Mesh seatCutterMesh(const GemCut& cut, double width, double hole, double top, double bottom,
                    std::string* error = nullptr);

}  // namespace gw
