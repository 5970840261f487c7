// Writing a Model3dm as a .3dm file: every table in the order other
// writers use, indices turned into table positions, carried chunks put
// back as read, and the bytes written through a temporary file.

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/file_output.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

// About how much writing a geometry takes: the vertices and faces of its
// meshes, a B-rep's render meshes included.
std::size_t weightOf(const Geometry& geometry) {
    const auto meshWeight = [](const MeshRecord& mesh) { return mesh.vertices.size() + mesh.faces.size(); };
    if (const auto* mesh = dynamic_cast<const MeshRecord*>(&geometry)) return meshWeight(*mesh);
    // Starts at 1, so geometry without meshes still has a weight and a mesh-free B-rep ties with a
    // curve or point. A B-rep with two face meshes of 100 vertices and 80 faces each weighs 1 +
    // 180 + 180 = 361. The number only orders the work in writeObjects and never reaches the file.
    std::size_t weight = 1;
    if (const auto* brep = dynamic_cast<const Brep*>(&geometry))
        for (const BrepFace& face : brep->faces)
            if (face.renderMesh) weight += meshWeight(*face.renderMesh);
    return weight;
}

constexpr std::string_view kStartComment = "vorlik .3dm writer\n";
// The id of the layer written for a model that has none. Fixed so the same
// model always gives the same bytes.
constexpr std::string_view kDefaultLayerIdText = "9a3c35a1-6e0f-4a4b-8d0c-5f0a2b7d11e0";

Uuid parseId(std::string_view text) {
    Uuid id;
    Uuid::parse(text, id);
    return id;
}

// Carried bytes that hold chunks: the first `prefix` bytes are plain data,
// the rest a run of whole chunks. Written so that the enclosing chunk's CRC
// leaves the chunks out, as readers expect.
void writeCarried(ArchiveWriter& w, const std::vector<std::uint8_t>& bytes, std::size_t prefix) {
    // A payload shorter than its expected prefix is written whole as plain bytes: the clamp keeps
    // first() and subspan() inside the vector, and the reader below then starts at its end.
    prefix = std::min(prefix, bytes.size());
    w.writeBytes(std::span(bytes).first(prefix));
    // The reader is given the writer's own archive version, so chunk lengths are taken in the
    // width this file uses. That holds because canCarry turns away records from archives with the
    // narrower lengths.
    ArchiveReader r{std::span<const std::uint8_t>(bytes).subspan(prefix), w.archiveVersion()};
    while (r.ok() && !r.atEnd()) {
        ChunkHeader h;
        std::vector<std::uint8_t> data;
        if (!r.readRawChunk(h, &data)) break;
        if (h.isShort())
            w.writeShortChunk(h.typecode, h.value);
        else
            w.writeRawChunk(h.typecode, data);
    }
    // Bytes that do not parse as chunks are not thrown away: once the reader has failed,
    // everything from its offset on goes out as plain data. The offset counts from the end of the
    // prefix, hence the sum.
    if (!r.ok()) w.writeBytes(std::span(bytes).subspan(prefix + r.offset()));
}

// Holds the state of one writing pass. It is an aggregate filled by position in archiveOf and in
// writeObjects, so a field added or moved here must be matched in both braces. `w` and `warnings`
// are references and must outlive the pass; the position maps are held by value.
struct Writer {
    const Model3dm& model;
    ArchiveWriter& w;
    std::vector<std::string>& warnings;
    int archive = 80;
    bool v5 = false;

    // From an item's index in the model to its place in the written table. With materials 0, 3 and
    // 5, where 3 has no stored record, the map is 0 to 0 and 5 to 1. Each map is complete only
    // after its table has been written, so whatever looks up a position has to come later in
    // writeAll.
    std::unordered_map<int, int> layerPos, materialPos, groupPos;
    // Set by canCarry and sameFamily in place of a warning for each chunk; writeAll turns each
    // flag into a single line at the end.
    bool droppedOldChunks = false;
    bool droppedFamilyChunks = false;

    void warn(std::string text) { warnings.push_back(std::move(text)); }

    // Carried bytes from archives 2 to 4 have 4-byte inner lengths: never written.
    bool canCarry(int fromArchive) {
        // Zero passes in the same way as 50 and above. A chunk from archive 40 returns false and
        // sets the flag, so call this only when the chunk would otherwise be written.
        if (fromArchive >= 50 || fromArchive == 0) return true;
        droppedOldChunks = true;
        return false;
    }
    // Records whose layout changed between 5 and 6 go only to the same family.
    bool sameFamily(int fromArchive) {
        // The age test comes first, so a chunk from archive 40 is reported as old data and not
        // also as data of the other family.
        if (!canCarry(fromArchive)) return false;
        // True when source and target are both 50 or both something later. From 60 into 80
        // compares false with false and passes; from 50 into 80 compares true with false and is
        // dropped.
        if (fromArchive == 0 || (fromArchive == 50) == v5) return true;
        droppedFamilyChunks = true;
        return false;
    }

    // A short chunk keeps a value where others keep their length and has no body, so the two kinds
    // need different calls.
    void writeRaw(const RawChunk& c) {
        if (c.isShort())
            w.writeShortChunk(c.typecode, c.value);
        else
            w.writeRawChunk(c.typecode, c.data);
    }

    // ---------------------------------------------------------------- header

    void writeHeader() {
        // Eight characters and the terminating null. Archive 80 becomes six spaces and \"80\";
        // with the 24 characters of text before it, the opening of the file is always 32 bytes.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%8d", archive);
        w.writeBytes("3D Geometry File Format ", 24);
        w.writeBytes(digits, 8);
        w.beginChunk(tcode::kCommentBlock);
        w.writeBytes(kStartComment.data(), kStartComment.size());
        // 0x1A is the old end-of-text control character: a program that lists the file as text can
        // stop here, before the binary part. The zero after it ends the comment as a C string.
        w.writeU8(0x1A);
        w.writeU8(0);
        w.endChunk();
    }

    // The eight values follow the order of the C library's struct tm, seconds first and day of the
    // year last. Two neighbours swapped here would still be written without any error.
    static void fromFileTime(const FileTime& t, int f[8]) {
        f[0] = t.second;
        f[1] = t.minute;
        f[2] = t.hour;
        f[3] = t.dayOfMonth;
        f[4] = t.month;
        f[5] = t.yearsSince1900;
        f[6] = t.dayOfWeek;
        f[7] = t.dayOfYear;
    }

    void writeProperties() {
        const ModelProperties& p = model.properties;
        w.beginChunk(tcode::kPropertiesTable);
        w.writeShortChunk(tcode::kPropertiesToolkitVersion, w.toolkitVersion());
        const RevisionHistory& rh = p.revisionHistory;
        // One buffer serves both times, so each writeTime has to come before the next
        // fromFileTime.
        int t[8];
        w.beginChunk(tcode::kPropertiesRevisionHistory);
        w.writePackedVersion(1, 0);
        w.writeWideString(rh.createdBy);
        fromFileTime(rh.created, t);
        w.writeTime(t);
        w.writeWideString(rh.lastEditedBy);
        fromFileTime(rh.lastEdited, t);
        w.writeTime(t);
        w.writeI32(rh.revisionCount);
        w.endChunk();
        for (const RawChunk& c : p.otherRecords)
            if (canCarry(c.fromArchive)) writeRaw(c);
        // The application record is left out when all three texts are empty; one filled text is
        // enough to write all three.
        const ApplicationInfo& app = p.application;
        if (!app.name.empty() || !app.url.empty() || !app.details.empty()) {
            w.beginChunk(tcode::kPropertiesApplication);
            w.writePackedVersion(1, 0);
            w.writeWideString(app.name);
            w.writeWideString(app.url);
            w.writeWideString(app.details);
            w.endChunk();
        }
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    void writeUnits() {
        const ModelSettings& s = model.settings;
        w.beginChunk(tcode::kSettingsUnitsAndTolerances);
        w.writeI32(102);
        w.writeU32(static_cast<std::uint32_t>(s.units.unit));
        w.writeDouble(s.absoluteTolerance);
        w.writeDouble(s.angleToleranceRadians);
        w.writeDouble(s.relativeTolerance);
        w.writeU32(s.distanceDisplayMode);
        w.writeU32(s.distanceDisplayPrecision);
        w.writeDouble(s.units.metersPerUnit);
        // The name goes out only for a custom unit. For any other unit an empty string holds its
        // place, so a leftover customName does not reach the file and the record keeps the same
        // fields.
        w.writeWideString(s.units.unit == LengthUnit::Custom ? s.units.customName : std::string());
        w.endChunk();
    }

    void writeSettings() {
        const ModelSettings& s = model.settings;
        w.beginChunk(tcode::kSettingsTable);
        // The units record is rebuilt from the settings, while its neighbours are carried as read,
        // so its old place among them is kept. A position past the end is pulled back to the end.
        const std::size_t unitsAt = std::min(s.unitsRecordPosition, s.otherRecords.size());
        // Runs one step past the last carried record, so the units are written exactly once even
        // when they come last or the list is empty. With three records and position 1 the order is
        // record 0, units, record 1, record 2; with position 5 the units follow all three. Dropped
        // records still count as steps.
        for (std::size_t i = 0; i <= s.otherRecords.size(); ++i) {
            if (i == unitsAt) writeUnits();
            if (i < s.otherRecords.size() && sameFamily(s.otherRecords[i].fromArchive)) writeRaw(s.otherRecords[i]);
        }
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // ----------------------------------------------------------------- tables

    const RawChunk* kept(std::uint32_t code) const {
        // The first table with this code wins. The pointer leads into the model, so nothing is
        // copied.
        for (const RawChunk& c : model.keptTables)
            if (c.typecode == code) return &c;
        return nullptr;
    }

    // A carried table when there is one (and it may be written here), else an empty one.
    void writeKeptOrEmpty(std::uint32_t code, bool familyBound = false) {
        // With `familyBound`, a table from the other family gives way to an empty one, as do
        // tables from old archives in either case. The table itself is present whatever happens,
        // which keeps the sequence of tables in the file complete.
        const RawChunk* c = kept(code);
        if (c && (familyBound ? sameFamily(c->fromArchive) : canCarry(c->fromArchive))) {
            writeRaw(*c);
            return;
        }
        w.beginChunk(code);
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // Writes a table of records kept as raw bytes and fills `positions` on the way. The position
    // moves on only for records that were written, so it matches the order a reader counts. A
    // skipped item gets no entry, and later references to it are treated as naming nothing.
    template <class T>
    void writeCarriedRecords(std::uint32_t tableCode, std::uint32_t recordCode, const OwnedList<T>& items,
                             std::unordered_map<int, int>& positions, const char* what) {
        w.beginChunk(tableCode);
        int pos = 0;
        std::size_t skipped = 0;
        for (const auto& item : items) {
            if (item->record.empty() || !canCarry(item->fromArchive)) {
                ++skipped;
                continue;
            }
            w.writeRawChunk(recordCode, item->record);
            positions[item->index] = pos++;
        }
        if (skipped) warn(std::to_string(skipped) + " " + what + "(s) without a stored record were not written");
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    void writeUserDataItems(const std::vector<UserDataRecord>& items) {
        for (const UserDataRecord& u : items)
            if (canCarry(u.fromArchive)) w.writeRawChunk(tcode::kClassUserData, u.chunk);
    }

    // --- layers

    void writeItems(std::vector<std::pair<std::uint8_t, std::function<void()>>> items) {
        // Items go out in ascending id order, whatever order they were gathered in, which lets
        // carried items fall between those built here. The sort is stable, so items that share an
        // id stay in the order they were added.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [id, body] : items) {
            w.writeU8(id);
            body();
        }
    }

    // Chunks nest here: the record holds the class, the class holds its data, and user data
    // follows the data but stays inside the class. The begin and end calls must keep that order.
    // `position` is the layer's place in the written table, which may differ from l.index.
    void writeLayer(const Layer& l, int position) {
        w.beginChunk(tcode::kLayerRecord);
        w.beginClass(fileClassId(FileClass::Layer));
        w.writePackedVersion(1, 15);
        // A visible layer gives 0 even when it is locked. A hidden one gives 2 if locked and 1 if
        // not. Visibility and the lock are also written as separate flags further down.
        w.writeI32(l.visible ? 0 : (l.locked ? 2 : 1));
        w.writeI32(position);
        w.writeI32(l.igesLevel);
        // -1 stands for no material. A negative index in the model is taken as none without a
        // warning; only an index that is missing from materialPos is reported. The lookup depends
        // on the material table having been written already.
        int material = -1;
        if (l.materialIndex >= 0) {
            auto it = materialPos.find(l.materialIndex);
            if (it != materialPos.end()) material = it->second;
            else warn("layer '" + l.name + "' names a material the model does not have; written as none");
        }
        w.writeI32(material);
        w.writeI32(0);
        w.writeColor(l.color);
        w.writeI16(0);
        w.writeI16(0);
        w.writeDouble(0.0);
        w.writeDouble(1.0);
        w.writeWideString(l.name);
        w.writeBool(l.visible);
        // Written as stored, with no position map: linetypes are carried as one whole table and
        // not record by record, so their order is not changed here.
        w.writeI32(l.linetypeIndex);
        w.writeColor(l.plotColor);
        w.writeDouble(l.plotWeight);
        w.writeBool(l.locked);
        w.writeUuid(l.id);
        w.writeUuid(l.parentId);
        w.writeBool(l.expanded);
        // canCarry(0) holds for every target, so the choice rests on whether there are stored
        // bytes. Without them a chunk with a zero in it is written, since the fields after it are
        // read by their place.
        if (!l.renderingAttributes.empty() && canCarry(0)) {
            w.writeRawChunk(tcode::kAnonymousChunk, l.renderingAttributes);
        } else {
            w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
            w.writeI32(0);
            w.endChunk();
        }
        w.writeUuid(l.displayMaterialId);
        std::vector<const RecordItem*> items;
        for (const RecordItem& it : l.otherItems) items.push_back(&it);
        // Sorted through pointers because the layer is const. The order matters twice: ids go out
        // ascending, and known items come before a higher unknown id that ends the loop.
        std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->itemId < b->itemId; });
        bool tail = false;
        for (const RecordItem* it : items) {
            w.writeU8(it->itemId);
            // The payload of these ids is copied byte for byte. Item 33 is made of whole chunks
            // and item 28 has one plain byte before its chunks, so those two go through
            // writeCarried to keep the enclosing CRC right.
            const bool knownSize = it->itemId == 30 || it->itemId == 31 || it->itemId == 32 || it->itemId == 34 ||
                                   it->itemId == 36;
            if (knownSize) {
                w.writeBytes(it->payload);
            } else if (it->itemId == 33) {
                writeCarried(it->payload, 0);
            } else if (it->itemId == 28) {
                writeCarried(it->payload, 1);
            } else {
                w.writeBytes(it->payload);  // the rest of a record from an item we do not know
                tail = true;
                break;
            }
        }
        // A zero id closes the item list. After an unknown item the copied bytes already run to
        // the end of the record, so another zero would be one byte too many.
        if (!tail) w.writeU8(0);
        w.endClassData();
        writeUserDataItems(l.userData);
        w.endClass();
        w.endChunk();
    }

    // Passes this writer's archive to the free function. The gw:: is needed because this member
    // hides the free function of the same name.
    void writeCarried(const std::vector<std::uint8_t>& bytes, std::size_t prefix) { gw::writeCarried(w, bytes, prefix); }

    void writeLayers() {
        w.beginChunk(tcode::kLayerTable);
        // A model without layers still gets a table with one layer. layerPos stays empty in that
        // case, and writeAttributes takes this as the sign that objects belong to layer 0.
        if (model.layers().empty()) {
            Layer def;
            def.name = "Default";
            // If the fixed id is taken, its last byte is raised until the id is free: e0 in use
            // gives e1. The byte wraps from ff to 00, and the same model still gives the same id.
            def.id = parseId(kDefaultLayerIdText);
            while (model.idInUse(def.id)) def.id.bytes[15] = static_cast<std::uint8_t>(def.id.bytes[15] + 1);
            writeLayer(def, 0);
        } else {
            int pos = 0;
            // Both loops count from zero over the same list, so the position recorded here is the
            // one writeLayer puts into the record.
            for (const auto& l : model.layers()) layerPos[l->index] = pos++;
            pos = 0;
            for (const auto& l : model.layers()) writeLayer(*l, pos++);
        }
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // --- block definitions

    void writeUnitSystem(const UnitSystem& u) {
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
        w.writeU32(static_cast<std::uint32_t>(u.unit));
        w.writeDouble(u.metersPerUnit);
        w.writeWideString(u.unit == LengthUnit::Custom ? u.customName : std::string());
        w.endChunk();
    }

    // The layout for archives 60 and later. The definition's own position is written beside its id
    // and name, so the caller must count every definition it writes.
    void writeDefinitionV6(const InstanceDefinition& d, int position) {
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
        w.beginVersionedChunk(tcode::kModelAttributesChunk, 1, 0);
        w.writeU8(0);
        w.writeU8(1);
        w.writeUuid(d.id);
        w.writeU8(0);
        w.writeU8(1);
        w.writeI32(position);
        w.writeU8(1);
        w.writeWideString(d.name);
        w.endChunk();
        const bool linked = d.type == DefinitionType::Linked || d.type == DefinitionType::LinkedAndEmbedded;
        // sameFamily is asked about the family being written and so agrees; what decides is
        // whether link data is stored.
        const bool carryLink = linked && !d.linkedData.empty() && sameFamily(v5 ? 50 : 60);
        DefinitionType type = d.type;
        // `type` is a copy, so the model keeps its own value. Everything below must use the copy:
        // a Linked definition without link data becomes Static here and for that reason has its
        // member ids written as well.
        if (linked && !carryLink) {
            warn("block definition '" + d.name + "' loses its file link: written as a static block");
            type = DefinitionType::Static;
        }
        w.writeU32(static_cast<std::uint32_t>(type));
        writeUnitSystem(d.units);
        w.writeWideString(d.description);
        w.writeWideString(d.url);
        w.writeWideString(d.urlTag);
        w.writeBoundingBox(d.box);
        // Only a purely linked definition goes without a member list. A linked and embedded one
        // writes both its members and its link.
        const bool hasMembers = type != DefinitionType::Linked;
        w.writeBool(hasMembers);
        if (hasMembers) w.writeArray(std::span<const Uuid>(d.memberIds));
        w.writeBool(carryLink);
        if (carryLink) w.writeRawChunk(tcode::kAnonymousChunk, d.linkedData);
        w.endChunk();
    }

    // The layout for archive 50, a flat run of fields. The link is a file path here and not a
    // carried chunk, so the path decides whether a definition counts as linked.
    void writeDefinitionV5(const InstanceDefinition& d) {
        w.writePackedVersion(1, 6);
        w.writeUuid(d.id);
        const bool linked = d.type == DefinitionType::Linked && !d.linkedFilePath.empty();
        // A zero count takes the place of the member ids, since the geometry of a linked block is
        // in the other file.
        if (linked) w.writeI32(0);
        else w.writeArray(std::span<const Uuid>(d.memberIds));
        w.writeWideString(d.name);
        w.writeWideString(d.description);
        w.writeWideString(d.url);
        w.writeWideString(d.urlTag);
        w.writeBoundingBox(d.box);
        // Linked with a path gives 3, linked and embedded with a path gives 2, and either one
        // without a path falls back to 0, the value for a static block. No warning is given for
        // that.
        std::uint32_t indicator = 0;
        switch (d.type) {
            case DefinitionType::Unset: indicator = 0xFFFFFFFFu; break;
            case DefinitionType::Static: indicator = 0; break;
            case DefinitionType::LinkedAndEmbedded: indicator = d.linkedFilePath.empty() ? 0 : 2; break;
            case DefinitionType::Linked: indicator = linked ? 3 : 0; break;
        }
        w.writeU32(indicator);
        // The path goes with indicators 2 and 3 only. The unset value 0xFFFFFFFF is also above 2
        // as an unsigned number, so it has to be excluded by name.
        w.writeWideString(indicator >= 2 && indicator != 0xFFFFFFFFu ? d.linkedFilePath : std::string());
        for (int i = 0; i < 48; ++i) w.writeU8(0);  // no checksum of a linked file
        w.writeU32(static_cast<std::uint32_t>(d.units.unit));
        w.writeDouble(d.units.metersPerUnit);
        w.writeBool(false);
        writeUnitSystem(d.units);
        w.writeI32(0);
        w.writeU32(0);
    }

    void writeDefinitions() {
        w.beginChunk(tcode::kInstanceDefinitionTable);
        int pos = 0;
        for (const auto& d : model.instanceDefinitions()) {
            w.beginChunk(tcode::kInstanceDefinitionRecord);
            w.beginClass(fileClassId(FileClass::InstanceDefinition));
            // Both layouts sit in the same record and class frame, and only the class data
            // differs. No definition is skipped, so `pos` is its place in both the model and the
            // file.
            if (v5) writeDefinitionV5(*d);
            else writeDefinitionV6(*d, pos);
            w.endClassData();
            writeUserDataItems(d->userData);
            w.endClass();
            w.endChunk();
            ++pos;
        }
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // --- objects

    void writeUserStringItem(const UserStrings& strings) {
        // Builds the user data item for a list of strings, for an object's attributes as well as
        // for the document. The header chunk is closed before the data chunk opens, so the two are
        // siblings inside the item.
        w.beginChunk(tcode::kClassUserData);
        w.writePackedVersion(2, 2);
        w.beginChunk(tcode::kClassUserDataHeader);
        const Uuid& cls = fileClassId(FileClass::UserStringList);
        w.writeUuid(cls);
        // The same id is written for both fields, the class of the data and the id it is looked up
        // by.
        w.writeUuid(cls);
        w.writeI32(1);
        w.writeXform(Xform::identity());
        w.writeUuid(parseId(kUserStringApplicationIdText));
        w.writeBool(false);
        w.writeI32(archive);
        w.writeU32(w.toolkitVersion());
        w.endChunk();
        w.beginChunk(tcode::kAnonymousChunk);
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
        // The count comes before the entries and must equal the number of chunks the loop writes.
        // An empty list would give a zero count, but both callers check for entries first.
        w.writeI32(static_cast<std::int32_t>(strings.size()));
        for (const auto& [key, value] : strings.entries()) {
            w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
            w.writeWideString(key);
            w.writeWideString(value);
            w.endChunk();
        }
        w.endChunk();
        w.endChunk();
        w.endChunk();
    }

    // A missing index is an ordinary result and not an error. `none` must be a value no position
    // can have; callers pass -1 and test for a negative.
    int mapIndex(const std::unordered_map<int, int>& positions, int index, int none) const {
        auto it = positions.find(index);
        return it == positions.end() ? none : it->second;
    }

    // Adds to `unmapped` for each reference that names nothing in the written tables and goes on
    // with a fallback. The caller reports the total, so one missing layer does not bring a warning
    // for every object on it.
    void writeAttributes(const ObjectAttributes& a, std::size_t& unmapped) {
        w.beginChunk(tcode::kObjectRecordAttributes);
        w.writePackedVersion(2, 13);
        w.writeUuid(a.id);
        // With no layers in the model, all objects go to the layer made by writeLayers at position
        // 0, and nothing is counted as unmapped. Otherwise an unknown layer index falls back to 0
        // and is counted.
        int layer = 0;
        if (!layerPos.empty()) {
            layer = mapIndex(layerPos, a.layerIndex, -1);
            if (layer < 0) {
                layer = 0;
                ++unmapped;
            }
        }
        w.writeI32(layer);

        using Item = std::pair<std::uint8_t, std::function<void()>>;
        // Only values that differ from the default become items; an absent id means the default.
        // The bodies hold references to `a` and to locals of this method, so writeItems must run
        // them before it returns.
        std::vector<Item> items;
        if (!a.name.empty()) items.push_back({1, [&] { w.writeWideString(a.name); }});
        if (!a.url.empty()) items.push_back({2, [&] { w.writeWideString(a.url); }});
        if (a.linetypeIndex != -1) items.push_back({3, [&] { w.writeI32(a.linetypeIndex); }});
        int material = -1;
        // A missing material is counted even when the object takes its material from elsewhere.
        // Item 4 needs both a position and FromObject as the source: index 5 at position 1 writes
        // 1 with that source and nothing with any other.
        if (a.materialIndex >= 0) {
            material = mapIndex(materialPos, a.materialIndex, -1);
            if (material < 0) ++unmapped;
        }
        if (material != -1 && a.materialSource == MaterialSource::FromObject)
            items.push_back({4, [material, this] { w.writeI32(material); }});
        if (a.color != Color()) items.push_back({6, [&] { w.writeColor(a.color); }});
        if (a.plotColor != Color()) items.push_back({7, [&] { w.writeColor(a.plotColor); }});
        if (a.plotWeight != 0) items.push_back({8, [&] { w.writeDouble(a.plotWeight); }});
        if (a.decoration != 0) items.push_back({9, [&] { w.writeU8(a.decoration); }});
        if (a.wireDensity != 1) items.push_back({10, [&] { w.writeI32(a.wireDensity); }});
        // A hidden mode also makes the object invisible, so the flag and the mode cannot disagree
        // in the file. An object with `visible` set and mode Hidden writes both item 11 and item
        // 12.
        const bool visible = a.visible && a.mode != ObjectMode::Hidden;
        if (!visible) items.push_back({11, [&] { w.writeBool(false); }});
        if (a.mode != ObjectMode::Normal) items.push_back({12, [&] { w.writeU8(static_cast<std::uint8_t>(a.mode)); }});
        if (a.colorSource != ColorSource::FromLayer)
            items.push_back({13, [&] { w.writeU8(static_cast<std::uint8_t>(a.colorSource)); }});
        if (a.plotColorSource != 0) items.push_back({14, [&] { w.writeU8(a.plotColorSource); }});
        if (a.plotWeightSource != 0) items.push_back({15, [&] { w.writeU8(a.plotWeightSource); }});
        if (a.materialSource != MaterialSource::FromLayer)
            items.push_back({16, [&] { w.writeU8(static_cast<std::uint8_t>(a.materialSource)); }});
        if (a.linetypeSource != 0) items.push_back({17, [&] { w.writeU8(a.linetypeSource); }});
        // Groups that were not written drop out and the rest keep their order. If none is left,
        // the item is omitted. The vector must stay alive until writeItems below, since the body
        // refers to it.
        std::vector<std::int32_t> groups;
        for (int g : a.groupIndices) {
            const int p = mapIndex(groupPos, g, -1);
            if (p >= 0) groups.push_back(p);
            else ++unmapped;
        }
        if (!groups.empty()) items.push_back({18, [&] { w.writeArray(std::span<const std::int32_t>(groups)); }});
        if (a.space != 0) items.push_back({19, [&] { w.writeU8(a.space); }});
        if (!a.viewportId.isNil()) items.push_back({20, [&] { w.writeUuid(a.viewportId); }});
        if (a.displayOrder != 0) items.push_back({22, [&] { w.writeI32(a.displayOrder); }});
        for (const RecordItem& it : a.otherItems) {
            // The length of the plain part in front of the chunks. Item 5 is chunks from its first
            // byte, and item 28 has one byte before them. For any other id the prefix is the whole
            // payload, which copies it without looking for chunks.
            const std::size_t prefix = it.itemId == 5 ? 0 : (it.itemId == 28 ? 1 : it.payload.size());
            const RecordItem* item = &it;
            items.push_back({it.itemId, [this, item, prefix] { writeCarried(item->payload, prefix); }});
        }
        writeItems(std::move(items));
        // A stored tail takes the place of the closing zero id and must come after the sorted
        // items, since nothing can be placed behind it.
        if (!a.unknownTail.empty() && canCarry(0))
            w.writeBytes(a.unknownTail);
        else
            w.writeU8(0);
        w.endChunk();

        const bool strings = !a.userStrings.empty();
        bool others = false;
        // Uses the same rule as canCarry to learn whether at least one item will be written, so
        // that no user data chunk is opened just to hold its end mark.
        for (const UserDataRecord& u : a.userData) others = others || u.fromArchive >= 50 || u.fromArchive == 0;
        if (strings || others) {
            w.beginChunk(tcode::kObjectRecordAttributesUserData);
            if (strings) writeUserStringItem(a.userStrings);
            writeUserDataItems(a.userData);
            w.writeShortChunk(tcode::kClassEnd, 0);
            w.endChunk();
        }
    }

    // Carried data whose layout the written version cannot read. SubD
    // records of version 6 files are read from version 6 files (and from
    // version 5 ones, where readers skip them cleanly) but not from files of
    // version 7 and later, whose SubD layout differs; the records of those
    // versions in a version 5 or 6 file stop readers at that object, losing
    // every object after it. Annotations of version 6 and later do the same
    // in a version 5 file.
    std::string unwritableReason(const ModelObject& o) const {
        // An empty text means the object may be written. Geometry that was decoded is not
        // OtherGeometry and is never refused here.
        const auto* other = dynamic_cast<const OtherGeometry*>(o.geometry.get());
        if (!other) return {};
        const int from = other->fromArchive;
        // Annotations changed layout (and classes) between versions 5 and 6.
        if (o.recordType == object_type::kAnnotation && from >= 60 && archive < 60)
            return "an annotation from a version " + std::to_string(from / 10) +
                   " file cannot be read from a version 5 file, so it was left out (write version 6 or later to "
                   "keep it)";
        // SubD data from 60 goes into 50 or 60 but not into 70 or 80; data from 70 goes into 70 or
        // 80 but not into 50 or 60. Dividing by ten gives the version shown to the user, 70
        // becoming 7.
        if (other->classId != fileClassId(FileClass::SubD)) return {};
        if (from == 60 && archive >= 70)
            return "SubD data from a version 6 file cannot be read from a version " + std::to_string(archive / 10) +
                   " file, so it was left out (write version 6 to keep it)";
        if (from >= 70 && archive < 70)
            return "SubD data from a version " + std::to_string(from / 10) + " file cannot be read from a version " +
                   std::to_string(archive / 10) + " file, so it was left out (write version 7 or 8 to keep it)";
        return {};
    }

    // Returns false, with a warning added, when the object is left out. References are counted
    // only after the geometry has succeeded, so a refused object adds nothing to `unmapped`. The
    // geometry pointer must not be null.
    bool writeObject(const ModelObject& o, std::size_t& unmapped) {
        if (const std::string why = unwritableReason(o); !why.empty()) {
            warn("object " + o.id().toString() + " was not written: " + why);
            return false;
        }
        // A geometry that cannot be written leaves no trace of its record.
        const ArchiveWriter::Mark start = w.mark();
        w.beginChunk(tcode::kObjectRecord);
        std::uint32_t type = o.recordType;
        // An object without a stored record type gets it from the class of its geometry. The type
        // stays 0 when that class is not known.
        if (type == 0) {
            const FileClassInfo* info = fileClassOf(*o.geometry);
            type = info ? info->objectType : 0;
        }
        w.writeShortChunk(tcode::kObjectRecordType, type);
        std::string error;
        // On success the geometry's class is still open, so that its user data can be added before
        // endClass. On failure the rollback also undoes the record chunk and type written above,
        // and no end calls may follow.
        if (!beginGeometryRecord(w, *o.geometry, error)) {
            w.rollback(start);
            warn("object " + o.id().toString() + " was not written: " + error);
            return false;
        }
        writeUserDataItems(o.geometryUserData);
        w.endClass();
        writeAttributes(o.attributes, unmapped);
        for (const RawChunk& c : o.extraChunks)
            if (canCarry(c.fromArchive)) writeRaw(c);
        w.writeShortChunk(tcode::kObjectRecordEnd, 0);
        w.endChunk();
        return true;
    }

    // One object record written on its own, to be put in the file later.
    struct ObjectPiece {
        std::vector<std::uint8_t> bytes;  // the whole record chunk; empty when not written
        std::vector<std::string> warnings;
        // Kept per record, like the warnings and flags, so that threads share no counter; the sums
        // are made afterwards on one thread.
        std::size_t unmapped = 0;
        bool droppedOld = false;
        bool droppedFamily = false;
    };

    void writeObjects() {
        w.beginChunk(tcode::kObjectTable);
        // Objects without geometry are not collected, since weightOf and writeObject both
        // dereference it. From here on positions refer to this list and not to model.objects().
        std::vector<const ModelObject*> objects;
        for (const auto& o : model.objects())
            if (o->geometry) objects.push_back(o.get());
        // Records are independent of where they land in the file: each is
        // made (and its buffers compressed) on its own thread, then they are
        // put in the file in the model's order, so the bytes never depend on
        // the number of threads.
        // The largest records are started first, so that none is left to
        // start last and hold up the file on its own.
        std::vector<ObjectPiece> pieces(objects.size());
        // A list of positions sorted by weight, with the objects left where they are. Weights 1,
        // 500 and 20 give the order 1, 2, 0. Equal weights keep the model's order.
        std::vector<std::size_t> byWeight(objects.size());
        std::vector<std::size_t> weights(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            byWeight[i] = i;
            weights[i] = weightOf(*objects[i]->geometry);
        }
        std::stable_sort(byWeight.begin(), byWeight.end(),
                         [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
        // byWeight holds each position once, so no two threads touch the same piece. The model and
        // the position maps are only read during the loop, and must stay that way.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, objects.size()), [&](const auto& range) {
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
                const std::size_t i = byWeight[k];
                ObjectPiece& piece = pieces[i];
                // The same archive version and toolkit as the main writer, so that the finished
                // bytes fit the file as they are.
                ArchiveWriter own(archive, w.toolkitVersion());
                // The sub-writer takes its own copies of the position maps, which are complete by
                // now, and sends warnings to the piece. Its flags start false and are read back
                // below.
                Writer sub{model, own, piece.warnings, archive, v5, layerPos, materialPos, groupPos, false, false};
                if (sub.writeObject(*objects[i], piece.unmapped)) {
                    piece.bytes = own.take();
                    // A writer starts with room for 4 KB; a small record
                    // (a point, a line) waits for the file in its own size,
                    // or a model of a few hundred thousand of them would
                    // hold a gigabyte of room until it is written.
                    if (piece.bytes.size() < (std::size_t(1) << 16) && piece.bytes.capacity() > piece.bytes.size() + 256)
                        piece.bytes.shrink_to_fit();
                }
                piece.droppedOld = sub.droppedOldChunks;
                piece.droppedFamily = sub.droppedFamilyChunks;
            }
        });
        // The type code and length at the front of each piece: 4 bytes and the width of a chunk
        // length, 12 in all when lengths take 8 bytes. A shorter piece holds no record and is
        // passed over.
        const std::size_t header = 4 + w.chunkValueWidth();
        std::size_t unmapped = 0;
        for (ObjectPiece& piece : pieces) {
            // Gathered in the model's order, not in the order the threads finished, so the list of
            // warnings is also the same on every run.
            for (std::string& text : piece.warnings) warn(std::move(text));
            unmapped += piece.unmapped;
            droppedOldChunks = droppedOldChunks || piece.droppedOld;
            droppedFamilyChunks = droppedFamilyChunks || piece.droppedFamily;
            // Each record reaches the file from where it was made.
            if (piece.bytes.size() >= header)
                w.writeRawChunkAside(tcode::kObjectRecord, std::move(piece.bytes), header);
            piece.bytes = {};
        }
        if (unmapped)
            warn(std::to_string(unmapped) +
                 " layer, material or group reference(s) named nothing in the model; written as the first layer or "
                 "none");
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // ------------------------------------------------------------ user tables

    void writeDocumentStrings() {
        // Unlike the standard tables, this one is left out altogether when there is nothing to put
        // in it.
        if (model.documentUserStrings.empty()) return;
        const Uuid& id = fileClassId(FileClass::DocumentUserStringList);
        w.beginChunk(tcode::kUserTable);
        w.beginChunk(tcode::kUserTableUuid);
        w.writeUuid(id);
        w.beginVersionedChunk(tcode::kUserTableRecordHeader, 1, 0);
        w.writeBool(false);
        w.writeI32(archive);
        w.writeU32(w.toolkitVersion());
        w.endChunk();
        w.endChunk();
        w.beginChunk(tcode::kUserRecord);
        w.beginClass(id);
        // The object itself holds a single byte of data. The strings travel as a user data item,
        // so they are written after endClassData and before endClass.
        w.writeU8(1);
        w.endClassData();
        writeUserStringItem(model.documentUserStrings);
        w.endClass();
        w.endChunk();
        w.writeShortChunk(tcode::kEndOfTable, 0);
        w.endChunk();
    }

    // ------------------------------------------------------------------ file

    bool isKnownTable(std::uint32_t code) const {
        // Codes that writeAll handles itself or that frame the file. A table written by its own
        // method but missing here would go out a second time if the model also kept a chunk with
        // its code.
        switch (code) {
            case tcode::kBitmapTable: case tcode::kTextureMappingTable: case tcode::kLinetypeTable:
            case tcode::kFontTable: case tcode::kDimStyleTable: case tcode::kLightTable:
            case tcode::kHatchPatternTable: case tcode::kHistoryRecordTable:
            case tcode::kPropertiesTable: case tcode::kSettingsTable: case tcode::kMaterialTable:
            case tcode::kLayerTable: case tcode::kGroupTable: case tcode::kInstanceDefinitionTable:
            case tcode::kObjectTable: case tcode::kUserTable: case tcode::kEndOfFile: case tcode::kCommentBlock:
                return true;
            default:
                return false;
        }
    }

    // The order is part of the format and also carries data: materials come before layers, which
    // look up materialPos, and layers, materials and groups all come before objects. Moving a
    // table up would turn valid references into missing ones.
    void writeAll() {
        writeHeader();
        writeProperties();
        writeSettings();
        writeKeptOrEmpty(tcode::kBitmapTable);
        writeKeptOrEmpty(tcode::kTextureMappingTable);
        writeCarriedRecords(tcode::kMaterialTable, tcode::kMaterialRecord, model.materials(), materialPos, "material");
        writeKeptOrEmpty(tcode::kLinetypeTable);
        writeLayers();
        writeCarriedRecords(tcode::kGroupTable, tcode::kGroupRecord, model.groups(), groupPos, "group");
        writeKeptOrEmpty(tcode::kFontTable, true);
        writeKeptOrEmpty(tcode::kDimStyleTable, true);
        writeKeptOrEmpty(tcode::kLightTable);
        writeKeptOrEmpty(tcode::kHatchPatternTable);
        writeDefinitions();
        writeObjects();
        writeKeptOrEmpty(tcode::kHistoryRecordTable);
        // Kept tables with codes not listed above go here, after the history and before the user
        // tables, in the order the model holds them.
        for (const RawChunk& c : model.keptTables)
            if (!isKnownTable(c.typecode) && canCarry(c.fromArchive)) writeRaw(c);
        writeDocumentStrings();
        for (const UserTable& t : model.userTables)
            if (canCarry(t.fromArchive)) w.writeRawChunk(tcode::kUserTable, t.chunk);
        w.beginChunk(tcode::kEndOfFile);
        // The length of the whole file: all bytes so far and the 8 this number itself takes. With
        // 1000 bytes before it, 1008 is written. Anything added after this chunk would make the
        // number wrong.
        w.writeU64(w.offset() + 8);
        w.endChunk();
        // Reported last because every table, and the object records merged from the threads, can
        // set these flags.
        if (droppedOldChunks) warn("data carried from a file older than version 5 was not written");
        if (droppedFamilyChunks)
            warn("settings carried from a file of the other version family (5 vs 6 to 8) were not written");
    }
};

}  // namespace

namespace {

// The writer holding the archive of `model`, or null with `error` set.
std::unique_ptr<ArchiveWriter> archiveOf(const Model3dm& model, std::string& error, int version,
                                         std::vector<std::string>* warnings) {
    try {
        // Gives 0 for a version that cannot be written, so bad input is answered before a writer
        // is made.
        const int archive = archiveVersionFor(version);
        if (archive == 0) {
            error = "unsupported 3dm version " + std::to_string(version) + ": give 5 to 8 (or 50, 60, 70, 80)";
            return nullptr;
        }
        // Objects a read left undecoded would be lost: the model is read
        // whole (readUnreadObjects) before it is written.
        if (hasUnreadObjects(model)) {
            error = "the model holds objects that were not read yet; it cannot be written";
            return nullptr;
        }
        const std::uint32_t toolkit = archive == 50 ? kWrittenToolkitVersionV5 : kWrittenToolkitVersion;
        auto w = std::make_unique<ArchiveWriter>(archive, toolkit);
        // Warnings are gathered here and handed on only after the whole model is written. When
        // writing throws, the caller's list is left as it was.
        std::vector<std::string> found;
        // Filled by position: the three empty braces are the layer, material and group maps, and
        // the two false values are the dropped-data flags.
        Writer writer{model, *w, found, archive, archive == 50, {}, {}, {}, false, false};
        writer.writeAll();
        if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
        return w;
    } catch (const std::bad_alloc&) {
        error = "out of memory while writing the file";
    } catch (const std::exception& e) {
        error = std::string("the file could not be written: ") + e.what();
    } catch (...) {
        error = "the file could not be written";
    }
    return nullptr;
}

}  // namespace

bool write3dm(const Model3dm& model, std::vector<std::uint8_t>& out, std::string& error, int version,
              std::vector<std::string>* warnings) {
    // `out` is assigned only after the archive is complete, so a model that cannot be written
    // leaves the caller's bytes unchanged.
    const std::unique_ptr<ArchiveWriter> w = archiveOf(model, error, version, warnings);
    if (!w) return false;
    try {
        out = w->take();
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory while writing the file";
    }
    return false;
}

bool write3dm(const Model3dm& model, const std::string& path, std::string& error, int version,
              std::vector<std::string>* warnings) {
    try {
        // The archive is finished in memory before the path is touched, so a model that is refused
        // does not disturb a file already there.
        const std::unique_ptr<ArchiveWriter> w = archiveOf(model, error, version, warnings);
        if (!w) return false;
        // Streamed: the records go to the file from where they were made.
        return writeFileReplacing(
            path,
            [&](FileSink& sink) {
                // Each piece goes straight to the sink, and the result of its write is handed back
                // to writeTo. `w` owns the pieces and lives until the file call has returned.
                return w->writeTo(
                    [&](std::span<const std::uint8_t> piece) { return sink.write(piece.data(), piece.size()); });
            },
            error);
    } catch (const std::bad_alloc&) {
        error = "out of memory while writing '" + path + "'";
    } catch (...) {
        error = "'" + path + "' could not be written";
    }
    return false;
}

}  // namespace gw
