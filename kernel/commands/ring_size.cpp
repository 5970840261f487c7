// Ring sizes measured and changed.
#include "kernel/commands/deform_frame.h"

namespace gw::deforming {

nlohmann::json runRingSize(DeformRun& run) { notBuiltYet(run.name); }

}  // namespace gw::deforming
