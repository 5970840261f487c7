// The flat-piece picture spec: a picture of a flat piece (a charm, a glyph,
// an outline pendant) on a plain background measured by code before it is
// modelled: its silhouette and flat front face, their stroke widths, its
// openings and their points, and the same in millimetres at a known scale,
// with the picture marked up as a PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "render/compare_mask.h"

namespace vorlik_render::spec {

struct SpecOptions {
    std::optional<double> piece_height;  // mm
    std::optional<double> piece_width;   // mm
    std::optional<double> mm_per_px;
    std::optional<compare::Rect> crop;
};

struct Spec {
    nlohmann::json result;     // keys sorted
    std::vector<uint8_t> png;  // the work area with outline, face and points drawn
};

// Reads the arguments of the command line or the agent tool, then runs spec.
vorlik_engine::Result<Spec> spec_json(const nlohmann::json& arguments);

vorlik_engine::Result<Spec> spec(const std::string& picture, const SpecOptions& options);

// The agent tool's description and input schema.
std::pair<std::string, nlohmann::json> spec_tool();

}  // namespace vorlik_render::spec
