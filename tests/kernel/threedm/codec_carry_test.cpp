// What other programs' files hold and the codec carries: nested chunks in
// records it reads only in part, layer clipping data, SubD records bound to
// their version, and files that are not .3dm at all however large.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kernel/nurbs/line_curve.h"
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
