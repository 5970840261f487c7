// One rendered picture as PNG file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/result.h"

namespace vorlik_render::still {

// `rgba` is width x height x 4 bytes, rows from the top. A picture whose
// every pixel is opaque is written as RGB (a third smaller, and what image
// viewers expect of an opaque render); any other as RGBA. Compression is
// the fast setting with adaptive row filters: pictures are written often
// and read rarely. A byte count that does not match the size fails with
// "png: " and the reason.
vorlik_engine::Result<std::vector<uint8_t>> encode_png(const std::vector<uint8_t>& rgba, uint32_t width,
                                                       uint32_t height);

// `rgb` is width x height x 3 bytes, rows from the top, written as is with
// the fast setting and one row filter (each row against the one above): the
// picture tools' large marked-up pictures, written on every call.
vorlik_engine::Result<std::vector<uint8_t>> encode_png_rgb(const std::vector<uint8_t>& rgb, uint32_t width,
                                                           uint32_t height);

}  // namespace vorlik_render::still
