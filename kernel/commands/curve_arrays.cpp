// Copies of objects on grids and round a centre.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runArrayCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
