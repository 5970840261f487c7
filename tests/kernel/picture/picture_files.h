// Writes the small pictures the tests read back: PNG of any channel count at
// 8 or 16 bits (zlib and CRC by hand, no codec library involved), so a test
// controls every byte it hands the loader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace picture_test {

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// `samples` holds width * height * channels values, each 8 or 16 bits wide.
// Channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
inline std::vector<uint8_t> pngBytes(uint32_t width, uint32_t height, int channels, int bits,
                                     const std::vector<uint16_t>& samples) {
    static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bits), kColourType[channels], 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    std::size_t i = 0;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width * static_cast<uint32_t>(channels); ++x, ++i) {
            if (bits == 16) raw.push_back(static_cast<uint8_t>(samples[i] >> 8));
            raw.push_back(static_cast<uint8_t>(samples[i]));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
    packed.resize(size);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An 8-bit RGB picture (three bytes per pixel) as a PNG file.
inline void writeRgbPng(const std::string& path, uint32_t width, uint32_t height,
                        const std::vector<uint8_t>& rgb) {
    writeBytes(path, pngBytes(width, height, 3, 8, std::vector<uint16_t>(rgb.begin(), rgb.end())));
}

}  // namespace picture_test
