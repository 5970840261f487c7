// The decoders behind loadImage. Each reads the picture's size from its
// header first and refuses a picture over kMaxPicturePixels before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/picture/picture.h"

namespace gw::picture {

struct Bytes {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct Decoded {
    bool ok = false;
    bool tooLarge = false;  // the header asked for more than kMaxPicturePixels
    int64_t width = 0;      // the header's size when tooLarge
    int64_t height = 0;
    std::string reason;  // the decoder's reason when it failed
};

bool overPixelCap(int64_t width, int64_t height);
Decoded tooLarge(int64_t width, int64_t height);

Decoded decodeStb(Bytes bytes, Image& image);
// The size stb_image's header reading finds in the bytes (which may be only
// the file's first part), without decoding; false when it finds none.
bool sizeStb(Bytes bytes, int64_t& width, int64_t& height);
Decoded decodeTiff(Bytes bytes, Image& image);
Decoded decodeWebp(Bytes bytes, Image& image);
Decoded decodeGif(Bytes bytes, Image& image);

// The orientation value (1 to 8) stored in a JPEG's Exif block; 0 when there
// is none or it cannot be read.
int jpegOrientation(Bytes bytes);
// Turns and mirrors the stored picture to how the camera saw it; values
// other than 2 to 8 leave it alone.
void applyOrientation(Image& image, int orientation);

}  // namespace gw::picture
