// Pictures read from files of the common formats as 8-bit RGB, transparency
// laid over white and the camera's orientation applied, and the Lanczos
// enlargement the tracer looks for edges in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gw {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3: red, green, blue; rows top to bottom
};

// Pictures are refused above this many pixels, read from their header before
// anything is decoded, so that a small file cannot ask for gigabytes.
inline constexpr int64_t kMaxPicturePixels = 100'000'000;
// Only regular files up to this size are read.
inline constexpr int64_t kMaxPictureFileBytes = int64_t{1} << 30;

// Fills `image` from the file; returns "" on success, else the message, and
// then `image` is left as it was. Safe to call from several threads at once.
std::string loadImage(const std::string& path, Image& image);

// `rgba` holds width * height * 4 bytes; each pixel is laid over white.
void fromRGBA(const uint8_t* rgba, int32_t width, int32_t height, Image& image);

// The loader for callers outside the picture code: on success sets the size
// and hands over the bytes (three per pixel); on failure returns the message
// and leaves the outputs alone.
std::string readImageRGB(const std::string& path, int32_t& width, int32_t& height,
                         std::vector<uint8_t>& rgb);

// The size the picture at path would be read at (a JPEG's turn applied),
// from the first part of its file and without decoding it, so a caller can
// refuse work a large picture would ask for before the picture is read.
// False when the header does not tell (then only reading it says whether and
// how it reads).
bool peekImageSize(const std::string& path, int32_t& width, int32_t& height);

// The picture `factor` (>= 1) times larger each way through a three-lobe
// Lanczos filter: three floats per pixel, 0 to 255.
std::vector<float> enlarge(const Image& image, int32_t factor, int32_t& outWidth,
                           int32_t& outHeight);

}  // namespace gw
