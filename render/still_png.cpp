/*
 * Encodes pixel buffers held in memory as PNG file bytes with libpng. Both entry points check the
 * byte count against the picture's size and then share one writer, which sends libpng's output and
 * its error text to a sink through callbacks. An error inside libpng jumps back into the writer,
 * which frees libpng's structures and returns false; the entry point then turns the kept text into
 * its own error. The sink lives in the entry point's frame, so what it holds survives the jump.
 */
#include "render/still_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace vorlik_render::still {
namespace {

struct PngSink {
    std::vector<uint8_t> bytes;
    std::string error;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// The bytes are already in the sink, so a flush has nothing to do. A null function would make
// libpng use its stdio flush, which takes the io pointer for a FILE.
void flushNothing(png_structp) {}

// libpng requires that an error handler does not return, so this ends in the jump to writePng's
// setjmp. The text is copied first, while the frames it may live in still exist.
void keepError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->error = message ? message : "write error";
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

// Reads only the alpha bytes: a size of 10 gives whole = 8, so bytes 3 and 7. An empty picture
// counts as opaque, which encode_png then rejects by its size.
bool allOpaque(const std::vector<uint8_t>& rgba) {
    const size_t whole = rgba.size() / 4 * 4;
    for (size_t i = 3; i < whole; i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

// libpng reports failures by long jump: keep everything the jump could
// skip out of this frame (the caller owns the row copy and the sink).
bool writePng(PngSink& sink, const uint8_t* pixels, uint32_t width, uint32_t height, int channels, int filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keepError, dropWarning);
    if (!png) {
        sink.error = "cannot start the writer";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink.error = "cannot start the writer";
        return false;
    }
    // Zero on the first pass, nonzero when keepError jumps here. Both pointers are set before this
    // line and not changed until they are destroyed, so they still hold good after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, appendBytes, flushNothing);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const size_t stride = size_t(width) * size_t(channels);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

vorlik_engine::Result<std::vector<uint8_t>> encode_png(const std::vector<uint8_t>& rgba, uint32_t width,
                                                       uint32_t height) {
    const bool opaque = allOpaque(rgba);
    const int channels = opaque ? 3 : 4;
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
    const uint64_t expected = uint64_t(width) * uint64_t(height) * 4;
    if (rgba.size() != expected)
        return vorlik_engine::Error{"png: the picture holds " + std::to_string(rgba.size()) + " bytes, not the " +
                                    std::to_string(expected) + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels"};
    // An empty buffer with a zero side passes the count check (0 == 0), so it has to be refused
    // here.
    if (width == 0 || height == 0) return vorlik_engine::Error{"png: the picture has no pixels"};
    std::vector<uint8_t> rgb;
    const uint8_t* pixels = rgba.data();
    if (opaque) {
        rgb.resize(size_t(width) * height * 3);
        // Copies three bytes of every four: the second pixel goes from bytes 4 to 6 to bytes 3 to
        // 5.
        for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &rgba[i], 3);
        pixels = rgb.data();
    }
    PngSink sink;
    if (!writePng(sink, pixels, width, height, channels, PNG_ALL_FILTERS)) return vorlik_engine::Error{"png: " + sink.error};
    // A member of a local is not moved implicitly on return; without the move the whole file would
    // be copied.
    return std::move(sink.bytes);
}

vorlik_engine::Result<std::vector<uint8_t>> encode_png_rgb(const std::vector<uint8_t>& rgb, uint32_t width,
                                                           uint32_t height) {
    const uint64_t expected = uint64_t(width) * uint64_t(height) * 3;
    if (rgb.size() != expected)
        return vorlik_engine::Error{"png: the picture holds " + std::to_string(rgb.size()) + " bytes, not the " +
                                    std::to_string(expected) + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels"};
    if (width == 0 || height == 0) return vorlik_engine::Error{"png: the picture has no pixels"};
    // One filter for every row: choosing among all five per row cost more
    // than the compression, for files only a few per cent smaller.
    PngSink sink;
    if (!writePng(sink, rgb.data(), width, height, 3, PNG_FILTER_UP)) return vorlik_engine::Error{"png: " + sink.error};
    return std::move(sink.bytes);
}

}  // namespace vorlik_render::still
