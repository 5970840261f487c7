// Reliefs raised from pictures.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runRelief(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
