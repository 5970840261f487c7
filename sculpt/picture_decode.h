#pragma once
// The image decoder behind reference pictures.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vorlik_sculpt::project {

/// Frees pixels the decoder made.
struct DecodedFree {
    void operator()(unsigned char* pixels) const;
};
/// Decoded pixels, three bytes (red, green, blue) each, row by row.
using RgbPixels = std::unique_ptr<unsigned char[], DecodedFree>;

/// The size of the picture whose file is `bytes`, from its header; false with the decoder's reason.
bool decode_header(std::string_view bytes, std::size_t& width, std::size_t& height, std::string& reason);
/// The picture as 8-bit RGB, any alpha dropped, in the decoder's own
/// buffer (no copy); false with the reason.
bool decode_rgb(std::string_view bytes, RgbPixels& rgb, std::size_t& width, std::size_t& height, std::string& reason);

}  // namespace vorlik_sculpt::project
