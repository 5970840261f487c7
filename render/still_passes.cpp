/*
 * Does the arithmetic around a still's passes: sample offsets before drawing, then sums, mean and
 * straight colour once pictures are read back.
 */
#include "render/still_passes.h"

#include <algorithm>
#include <cmath>

namespace vorlik_render::still {

double radical_inverse(uint64_t index, uint32_t base) {
    double result = 0;
    double place = 1.0 / base;
    for (; index > 0; index /= base, place /= base) result += double(index % base) * place;
    return result;
}

PassOffset pass_offset(uint32_t pass, uint32_t passes, std::array<float, 2> own_jitter) {
    if (passes < 2) return {own_jitter, 0};
    // Index 0 would put the first pass in the pixel's corner; index 1 gives 1/2 and 1/3, so
    // offsets of 0 and about -0.167.
    const uint64_t k = uint64_t(pass) + 1;
    return {{float(radical_inverse(k, 2) - 0.5), float(radical_inverse(k, 3) - 0.5)}, pass};
}

void PassAverage::add(const std::vector<uint8_t>& rgba) {
    const size_t n = std::min(rgba.size(), sum_.size());
    for (size_t i = 0; i < n; ++i) sum_[i] += float(rgba[i]);
}

// The object does not count its pictures, so passes must match the number of add calls.
std::vector<uint8_t> PassAverage::mean(uint32_t passes) const {
    const float count = float(std::max<uint32_t>(passes, 1));
    std::vector<uint8_t> out(sum_.size());
    for (size_t i = 0; i < sum_.size(); ++i) out[i] = uint8_t(std::clamp(std::round(sum_[i] / count), 0.0f, 255.0f));
    return out;
}

void unpremultiply(std::vector<uint8_t>& rgba) {
    const size_t whole = rgba.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        const uint8_t alpha = rgba[i + 3];
        if (alpha == 0 || alpha == 255) continue;
        const double a = alpha / 255.0;
        // Colour 60 at alpha 128 becomes 119.53, stored as 120.
        for (size_t c = i; c < i + 3; ++c) rgba[c] = uint8_t(std::min(std::round(rgba[c] / a), 255.0));
    }
}

}  // namespace vorlik_render::still
