/*
 * Reads a picture file into 8-bit RGB. The file is checked and read whole, its bytes go to
 * stb_image first, and if that fails a TIFF, WebP or GIF signature picks another decoder. The size
 * query shares the file reading and the orientation lookup but takes the size from the header
 * alone. Failures to load travel back as message strings, and the loaders write the caller's
 * outputs after everything has succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernel/base/large_buffer.h"
#include "kernel/picture/picture.h"
#include "kernel/picture/picture_decoders.h"

namespace gw {

namespace picture {

// Divides instead of multiplying, so huge header values cannot overflow. 20000 x 5000 is exactly
// at the cap and passes; 20001 x 5000 does not. Zero or negative sizes are not reported as too
// large here.
bool overPixelCap(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width > kMaxPicturePixels / height;
}

Decoded tooLarge(int64_t width, int64_t height) {
    Decoded d;
    d.tooLarge = true;
    d.width = width;
    d.height = height;
    return d;
}

}  // namespace picture

namespace {

using picture::Bytes;
using picture::Decoded;

enum class FileRead { ok, cannotOpen, notRegular, tooBig };

// Opened without blocking and checked before reading: a FIFO would wait for
// a writer forever and a device such as /dev/zero never ends. With `most`
// above 0 only the file's first `most` bytes are read, whatever its size.
FileRead readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::size_t most = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileRead::cannotOpen;
    struct stat info {};
    FileRead result = FileRead::ok;
    // Asks the open descriptor rather than the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        result = FileRead::cannotOpen;
    } else if (!S_ISREG(info.st_mode)) {
        result = FileRead::notRegular;
    } else if (info.st_size > kMaxPictureFileBytes) {
        // This limit is tested before most is looked at, so it also holds when just the head is
        // wanted.
        result = FileRead::tooBig;
    } else {
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        bytes.resize(most > 0 ? std::min(size, most) : size);
        std::size_t got = 0;
        // read may return less than asked for, so it is repeated until the buffer is full; a call
        // interrupted by a signal is simply tried again.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = FileRead::cannotOpen;
                break;
            }
            if (n == 0) break;  // the file shrank while we read it
            got += static_cast<std::size_t>(n);
        }
        // Cuts off the part that was never filled. The result can be empty even for an ok read,
        // which both callers test for.
        bytes.resize(got);
    }
    ::close(fd);
    return result;
}

bool startsWith(const std::vector<uint8_t>& bytes, std::size_t offset, const char* text) {
    const std::size_t n = std::strlen(text);
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, text, n) == 0;
}

// The two TIFF byte orders: II or MM, then the number 42 stored in that order.
bool isTiff(const std::vector<uint8_t>& b) {
    return b.size() >= 4 && ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00) ||
                             (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0x00 && b[3] == 0x2A));
}

// Bytes 4 to 7 hold the RIFF chunk's size, which differs from file to file, so they are not
// compared.
bool isWebp(const std::vector<uint8_t>& b) {
    return b.size() >= 12 && startsWith(b, 0, "RIFF") && startsWith(b, 8, "WEBP");
}

std::string tooLargeMessage(const std::string& path, const Decoded& d) {
    return "the image '" + path + "' is " + std::to_string(d.width) + " x " +
           std::to_string(d.height) + " pixels; pictures of more than 100 million pixels are not read";
}

}  // namespace

void fromRGBA(const uint8_t* rgba, int32_t width, int32_t height, Image& image) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.width = width;
    image.height = height;
    assignLarge(image.pixels, count * 3, uint8_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned a = rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c) {
            // The 127 rounds the division by 255 to the nearest value. Black at alpha 128 gives (0
            // + 127 * 255 + 127) / 255 = 127; alpha 255 returns the colour unchanged and alpha 0
            // gives 255.
            image.pixels[3 * i + c] =
                static_cast<uint8_t>((rgba[4 * i + c] * a + (255 - a) * 255 + 127) / 255);
        }
    }
}

std::string loadImage(const std::string& path, Image& image) {
    std::vector<uint8_t> bytes;
    switch (readFileBytes(path, bytes)) {
        case FileRead::cannotOpen:
            return "cannot read the image '" + path + "'";
        case FileRead::notRegular:
            return "cannot read the image '" + path + "': it is not a regular file";
        case FileRead::tooBig:
            return "the image '" + path + "' is larger than 1 GB; pictures of more than 1 GB are not read";
        case FileRead::ok:
            break;
    }
    if (bytes.empty()) return "the image '" + path + "' is empty";

    const Bytes view{bytes.data(), bytes.size()};
    // Decoding goes into a local picture, so a failure part of the way through leaves the caller's
    // image untouched.
    Image decoded;
    Decoded d = picture::decodeStb(view, decoded);
    if (d.ok) {
        // Orientation is looked up just for data with the JPEG start marker, FF D8.
        if (bytes.size() > 5 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            picture::applyOrientation(decoded, picture::jpegOrientation(view));
        }
    } else if (!d.tooLarge) {
        // stb_image's reason is the one reported unless another decoder
        // recognises the bytes as its own.
        const std::string stbReason = d.reason.empty() ? "unknown format" : d.reason;
        if (isTiff(bytes)) {
            d = picture::decodeTiff(view, decoded);
        } else if (isWebp(bytes)) {
            d = picture::decodeWebp(view, decoded);
        } else if (startsWith(bytes, 0, "GIF8")) {
            d = picture::decodeGif(view, decoded);
        } else {
            d.reason = stbReason;
        }
        // A decoder that failed without giving a reason still needs one in the message; a picture
        // over the cap has its own message with its size.
        if (!d.ok && !d.tooLarge && d.reason.empty()) d.reason = stbReason;
    }
    if (d.tooLarge) return tooLargeMessage(path, d);
    if (!d.ok) {
        // HEIC and AVIF share a container with "ftyp" at byte 4 and the brand at byte 8. Brands
        // beginning with "avi" are reported as AVIF and the others as HEIC.
        if (bytes.size() >= 12 && startsWith(bytes, 4, "ftyp")) {
            const std::string kind = startsWith(bytes, 8, "avi") ? "AVIF" : "HEIC";
            return "'" + path + "' is a " + kind +
                   " image, which Vorlik cannot read here; save it as PNG or JPEG";
        }
        return "cannot read the image '" + path + "' (" + d.reason + "); use a PNG or JPEG";
    }
    image = std::move(decoded);
    return "";
}

bool peekImageSize(const std::string& path, int32_t& width, int32_t& height) {
    // Enough for any header stb_image reads, and for a JPEG's Exif block and
    // frame header in all but unusual files (those are then read whole).
    constexpr std::size_t kHeadBytes = std::size_t{1} << 18;
    std::vector<uint8_t> bytes;
    if (readFileBytes(path, bytes, kHeadBytes) != FileRead::ok || bytes.empty()) return false;
    // Pictures stb_image does not read go to decoders of their own.
    if (isTiff(bytes) || isWebp(bytes)) return false;
    const Bytes view{bytes.data(), bytes.size()};
    int64_t w = 0, h = 0;
    // The decoder reports 64-bit sizes, so they are checked to fit before being narrowed. The
    // pixel cap is not applied to them here.
    if (!picture::sizeStb(view, w, h) || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
    if (bytes.size() > 5 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        const int turn = picture::jpegOrientation(view);
        // Orientations 5 to 8 include a quarter turn: a stored 4000 x 3000 picture is reported as
        // 3000 x 4000, matching what loading it gives.
        if (turn >= 5 && turn <= 8) std::swap(w, h);
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

std::string readImageRGB(const std::string& path, int32_t& width, int32_t& height,
                         std::vector<uint8_t>& rgb) {
    Image image;
    std::string error = loadImage(path, image);
    if (!error.empty()) return error;
    width = image.width;
    height = image.height;
    // The pixel buffer is moved, not copied, which matters at up to 300 MB for a picture at the
    // cap.
    rgb = std::move(image.pixels);
    return "";
}

}  // namespace gw
