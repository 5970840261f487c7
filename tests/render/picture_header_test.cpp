/*
 * Checks that a picture's size is read correctly from PNG, WebP and TIFF files, and that other
 * files give an error. The pictures are made on the spot from one canvas and written to a scratch
 * folder, then read back by path.
 */
#include "render/picture_header.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/encode.h>

#include <fstream>

#include "tests/render/picture_fixtures.h"

namespace {

using vorlik_render::picture_size;

// The unnamed stream closes at the end of its statement, so the file is complete when the path is
// returned. A size of 0 leaves an empty file.
std::string writeBytes(const std::string& name, const uint8_t* data, std::size_t size) {
    const std::string path = vorlik_test::scratch_dir("header") + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

TEST(PictureHeader, SizesOfEachFormat) {
    // Width and height differ so that swapping them would fail.
    const vorlik_test::Canvas c(37, 21, vorlik_test::kGold);
    const std::string png = vorlik_test::scratch_dir("header") + "/a.png";
    vorlik_test::write_png(png, c);

    uint8_t* webp = nullptr;
    // The encoder allocates the output buffer, which must be released with WebPFree once it is
    // written out. A result of 0 means encoding failed.
    const std::size_t webpSize = WebPEncodeRGB(c.rgb.data(), 37, 21, 37 * 3, 80, &webp);
    ASSERT_GT(webpSize, 0u);
    const std::string webpPath = writeBytes("a.webp", webp, webpSize);
    WebPFree(webp);

    const std::string tiffPath = vorlik_test::scratch_dir("header") + "/a.tif";
    TIFF* tif = TIFFOpen(tiffPath.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 37);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 21);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The cast is needed because libtiff takes a non-const buffer, though it is only writing the
    // row out.
    for (uint32_t y = 0; y < 21; ++y) TIFFWriteScanline(tif, const_cast<uint8_t*>(&c.rgb[y * 37 * 3]), y, 0);
    // Closing writes the TIFF directory holding the size, so it must come before the file is read
    // back.
    TIFFClose(tif);

    for (const std::string& path : {png, webpPath, tiffPath}) {
        const auto size = picture_size(path);
        ASSERT_TRUE(size.ok()) << path << ": " << size.error().message;
        EXPECT_EQ(size.value().width, 37u) << path;
        EXPECT_EQ(size.value().height, 21u) << path;
    }
}

TEST(PictureHeader, FilesThatAreNotPictures) {
    const uint8_t text[] = "just some words";
    EXPECT_FALSE(picture_size(writeBytes("words.png", text, sizeof text)).ok());
    EXPECT_EQ(picture_size(writeBytes("empty.png", text, 0)).error().message, "the file is empty");
    EXPECT_EQ(picture_size(vorlik_test::scratch_dir("header") + "/none.png").error().message,
              "No such file or directory");
    // A valid little-endian TIFF header whose directory offset, 8, points just past the end of
    // this 8-byte file.
    const uint8_t fakeTiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_FALSE(picture_size(writeBytes("broken.tif", fakeTiff, sizeof fakeTiff)).ok());
}

}  // namespace
