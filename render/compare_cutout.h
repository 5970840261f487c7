// Separating the piece from its background in a reference picture (plain
// paper or backdrop, or squared paper), and the readers of the options that
// steer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "render/compare_mask.h"

namespace vorlik_render::compare {

enum class Background { Plain = 0, Grid = 1, Auto = 2 };

struct CutOut {
    Mask mask;
    uint8_t threshold = 0;  // the one actually used
};

CutOut cut_out(const Picture& rgb, std::size_t width, std::size_t height, std::optional<uint8_t> threshold,
               bool grid);

// Squared paper: a neutral border crossed by lines, and a coloured piece.
bool looks_like_grid(const Picture& rgb, std::size_t width, std::size_t height);

// The "background" option: nothing, "auto", "plain" or "grid".
vorlik_engine::Result<Background> grid_option(const std::optional<std::string>& text);

// The "ignore" option: nothing or null, a "x,y,w,h;..." text, one
// rectangle as an array, or an array of rectangles.
vorlik_engine::Result<std::vector<Rect>> ignore_option(const nlohmann::json* value);

}  // namespace vorlik_render::compare
