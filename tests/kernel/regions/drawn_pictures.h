// Pictures drawn by the tests: dark shapes on a white sheet, written as PNG.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/kernel/picture/picture_files.h"

namespace drawn {

// The pixels lie row by row, three bytes each, with no padding, so `rgb` must stay width * height
// * 3 bytes long for `paint` to index it correctly.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Picture(int32_t w, int32_t h, uint8_t grey = 255)
        : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3, grey) {}

    // Blends `cover` (0 to 1) of the colour into the pixel.
    void paint(int32_t x, int32_t y, double cover, uint8_t r, uint8_t g, uint8_t b) {
        // Clipping here lets shapes run past the sheet: `ring` scans a square around its circle
        // without checking the picture's edges.
        if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) return;
        uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
        const uint8_t c[3] = {r, g, b};
        // Rounds instead of truncating: grey 30 at cover 0.5 over white gives 142.5, stored as
        // 143. A cover above 1 counts as 1.
        for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(p[i] + (c[i] - p[i]) * std::min(cover, 1.0)));
    }

    // The far edges are exclusive, so a box from 200 to 600 is exactly 400 pixels wide.
    void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r = 20, uint8_t g = 20, uint8_t b = 20) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) paint(x, y, 1, r, g, b);
    }

    // A ring between two circles (pixel units, centre in picture
    // coordinates), its edges anti-aliased by 4 x 4 supersampling.
    void ring(double cx, double cy, double outer, double inner, uint8_t grey = 30) {
        // The margin of 2 pixels makes up for the cast, which truncates toward zero and could
        // otherwise cut off an edge.
        const int32_t x0 = static_cast<int32_t>(cx - outer - 2), x1 = static_cast<int32_t>(cx + outer + 2);
        const int32_t y0 = static_cast<int32_t>(cy - outer - 2), y1 = static_cast<int32_t>(cy + outer + 2);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel. An inner radius of 0
                        // passes the second test everywhere and draws a full disc.
                        const double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
                        const double d2 = px * px + py * py;
                        inside += d2 <= outer * outer && d2 >= inner * inner;
                    }
                paint(x, y, inside / 16.0, grey, grey, grey);
            }
    }

    void save(const std::string& path) const {
        picture_test::writeRgbPng(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb);
    }
};

// The process id keeps test processes running side by side from overwriting each other's pictures.
// Within one process the same name gives the same path, so each picture needs its own name.
inline std::string tmpPath(const std::string& name) {
    const char* dir = std::getenv("VORLIK_TEST_TMP");
    const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
    return (base / ("drawn_" + std::to_string(getpid()) + "_" + name)).string();
}

}  // namespace drawn
