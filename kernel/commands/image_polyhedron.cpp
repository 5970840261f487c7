// Polyhedra from faces and hulls of points.
#include "kernel/commands/image_frame.h"

namespace gw::imaging {

nlohmann::json runPolyhedron(ImageRun& run) { notBuiltYet(run.name); }

}  // namespace gw::imaging
