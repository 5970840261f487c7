// Surface textures.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runTexture(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
