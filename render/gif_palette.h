// The colours of one GIF frame: at most 256 of them, one index kept for
// transparent pixels when the frame has any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlik_render::still {

struct IndexedFrame {
    std::vector<std::array<uint8_t, 3>> palette;  // at most 256 entries
    std::vector<uint8_t> indices;                 // one per pixel
    int transparent = -1;                         // palette index of transparent pixels, or -1
};

// `rgba` holds `pixels` pixels whose alpha is 0 (transparent) or anything
// else (opaque). A frame of few colours keeps them exactly; a frame of
// more is reduced by median cut, which splits the colours where most
// pixels lie so smooth metal gradients keep their steps small.
// Deterministic: the same frame always gives the same palette.
IndexedFrame quantise_frame(const uint8_t* rgba, size_t pixels);

}  // namespace vorlik_render::still
