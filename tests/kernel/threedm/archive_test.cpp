/*
 * Checks the binary archive by writing with ArchiveWriter, reading back with ArchiveReader and, in
 * between, damaging chosen bytes. Values carry no type tags, so reads must follow the order of the
 * writes. Chunks nest: each has a typecode and a length or a value, and a CRC over data chunks
 * covers only their direct bytes, which is why many checks depend on exact byte offsets. A
 * reader's first error sticks, so several helpers ignore single results and look at ok() or
 * error() at the end.
 */
#include "kernel/threedm/archive.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <zlib.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace gw {
namespace {

// Takes ints so that expected bytes can be listed in braces without a cast on each; values are cut
// to their low 8 bits.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(Archive, EveryPrimitiveRoundTrips) {
    const Uuid id = [] {
        Uuid u;
        Uuid::parse("c3101a1d-f157-11d3-bfe7-0010830122f0", u);
        return u;
    }();
    Xform x = Xform::translation(1, -2, 3.5);
    // Gives the bottom row a value a plain translation lacks, so losing that row on the way shows
    // up in the memcmp below.
    x.m[3][0] = 0.25;
    const int time[8] = {1, 2, 3, 4, 5, 124, 6, 277};

    ArchiveWriter w(80);
    w.writeU8(0xAB);
    w.writeChar('z');
    w.writeBool(true);
    w.writeBool(false);
    w.writeI16(-12345);
    w.writeU16(54321);
    w.writeI32(-2000000000);
    w.writeU32(4000000000u);
    w.writeI64(-(std::int64_t{1} << 60));
    w.writeU64(0xFEDCBA9876543210ull);
    w.writeFloat(1.5f);
    w.writeDouble(-0.1);
    w.writePoint2({1, 2});
    w.writePoint3({3, 4, 5});
    w.writeVector3({-6, 7, -8});
    w.writeInterval({0.5, 2.5});
    w.writeBoundingBox({{-1, -2, -3}, {4, 5, 6}});
    w.writeXform(x);
    w.writeColor(Color(10, 20, 30, 40));
    w.writeUuid(id);
    w.writeTime(time);
    // The accented letter is one UTF-16 unit but two UTF-8 bytes, and the gem needs a surrogate
    // pair, so unit counts and byte counts differ in this string.
    w.writeWideString("Métal 💎");
    w.writeWideString("");
    w.writeNarrowString("plain");
    w.writeArray(std::vector<std::int32_t>{1, -2, 3});
    w.writeArray(std::vector<double>{0.5, 1.5});
    w.writeArray(std::vector<float>{2.5f});
    w.writeArray(std::vector<Uuid>{id, Uuid()});
    w.writeArray(std::vector<Point2>{{1, 1}});
    w.writeArray(std::vector<Point3>{{1, 2, 3}, {4, 5, 6}});
    w.writeArray(std::vector<Color>{Color::unset()});
    w.writeArray(std::vector<std::string>{"a", "", "b"});

    ArchiveReader r(w.bytes());
    std::uint8_t u8 = 0;
    char ch = 0;
    // Each flag starts as the opposite of what is expected, so a read that leaves its argument
    // alone cannot pass.
    bool b1 = false, b2 = true;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    Point2 p2;
    Point3 p3;
    Vector3 v3;
    Interval iv;
    BoundingBox box;
    Xform xr = Xform::zero();
    Color c;
    Uuid idr;
    int tr[8] = {};
    std::string s1, s2, s3;
    // The chain stops at the first failed read, and the values after it keep their starting
    // contents. The order must be that of the writes above, since a value read out of turn would
    // take its neighbour's bytes.
    EXPECT_TRUE(r.readU8(u8) && r.readChar(ch) && r.readBool(b1) && r.readBool(b2) && r.readI16(i16) &&
                r.readU16(u16) && r.readI32(i32) && r.readU32(u32) && r.readI64(i64) && r.readU64(u64) &&
                r.readFloat(f) && r.readDouble(d) && r.readPoint2(p2) && r.readPoint3(p3) && r.readVector3(v3) &&
                r.readInterval(iv) && r.readBoundingBox(box) && r.readXform(xr) && r.readColor(c) &&
                r.readUuid(idr) && r.readTime(tr) && r.readWideString(s1) && r.readWideString(s2) &&
                r.readNarrowString(s3));
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(ch, 'z');
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    EXPECT_EQ(i16, -12345);
    EXPECT_EQ(u16, 54321);
    EXPECT_EQ(i32, -2000000000);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(i64, -(std::int64_t{1} << 60));
    EXPECT_EQ(u64, 0xFEDCBA9876543210ull);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -0.1);
    EXPECT_EQ(p2, Point2(1, 2));
    EXPECT_EQ(p3, Point3(3, 4, 5));
    EXPECT_EQ(v3, Vector3(-6, 7, -8));
    EXPECT_EQ(iv, Interval(0.5, 2.5));
    EXPECT_EQ(box, BoundingBox({-1, -2, -3}, {4, 5, 6}));
    EXPECT_EQ(0, std::memcmp(xr.m, x.m, sizeof x.m));
    EXPECT_EQ(c, Color(10, 20, 30, 40));
    EXPECT_EQ(idr, id);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tr[i], time[i]);
    EXPECT_EQ(s1, "Métal 💎");
    EXPECT_EQ(s2, "");
    EXPECT_EQ(s3, "plain");

    std::vector<std::int32_t> ai;
    std::vector<double> ad;
    std::vector<float> af;
    std::vector<Uuid> au;
    std::vector<Point2> ap2;
    std::vector<Point3> ap3;
    std::vector<Color> ac;
    std::vector<std::string> as;
    EXPECT_TRUE(r.readArray(ai) && r.readArray(ad) && r.readArray(af) && r.readArray(au) && r.readArray(ap2) &&
                r.readArray(ap3) && r.readArray(ac) && r.readArray(as));
    EXPECT_EQ(ai, (std::vector<std::int32_t>{1, -2, 3}));
    EXPECT_EQ(ad, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(af, (std::vector<float>{2.5f}));
    EXPECT_EQ(au, (std::vector<Uuid>{id, Uuid()}));
    EXPECT_EQ(ap2.size(), 1u);
    EXPECT_EQ(ap3, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(ac, (std::vector<Color>{Color::unset()}));
    EXPECT_EQ(as, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(r.ok()) << r.error();
    // Being at the end shows that reads and writes agree on the total size, which equal values
    // alone would not prove for the last item.
    EXPECT_TRUE(r.atEnd());
}

// The byte layouts other readers depend on, spelled out.
TEST(Archive, FileEncodingsMatchTheFormat) {
    Uuid id;
    ASSERT_TRUE(Uuid::parse("c3101a1d-f157-11d3-bfe7-0010830122f0", id));
    ArchiveWriter w(80);
    // The first three groups of the id are stored with the low byte first, so c3101a1d becomes 1d
    // 1a 10 c3 and f157 becomes 57 f1; the last eight bytes keep their written order.
    w.writeUuid(id);
    // The count in front is 3, not 2, because it includes the closing zero, and each unit takes
    // two bytes, low byte first.
    w.writeWideString("Ab");
    // Both numbers share one byte, major in the high four bits: 1 and 15 give 0x1F. A minor above
    // 15 would not fit there.
    w.writePackedVersion(1, 15);
    w.writeColor(Color(255, 0, 0, 0));
    EXPECT_EQ(w.bytes(), bytesOf({0x1d, 0x1a, 0x10, 0xc3, 0x57, 0xf1, 0xd3, 0x11, 0xbf, 0xe7, 0x00, 0x10, 0x83, 0x01,
                                  0x22, 0xf0, 3, 0, 0, 0, 'A', 0, 'b', 0, 0, 0, 0x1F, 0xff, 0, 0, 0}));
}

// A point object record exactly as the format's own worked example gives it:
// nested chunk lengths, the CRC of the uuid and data chunks, and the zero CRC of
// a record that holds only nested chunks.
TEST(Archive, ChunksGetLengthsAndCrcsOfTheirDirectBytes) {
    Uuid classId, objectId;
    ASSERT_TRUE(Uuid::parse("c3101a1d-f157-11d3-bfe7-0010830122f0", classId));
    ArchiveWriter w(80);
    w.beginChunk(tcode::kObjectRecord);
    w.writeShortChunk(tcode::kObjectRecordType, 1);
    // Leaves the writer inside the class's data chunk, so the version and the point go there until
    // endClassData; endClass then closes the class itself. The reader takes one more step:
    // beginClass yields the id, and beginClassData enters the data.
    w.beginClass(classId);
    w.writePackedVersion(1, 0);
    w.writePoint3({1, 2, 3});
    w.endClassData();
    w.endClass();
    w.beginChunk(tcode::kObjectRecordAttributes);
    w.writePackedVersion(2, 13);
    w.writeUuid(objectId);
    w.writeI32(0);
    w.writeU8(0);
    w.endChunk();
    w.writeShortChunk(tcode::kObjectRecordEnd, 0);
    w.endChunk();
    const auto& b = w.bytes();
    ASSERT_EQ(b.size(), 175u);
    // The low byte of the record's length: 175 bytes in all less the 12 of typecode and length
    // leave 163, or 0xa3. The record's own CRC is thus part of its length.
    EXPECT_EQ(b[4], 0xa3);
    // The id chunk's CRC. Before it lie the record header, the type chunk, the class header and
    // the id chunk's header, 12 bytes each, then the 16 byte id: 48 + 16 = 64, or 0x40.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 0x40, b.begin() + 0x44), bytesOf({0x4c, 0x54, 0x07, 0xa4}));
    // The data chunk begins at 0x44 with a 12 byte header, so its 1 version byte and 24 point
    // bytes run from 0x50 to 0x69, where this CRC starts.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 0x69, b.begin() + 0x6d), bytesOf({0xe5, 0x0b, 0x3c, 0x49}));
    EXPECT_EQ(std::vector<std::uint8_t>(b.end() - 4, b.end()), bytesOf({0, 0, 0, 0}));

    ArchiveReader r(b);
    ChunkHeader h;
    ASSERT_TRUE(r.beginChunk(tcode::kObjectRecord, &h));
    ASSERT_TRUE(r.beginChunk(h));
    // A short chunk carries a value where others carry a length, so there is no content to read,
    // but it must still be left with endChunk.
    EXPECT_TRUE(h.isShort());
    EXPECT_EQ(h.value, 1);
    r.endChunk();
    Uuid cls;
    ASSERT_TRUE(r.beginClass(cls));
    EXPECT_EQ(cls, classId);
    ASSERT_TRUE(r.beginClassData());
    int major = 0, minor = 0;
    Point3 p;
    EXPECT_TRUE(r.readPackedVersion(major, minor) && r.readPoint3(p));
    EXPECT_EQ(p, Point3(1, 2, 3));
    EXPECT_TRUE(r.endChunk());
    EXPECT_TRUE(r.endClass());
    // Steps over the whole attributes chunk, so the next header read is that of the end marker.
    EXPECT_TRUE(r.skipChunk());
    ASSERT_TRUE(r.beginChunk(h));
    EXPECT_EQ(h.typecode, tcode::kObjectRecordEnd);
    r.endChunk();
    EXPECT_TRUE(r.endChunk()) << r.error();
    EXPECT_TRUE(r.atEnd());
}

TEST(Archive, VersionedChunksAndFourByteLengths) {
    for (int version : {4, 50}) {
        ArchiveWriter w(version);
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 3);
        w.writeDouble(2.5);
        w.endChunk();
        w.writeShortChunk(tcode::kEndOfTable, 0);
        // Version 4 lengths take 4 bytes and version 50 lengths 8. The terms are typecode, length,
        // the two version numbers, the double, the CRC and the short chunk: 36 bytes against 44.
        // The short chunk's value widens with the lengths.
        EXPECT_EQ(w.bytes().size(), version == 4 ? 4 + 4 + 8 + 8 + 4 + 8u : 4 + 8 + 8 + 8 + 4 + 12u);
        // The reader has to be told the version: with the wrong one it would take lengths of the
        // wrong width and lose its place.
        ArchiveReader r(w.bytes(), version);
        int major = 0, minor = 0;
        double d = 0;
        ASSERT_TRUE(r.beginVersionedChunk(tcode::kAnonymousChunk, major, minor));
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 3);
        EXPECT_TRUE(r.readDouble(d));
        EXPECT_EQ(d, 2.5);
        EXPECT_TRUE(r.endChunk());
        ChunkHeader h;
        ASSERT_TRUE(r.beginChunk(h));
        EXPECT_EQ(h.typecode, tcode::kEndOfTable);
        EXPECT_TRUE(r.endChunk());
        EXPECT_TRUE(r.ok()) << r.error();
    }
}

// The byte offsets damaged below rest on this layout of 48 bytes: outer header 0 to 11, the double
// 12 to 19, inner header 20 to 31, the 9 at 32, the inner CRC at 36, the 11 at 40 and the outer
// CRC at 44. Changing any write here moves them.
std::vector<std::uint8_t> crcChunkWithDouble() {
    ArchiveWriter w(80);
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeDouble(7.0);
    w.beginChunk(tcode::kAnonymousChunk);  // nested: left out of the outer CRC
    w.writeI32(9);
    w.endChunk();
    w.writeI32(11);
    w.endChunk();
    return w.take();
}

// Reads each value in turn, because a chunk left with unread bytes is not checked by a plain
// endChunk. Single results may be ignored: after a failure the later calls fail too, and the first
// error is the one reported.
bool readCrcChunk(const std::vector<std::uint8_t>& bytes, std::string& error) {
    ArchiveReader r(bytes);
    double d = 0;
    std::int32_t a = 0, b = 0;
    r.beginChunk(tcode::kAnonymousChunk);
    r.readDouble(d);
    r.beginChunk(tcode::kAnonymousChunk);
    r.readI32(a);
    r.endChunk();
    r.readI32(b);
    r.endChunk();
    error = r.error();
    return r.ok();
}

TEST(Archive, CrcMismatchIsAnErrorNamingTheChunk) {
    auto bytes = crcChunkWithDouble();
    std::string error;
    ASSERT_TRUE(readCrcChunk(bytes, error)) << error;
    // A data byte of the outer chunk, a data byte of the inner one, and each CRC.
    for (std::size_t at : {std::size_t{12}, std::size_t{32}, std::size_t{36}, bytes.size() - 1}) {
        auto bad = bytes;
        bad[at] ^= 0x01;
        EXPECT_FALSE(readCrcChunk(bad, error)) << at;
        EXPECT_NE(error.find("chunk CRC mismatch in chunk 0x40008000 at byte"), std::string::npos) << error;
    }
}

// The CRC of a chunk of several MiB of direct bytes is taken in pieces on
// several threads: it must match the writer's, and a flipped byte in any
// piece, or at the join of two, must still be caught.
TEST(Archive, CrcOfALargeChunkIsCheckedWhole) {
    ArchiveWriter w(80);
    w.beginChunk(tcode::kAnonymousChunk);
    std::vector<std::uint8_t> data((std::size_t{3} << 20) + 7);
    std::uint32_t x = 12345;
    // A fixed generator keeps the data the same on each run. The top byte is used because the low
    // bits of such a generator repeat after few steps, and varied bytes make a misplaced piece
    // change the CRC.
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    w.writeBytes(data);
    w.endChunk();
    const std::vector<std::uint8_t> good = w.take();
    const auto read = [](const std::vector<std::uint8_t>& bytes, std::size_t threads) {
        // The limit lasts as long as this object, so it has to stay in scope until endChunk has
        // done the check.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        ArchiveReader r(bytes, 80);
        std::vector<std::uint8_t> back;
        r.beginChunk(tcode::kAnonymousChunk);
        // Inside the chunk remaining() counts its data without the CRC, so this reads all of the
        // data and lets endChunk compare the sum.
        r.readBytes(r.remaining(), back);
        r.endChunk();
        return r.error();
    };
    for (std::size_t threads : {1, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(read(good, threads), "");
        // With 12 header bytes, these are data offsets 0, 256 KiB and 2 MiB - 1, then the last
        // data byte and the last byte of the CRC.
        for (std::size_t at : {std::size_t{12}, (std::size_t{256} << 10) + 12, (std::size_t{2} << 20) + 11,
                               good.size() - 5, good.size() - 1}) {
            auto bad = good;
            bad[at] ^= 0x20;
            EXPECT_EQ(read(bad, threads), "chunk CRC mismatch in chunk 0x40008000 at byte 0") << at;
        }
    }
}

TEST(Archive, ChunkLengthPastTheEndIsRefused) {
    auto bytes = crcChunkWithDouble();
    // Outer length too large for the file.
    auto bad = bytes;
    // The low byte of the outer length goes from 36 to 255, far beyond the 48 bytes there are.
    bad[4] = 0xFF;
    std::string error;
    EXPECT_FALSE(readCrcChunk(bad, error));
    EXPECT_NE(error.find("past the end of the file"), std::string::npos) << error;
    // Inner length fits the file but not its parent.
    bad = bytes;
    // The inner length grows from 8 to 16, so the chunk would run from 32 to 48: just the end of
    // the file, but past 44, where the parent's data stops.
    bad[24] = static_cast<std::uint8_t>(bad[24] + 8);
    EXPECT_FALSE(readCrcChunk(bad, error));
    EXPECT_NE(error.find("past the end of its parent chunk"), std::string::npos) << error;
    // A negative length.
    bad = bytes;
    // Byte 11 is the highest of the 8 length bytes, so this sets the sign bit.
    bad[11] = 0x80;
    EXPECT_FALSE(readCrcChunk(bad, error));
    EXPECT_NE(error.find("claims -"), std::string::npos) << error;
}

TEST(Archive, CountsLargerThanTheRemainingBytesAreRefused) {
    struct Case {
        std::int32_t count;
        const char* message;
    };
    // Two doubles follow the count, 16 bytes. A count of 3 needs 24, so even a small excess is
    // refused, and out stays empty in each case.
    for (const Case& c : {Case{1000000000, "count 1000000000 needs more than the"}, Case{-1, "count -1 is negative"},
                          Case{3, "count 3 needs more than the"}}) {
        ArchiveWriter w;
        w.writeI32(c.count);
        w.writeDouble(1);
        w.writeDouble(2);
        ArchiveReader r(w.bytes());
        std::vector<double> out;
        EXPECT_FALSE(r.readArray(out));
        EXPECT_TRUE(out.empty());
        EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
        // Once failed, everything fails.
        double d = 5;
        EXPECT_FALSE(r.readDouble(d));
        EXPECT_EQ(d, 0);
    }
    // A wide string whose count runs past the end.
    ArchiveWriter w;
    w.writeU32(0x7FFFFFFF);
    w.writeU16('a');
    ArchiveReader r(w.bytes());
    std::string s;
    EXPECT_FALSE(r.readWideString(s));
    EXPECT_NE(r.error().find("is longer than the"), std::string::npos) << r.error();
}

TEST(Archive, ReadsAreBoundedByTheInnermostChunk) {
    ArchiveWriter w;
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeI32(1);
    w.endChunk();
    w.writeI32(2);
    // The file holds enough bytes for the read below: 4 of data, 4 of CRC and 4 after the chunk.
    // Only the chunk's bound can stop it.
    ArchiveReader r(w.bytes());
    ASSERT_TRUE(r.beginChunk(tcode::kAnonymousChunk));
    std::int64_t v = 0;
    EXPECT_FALSE(r.readI64(v));  // 4 data bytes, the CRC is not data
    EXPECT_NE(r.error().find("data ends early (8 bytes needed, 4 left in the chunk)"), std::string::npos)
        << r.error();
}

TEST(Archive, ChunkLeftEarlyIsNotCrcCheckedAndNextReadContinues) {
    auto bytes = crcChunkWithDouble();
    bytes[12] ^= 0xFF;  // corrupt the unread double
    ArchiveReader r(bytes);
    ASSERT_TRUE(r.beginChunk(tcode::kAnonymousChunk));
    // Leaving with unread data moves to the end of the chunk without comparing the CRC, so the
    // damaged double goes unnoticed and the reader carries on after it.
    EXPECT_TRUE(r.endChunk());
    EXPECT_TRUE(r.atEnd());
}

TEST(Archive, ChunkLeftEarlyCanVouchForItsRest) {
    ArchiveWriter w;
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeI32(1);
    w.writeDouble(2.0);
    w.endChunk();
    auto bytes = w.take();
    for (bool damaged : {false, true}) {
        auto copy = bytes;
        if (damaged) copy[20] ^= 0x40;  // inside the unread double
        ArchiveReader r(copy);
        std::int32_t one = 0;
        ASSERT_TRUE(r.beginChunk(tcode::kAnonymousChunk));
        r.readI32(one);
        // With true, the bytes not yet read are added to the check before the chunk is left. Byte
        // 20 lies in the double, which spans 16 to 23, so the damage is found although nobody read
        // it.
        EXPECT_EQ(r.endChunk(true), !damaged) << r.error();
    }
}

TEST(Archive, CompressedBuffersRoundTripInBothMethods) {
    std::vector<std::uint8_t> big(5000);
    // The pattern repeats every 13 bytes, which deflate shrinks well.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 13);
    const std::vector<std::uint8_t> small = {1, 2, 3};
    ArchiveWriter w;
    w.writeCompressedBuffer(big);
    w.writeCompressedBuffer(small);
    w.writeCompressedBuffer({});
    w.writeCompressedBuffer(small, 1);
    // Method 0 stores the data as it is and method 1 deflates it; the calls without a method leave
    // the choice to the writer.
    w.writeCompressedBuffer(big, 0);
    ArchiveReader r(w.bytes());
    std::vector<std::uint8_t> a, b, c, d, e;
    EXPECT_TRUE(r.readCompressedBuffer(a) && r.readCompressedBuffer(b) && r.readCompressedBuffer(c) &&
                r.readCompressedBuffer(d) && r.readCompressedBuffer(e))
        << r.error();
    EXPECT_EQ(a, big);
    EXPECT_EQ(b, small);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(d, small);
    EXPECT_EQ(e, big);
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.warnings().empty());
    // The last buffer is stored whole and takes over 5000 bytes, so a total below 10000 is
    // possible only if the first one shrank.
    EXPECT_LT(w.bytes().size(), 2 * big.size());  // the first copy really is compressed
}

// A buffer prepared away from the writer, as large records compress theirs
// on other threads, is written in the bytes writeCompressedBuffer gives.
TEST(Archive, PreparedBuffersWriteTheBytesOfCompressedBuffers) {
    std::vector<std::uint8_t> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 13);
    const std::vector<std::uint8_t> small = {1, 2, 3};
    const struct {
        const char* name;
        // These spans do not own their bytes, so big and small have to outlive the list of cases.
        std::span<const std::uint8_t> data;
        int method;
    } cases[] = {{"big", big, -1}, {"small", small, -1}, {"empty", {}, -1}, {"small packed", small, 1},
                 {"big stored", big, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveWriter direct, prepared;
        // The chunk round the buffer brings its CRC into the comparison, so both ways must also
        // agree on which bytes count as direct ones.
        direct.beginChunk(tcode::kAnonymousChunk);
        direct.writeCompressedBuffer(c.data, c.method);
        direct.endChunk();
        std::vector<std::uint8_t> room;
        const ArchiveWriter::PreparedBuffer buffer = ArchiveWriter::prepareCompressedBuffer(c.data, room, c.method);
        prepared.beginChunk(tcode::kAnonymousChunk);
        prepared.writePreparedBuffer(buffer);
        prepared.endChunk();
        EXPECT_EQ(prepared.bytes(), direct.bytes());
    }
}

// Large buffers are deflated in pieces on all threads and joined into one
// zlib stream: plain zlib inflates it to the data, its header and check sum
// are zlib's own, and the bytes are the same on one thread as on many.
TEST(Archive, LargeBuffersPackedInPiecesAreOneZlibStream) {
    // Eight of these make 1 MiB, the size from which the cases expect packing in pieces; the sizes
    // one byte below and above it test the switch and a last piece of a single byte.
    const std::size_t piece = std::size_t{128} << 10;
    // Mesh-like floats (runs that repeat across pieces), noise that does not
    // compress, and zeros; sizes round the piece boundaries and the size
    // from which buffers are packed in pieces.
    const auto meshLike = [](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        // Each step writes one float. Every 12 bytes share one sine value, with 0, 4 and 8 added
        // in turn, and the copy is cut short when n is not a multiple of 4.
        for (std::size_t i = 0; i < n; i += 4) {
            const float f = static_cast<float>(std::sin(double(i / 12) * 0.01) * 10.0 + double(i % 12));
            std::memcpy(v.data() + i, &f, std::min<std::size_t>(4, n - i));
        }
        return v;
    };
    const auto noise = [](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        // The seed must not be 0, since the shifts and xors below would then yield nothing but
        // zeros.
        std::uint64_t x = 88172645463325252ull;
        for (auto& b : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<std::uint8_t>(x);
        }
        return v;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {{"mesh, just under the pieced size", meshLike(8 * piece - 1)},
                 {"mesh, exactly eight pieces", meshLike(8 * piece)},
                 {"mesh, one byte in a last piece", meshLike(8 * piece + 1)},
                 {"mesh, 5.3 MB", meshLike(5'300'000)},
                 {"noise", noise(9 * piece + 777)},
                 {"zeros", std::vector<std::uint8_t>(12 * piece + 5, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> manyRoom, oneRoom;
        const ArchiveWriter::PreparedBuffer many = ArchiveWriter::prepareCompressedBuffer(c.data, manyRoom);
        ArchiveWriter::PreparedBuffer one;
        {
            // Confined to this block, so that only the second packing runs on one thread and the
            // next case has all of them again.
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            one = ArchiveWriter::prepareCompressedBuffer(c.data, oneRoom);
        }
        ASSERT_EQ(many.method, 1);
        ASSERT_EQ(one.method, 1);
        EXPECT_TRUE(std::equal(many.packed.begin(), many.packed.end(), one.packed.begin(), one.packed.end()));
        // This sum is taken over the data before packing, so it does not depend on how the stream
        // was cut into pieces.
        EXPECT_EQ(many.crc, crc32Update(0, c.data));
        // A zlib stream has at least a 2 byte header and a 4 byte check sum, and the two bytes
        // looked at next must exist.
        ASSERT_GE(many.packed.size(), 6u);
        EXPECT_EQ(many.packed[0], 0x78);
        EXPECT_EQ(many.packed[1], 0x01);

        // One spare byte, so that a stream yielding a byte too many inflates and is then caught by
        // the comparison. uncompress takes the room in size and puts the actual length there.
        std::vector<std::uint8_t> inflated(c.data.size() + 1);
        uLongf size = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &size, many.packed.data(), static_cast<uLong>(many.packed.size())), Z_OK);
        inflated.resize(size);
        EXPECT_TRUE(inflated == c.data);

        // Written and read back through the archive.
        ArchiveWriter w;
        w.writePreparedBuffer(many);
        ArchiveReader r(w.bytes());
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(r.readCompressedBuffer(back)) << r.error();
        EXPECT_TRUE(back == c.data);
        EXPECT_TRUE(r.warnings().empty());
    }
}

TEST(Archive, CompressedBuffersShareTheFilesInflateBudget) {
    const std::vector<std::uint8_t> zeros(4000, 0);
    ArchiveWriter w;
    w.writeCompressedBuffer(zeros, 0);  // stored as is: costs nothing to read
    w.writeCompressedBuffer(zeros, 1);
    w.writeCompressedBuffer(zeros, 1);
    const auto bytes = w.take();
    auto budget = std::make_shared<InflateBudget>();
    // Enough for one inflated buffer of 4000 bytes but not for two: the second would bring the
    // total to 8000.
    budget->total = 6000;
    ArchiveReader r(bytes);
    r.setInflateBudget(budget);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(r.readCompressedBuffer(out)) << r.error();
    ASSERT_TRUE(r.readCompressedBuffer(out)) << r.error();
    EXPECT_EQ(budget->used, 4000u);
    // A reader over the same file (as one made for a record) spends the same budget.
    ArchiveReader sub(std::span<const std::uint8_t>(bytes).subspan(r.offset()));
    sub.setInflateBudget(r.inflateBudget());
    EXPECT_FALSE(sub.readCompressedBuffer(out));
    EXPECT_TRUE(out.empty());
    // The text gives whole MiB, so a limit of 6000 bytes reads as 0.
    EXPECT_NE(sub.error().find("would take the file past the 0 MiB its compressed data may inflate to"),
              std::string::npos)
        << sub.error();

    // A small file still gets 64 MiB, 2 MiB gets a hundred times its size, and a file of 1 GiB
    // gets no more than its own size.
    EXPECT_EQ(InflateBudget::forFile(1000), std::uint64_t{64} << 20);
    EXPECT_EQ(InflateBudget::forFile(std::uint64_t{2} << 20), std::uint64_t{200} << 20);
    EXPECT_EQ(InflateBudget::forFile(std::uint64_t{1} << 30), std::uint64_t{1} << 30);
}

TEST(Archive, CorruptCompressedBuffersFail) {
    std::vector<std::uint8_t> big(4000, 42);
    ArchiveWriter w;
    w.writeCompressedBuffer(big);
    const auto good = w.take();
    std::vector<std::uint8_t> out;

    // The zlib stream damaged but its chunk CRC recomputed: a decompression error.
    {
        auto bad = good;
        // The buffer opens with 4 bytes of size, 4 of data CRC and 1 of method; then come the 12
        // header bytes of the chunk that holds the zlib stream.
        const std::size_t dataStart = 9 + 12;
        const std::size_t dataEnd = bad.size() - 4;
        // Skips the 2 byte zlib header, so the damage falls on the deflated data itself.
        bad[dataStart + 2] ^= 0x55;
        const std::uint32_t crc = crc32Update(0, std::span(bad).subspan(dataStart, dataEnd - dataStart));
        // Puts the new CRC back low byte first, so the chunk check passes and only the
        // decompression can object.
        for (int i = 0; i < 4; ++i) bad[dataEnd + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        ArchiveReader r(bad);
        EXPECT_FALSE(r.readCompressedBuffer(out));
        EXPECT_NE(r.error().find("does not decompress to its declared 4000 bytes"), std::string::npos) << r.error();
    }
    // The chunk CRC damaged.
    {
        auto bad = good;
        bad.back() ^= 1;
        ArchiveReader r(bad);
        EXPECT_FALSE(r.readCompressedBuffer(out));
        EXPECT_NE(r.error().find("CRC mismatch"), std::string::npos) << r.error();
    }
    // An absurd declared size: refused before allocating.
    {
        auto bad = good;
        // Byte 3 is the highest of the declared size, which jumps from 4000 to over 2 billion,
        // more than so few stored bytes are allowed to claim.
        bad[3] = 0x7F;
        ArchiveReader r(bad);
        EXPECT_FALSE(r.readCompressedBuffer(out));
        EXPECT_NE(r.error().find("stored bytes"), std::string::npos) << r.error();
    }
    // The data CRC wrong: a warning, the data kept.
    {
        auto bad = good;
        // Bytes 4 to 7 hold the CRC of the unpacked data. The stream and its chunk are intact, so
        // the data itself comes out right.
        bad[4] ^= 1;
        ArchiveReader r(bad);
        EXPECT_TRUE(r.readCompressedBuffer(out));
        EXPECT_EQ(out, big);
        EXPECT_EQ(r.warnings().size(), 1u);
    }
    // An unknown method.
    {
        auto bad = good;
        bad[8] = 7;
        ArchiveReader r(bad);
        EXPECT_FALSE(r.readCompressedBuffer(out));
        EXPECT_NE(r.error().find("unknown compression method 7"), std::string::npos) << r.error();
    }
}

TEST(Archive, TextConversionHandlesSurrogatesAndBadInput) {
    EXPECT_EQ(utf16ToUtf8(u"a\U0001F48E"), "a💎");
    bool replaced = false;
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'x', char16_t(0xD800), u'y'}, &replaced), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(replaced);
    replaced = false;
    // A replacement character that is really in the text must not raise the flag, which reports
    // only substitutions made by the conversion.
    EXPECT_EQ(utf8ToUtf16("\xEF\xBF\xBD", &replaced), u"\uFFFD");
    EXPECT_FALSE(replaced);
    // 0xC0 can never occur in UTF-8. It becomes one replacement character, and the z after it
    // survives.
    EXPECT_EQ(utf8ToUtf16("a\xC0z", &replaced), u"a\uFFFDz");
    EXPECT_TRUE(replaced);

    // A lone surrogate read from a file is a warning, not an error.
    ArchiveWriter w;
    // The count covers the lone surrogate and the closing zero.
    w.writeU32(2);
    w.writeU16(0xDC00);
    w.writeU16(0);
    ArchiveReader r(w.bytes());
    std::string s;
    EXPECT_TRUE(r.readWideString(s));
    EXPECT_EQ(s, "\xEF\xBF\xBD");
    EXPECT_EQ(r.warnings().size(), 1u);
}

TEST(Archive, StrictBooleansDependOnTheWritingToolkit) {
    const std::vector<std::uint8_t> two = {2};
    bool v = false;
    // The same byte is judged by the version set on the reader: under the first any value but 0
    // passes as true here for 2, under the second 2 is an error.
    ArchiveReader lenient(two);
    lenient.setToolkitVersion(202410085u);
    EXPECT_TRUE(lenient.readBool(v));
    EXPECT_TRUE(v);
    ArchiveReader strict(two);
    strict.setToolkitVersion(0x90008E08u);
    EXPECT_FALSE(strict.readBool(v));
    EXPECT_NE(strict.error().find("boolean byte holds 2"), std::string::npos);
}

// Raw chunks kept aside, as the object table keeps its records: the archive
// handed out whole or piece by piece is the one copied in, lengths, CRCs and
// offsets included, and a rollback past one drops it.
TEST(Archive, ChunksPutAsideGiveTheBytesOfChunksCopiedIn) {
    const auto record = [](std::uint8_t seed, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
        return bytes;
    };
    for (int version : {40, 80}) {
        SCOPED_TRACE(version);
        ArchiveWriter copied(version), aside(version);
        std::vector<std::uint64_t> copiedOffsets, asideOffsets;
        for (ArchiveWriter* w : {&copied, &aside}) {
            std::vector<std::uint64_t>& offsets = w == &copied ? copiedOffsets : asideOffsets;
            w->beginChunk(tcode::kObjectTable);
            w->writeI32(7);
            for (std::uint8_t k = 0; k < 3; ++k) {
                // The first k bytes are to be left out: the copying writer gets a span past them,
                // the other gets the whole vector and the number to skip. With k = 0 nothing is
                // skipped.
                std::vector<std::uint8_t> bytes = record(k, 100 + 50 * k);
                if (w == &copied)
                    w->writeRawChunk(tcode::kObjectRecord, std::span<const std::uint8_t>(bytes).subspan(k));
                else
                    w->writeRawChunkAside(tcode::kObjectRecord, std::move(bytes), k);
                // A direct byte between two records, so the table's CRC has to run on correctly
                // across each chunk put aside.
                w->writeU8(k);
                offsets.push_back(w->offset());
            }
            // A record begun and given up leaves no trace.
            const ArchiveWriter::Mark before = w->mark();
            w->writeRawChunkAside(tcode::kObjectRecord, record(9, 40), 0);
            w->rollback(before);
            w->beginChunk(tcode::kAnonymousChunk);
            w->writeDouble(2.5);
            w->endChunk();
            w->endChunk();
            offsets.push_back(w->offset());
        }
        EXPECT_EQ(asideOffsets, copiedOffsets);
        std::vector<std::uint8_t> streamed;
        EXPECT_TRUE(aside.writeTo([&](std::span<const std::uint8_t> piece) {
            streamed.insert(streamed.end(), piece.begin(), piece.end());
            return true;
        }));
        EXPECT_EQ(streamed, copied.bytes());
        // A refused piece stops the hand-out there.
        int pieces = 0;
        // The callback accepts the first piece and refuses the second, so exactly two calls are
        // expected. The hand-out leaves the writer whole, as take() below still returns all the
        // bytes.
        EXPECT_FALSE(aside.writeTo([&](std::span<const std::uint8_t>) { return ++pieces < 2; }));
        EXPECT_EQ(pieces, 2);
        EXPECT_EQ(aside.take(), copied.bytes());
    }
}

TEST(Archive, RawChunksAreCarriedAsNestedChunks) {
    ArchiveWriter w;
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeI32(5);
    w.beginChunk(tcode::kUserRecord);
    w.writeDouble(3);
    w.endChunk();
    w.endChunk();
    ArchiveReader r(w.bytes());
    ASSERT_TRUE(r.beginChunk(tcode::kAnonymousChunk));
    std::int32_t five = 0;
    r.readI32(five);
    ChunkHeader h;
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(r.readRawChunk(h, &data));
    // The raw chunk counts as nested, so the parent's CRC must come out right from the single
    // integer before it.
    EXPECT_TRUE(r.endChunk()) << r.error();

    // Written back inside a new parent, the bytes are identical.
    ArchiveWriter w2;
    w2.beginChunk(tcode::kAnonymousChunk);
    w2.writeI32(five);
    w2.writeRawChunk(h.typecode, data);
    w2.endChunk();
    EXPECT_EQ(w2.bytes(), w.bytes());
}

}  // namespace
}  // namespace gw
