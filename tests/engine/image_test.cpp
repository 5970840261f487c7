/*
 * Checks that image files are decoded to tightly packed RGB bytes and that failures carry a
 * message. A tiny bitmap is written byte by byte, so the expected pixels are known without a
 * stored sample file, and is then read back through the C++ call. The C function is called
 * directly for its own rule, that a failed read does not touch the caller's sizes.
 */
#include "engine/image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kernel/capi/gw.h"

namespace {

// The folder is created if needed but not emptied, so no test may write missing.png here: its
// absence is relied on.
std::filesystem::path scratch(const std::string& name) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    auto dir = std::filesystem::path(root ? root : "/tmp") / "engine-image";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Lowest byte first, as the bitmap format stores its numbers: 62 goes out as 62, 0, 0, 0.
void put32(std::ofstream& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.put(char((v >> (8 * k)) & 255));
}
void put16(std::ofstream& out, uint16_t v) {
    out.put(char(v & 255));
    out.put(char(v >> 8));
}

// A 2 x 1 24-bit BMP: red, then green.
std::filesystem::path twoPixels() {
    const auto path = scratch("two.bmp");
    std::ofstream out(path, std::ios::binary);
    out << "BM";
    // File size: 14 bytes of file header, 40 of image header and 8 of pixels. The pixels therefore
    // start at 14 + 40 = 54.
    put32(out, 62);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, 2);
    put32(out, 1);
    put16(out, 1);
    put16(out, 24);
    // The last six fields of the image header. The second is the size of the pixel data, 8 bytes;
    // zero is valid for the others.
    for (int k = 0; k < 6; ++k) put32(out, k == 1 ? 8 : 0);
    // Two pixels take 6 bytes, and rows are padded to a multiple of 4, hence 8.
    const unsigned char px[] = {0, 0, 255, 0, 255, 0, 0, 0};  // blue, green, red per pixel; padded row
    out.write(reinterpret_cast<const char*>(px), sizeof px);
    return path;
}

TEST(ReadImageRgb, ReadsPixelsAndPassesMessagesOn) {
    const auto path = twoPixels();
    auto image = vorlik_engine::read_image_rgb(path);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image.value().width, 2);
    EXPECT_EQ(image.value().height, 1);
    // The channels come back as red, green, blue, and the two padding bytes are dropped.
    EXPECT_EQ(image.value().rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));

    const auto missing = vorlik_engine::read_image_rgb(scratch("missing.png"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("missing.png"), std::string::npos);
}

TEST(ReadImageRgb, CInterfaceLeavesSizesAloneOnFailure) {
    // Values no image could have, so any write to them would show.
    int w = -7, h = -7;
    char* err = nullptr;
    EXPECT_EQ(gw_image_read_rgb(nullptr, &w, &h, &err), nullptr);
    ASSERT_NE(err, nullptr);
    // The message belongs to the caller once returned and is released with the interface's own
    // gw_free.
    gw_free(err);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
}

}  // namespace
