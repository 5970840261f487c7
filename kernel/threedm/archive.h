// The .3dm binary archive: bounds-checked primitive reads over a byte span
// and the matching writes into a growable buffer, with the file's chunk
// framing (typecode + length, CRC over the bytes written directly inside a
// chunk, nested chunks excluded), its string and UUID encodings, packed
// and chunked version numbers, compressed buffers and class records.
//
// The reader never throws and never reads outside its span. The first
// problem it meets is recorded as text naming the byte offset; from then
// on every read fails at once and returns zero values, so a decoder can
// read a run of fields and check ok() once. Counts are checked against the
// bytes that remain in the innermost chunk before anything is allocated.
//
// The writer builds the whole file in memory. Chunk lengths are
// back-patched when a chunk ends and, for typecodes with the CRC bit, the
// CRC of the chunk's direct bytes is appended, so callers only open and
// close chunks around the fields they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/color.h"
#include "kernel/base/interval.h"
#include "kernel/base/uuid.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"

namespace gw {

// Chunk typecodes used by the codec. Readers dispatch on the full value.
namespace tcode {
inline constexpr std::uint32_t kShortBit = 0x80000000u;
inline constexpr std::uint32_t kCrcBit = 0x00008000u;

inline constexpr std::uint32_t kCommentBlock = 0x00000001u;
inline constexpr std::uint32_t kEndOfFile = 0x00007FFFu;
inline constexpr std::uint32_t kEndOfTable = 0xFFFFFFFFu;

inline constexpr std::uint32_t kPropertiesTable = 0x10000014u;
inline constexpr std::uint32_t kSettingsTable = 0x10000015u;
inline constexpr std::uint32_t kBitmapTable = 0x10000016u;
inline constexpr std::uint32_t kTextureMappingTable = 0x10000025u;
inline constexpr std::uint32_t kMaterialTable = 0x10000010u;
inline constexpr std::uint32_t kLinetypeTable = 0x10000023u;
inline constexpr std::uint32_t kLayerTable = 0x10000011u;
inline constexpr std::uint32_t kGroupTable = 0x10000018u;
inline constexpr std::uint32_t kFontTable = 0x10000019u;
inline constexpr std::uint32_t kDimStyleTable = 0x10000020u;
inline constexpr std::uint32_t kLightTable = 0x10000012u;
inline constexpr std::uint32_t kHatchPatternTable = 0x10000022u;
inline constexpr std::uint32_t kInstanceDefinitionTable = 0x10000021u;
inline constexpr std::uint32_t kObjectTable = 0x10000013u;
inline constexpr std::uint32_t kHistoryRecordTable = 0x10000026u;
inline constexpr std::uint32_t kUserTable = 0x10000017u;

inline constexpr std::uint32_t kPropertiesToolkitVersion = 0xA0000026u;
inline constexpr std::uint32_t kPropertiesRevisionHistory = 0x20008021u;
inline constexpr std::uint32_t kPropertiesNotes = 0x20008022u;
inline constexpr std::uint32_t kPropertiesApplication = 0x20008024u;
inline constexpr std::uint32_t kPropertiesPreviewImage = 0x20008025u;
inline constexpr std::uint32_t kPropertiesAsFileName = 0x20008027u;
inline constexpr std::uint32_t kSettingsUnitsAndTolerances = 0x20008031u;

inline constexpr std::uint32_t kMaterialRecord = 0x20008040u;
inline constexpr std::uint32_t kLayerRecord = 0x20008050u;
inline constexpr std::uint32_t kGroupRecord = 0x20008073u;
inline constexpr std::uint32_t kInstanceDefinitionRecord = 0x20008076u;

inline constexpr std::uint32_t kObjectRecord = 0x20008070u;
inline constexpr std::uint32_t kObjectRecordType = 0x82000071u;
inline constexpr std::uint32_t kObjectRecordAttributes = 0x02008072u;
inline constexpr std::uint32_t kObjectRecordAttributesUserData = 0x02000073u;
inline constexpr std::uint32_t kObjectRecordHistory = 0x02008074u;
inline constexpr std::uint32_t kObjectRecordEnd = 0x8200007Fu;

inline constexpr std::uint32_t kClass = 0x00027FFAu;
inline constexpr std::uint32_t kClassUuid = 0x0002FFFBu;
inline constexpr std::uint32_t kClassData = 0x0002FFFCu;
inline constexpr std::uint32_t kClassUserData = 0x00027FFDu;
inline constexpr std::uint32_t kClassUserDataHeader = 0x0002FFF9u;
inline constexpr std::uint32_t kClassEnd = 0x80027FFFu;

inline constexpr std::uint32_t kAnonymousChunk = 0x40008000u;
inline constexpr std::uint32_t kUtf8StringChunk = 0x40008001u;
inline constexpr std::uint32_t kModelAttributesChunk = 0x40008002u;

inline constexpr std::uint32_t kUserTableUuid = 0x20008080u;
inline constexpr std::uint32_t kUserTableRecordHeader = 0x20008082u;
inline constexpr std::uint32_t kUserRecord = 0x20000081u;
}  // namespace tcode

// zlib's CRC-32 (initial value 0), continued from `crc`.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// A chunk header as read.
struct ChunkHeader {
    std::uint32_t typecode = 0;
    // Long chunk: the data length (CRC included). Short chunk: the value.
    std::int64_t value = 0;
    std::size_t offset = 0;  // where the header starts, relative to the span

    bool isShort() const { return (typecode & tcode::kShortBit) != 0; }
    bool hasCrc() const { return !isShort() && (typecode & tcode::kCrcBit) != 0; }
};

// What the compressed buffers of one file may inflate to together. Each
// buffer alone is bounded by deflate's own ratio, but a small file can hold
// many buffers of zeros; the budget keeps the whole read in proportion to
// the file.
struct InflateBudget {
    std::uint64_t total = 0;  // bytes allowed in all
    std::uint64_t used = 0;

    // The budget of a file of `fileBytes` bytes: a hundred times the file,
    // at least 64 MiB (small files are harmless) and at most 1 GiB.
    static std::uint64_t forFile(std::uint64_t fileBytes);
};

class ArchiveReader {
public:
    // `bytes` starts at the file signature (or wherever the caller begins);
    // `baseOffset` is added to every offset named in messages, for input
    // embedded in a larger file. `archiveVersion` sets the chunk length
    // width: 8 bytes for 50 and above, 4 bytes below.
    explicit ArchiveReader(std::span<const std::uint8_t> bytes, int archiveVersion = 80,
                           std::size_t baseOffset = 0);

    // --- state -------------------------------------------------------------
    bool ok() const { return error_.empty(); }
    // The first error: "<what> at byte <offset>". Empty while ok.
    const std::string& error() const { return error_; }
    // Records `what` (with the current offset) unless an error is already
    // recorded; always returns false so decoders can `return r.fail(...)`.
    bool fail(std::string_view what);
    // Like fail, at an explicit offset (relative to the span).
    bool failAt(std::string_view what, std::size_t offset);
    // Non-fatal findings (a lone surrogate in a string, an uncompressed
    // buffer CRC that does not match...), in the order met.
    std::vector<std::string>& warnings() { return warnings_; }
    void warn(std::string text) { warnings_.push_back(std::move(text)); }

    int archiveVersion() const { return archiveVersion_; }
    void setArchiveVersion(int version) { archiveVersion_ = version; }
    // The toolkit number from the properties table; decoders branch on it
    // for old layouts, and bool bytes other than 0/1 are refused only for
    // files from a toolkit that wrote strict booleans.
    std::uint32_t toolkitVersion() const { return toolkitVersion_; }
    void setToolkitVersion(std::uint32_t version) { toolkitVersion_ = version; }
    // Shared by a file's reader and the sub-readers made over its records;
    // without one, only each buffer's own ratio is checked.
    const std::shared_ptr<InflateBudget>& inflateBudget() const { return inflateBudget_; }
    void setInflateBudget(std::shared_ptr<InflateBudget> budget) { inflateBudget_ = std::move(budget); }
    // 4 or 8.
    std::size_t chunkValueWidth() const { return archiveVersion_ >= 50 ? 8 : 4; }

    // Offset relative to the span; fileOffset adds the base (for messages).
    std::size_t offset() const { return pos_; }
    std::size_t fileOffset() const { return pos_ + baseOffset_; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Bytes left before the end of the innermost open chunk's data (its CRC
    // excluded) or, outside every chunk, before the end of the span.
    std::size_t remaining() const;
    bool atEnd() const { return remaining() == 0; }

    // --- primitives (little-endian) ----------------------------------------
    bool readBytes(std::size_t count, std::uint8_t* out);
    bool readBytes(std::size_t count, std::vector<std::uint8_t>& out);
    // The next `count` bytes without copying; empty on failure.
    std::span<const std::uint8_t> view(std::size_t count);
    bool skip(std::size_t count);
    bool readU8(std::uint8_t& v);
    bool readChar(char& v);
    bool readBool(bool& v);
    bool readI16(std::int16_t& v);
    bool readU16(std::uint16_t& v);
    bool readI32(std::int32_t& v);
    bool readU32(std::uint32_t& v);
    bool readI64(std::int64_t& v);
    bool readU64(std::uint64_t& v);
    bool readFloat(float& v);
    bool readDouble(double& v);
    // A double that must be finite (NaN and infinities refused by name).
    bool readFiniteDouble(double& v, std::string_view what);

    bool readPoint2(Point2& p);    // 2 × f64
    bool readPoint3(Point3& p);    // 3 × f64
    bool readVector3(Vector3& v);  // 3 × f64
    bool readInterval(Interval& i);
    bool readBoundingBox(BoundingBox& box);  // min then max
    bool readXform(Xform& x);                // 16 × f64, row by row
    bool readColor(Color& c);                // 4 bytes R, G, B, A
    bool readUuid(Uuid& id);                 // file byte order
    // A FileTime-shaped record: 8 × i32 (second, minute, hour, day of month,
    // month 0..11, years since 1900, day of week, day of year).
    bool readTime(int fields[8]);

    // UTF-16LE string with a u32 count of units including the terminator,
    // converted to UTF-8. A lone surrogate becomes U+FFFD with a warning.
    bool readWideString(std::string& utf8);
    // 8-bit string with a u32 count including the terminator (bytes kept).
    bool readNarrowString(std::string& out);

    // An i32 array count, checked against the remaining bytes at
    // `minElementBytes` per element (a negative count is refused too).
    bool readCount(std::size_t minElementBytes, std::size_t& count, std::string_view what = "array");
    bool readArray(std::vector<std::int32_t>& out);
    bool readArray(std::vector<double>& out);
    bool readArray(std::vector<float>& out);
    bool readArray(std::vector<Uuid>& out);
    bool readArray(std::vector<Point2>& out);
    bool readArray(std::vector<Point3>& out);
    bool readArray(std::vector<Color>& out);
    bool readArray(std::vector<std::string>& wideStrings);

    // A compressed buffer: u32 size, u32 CRC of the data, u8 method, then
    // the raw bytes (method 0) or a CRC'd anonymous chunk holding a zlib
    // stream (method 1). `out` receives exactly `size` bytes. The declared
    // size is bounded by what the stored bytes can expand to, so corrupt
    // sizes never cause a large allocation; a CRC of the uncompressed data
    // that does not match is a warning, as other readers treat it.
    bool readCompressedBuffer(std::vector<std::uint8_t>& out);

    // --- chunks ------------------------------------------------------------
    // Reads a chunk header and enters the chunk: every later read is bounded
    // by its data (for a long chunk with the CRC bit, the CRC is not part of
    // the data). Short chunks are entered too (with no data), so every
    // beginChunk pairs with one endChunk. A long chunk running past the
    // chunk around it, or past the end of the input, fails.
    bool beginChunk(ChunkHeader& header);
    // The same, failing unless the typecode is `expected`.
    bool beginChunk(std::uint32_t expected, ChunkHeader* header = nullptr);
    // Leaves the innermost chunk: when its data was read exactly to the end
    // the CRC is checked and a mismatch fails; a chunk left early is not
    // checked (its unread part may hold nested chunks the CRC skips).
    // Moves to the end of the chunk.
    //
    // With `restIsDirect` the caller vouches that the unread part holds no
    // nested chunk (a leaf record whose trailing fields it does not need, or
    // a record it refuses half way): the CRC is then checked over it too, so
    // damage there is still caught.
    bool endChunk(bool restIsDirect = false);
    // Copies the rest of the innermost chunk's data, whose layout the caller
    // does not know, and moves to its end. Those bytes may hold nested
    // chunks, which a CRC skips, so the chunk's CRC is not checked.
    bool readRestUnparsed(std::vector<std::uint8_t>& out);
    // The header of the next chunk, without moving. False at the end of the
    // innermost chunk (no error recorded) or on a truncated header (error).
    bool peekChunk(ChunkHeader& header);
    // Reads a whole chunk (header, data, CRC) and moves past it. `header`
    // gets its header; `data` (when given) the chunk's data as stored,
    // trailing CRC included (empty for a short chunk). Inner CRCs are not
    // checked: the bytes are carried, not interpreted.
    bool readRawChunk(ChunkHeader& header, std::vector<std::uint8_t>* data);
    bool skipChunk() { ChunkHeader h; return readRawChunk(h, nullptr); }
    // How many chunks are open.
    std::size_t depth() const { return frames_.size(); }
    // The innermost open chunk's header (a zero header outside every chunk).
    ChunkHeader currentChunk() const;

    // A one-byte packed version (major in the high nibble).
    bool readPackedVersion(int& major, int& minor);
    // Enters a chunk of typecode `expected` whose data opens with two i32,
    // major and minor; major must be >= 1 and minor >= 0. Pair with endChunk.
    bool beginVersionedChunk(std::uint32_t expected, int& major, int& minor);

    // --- class records -----------------------------------------------------
    // Enters a class record and reads its class id (nil for a null object).
    // Then: beginClassData/endChunk around the class data when present;
    // finally endClass, which collects the user-data items (raw) that
    // follow and leaves the record.
    bool beginClass(Uuid& classId);
    // Enters the class data chunk; false (no error) when the record has none.
    bool beginClassData();
    struct RawUserData {
        ChunkHeader header;
        std::vector<std::uint8_t> data;  // the CLASS_USERDATA chunk's data as stored
    };
    // Reads to the end of the class record, keeping each user-data item when
    // `userData` is given (skipping them otherwise), and leaves it.
    bool endClass(std::vector<RawUserData>* userData = nullptr);

private:
    struct Frame {
        ChunkHeader header;
        std::size_t dataStart = 0;
        std::size_t dataEnd = 0;   // CRC excluded
        std::size_t chunkEnd = 0;  // CRC included
        std::size_t crcFrom = 0;   // direct bytes from here on are not yet in crc
        std::uint32_t crc = 0;
        bool unverifiable = false;  // its rest was carried unparsed
    };
    bool need(std::size_t count);
    std::size_t limit() const;
    // Folds the direct bytes [crcFrom, upTo) into the innermost frame's CRC.
    void absorbDirect(std::size_t upTo);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::size_t baseOffset_ = 0;
    int archiveVersion_ = 80;
    std::uint32_t toolkitVersion_ = 0;
    std::shared_ptr<InflateBudget> inflateBudget_;
    std::vector<Frame> frames_;
    std::string error_;
    std::vector<std::string> warnings_;
};

class ArchiveWriter {
public:
    explicit ArchiveWriter(int archiveVersion = 80, std::uint32_t toolkitVersion = 0);

    int archiveVersion() const { return archiveVersion_; }
    std::uint32_t toolkitVersion() const { return toolkitVersion_; }
    std::size_t chunkValueWidth() const { return archiveVersion_ >= 50 ? 8 : 4; }

    // The bytes written; chunks put aside (writeRawChunkAside) are not in
    // them, but are in take() and writeTo().
    const std::vector<std::uint8_t>& bytes() const { return buf_; }
    std::vector<std::uint8_t> take();
    // Hands the whole archive to `put` piece by piece, in order, without
    // joining it first; false as soon as `put` refuses a piece.
    bool writeTo(const std::function<bool(std::span<const std::uint8_t>)>& put) const;
    // Room for `more` bytes beyond what is written, made once.
    void reserve(std::size_t more) { buf_.reserve(buf_.size() + more); }
    std::size_t offset() const { return buf_.size() + asideBytes_; }
    // How many chunks are open (0 when the file is complete).
    std::size_t depth() const { return frames_.size(); }

    // A point to return to: everything written after it (chunks opened,
    // bytes, CRC progress) is undone by rollback. Lets a caller drop a
    // record it finds it cannot finish.
    struct Mark;
    Mark mark() const;
    void rollback(const Mark& mark);

    // --- primitives ----------------------------------------------------------
    void writeBytes(std::span<const std::uint8_t> bytes);
    void writeBytes(const void* data, std::size_t count);
    void writeU8(std::uint8_t v);
    void writeChar(char v) { writeU8(static_cast<std::uint8_t>(v)); }
    void writeBool(bool v) { writeU8(v ? 1 : 0); }
    void writeI16(std::int16_t v);
    void writeU16(std::uint16_t v);
    void writeI32(std::int32_t v);
    void writeU32(std::uint32_t v);
    void writeI64(std::int64_t v);
    void writeU64(std::uint64_t v);
    void writeFloat(float v);
    void writeDouble(double v);
    void writePoint2(const Point2& p);
    void writePoint3(const Point3& p);
    void writeVector3(const Vector3& v);
    void writeInterval(const Interval& i);
    void writeBoundingBox(const BoundingBox& box);
    void writeXform(const Xform& x);
    void writeColor(const Color& c);
    void writeUuid(const Uuid& id);
    void writeTime(const int fields[8]);
    // UTF-8 in, UTF-16LE out (count includes the terminator; "" is a 0
    // count). Invalid UTF-8 bytes become U+FFFD.
    void writeWideString(std::string_view utf8);
    void writeNarrowString(std::string_view bytes);

    void writeArray(std::span<const std::int32_t> values);
    void writeArray(std::span<const double> values);
    void writeArray(std::span<const float> values);
    void writeArray(std::span<const Uuid> values);
    void writeArray(std::span<const Point2> values);
    void writeArray(std::span<const Point3> values);
    void writeArray(std::span<const Color> values);
    void writeArray(std::span<const std::string> wideStrings);

    // Stored as-is up to 128 bytes, zlib level 9 above, as other writers do;
    // `forceMethod` 0 or 1 overrides (tests).
    void writeCompressedBuffer(std::span<const std::uint8_t> data, int forceMethod = -1);

    // writeCompressedBuffer in two steps, so that the large buffers of one
    // record can be compressed at once on several threads: prepare on any
    // thread (the packed bytes go to `room`), then write in the record's
    // order. The bytes are those writeCompressedBuffer writes; `data` and
    // `room` must outlive the write.
    struct PreparedBuffer {
        std::span<const std::uint8_t> data;
        std::uint32_t crc = 0;
        int method = 0;
        std::span<const std::uint8_t> packed;
    };
    static PreparedBuffer prepareCompressedBuffer(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& room,
                                                  int forceMethod = -1);
    void writePreparedBuffer(const PreparedBuffer& buffer);

    // --- chunks --------------------------------------------------------------
    // Opens a long chunk; its length is filled in, and its CRC appended when
    // the typecode has the CRC bit, by endChunk.
    void beginChunk(std::uint32_t typecode);
    void endChunk();
    void writeShortChunk(std::uint32_t typecode, std::int64_t value);
    // A chunk carried whole (header rebuilt from typecode and data length;
    // `data` holds the data as stored, CRC included). It counts as nested
    // for the enclosing chunk's CRC, like any chunk.
    void writeRawChunk(std::uint32_t typecode, std::span<const std::uint8_t> data);
    // writeRawChunk of bytes[from...], which the writer keeps as they are
    // instead of copying them in: a large record made on its own reaches the
    // file without being copied again.
    void writeRawChunkAside(std::uint32_t typecode, std::vector<std::uint8_t>&& bytes, std::size_t from);
    void writeRawShortChunk(std::uint32_t typecode, std::int64_t value) { writeShortChunk(typecode, value); }

    void writePackedVersion(int major, int minor);
    // Opens a chunk and writes the two i32 version numbers; close with endChunk.
    void beginVersionedChunk(std::uint32_t typecode, int major, int minor);

    // --- class records -------------------------------------------------------
    // beginClass writes the class record, its id chunk, and opens the class
    // data; endClassData closes the data; user-data items may follow
    // (writeRawChunk of CLASS_USERDATA); endClass writes the end mark and
    // closes the record.
    void beginClass(const Uuid& classId);
    void endClassData();
    void endClass();
    // A null object: a class record holding only the nil id.
    void writeNullClass();

private:
    struct Frame {
        std::uint32_t typecode = 0;
        std::size_t headerPos = 0;
        std::size_t crcFrom = 0;
        std::uint32_t crc = 0;
    };
    void absorbDirect();
    void putValue(std::int64_t v);

public:
    struct Mark {
        std::size_t size = 0;
        std::vector<Frame> frames;
        std::size_t asides = 0;
        std::size_t asideBytes = 0;
    };

private:
    // A chunk's data kept aside: it follows the first `at` bytes of buf_.
    struct Aside {
        std::size_t at = 0;
        std::vector<std::uint8_t> bytes;
        std::size_t from = 0;
        std::size_t size() const { return bytes.size() - from; }
    };
    // The bytes put aside after buf_[at], which belong to chunks opened there.
    std::size_t asideBytesAfter(std::size_t at) const;

    std::vector<std::uint8_t> buf_;
    std::vector<Aside> asides_;
    std::size_t asideBytes_ = 0;
    int archiveVersion_ = 80;
    std::uint32_t toolkitVersion_ = 0;
    std::vector<Frame> frames_;
};

// UTF-8 ↔ UTF-16 used by the wide strings, exposed for tests and for the
// few places that compare text in file form. `replaced` (when given) is set
// when invalid input was replaced by U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8, bool* replaced = nullptr);
std::string utf16ToUtf8(std::u16string_view utf16, bool* replaced = nullptr);

}  // namespace gw
