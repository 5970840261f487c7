// Blobs melted from spheres and tubes.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runBlob(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
