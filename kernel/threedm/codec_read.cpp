// Reading a .3dm file into a Model3dm: the header, the properties and
// settings, the tables in file order, the user tables and the end mark.
// Geometry class data is decoded by geometry_io; everything the model does
// not interpret is kept as stored so that writing it again loses nothing.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include <sys/mman.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kernel/base/crash_guard.h"
#include "kernel/base/file_input.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

constexpr std::string_view kSignature = "3D Geometry File Format ";
constexpr std::size_t kSignatureScanLimit = std::size_t{32} << 20;

// The bytes of a whole file. Large files get memory mapped, their pages
// made present a piece at a time (populate) by the threads that read the
// pieces: faulting hundreds of thousands of fresh pages one by one costs
// more than the read that fills them. Huge pages are asked for first where
// the system gives them on request: a few hundred of them are made present
// in a fraction of the time.
class FileBuffer {
public:
    FileBuffer() = default;
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    ~FileBuffer() {
        if (mapped_) munmap(data_, size_);
        else delete[] data_;
    }
    bool allocate(std::size_t size) {
        size_ = std::max<std::size_t>(size, 1);
        if (size_ >= kPopulateFrom) {
            void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                madvise(p, size_, MADV_HUGEPAGE);
                data_ = static_cast<std::uint8_t*>(p);
                mapped_ = true;
                return true;
            }
        }
        data_ = new (std::nothrow) std::uint8_t[size_];
        return data_ != nullptr;
    }
    std::uint8_t* get() const { return data_; }
    // Makes the pages of [offset, offset + count) present, in one call, in
    // a mapped buffer; a kernel without the call leaves them to the read.
    void populate(std::size_t offset, std::size_t count) const {
#ifdef MADV_POPULATE_WRITE
        if (!mapped_ || count == 0) return;
        constexpr std::size_t kPage = 4096;
        const auto begin = reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(kPage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + count);
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
        (void)offset;
        (void)count;
#endif
    }

private:
    static constexpr std::size_t kPopulateFrom = std::size_t{16} << 20;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};
constexpr std::size_t kHeaderSize = 32;

// Reads `count` bytes of the file from `offset` into the same place in the
// buffer, in pieces of a few megabytes on all threads: a large file is
// copied out of the system's cache, and its fresh pages made present,
// several times faster so. False when a piece fails or falls short (the
// file shrank since it was opened).
bool readPieces(const InputFile& file, const FileBuffer& buffer, std::size_t offset, std::size_t count) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const std::size_t pieces = (count + kPiece - 1) / kPiece;
    std::atomic<bool> whole{true};
    const auto readPiece = [&](std::size_t k) {
        const std::size_t from = offset + k * kPiece;
        const std::size_t length = std::min(kPiece, offset + count - from);
        buffer.populate(from, length);
        std::size_t got = 0;
        std::string why;
        if (!file.readAt(buffer.get() + from, length, from, got, why) || got != length) whole = false;
    };
    if (pieces > 1)
        tbb::parallel_for(std::size_t(0), pieces, readPiece);
    else if (pieces == 1)
        readPiece(0);
    return whole;
}

// Object records read ahead together on one reader: [begin, end) of the
// table's records, `bytes` long in all.
struct RecordRun {
    std::size_t begin = 0, end = 0;
    std::uint64_t bytes = 0;
};

// The object table cut into runs for the threads, largest first (file
// order among equals): consecutive records up to kRunBytes together, and
// a larger record on its own. Runs of small records keep the cost of a
// reader per run low; a large record alone can go to a thread of its own.
constexpr std::uint64_t kRunBytes = std::uint64_t{64} << 10;

std::vector<RecordRun> recordRuns(const std::vector<ChunkHeader>& records) {
    std::vector<RecordRun> runs;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(records[k].value, 0));
        if (runs.empty() || runs.back().bytes + bytes > kRunBytes) runs.push_back({k, k, 0});
        runs.back().end = k + 1;
        runs.back().bytes += bytes;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RecordRun& a, const RecordRun& b) { return a.bytes > b.bytes; });
    return runs;
}

// Identity of the toolkit that wrote the data: new-format numbers have the
// top bit set; the V5-era ones are dates.
bool toolkitIsV6DefinitionLayout(int archive, std::uint32_t toolkit) {
    if (archive > 60) return true;
    if (archive < 60) return false;
    // Early version 6 writers used the version 5 block layout.
    return toolkit > 2348834153u;
}

std::string hexCode(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// What a decoded object record gives its object at `position` (counted
// from 1 in the objects table): its geometry, or the record carried with a
// warning; null with `skipReason` set when neither. Damage is the caller's
// to fail on (damagedText).
std::unique_ptr<Geometry> objectGeometry(GeometryReadResult& res, std::size_t position,
                                         std::vector<std::string>& warnings, std::string& skipReason) {
    if (res.geometry) return std::move(res.geometry);
    if (res.carried) {
        warnings.push_back("object " + std::to_string(position) + " is carried unread: " + res.error);
        return std::move(res.carried);
    }
    skipReason = res.error.empty() ? "its geometry could not be read" : res.error;
    return nullptr;
}

std::string damagedText(std::size_t position, const std::string& error) {
    return "object " + std::to_string(position) + " is damaged: " + error;
}

std::string skippedText(std::size_t position, const std::string& reason) {
    return "object " + std::to_string(position) + " was skipped: " + reason;
}

struct Reader {
    ArchiveReader& r;
    Model3dm& model;
    std::vector<std::string>& warnings;
    int archive = 0;
    const Read3dmOptions* options = nullptr;
    // The model as read so far, whose layers decide what is left unread
    // (readers of records ahead of their turn build nothing themselves).
    const Model3dm* readSoFar = nullptr;
    // Holds the bytes being read, for what is left unread to point into;
    // null when they are the caller's (what is left unread is copied).
    std::shared_ptr<const void> keeper;

    void warn(std::string text) { warnings.push_back(std::move(text)); }
    void flushArchiveWarnings() {
        for (auto& w : r.warnings()) warnings.push_back(std::move(w));
        r.warnings().clear();
    }

    RawChunk keepRaw() {
        RawChunk raw;
        ChunkHeader h;
        r.readRawChunk(h, &raw.data);
        raw.typecode = h.typecode;
        raw.value = h.isShort() ? h.value : 0;
        raw.fromArchive = archive;
        return raw;
    }

    // A sub-reader over bytes the main reader has already bounds-checked.
    ArchiveReader sub(std::span<const std::uint8_t> bytes, std::size_t dataOffset) {
        ArchiveReader s(bytes, archive, dataOffset);
        s.setToolkitVersion(r.toolkitVersion());
        s.setInflateBudget(r.inflateBudget());
        return s;
    }

    // ---------------------------------------------------------------- user data

    // Decodes a user-data item's header; the bytes stay whole in `chunk`.
    bool decodeUserData(const ArchiveReader::RawUserData& raw, UserDataRecord& out) {
        out = {};
        out.chunk = raw.data;
        out.fromArchive = archive;
        ArchiveReader s = sub(raw.data, raw.header.offset + 4 + r.chunkValueWidth());
        int major = 0, minor = 0;
        s.readPackedVersion(major, minor);
        if (!s.ok() || major != 2) return false;  // very old headerless items: carried undecoded
        if (!s.beginChunk(tcode::kClassUserDataHeader)) return false;
        s.readUuid(out.classId);
        s.readUuid(out.itemId);
        s.readI32(out.copyCount);
        s.readXform(out.xform);
        if (minor >= 1) s.readUuid(out.applicationId);
        if (minor >= 2) {
            s.readBool(out.savedAsGoo);
            s.readI32(out.archiveVersion);
            s.readU32(out.toolkitVersion);
        }
        s.endChunk();
        ChunkHeader payload;
        if (s.peekChunk(payload) && !payload.isShort() && payload.value >= 0) {
            out.payloadSize = static_cast<std::uint64_t>(payload.value) - (payload.hasCrc() ? 4 : 0);
        }
        return s.ok();
    }

    // The key/value pairs of a user-string item; false (with a warning) when
    // the payload does not decode, and the item is then carried as is.
    bool decodeUserStrings(const ArchiveReader::RawUserData& raw, UserStrings& out) {
        ArchiveReader s = sub(raw.data, raw.header.offset + 4 + r.chunkValueWidth());
        int major = 0, minor = 0;
        s.readPackedVersion(major, minor);
        s.skipChunk();  // header, decoded separately
        UserStrings strings;
        if (s.beginChunk(tcode::kAnonymousChunk) && s.beginVersionedChunk(tcode::kAnonymousChunk, major, minor)) {
            std::size_t count = 0;
            // Each pair is a chunk of at least a header and two empty strings.
            s.readCount(4 + s.chunkValueWidth() + 8 + 8, count, "user string");
            for (std::size_t i = 0; i < count && s.ok(); ++i) {
                int a = 0, b = 0;
                std::string key, value;
                if (!s.beginVersionedChunk(tcode::kAnonymousChunk, a, b)) break;
                s.readWideString(key);
                s.readWideString(value);
                s.endChunk();
                if (key != "$temp_object$") strings.set(key, value);
            }
            s.endChunk();
            s.endChunk();
        }
        for (auto& w : s.warnings()) warnings.push_back(std::move(w));
        if (!s.ok()) {
            warn("user strings could not be read (" + s.error() + "); the item is carried unread");
            return false;
        }
        for (const auto& [k, v] : strings.entries()) out.set(k, v);
        return true;
    }

    void takeUserData(std::vector<ArchiveReader::RawUserData>& items, std::vector<UserDataRecord>& out,
                      UserStrings* strings) {
        const Uuid stringsClass = fileClassId(FileClass::UserStringList);
        for (auto& raw : items) {
            UserDataRecord rec;
            const bool decoded = decodeUserData(raw, rec);
            if (decoded && strings && rec.classId == stringsClass && decodeUserStrings(raw, *strings)) continue;
            out.push_back(std::move(rec));
        }
    }

    // ------------------------------------------------------------- properties

    static void toFileTime(const int f[8], FileTime& t) {
        t.second = f[0];
        t.minute = f[1];
        t.hour = f[2];
        t.dayOfMonth = f[3];
        t.month = f[4];
        t.yearsSince1900 = f[5];
        t.dayOfWeek = f[6];
        t.dayOfYear = f[7];
    }

    bool readProperties() {
        if (!r.beginChunk(tcode::kPropertiesTable)) return false;
        ModelProperties& p = model.properties;
        bool sawVersion = false;
        ChunkHeader h;
        while (r.ok()) {
            if (!r.peekChunk(h)) {
                if (r.ok()) r.fail("the properties table ends without its end mark");
                break;
            }
            if (h.typecode == tcode::kEndOfTable) {
                r.beginChunk(h);
                r.endChunk();
                break;
            }
            int major = 0, minor = 0;
            if (h.typecode == tcode::kPropertiesToolkitVersion) {
                r.beginChunk(h);
                r.endChunk();
                model.toolkitVersion = static_cast<std::uint32_t>(h.value);
                r.setToolkitVersion(model.toolkitVersion);
                sawVersion = true;
            } else if (h.typecode == tcode::kPropertiesRevisionHistory) {
                r.beginChunk(h);
                r.readPackedVersion(major, minor);
                if (major == 1) {
                    int t[8] = {};
                    RevisionHistory& rh = p.revisionHistory;
                    std::int32_t count = 0;
                    r.readWideString(rh.createdBy);
                    r.readTime(t);
                    toFileTime(t, rh.created);
                    r.readWideString(rh.lastEditedBy);
                    r.readTime(t);
                    toFileTime(t, rh.lastEdited);
                    r.readI32(count);
                    rh.revisionCount = count;
                } else {
                    warn("revision history of version " + std::to_string(major) + " is not read");
                }
                r.endChunk();
            } else if (h.typecode == tcode::kPropertiesApplication) {
                r.beginChunk(h);
                r.readPackedVersion(major, minor);
                if (major == 1) {
                    r.readWideString(p.application.name);
                    r.readWideString(p.application.url);
                    r.readWideString(p.application.details);
                } else {
                    warn("application record of version " + std::to_string(major) + " is not read");
                }
                r.endChunk();
            } else {
                p.otherRecords.push_back(keepRaw());
            }
        }
        if (!sawVersion && r.ok()) {
            warn("the properties table has no toolkit version; the file is read as a current one");
            r.setToolkitVersion(archive >= 60 ? kWrittenToolkitVersion : kWrittenToolkitVersionV5);
        }
        return r.endChunk();
    }

    // --------------------------------------------------------------- settings

    bool readUnitsAndTolerances(ModelSettings& s) {
        r.beginChunk(tcode::kSettingsUnitsAndTolerances);
        std::int32_t layout = 0;
        std::uint32_t unit = 0;
        double absTol = 0, angleTol = 0, relTol = 0;
        r.readI32(layout);
        if (layout < 100) {
            warn("units record of layout " + std::to_string(layout) + " is not read; units left at their defaults");
            return r.endChunk();
        }
        r.readU32(unit);
        r.readDouble(absTol);
        r.readDouble(angleTol);
        r.readDouble(relTol);
        std::uint32_t mode = s.distanceDisplayMode, precision = s.distanceDisplayPrecision;
        if (layout >= 101) {
            r.readU32(mode);
            r.readU32(precision);
        }
        double mpu = 0;
        std::string custom;
        if (layout >= 102) {
            r.readDouble(mpu);
            r.readWideString(custom);
        }
        if (!r.ok()) return false;
        if (unit > static_cast<std::uint32_t>(LengthUnit::Parsecs)) {
            warn("unknown unit system " + std::to_string(unit) + "; the model is read without units");
            unit = 0;
        }
        s.units.unit = static_cast<LengthUnit>(unit);
        if (layout >= 102 && std::isfinite(mpu) && mpu > 0) s.units.metersPerUnit = mpu;
        else s.units.metersPerUnit = unitsScale(s.units.unit);
        s.units.customName = s.units.unit == LengthUnit::Custom ? custom : std::string();
        if (std::isfinite(absTol) && absTol > 0) s.absoluteTolerance = absTol;
        else warn("absolute tolerance is not a positive number; the default is used");
        if (std::isfinite(angleTol) && angleTol > 0) s.angleToleranceRadians = angleTol;
        else warn("angle tolerance is not a positive number; the default is used");
        if (std::isfinite(relTol) && relTol > 0) s.relativeTolerance = relTol;
        s.distanceDisplayMode = mode <= 2 ? mode : 0;
        s.distanceDisplayPrecision = precision <= 20 ? precision : 3;
        return r.endChunk();
    }

    static double unitsScale(LengthUnit u) {
        switch (u) {
            case LengthUnit::Microns: return 1e-6;
            case LengthUnit::Millimeters: return 1e-3;
            case LengthUnit::Centimeters: return 1e-2;
            case LengthUnit::Meters: return 1.0;
            case LengthUnit::Kilometers: return 1e3;
            case LengthUnit::Microinches: return 2.54e-8;
            case LengthUnit::Mils: return 2.54e-5;
            case LengthUnit::Inches: return 0.0254;
            case LengthUnit::Feet: return 0.3048;
            case LengthUnit::Miles: return 1609.344;
            case LengthUnit::Angstroms: return 1e-10;
            case LengthUnit::Nanometers: return 1e-9;
            case LengthUnit::Decimeters: return 0.1;
            case LengthUnit::Dekameters: return 10.0;
            case LengthUnit::Hectometers: return 100.0;
            case LengthUnit::Megameters: return 1e6;
            case LengthUnit::Gigameters: return 1e9;
            case LengthUnit::Yards: return 0.9144;
            case LengthUnit::PrinterPoints: return 0.0254 / 72.0;
            case LengthUnit::PrinterPicas: return 0.0254 / 6.0;
            case LengthUnit::NauticalMiles: return 1852.0;
            case LengthUnit::AstronomicalUnits: return 1.495978707e11;
            case LengthUnit::LightYears: return 9.4607304725808e15;
            case LengthUnit::Parsecs: return 3.08567758149137e16;
            default: return 1.0;
        }
    }

    bool readSettings() {
        if (!r.beginChunk(tcode::kSettingsTable)) return false;
        ModelSettings& s = model.settings;
        bool sawUnits = false;
        ChunkHeader h;
        while (r.ok()) {
            if (!r.peekChunk(h)) {
                if (r.ok()) r.fail("the settings table ends without its end mark");
                break;
            }
            if (h.typecode == tcode::kEndOfTable) {
                r.beginChunk(h);
                r.endChunk();
                break;
            }
            if (h.typecode == tcode::kSettingsUnitsAndTolerances && !sawUnits) {
                s.unitsRecordPosition = s.otherRecords.size();
                sawUnits = true;
                readUnitsAndTolerances(s);
            } else {
                s.otherRecords.push_back(keepRaw());
            }
        }
        return r.endChunk();
    }

    // --------------------------------------------------------------- records

    // Loops over a table's records: calls `record` for each chunk of
    // `recordCode`, skips anything else, stops at the end mark.
    template <class F>
    bool readTable(std::uint32_t tableCode, std::uint32_t recordCode, const char* what, F record) {
        if (!r.beginChunk(tableCode)) return false;
        ChunkHeader h;
        while (r.ok()) {
            if (!r.peekChunk(h)) {
                if (r.ok()) r.fail(std::string("the ") + what + " table ends without its end mark");
                break;
            }
            if (h.typecode == tcode::kEndOfTable) {
                r.beginChunk(h);
                r.endChunk();
                break;
            }
            if (h.typecode != recordCode) {
                warn("an unexpected chunk " + hexCode(h.typecode) + " in the " + what + " table was skipped");
                r.skipChunk();
                continue;
            }
            const std::size_t depth = r.depth();
            if (!record(h)) break;
            if (r.ok() && r.depth() != depth) return r.fail("internal: a record was left open");
        }
        flushArchiveWarnings();
        return r.endChunk();
    }

    // Enters a table record's class; false with a warning (record skipped)
    // when the class is not the expected one.
    bool enterRecordClass(const ChunkHeader& h, FileClass expected, const char* what) {
        r.beginChunk(h.typecode);
        Uuid cls;
        if (!r.beginClass(cls)) return false;
        if (cls != fileClassId(expected)) {
            warn(std::string("a ") + what + " record of class " + cls.toString() + " was skipped");
            r.endChunk();  // the class record
            r.endChunk();  // the table record
            return false;
        }
        return true;
    }

    // Bytes from here to the end of the innermost chunk's data, carried as
    // they are (they may hold nested chunks; see readRestUnparsed).
    std::vector<std::uint8_t> restOfChunk() {
        std::vector<std::uint8_t> out;
        r.readRestUnparsed(out);
        return out;
    }

    // --- layers

    void readLayerData(Layer& l) {
        int major = 0, minor = 0;
        r.readPackedVersion(major, minor);
        if (major != 1) {
            warn("layer record of version " + std::to_string(major) + " is read with default values");
            return;
        }
        std::int32_t mode = 0, index = 0, iges = -1, material = -1, obsolete = 0;
        std::int16_t s1 = 0, s2 = 0;
        double d1 = 0, d2 = 0;
        r.readI32(mode);
        r.readI32(index);
        r.readI32(iges);
        r.readI32(material);
        r.readI32(obsolete);
        r.readColor(l.color);
        r.readI16(s1);
        r.readI16(s2);
        r.readDouble(d1);
        r.readDouble(d2);
        r.readWideString(l.name);
        l.igesLevel = iges;
        l.materialIndex = material;
        l.visible = mode == 0;
        l.locked = mode == 2;
        if (minor >= 1) r.readBool(l.visible);
        if (minor >= 2) {
            std::int32_t lt = -1;
            r.readI32(lt);
            l.linetypeIndex = lt;
        }
        if (minor >= 3) {
            r.readColor(l.plotColor);
            r.readDouble(l.plotWeight);
            if (!std::isfinite(l.plotWeight)) l.plotWeight = 0;
        }
        if (minor >= 4) r.readBool(l.locked);
        if (minor >= 5) r.readUuid(l.id);
        if (minor >= 6) {
            r.readUuid(l.parentId);
            r.readBool(l.expanded);
        }
        if (minor >= 7) {
            ChunkHeader h;
            r.readRawChunk(h, &l.renderingAttributes);
            if (r.ok() && h.typecode != tcode::kAnonymousChunk) r.fail("layer rendering attributes are not a chunk");
        }
        if (minor >= 8) r.readUuid(l.displayMaterialId);
        if (minor == 9) r.skip(2);
        if (minor >= 10) readLayerItems(l);
        if (archive < 70 && l.color.alpha == 255 && !l.color.isUnset()) l.color.alpha = 0;
    }

    void readLayerItems(Layer& l) {
        while (r.ok() && r.remaining() > 0) {
            std::uint8_t id = 0;
            r.readU8(id);
            if (id == 0) return;
            RecordItem item{id, {}};
            std::size_t fixed = 0;
            switch (id) {
                case 30: fixed = 4; break;
                case 31: case 32: fixed = 8; break;
                case 34: case 36: fixed = 1; break;
                default: break;
            }
            if (fixed) {
                r.readBytes(fixed, item.payload);
            } else if (id == 28) {
                // clipping data: a bool, then a chunk (kept with its framing,
                // so the layer's CRC skips it as the writer's did)
                const std::size_t at = r.offset();
                std::uint8_t flag = 0;
                ChunkHeader h;
                r.readU8(flag);
                r.readRawChunk(h, nullptr);
                if (r.ok())
                    item.payload.assign(r.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                                        r.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset()));
            } else if (id == 33) {
                // a class record: kept with its framing
                ChunkHeader h;
                std::vector<std::uint8_t> data;
                const std::size_t at = r.offset();
                r.readRawChunk(h, &data);
                item.payload.assign(r.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                                    r.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset()));
            } else {
                // Unknown layout: keep the rest of the record as this item.
                item.payload = restOfChunk();
                l.otherItems.push_back(std::move(item));
                return;
            }
            l.otherItems.push_back(std::move(item));
        }
    }

    bool readLayerRecord(const ChunkHeader& h, std::size_t position) {
        if (!enterRecordClass(h, FileClass::Layer, "layer")) return r.ok();
        Layer l;
        std::vector<ArchiveReader::RawUserData> ud;
        if (r.beginClassData()) {
            readLayerData(l);
            r.endChunk();
        }
        r.endClass(&ud);
        r.endChunk();
        if (!r.ok()) return false;
        takeUserData(ud, l.userData, nullptr);
        const std::string name = l.name;
        const Uuid id = l.id;
        std::string why;
        Layer* added = model.addLayer(std::move(l), true, &why);
        if (!added) {
            warn("layer " + std::to_string(position) + " was dropped: " + why);
            return true;
        }
        if (added->name != name) warn("layer '" + name + "' was renamed '" + added->name + "'");
        if (added->id != id && !id.isNil()) warn("layer '" + added->name + "' was given a new id");
        return true;
    }

    // --- block definitions

    void readUnitSystemChunk(UnitSystem& u) {
        int major = 0, minor = 0;
        if (!r.beginVersionedChunk(tcode::kAnonymousChunk, major, minor)) return;
        std::uint32_t unit = 0;
        double mpu = 1.0;
        r.readU32(unit);
        r.readDouble(mpu);
        r.readWideString(u.customName);
        r.endChunk();
        u.unit = unit <= static_cast<std::uint32_t>(LengthUnit::Parsecs) ? static_cast<LengthUnit>(unit)
                                                                         : LengthUnit::None;
        u.metersPerUnit = std::isfinite(mpu) ? mpu : 1.0;
    }

    void readDefinitionV6(InstanceDefinition& d) {
        int major = 0, minor = 0;
        if (!r.beginVersionedChunk(tcode::kAnonymousChunk, major, minor)) return;
        int am = 0, an = 0;
        if (r.beginVersionedChunk(tcode::kModelAttributesChunk, am, an)) {
            for (int item = 1; item <= 5 && r.ok(); ++item) {
                std::uint8_t status = 0;
                r.readU8(status);
                if (status != 1) continue;
                switch (item) {
                    case 1: r.skip(12); break;
                    case 2: r.readUuid(d.id); break;
                    case 3: r.skip(4); break;
                    case 4: r.skip(4); break;
                    case 5: r.readWideString(d.name); break;
                }
            }
            r.endChunk();
        }
        std::uint32_t type = 0;
        r.readU32(type);
        d.type = type <= 3 ? static_cast<DefinitionType>(type) : DefinitionType::Unset;
        readUnitSystemChunk(d.units);
        r.readWideString(d.description);
        r.readWideString(d.url);
        r.readWideString(d.urlTag);
        r.readBoundingBox(d.box);
        bool hasMembers = false, linked = false;
        r.readBool(hasMembers);
        if (hasMembers) r.readArray(d.memberIds);
        r.readBool(linked);
        if (linked) {
            ChunkHeader h;
            r.readRawChunk(h, &d.linkedData);
        }
        r.endChunk();
    }

    void readDefinitionV5(InstanceDefinition& d) {
        int major = 0, minor = 0;
        r.readPackedVersion(major, minor);
        if (major != 1) {
            warn("block definition of version " + std::to_string(major) + " is read with default values");
            return;
        }
        r.readUuid(d.id);
        r.readArray(d.memberIds);
        r.readWideString(d.name);
        r.readWideString(d.description);
        r.readWideString(d.url);
        r.readWideString(d.urlTag);
        r.readBoundingBox(d.box);
        std::uint32_t indicator = 0;
        r.readU32(indicator);
        switch (indicator) {
            case 0: case 1: d.type = DefinitionType::Static; break;
            case 2: d.type = DefinitionType::LinkedAndEmbedded; break;
            case 3: d.type = DefinitionType::Linked; break;
            default: d.type = DefinitionType::Unset; break;
        }
        r.readWideString(d.linkedFilePath);
        if (minor >= 1) r.skip(48);
        if (minor >= 2) {
            std::uint32_t unit = 0;
            r.readU32(unit);
            if (unit <= static_cast<std::uint32_t>(LengthUnit::Parsecs)) d.units.unit = static_cast<LengthUnit>(unit);
        }
        if (minor >= 3) {
            double mpu = 1.0;
            bool relative = false;
            r.readDouble(mpu);
            r.readBool(relative);
            if (std::isfinite(mpu) && mpu > 0) d.units.metersPerUnit = mpu;
        }
        if (minor >= 4) readUnitSystemChunk(d.units);
    }

    bool readDefinitionRecord(const ChunkHeader& h, std::size_t position) {
        if (!enterRecordClass(h, FileClass::InstanceDefinition, "block definition")) return r.ok();
        InstanceDefinition d;
        d.box = BoundingBox();
        std::vector<ArchiveReader::RawUserData> ud;
        if (r.beginClassData()) {
            if (toolkitIsV6DefinitionLayout(archive, r.toolkitVersion())) readDefinitionV6(d);
            else readDefinitionV5(d);
            r.endChunk();
        }
        r.endClass(&ud);
        r.endChunk();
        if (!r.ok()) return false;
        takeUserData(ud, d.userData, nullptr);
        const std::string name = d.name;
        std::string why;
        InstanceDefinition* added = model.addInstanceDefinition(std::move(d), true, &why);
        if (!added) {
            warn("block definition " + std::to_string(position) + " was dropped: " + why);
            return true;
        }
        if (added->name != name) warn("block definition '" + name + "' was renamed '" + added->name + "'");
        return true;
    }

    // --- materials and groups: carried

    template <class T>
    bool readCarriedRecord(const ChunkHeader& h, T& item) {
        ChunkHeader got;
        r.readRawChunk(got, &item.record);
        item.fromArchive = archive;
        (void)h;
        return r.ok();
    }

    // --- objects

    void readAttributeItems(ObjectAttributes& a) {
        while (r.ok() && r.remaining() > 0) {
            const std::size_t itemStart = r.offset();
            std::uint8_t id = 0;
            r.readU8(id);
            if (id == 0) return;
            std::uint8_t u8 = 0;
            std::int32_t i32 = 0;
            auto keep = [&](std::size_t fixed) {
                RecordItem item{id, {}};
                r.readBytes(fixed, item.payload);
                a.otherItems.push_back(std::move(item));
            };
            auto keepChunkItem = [&](std::size_t prefix) {
                RecordItem item{id, {}};
                const std::size_t at = r.offset();
                r.skip(prefix);
                r.skipChunk();
                if (r.ok())
                    item.payload.assign(r.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                                        r.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset()));
                a.otherItems.push_back(std::move(item));
            };
            switch (id) {
                case 1: r.readWideString(a.name); break;
                case 2: r.readWideString(a.url); break;
                case 3: r.readI32(i32); a.linetypeIndex = i32; break;
                case 4: r.readI32(i32); a.materialIndex = i32; break;
                case 5: keepChunkItem(0); break;
                case 6: r.readColor(a.color); break;
                case 7: r.readColor(a.plotColor); break;
                case 8:
                    r.readDouble(a.plotWeight);
                    if (!std::isfinite(a.plotWeight)) a.plotWeight = 0;
                    break;
                case 9: r.readU8(a.decoration); break;
                case 10: r.readI32(i32); a.wireDensity = i32; break;
                case 11: r.readBool(a.visible); break;
                case 12:
                    r.readU8(u8);
                    a.mode = u8 <= 3 ? static_cast<ObjectMode>(u8) : ObjectMode::Normal;
                    break;
                case 13:
                    r.readU8(u8);
                    a.colorSource = u8 <= 3 ? static_cast<ColorSource>(u8) : ColorSource::FromLayer;
                    break;
                case 14: r.readU8(a.plotColorSource); break;
                case 15: r.readU8(a.plotWeightSource); break;
                case 16:
                    r.readU8(u8);
                    a.materialSource = u8 <= 2 ? static_cast<MaterialSource>(u8) : MaterialSource::FromLayer;
                    break;
                case 17: r.readU8(a.linetypeSource); break;
                case 18: {
                    std::vector<std::int32_t> groups;
                    r.readArray(groups);
                    a.groupIndices.assign(groups.begin(), groups.end());
                    break;
                }
                case 19: r.readU8(a.space); break;
                case 20: r.readUuid(a.viewportId); break;
                case 21: {
                    RecordItem item{id, {}};
                    const std::size_t at = r.offset();
                    std::size_t n = 0;
                    r.readCount(32, n, "display material");
                    r.skip(n * 32);
                    if (r.ok())
                        item.payload.assign(r.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                                            r.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset()));
                    a.otherItems.push_back(std::move(item));
                    break;
                }
                case 22: r.readI32(i32); a.displayOrder = i32; break;
                case 23: case 24: case 25: case 26: case 27: case 29: case 35: case 37: case 40: case 41:
                    keep(1);
                    break;
                case 28: keepChunkItem(1); break;
                case 30: keep(4); break;
                case 31: case 32: case 33: keep(8); break;
                case 34: keep(4); break;
                case 36: keep(128); break;
                default: {
                    // A newer item (or one whose layout varies): the rest of
                    // the record, from its id on, goes back out unchanged.
                    a.unknownTail.assign(r.bytes().begin() + static_cast<std::ptrdiff_t>(itemStart),
                                         r.bytes().begin() + static_cast<std::ptrdiff_t>(itemStart + 1 + r.remaining()));
                    r.skip(r.remaining());
                    return;
                }
            }
        }
    }

    bool readAttributes(ObjectAttributes& a) {
        int major = 0, minor = 0;
        r.readPackedVersion(major, minor);
        if (!r.ok()) return false;
        if (major != 2) {
            warn("object attributes of version " + std::to_string(major) + "." + std::to_string(minor) +
                 " are not read; the object gets default attributes");
            return true;
        }
        std::int32_t layer = 0;
        r.readUuid(a.id);
        r.readI32(layer);
        a.layerIndex = layer;
        readAttributeItems(a);
        return r.ok();
    }

    // Reads one object record into `obj`, leaving the model alone; false
    // when the file fails here. `skipReason` says why a record that is read
    // gives no object.
    bool parseObjectRecord(const ChunkHeader& h, std::size_t position, ModelObject& obj, std::string& skipReason) {
        r.beginChunk(h.typecode);
        ChunkHeader sub;
        bool sawClass = false;
        while (r.ok() && r.peekChunk(sub)) {
            if (sub.typecode == tcode::kObjectRecordEnd) {
                r.beginChunk(sub);
                r.endChunk();
                break;
            }
            if (sub.typecode == tcode::kObjectRecordType) {
                r.beginChunk(sub);
                r.endChunk();
                obj.recordType = static_cast<std::uint32_t>(sub.value);
            } else if (sub.typecode == tcode::kClass && !sawClass) {
                sawClass = true;
                Uuid cls;
                if (!r.beginClass(cls)) return false;
                std::vector<ArchiveReader::RawUserData> ud;
                if (cls.isNil()) {
                    skipReason = "it holds no geometry";
                } else if (leftUnread(cls, h, position, obj)) {
                    if (!r.ok()) return false;
                } else {
                    GeometryReadResult res = readGeometryClassData(r, cls);
                    if (!r.ok()) return false;
                    if (res.damaged) return r.failAt(damagedText(position, res.error), h.offset);
                    obj.geometry = objectGeometry(res, position, warnings, skipReason);
                }
                r.endClass(&ud);
                if (!r.ok()) return false;
                takeUserData(ud, obj.geometryUserData, nullptr);
            } else if (sub.typecode == tcode::kObjectRecordAttributes) {
                r.beginChunk(sub);
                readAttributes(obj.attributes);
                r.endChunk();
            } else if (sub.typecode == tcode::kObjectRecordAttributesUserData) {
                r.beginChunk(sub);
                std::vector<ArchiveReader::RawUserData> ud;
                ChunkHeader item;
                while (r.ok() && r.peekChunk(item)) {
                    if (item.typecode == tcode::kClassUserData) {
                        ArchiveReader::RawUserData raw;
                        r.readRawChunk(raw.header, &raw.data);
                        ud.push_back(std::move(raw));
                    } else {
                        r.skipChunk();  // the end mark, or a future item
                    }
                }
                r.endChunk();
                takeUserData(ud, obj.attributes.userData, &obj.attributes.userStrings);
            } else {
                obj.extraChunks.push_back(keepRaw());
            }
        }
        if (!r.ok()) return false;
        r.endChunk();
        if (!r.ok()) return false;
        flushArchiveWarnings();
        return true;
    }

    // The attributes of the object record being read, read ahead on a copy
    // of the reader standing inside its class record; default ones when the
    // record has none or they do not read.
    ObjectAttributes attributesAhead() {
        ArchiveReader scan = r;
        ObjectAttributes a;
        if (!scan.endChunk()) return a;  // the rest of the class record, unread
        std::vector<std::string> ignored;
        Reader peek{scan, model, ignored, archive};
        ChunkHeader sub;
        while (scan.ok() && scan.peekChunk(sub) && sub.typecode != tcode::kObjectRecordEnd) {
            if (sub.typecode != tcode::kObjectRecordAttributes) {
                scan.skipChunk();
                continue;
            }
            scan.beginChunk(sub);
            if (!peek.readAttributes(a)) a = ObjectAttributes();
            break;
        }
        return a;
    }

    // When the caller asked to leave this record's mesh unread: keeps its
    // class data chunk as stored in `obj` and moves past it. The reader
    // stands inside the class record, after its id.
    bool leftUnread(const Uuid& cls, const ChunkHeader& record, std::size_t position, ModelObject& obj) {
        if (!options || !options->leaveMeshUnread || cls != fileClassId(FileClass::Mesh)) return false;
        ChunkHeader data;
        if (!r.peekChunk(data) || data.typecode != tcode::kClassData) return false;  // read in full, and refused there
        if (!options->leaveMeshUnread(readSoFar ? *readSoFar : model, attributesAhead())) return false;
        const std::size_t at = r.offset();
        if (!r.skipChunk()) return true;
        auto unread = std::make_unique<UnreadGeometry>();
        unread->classId = cls;
        const auto whole = r.bytes().subspan(at, r.offset() - at);
        if (keeper) {
            unread->keeper = keeper;
            unread->classData = whole;
        } else {
            auto copy = std::make_shared<const std::vector<std::uint8_t>>(whole.begin(), whole.end());
            unread->classData = *copy;
            unread->keeper = std::move(copy);
        }
        unread->archiveVersion = archive;
        unread->toolkitVersion = r.toolkitVersion();
        const std::size_t base = r.fileOffset() - r.offset();
        unread->dataOffset = base + at;
        unread->recordOffset = base + record.offset;
        unread->position = position;
        unread->storedBox = storedMeshBox(whole);
        obj.geometry = std::move(unread);
        return true;
    }

    // The float vertex box near the start of a mesh record's class data, as
    // stored; empty when the record is not of the usual layout or the box
    // is not one.
    BoundingBox storedMeshBox(std::span<const std::uint8_t> whole) const {
        const std::size_t header = 4 + r.chunkValueWidth();
        const std::size_t boxAt = header + 1 + 4 + 4 + 8 * 8 + 2 * 8;
        if (whole.size() < boxAt + 6 * 4 || (whole[header] >> 4) != 3) return BoundingBox();
        float f[6];
        std::memcpy(f, whole.data() + boxAt, sizeof f);
        for (float v : f)
            if (!std::isfinite(v)) return BoundingBox();
        if (f[0] > f[3] || f[1] > f[4] || f[2] > f[5]) return BoundingBox();
        return BoundingBox(Point3(f[0], f[1], f[2]), Point3(f[3], f[4], f[5]));
    }

    // Puts an object record's object into the model, or says why there is none.
    void addReadObject(ModelObject obj, const std::string& skipReason, std::size_t position) {
        if (!obj.geometry) {
            warn(skippedText(position, skipReason.empty() ? std::string("it has no geometry record") : skipReason));
            return;
        }
        const Uuid id = obj.attributes.id;
        std::string why;
        ModelObject* added = model.addObject(std::move(obj), true, &why);
        if (!added) {
            warn("object " + std::to_string(position) + " was dropped: " + why);
        } else if (added->id() != id && !id.isNil()) {
            warn("object " + std::to_string(position) + " was given a new id (" + id.toString() + " was taken)");
        }
    }

    bool readObjectRecord(const ChunkHeader& h, std::size_t position) {
        ModelObject obj;
        std::string skipReason;
        if (!parseObjectRecord(h, position, obj, skipReason)) return false;
        addReadObject(std::move(obj), skipReason, position);
        return true;
    }

    // An object record read ahead of its turn, on its own reader: what
    // reading it in turn would add and warn about.
    struct ObjectAhead {
        std::size_t offset = 0;      // of the record's header
        bool read = false;           // read to its end without failing
        std::uint64_t inflated = 0;  // what its compressed buffers took from the budget
        ModelObject obj;
        std::string skipReason;
        std::vector<std::string> warnings;
    };

    // Reads the object table's records on all threads, each on a reader of
    // its own over the same bytes, so that the table can then be walked in
    // file order taking each record's result (takeObjectRecord). Nothing
    // here touches the model, the warnings or the main reader. Each record
    // gets the whole budget left as its own; whether the records fit in it
    // together is settled in file order as they are taken.
    std::vector<ObjectAhead> readObjectsAhead(std::size_t firstPosition) {
        std::vector<ChunkHeader> records;
        ArchiveReader scan = r;
        if (scan.beginChunk(tcode::kObjectTable)) {
            ChunkHeader h;
            while (scan.ok() && scan.peekChunk(h) && h.typecode != tcode::kEndOfTable) {
                if (!scan.skipChunk()) break;
                if (h.typecode == tcode::kObjectRecord) records.push_back(h);
            }
        }
        // With one thread there is nothing to gain: the records are read in turn.
        if (records.size() < 2 || tbb::this_task_arena::max_concurrency() < 2) return {};
        const std::shared_ptr<InflateBudget>& shared = r.inflateBudget();
        const std::uint64_t left = shared ? shared->total - std::min(shared->used, shared->total) : 0;
        const std::size_t base = r.fileOffset() - r.offset();
        std::vector<ObjectAhead> ahead(records.size());
        const auto readRun = [&](const RecordRun& run) {
            Model3dm untouched;
            std::shared_ptr<InflateBudget> budget;
            if (shared) budget = std::make_shared<InflateBudget>();
            // One reader walks the run's records in file order; it is
            // made afresh only after a record it failed on.
            const auto freshReader = [&] {
                ArchiveReader fresh(r.bytes(), archive, base);
                fresh.setToolkitVersion(r.toolkitVersion());
                if (budget) fresh.setInflateBudget(budget);
                return fresh;
            };
            ArchiveReader own = freshReader();
            std::size_t k = run.begin;
            // A throw or a fault leaves the record it met, and the rest of
            // the run, unread: they are read again in turn, and go wrong
            // there as they would have.
            try {
                runCrashGuarded([&] {
                    for (; k != run.end; ++k) {
                        ObjectAhead& a = ahead[k];
                        a.offset = records[k].offset;
                        if (!own.ok() || own.depth() != 0 || own.offset() > a.offset) own = freshReader();
                        own.warnings().clear();
                        if (budget) {
                            budget->total = left;
                            budget->used = 0;
                        }
                        own.skip(a.offset - own.offset());
                        Reader reader{own, untouched, a.warnings, archive, options, &model, keeper};
                        a.read = own.ok() &&
                                 reader.parseObjectRecord(records[k], firstPosition + k, a.obj, a.skipReason) &&
                                 own.ok();
                        if (budget) a.inflated = budget->used;
                    }
                });
            } catch (...) {
            }
        };
        // Every thread takes the next run until none is left, the largest
        // runs first: a large record is not left to start last, nor read
        // after other large ones on one thread while the rest wait. A run
        // is read in isolation, so that a thread waiting inside it (on a
        // large mesh's arrays) finishes it before taking another run.
        const std::vector<RecordRun> runs = recordRuns(records);
        std::atomic<std::size_t> next{0};
        const int lanes = static_cast<int>(std::min<std::size_t>(
            runs.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())));
        tbb::parallel_for(
            0, lanes,
            [&](int) {
                for (std::size_t i; (i = next.fetch_add(1)) < runs.size();)
                    tbb::this_task_arena::isolate([&] { readRun(runs[i]); });
            },
            tbb::simple_partitioner());
        return ahead;
    }

    // The record at `h`, taken from what was read ahead when that read
    // went through and fits in the budget, else read now: a record that
    // fails is always read again here, so the failure and its message are
    // exactly those of reading the file in order.
    bool takeObjectRecord(const ChunkHeader& h, std::size_t position, std::vector<ObjectAhead>& ahead,
                          std::size_t& next) {
        while (next < ahead.size() && ahead[next].offset < h.offset) ++next;
        if (next < ahead.size() && ahead[next].offset == h.offset && ahead[next].read) {
            ObjectAhead& a = ahead[next++];
            InflateBudget* budget = r.inflateBudget().get();
            if (!budget || a.inflated <= budget->total - std::min(budget->used, budget->total)) {
                if (!r.skipChunk()) return false;
                if (budget) budget->used += a.inflated;
                for (std::string& w : a.warnings) warnings.push_back(std::move(w));
                addReadObject(std::move(a.obj), a.skipReason, position);
                return true;
            }
        }
        return readObjectRecord(h, position);
    }

    // ------------------------------------------------------------ user tables

    bool readUserTable() {
        ChunkHeader h;
        UserTable table;
        const std::size_t dataOffset = r.offset() + 4 + r.chunkValueWidth();
        r.readRawChunk(h, &table.chunk);
        if (!r.ok()) return false;
        table.fromArchive = archive;
        ArchiveReader s = sub(table.chunk, dataOffset);
        if (s.beginChunk(tcode::kUserTableUuid)) {
            s.readUuid(table.pluginId);
            ChunkHeader hh;
            if (s.peekChunk(hh) && hh.typecode == tcode::kUserTableRecordHeader) {
                int major = 0, minor = 0;
                if (s.beginVersionedChunk(tcode::kUserTableRecordHeader, major, minor)) {
                    table.hasHeader = true;
                    s.readBool(table.savedAsGoo);
                    s.readI32(table.archiveVersion);
                    s.readU32(table.toolkitVersion);
                    s.endChunk();
                }
            }
            s.endChunk();
        }
        if (!s.ok()) return r.failAt("user table: " + s.error(), h.offset);
        ChunkHeader rec;
        if (s.peekChunk(rec) && rec.typecode == tcode::kUserRecord) {
            table.dataSize = static_cast<std::uint64_t>(rec.value);
            if (table.pluginId == fileClassId(FileClass::DocumentUserStringList)) {
                s.beginChunk(rec);
                Uuid cls;
                std::vector<ArchiveReader::RawUserData> ud;
                if (s.beginClass(cls)) {
                    if (s.beginClassData()) s.endChunk();
                    s.endClass(&ud);
                }
                s.endChunk();
                if (!s.ok()) return r.failAt("document user strings: " + s.error(), h.offset);
                std::vector<UserDataRecord> others;
                takeUserData(ud, others, &model.documentUserStrings);
                if (!others.empty()) warn("document user data other than user strings was not kept");
                return true;
            }
        }
        model.userTables.push_back(std::move(table));
        return true;
    }

    // ------------------------------------------------------------------ file

    bool readAll(std::size_t fileSize) {
        // The comment block comes first; its text is kept for reports.
        bool sawProperties = false, sawSettings = false;
        std::size_t layerPos = 0, defPos = 0, objPos = 0;
        ChunkHeader h;
        while (r.ok()) {
            if (!r.peekChunk(h)) {
                if (r.ok()) r.fail("the file ends without its end-of-file chunk");
                return false;
            }
            switch (h.typecode) {
                case tcode::kCommentBlock: {
                    std::vector<std::uint8_t> data;
                    r.readRawChunk(h, &data);
                    while (!data.empty() && (data.back() == 0 || data.back() == 0x1A)) data.pop_back();
                    model.startComment.assign(data.begin(), data.end());
                    break;
                }
                case tcode::kPropertiesTable:
                    if (sawProperties) { r.skipChunk(); break; }
                    sawProperties = true;
                    readProperties();
                    break;
                case tcode::kSettingsTable:
                    if (sawSettings) { r.skipChunk(); break; }
                    sawSettings = true;
                    readSettings();
                    break;
                case tcode::kLayerTable:
                    readTable(tcode::kLayerTable, tcode::kLayerRecord, "layer",
                              [&](const ChunkHeader& rh) { return readLayerRecord(rh, layerPos++); });
                    break;
                case tcode::kInstanceDefinitionTable:
                    readTable(tcode::kInstanceDefinitionTable, tcode::kInstanceDefinitionRecord, "block definition",
                              [&](const ChunkHeader& rh) { return readDefinitionRecord(rh, defPos++); });
                    break;
                case tcode::kObjectTable: {
                    std::vector<ObjectAhead> ahead = readObjectsAhead(objPos);
                    std::size_t next = 0;
                    readTable(tcode::kObjectTable, tcode::kObjectRecord, "object", [&](const ChunkHeader& rh) {
                        return takeObjectRecord(rh, objPos++, ahead, next);
                    });
                    break;
                }
                case tcode::kMaterialTable:
                    readTable(tcode::kMaterialTable, tcode::kMaterialRecord, "material", [&](const ChunkHeader& rh) {
                        Material m;
                        if (!readCarriedRecord(rh, m)) return false;
                        model.addMaterial(std::move(m), true);
                        return true;
                    });
                    break;
                case tcode::kGroupTable:
                    readTable(tcode::kGroupTable, tcode::kGroupRecord, "group", [&](const ChunkHeader& rh) {
                        Group g;
                        if (!readCarriedRecord(rh, g)) return false;
                        model.addGroup(std::move(g), true);
                        return true;
                    });
                    break;
                case tcode::kUserTable:
                    readUserTable();
                    break;
                case tcode::kEndOfFile: {
                    r.beginChunk(h);
                    std::uint64_t size = 0;
                    if (r.chunkValueWidth() == 8) {
                        r.readU64(size);
                    } else {
                        std::uint32_t s32 = 0;
                        r.readU32(s32);
                        size = s32;
                    }
                    r.endChunk();
                    if (!r.ok()) return false;
                    if (size != r.offset()) {
                        warn("the end-of-file chunk gives a size of " + std::to_string(size) + " bytes, the file has " +
                             std::to_string(r.offset()));
                    }
                    (void)fileSize;
                    return true;
                }
                default:
                    if (h.isShort()) {
                        // a stray end mark or short chunk at the top: nothing to keep
                        r.skipChunk();
                    } else {
                        model.keptTables.push_back(keepRaw());
                    }
                    break;
            }
        }
        return false;
    }
};

// Finds the signature at the start or, for files embedded after other
// data, within the first 32 MiB.
std::size_t findSignature(std::span<const std::uint8_t> bytes) {
    const std::size_t limit = std::min(bytes.size(), kSignatureScanLimit + kSignature.size());
    if (limit < kSignature.size()) return std::string_view::npos;
    const std::string_view hay(reinterpret_cast<const char*>(bytes.data()), limit);
    return hay.find(kSignature);
}

void resolveInstanceBoxes(Model3dm& model) {
    std::unordered_map<Uuid, BoundingBox, UuidHash> known;
    for (const auto& o : model.objects())
        if (auto* ref = dynamic_cast<InstanceRef*>(o->geometry.get()))
            ref->definitionBox = model.definitionBox(ref->definition, known);
}

bool readBytesInto(std::span<const std::uint8_t> bytes, Model3dm& model, std::string& error,
                   std::vector<std::string>* warnings, const Read3dmOptions& options,
                   const std::shared_ptr<const void>& keeper) {
    const std::size_t sig = findSignature(bytes);
    if (sig == std::string_view::npos) {
        error = "not a .3dm file: the '3D Geometry File Format ' signature was not found";
        return false;
    }
    if (bytes.size() - sig < kHeaderSize) {
        error = "the file ends inside its 32-byte header";
        return false;
    }
    // Version digits: leading blanks, then decimal digits only.
    const auto* digits = bytes.data() + sig + kSignature.size();
    std::size_t i = 0;
    while (i < 8 && digits[i] == ' ') ++i;
    if (i == 8) {
        error = "the file header has no archive version";
        return false;
    }
    long version = 0;
    for (; i < 8; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            error = "the file header's archive version is not a number";
            return false;
        }
        version = version * 10 + (digits[i] - '0');
    }
    if (version >= 1 && version < 50) {
        error = "this file is a version " + std::to_string(version) +
                " .3dm file; files older than version 5 are not read";
        return false;
    }
    if (version < 50 || version > 80 || version % 10 != 0) {
        error = "unsupported 3dm archive version " + std::to_string(version);
        return false;
    }

    Model3dm built;
    built.archiveVersion = static_cast<int>(version);
    std::vector<std::string> found;
    ArchiveReader r(bytes.subspan(sig), static_cast<int>(version), sig);
    auto budget = std::make_shared<InflateBudget>();
    budget->total = InflateBudget::forFile(bytes.size());
    r.setInflateBudget(budget);
    r.skip(kHeaderSize);
    Reader reader{r, built, found, static_cast<int>(version), &options, &built, keeper};
    const bool good = reader.readAll(bytes.size() - sig) && r.ok();
    reader.flushArchiveWarnings();
    if (!good) {
        error = r.error().empty() ? std::string("the file could not be read") : r.error();
        return false;
    }
    resolveInstanceBoxes(built);
    // What is left unread takes, when it is read, from what the file may
    // still inflate to.
    for (const auto& o : built.objects())
        if (auto* unread = dynamic_cast<UnreadGeometry*>(o->geometry.get())) unread->budget = budget;
    std::size_t strays = 0;
    for (const auto& o : built.objects())
        if (!built.layer(o->attributes.layerIndex)) ++strays;
    if (strays > 0) {
        found.push_back(std::to_string(strays) + " object(s) name a layer the file does not have; their layer "
                        "index is kept as stored");
    }
    model = std::move(built);
    if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
    return true;
}

}  // namespace

// As read3dm of bytes; `keeper`, when given, holds the bytes, and what is
// left unread points into them instead of taking a copy.
bool readKept(std::span<const std::uint8_t> bytes, Model3dm& model, std::string& error,
              std::vector<std::string>* warnings, const Read3dmOptions& options,
              const std::shared_ptr<const void>& keeper) {
    try {
        if (bytes.size() > options.maxBytes) {
            error = "the file is " + std::to_string(bytes.size()) + " bytes, more than the " +
                    std::to_string(options.maxBytes) + " allowed";
            return false;
        }
        return readBytesInto(bytes, model, error, warnings, options, keeper);
    } catch (const std::bad_alloc&) {
        error = "out of memory while reading the file";
    } catch (const std::exception& e) {
        error = std::string("the file could not be read: ") + e.what();
    } catch (...) {
        error = "the file could not be read";
    }
    return false;
}

bool read3dm(std::span<const std::uint8_t> bytes, Model3dm& model, std::string& error,
             std::vector<std::string>* warnings, const Read3dmOptions& options) {
    return readKept(bytes, model, error, warnings, options, nullptr);
}

bool read3dm(const std::string& path, Model3dm& model, std::string& error, std::vector<std::string>* warnings,
             const Read3dmOptions& options) {
    try {
        // Only a regular file is read: a FIFO would block here and a
        // device would never end.
        InputFile file;
        std::string why;
        if (!file.open(path, options.maxBytes, why)) {
            error = file.tooLarge() ? "'" + path + "' is larger than the " + std::to_string(options.maxBytes) +
                                          " bytes allowed"
                                    : "cannot open '" + path + "': " + why;
            return false;
        }
        // The whole file is read once into a buffer of its size, left
        // uninitialised: zero-filling hundreds of megabytes before reading
        // over them costs as much as the read itself.
        // Shared: what is left unread keeps pointing into it.
        const auto kept = std::make_shared<FileBuffer>();
        FileBuffer& buffer = *kept;
        const std::size_t size = static_cast<std::size_t>(file.size());
        // The signature sits within the first bytes: a file of gigabytes
        // that is not a .3dm is refused without being read.
        const std::size_t head = std::min(size, kSignatureScanLimit + kSignature.size());
        if (!buffer.allocate(size)) throw std::bad_alloc();
        // A file that shrinks while it is read is not read at all.
        bool failed = !readPieces(file, buffer, 0, head);
        if (!failed && findSignature(std::span<const std::uint8_t>(buffer.get(), head)) == std::string_view::npos) {
            error = "'" + path + "': not a .3dm file: the '3D Geometry File Format ' signature was not found";
            return false;
        }
        if (!failed && size > head) failed = !readPieces(file, buffer, head, size - head);
        if (failed) {
            error = "cannot read '" + path + "'";
            return false;
        }
        const bool leaving = static_cast<bool>(options.leaveMeshUnread);
        if (!readKept(std::span<const std::uint8_t>(buffer.get(), size), model, error, warnings, options,
                      leaving ? std::shared_ptr<const void>(kept) : nullptr)) {
            error = "'" + path + "': " + error;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory while reading '" + path + "'";
    } catch (...) {
        error = "'" + path + "' could not be read";
    }
    return false;
}

bool hasUnreadObjects(const Model3dm& model) {
    for (const auto& o : model.objects())
        if (dynamic_cast<const UnreadGeometry*>(o->geometry.get())) return true;
    return false;
}

bool readUnreadObjects(Model3dm& model, std::string& error, std::vector<std::string>* warnings) {
    struct Pending {
        ModelObject* object;
        const UnreadGeometry* unread;
        GeometryReadResult result;
        std::vector<std::string> warnings;
    };
    std::vector<Pending> pending;
    for (const auto& o : model.objects())
        if (const auto* unread = dynamic_cast<const UnreadGeometry*>(o->geometry.get()))
            pending.push_back({o.get(), unread, {}, {}});
    if (pending.empty()) return true;
    try {
        // In file order, each taking from the file's budget in turn as the
        // read would have.
        std::sort(pending.begin(), pending.end(),
                  [](const Pending& a, const Pending& b) { return a.unread->position < b.unread->position; });
        for (Pending& p : pending) {
            runCrashGuarded([&] { p.result = readUnreadGeometry(*p.unread, p.warnings); });
            if (p.result.damaged) {
                error = damagedText(p.unread->position, p.result.error) + " at byte " +
                        std::to_string(p.unread->recordOffset);
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory while reading the file's unread objects";
        return false;
    } catch (const std::exception& e) {
        error = std::string("the file's unread objects could not be read: ") + e.what();
        return false;
    }
    std::vector<std::string> found;
    for (Pending& p : pending) {
        for (std::string& w : p.warnings) found.push_back(std::move(w));
        std::string skipReason;
        if (std::unique_ptr<Geometry> geometry = objectGeometry(p.result, p.unread->position, found, skipReason)) {
            p.object->geometry = std::move(geometry);
        } else {
            found.push_back(skippedText(p.unread->position, skipReason));
            model.removeObject(p.object->id());
        }
    }
    if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
    return true;
}

int archiveVersionFor(int requested) {
    switch (requested) {
        case 0: return 80;
        case 5: case 6: case 7: case 8: return requested * 10;
        case 50: case 60: case 70: case 80: return requested;
        default: return 0;
    }
}

}  // namespace gw
