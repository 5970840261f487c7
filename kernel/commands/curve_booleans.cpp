// Booleans of closed planar curves.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runBooleanCurves(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
