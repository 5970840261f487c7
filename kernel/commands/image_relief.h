// The picture work the relief and emboss commands share, and the distance
// transform the relief command cuts its outline with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gw {

// The signed distance, in cells, from each cell of an nx x ny row-major
// mask (non-zero = inside) to the mask's outline: negative inside, the
// outline half a cell from the centres on either side. Chamfer steps of 1
// along edges and sqrt(2) across corners. A mask with no inside cell gives
// about 1e9 everywhere, one with no outside cell about -1e9.
std::vector<double> signedDistance(const std::vector<std::uint8_t>& mask, int nx, int ny);

namespace imaging {

// The picture's path: "image", else, when pathToo, "path". Neither, or an
// empty one: "missing 'image' (the picture's path)"; an "image" that is not
// text fails with the JSON reader's type error.
std::string picturePath(const nlohmann::json& args, bool pathToo);

// A whole picture as 8-bit RGB, rows from the top.
struct PictureRGB {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
// The picture at path; the reader's error text fails the command.
PictureRGB readPicture(const std::string& path);

// A rectangle of the picture in whole pixels.
struct Crop {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// The picture cut into k x k blocks (pixels left over at the right and
// bottom ignored): mean colours and grey heights (0.299 R + 0.587 G +
// 0.114 B) / 255 in [0, 1], row-major from the top. With k = 1 the heights
// are the picture's own grey levels.
struct CellGrid {
    int nx = 0, ny = 0;
    double cx = 0, cy = 0;  // mm per cell
    std::vector<std::array<std::uint8_t, 3>> colour;
    std::vector<double> h;
};
CellGrid cellsOf(const std::vector<std::uint8_t>& rgb, std::int32_t pictureWidth, const Crop& crop, std::int64_t k,
                 double width, double height);

// How many times "smooth" (cut to a whole number) asks a picture to be
// smoothed, each time two passes; above 100: "'smooth' must be 0 to 100".
std::int64_t smoothSteps(const nlohmann::json& args, double fallback);

// The "resolution" in mm, refused when not above 0.
double resolutionOf(const nlohmann::json& args, double fallback);

}  // namespace imaging
}  // namespace gw
