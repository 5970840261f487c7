// The CPU side of a still: where each pass samples inside its pixels, the
// average of the passes' pictures, and straight colour from the shaders'
// premultiplied colour on a transparent background.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlik_render::still {

// The sub-pixel offset (pixels, x right, y down) and light seed of pass
// `pass` out of `passes`. A single pass keeps the caller's own jitter and
// seed 0; several passes walk the Halton sequence (bases 2 and 3, from its
// second point) and seed each pass with its index, so every pass samples
// elsewhere in the pixel and lights the piece from other directions.
struct PassOffset {
    std::array<float, 2> jitter{0, 0};
    uint32_t seed = 0;
};
PassOffset pass_offset(uint32_t pass, uint32_t passes, std::array<float, 2> own_jitter);

// Element `index` of the van der Corput sequence in `base`: the digits of
// index mirrored behind the point.
double radical_inverse(uint64_t index, uint32_t base);

// Sums the read-back pictures of a still's passes channel by channel.
class PassAverage {
public:
    explicit PassAverage(size_t bytes) : sum_(bytes, 0.0f) {}

    // Adds the first min(size, picture size) bytes; a short read-back
    // leaves the rest of the picture as it was.
    void add(const std::vector<uint8_t>& rgba);

    // The mean over max(passes, 1) passes, rounded half away from zero and
    // held to 0..255.
    std::vector<uint8_t> mean(uint32_t passes) const;

private:
    std::vector<float> sum_;
};

// Turns premultiplied colour into straight colour: a pixel whose alpha is
// strictly between 0 and 255 has its colour divided by alpha / 255 (at
// most 255); fully transparent and opaque pixels are left as they are.
void unpremultiply(std::vector<uint8_t>& rgba);

}  // namespace vorlik_render::still
