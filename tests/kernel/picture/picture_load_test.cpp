// The picture loader on files written here byte by byte: formats, alpha,
// orientation, and every message a user can meet.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdlib>
#include <thread>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/picture/picture.h"
#include "tests/kernel/picture/picture_files.h"

namespace {

using namespace gw;
using picture_test::pngBytes;
using picture_test::writeBytes;

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files. The directory is used as it is given, not created, so one named in
// VORLIK_TEST_TMP has to exist already.
std::string tmpPath(const std::string& name) {
    const char* dir = std::getenv("VORLIK_TEST_TMP");
    const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
    return (base / ("picture_" + std::to_string(getpid()) + "_" + name)).string();
}

std::vector<uint8_t> pixelAt(const Image& image, int x, int y) {
    // Rows follow each other without padding, three bytes to a pixel: in a picture 3 wide, pixel
    // (2, 0) starts at byte 6. Neither x nor y is checked, so a test has to be sure of the
    // picture's size before it asks.
    const auto* p = &image.pixels[3 * (static_cast<std::size_t>(y) * image.width + x)];
    return {p[0], p[1], p[2]};
}

// A JPEG of a picture whose four quadrants have their own colour, with an
// Exif block holding `orientation` put in after the start marker.
std::vector<uint8_t> quadrantJpeg(int w, int h, int orientation) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * w + x)];
            // Red fills the left half and green the top half, so the quadrants come out yellow,
            // green, red and, at the bottom right, black. No two agree, which lets one sample tell
            // which quadrant landed in a corner.
            p[0] = x < w / 2 ? 250 : 0;
            p[1] = y < h / 2 ? 250 : 0;
            p[2] = 0;
        }
    std::vector<uint8_t> jpeg;
    // The writer hands its output over in pieces, so the callback appends to what is there
    // already. Its ctx is the &jpeg given after the lambda.
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(ctx);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &jpeg, w, h, 3, rgb.data(), 95);
    // Exif, big-endian TIFF block, one directory entry: tag 274, SHORT, 1.
    const std::vector<uint8_t> exif = {
        'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
        0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    // A JPEG segment's length counts its own two bytes but not the marker: 32 bytes of Exif give
    // 34. The high byte is fixed at 0, so the block may not grow past 253 bytes.
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, static_cast<uint8_t>(exif.size() + 2)};
    app1.insert(app1.end(), exif.begin(), exif.end());
    // The start marker is the two bytes FF D8, hence the offset of 2.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

TEST(PictureLoad, MessagesNameTheFileAndWhatWentWrong) {
    const std::string empty = tmpPath("empty.png"), text = tmpPath("notes.png"),
                      heic = tmpPath("photo.heic"), avif = tmpPath("photo.avif"),
                      fifo = tmpPath("pipe.png"), folder = tmpPath("folder.png"),
                      missing = tmpPath("missing.png");
    writeBytes(empty, {});
    // Forty letters match no image signature, so the .png in the name has to count for nothing.
    writeBytes(text, std::vector<uint8_t>(40, 'a'));
    // The start of an ISO media file: a box length, the word ftyp, then the brand in bytes 8 to
    // 11.
    const std::vector<uint8_t> ftyp = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
    writeBytes(heic, ftyp);
    std::vector<uint8_t> avifBytes = ftyp;
    // Only the brand changes, so the bytes of the two files differ in nothing else.
    avifBytes[8] = 'a', avifBytes[9] = 'v', avifBytes[10] = 'i', avifBytes[11] = 'f';
    writeBytes(avif, avifBytes);
    ::unlink(fifo.c_str());
    // mkfifo fails when the name is taken, so a pipe left by an earlier run is removed first.
    // Nobody opens the writing end: a plain blocking open for reading would wait here for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder);
    const std::string huge = tmpPath("huge.png");
    writeBytes(huge, pngBytes(1, 1, 3, 8, {0, 0, 0}));
    // The file begins with a good 1 x 1 PNG and is one byte over the limit of 2^30, so its size is
    // the only ground for refusing it.
    std::filesystem::resize_file(huge, (std::uintmax_t{1} << 30) + 1);  // sparse: nothing is written

    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "cannot read the image '" + missing + "'"},
        {empty, "the image '" + empty + "' is empty"},
        {text, "cannot read the image '" + text + "' (unknown image type); use a PNG or JPEG"},
        {heic, "'" + heic + "' is a HEIC image, which Vorlik cannot read here; save it as PNG or JPEG"},
        {avif, "'" + avif + "' is a AVIF image, which Vorlik cannot read here; save it as PNG or JPEG"},
        // Neither may block or read without end.
        {fifo, "cannot read the image '" + fifo + "': it is not a regular file"},
        {"/dev/zero", "cannot read the image '/dev/zero': it is not a regular file"},
        {folder, "cannot read the image '" + folder + "': it is not a regular file"},
        {huge, "the image '" + huge + "' is larger than 1 GB; pictures of more than 1 GB are not read"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        Image image;
        // A value no load here would give, so that a write to the image before a failure shows up.
        image.width = 7;
        EXPECT_EQ(loadImage(path, image), message);
        EXPECT_EQ(image.width, 7);  // untouched on failure
    }
    ::unlink(fifo.c_str());
    ::unlink(huge.c_str());
}

// A header asking for 15000 x 15000 pixels is refused before any decoding,
// whatever decoder the format goes to.
TEST(PictureLoad, HugePicturesAreRefusedFromTheirHeader) {
    const std::string message = "' is 15000 x 15000 pixels; pictures of more than 100 million "
                                "pixels are not read";
    // PNG: a valid IHDR and a tiny IDAT.
    std::vector<uint8_t> png = pngBytes(1, 1, 3, 8, {0, 0, 0});
    // The width starts at byte 16, after the 8-byte signature and the length and type of IHDR, 4
    // bytes each. It is stored high byte first, and 15000 is 0x3A98.
    png[16] = 0, png[17] = 0, png[18] = 0x3A, png[19] = 0x98;  // width 15000
    png[20] = 0, png[21] = 0, png[22] = 0x3A, png[23] = 0x98;  // height 15000
    // TIFF: little-endian, a directory of the size tags and one strip of a
    // single byte.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0,
                                 0x00, 0x01, 3, 0, 1, 0, 0, 0, 0x98, 0x3A, 0, 0,
                                 0x01, 0x01, 3, 0, 1, 0, 0, 0, 0x98, 0x3A, 0, 0,
                                 0x11, 0x01, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0,
                                 0x17, 0x01, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                 0, 0, 0, 0};
    // WebP lossless: signature byte then 14-bit width - 1 and height - 1.
    const uint32_t bits = (15000 - 1) | (15000u - 1) << 14;
    // The RIFF size of 26 is 4 for "WEBP", 8 for the chunk's header and 14 for its data. 14999
    // fits in 14 bits, so the two sizes take the low 28 bits of `bits`, which is written low byte
    // first.
    std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                                 14, 0, 0, 0, 0x2F,
                                 static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24),
                                 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // GIF: the logical screen size.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x98, 0x3A, 0x98, 0x3A, 0, 0, 0, 0x3B};
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"bomb.png", png}, {"bomb.tif", tiff}, {"bomb.webp", webp}, {"bomb.gif", gif}}) {
        SCOPED_TRACE(name);
        const std::string path = tmpPath(name);
        writeBytes(path, bytes);
        Image image;
        // 15000 x 15000 is 225 million pixels, well over the limit. All four formats must give the
        // same words, so the wording can't depend on the decoder.
        EXPECT_EQ(loadImage(path, image), "the image '" + path + message);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(PictureLoad, TransparencyIsLaidOverWhite) {
    const std::string path = tmpPath("alpha.png");
    // Black at alpha 128, fully transparent red, opaque blue.
    writeBytes(path, pngBytes(3, 1, 4, 8, {0, 0, 0, 128, 255, 0, 0, 0, 0, 0, 255, 255}));
    Image image;
    ASSERT_EQ(loadImage(path, image), "");
    // This has to be an ASSERT: with a smaller picture the pixelAt calls below would read past the
    // end of the pixels.
    ASSERT_EQ(image.width, 3);
    // Black adds nothing and white shows through with the remaining weight: 255 * (255 - 128) /
    // 255 = 127.
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{127, 127, 127}));
    // The stored red must leave no trace once its alpha is 0.
    EXPECT_EQ(pixelAt(image, 1, 0), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixelAt(image, 2, 0), (std::vector<uint8_t>{0, 0, 255}));
}

// A one-row 8-bit PNG of the colour type with the chunks put in before its
// data (a palette, a transparency chunk).
std::vector<uint8_t> pngWithChunks(uint32_t width, uint8_t colourType,
                                   const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks,
                                   const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    picture_test::put32(ihdr, width);
    picture_test::put32(ihdr, 1);
    // After the two sizes come the bit depth, the colour type, and zeros for compression, filter
    // and interlace: deflate, the standard filters, no interlacing.
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    picture_test::chunk(out, "IHDR", ihdr);
    // The chunks are written in the order given. PNG wants PLTE before tRNS, so a caller has to
    // list them that way.
    for (const auto& [type, data] : chunks) picture_test::chunk(out, type, data);
    // Each PNG row begins with a filter byte; 0 means the samples are stored unchanged.
    std::vector<uint8_t> raw = {0};
    raw.insert(raw.end(), row.begin(), row.end());
    // `size` goes into compress2 as the room available and comes back as the bytes written. The
    // buffer is then cut to it, so that IDAT carries no unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    packed.resize(size);
    picture_test::chunk(out, "IDAT", packed);
    picture_test::chunk(out, "IEND", {});
    return out;
}

TEST(PictureLoad, TransparentColoursAndPaletteEntriesAreLaidOverWhite) {
    struct Case {
        const char* name;
        // PNG's own numbers: 0 is grey, 2 is RGB, 3 is palette.
        uint8_t colourType;
        // What tRNS holds depends on the colour type. For RGB and grey it is one colour in 16-bit
        // samples, so 0, 10, 0, 20, 0, 30 means (10, 20, 30). For a palette it is one alpha per
        // entry, and entries past its end are opaque: {0} clears entry 0 and leaves entry 1.
        std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks;
        // The samples as stored; for a palette picture these are entry numbers, not colours.
        std::vector<uint8_t> row;
    };
    // Each picture: its first pixel transparent, its second (4, 5, 6) or
    // grey 90 as it is.
    const std::vector<Case> cases = {
        {"key_rgb", 2, {{"tRNS", {0, 10, 0, 20, 0, 30}}}, {10, 20, 30, 4, 5, 6}},
        {"key_grey", 0, {{"tRNS", {0, 40}}}, {40, 90}},
        {"palette", 3, {{"PLTE", {1, 2, 3, 4, 5, 6}}, {"tRNS", {0}}}, {0, 1}},
        {"opaque_palette", 3, {{"PLTE", {255, 255, 255, 4, 5, 6}}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmpPath(std::string(c.name) + ".png");
        writeBytes(path, pngWithChunks(2, c.colourType, c.chunks, c.row));
        Image image;
        ASSERT_EQ(loadImage(path, image), "");
        // Two pixels of three bytes: grey and palette pictures are widened to RGB, and no alpha is
        // kept.
        ASSERT_EQ(image.pixels.size(), 6u);
        EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
        const std::vector<uint8_t> second =
            c.colourType == 0 ? std::vector<uint8_t>{90, 90, 90} : std::vector<uint8_t>{4, 5, 6};
        EXPECT_EQ(pixelAt(image, 1, 0), second);
    }
}

TEST(PictureLoad, SixteenBitChannelsKeepTheirHighByte) {
    const std::string path = tmpPath("deep.png");
    // The samples tell cutting off from rounding: scaled to 8 bits and rounded, 0x12FF would give
    // 0x13 and 0xAB01 would give 0xAA.
    writeBytes(path, pngBytes(1, 1, 3, 16, {0x12FF, 0xAB01, 0x0080}));
    Image image;
    ASSERT_EQ(loadImage(path, image), "");
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{0x12, 0xAB, 0x00}));
}

TEST(PictureLoad, JpegOrientationTurnsThePicture) {
    struct Case {
        // The size expected after turning: 6 and 8 swap the sides, 2 and 3 keep them. 9 is outside
        // Exif's range of 1 to 8 and must act like 1.
        int orientation, width, height;
        std::vector<uint8_t> topLeftQuadrant;  // rounded colour near the top-left corner
    };
    // Stored: red left, green top, so top-left is yellow, top-right green,
    // bottom-left red. Orientation 6 turns it a quarter clockwise: the
    // stored bottom-left (red) comes to the top-left.
    const std::vector<Case> cases = {
        {1, 400, 300, {1, 1, 0}}, {9, 400, 300, {1, 1, 0}}, {6, 300, 400, {1, 0, 0}},
        {3, 400, 300, {0, 0, 0}}, {8, 300, 400, {0, 1, 0}}, {2, 400, 300, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = tmpPath("turned" + std::to_string(c.orientation) + ".jpg");
        writeBytes(path, quadrantJpeg(400, 300, c.orientation));
        Image image;
        ASSERT_EQ(loadImage(path, image), "");
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // The nearest quadrant border is 150 pixels from the corner, so colours blurred there by
        // the compression can't reach this sample.
        std::vector<uint8_t> p = pixelAt(image, 20, 20);
        // JPEG does not keep values exactly; near 250 becomes 1 and near 0 becomes 0.
        for (uint8_t& v : p) v = v > 128;
        EXPECT_EQ(p, c.topLeftQuadrant);
    }
}

TEST(PictureLoad, TiffKeepsItsOrientationAndAlpha) {
    const std::string path = tmpPath("scan.tif");
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        // Stored 3 wide, 2 high; pixel (0, 0) opaque red, (2, 1) black at
        // alpha 128, the rest opaque blue. Orientation 6.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        // Marks the fourth sample as alpha that has not been multiplied into the colours.
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // RIGHTTOP is libtiff's name for orientation 6.
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
        uint8_t rows[2][12] = {{255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255},
                               {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 128}};
        ASSERT_EQ(TIFFWriteScanline(tif, rows[0], 0, 0), 1);
        ASSERT_EQ(TIFFWriteScanline(tif, rows[1], 1, 0), 1);
        // Closing writes out the directory, so it has to happen before the file is loaded.
        TIFFClose(tif);
    }
    Image image;
    ASSERT_EQ(loadImage(path, image), "");
    // The quarter turn makes 3 x 2 into 2 x 3.
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 3);
    // Orientation 6: output (x, y) takes stored (y, h - 1 - x).
    EXPECT_EQ(pixelAt(image, 1, 0), (std::vector<uint8_t>{255, 0, 0}));
    // By the rule above, x = 0 and y = 2 take stored (2, 2 - 1 - 0) = (2, 1), the half-transparent
    // black. In the same way (1, 0) takes the red at (0, 0).
    EXPECT_EQ(pixelAt(image, 0, 2), (std::vector<uint8_t>{127, 127, 127}));
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(PictureLoad, WebpReads) {
    const std::string path = tmpPath("photo.webp");
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 0, 1, 2, 3, 255};
    uint8_t* out = nullptr;
    // The 8 is the length of a row in bytes, two pixels of four. The encoder returns 0 on failure;
    // otherwise it allocates `out`, which is copied to the file and then given back with WebPFree.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 2, 2, 8, &out);
    ASSERT_GT(size, 0u);
    writeBytes(path, std::vector<uint8_t>(out, out + size));
    WebPFree(out);
    Image image;
    ASSERT_EQ(loadImage(path, image), "");
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    // The encoding is lossless, so opaque colours can be compared exactly.
    EXPECT_EQ(pixelAt(image, 1, 0), (std::vector<uint8_t>{200, 100, 50}));
    EXPECT_EQ(pixelAt(image, 0, 1), (std::vector<uint8_t>{255, 255, 255}));
}

TEST(PictureLoad, ReadImageRgbHandsOverTheBytes) {
    const std::string path = tmpPath("pair.png");
    writeBytes(path, pngBytes(2, 1, 3, 8, {1, 2, 3, 4, 5, 6}));
    int32_t w = -1, h = -1;
    std::vector<uint8_t> rgb;
    ASSERT_EQ(readImageRGB(path, w, h, rgb), "");
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    const std::string missing = tmpPath("gone.png");
    // `rgb` keeps the six bytes of the first read on purpose: a failed read must leave them alone.
    w = h = -1;
    EXPECT_EQ(readImageRGB(missing, w, h, rgb), "cannot read the image '" + missing + "'");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(rgb.size(), 6u);
}

// Loads run side by side on several threads: each keeps its own decoder
// reasons, and libtiff's complaints end in the message, never on the
// process's streams.
TEST(PictureLoad, ThreadsKeepTheirOwnReasonsAndTheStreamsStayQuiet) {
    const std::string broken = tmpPath("broken.png"), tiff = tmpPath("stripless.tif"),
                      good = tmpPath("good.png");
    // 4 x 4 pixels of 3 samples make 48.
    std::vector<uint8_t> png = pngBytes(4, 4, 3, 8, std::vector<uint16_t>(48, 9));
    png[1] = 'X';  // no longer a PNG signature, nor any other format's
    writeBytes(broken, png);
    writeBytes(tiff, {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0,
                      0x01, 0x01, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0});
    writeBytes(good, pngBytes(4, 4, 3, 8, std::vector<uint16_t>(48, 9)));
    const std::string brokenMessage = "cannot read the image '" + broken + "' (unknown image type); use a PNG or JPEG";
    // The words in brackets are libtiff's own, so this test also depends on how the library
    // phrases them.
    const std::string tiffMessage = "cannot read the image '" + tiff +
                                    "' (TIFF directory is missing required \"StripOffsets\" field); use a PNG or JPEG";
    // The capture covers the whole process, so it starts before the threads do and is read only
    // after they are joined.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // One slot per thread, so no lock is needed. Counting here also keeps failure reports from the
    // threads out of the captured output.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop goes on changing it while the thread runs. What is taken
        // by reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                Image image;
                // Threads 0, 3 and 6 load the broken PNG, 1, 4 and 7 the TIFF, 2 and 5 the good
                // file. A reason shared between threads would therefore turn up in the wrong
                // message.
                const std::string path = t % 3 == 0 ? broken : t % 3 == 1 ? tiff : good;
                const std::string expected = t % 3 == 0 ? brokenMessage : t % 3 == 1 ? tiffMessage : "";
                wrong[t] += loadImage(path, image) != expected;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // On failure the position of a nonzero count names the thread, and so the file it was loading.
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
