// The stroke command: flat outlines of bands along centre lines, and with
// a thickness solid strokes built from other model commands and folded
// into one undo step.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "kernel/commands/curve_frame.h"

namespace gw::curves {

// How a solid stroke runs the model commands it is built from: the model's
// own command envelope in the program. A stand-in lets a test make a step
// fail that the model itself never refuses.
using NestedCommand = std::function<nlohmann::json(Model&, const nlohmann::json&)>;

// The stroke command with the nested commands run through `nested`.
nlohmann::json strokeCommand(CurveRun& run, const NestedCommand& nested);

}  // namespace gw::curves
