// stb_image is compiled here, limited to the formats the loader hands it and
// with no process-wide settings touched, so several threads may load at once
// (its failure reason is thread-local).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
// stb_image's inflated data and its output are picture-sized buffers: they
// come in huge pages, since fresh memory mapped page by page costs more
// than the decoding.
#define STBI_MALLOC(size) gw::mallocLarge(size)
#define STBI_REALLOC(data, size) gw::reallocLarge(data, size)
#define STBI_FREE(data) std::free(data)
#include "kernel/base/large_buffer.h"
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <climits>
#include <cstring>

#include "kernel/picture/picture_decoders.h"

namespace gw::picture {

namespace {

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Whether the decoded picture has no alpha to flatten: a JPEG, or a PNG of
// grey, RGB or palette colours with no transparency chunk before its data.
// Anything unusual (an Apple PNG, a chunk that runs off the end) says no.
bool alwaysOpaque(Bytes bytes) {
    const uint8_t* b = bytes.data;
    const std::size_t n = bytes.size;
    if (n > 5 && b[0] == 0xFF && b[1] == 0xD8) return true;
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n < 33 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    const uint8_t colourType = b[25];
    if (colourType != 0 && colourType != 2 && colourType != 3) return false;
    for (std::size_t at = 8; at + 8 <= n;) {
        const uint64_t length = bigEndian32(b + at);
        const uint8_t* type = b + at + 4;
        if (std::memcmp(type, "tRNS", 4) == 0) return false;
        if (std::memcmp(type, "IDAT", 4) == 0) return true;
        at += 12 + length;
    }
    return false;
}

std::string failureReason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "";
}

}  // namespace

bool sizeStb(Bytes bytes, int64_t& width, int64_t& height) {
    if (bytes.size > static_cast<std::size_t>(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data, static_cast<int>(bytes.size), &w, &h, &channels)) return false;
    width = w;
    height = h;
    return true;
}

Decoded decodeStb(Bytes bytes, Image& image) {
    Decoded d;
    if (bytes.size > static_cast<std::size_t>(INT_MAX)) {
        d.reason = "too large";
        return d;
    }
    const int length = static_cast<int>(bytes.size);
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data, length, &w, &h, &channels)) {
        d.reason = failureReason();
        return d;
    }
    if (overPixelCap(w, h)) return tooLarge(w, h);
    // The 8-bit entry point hands 16-bit pictures back as their high bytes.
    // An opaque picture's alpha would be 255 everywhere, which flattening
    // onto white leaves as it is: it is decoded straight to RGB.
    const bool opaque = alwaysOpaque(bytes);
    stbi_uc* pixels = stbi_load_from_memory(bytes.data, length, &w, &h, &channels, opaque ? 3 : 4);
    if (pixels == nullptr) {
        d.reason = failureReason();
        return d;
    }
    if (opaque) {
        const std::size_t count = std::size_t(w) * std::size_t(h) * 3;
        image.width = w;
        image.height = h;
        image.pixels.clear();
        reserveLarge(image.pixels, count);
        image.pixels.assign(pixels, pixels + count);
    } else {
        fromRGBA(pixels, w, h, image);
    }
    stbi_image_free(pixels);
    d.ok = true;
    return d;
}

}  // namespace gw::picture
