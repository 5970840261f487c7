// Small synthetic pictures for the picture-comparison tests: a canvas of
// one colour with rectangles, discs and lines painted on it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render/compare_mask.h"

namespace vorlik_test {

using Colour = std::array<uint8_t, 3>;

inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kGold{212, 175, 55};
inline constexpr Colour kRenderBackground{246, 246, 247};

// A picture of three bytes per pixel, row by row from the top with no padding: pixel (x, y) starts
// at 3 * (y * width + x), so (2, 1) on a canvas 37 wide starts at byte 117. Shapes paint over what
// is already there, so the order of calls matters, and they return the canvas for chaining.
struct Canvas {
    std::size_t width, height;
    std::vector<uint8_t> rgb;

    Canvas(std::size_t w, std::size_t h, Colour c) : width(w), height(h), rgb(w * h * 3) {
        for (std::size_t i = 0; i < w * h; ++i) set(i % w, i / w, c);
    }
    // Pixels outside the canvas are dropped, which lets shapes hang over the right and bottom
    // edges.
    void set(std::size_t x, std::size_t y, Colour c) {
        if (x >= width || y >= height) return;
        std::copy(c.begin(), c.end(), rgb.begin() + 3 * (y * width + x));
    }
    // Unlike set, this does not check its bounds; x and y must lie on the canvas.
    Colour at(std::size_t x, std::size_t y) const {
        const std::size_t i = 3 * (y * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Signed positions let a rectangle start left of or above the canvas: x = -2 with w = 5 paints
    // columns 0 to 2.
    Canvas& rect(long x, long y, long w, long h, Colour c) {
        for (long j = y; j < y + h; ++j)
            for (long i = x; i < x + w; ++i)
                if (i >= 0 && j >= 0) set(std::size_t(i), std::size_t(j), c);
        return *this;
    }
    // A pixel is painted when its centre lies within r. A disc at (5.5, 5.5) with r = 0.5 paints
    // just pixel (5, 5); at (5, 5) it paints none.
    Canvas& disc(double cx, double cy, double r, Colour c) {
        for (std::size_t j = 0; j < height; ++j)
            for (std::size_t i = 0; i < width; ++i)
                if (std::hypot(i + 0.5 - cx, j + 0.5 - cy) <= r) set(i, j, c);
        return *this;
    }
    // A rectangle of w x h turned by `deg` about its centre (cx, cy).
    Canvas& turned_rect(double cx, double cy, double w, double h, double deg, Colour c) {
        const double a = deg * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
        for (std::size_t j = 0; j < height; ++j)
            for (std::size_t i = 0; i < width; ++i) {
                const double dx = i + 0.5 - cx, dy = j + 0.5 - cy;
                // Turns the pixel back into the rectangle's own axes, so the test is a plain one
                // on half sizes. As y points down, a positive angle turns the shape clockwise.
                const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
                if (std::abs(u) <= w / 2 && std::abs(v) <= h / 2) set(i, j, c);
            }
        return *this;
    }
    Canvas& line(double x0, double y0, double x1, double y1, double thickness, Colour c) {
        const double len = std::hypot(x1 - x0, y1 - y0);
        for (std::size_t j = 0; j < height; ++j)
            for (std::size_t i = 0; i < width; ++i) {
                const double px = i + 0.5 - x0, py = j + 0.5 - y0;
                // The nearest point on the segment, held between its ends, which makes the ends
                // round. The two ends must differ, since this divides by the squared length.
                const double t = std::clamp((px * (x1 - x0) + py * (y1 - y0)) / (len * len), 0.0, 1.0);
                if (std::hypot(px - t * (x1 - x0), py - t * (y1 - y0)) <= thickness / 2) set(i, j, c);
            }
        return *this;
    }
};

// Draws a mask as text: '#' sets a pixel and any other character clears it. Characters past w are
// ignored, but the rows are not counted against h, so give at most h of them.
inline vorlik_render::compare::Mask mask_of(std::size_t w, std::size_t h, std::initializer_list<std::string> rows) {
    vorlik_render::compare::Mask m(w, h);
    std::size_t y = 0;
    for (const auto& row : rows) {
        for (std::size_t x = 0; x < row.size() && x < w; ++x) m.bits[y * w + x] = row[x] == '#';
        ++y;
    }
    return m;
}

// A scratch folder for files the tests write.
std::string scratch_dir(const std::string& name);

// The picture as a PNG file at `path`.
void write_png(const std::string& path, const Canvas& canvas);

}  // namespace vorlik_test
