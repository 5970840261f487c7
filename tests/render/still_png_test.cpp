/*
 * Encodes small RGBA pictures as PNG, decodes them with stb_image and compares sizes, channel
 * counts and pixels, then checks which inputs the encoder refuses.
 */
#include "render/still_png.h"

#include <gtest/gtest.h>

// stb_image itself is compiled into the picture loader.
#include <stb_image.h>

namespace {

using vorlik_render::still::encode_png;

struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
};

// Asks stb_image for 4 channels, so rgba is RGBA whatever the file holds, while channels reports
// the count in the file itself. A failed decode leaves rgba empty.
Decoded decode(const std::vector<uint8_t>& png) {
    Decoded d;
    unsigned char* p = stbi_load_from_memory(png.data(), int(png.size()), &d.width, &d.height, &d.channels, 4);
    if (p) {
        d.rgba.assign(p, p + size_t(d.width) * d.height * 4);
        stbi_image_free(p);
    }
    return d;
}

std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint8_t alpha) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Wraps modulo 256; neighbouring pixels differ by 28 in red.
        px[i] = uint8_t(i * 7);
        px[i + 1] = uint8_t(i / 4);
        px[i + 2] = 200;
        px[i + 3] = alpha;
    }
    return px;
}

TEST(EncodePng, OpaquePicturesAreRgbAndOthersKeepAlpha) {
    struct Case {
        uint8_t alpha;
        int channels;
    } cases[] = {{255, 3}, {254, 4}, {0, 4}};
    for (const auto& c : cases) {
        const auto px = picture(65, 3, c.alpha);
        auto png = encode_png(px, 65, 3);
        ASSERT_TRUE(png.ok()) << png.error().message;
        const Decoded d = decode(png.value());
        EXPECT_EQ(d.width, 65);
        EXPECT_EQ(d.height, 3);
        EXPECT_EQ(d.channels, c.channels) << int(c.alpha);
        EXPECT_EQ(d.rgba, px) << "pixels must come back exactly, alpha " << int(c.alpha);
    }
}

TEST(EncodePng, OneTranslucentPixelKeepsTheAlphaChannel) {
    auto px = picture(4, 4, 255);
    // Pixel 9 is column 1 of row 2.
    px[4 * 9 + 3] = 128;
    auto png = encode_png(px, 4, 4);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(decode(png.value()).channels, 4);
}

TEST(EncodePng, ByteCountsThatDoNotMatchTheSizeFail) {
    // 64 bytes are given where 5 x 4 pixels need 80.
    auto png = encode_png(picture(4, 4, 255), 5, 4);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().message.rfind("png: ", 0), 0u) << png.error().message;
    // Zero bytes do match 0 x 0, but an empty picture is refused too.
    EXPECT_FALSE(encode_png({}, 0, 0).ok());
}

}  // namespace
