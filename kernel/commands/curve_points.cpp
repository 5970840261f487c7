// Control points, sampled points and point edits.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runPointCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
