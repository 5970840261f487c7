// The quick volume of a shape, for checks that compare results.
#pragma once

#include "kernel/solid/kernel.h"

namespace gw::kernel {

// The volume of the shape's solids, absolute, integrated to a relative
// 1e-5 (measure() goes to 1e-7 and also checks the shape and measures its
// area): enough to compare results, at a fraction of the time on free-form
// faces. 0 without a solid.
double volumeOf(const Shape& shape);

}  // namespace gw::kernel
