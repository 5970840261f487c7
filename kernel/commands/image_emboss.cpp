// Pictures embossed into faces.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runEmboss(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
