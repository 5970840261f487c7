/*
 * Scales a picture up by a whole factor with a separable Lanczos filter. The weights for both axes
 * are worked out once; each output row is then summed from source rows already widened, which are
 * made on demand and kept in a small ring. Output rows have to be made from top to bottom, because
 * the ring holds just the latest source rows.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/large_buffer.h"
#include "kernel/picture/picture.h"

namespace gw {

namespace {

// The source pixels that one output pixel draws on: weights[k] belongs to source index first + k.
struct Taps {
    int32_t first = 0;
    std::vector<float> weights;  // sum to 1
};

// Takes a distance, so the caller passes an absolute value. At 0 the formula would be 0 / 0, hence
// the early return; between 1 and 2 the result is negative.
float lanczos3(double x) {
    if (x < 1e-9) return 1.0f;
    if (x >= 3) return 0.0f;
    const double px = std::numbers::pi * x;
    return static_cast<float>(3 * std::sin(px) * std::sin(px / 3) / (px * px));
}

// Near the ends the taps are cut off at the picture and renormalised, so no
// pixel outside it is ever read.
std::vector<Taps> axisTaps(int32_t n, int32_t factor) {
    std::vector<Taps> taps(static_cast<std::size_t>(n) * factor);
    for (std::size_t i = 0; i < taps.size(); ++i) {
        // c is the output pixel's centre in source units. With factor 2, i = 10 gives c = 5.25 and
        // taps 2 to 7; i = 0 gives c = 0.25, where the cut leaves taps 0 to 2.
        const double c = (i + 0.5) / factor;
        const int32_t first = std::max<int32_t>(0, static_cast<int32_t>(std::floor(c - 3 + 0.5)));
        const int32_t last = std::min<int32_t>(n, static_cast<int32_t>(std::floor(c + 3 + 0.5))) - 1;
        Taps& t = taps[i];
        t.first = first;
        float sum = 0;
        for (int32_t j = first; j <= last; ++j) {
            t.weights.push_back(lanczos3(std::abs(j + 0.5 - c)));
            sum += t.weights.back();
        }
        for (float& w : t.weights) w /= sum;
    }
    return taps;
}

float clamp255(float v) { return std::min(255.0f, std::max(0.0f, v)); }

}  // namespace

std::vector<float> enlarge(const Image& image, int32_t factor, int32_t& outWidth,
                           int32_t& outHeight) {
    factor = std::max<int32_t>(1, factor);
    const int64_t w = image.width, h = image.height;
    const int64_t W = w * factor, H = h * factor;
    outWidth = static_cast<int32_t>(W);
    outHeight = static_cast<int32_t>(H);
    std::vector<float> out;
    if (factor == 1) {
        reserveLarge(out, image.pixels.size());
        out.assign(image.pixels.begin(), image.pixels.end());
        return out;
    }

    // Separable: each source row is filtered across once, into a small ring
    // of rows kept for the column taps that still need it (the taps of
    // consecutive output rows move down the source monotonically).
    const std::vector<Taps> across = axisTaps(image.width, factor);
    const std::vector<Taps> down = axisTaps(image.height, factor);
    const std::size_t rowFloats = static_cast<std::size_t>(W * 3);
    std::size_t ringRows = 1;
    // As deep as the longest column filter, so the rows that one output row needs fall into
    // different slots. With six slots, row 8 replaces row 2, which no later output row reaches.
    for (const Taps& t : down) ringRows = std::max(ringRows, t.weights.size());
    std::vector<float> ring(rowFloats * ringRows);
    std::vector<int64_t> ringHolds(ringRows, -1);  // source row in each slot
    const auto filteredRow = [&](int64_t y) -> const float* {
        const std::size_t slot = static_cast<std::size_t>(y) % ringRows;
        float* dst = &ring[rowFloats * slot];
        if (ringHolds[slot] == y) return dst;
        ringHolds[slot] = y;
        const uint8_t* src = &image.pixels[static_cast<std::size_t>(y * w * 3)];
        for (int64_t x = 0; x < W; ++x) {
            const Taps& t = across[x];
            float r = 0, g = 0, b = 0;
            const uint8_t* s = src + 3 * t.first;
            for (const float wt : t.weights) {
                r += wt * s[0];
                g += wt * s[1];
                b += wt * s[2];
                s += 3;
            }
            dst[3 * x] = clamp255(r);
            dst[3 * x + 1] = clamp255(g);
            dst[3 * x + 2] = clamp255(b);
        }
        return dst;
    };

    assignLarge(out, rowFloats * static_cast<std::size_t>(H), 0.0f);
    for (int64_t y = 0; y < H; ++y) {
        const Taps& t = down[y];
        float* dst = &out[rowFloats * y];
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float wt = t.weights[k];
            const float* src = filteredRow(t.first + static_cast<int64_t>(k));
            for (std::size_t i = 0; i < rowFloats; ++i) dst[i] += wt * src[i];
        }
        // Negative weights can carry a sum below 0 or above 255 beside a sharp edge, so this pass
        // clamps as the one across does.
        for (std::size_t i = 0; i < rowFloats; ++i) dst[i] = clamp255(dst[i]);
    }
    return out;
}

}  // namespace gw
