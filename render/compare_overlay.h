// The curve overlay: a model's curves in a straight-on view laid over a
// reference picture at the picture's scale, compared with the piece both
// ways (areas, edge distances, centre lines on the metal), with a picture
// of the faded reference, the disagreeing areas tinted and the curves drawn.
// The model is reached only through its commands, and only read.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "render/compare_cutout.h"
#include "render/compare_silhouette.h"

namespace vorlik_engine {
class Model;
}

namespace vorlik_render::compare {

// One curve in view coordinates: mm, x to the picture's right, y to its top.
// A closed curve is an outline, an open one a centre line.
struct OverlayCurve {
    std::vector<std::array<double, 2>> points;
    bool closed = false;
};

struct OverlayOptions {
    std::optional<double> fill_thin;
    std::vector<Rect> ignore;  // in the picture's own pixels
    double mm_per_px = 0;
    double origin_x = 0, origin_y = 0;  // where the model's origin is in the picture, pixels
    std::optional<Rect> crop;
    std::optional<uint8_t> threshold;
    Background background = Background::Auto;
};

// Sends one model command and hands back its reply.
using ModelCommand = std::function<nlohmann::json(const nlohmann::json& command)>;

// Reads the tool's arguments, collects the curves and overlays them.
vorlik_engine::Result<Comparison> overlay_json(const ModelCommand& model, const nlohmann::json& arguments);
vorlik_engine::Result<Comparison> overlay_json(vorlik_engine::Model& model, const nlohmann::json& arguments);

// The model's curves seen in `view` (one of the six straight-on views):
// those `ids` names when it is an array, else every shown curve.
vorlik_engine::Result<std::vector<OverlayCurve>> overlay_curves(const ModelCommand& model, const std::string& view,
                                                                const nlohmann::json& ids);
vorlik_engine::Result<std::vector<OverlayCurve>> overlay_curves(vorlik_engine::Model& model, const std::string& view,
                                                                const nlohmann::json& ids);

vorlik_engine::Result<Comparison> overlay(const std::string& picture, const OverlayOptions& options,
                                          const std::vector<OverlayCurve>& curves);

}  // namespace vorlik_render::compare
