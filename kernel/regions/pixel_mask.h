// Tools on pixel masks (one byte per pixel, rows top to bottom, non-zero
// set): connected pieces, square growth and shrinking, squared distances and
// the removal of thin marks. Every tool is linear in the pixel count and
// writes only 0 and 1.
#pragma once

#include <cstdint>
#include <vector>

namespace gw {

using Mask = std::vector<uint8_t>;

// Piece numbers from 1 in the order of each piece's first pixel in row
// order, 0 for unset pixels. `sizes` becomes [0, size of piece 1, ...];
// `touches`, when given, [false, piece 1 reaches the picture's border, ...].
std::vector<int32_t> label(const Mask& mask, int32_t width, int32_t height, bool eight,
                           std::vector<uint64_t>& sizes, std::vector<bool>* touches = nullptr);

// Grows (or shrinks) the set pixels by a square of side 2 * radius + 1, cut
// off at the picture's border: outside counts neither as set nor unset.
void morphSquare(Mask& mask, int32_t width, int32_t height, int32_t radius, bool grow);

// Squared distance from each set pixel's centre to the nearest unset one;
// 0 for unset pixels, 1e20 when the mask has no unset pixel.
std::vector<float> distanceInside(const Mask& mask, int32_t width, int32_t height);

// Takes off lines thinner than about 2 * radius that hang loose, run long,
// or (with stubs) stick out as short spurs; returns how many marks went.
int32_t removeThinMarks(Mask& mask, int32_t width, int32_t height, double radius, bool stubs);

}  // namespace gw
