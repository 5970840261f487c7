// Trimming, splitting, extending, joining, exploding and reversing curves.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runEditCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
