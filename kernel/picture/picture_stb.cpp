// stb_image is compiled here, limited to the formats the loader hands it and
// with no process-wide settings touched, so several threads may load at once
// (its failure reason is thread-local).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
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

#include "kernel/picture/picture_decoders.h"

namespace gw::picture {

namespace {

std::string failureReason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "";
}

}  // namespace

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
    stbi_uc* rgba = stbi_load_from_memory(bytes.data, length, &w, &h, &channels, 4);
    if (rgba == nullptr) {
        d.reason = failureReason();
        return d;
    }
    fromRGBA(rgba, w, h, image);
    stbi_image_free(rgba);
    d.ok = true;
    return d;
}

}  // namespace gw::picture
