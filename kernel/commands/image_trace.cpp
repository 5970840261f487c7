// Pictures traced into closed curves.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runTrace(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
