// Copies placed along curves and on surfaces.
#include "kernel/commands/deform_frame.h"

namespace gw::deforming {

nlohmann::json runPlacing(DeformRun& run) { notBuiltYet(run.name); }

}  // namespace gw::deforming
