/*
 * Checks enlarging an RGB picture by a whole factor into interleaved floats, with the new width
 * and height handed back through the last two arguments. Factor 1 must change nothing, a flat
 * colour must stay flat, and a hard edge must not leave the 0 to 255 range.
 */
#include <gtest/gtest.h>

#include "kernel/picture/picture.h"

namespace {

using gw::Image;

Image sample() {
    Image image;
    image.width = 3;
    image.height = 2;
    // All 3 * 2 * 3 = 18 values differ, so a swapped channel, row or column would show.
    image.pixels = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170};
    return image;
}

TEST(PictureEnlarge, ByOneIsThePictureAsFloats) {
    int32_t w = 0, h = 0;
    const std::vector<float> out = gw::enlarge(sample(), 1, w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    const Image image = sample();
    EXPECT_EQ(out, std::vector<float>(image.pixels.begin(), image.pixels.end()));
}

TEST(PictureEnlarge, OneColourStaysThatColour) {
    Image flat;
    flat.width = 5;
    flat.height = 4;
    for (int i = 0; i < 20; ++i) flat.pixels.insert(flat.pixels.end(), {200, 30, 0});
    int32_t w = 0, h = 0;
    const std::vector<float> out = gw::enlarge(flat, 3, w, h);
    ASSERT_EQ(w, 15);
    ASSERT_EQ(h, 12);
    ASSERT_EQ(out.size(), 15u * 12u * 3u);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        EXPECT_NEAR(out[i], 200, 1e-3);
        EXPECT_NEAR(out[i + 1], 30, 1e-3);
        EXPECT_NEAR(out[i + 2], 0, 1e-3);
    }
}

// Lanczos rings past sharp edges; the result must still be a picture.
TEST(PictureEnlarge, SharpEdgesStayWithinTheColourRange) {
    Image edge;
    edge.width = 8;
    edge.height = 1;
    // Appends three equal channel values per pixel: four black pixels, then four white.
    for (int x = 0; x < 8; ++x) edge.pixels.insert(edge.pixels.end(), 3, x < 4 ? 0 : 255);
    int32_t w = 0, h = 0;
    const std::vector<float> out = gw::enlarge(edge, 4, w, h);
    float lo = 255, hi = 0;
    for (float v : out) lo = std::min(lo, v), hi = std::max(hi, v);
    // Exact equality rules out overshoot, and also demands that full black and full white survive.
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 255.0f);
}

}  // namespace
