// The stone map: every stone of a layout drawn flat as a disc coloured by
// its size, one square tile per viewing direction, a second layout in a row
// beneath at the same scale and centres, with a short text that counts the
// stones per tile and per size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace vorlik::stonemap {

struct MapStone {
    std::array<double, 3> at{};             // girdle centre, mm
    std::array<double, 3> normal{0, 0, 1};  // the way the table faces
    double size = 0;                        // girdle width, mm
};

// Toward the viewer, the picture's right, the picture's up.
struct ViewFrame {
    std::array<double, 3> toward{}, right{}, up{};
};

using Layout = std::pair<std::string, std::vector<MapStone>>;  // label, stones

struct Drawing {
    std::vector<std::uint8_t> png;
    std::string text;
};

// Stones of a plan's result, a bare list, or the model's stones command:
// unusable entries are skipped, the order is kept.
std::vector<MapStone> from_json(const nlohmann::json& value);
// A .json file (any letter case) through from_json; any other file opened
// as an editable model and asked for its stones.
vorlik_engine::Result<std::vector<MapStone>> from_path(const std::string& path);
// Exact, case-sensitive names: top, bottom, front, back, right, left.
std::optional<ViewFrame> view(const std::string& name);
// One row of tiles per layout, one column per view, tiles of `tile` pixels.
vorlik_engine::Result<Drawing> draw(const std::vector<Layout>& layouts, const std::vector<std::string>& views,
                                    std::uint32_t tile);

}  // namespace vorlik::stonemap

namespace vorlik {
struct Args;
int run_stone_map(const Args& args);
}  // namespace vorlik
