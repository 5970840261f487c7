// Stroke outlines and solid strokes.
#include "kernel/commands/curve_frame.h"

namespace gw::curves {

nlohmann::json runStrokeCommand(CurveRun& run) { notBuiltYet(run.name); }

}  // namespace gw::curves
