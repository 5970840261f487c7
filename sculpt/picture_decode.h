#pragma once
// The image decoder behind reference pictures.

#include <cstddef>
#include <string>
#include <vector>

namespace vorlik_sculpt::project {

/// The picture's size from its header; false with the decoder's reason.
bool decode_header(const std::string& path, std::size_t& width, std::size_t& height, std::string& reason);
/// The picture as 8-bit RGB, any alpha dropped; false with the reason.
bool decode_rgb(const std::string& path, std::vector<unsigned char>& rgb, std::size_t& width, std::size_t& height,
                std::string& reason);

}  // namespace vorlik_sculpt::project
