// Cage points and cage deformation.
#include "kernel/commands/deform_frame.h"

namespace gw::deforming {

nlohmann::json runCage(DeformRun& run) { notBuiltYet(run.name); }

}  // namespace gw::deforming
