/*
 * Reads and writes an archive of nested chunks, each a typecode followed by a length or value,
 * with numbers stored low byte first. The reader moves a position through a byte span and keeps a
 * stack of frames, the innermost of which bounds the reads; the first error is kept and reads
 * after it fail. The writer appends to one buffer and fills in a chunk's length when the chunk
 * closes. On both sides a chunk's CRC covers its own bytes but not its child chunks, so beginChunk
 * and endChunk must be strictly nested. Large buffers are checksummed and deflated in pieces on
 * several threads.
 */
#include "kernel/threedm/archive.h"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernel/base/utf8.h"

namespace gw {

namespace {

// Deflate cannot expand data by more than about 1032 to 1; a declared size
// beyond that is corrupt, and refusing it keeps allocations proportional
// to the input.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Toolkit numbers at or above 6.0 of 2017-08-24 (packed form) wrote strict
// booleans; older writers sometimes left other non-zero bytes.
constexpr std::uint32_t kStrictBoolToolkit = 2348836140u;

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

bool isSurrogateHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isSurrogateLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// zlib takes the length as a uInt, so long spans go through in steps of at most 1 GiB. An empty
// span returns crc as it came, whereas zlib called with a null pointer would give its starting
// value.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    uLong c = crc;
    while (n > 0) {
        const uInt step = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        c = ::crc32(c, p, step);
        p += step;
        n -= step;
    }
    return static_cast<std::uint32_t>(c);
}

namespace {

// Spans from this size on have their CRC taken in pieces on all threads,
// joined with crc32_combine: the same value, the reading of a large mesh's
// bytes no longer left to one thread.
constexpr std::size_t kParallelCrcFrom = std::size_t{1} << 20;
constexpr std::size_t kCrcPiece = std::size_t{256} << 10;

// Each piece is summed from 0 on its own, then crc32_combine appends it to the running value, for
// which it needs the length of the appended piece. The count is rounded up: 1 MiB plus one byte
// gives five pieces, the last of a single byte.
std::uint32_t crcOfLarge(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kParallelCrcFrom) return crc32Update(crc, bytes);
    const std::size_t pieces = (bytes.size() + kCrcPiece - 1) / kCrcPiece;
    std::vector<std::uint32_t> crcs(pieces);
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
        crcs[k] = crc32Update(0, bytes.subspan(k * kCrcPiece, std::min(kCrcPiece, bytes.size() - k * kCrcPiece)));
    });
    uLong c = crc;
    for (std::size_t k = 0; k < pieces; ++k)
        c = ::crc32_combine(c, crcs[k], static_cast<z_off_t>(std::min(kCrcPiece, bytes.size() - k * kCrcPiece)));
    return static_cast<std::uint32_t>(c);
}

}  // namespace

// Decodes one sequence at a time and puts U+FFFD in place of what is not valid UTF-8. A stray or
// cut-off byte is replaced singly, while a complete but forbidden sequence (overlong, a surrogate,
// above U+10FFFF) is swallowed whole for one replacement. replaced is only ever set to true, so
// the caller clears it first.
std::u16string utf8ToUtf16(std::string_view s, bool* replaced) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        std::size_t len = 1;
        bool bad = false;
        auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (b0 < 0x80) {
            c = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
            c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
            c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            bad = c < 0x800 || (c >= 0xD800 && c <= 0xDFFF);
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            c = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            bad = c < 0x10000 || c > 0x10FFFF;
        } else {
            bad = true;
        }
        if (bad) {
            c = 0xFFFD;
            if (replaced) *replaced = true;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves v = 0xF600, whose upper part 0x3D and lower ten bits 0x200 give the
            // pair D83D DE00.
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

// A high surrogate followed by a low one is joined and both units are consumed: D83D DE00 becomes
// U+1F600. A surrogate on its own has no valid UTF-8 form and turns into U+FFFD.
std::string utf16ToUtf8(std::u16string_view s, bool* replaced) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (isSurrogateHigh(u) && i + 1 < s.size() && isSurrogateLow(s[i + 1])) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            appendUtf8(out, c);
            ++i;
        } else if (isSurrogateHigh(u) || isSurrogateLow(u)) {
            appendUtf8(out, 0xFFFD);
            if (replaced) *replaced = true;
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// ===========================================================================
// Reader

std::uint64_t InflateBudget::forFile(std::uint64_t fileBytes) {
    // A hundred times the file's size, held between 64 MiB and 1 GiB: a file of 100 KB gets 64
    // MiB, one of 2 MB gets 200 MB and one of 20 MB gets 1 GiB.
    constexpr std::uint64_t kLeast = std::uint64_t{64} << 20, kMost = std::uint64_t{1} << 30;
    return std::clamp(fileBytes * 100, kLeast, kMost);
}

ArchiveReader::ArchiveReader(std::span<const std::uint8_t> bytes, int archiveVersion, std::size_t baseOffset)
    : bytes_(bytes), baseOffset_(baseOffset), archiveVersion_(archiveVersion) {
    // A reader is made for every object record; chunks rarely nest deeper
    // than this, so the frames are allocated once rather than grown.
    frames_.reserve(8);
}

// Only the first message is kept, so a later failure cannot hide the cause. The result is false in
// every case, which lets callers return it directly.
bool ArchiveReader::failAt(std::string_view what, std::size_t offset) {
    if (error_.empty()) {
        error_ = std::string(what) + " at byte " + std::to_string(offset + baseOffset_);
    }
    return false;
}

bool ArchiveReader::fail(std::string_view what) { return failAt(what, pos_); }

// Inside a chunk reading stops at its dataEnd, which leaves out a trailing CRC.
std::size_t ArchiveReader::limit() const { return frames_.empty() ? bytes_.size() : frames_.back().dataEnd; }

std::size_t ArchiveReader::remaining() const {
    const std::size_t end = limit();
    return pos_ < end ? end - pos_ : 0;
}

// The typed reads, readBytes, view and skip pass through here before they touch the bytes. count
// is compared with what remains rather than added to pos_, so a huge count cannot wrap round.
bool ArchiveReader::need(std::size_t count) {
    if (!ok()) return false;
    if (count > remaining()) {
        return fail("data ends early (" + std::to_string(count) + " bytes needed, " + std::to_string(remaining()) +
                    (frames_.empty() ? " left in the file)" : " left in the chunk)"));
    }
    return true;
}

bool ArchiveReader::readBytes(std::size_t count, std::uint8_t* out) {
    if (!need(count)) return false;
    if (count) std::memcpy(out, bytes_.data() + pos_, count);
    pos_ += count;
    return true;
}

bool ArchiveReader::readBytes(std::size_t count, std::vector<std::uint8_t>& out) {
    if (!need(count)) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
    pos_ += count;
    return true;
}

// The span points into the reader's input and is good only as long as those bytes are. An empty
// one means either a count of 0 or a failure; ok() tells which.
std::span<const std::uint8_t> ArchiveReader::view(std::size_t count) {
    if (!need(count)) return {};
    auto s = bytes_.subspan(pos_, count);
    pos_ += count;
    return s;
}

// Skipped bytes still enter the chunk's CRC, which is taken from positions and not from what was
// read.
bool ArchiveReader::skip(std::size_t count) {
    if (!need(count)) return false;
    pos_ += count;
    return true;
}

namespace {
// Builds the number byte by byte, so the host's byte order and alignment do not matter: 34 12
// gives 0x1234. Each byte is widened to U before the shift, as shifting an int by 32 or more would
// be undefined.
template <class U>
U loadLe(const std::uint8_t* p) {
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return v;
}
}  // namespace

// This and the other integer reads leave 0 in the result when they fail, not an old value.
bool ArchiveReader::readU8(std::uint8_t& v) {
    v = 0;
    if (!need(1)) return false;
    v = bytes_[pos_++];
    return true;
}

bool ArchiveReader::readChar(char& v) {
    std::uint8_t b = 0;
    const bool r = readU8(b);
    v = static_cast<char>(b);
    return r;
}

// Where the toolkit number is below the strict limit, any non-zero byte counts as true. Otherwise
// the position steps back, so that the error names the byte itself.
bool ArchiveReader::readBool(bool& v) {
    v = false;
    std::uint8_t b = 0;
    if (!readU8(b)) return false;
    if (b > 1 && (toolkitVersion_ & 0x80000000u) != 0 && toolkitVersion_ >= kStrictBoolToolkit) {
        pos_ -= 1;
        return fail("a boolean byte holds " + std::to_string(b) + ", not 0 or 1");
    }
    v = b != 0;
    return true;
}

bool ArchiveReader::readU16(std::uint16_t& v) {
    v = 0;
    if (!need(2)) return false;
    v = loadLe<std::uint16_t>(bytes_.data() + pos_);
    pos_ += 2;
    return true;
}

bool ArchiveReader::readI16(std::int16_t& v) {
    std::uint16_t u = 0;
    const bool r = readU16(u);
    v = static_cast<std::int16_t>(u);
    return r;
}

bool ArchiveReader::readU32(std::uint32_t& v) {
    v = 0;
    if (!need(4)) return false;
    v = loadLe<std::uint32_t>(bytes_.data() + pos_);
    pos_ += 4;
    return true;
}

bool ArchiveReader::readI32(std::int32_t& v) {
    std::uint32_t u = 0;
    const bool r = readU32(u);
    v = static_cast<std::int32_t>(u);
    return r;
}

bool ArchiveReader::readU64(std::uint64_t& v) {
    v = 0;
    if (!need(8)) return false;
    v = loadLe<std::uint64_t>(bytes_.data() + pos_);
    pos_ += 8;
    return true;
}

bool ArchiveReader::readI64(std::int64_t& v) {
    std::uint64_t u = 0;
    const bool r = readU64(u);
    v = static_cast<std::int64_t>(u);
    return r;
}

bool ArchiveReader::readFloat(float& v) {
    std::uint32_t u = 0;
    const bool r = readU32(u);
    v = std::bit_cast<float>(u);
    return r;
}

// The bits are taken over as they are, so NaN and infinities come through; readFiniteDouble is the
// one to use where they must not.
bool ArchiveReader::readDouble(double& v) {
    std::uint64_t u = 0;
    const bool r = readU64(u);
    v = std::bit_cast<double>(u);
    return r;
}

bool ArchiveReader::readFiniteDouble(double& v, std::string_view what) {
    if (!readDouble(v)) return false;
    if (!std::isfinite(v)) {
        pos_ -= 8;
        v = 0;
        return fail(std::string(what) + " is not a finite number");
    }
    return true;
}

// Reading stops at the first coordinate that fails: that one is 0 and those after it keep what
// they held.
bool ArchiveReader::readPoint2(Point2& p) { return readDouble(p.x) && readDouble(p.y); }
bool ArchiveReader::readPoint3(Point3& p) { return readDouble(p.x) && readDouble(p.y) && readDouble(p.z); }
bool ArchiveReader::readVector3(Vector3& v) { return readDouble(v.x) && readDouble(v.y) && readDouble(v.z); }
bool ArchiveReader::readInterval(Interval& i) { return readDouble(i.t0) && readDouble(i.t1); }
bool ArchiveReader::readBoundingBox(BoundingBox& box) { return readPoint3(box.min) && readPoint3(box.max); }

bool ArchiveReader::readXform(Xform& x) {
    for (auto& row : x.m)
        for (double& v : row)
            if (!readDouble(v)) return false;
    return true;
}

bool ArchiveReader::readColor(Color& c) {
    std::uint32_t w = 0;
    const bool r = readU32(w);
    c = Color::fromFileWord(w);
    return r;
}

bool ArchiveReader::readUuid(Uuid& id) {
    std::uint8_t b[16] = {};
    if (!readBytes(16, b)) {
        id = Uuid();
        return false;
    }
    id = Uuid::fromFileBytes(b);
    return true;
}

bool ArchiveReader::readTime(int fields[8]) {
    for (int i = 0; i < 8; ++i) {
        std::int32_t v = 0;
        if (!readI32(v)) return false;
        fields[i] = v;
    }
    return true;
}

// The count is in UTF-16 units and includes the terminator that writeWideString adds. 0 means
// empty text with nothing after it.
bool ArchiveReader::readWideString(std::string& utf8) {
    utf8.clear();
    std::uint32_t n = 0;
    if (!readU32(n)) return false;
    if (n == 0) return true;
    // Doubled in 64 bits, as a count of 0x80000000 would wrap to 0 in 32. The position then goes
    // back over the count, and the 4 taken off in the message makes up for that.
    if (std::uint64_t{n} * 2 > remaining()) {
        pos_ -= 4;
        return fail("text of " + std::to_string(n) + " characters is longer than the " +
                    std::to_string(remaining() - 4) + " bytes left");
    }
    std::u16string units;
    units.reserve(n);
    const std::uint8_t* p = bytes_.data() + pos_;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (u == 0) break;  // the terminator (or an early one: the rest is padding)
        units.push_back(u);
    }
    // The whole declared length is passed over even after an early terminator, so the next field
    // is read from its proper place.
    pos_ += std::size_t{n} * 2;
    bool replaced = false;
    utf8 = utf16ToUtf8(units, &replaced);
    if (replaced) {
        warn("text with a lone surrogate near byte " + std::to_string(fileOffset()) +
             " was read with a replacement character");
    }
    return true;
}

bool ArchiveReader::readNarrowString(std::string& out) {
    out.clear();
    std::uint32_t n = 0;
    if (!readU32(n)) return false;
    if (n == 0) return true;
    if (n > remaining()) {
        pos_ -= 4;
        return fail("text of " + std::to_string(n) + " bytes is longer than the " +
                    std::to_string(remaining() - 4) + " bytes left");
    }
    const char* p = reinterpret_cast<const char*>(bytes_.data() + pos_);
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    out.assign(p, len);
    pos_ += n;
    return true;
}

// Refuses a count the remaining bytes cannot hold, before anything is allocated for it. With 100
// bytes left and elements of at least 24, up to 4 pass. Dividing avoids an overflowing product,
// and a minimum of 0 turns the test off.
bool ArchiveReader::readCount(std::size_t minElementBytes, std::size_t& count, std::string_view what) {
    count = 0;
    std::int32_t n = 0;
    if (!readI32(n)) return false;
    if (n < 0) {
        pos_ -= 4;
        return fail(std::string(what) + " count " + std::to_string(n) + " is negative");
    }
    if (minElementBytes > 0 && static_cast<std::uint64_t>(n) > remaining() / minElementBytes) {
        pos_ -= 4;
        return fail(std::string(what) + " count " + std::to_string(n) + " needs more than the " +
                    std::to_string(remaining() - 4) + " bytes left");
    }
    count = static_cast<std::size_t>(n);
    return true;
}

namespace {
// elementBytes is the least an element takes in the file, which ties the resize to the size of the
// input. One failed element empties the list, so callers do not get half an array.
template <class T, class F>
bool readArrayOf(ArchiveReader& r, std::vector<T>& out, std::size_t elementBytes, F readOne) {
    out.clear();
    std::size_t n = 0;
    if (!r.readCount(elementBytes, n)) return false;
    out.resize(n);
    for (auto& v : out)
        if (!readOne(v)) {
            out.clear();
            return false;
        }
    return true;
}
}  // namespace

bool ArchiveReader::readArray(std::vector<std::int32_t>& out) {
    return readArrayOf(*this, out, 4, [&](std::int32_t& v) { return readI32(v); });
}
bool ArchiveReader::readArray(std::vector<double>& out) {
    return readArrayOf(*this, out, 8, [&](double& v) { return readDouble(v); });
}
bool ArchiveReader::readArray(std::vector<float>& out) {
    return readArrayOf(*this, out, 4, [&](float& v) { return readFloat(v); });
}
bool ArchiveReader::readArray(std::vector<Uuid>& out) {
    return readArrayOf(*this, out, 16, [&](Uuid& v) { return readUuid(v); });
}
bool ArchiveReader::readArray(std::vector<Point2>& out) {
    return readArrayOf(*this, out, 16, [&](Point2& v) { return readPoint2(v); });
}
bool ArchiveReader::readArray(std::vector<Point3>& out) {
    return readArrayOf(*this, out, 24, [&](Point3& v) { return readPoint3(v); });
}
bool ArchiveReader::readArray(std::vector<Color>& out) {
    return readArrayOf(*this, out, 4, [&](Color& v) { return readColor(v); });
}
// 4 is the size of an empty string, which is just its count.
bool ArchiveReader::readArray(std::vector<std::string>& out) {
    return readArrayOf(*this, out, 4, [&](std::string& v) { return readWideString(v); });
}

// Laid out as size, CRC of the unpacked data, method byte, then the data: plain bytes for method
// 0, a zlib stream inside a chunk for method 1. A size of 0 ends the buffer there, without CRC or
// method. After a failure out is empty.
bool ArchiveReader::readCompressedBuffer(std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t start = pos_;
    std::uint32_t size = 0, crc = 0;
    std::uint8_t method = 0;
    if (!readU32(size)) return false;
    if (size == 0) return true;
    if (!readU32(crc) || !readU8(method)) return false;
    if (method == 0) {
        if (!readBytes(size, out)) return false;
    } else if (method == 1) {
        ChunkHeader h;
        if (!beginChunk(tcode::kAnonymousChunk, &h)) return false;
        const std::size_t stored = remaining();
        // Ten stored bytes may claim at most 10 * 1032 + 64 = 10384. The test comes before out is
        // sized, and the chunk is closed before failing so that the frame stack is back as it was.
        if (std::uint64_t{size} > stored * kMaxInflateRatio + 64) {
            endChunk();
            return failAt("compressed buffer claims " + std::to_string(size) + " bytes from " +
                              std::to_string(stored) + " stored bytes",
                          start);
        }
        if (InflateBudget* budget = inflateBudget_.get()) {
            // The budget is charged with the declared size before inflating and gets nothing back
            // if that fails. Taking the smaller value first keeps the unsigned subtraction from
            // wrapping.
            if (std::uint64_t{size} > budget->total - std::min(budget->used, budget->total)) {
                endChunk();
                return failAt("compressed buffer of " + std::to_string(size) +
                                  " bytes would take the file past the " + std::to_string(budget->total >> 20) +
                                  " MiB its compressed data may inflate to",
                              start);
            }
            budget->used += size;
        }
        out.resize(size);
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) {
            out.clear();
            return failAt("cannot start decompression", start);
        }
        const std::uint8_t* in = bytes_.data() + pos_;
        std::size_t inLeft = stored;
        std::size_t produced = 0;
        int zr = Z_OK;
        // Input goes in by steps of at most 1 GiB because avail_in is a uInt. A round that takes
        // no input while none is left, or while the output is full, ends the loop, which could
        // otherwise go on without progress.
        while (zr == Z_OK) {
            const uInt inStep = inLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(inLeft);
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = inStep;
            zs.next_out = out.data() + produced;
            zs.avail_out = static_cast<uInt>(out.size() - produced);
            zr = inflate(&zs, Z_NO_FLUSH);
            const std::size_t used = inStep - zs.avail_in;
            in += used;
            inLeft -= used;
            produced = out.size() - zs.avail_out;
            if (zr == Z_OK && used == 0 && (inLeft == 0 || produced == out.size())) break;  // stalled
        }
        inflateEnd(&zs);
        // The stream must reach its end and fill the buffer exactly; a longer or shorter one is
        // refused.
        if (zr != Z_STREAM_END || produced != out.size()) {
            out.clear();
            endChunk();
            return failAt("compressed buffer does not decompress to its declared " + std::to_string(size) +
                              " bytes",
                          start);
        }
        pos_ += remaining();  // any padding after the stream is part of the CRC'd data
        if (!endChunk()) {
            out.clear();
            return false;
        }
    } else {
        pos_ -= 1;
        return fail("unknown compression method " + std::to_string(method));
    }
    // A mismatch here is only a warning, unlike a wrong chunk CRC, which makes endChunk fail.
    if (crcOfLarge(0, out) != crc) {
        warn("compressed buffer at byte " + std::to_string(start + baseOffset_) +
             ": the CRC of its data does not match; the data is used as stored");
    }
    return true;
}

// --- chunks -----------------------------------------------------------------

void ArchiveReader::absorbDirect(std::size_t upTo) {
    // Takes the bytes from crcFrom to upTo into the innermost chunk's CRC. beginChunk calls it
    // just before a child starts, so the parent's own bytes are covered and the child's are not.
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (upTo > f.crcFrom && upTo <= f.dataEnd) {
        f.crc = crcOfLarge(f.crc, bytes_.subspan(f.crcFrom, upTo - f.crcFrom));
        f.crcFrom = upTo;
    }
}

// Does not move the position. False without an error means that the chunk or file ends here; a
// header cut short does record one, so callers ask ok() to tell the two apart.
bool ArchiveReader::peekChunk(ChunkHeader& header) {
    header = {};
    if (!ok()) return false;
    const std::size_t width = chunkValueWidth();
    if (remaining() == 0) return false;
    if (remaining() < 4 + width) return need(4 + width);
    const std::uint8_t* p = bytes_.data() + pos_;
    header.typecode = loadLe<std::uint32_t>(p);
    header.offset = pos_;
    if (width == 8) {
        header.value = static_cast<std::int64_t>(loadLe<std::uint64_t>(p + 4));
    } else {
        const std::uint32_t raw = loadLe<std::uint32_t>(p + 4);
        // With 4-byte values a length is unsigned, while the value of a short chunk is signed
        // apart from two typecodes. A toolkit number such as 2348836140 would otherwise come out
        // as -1946131156.
        const bool unsignedValue = !header.isShort() || header.typecode == tcode::kPropertiesToolkitVersion ||
                                   header.typecode == tcode::kObjectRecordType;
        header.value = unsignedValue ? static_cast<std::int64_t>(raw)
                                     : static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
    }
    return true;
}

// The frame is pushed only after the length has been checked against the parent, so a failed call
// leaves nothing to close. After success endChunk is owed even for a short chunk, whose body is
// empty.
bool ArchiveReader::beginChunk(ChunkHeader& header) {
    if (!peekChunk(header)) {
        if (ok()) fail(frames_.empty() ? "a chunk was expected before the end of the file"
                                       : "a chunk was expected before the end of its parent chunk");
        return false;
    }
    const std::size_t start = pos_;
    absorbDirect(start);
    pos_ += 4 + chunkValueWidth();
    Frame f;
    f.header = header;
    f.dataStart = pos_;
    if (header.isShort()) {
        f.dataEnd = f.chunkEnd = pos_;
    } else {
        if (header.value < 0 || static_cast<std::uint64_t>(header.value) > remaining()) {
            const std::size_t left = remaining();
            pos_ = start;
            return failAt("chunk " + hex32(header.typecode) + " claims " + std::to_string(header.value) +
                              " bytes, past the end of " +
                              (frames_.empty() ? std::string("the file") : std::string("its parent chunk")) + " (" +
                              std::to_string(left) + " bytes left)",
                          start);
        }
        f.chunkEnd = pos_ + static_cast<std::size_t>(header.value);
        if (header.hasCrc()) {
            if (header.value < 4) {
                pos_ = start;
                return failAt("chunk " + hex32(header.typecode) + " is too short to hold its CRC", start);
            }
            // The length counts the CRC: a value of 20 means 16 bytes of data and 4 of CRC.
            f.dataEnd = f.chunkEnd - 4;
        } else {
            f.dataEnd = f.chunkEnd;
        }
    }
    f.crcFrom = f.dataStart;
    frames_.push_back(f);
    return true;
}

// A different typecode is an error that stays with the reader. For a chunk that may be absent,
// look with peekChunk first, as beginClassData does.
bool ArchiveReader::beginChunk(std::uint32_t expected, ChunkHeader* header) {
    ChunkHeader h;
    if (!peekChunk(h)) {
        if (ok()) fail("chunk " + hex32(expected) + " was expected but its parent chunk ends");
        return false;
    }
    if (h.typecode != expected) {
        return fail("chunk " + hex32(expected) + " was expected, found " + hex32(h.typecode));
    }
    if (!beginChunk(h)) return false;
    if (header) *header = h;
    return true;
}

// The frame is popped even after an error. The CRC is compared only when the data was read to its
// end, or when restIsDirect vouches that the unread part holds no child chunks; those lie outside
// the CRC, and unparsed data does not show where they are. Otherwise the rest is skipped
// unchecked.
bool ArchiveReader::endChunk(bool restIsDirect) {
    if (frames_.empty()) return fail("a chunk was closed that was never opened");
    Frame f = frames_.back();
    frames_.pop_back();
    if (!ok()) return false;
    if (f.header.hasCrc() && !f.unverifiable && (pos_ == f.dataEnd || (restIsDirect && pos_ <= f.dataEnd))) {
        std::uint32_t crc = f.crc;
        if (f.dataEnd > f.crcFrom) crc = crcOfLarge(crc, bytes_.subspan(f.crcFrom, f.dataEnd - f.crcFrom));
        const std::uint32_t stored = loadLe<std::uint32_t>(bytes_.data() + f.dataEnd);
        if (crc != stored) {
            return failAt("chunk CRC mismatch in chunk " + hex32(f.header.typecode), f.header.offset);
        }
    }
    pos_ = f.chunkEnd;
    // The parent's own bytes go on after the whole child, its CRC included.
    if (!frames_.empty()) frames_.back().crcFrom = f.chunkEnd;
    return true;
}

// Hands over the rest without the trailing CRC. It may contain child chunks, so the frame is
// marked and endChunk does not compare its CRC.
bool ArchiveReader::readRestUnparsed(std::vector<std::uint8_t>& out) {
    if (!ok()) return false;
    if (frames_.empty()) return fail("the rest of a chunk was asked for outside any chunk");
    Frame& f = frames_.back();
    if (pos_ > f.dataEnd) return fail("read past the end of a chunk");
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(f.dataEnd));
    f.unverifiable = true;
    pos_ = f.dataEnd;
    return true;
}

// beginChunk is used for its length checks; the frame is then dropped without comparing the CRC.
// The data keeps its trailing CRC, so writeRawChunk can put the chunk back byte for byte.
bool ArchiveReader::readRawChunk(ChunkHeader& header, std::vector<std::uint8_t>* data) {
    if (!beginChunk(header)) return false;
    const Frame f = frames_.back();
    frames_.pop_back();
    if (data) data->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(f.dataStart),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(f.chunkEnd));
    pos_ = f.chunkEnd;
    if (!frames_.empty()) frames_.back().crcFrom = f.chunkEnd;
    return true;
}

ChunkHeader ArchiveReader::currentChunk() const { return frames_.empty() ? ChunkHeader{} : frames_.back().header; }

// The major number is in the upper four bits: 0x12 is version 1.2.
bool ArchiveReader::readPackedVersion(int& major, int& minor) {
    std::uint8_t v = 0;
    major = minor = 0;
    if (!readU8(v)) return false;
    major = v >> 4;
    minor = v & 0x0F;
    return true;
}

// The 8 bytes are checked up front, so the two reads need no test of their own. A bad version
// closes the chunk again; after success the caller closes it.
bool ArchiveReader::beginVersionedChunk(std::uint32_t expected, int& major, int& minor) {
    major = minor = 0;
    if (!beginChunk(expected)) return false;
    if (remaining() < 8) {
        endChunk();
        return fail("versioned chunk " + hex32(expected) + " is too short for its version");
    }
    std::int32_t a = 0, b = 0;
    readI32(a);
    readI32(b);
    if (a < 1 || b < 0) {
        endChunk();
        return fail("versioned chunk " + hex32(expected) + " has an invalid version " + std::to_string(a) + "." +
                    std::to_string(b));
    }
    major = a;
    minor = b;
    return true;
}

// --- class records -----------------------------------------------------------

bool ArchiveReader::beginClass(Uuid& classId) {
    // Leaves the class chunk open with the position just after the closed id chunk;
    // beginClassData, an endChunk for the data and endClass come next.
    classId = Uuid();
    if (!beginChunk(tcode::kClass)) return false;
    if (!beginChunk(tcode::kClassUuid)) return false;
    if (!readUuid(classId)) return false;
    return endChunk();
}

// Another typecode gives false without an error, so a class record without data is not taken for a
// broken one.
bool ArchiveReader::beginClassData() {
    ChunkHeader h;
    if (!peekChunk(h) || h.typecode != tcode::kClassData) return false;
    return beginChunk(h);
}

// Goes through what follows the class data: user data is collected raw when asked for, other
// chunks are skipped, and the end marker stops the loop. A missing marker is accepted, as
// peekChunk then simply runs out of bytes. The ok() test after the loop catches a header that was
// cut short.
bool ArchiveReader::endClass(std::vector<RawUserData>* userData) {
    if (!ok()) return false;
    if (frames_.empty() || frames_.back().header.typecode != tcode::kClass) {
        return fail("a class record was left before its data was closed");
    }
    ChunkHeader h;
    while (peekChunk(h)) {
        if (h.typecode == tcode::kClassEnd) {
            beginChunk(h);
            endChunk();
            break;
        }
        if (h.typecode == tcode::kClassUserData && userData) {
            RawUserData item;
            if (!readRawChunk(item.header, &item.data)) return false;
            userData->push_back(std::move(item));
        } else if (!skipChunk()) {
            return false;
        }
    }
    if (!ok()) return false;
    return endChunk();
}

// ===========================================================================
// Writer

ArchiveWriter::ArchiveWriter(int archiveVersion, std::uint32_t toolkitVersion)
    : archiveVersion_(archiveVersion), toolkitVersion_(toolkitVersion) {
    buf_.reserve(4096);
}

// Writing does not touch the CRCs; absorbDirect picks the bytes up later by position.
void ArchiveWriter::writeBytes(std::span<const std::uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }

void ArchiveWriter::writeBytes(const void* data, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + count);
}

namespace {
// The counterpart of loadLe: 0x1234 is stored as 34 12.
template <class U>
void storeLe(std::vector<std::uint8_t>& buf, U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void ArchiveWriter::writeU8(std::uint8_t v) { buf_.push_back(v); }
void ArchiveWriter::writeI16(std::int16_t v) { storeLe(buf_, static_cast<std::uint16_t>(v)); }
void ArchiveWriter::writeU16(std::uint16_t v) { storeLe(buf_, v); }
void ArchiveWriter::writeI32(std::int32_t v) { storeLe(buf_, static_cast<std::uint32_t>(v)); }
void ArchiveWriter::writeU32(std::uint32_t v) { storeLe(buf_, v); }
void ArchiveWriter::writeI64(std::int64_t v) { storeLe(buf_, static_cast<std::uint64_t>(v)); }
void ArchiveWriter::writeU64(std::uint64_t v) { storeLe(buf_, v); }
void ArchiveWriter::writeFloat(float v) { storeLe(buf_, std::bit_cast<std::uint32_t>(v)); }
void ArchiveWriter::writeDouble(double v) { storeLe(buf_, std::bit_cast<std::uint64_t>(v)); }
void ArchiveWriter::writePoint2(const Point2& p) { writeDouble(p.x); writeDouble(p.y); }
void ArchiveWriter::writePoint3(const Point3& p) { writeDouble(p.x); writeDouble(p.y); writeDouble(p.z); }
void ArchiveWriter::writeVector3(const Vector3& v) { writeDouble(v.x); writeDouble(v.y); writeDouble(v.z); }
void ArchiveWriter::writeInterval(const Interval& i) { writeDouble(i.t0); writeDouble(i.t1); }
void ArchiveWriter::writeBoundingBox(const BoundingBox& box) { writePoint3(box.min); writePoint3(box.max); }

void ArchiveWriter::writeXform(const Xform& x) {
    for (const auto& row : x.m)
        for (double v : row) writeDouble(v);
}

void ArchiveWriter::writeColor(const Color& c) { writeU32(c.toFileWord()); }

void ArchiveWriter::writeUuid(const Uuid& id) {
    std::uint8_t b[16];
    id.toFileBytes(b);
    writeBytes(b, 16);
}

void ArchiveWriter::writeTime(const int fields[8]) {
    for (int i = 0; i < 8; ++i) writeI32(fields[i]);
}

// The count includes the closing zero: the text A is written as 2, 0x41, 0, and empty text as a
// count of 0 alone. Invalid UTF-8 goes out as U+FFFD.
void ArchiveWriter::writeWideString(std::string_view utf8) {
    if (utf8.empty()) {
        writeU32(0);
        return;
    }
    const std::u16string units = utf8ToUtf16(utf8);
    writeU32(static_cast<std::uint32_t>(units.size() + 1));
    for (char16_t u : units) writeU16(static_cast<std::uint16_t>(u));
    writeU16(0);
}

void ArchiveWriter::writeNarrowString(std::string_view bytes) {
    if (bytes.empty()) {
        writeU32(0);
        return;
    }
    writeU32(static_cast<std::uint32_t>(bytes.size() + 1));
    writeBytes(bytes.data(), bytes.size());
    writeU8(0);
}

// Each overload writes a signed 32-bit count and then the elements, which is what readArray
// expects.
void ArchiveWriter::writeArray(std::span<const std::int32_t> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (auto v : values) writeI32(v);
}
void ArchiveWriter::writeArray(std::span<const double> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (auto v : values) writeDouble(v);
}
void ArchiveWriter::writeArray(std::span<const float> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (auto v : values) writeFloat(v);
}
void ArchiveWriter::writeArray(std::span<const Uuid> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) writeUuid(v);
}
void ArchiveWriter::writeArray(std::span<const Point2> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) writePoint2(v);
}
void ArchiveWriter::writeArray(std::span<const Point3> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) writePoint3(v);
}
void ArchiveWriter::writeArray(std::span<const Color> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) writeColor(v);
}
void ArchiveWriter::writeArray(std::span<const std::string> values) {
    writeI32(static_cast<std::int32_t>(values.size()));
    for (const auto& v : values) writeWideString(v);
}

namespace {
// zlib's fastest level: on mesh arrays its files are about 8 % larger than
// those of level 9, which takes twenty times as long.
constexpr int kCompressionLevel = 1;

// Buffers of at least kPackPiecesFrom pieces are packed a piece at a time
// on all threads and the pieces joined into one zlib stream: each piece is
// a raw deflate run primed with the 32 KiB before it as its dictionary and
// ended on a byte boundary with an empty stored block (a sync flush), the
// last one with the final block. Any reader inflates the join as one stream.
// The pieces are cut by size alone, so the bytes do not depend on the
// number of threads.
constexpr std::size_t kPackPiece = std::size_t{128} << 10;
constexpr std::size_t kPackPiecesFrom = 8;
// Deflate refers back no farther than 32 KiB, so a longer dictionary would bring nothing.
constexpr std::size_t kDeflateWindow = std::size_t{32} << 10;

// The two bytes zlib puts before a stream made at `level` with the default
// strategy and a 32 KiB window, no preset dictionary.
std::array<std::uint8_t, 2> zlibHeader(int level) {
    // For level 1, 0x7800 is 30720, which leaves 30 when divided by 31, so 1 is added and the
    // bytes are 78 01. The header has to be a multiple of 31 or inflate refuses it.
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xFF)};
}

// Packs `data` into `room` as one zlib stream made of pieces deflated on
// all threads; false (room unchanged in meaning) if zlib refused any piece.
bool packInPieces(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& room, std::size_t& packedSize) {
    const std::size_t pieces = (data.size() + kPackPiece - 1) / kPackPiece;
    std::vector<std::vector<std::uint8_t>> packed(pieces);
    std::vector<uLong> adlers(pieces);
    // A byte each rather than a vector of bool, whose packed bits several threads could not set at
    // once without a race.
    std::vector<char> failed(pieces, 0);
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
        const std::size_t begin = k * kPackPiece;
        const std::size_t length = std::min(kPackPiece, data.size() - begin);
        const bool last = k + 1 == pieces;
        adlers[k] = ::adler32(::adler32(0, nullptr, 0), data.data() + begin, static_cast<uInt>(length));
        z_stream zs{};
        // The negative window size asks for raw deflate data, as header and checksum are written
        // once for the whole stream.
        if (deflateInit2(&zs, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            failed[k] = 1;
            return;
        }
        bool ok = true;
        if (k > 0) {
            // The dictionary is unpacked input and not another piece's output, so no piece has to
            // wait for the one before it.
            const std::size_t window = std::min(kDeflateWindow, begin);
            ok = deflateSetDictionary(&zs, data.data() + begin - window, static_cast<uInt>(window)) == Z_OK;
        }
        // The bound covers the blocks; the flush adds at most an empty
        // stored block and the bits before it.
        std::vector<std::uint8_t>& out = packed[k];
        out.resize(deflateBound(&zs, static_cast<uLong>(length)) + 16);
        if (ok) {
            zs.next_in = const_cast<Bytef*>(data.data() + begin);
            zs.avail_in = static_cast<uInt>(length);
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int zr = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
            // A flush is known to be complete only if output space is left over; a full buffer
            // could mean that more is pending.
            ok = last ? zr == Z_STREAM_END : (zr == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
            out.resize(out.size() - zs.avail_out);
        }
        deflateEnd(&zs);
        if (!ok) failed[k] = 1;
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
    uLong adler = adlers[0];
    std::size_t total = 2 + 4;
    for (std::size_t k = 0; k < pieces; ++k) {
        total += packed[k].size();
        if (k > 0)
            adler = ::adler32_combine(adler, adlers[k],
                                      static_cast<z_off_t>(std::min(kPackPiece, data.size() - k * kPackPiece)));
    }
    // room only grows, so it may be longer than the stream; packedSize gives the true length.
    if (room.size() < total) room.resize(total);
    const auto header = zlibHeader(kCompressionLevel);
    std::size_t at = 0;
    room[at++] = header[0];
    room[at++] = header[1];
    for (const auto& piece : packed) {
        std::memcpy(room.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    // zlib stores its Adler-32 high byte first, unlike the numbers in the rest of the archive.
    for (int shift = 24; shift >= 0; shift -= 8) room[at++] = static_cast<std::uint8_t>((adler >> shift) & 0xFF);
    packedSize = at;
    return true;
}
}  // namespace

ArchiveWriter::PreparedBuffer ArchiveWriter::prepareCompressedBuffer(std::span<const std::uint8_t> data,
                                                                     std::vector<std::uint8_t>& room, int forceMethod) {
    // The result refers to data and room without owning them, so both must stay unchanged until
    // writePreparedBuffer has run. Unless forceMethod is 0 or more and decides, anything over 128
    // bytes is compressed. The CRC is that of the unpacked data.
    PreparedBuffer prepared;
    prepared.data = data;
    if (data.empty()) return prepared;
    prepared.crc = crcOfLarge(0, data);
    prepared.method = forceMethod >= 0 ? forceMethod : (data.size() > 128 ? 1 : 0);
    if (prepared.method == 1 && data.size() >= kPackPiecesFrom * kPackPiece) {
        std::size_t packedSize = 0;
        if (packInPieces(data, room, packedSize)) prepared.packed = std::span<const std::uint8_t>(room).first(packedSize);
        else prepared.method = 0;  // zlib refused a piece: the stored form is always valid
    } else if (prepared.method == 1) {
        uLongf packedSize = compressBound(static_cast<uLong>(data.size()));
        if (room.size() < packedSize) room.resize(packedSize);
        if (compress2(room.data(), &packedSize, data.data(), static_cast<uLong>(data.size()), kCompressionLevel) !=
            Z_OK)
            prepared.method = 0;  // cannot happen with a compressBound buffer; stored form is always valid
        else
            prepared.packed = std::span<const std::uint8_t>(room).first(std::min<std::size_t>(packedSize, room.size()));
    }
    return prepared;
}

// Nothing follows a size of 0, just as readCompressedBuffer expects. A packed stream gets a chunk
// of its own, whose length tells the reader how many stored bytes belong to it.
void ArchiveWriter::writePreparedBuffer(const PreparedBuffer& buffer) {
    writeU32(static_cast<std::uint32_t>(buffer.data.size()));
    if (buffer.data.empty()) return;
    writeU32(buffer.crc);
    if (buffer.method == 1) {
        writeU8(1);
        beginChunk(tcode::kAnonymousChunk);
        writeBytes(buffer.packed);
        endChunk();
        return;
    }
    writeU8(static_cast<std::uint8_t>(buffer.method));
    writeBytes(buffer.data);
}

void ArchiveWriter::writeCompressedBuffer(std::span<const std::uint8_t> data, int forceMethod) {
    // Reused by every buffer a thread compresses: fresh memory for each
    // would cost more in page faults than the copy out of it.
    thread_local std::vector<std::uint8_t> packed;
    writePreparedBuffer(prepareCompressedBuffer(data, packed, forceMethod));
}

ArchiveWriter::Mark ArchiveWriter::mark() const { return Mark{buf_.size(), frames_, asides_.size(), asideBytes_}; }

// Cuts the buffer back to the mark and restores the chunks that were open then. If one of them has
// been closed since, its length was already filled in; with its frame open again, endChunk
// overwrites that length.
void ArchiveWriter::rollback(const Mark& m) {
    if (m.size <= buf_.size()) buf_.resize(m.size);
    frames_ = m.frames;
    if (m.asides <= asides_.size()) {
        asides_.resize(m.asides);
        asideBytes_ = m.asideBytes;
    }
}

// Asides are in order of position, so the walk from the back can stop at the first one that lies
// before at.
std::size_t ArchiveWriter::asideBytesAfter(std::size_t at) const {
    std::size_t bytes = 0;
    for (auto it = asides_.rbegin(); it != asides_.rend() && it->at >= at; ++it) bytes += it->size();
    return bytes;
}

std::vector<std::uint8_t> ArchiveWriter::take() {
    // Without asides the buffer is handed over uncopied; otherwise everything is joined in file
    // order and the writer's bytes are cleared.
    if (asides_.empty()) return std::move(buf_);
    std::vector<std::uint8_t> whole;
    whole.reserve(buf_.size() + asideBytes_);
    writeTo([&](std::span<const std::uint8_t> piece) {
        whole.insert(whole.end(), piece.begin(), piece.end());
        return true;
    });
    buf_.clear();
    asides_.clear();
    asideBytes_ = 0;
    return whole;
}

// Gives the written bytes and the asides in turn, each aside at its position and without its first
// from bytes. Stops at the first piece that put refuses; some pieces may be empty.
bool ArchiveWriter::writeTo(const std::function<bool(std::span<const std::uint8_t>)>& put) const {
    const std::span<const std::uint8_t> written(buf_);
    std::size_t done = 0;
    for (const Aside& aside : asides_) {
        if (!put(written.subspan(done, aside.at - done)) ||
            !put(std::span<const std::uint8_t>(aside.bytes).subspan(aside.from)))
            return false;
        done = aside.at;
    }
    return put(written.subspan(done));
}

// In the 4-byte form a length from 2 GiB up to 4 GiB keeps its bits but looks negative; peekChunk
// reads it back as unsigned.
void ArchiveWriter::putValue(std::int64_t v) {
    if (chunkValueWidth() == 8)
        writeI64(v);
    else
        writeI32(static_cast<std::int32_t>(v));
}

// Brings the innermost chunk's CRC up to the end of the buffer. This has to happen before a
// child's header is written, or the header would count as the parent's own bytes.
void ArchiveWriter::absorbDirect() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (buf_.size() > f.crcFrom) {
        f.crc = crcOfLarge(f.crc, std::span<const std::uint8_t>(buf_).subspan(f.crcFrom, buf_.size() - f.crcFrom));
        f.crcFrom = buf_.size();
    }
}

void ArchiveWriter::beginChunk(std::uint32_t typecode) {
    absorbDirect();
    Frame f;
    f.typecode = typecode;
    f.headerPos = buf_.size();
    writeU32(typecode);
    // A placeholder; endChunk finds it again through headerPos and writes the real length over it.
    putValue(0);
    f.crcFrom = buf_.size();
    frames_.push_back(f);
}

// Does nothing when no chunk is open. The CRC is finished before it is written, so it does not
// cover itself, and the length is taken afterwards, so it does count the CRC: 16 bytes of data
// give a length of 20, as the reader expects.
void ArchiveWriter::endChunk() {
    if (frames_.empty()) return;
    absorbDirect();
    const Frame f = frames_.back();
    frames_.pop_back();
    if ((f.typecode & tcode::kCrcBit) != 0) writeU32(f.crc);
    const std::size_t dataStart = f.headerPos + 4 + chunkValueWidth();
    // Bytes kept aside are not in buf_, so those placed in this chunk are added.
    const std::uint64_t length = buf_.size() - dataStart + asideBytesAfter(dataStart);
    for (std::size_t i = 0; i < chunkValueWidth(); ++i)
        buf_[f.headerPos + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!frames_.empty()) frames_.back().crcFrom = buf_.size();
}

// Pushes no frame and needs no endChunk: the value is all a short chunk has.
void ArchiveWriter::writeShortChunk(std::uint32_t typecode, std::int64_t value) {
    absorbDirect();
    writeU32(typecode);
    putValue(value);
    if (!frames_.empty()) frames_.back().crcFrom = buf_.size();
}

// The data goes out as it is, so for a typecode with a CRC it must already end with one, as what
// readRawChunk returns does.
void ArchiveWriter::writeRawChunk(std::uint32_t typecode, std::span<const std::uint8_t> data) {
    absorbDirect();
    writeU32(typecode);
    putValue(static_cast<std::int64_t>(data.size()));
    writeBytes(data);
    if (!frames_.empty()) frames_.back().crcFrom = buf_.size();
}

// Only the header goes into buf_; the body is taken over without a copy and put in place by
// writeTo or take. The enclosing CRC is not affected, since child chunks are no part of it. from
// must not exceed the size of bytes, as the difference is unsigned.
void ArchiveWriter::writeRawChunkAside(std::uint32_t typecode, std::vector<std::uint8_t>&& bytes, std::size_t from) {
    absorbDirect();
    writeU32(typecode);
    putValue(static_cast<std::int64_t>(bytes.size() - from));
    Aside aside{buf_.size(), std::move(bytes), from};
    asideBytes_ += aside.size();
    asides_.push_back(std::move(aside));
    if (!frames_.empty()) frames_.back().crcFrom = buf_.size();
}

void ArchiveWriter::writePackedVersion(int major, int minor) {
    writeU8(static_cast<std::uint8_t>((major & 0x0F) << 4 | (minor & 0x0F)));
}

void ArchiveWriter::beginVersionedChunk(std::uint32_t typecode, int major, int minor) {
    beginChunk(typecode);
    writeI32(major);
    writeI32(minor);
}

// Leaves two chunks open, the class and its data. endClassData closes the inner one, after which
// user data may follow, and endClass adds the end marker and closes the outer.
void ArchiveWriter::beginClass(const Uuid& classId) {
    beginChunk(tcode::kClass);
    beginChunk(tcode::kClassUuid);
    writeUuid(classId);
    endChunk();
    beginChunk(tcode::kClassData);
}

void ArchiveWriter::endClassData() { endChunk(); }

void ArchiveWriter::endClass() {
    writeShortChunk(tcode::kClassEnd, 0);
    endChunk();
}

// Holds just a default id, with no data and no end marker; the reader's endClass accepts that.
void ArchiveWriter::writeNullClass() {
    beginChunk(tcode::kClass);
    beginChunk(tcode::kClassUuid);
    writeUuid(Uuid());
    endChunk();
    endChunk();
}

}  // namespace gw
