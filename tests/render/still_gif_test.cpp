/*
 * Checks the GIF writer and its palette reduction by reading the written files back in two
 * independent ways. One reader walks the raw blocks for size, looping and delays, the other lets
 * giflib decode the pixels. Tests that write files get a fresh folder each, so counting its
 * entries also reveals leftover temporary files. The writer is used both through write_gif and as
 * open, add_frame and close, where the target appears only after close.
 */
#include "render/still_gif.h"

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "render/gif_palette.h"

namespace fs = std::filesystem;

namespace {

using vorlik_render::still::GifWriter;
using vorlik_render::still::write_gif;

// What a GIF holds at the block level, read without giflib.
struct GifFacts {
    // Set only when the walk reaches the trailer byte, so a file that ends early or holds an
    // unknown block stays invalid.
    bool valid = false;
    int width = 0, height = 0;
    bool loops = false;
    // -1 means that no loop block was found; 0 in the file means loop without end.
    int loopCount = -1;
    int frames = 0;
    std::vector<int> delays;  // hundredths, one per graphic control block
};

GifFacts readGif(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GifFacts f;
    // The signature takes 6 bytes and the screen descriptor 7, so nothing shorter than 13 can be
    // read.
    if (b.size() < 13 || std::string(b.begin(), b.begin() + 6) != "GIF89a") return f;
    f.width = b[6] | b[7] << 8;
    f.height = b[8] | b[9] << 8;
    size_t at = 13;
    // The top bit announces a global colour table, and the low three bits n give it 2^(n+1)
    // entries of 3 bytes: n = 7 means 3 << 8 = 768 bytes.
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    // Sub-blocks are a length byte followed by that many bytes, and a length of 0 ends the chain.
    // The position is left just past that 0.
    auto skipSubBlocks = [&](size_t& p) {
        while (p < b.size() && b[p] != 0) p += b[p] + 1u;
        ++p;
    };
    while (at < b.size()) {
        const uint8_t kind = b[at++];
        if (kind == 0x3B) {
            f.valid = true;
            return f;
        }
        if (kind == 0x21) {
            const uint8_t label = b[at++];
            if (label == 0xFF && b[at] == 11 && std::string(b.begin() + at + 1, b.begin() + at + 12) == "NETSCAPE2.0") {
                f.loops = true;
                // Counted from the length byte at `at`: 11 bytes of name, then a sub-block of
                // length 3 whose first byte is an id, which puts the little-endian count at 14 and
                // 15.
                f.loopCount = b[at + 14] | b[at + 15] << 8;
            }
            // The length and a flags byte come before the delay, which is little-endian too.
            if (label == 0xF9) f.delays.push_back(b[at + 2] | b[at + 3] << 8);
            // The reads above do not move `at`, so it still stands on the first length byte, as
            // the skip needs.
            skipSubBlocks(at);
        } else if (kind == 0x2C) {
            ++f.frames;
            // Position and size take the first 8 bytes of the image descriptor; the flags follow
            // and may announce a local colour table.
            const uint8_t packed = b[at + 8];
            at += 9;
            if (packed & 0x80) at += 3u << ((packed & 7) + 1);
            ++at;  // LZW code size
            skipSubBlocks(at);
        } else {
            return f;
        }
    }
    return f;
}

// The frames as giflib decodes them: RGBA with alpha 0 where the frame's
// transparent index is.
std::vector<std::vector<uint8_t>> decodeGif(const fs::path& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    std::vector<std::vector<uint8_t>> out;
    // A file that giflib cannot open or decode gives an empty list, which the callers catch by
    // checking the number of frames.
    if (!gif) return out;
    if (DGifSlurp(gif) == GIF_OK) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            GraphicsControlBlock gcb{};
            // A frame without a graphic control block leaves this value alone. It matches no
            // index, whereas the 0 from the initialiser would make the first colour transparent.
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            DGifSavedExtensionToGCB(gif, i, &gcb);
            // A frame's own colour table takes precedence over the file's shared one.
            const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            const int n = image.ImageDesc.Width * image.ImageDesc.Height;
            std::vector<uint8_t> rgba(size_t(n) * 4);
            for (int p = 0; p < n; ++p) {
                const int index = image.RasterBits[p];
                const GifColorType c = map->Colors[index];
                rgba[4 * p] = c.Red;
                rgba[4 * p + 1] = c.Green;
                rgba[4 * p + 2] = c.Blue;
                rgba[4 * p + 3] = index == gcb.TransparentColor ? 0 : 255;
            }
            out.push_back(std::move(rgba));
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

class Gif : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "gif_XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the string has to be writable.
        // A fatal failure here keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports failure without throwing, so a failed clean-up
        // does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
    fs::path dir;
};

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
    return px;
}

TEST_F(Gif, FramesLoopForeverWithTheirDelay) {
    // Delays are whole hundredths of a second: 100 / 24 = 4.17 is stored as 4. A rate of 0 is
    // treated like 1 frame per second, which avoids dividing by zero.
    struct Case {
        uint32_t fps;
        int delay;
    } cases[] = {{0, 100}, {1, 100}, {24, 4}, {10, 10}};
    for (const auto& c : cases) {
        // The name is the same in each round, so every write after the first also replaces an
        // existing file.
        const fs::path path = dir / "turn.gif";
        const std::vector<std::vector<uint8_t>> frames{flat(5, 3, 255, 0, 0, 255), flat(5, 3, 0, 255, 0, 255),
                                                        flat(5, 3, 0, 0, 255, 255)};
        const auto written = write_gif(frames, 5, 3, c.fps, path);
        ASSERT_TRUE(written.ok()) << written.error().message;
        const GifFacts f = readGif(path);
        EXPECT_TRUE(f.valid);
        EXPECT_EQ(f.width, 5);
        EXPECT_EQ(f.height, 3);
        EXPECT_TRUE(f.loops);
        EXPECT_EQ(f.loopCount, 0);
        EXPECT_EQ(f.frames, 3);
        EXPECT_EQ(f.delays, std::vector<int>(3, c.delay)) << "fps " << c.fps;
        const auto decoded = decodeGif(path);
        ASSERT_EQ(decoded.size(), 3u);
        EXPECT_EQ(decoded[1], frames[1]);
    }
}

TEST_F(Gif, AlphaIsOnOrOffAtHalf) {
    // Left pixel alpha 127, right pixel alpha 128.
    const std::vector<uint8_t> frame{10, 20, 30, 127, 40, 50, 60, 128};
    ASSERT_TRUE(write_gif({frame}, 2, 1, 24, dir / "a.gif").ok());
    const auto decoded = decodeGif(dir / "a.gif");
    ASSERT_EQ(decoded.size(), 1u);
    // GIF has no partial alpha: 127 becomes fully transparent and 128 fully opaque. The colour is
    // compared for the opaque pixel only.
    EXPECT_EQ(decoded[0][3], 0);
    EXPECT_EQ(decoded[0][7], 255);
    EXPECT_EQ(std::vector<uint8_t>(decoded[0].begin() + 4, decoded[0].begin() + 7), (std::vector<uint8_t>{40, 50, 60}));
}

TEST_F(Gif, AShortFrameFailsAndLeavesTheEarlierFileWhole) {
    {
        std::ofstream(dir / "turn.gif") << "earlier";
    }
    // The first frame is good and the second has 12 pixels instead of 16, so the failure comes
    // with a frame of the right size ahead of it.
    const auto written = write_gif({flat(4, 4, 1, 2, 3, 255), flat(4, 3, 1, 2, 3, 255)}, 4, 4, 24, dir / "turn.gif");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "gif: frame size");
    std::ifstream in(dir / "turn.gif");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    // A single entry shows that the failed write left no partial file beside the earlier one.
    EXPECT_EQ(entries(), 1u);
    const auto empty = write_gif({{}}, 4, 4, 24, dir / "b.gif");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "gif: frame size");
}

TEST_F(Gif, AFolderThatCannotHoldTheFileIsNamed) {
    const fs::path path = dir / "missing" / "t.gif";
    const auto written = write_gif({flat(2, 2, 0, 0, 0, 255)}, 2, 2, 24, path);
    ASSERT_FALSE(written.ok());
    // The message names the path the caller asked for, followed by the system's text for the
    // error.
    EXPECT_EQ(written.error().message, path.string() + ": No such file or directory");
}

TEST_F(Gif, FramesAreAddedOneAtATime) {
    auto writer = GifWriter::open(dir / "s.gif", 3, 2, 12);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    // The frames differ in red, 0 to 200, which stays within a byte.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.value().add_frame(flat(3, 2, uint8_t(i * 50), 0, 0, 255)).ok());
    EXPECT_FALSE(fs::exists(dir / "s.gif")) << "the file appears only when it is whole";
    ASSERT_TRUE(writer.value().close().ok());
    EXPECT_EQ(readGif(dir / "s.gif").frames, 5);
    EXPECT_EQ(entries(), 1u);
}

TEST(GifPalette, ManyColoursBecomeAtMost256AndStayClose) {
    // A smooth gradient of 64 x 64 distinct colours, with a transparent corner.
    const size_t side = 64;
    // Red and green alone tell all 4096 pixels apart, far more colours than a palette holds. The
    // corner where x + y < 4 makes 4 + 3 + 2 + 1 = 10 transparent pixels.
    std::vector<uint8_t> px;
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x)
            px.insert(px.end(), {uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2), uint8_t(x + y < 4 ? 0 : 255)});
    const auto frame = vorlik_render::still::quantise_frame(px.data(), side * side);
    ASSERT_LE(frame.palette.size(), 256u);
    ASSERT_GE(frame.transparent, 0);
    int worst = 0;
    for (size_t i = 0; i < side * side; ++i) {
        const uint8_t* p = &px[4 * i];
        if (p[3] == 0) {
            EXPECT_EQ(frame.indices[i], frame.transparent);
            continue;
        }
        // An opaque pixel given the transparent index would show as a hole.
        ASSERT_NE(frame.indices[i], frame.transparent);
        const auto& c = frame.palette[frame.indices[i]];
        // Keeps the largest error of a single channel over all opaque pixels, not an average that
        // could hide one bad colour.
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(c[k]) - int(p[k])));
    }
    EXPECT_LE(worst, 24) << "a colour drifted far from its pixel";
    // A frame of few colours keeps them exactly.
    const std::vector<uint8_t> two{1, 2, 3, 255, 200, 100, 50, 255, 1, 2, 3, 255};
    const auto exact = vorlik_render::still::quantise_frame(two.data(), 3);
    // -1 says that no index is reserved when every pixel is opaque.
    EXPECT_EQ(exact.transparent, -1);
    ASSERT_EQ(exact.palette.size(), 2u);
    // The colour is looked up through the pixel's index, so the order of the palette does not
    // matter. The first and third pixels are equal and share one of the two entries.
    EXPECT_EQ(exact.palette[exact.indices[1]], (std::array<uint8_t, 3>{200, 100, 50}));
}

}  // namespace
