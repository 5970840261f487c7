// Pictures read through the kernel's picture loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/result.h"

namespace vorlik_engine {

struct RgbImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width x height x 3, rows from the top
};

// Reads the file afresh on every call; the loader's message on failure.
Result<RgbImage> read_image_rgb(const std::filesystem::path& path);

}  // namespace vorlik_engine
