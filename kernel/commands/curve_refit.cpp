// Rebuilding, blending, projecting, closest points and intersections of curves.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runRefitCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
