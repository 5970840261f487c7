// What other programs' files hold and the codec carries: nested chunks in
// records it reads only in part, layer clipping data, SubD records bound to
// their version, and files that are not .3dm at all however large.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
    const char* tmp = std::getenv("VORLIK_TEST_TMP");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("codec_carry_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// A chunk whose CRC, as every writer makes it, skips a nested chunk: a
// reader that copies the part it cannot parse must not count the nested
// chunk's bytes as the record's own.
TEST(CodecCarry, ARestCarriedUnparsedIsNotCheckedAgainstTheCrc) {
    ArchiveWriter w(80);
    w.beginChunk(tcode::kClassData);
    w.writeI32(7);
    w.writeU8(28);
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeI32(1);
    w.endChunk();
    w.writeU8(0);
    w.endChunk();
    const std::vector<std::uint8_t> bytes = w.take();

    ArchiveReader r(bytes, 80);
    ASSERT_TRUE(r.beginChunk(tcode::kClassData));
    std::int32_t seven = 0;
    ASSERT_TRUE(r.readI32(seven));
    std::vector<std::uint8_t> rest;
    ASSERT_TRUE(r.readRestUnparsed(rest));
    EXPECT_EQ(rest.size(), 1u + 12u + 8u + 1u);  // id, nested header, its data and CRC, end mark
    EXPECT_TRUE(r.endChunk()) << r.error();

    // Read as direct bytes, the same rest gives the mismatch other readers never see.
    ArchiveReader direct(bytes, 80);
    ASSERT_TRUE(direct.beginChunk(tcode::kClassData));
    std::vector<std::uint8_t> all;
    ASSERT_TRUE(direct.readBytes(direct.remaining(), all));
    EXPECT_FALSE(direct.endChunk());
}

// Layer clipping data (item 28: a flag, then a chunk) as Rhino 8 writes it.
TEST(CodecCarry, LayerClippingDataRoundTripsAndKeepsTheLayerCrcRight) {
    ArchiveWriter payload(80);
    payload.writeU8(1);
    payload.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
    payload.writeI32(0);
    payload.endChunk();
    Model3dm m;
    Layer layer;
    layer.name = "Clipped";
    layer.otherItems.push_back({28, payload.take()});
    layer.otherItems.push_back({34, {1}});
    const std::vector<std::uint8_t> expected = layer.otherItems[0].payload;
    ASSERT_TRUE(m.addLayer(std::move(layer), true));

    for (int version : {6, 7, 8}) {
        SCOPED_TRACE(version);
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(write3dm(m, bytes, error, version)) << error;
        Model3dm back;
        ASSERT_TRUE(read3dm(bytes, back, error)) << error;
        ASSERT_EQ(back.layerCount(), 1u);
        const auto& items = back.layers()[0]->otherItems;
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].itemId, 28);
        EXPECT_EQ(items[0].payload, expected);
        EXPECT_EQ(items[1].itemId, 34);
    }
}

// Carried records whose layout the written version cannot read: SubD of
// version 6 (read only from version 5 and 6 files), SubD of version 7 and 8
// (not from 5 and 6, where they stop readers and lose every later object),
// annotations of version 6 and later (not from version 5). Each is left out
// with a warning naming it, never dropped in silence; elsewhere it is
// carried byte for byte.
TEST(CodecCarry, CarriedRecordsAVersionCannotReadAreReportedAndLeftOut) {
    const std::string subd(fileClassInfo(FileClass::SubD).idText);
    const std::string text = "57376349-62a9-4a16-b411-a46bcd544790";  // a text class of version 6 and later
    const struct {
        std::string classId;
        std::uint32_t recordType;
        int from;
        std::vector<int> keptAt;
    } cases[] = {
        {subd, object_type::kSubD, 60, {5, 6}},
        {subd, object_type::kSubD, 80, {7, 8}},
        {subd, object_type::kSubD, 70, {7, 8}},
        {text, object_type::kAnnotation, 80, {6, 7, 8}},
        {text, object_type::kAnnotation, 50, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        Model3dm m;
        auto carried = std::make_unique<OtherGeometry>();
        ASSERT_TRUE(Uuid::parse(c.classId, carried->classId));
        carried->data = {0x10, 1, 2, 3};
        carried->fromArchive = c.from;
        ModelObject object;
        object.geometry = std::move(carried);
        object.recordType = c.recordType;
        object.attributes.id = Uuid::random();
        const std::string id = object.attributes.id.toString();
        ASSERT_NE(m.addObject(std::move(object), true), nullptr);
        ASSERT_NE(m.addObject(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)), ObjectAttributes{}, true),
                  nullptr);
        for (int version : {5, 6, 7, 8}) {
            SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(version));
            const bool kept = std::find(c.keptAt.begin(), c.keptAt.end(), version) != c.keptAt.end();
            std::vector<std::uint8_t> bytes;
            std::vector<std::string> warnings;
            std::string error;
            ASSERT_TRUE(write3dm(m, bytes, error, version, &warnings)) << error;
            Model3dm back;
            ASSERT_TRUE(read3dm(bytes, back, error)) << error;
            EXPECT_EQ(back.objectCount(), kept ? 2u : 1u);
            bool named = false;
            for (const std::string& w : warnings) named = named || w.find(id) != std::string::npos;
            EXPECT_EQ(named, !kept);
        }
    }
}

// A mesh record of a layout this reader does not know is kept as it was
// stored, byte for byte, and written back unchanged.
TEST(CodecCarry, ARecordThatCannotBeDecodedIsCarriedByteForByte) {
    Model3dm m;
    auto mesh = std::make_unique<MeshRecord>();
    mesh->addVertex({0, 0, 0}), mesh->addVertex({1, 0, 0}), mesh->addVertex({0, 1, 0});
    mesh->addTriangle(0, 1, 2);
    ASSERT_NE(m.addObject(std::move(mesh), ObjectAttributes{}, true), nullptr);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(m, bytes, error)) << error;

    // The mesh's class data: its chunk header (typecode, 8-byte length),
    // then the packed layout version, made one the reader does not know.
    // Layers are class records too: the mesh's is the one whose data starts
    // with layout 3.x and counts 3 vertices and 1 face.
    const std::uint8_t code[4] = {0xFC, 0xFF, 0x02, 0x00};
    const std::uint8_t counts[8] = {3, 0, 0, 0, 1, 0, 0, 0};
    std::size_t data = 0;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(code), std::end(code))) != bytes.end(); ++at) {
        const std::size_t d = std::size_t(at - bytes.begin()) + 12;
        if (d + 9 <= bytes.size() && bytes[d] >> 4 == 3 &&
            std::equal(std::begin(counts), std::end(counts), bytes.begin() + std::ptrdiff_t(d + 1)))
            data = d;
    }
    ASSERT_NE(data, 0u);
    bytes[data] = 0x90;
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t(bytes[data - 8 + i]) << (8 * i);
    const std::vector<std::uint8_t> stored(bytes.begin() + std::ptrdiff_t(data),
                                           bytes.begin() + std::ptrdiff_t(data + length));

    Model3dm back;
    std::vector<std::string> warnings;
    ASSERT_TRUE(read3dm(bytes, back, error, &warnings)) << error;
    ASSERT_EQ(back.objectCount(), 1u);
    const auto* carried = dynamic_cast<const OtherGeometry*>(back.objects().front()->geometry.get());
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->data, stored);
    bool warned = false;
    for (const std::string& w : warnings) warned = warned || w.find("carried unread") != std::string::npos;
    EXPECT_TRUE(warned);

    std::vector<std::uint8_t> again;
    ASSERT_TRUE(write3dm(back, again, error)) << error;
    EXPECT_NE(std::search(again.begin(), again.end(), stored.begin(), stored.end()), again.end());
}

// A model stored behind other data, far enough in that the file is read
// in many pieces and in two parts (the first 32 MiB, searched for the
// signature, then the rest), reads as the model's own bytes do.
TEST(CodecCarry, AModelFarIntoALargeFileReadsAsItsOwnBytes) {
    Model3dm model;
    auto mesh = std::make_unique<MeshRecord>();
    for (int i = 0; i < 3000; ++i) mesh->addVertex(Point3(i % 17, i % 23, i * 0.01));
    for (int i = 0; i + 2 < 3000; ++i) mesh->addTriangle(i, i + 1, i + 2);
    ASSERT_NE(model.addObject(std::move(mesh), ObjectAttributes(), true), nullptr);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(model, bytes, error, 8)) << error;
    // The signature starts 100 bytes before the end of the part searched.
    const off_t at = (off_t{32} << 20) - 100;
    const fs::path path = scratch("behind.3dm");
    std::ofstream(path, std::ios::binary).put('x');
    ASSERT_EQ(::truncate(path.c_str(), at), 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_EQ(fs::file_size(path), std::uintmax_t(at) + bytes.size());
    Model3dm fromFile, fromBytes;
    std::vector<std::string> fileWarnings, byteWarnings;
    ASSERT_TRUE(read3dm(path.string(), fromFile, error, &fileWarnings)) << error;
    ASSERT_TRUE(read3dm(bytes, fromBytes, error, &byteWarnings)) << error;
    std::vector<std::uint8_t> again, alone;
    ASSERT_TRUE(write3dm(fromFile, again, error, 8)) << error;
    ASSERT_TRUE(write3dm(fromBytes, alone, error, 8)) << error;
    EXPECT_TRUE(again == alone);
    EXPECT_TRUE(again == bytes);
    EXPECT_EQ(fileWarnings, byteWarnings);
    fs::remove_all(path.parent_path());
}

// A file of gigabytes that is not a .3dm is refused from its first bytes,
// not read whole (a sparse file: the test costs no disk).
TEST(CodecCarry, AHugeFileThatIsNotA3dmIsRefusedFromItsFirstBytes) {
    const fs::path path = scratch("huge.bin");
    {
        std::ofstream(path, std::ios::binary) << "PK\x03\x04 not a model";
    }
    ASSERT_EQ(::truncate(path.c_str(), off_t{3900} * 1000 * 1000), 0);
    Model3dm m;
    std::string error;
    EXPECT_FALSE(read3dm(path.string(), m, error));
    EXPECT_EQ(error, "'" + path.string() + "': not a .3dm file: the '3D Geometry File Format ' signature was not found");
    fs::remove_all(path.parent_path());
}

}  // namespace
}  // namespace gw
