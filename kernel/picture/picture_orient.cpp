/*
 * Finds how a JPEG is meant to be turned and turns decoded pixels to match. jpegOrientation walks
 * the segments to the Exif block, where exifOrientation looks up the tag in the block's own byte
 * order; both give 0 when there is nothing usable. applyOrientation leaves the image alone for
 * numbers outside 2 to 8, so that 0 can be passed straight on.
 */
#include <cstring>
#include <utility>

#include "kernel/picture/picture_decoders.h"

namespace gw::picture {

namespace {

uint32_t readU16(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]) << 8 | uint32_t(p[1]);
}

uint32_t readU32(const uint8_t* p, bool little) {
    return little ? readU16(p, true) | readU16(p + 2, true) << 16
                  : readU16(p, false) << 16 | readU16(p + 2, false);
}

// The orientation tag of the first directory of an Exif block lying in
// [start, end) of the file.
int exifOrientation(const uint8_t* data, uint64_t start, uint64_t end) {
    if (start + 8 > end) return 0;
    const uint8_t* tiff = data + start;
    const bool little = tiff[0] == 'I';
    const uint64_t dir = start + readU32(tiff + 4, little);
    if (dir + 2 > end) return 0;
    const uint64_t count = readU16(data + dir, little);
    // Entries take 12 bytes each, so one check covers the loop: 3 entries need 2 + 36 bytes.
    if (dir + 2 + 12 * count > end) return 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = data + dir + 2 + 12 * i;
        if (readU16(e, little) == 274) return static_cast<int>(readU16(e + 8, little));
    }
    return 0;
}

}  // namespace

int jpegOrientation(Bytes bytes) {
    const uint8_t* b = bytes.data;
    uint64_t p = 2;
    while (p + 4 <= bytes.size && b[p] == 0xFF) {
        const uint8_t marker = b[p + 1];
        const uint64_t length = readU16(b + p + 2, false);
        if (marker == 0xDA || length < 2) break;
        // The length counts its own two bytes but not the two of the marker.
        const uint64_t end = p + 2 + length;
        // 16 is the length field (2), the Exif identifier (6) and the header exifOrientation reads
        // (8).
        if (marker == 0xE1 && length >= 16 && end <= bytes.size &&
            std::memcmp(b + p + 4, "Exif\0\0", 6) == 0) {
            return exifOrientation(b, p + 10, end);
        }
        p = end;
    }
    return 0;
}

void applyOrientation(Image& image, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int64_t w = image.width, h = image.height;
    const bool swap = orientation >= 5;
    const int64_t W = swap ? h : w, H = swap ? w : h;
    std::vector<uint8_t> out(image.pixels.size());
    for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
            int64_t sx = x, sy = y;
            // Each output pixel looks up its source. With orientation 6, a 3 by 2 picture becomes
            // 2 by 3, and output (0, 0) takes source (0, 1), the bottom left: a clockwise quarter
            // turn.
            switch (orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(&out[3 * (y * W + x)], &image.pixels[3 * (sy * w + sx)], 3);
        }
    }
    image.width = static_cast<int32_t>(W);
    image.height = static_cast<int32_t>(H);
    image.pixels = std::move(out);
}

}  // namespace gw::picture
