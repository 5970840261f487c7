// The silhouette comparison: a model drawn in the picture's view, laid over
// the piece cut out of a reference picture, with what they share, what only
// one has, their proportions and how well the edges inside the outline
// agree, plus a picture of three panels "reference | model | differences".
// The renderer is reached only through the caller's render callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "render/compare_cutout.h"

namespace vorlik_render::compare {

struct CompareOptions {
    std::string view = "top";  // a view text, or "find" (any case) to search it
    std::optional<Rect> crop;
    std::optional<uint8_t> threshold;
    Background background = Background::Auto;
    std::optional<double> fill_thin;
    std::vector<Rect> ignore;  // in the picture's own pixels
    std::optional<double> mm_per_px;
    double origin_x = 0, origin_y = 0;  // the model's origin in the picture, with mm_per_px
};

// width x height x 3 bytes of the model alone on RGB (246, 246, 247), or a message.
using Render = vorlik_engine::Result<std::vector<uint8_t>>;
using RenderCallback = std::function<Render(const std::string& view, uint32_t width, uint32_t height)>;
using SizeCallback = std::function<Render(uint32_t width, uint32_t height)>;

struct Comparison {
    nlohmann::json result;
    std::vector<uint8_t> png;
};

vorlik_engine::Result<Comparison> compare_view(const std::string& picture, const CompareOptions& options,
                                               const RenderCallback& render);

// One view; the turn search (placing the model by area moments and
// searching the picture's turn) is used by the view search.
vorlik_engine::Result<Comparison> compare_turning(const std::string& picture, const CompareOptions& options,
                                                  bool turn_search, const SizeCallback& render);

// The shortest decimal that reads back as `value`, never in exponent form.
std::string view_number(double value);

}  // namespace vorlik_render::compare
