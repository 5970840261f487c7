// Picture masks: one yes/no per pixel (yes where the piece is), and the
// small toolkit every picture tool shares: boxes, moments, growing and
// shrinking, distance fields, edges and the filling of thin enclosed gaps.
// Plain computations on arrays: no state, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/result.h"

namespace vorlik_render::compare {

// Pictures here are 8-bit RGB, row-major, three bytes a pixel.
using Picture = std::vector<uint8_t>;

// [x, y, width, height] in a picture's own pixels.
struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Whether the picture position (px, py) lies in one of the rectangles, each
// [x, x + width) x [y, y + height).
bool inside_any(const std::vector<Rect>& rects, double px, double py);

struct Moments {
    double area = 0, cx = 0, cy = 0;
    double angle = 0;  // long axis, radians from +x towards +y (down)
};

struct Mask {
    std::size_t width = 0, height = 0;
    std::vector<uint8_t> bits;  // 0 or 1, index y * width + x

    Mask() = default;
    // All unset; a picture-sized mask comes in huge pages where the system
    // gives them (fresh memory mapped page by page costs more than the
    // passes over it).
    Mask(std::size_t w, std::size_t h);

    bool at(std::size_t x, std::size_t y) const { return bits[y * width + x] != 0; }
    std::size_t count() const;
    // (left, top, right, bottom), right and bottom one past the last set
    // column and row; nothing for an empty mask.
    std::optional<std::array<double, 4>> bbox() const;
    Moments moments() const;
};

// 2w + 2h indices: the top and bottom pair per column, then the left and
// right pair per row (corners twice).
std::vector<std::size_t> border_pixels(std::size_t width, std::size_t height);

// Per channel, the upper median of the border pixels: the background colour.
std::array<uint8_t, 3> border_median(const Picture& rgb, std::size_t width, std::size_t height);

// Grown (dilated) or shrunk (eroded) by a (2r + 1) square, the window
// clipped to the picture so shrinking never eats in from its border.
Mask morph(const Mask& mask, std::size_t r, bool grow);
Mask closed(Mask mask, std::size_t r);

// Per pixel, the chamfer distance in pixels to the nearest set pixel.
std::vector<float> distance_to(const Mask& mask);

// Set pixels on the picture's border or beside an unset side neighbour.
Mask edge_of(const Mask& mask);

// Strong luminance edges (Sobel magnitude above 90) at the pixels set in
// `inside`, never on the picture's outermost ring.
Mask edges(const Picture& rgb, std::size_t width, std::size_t height, const Mask& inside);

// Sets the enclosed background areas thinner than amount x the piece's
// larger side (areas touching the picture's border stay); returns how many.
std::size_t fill_thin_holes(Mask& mask, double amount);

// The thin-hole amount callers use when they were given none: 0.035 on
// plain white paper, else 0.
double default_thin_amount(const Picture& rgb, std::size_t width, std::size_t height, bool grid);

// An 8-bit RGB PNG, or "png: <reason>".
vorlik_engine::Result<std::vector<uint8_t>> png(const Picture& rgb, std::size_t width, std::size_t height);

// Half away from zero to `digits` decimals, as every figure of the
// picture tools is written.
double round_to(double value, int digits);

}  // namespace vorlik_render::compare
