// How far every hinged bail of a model swings on its pin, front and back,
// before it meets the pendant, the prongs on the bail turning with it.
#pragma once

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"

namespace gw {

class Model;

// [x, y, z] rounded to 0.01 mm.
nlohmann::json contactPointJson(const Point3& point);

// One row per hinged bail in display order: "id", "front_deg" and
// "back_deg" (5 degree steps, 90.0 when free all the way) with the first
// contacts; 0 and 0 with "meets" when it touches hanging still; 0 and 0
// with an "error" when no pin is recorded for it or its mesh is not a
// closed solid.
nlohmann::json measureBailSwing(Model& model);

}  // namespace gw
