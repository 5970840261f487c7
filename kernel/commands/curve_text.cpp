// Text as curves, on a plane or along a curve.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runTextCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
