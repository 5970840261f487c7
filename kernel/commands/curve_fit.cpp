// Fair curves fitted through measured points.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runFitCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
