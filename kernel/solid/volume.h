// The quick volume of a shape, for checks that compare results.
#pragma once

#include "kernel/solid/kernel.h"

namespace gw::kernel {

// The volume of the shape's solids, absolute, integrated to the given
// relative tolerance (measure() goes to 1e-7 and also checks the shape and
// measures its area): a check that compares results within a per cent
// needs no more than 1e-3, at a small fraction of the time on free-form
// faces. 0 without a solid.
double volumeOf(const Shape& shape, double relativeTolerance);

}  // namespace gw::kernel
