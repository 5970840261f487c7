// Offsets, fillets and chamfers of curves.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runOffsetCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
