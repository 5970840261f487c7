/*
 * Checks the .3dm codec by writing models to bytes, reading them back, and comparing both the
 * content and the bytes of a second write. Most tests start from buildModel, which fills a model
 * with layers, a block, references and plain objects. expectSameContent then compares two models
 * field by field, and sameBytes compares two files. The damage tests edit valid bytes at chosen
 * places and expect a refusal with a message. Stored files cover input that does not come from the
 * writer under test. Each test makes its own model, so no state passes between them.
 */
#include "kernel/threedm/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/threedm/counting_ids.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Reads a stored file whole. A file that cannot be opened gives an empty vector and no error, so
// the caller has to check for emptiness before using the bytes.
std::vector<std::uint8_t> fixture(const char* name) {
    // The folder is given by the build: __FILE__ is relative when the
    // compiler cache rewrites paths, and tests run from their build folder.
    const fs::path path = fs::path(VORLIK_THREEDM_TEST_DATA) / name;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model with what callers build: nested layers, a block with members and
// instances, objects with attributes and user strings, document strings.
void buildModel(Model3dm& m) {
    // Set before anything is added, because the later steps refer to layers, members and the
    // definition by the ids that the add calls hand back.
    m.setIdSource(countingIds(0xA1));
    m.settings.units = {LengthUnit::Millimeters, 0.001, ""};
    m.settings.absoluteTolerance = 0.002;
    m.properties.application = {"Brisolt Vorlik", "", "Agent-driven jewelry CAD"};
    m.properties.revisionHistory.newRevision(FileTime{.dayOfMonth = 8, .month = 9, .yearsSince1900 = 124}, "test");

    Layer metal;
    metal.name = "Metal";
    metal.color = Color(255, 0, 0);
    metal.plotColor = metal.color;
    Layer* pm = m.addLayer(metal, true);
    Layer gem;
    // The last character is U+1F48E, four bytes in UTF-8 and a pair of units in UTF-16, so a
    // conversion limited to 16-bit characters would fail the name comparison.
    gem.name = "Gem 💎";
    gem.parentId = pm->id;
    gem.visible = false;
    gem.locked = true;
    m.addLayer(gem, true);

    ObjectAttributes member;
    // The two members go in before the definition, which lists them by id. They take places 0 and
    // 1, so the references added below are objects 2 and 3; the round-trip test relies on that
    // order.
    member.mode = ObjectMode::InstanceDefinitionObject;
    member.layerIndex = 1;
    const Uuid a = m.addObject(std::make_unique<PointObject>(Point3{0, 0, 0}), member, true)->id();
    const Uuid b = m.addObject(std::make_unique<PointObject>(Point3{1, 2, 3}), member, true)->id();
    InstanceDefinition def;
    def.name = "Round";
    def.description = "a stone";
    def.memberIds = {a, b};
    const Uuid defId = m.addInstanceDefinition(def, true)->id;

    for (int i = 0; i < 2; ++i) {
        auto ref = std::make_unique<InstanceRef>();
        ref->definition = defId;
        // The two references are shifted by 10 and 20 along x, so swapping their transforms would
        // be noticed.
        ref->xform = Xform::translation(10.0 * (i + 1), 0, 0);
        ref->definitionBox = m.definitionBox(defId);  // as callers and the reader fill it
        ObjectAttributes attrs;
        attrs.name = "ref" + std::to_string(i);
        attrs.layerIndex = 1;
        m.addObject(std::move(ref), attrs, true);
    }

    ObjectAttributes p;
    p.name = "prong tip";
    p.url = "https://example.org";
    p.color = Color(1, 2, 3);
    p.colorSource = ColorSource::FromObject;
    p.userStrings.set("vorlik.part", "prong");
    p.userStrings.set("ключ", "значение 💎");
    m.addObject(std::make_unique<PointObject>(Point3{-1.5, 2.25, 1e-9}), p, true);
    ObjectAttributes hidden;
    hidden.mode = ObjectMode::Hidden;
    hidden.visible = false;
    hidden.wireDensity = 0;
    hidden.displayOrder = 4;
    m.addObject(std::make_unique<PointObject>(Point3{5, 5, 5}), hidden, true);
    ObjectAttributes locked;
    locked.mode = ObjectMode::Locked;
    m.addObject(std::make_unique<PointObject>(Point3{6, 6, 6}), locked, true);

    m.documentUserStrings.set("vorlik.recipe", "{\"ops\":[]}");
    m.documentUserStrings.set("vorlik.version", "0.1.0");
}

// Byte comparison that reports where two files first differ.
::testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // The form of mismatch with four iterators stops at the end of the shorter file, so files of
    // different length can be compared without reading past either one.
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // Equal only when both ends are reached together. If a has 10 bytes, b has 12 and the first 10
    // agree, only a is at its end, and the failure names byte 10.
    if (diff.first == a.end() && diff.second == b.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                         << (diff.first - a.begin());
}

// Compares two models pairwise by position, so a changed order fails as well as a changed value.
// The ASSERT lines return from this helper only; the calling test goes on after a failure here.
void expectSameContent(const Model3dm& x, const Model3dm& y) {
    EXPECT_EQ(x.settings.units.unit, y.settings.units.unit);
    EXPECT_EQ(x.settings.absoluteTolerance, y.settings.absoluteTolerance);
    EXPECT_EQ(x.settings.angleToleranceRadians, y.settings.angleToleranceRadians);
    EXPECT_EQ(x.properties.application.name, y.properties.application.name);
    EXPECT_EQ(x.properties.application.details, y.properties.application.details);
    EXPECT_EQ(x.properties.revisionHistory.createdBy, y.properties.revisionHistory.createdBy);
    EXPECT_EQ(x.properties.revisionHistory.created, y.properties.revisionHistory.created);
    EXPECT_EQ(x.properties.revisionHistory.revisionCount, y.properties.revisionHistory.revisionCount);
    EXPECT_EQ(x.documentUserStrings, y.documentUserStrings);

    // The counts must match before the loop, since the loop runs to x's count and indexes y with
    // the same number. The definition and object loops are guarded in the same way.
    ASSERT_EQ(x.layerCount(), y.layerCount());
    for (std::size_t i = 0; i < x.layerCount(); ++i) {
        const Layer& l = *x.layers()[i];
        const Layer& k = *y.layers()[i];
        EXPECT_EQ(l.id, k.id);
        EXPECT_EQ(l.name, k.name);
        EXPECT_EQ(l.parentId, k.parentId);
        EXPECT_EQ(l.color, k.color);
        EXPECT_EQ(l.plotColor, k.plotColor);
        EXPECT_EQ(l.visible, k.visible);
        EXPECT_EQ(l.locked, k.locked);
        EXPECT_EQ(x.layerFullPath(l), y.layerFullPath(k));
    }
    ASSERT_EQ(x.instanceDefinitionCount(), y.instanceDefinitionCount());
    for (std::size_t i = 0; i < x.instanceDefinitionCount(); ++i) {
        const InstanceDefinition& d = *x.instanceDefinitions()[i];
        const InstanceDefinition& e = *y.instanceDefinitions()[i];
        EXPECT_EQ(d.id, e.id);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.description, e.description);
        EXPECT_EQ(d.type, e.type);
        EXPECT_EQ(d.memberIds, e.memberIds);
    }
    ASSERT_EQ(x.objectCount(), y.objectCount());
    for (std::size_t i = 0; i < x.objectCount(); ++i) {
        const ModelObject& o = *x.objects()[i];
        const ModelObject& q = *y.objects()[i];
        EXPECT_EQ(o.id(), q.id());
        EXPECT_EQ(fileClassName(*o.geometry), fileClassName(*q.geometry));
        const ObjectAttributes& a = o.attributes;
        const ObjectAttributes& b = q.attributes;
        // Compares the layers the two indices lead to, by id, instead of the bare indices. Both
        // lookups are dereferenced at once, so each object must name a layer its model has.
        EXPECT_EQ(x.layer(a.layerIndex)->id, y.layer(b.layerIndex)->id);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.url, b.url);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.colorSource, b.colorSource);
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_EQ(a.visible, b.visible);
        EXPECT_EQ(a.wireDensity, b.wireDensity);
        EXPECT_EQ(a.displayOrder, b.displayOrder);
        EXPECT_EQ(a.userStrings, b.userStrings);
        // The geometry in x decides which comparison applies, and y must then hold the same type.
        // Points and references are compared by value; geometry of another kind is checked by its
        // file class name only.
        if (const auto* p = dynamic_cast<const PointObject*>(o.geometry.get())) {
            const auto* r = dynamic_cast<const PointObject*>(q.geometry.get());
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(p->point, r->point);
        }
        if (const auto* p = dynamic_cast<const InstanceRef*>(o.geometry.get())) {
            const auto* r = dynamic_cast<const InstanceRef*>(q.geometry.get());
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(p->definition, r->definition);
            EXPECT_EQ(p->xform, r->xform);
        }
    }
}

// For each version the model is written twice, read, and written again from what was read. Equal
// bytes at the end also catch a loss in fields that expectSameContent does not look at.
TEST(Codec, EveryVersionRoundTripsAndRewritesToTheSameBytes) {
    Model3dm m;
    buildModel(m);
    // Short numbers, full archive numbers and 0 are all accepted. archiveVersionFor turns each
    // into the number the header should hold, so 7 becomes 70.
    for (int version : {5, 6, 7, 8, 50, 80, 0}) {
        SCOPED_TRACE(version);
        std::vector<std::uint8_t> bytes, again, rewritten;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(write3dm(m, bytes, error, version, &warnings)) << error;
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        ASSERT_TRUE(write3dm(m, again, error, version));
        EXPECT_TRUE(sameBytes(bytes, again));  // deterministic

        const int archive = archiveVersionFor(version);
        // Eight characters and the closing zero. For archive 70, "%8d" gives six spaces and "70",
        // which must equal the last eight bytes of the 32-byte header.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%8d", archive);
        EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 32), digits);

        Model3dm back;
        // The list is used for both the write and the read, so it is emptied to leave only the
        // read's warnings for the next check.
        warnings.clear();
        ASSERT_TRUE(read3dm(bytes, back, error, &warnings)) << error;
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(back.archiveVersion, archive);
        EXPECT_EQ(back.toolkitVersion, archive == 50 ? kWrittenToolkitVersionV5 : kWrittenToolkitVersion);
        expectSameContent(m, back);
        // Object 2 is the first reference, after the two block members.
        const auto* ref = dynamic_cast<const InstanceRef*>(back.objects()[2]->geometry.get());
        ASSERT_NE(ref, nullptr);
        // The box spans the members at (0,0,0) and (1,2,3) in the definition's own space; the
        // reference's shift of 10 is not applied to it.
        EXPECT_EQ(ref->definitionBox, BoundingBox({0, 0, 0}, {1, 2, 3}));

        // What was read writes back to the same bytes.
        ASSERT_TRUE(write3dm(back, rewritten, error, version)) << error;
        EXPECT_TRUE(sameBytes(rewritten, bytes));
    }
}

TEST(Codec, EmptyModelGetsADefaultLayerAndEveryTable) {
    Model3dm m;
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(m, bytes, error));
    // Walk the top level: every table in order, then the end mark with the file size.
    const std::vector<std::uint32_t> expected = {
        tcode::kCommentBlock,    tcode::kPropertiesTable, tcode::kSettingsTable,   tcode::kBitmapTable,
        tcode::kTextureMappingTable, tcode::kMaterialTable, tcode::kLinetypeTable, tcode::kLayerTable,
        tcode::kGroupTable,      tcode::kFontTable,       tcode::kDimStyleTable,   tcode::kLightTable,
        tcode::kHatchPatternTable, tcode::kInstanceDefinitionTable, tcode::kObjectTable,
        tcode::kHistoryRecordTable, tcode::kEndOfFile};
    ArchiveReader r(bytes);
    // Chunks start right after the 32-byte header, so the walk begins there.
    r.skip(32);
    std::vector<std::uint32_t> seen;
    // Stopping on a failed reader as well as at the end keeps a broken chunk from looping forever;
    // the sequence check after the loop then has to account for what was seen.
    while (!r.atEnd() && r.ok()) {
        ChunkHeader h;
        std::vector<std::uint8_t> data;
        r.readRawChunk(h, &data);
        seen.push_back(h.typecode);
        if (h.typecode == tcode::kEndOfFile) {
            ASSERT_EQ(data.size(), 8u);
            // Joins the two lowest bytes of the little-endian size: 0x10 followed by 0x20 would be
            // 0x2010, or 8208. This is enough while the empty model's file stays under 65536
            // bytes.
            EXPECT_EQ(data[0] | data[1] << 8, static_cast<int>(bytes.size()));
        }
    }
    // Comparing the whole sequence catches a missing, extra, repeated or misplaced table.
    EXPECT_EQ(seen, expected);

    Model3dm back;
    ASSERT_TRUE(read3dm(bytes, back, error)) << error;
    ASSERT_EQ(back.layerCount(), 1u);
    EXPECT_EQ(back.layers()[0]->name, "Default");
    EXPECT_TRUE(back.documentUserStrings.empty());
}

TEST(Codec, ReadsTheReferenceTestWriterFiles) {
    for (const char* name : {"mini_v80.3dm", "mini_v50.3dm"}) {
        SCOPED_TRACE(name);
        const auto bytes = fixture(name);
        // Catches a wrong data folder here, before it could look like a parsing failure.
        ASSERT_FALSE(bytes.empty());
        Model3dm m;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(read3dm(bytes, m, error, &warnings)) << error;
        EXPECT_EQ(m.settings.units.unit, LengthUnit::Millimeters);
        EXPECT_DOUBLE_EQ(m.settings.absoluteTolerance, 0.001);
        ASSERT_EQ(m.layerCount(), 2u);
        EXPECT_EQ(m.layers()[0]->name, "Metal");
        EXPECT_EQ(m.layers()[0]->color, Color(255, 0, 0));
        EXPECT_EQ(m.layers()[1]->name, "Stones");
        EXPECT_FALSE(m.layers()[1]->visible);
        EXPECT_EQ(m.layerFullPath(*m.layers()[1]), "Metal::Stones");
        ASSERT_EQ(m.instanceDefinitionCount(), 1u);
        const InstanceDefinition& gem = *m.instanceDefinitions()[0];
        EXPECT_EQ(gem.name, "Gem");
        EXPECT_EQ(gem.type, DefinitionType::Static);
        EXPECT_EQ(gem.memberIds.size(), 2u);
        EXPECT_EQ(m.documentUserStrings.size(), 2u);
        // Objects whose geometry decodes are present with their attributes;
        // all eight when every class is understood.
        std::size_t named = 0, members = 0;
        // Objects are looked up by name, not position, so one that was left out does not shift the
        // checks on the others.
        for (const auto& o : m.objects()) {
            if (o->attributes.isInstanceDefinitionObject()) ++members;
            if (o->attributes.name == "mesh") {
                EXPECT_EQ(o->attributes.userStrings.get("vorlik.part"), "mesh-part");
                EXPECT_EQ(o->attributes.userStrings.get("k"), "ü");
                ++named;
            }
            if (o->attributes.name == "nurbs") {
                EXPECT_EQ(o->attributes.colorSource, ColorSource::FromObject);
                EXPECT_EQ(o->attributes.color, Color(1, 2, 3));
                ++named;
            }
            if (o->attributes.name == "ref1") {
                EXPECT_EQ(o->attributes.userStrings.get("vorlik.part"), "ref1-part");
                const auto* ref = dynamic_cast<const InstanceRef*>(o->geometry.get());
                ASSERT_NE(ref, nullptr);
                EXPECT_EQ(ref->definition, gem.id);
                EXPECT_EQ(ref->xform.m[0][3], 10.0);
                ++named;
            }
        }
        // Only one of the three named objects has to be present, and the upper limit of 8 allows
        // fewer objects but no invented ones.
        EXPECT_GE(named, 1u);
        EXPECT_LE(m.objectCount(), 8u);
        // Each warning becomes a failure of its own that does not stop the test, so the output
        // lists them all.
        for (const auto& w : warnings) ADD_FAILURE() << "warning: " << w;
    }
}

// One way to spoil a valid file: what labels it in the output, damage edits the bytes in place,
// and message is a piece of text the error must contain.
struct BadCase {
    const char* what;
    // A std::function and not a plain function pointer, because some of the edits capture the
    // offset of the attributes chunk.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
};

// Gives the offset of the first match, or hay.size() when there is none, so callers must compare
// the result with the size before indexing.
std::size_t findBytes(const std::vector<std::uint8_t>& hay, std::initializer_list<std::uint8_t> needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return static_cast<std::size_t>(it - hay.begin());
}

TEST(Codec, DamagedFilesGiveClearErrors) {
    Model3dm m;
    buildModel(m);
    std::vector<std::uint8_t> good;
    std::string error;
    ASSERT_TRUE(write3dm(m, good, error));
    // Chunk codes are stored low byte first, so these four bytes are 0x02008072, the code that the
    // CRC case expects in its message.
    const std::size_t attrs = findBytes(good, {0x72, 0x80, 0x00, 0x02});  // first attributes chunk
    ASSERT_LT(attrs, good.size());
    // The offsets follow the file layout. The version is eight characters at byte 24, so each
    // replacement text is exactly eight long. A chunk has a 4-byte code and an 8-byte length, so
    // attrs + 12 + 3 is the fourth byte of its body, which only the checksum has to notice. attrs
    // + 4 + 5 is the sixth length byte; 0x10 there adds 16 times 2^40 bytes to the length. The
    // end-of-file chunk takes 4 + 8 + 8 = 20 bytes, so cutting 20 removes it whole.
    const BadCase cases[] = {
        {"no signature", [](auto& b) { b[0] = 'X'; }, "signature was not found"},
        {"version 4", [](auto& b) { std::memcpy(&b[24], "       4", 8); },
         "this file is a version 4 .3dm file; files older than version 5 are not read"},
        {"version 90", [](auto& b) { std::memcpy(&b[24], "      90", 8); }, "unsupported 3dm archive version 90"},
        {"version letters", [](auto& b) { std::memcpy(&b[24], "     8x0", 8); }, "not a number"},
        {"attribute CRC", [&](auto& b) { b[attrs + 12 + 3] ^= 0x10; }, "chunk CRC mismatch in chunk 0x02008072"},
        {"chunk past the end", [&](auto& b) { b[attrs + 4 + 5] = 0x10; }, "past the end"},
        {"no end of file", [](auto& b) { b.resize(b.size() - 20); }, "without its end-of-file chunk"},
        {"truncated header", [](auto& b) { b.resize(30); }, "inside its 32-byte header"},
    };
    for (const BadCase& c : cases) {
        // Each case damages a fresh copy, so the edits do not add up.
        auto bad = good;
        c.damage(bad);
        Model3dm target;
        // The target starts with a layer of its own, so a failed read that cleared or partly
        // filled the model would show up below.
        target.addLayer(Layer{.name = "Keep"}, true);
        ASSERT_FALSE(read3dm(bad, target, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // The model is left as it was.
        ASSERT_EQ(target.layerCount(), 1u);
        EXPECT_EQ(target.layers()[0]->name, "Keep");
    }
}

TEST(Codec, AbsurdCountsAreRefusedWithoutAllocating) {
    Model3dm m;
    InstanceDefinition d;
    d.name = "Block";
    d.memberIds.resize(3);
    // Random ids make the byte search below very unlikely to match anywhere but the member list.
    // No objects with these ids exist, and the write still has to succeed.
    for (auto& id : d.memberIds) id = Uuid::random();
    m.addInstanceDefinition(d, true);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(m, bytes, error));
    // The member count: 3 followed by the first member id.
    std::uint8_t first[16];
    // The search needs the id in the byte order the file uses, which this call produces.
    d.memberIds[0].toFileBytes(first);
    std::size_t at = 0;
    // The limit keeps the 4 count bytes and the 16 id bytes inside the file. If nothing matches,
    // the loop ends with at + 20 equal to the size and the assertion below fails.
    for (; at + 20 < bytes.size(); ++at)
        if (bytes[at] == 3 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0 &&
            std::memcmp(&bytes[at + 4], first, 16) == 0)
            break;
    ASSERT_LT(at + 20, bytes.size());
    // Changes the top byte of the little-endian count, turning 3 into 0x7F000003, or 2130706435.
    // That is still positive as a signed 32-bit number, and at 16 bytes an id it would need about
    // 34 GB.
    bytes[at + 3] = 0x7F;
    Model3dm back;
    EXPECT_FALSE(read3dm(bytes, back, error));
    EXPECT_NE(error.find("count 2130706435 needs more than the"), std::string::npos) << error;
}

// Truncations and bit flips of a valid file: each read either succeeds or
// fails with a message; none crashes, hangs or throws.
TEST(Codec, TruncationsAndBitFlipsNeverCrash) {
    Model3dm m;
    buildModel(m);
    std::vector<std::uint8_t> good;
    std::string error;
    ASSERT_TRUE(write3dm(m, good, error));
    // Tries lengths 0, 7, 14 and so on, all shorter than the file, so every one of these reads
    // must fail; even a cut inside the last chunk may not pass.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        Model3dm back;
        EXPECT_FALSE(read3dm(cut, back, error)) << n;
        EXPECT_FALSE(error.empty());
    }
    std::size_t failures = 0;
    // Starts after the header and flips one bit in every third byte. The bit is i % 8, so bytes
    // 32, 35, 38 and 41 lose bits 0, 3, 6 and 1; as 3 and 8 share no factor, all eight positions
    // take turns.
    for (std::size_t i = 32; i < good.size(); i += 3) {
        auto bad = good;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        Model3dm back;
        // Cleared so that a message found after a failure comes from this read and not from an
        // earlier one.
        error.clear();
        if (!read3dm(bad, back, error)) {
            ++failures;
            EXPECT_FALSE(error.empty());
        }
    }
    // Some flips may still give a readable file, so only the presence of failures is required,
    // which shows that the damage does reach the reader's checks.
    EXPECT_GT(failures, 0u);
}

// Plants unknown data at three levels: a whole table, an extra chunk on an object, and leftover
// bytes in an object's attributes. All three must survive a read and a second write.
TEST(Codec, UnknownChunksAreCarriedByteForByte) {
    Model3dm m;
    buildModel(m);
    RawChunk future;
    future.typecode = 0x10000031;  // a table newer than this reader
    future.data = {1, 2, 3, 4, 5};
    future.fromArchive = 80;
    m.keptTables.push_back(future);
    RawChunk history;
    history.typecode = tcode::kObjectRecordHistory;
    history.data = {9, 9, 9, 9, 0, 0, 0, 0};
    history.fromArchive = 80;
    // The last object is the locked point from buildModel. The checks after the read use back()
    // again, so they depend on object order being kept.
    m.objects().back()->extraChunks.push_back(history);
    m.objects().back()->attributes.unknownTail = {99, 7, 7, 0};

    std::vector<std::uint8_t> bytes, again;
    std::string error;
    ASSERT_TRUE(write3dm(m, bytes, error)) << error;
    Model3dm back;
    ASSERT_TRUE(read3dm(bytes, back, error)) << error;
    // The empty carried-kind tables come back as kept tables too; the new one among them.
    const auto kept = std::find_if(back.keptTables.begin(), back.keptTables.end(),
                                   [](const RawChunk& c) { return c.typecode == 0x10000031u; });
    // Must hold before kept is dereferenced on the next line.
    ASSERT_NE(kept, back.keptTables.end());
    EXPECT_EQ(kept->data, future.data);
    ASSERT_EQ(back.objects().back()->extraChunks.size(), 1u);
    EXPECT_EQ(back.objects().back()->extraChunks[0].data, history.data);
    EXPECT_EQ(back.objects().back()->attributes.unknownTail, (std::vector<std::uint8_t>{99, 7, 7, 0}));
    ASSERT_TRUE(write3dm(back, again, error));
    // Equal bytes mean the carried pieces went back to the same places and in the same order, not
    // just that their contents survived.
    EXPECT_TRUE(sameBytes(again, bytes));
}

TEST(Codec, WriteRefusalsAndFiles) {
    Model3dm m;
    buildModel(m);
    std::vector<std::uint8_t> bytes;
    std::string error;
    // 4 is too old, 55 lies between two archive numbers, 90 is too new and -1 is negative. All get
    // the same message with the number put in.
    for (int v : {4, 55, 90, -1}) {
        EXPECT_FALSE(write3dm(m, bytes, error, v));
        EXPECT_EQ(error, "unsupported 3dm version " + std::to_string(v) + ": give 5 to 8 (or 50, 60, 70, 80)");
    }
    const fs::path dir = fs::temp_directory_path() / "vorlik-codec-test";
    // Removes what an interrupted earlier run may have left, since the count of directory entries
    // below would otherwise be wrong.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "ring.3dm").string();
    // Passing a path selects the form that writes a file. Version 7 must come back as archive
    // version 70.
    ASSERT_TRUE(write3dm(m, path, error, 7)) << error;
    Model3dm back;
    ASSERT_TRUE(read3dm(path, back, error)) << error;
    EXPECT_EQ(back.archiveVersion, 70);
    expectSameContent(m, back);
    // Only the target is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // The parent folder does not exist, and the write must report that instead of creating it. The
    // whole message is compared, including the system's own wording.
    EXPECT_FALSE(write3dm(m, (dir / "missing" / "x.3dm").string(), error));
    EXPECT_EQ(error, "cannot write " + (dir / "missing" / "x.3dm").string() + ": No such file or directory");
    EXPECT_FALSE(read3dm((dir / "none.3dm").string(), back, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    Read3dmOptions small;
    // Far less than the ring file just written, so the size limit must refuse a file that was read
    // without trouble a moment ago.
    small.maxBytes = 100;
    EXPECT_FALSE(read3dm(path, back, error, nullptr, small));
    EXPECT_NE(error.find("larger than the 100 bytes allowed"), std::string::npos) << error;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gw
