/*
 * Reads a picture through the kernel, copies its pixels into an owned RgbImage and gives the
 * kernel's buffer back with gw_free.
 */
#include "engine/image.h"

#include <algorithm>

#include "engine/text.h"
#include "kernel/base/large_buffer.h"
#include "kernel/capi/gw.h"

namespace vorlik_engine {

Result<RgbImage> read_image_rgb(const std::filesystem::path& path) {
    const std::string text = pathText(path);
    int width = 0, height = 0;
    char* err = nullptr;
    unsigned char* pixels = gw_image_read_rgb(text.c_str(), &width, &height, &err);
    if (!pixels) return Error{take(err)};
    RgbImage image;
    image.width = width;
    image.height = height;
    // Negative sizes count as 0, and widening comes before multiplying: 40000 x 20000 needs
    // 2,400,000,000 bytes, past a 32-bit int.
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 3;
    gw::reserveLarge(image.rgb, n);
    image.rgb.assign(pixels, pixels + n);
    gw_free(pixels);
    return image;
}

}  // namespace vorlik_engine
