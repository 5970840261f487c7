// A boolean run within a time and with a choice of merging faces, for the
// cuts that can run far longer than any user waits.
#pragma once

#include <chrono>
#include <vector>

#include "kernel/solid/kernel.h"

namespace gw::kernel {

// How a boolean is run: until when its build is stopped (Error "the <name>
// took too long and was stopped"), how much processor time its build may
// spend on its own thread before it is stopped the same way (zero: no
// bound; unlike a time of day, a busy machine does not bring it closer),
// and whether faces on one surface are
// merged afterwards. Merging runs without end on a face that wraps round
// its surface more than once (a coil cut by a cylinder), and cannot be
// stopped, so such a cut leaves them apart.
struct BooleanWay {
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds work{0};
    bool mergeFaces = true;
};

// boolean, run the given way.
Shape boolean(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools, const BooleanWay& way);

}  // namespace gw::kernel
