/*
 * Decodes a TIFF held in memory into an opaque RGB image. libtiff reads the bytes through the
 * callbacks here, which share one MemoryFile per call as both file handle and error sink.
 * decodeTiff checks the size, has libtiff render the stored rows to RGBA, lays them over white,
 * and only then applies the orientation.
 */
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/picture/picture_decoders.h"

namespace gw::picture {

namespace {

// The file's bytes seen by libtiff as a read-only file; its diagnostics land
// here, per file, and never on the process's streams.
struct MemoryFile {
    Bytes bytes;
    uint64_t pos = 0;
    std::string error;
};

MemoryFile& file(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = file(handle);
    // A seek may have left the position past the end; returning here also keeps the subtraction
    // below from wrapping.
    if (size <= 0 || f.pos >= f.bytes.size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size - f.pos);
    std::memcpy(buffer, f.bytes.data + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = file(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.bytes.size;
    // The offset is unsigned, so a step back relies on wraparound: from position 100, an offset of
    // -20 arrives as 2^64 - 20 and the sum is 80.
    f.pos = base + offset;
    return f.pos;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return file(handle).bytes.size; }

int mapProc(thandle_t handle, void** base, toff_t* size) {
    MemoryFile& f = file(handle);
    *base = const_cast<uint8_t*>(f.bytes.data);
    *size = f.bytes.size;
    // A nonzero result tells libtiff the whole file is mapped, so it may read the caller's buffer
    // directly; unmapProc therefore has nothing to release.
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    MemoryFile& f = *static_cast<MemoryFile*>(user);
    // Only the first message is kept; later ones are dropped.
    if (f.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f.error = text;
    }
    return 1;  // handled: the process-wide handler stays silent
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    ~Closer() {
        if (tif != nullptr) TIFFClose(tif);
        if (options != nullptr) TIFFOpenOptionsFree(options);
    }
};

}  // namespace

Decoded decodeTiff(Bytes bytes, Image& image) {
    Decoded d;
    MemoryFile f{bytes, 0, {}};
    // Declared after the MemoryFile so that it is destroyed first: closing the TIFF can still call
    // back with that handle.
    Closer c;
    c.options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(c.options, onError, &f);
    TIFFOpenOptionsSetWarningHandlerExtR(c.options, onWarning, &f);
    c.tif = TIFFClientOpenExt("picture", "r", &f, readProc, writeProc, seekProc, closeProc, sizeProc,
                              mapProc, unmapProc, c.options);
    const auto failed = [&](const std::string& reason) {
        // libtiff's own message, when there is one, wins over the general reason.
        d.reason = f.error.empty() ? reason : f.error;
        return d;
    };
    if (c.tif == nullptr) return failed("bad tiff");
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(c.tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(c.tif, TIFFTAG_IMAGELENGTH, &h) ||
        w == 0 || h == 0) {
        return failed("tiff without a size");
    }
    // Has to come before the raster, whose size is the file's claimed width times height.
    if (overPixelCap(w, h)) return tooLarge(w, h);

    char message[1024] = {0};
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(c.tif, message) || !TIFFRGBAImageBegin(&rgba, c.tif, 0, message)) {
        return failed(message);
    }
    // Rows as stored: the orientation tag is applied below, with the turns
    // libtiff leaves out.
    rgba.req_orientation = rgba.orientation;
    const int orientation = rgba.orientation;
    std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
    const int got = TIFFRGBAImageGet(&rgba, raster.data(), w, h);
    TIFFRGBAImageEnd(&rgba);
    if (!got) return failed("tiff decoding failed");

    // libtiff hands back premultiplied colour: laid over white it is the
    // colour plus the uncovered part of white.
    std::vector<uint8_t> opaque(raster.size() * 4);
    // Half-covered red comes as R 128, A 128: 127 is uncovered, giving 255, 127, 127. The cap
    // holds colours larger than their alpha allows. Alpha becomes 255 because the white is already
    // in.
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        const unsigned uncovered = 255 - TIFFGetA(p);
        opaque[4 * i + 0] = static_cast<uint8_t>(std::min(255u, TIFFGetR(p) + uncovered));
        opaque[4 * i + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(p) + uncovered));
        opaque[4 * i + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetB(p) + uncovered));
        opaque[4 * i + 3] = 255;
    }
    fromRGBA(opaque.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), image);
    // Works on the RGB pixels fromRGBA has just stored, and swaps width and height for
    // orientations 5 to 8.
    applyOrientation(image, orientation);
    d.ok = true;
    return d;
}

}  // namespace gw::picture
