// stb_image, compiled privately into the sculpt engine (every function
// static, so it never meets the picture loader's own copy), for PNG and
// JPEG files already read into memory.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
// The decoded picture and the decoder's planes are picture-sized buffers:
// they come in huge pages, since fresh memory mapped page by page costs
// more than the decoding.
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

#include "sculpt/picture_decode.h"

#include <cstdlib>
#include <cstring>

namespace vorlik_sculpt::project {

bool decode_header(std::string_view bytes, std::size_t& width, std::size_t& height, std::string& reason) {
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                               &channels)) {
        const char* why = stbi_failure_reason();
        reason = why ? why : "cannot read the picture";
        return false;
    }
    width = std::size_t(w);
    height = std::size_t(h);
    return true;
}

void DecodedFree::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

bool decode_rgb(std::string_view bytes, RgbPixels& rgb, std::size_t& width, std::size_t& height, std::string& reason) {
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (!data) {
        const char* why = stbi_failure_reason();
        reason = why ? why : "cannot read the picture";
        return false;
    }
    width = std::size_t(w);
    height = std::size_t(h);
    rgb.reset(data);
    return true;
}

}  // namespace vorlik_sculpt::project
