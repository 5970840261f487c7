// The second half of trace_image, apart so that a traced region can be
// handed to it directly.
#pragma once

#include <nlohmann/json.hpp>

#include "kernel/commands/image_frame.h"
#include "kernel/regions/image_trace.h"

namespace gw::imaging {

// The traced region's outlines, then its holes, added as curves (fair ones
// with `smooth`) on the plane that "at" and "plane" give, in one undo step,
// and answered with the trace's summary. A loop that makes no valid curve
// is left out and counted in "warnings"; none at all fails with "the trace
// gave no curves".
nlohmann::json addTracedCurves(ImageRun& run, const ImageTraceOptions& options, const ImageTraceResult& traced);

}  // namespace gw::imaging
