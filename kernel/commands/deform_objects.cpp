// Objects bent, twisted, tapered and flowed along curves.
#include "kernel/commands/deform_frame.h"

namespace gw::deforming {

nlohmann::json runDeforming(DeformRun& run) { notBuiltYet(run.name); }

}  // namespace gw::deforming
