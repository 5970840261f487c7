// A picture file's size in pixels from its header alone (PNG, JPEG, GIF,
// BMP, TIFF, WebP), so a comparison can plan its work before anything is
// decoded.
#pragma once

#include <cstdint>
#include <string>

#include "engine/result.h"

namespace vorlik_render {

struct PictureSize {
    uint64_t width = 0, height = 0;
};

// The reason on failure, without the path.
vorlik_engine::Result<PictureSize> picture_size(const std::string& path);

}  // namespace vorlik_render
