/*
 * Finds a picture's dimensions by matching its first bytes against known signatures and asking the
 * library for that format. picture_size opens the file, refuses what is not a regular one and
 * reads up to 64 bytes. A TIFF signature sends the path to libtiff, a WebP one is answered from
 * those bytes, and the rest goes to stb_image, which reads the stream through the three callbacks.
 * Failures come back as text in an Error.
 */
#include "render/picture_header.h"

#include <tiffio.h>
#include <webp/decode.h>

// Declarations only: stb_image itself is compiled into the picture loader,
// whose build leaves out its stdio helpers, hence the callbacks below.
#include <stb_image.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/base/file_input.h"

namespace vorlik_render {

namespace {

using vorlik_engine::Error;

// Closing the stream also closes the descriptor it was made from, so each return after fdopen
// succeeds needs no cleanup.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int readSome(void* user, char* data, int size) {
    return int(std::fread(data, 1, std::size_t(size), static_cast<std::FILE*>(user)));
}
// stb_image passes a negative n to step back, which SEEK_CUR handles too.
void skipSome(void* user, int n) { std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR); }
int atEnd(void* user) { return std::feof(static_cast<std::FILE*>(user)); }

// Keeps the first message only, cut to 511 characters. Returning 1 tells libtiff the error is
// handled, so its global handler stays quiet.
int keepTiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto& text = *static_cast<std::string*>(user);
    if (text.empty()) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        text = buffer;
    }
    return 1;
}
int dropTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

vorlik_engine::Result<PictureSize> tiffSize(const std::string& path) {
    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return Error{"out of memory"};
    // The open TIFF keeps this pointer, so `error` must outlive it. The options themselves may be
    // freed straight after opening.
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropTiffWarning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return Error{error.empty() ? "not a TIFF picture" : error};
    uint32_t w = 0, h = 0;
    const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
    TIFFClose(tif);
    if (!ok || w == 0 || h == 0) return Error{"the TIFF picture has no size"};
    return PictureSize{w, h};
}

}  // namespace

vorlik_engine::Result<PictureSize> picture_size(const std::string& path) {
    // Opened without blocking and checked before any read: a FIFO would
    // wait for a writer forever, and only a regular file holds a picture.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{std::strerror(errno)};
    struct stat info {};
    std::string refusal = ::fstat(fd, &info) == 0 ? gw::notAFileReason(info.st_mode) : std::strerror(errno);
    File file(refusal.empty() ? ::fdopen(fd, "rb") : nullptr);
    if (!file) {
        // Taken before the close, which may change errno. No File owns the descriptor here, so it
        // is closed by hand.
        if (refusal.empty()) refusal = std::strerror(errno);
        ::close(fd);
        return Error{refusal};
    }
    unsigned char head[64] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    // II marks little-endian and MM big-endian; * is classic TIFF and + is BigTIFF.
    if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                     std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0))
        return tiffSize(path);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        // The canvas size sits in the first chunk's header, well inside 64 bytes.
        int w = 0, h = 0;
        if (!WebPGetInfo(head, got, &w, &h) || w <= 0 || h <= 0) return Error{"not a readable WebP picture"};
        return PictureSize{uint64_t(w), uint64_t(h)};
    }
    // Also clears the end-of-file flag, which a file shorter than 64 bytes has already set and
    // atEnd would report.
    std::rewind(file.get());
    const stbi_io_callbacks callbacks{readSome, skipSome, atEnd};
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_callbacks(&callbacks, file.get(), &w, &h, &channels)) {
        if (got == 0) return Error{"the file is empty"};
        const char* reason = stbi_failure_reason();
        return Error{std::string("not a picture (") + (reason ? reason : "unknown format") + ")"};
    }
    if (w <= 0 || h <= 0) return Error{"the picture has no pixels"};
    return PictureSize{uint64_t(w), uint64_t(h)};
}

}  // namespace vorlik_render
