// Geometry class records: the class data of every geometry kind a model
// holds (points, curves, surfaces, B-reps, extrusions, meshes, block
// instances), read into our kernel types and written from them, in the
// layout of the archive version being read or written.
//
// Classes we do not interpret (SubD, text dots, annotations, anything
// newer) become OtherGeometry holding the class data chunk exactly as
// stored, so they go back out byte for byte.
//
// A record whose data is wrong (non-finite numbers, absurd counts, B-rep
// indices that name nothing, a layout we cannot follow) is refused with a
// message; the caller skips that one object with a warning and reads on.
// Nothing here throws, and nothing is allocated before its count has been
// checked against the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernel/base/uuid.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/point_objects.h"  // OtherGeometry, held by value in results

namespace gw {

class ArchiveReader;
class ArchiveWriter;
struct InflateBudget;

struct GeometryReadResult {
    // The decoded geometry; null when the record was refused or damaged.
    std::unique_ptr<Geometry> geometry;
    // Why it was refused, naming the class and what is wrong
    // ("ON_Brep: trim 3 names edge 17 of 12").
    std::string error;
    // The record's chunks themselves are broken (a CRC mismatch inside the
    // class data, a nested chunk running past its parent): the file is
    // damaged, not just this object, and readers fail the whole read.
    bool damaged = false;
    // On a refusal that is not damage: the record carried as OtherGeometry
    // under its real class name, for callers that keep such objects rather
    // than skip them.
    std::unique_ptr<OtherGeometry> carried;
};

// Reads the class data of a geometry record. The reader must be inside the
// class record, just after ArchiveReader::beginClass gave `classId`; on
// return it stands after the class data chunk (the caller then collects
// user data with endClass). A record without class data is refused. The
// reader's own error is set only when the class data chunk cannot even be
// stepped over (it runs past its parent); refusals and damage inside it are
// reported in the result and leave the reader usable. Warnings (newer
// minor versions, discarded double vertices...) go to r.warnings().
GeometryReadResult readGeometryClassData(ArchiveReader& r, const Uuid& classId);

// A geometry record left undecoded by a read that was told it will not need
// it (Read3dmOptions::leaveMeshUnread): the class data chunk as stored, and
// what decoding it later needs. It holds the object's place in the model
// (id, attributes, layer, user data are read as usual) until
// readUnreadObjects decodes it. It is no geometry the kernel works on
// (ObjectType::Other, no class of ours), cannot be moved, and the writer
// refuses it: whatever edits, saves or measures a model decodes it first.
class UnreadGeometry : public Geometry {
public:
    Uuid classId;
    // The class data chunk whole (header, data, CRC), in bytes `keeper`
    // holds (the file's own bytes where the read had them to keep), shared
    // by copies.
    std::shared_ptr<const void> keeper;
    std::span<const std::uint8_t> classData;
    int archiveVersion = 0;
    std::uint32_t toolkitVersion = 0;
    std::size_t dataOffset = 0;    // of the chunk in the file, for messages
    std::size_t recordOffset = 0;  // of the object record in the file
    std::size_t position = 0;      // the object's place in the file's object table
    // Decoding takes from the budget the file's read had.
    std::shared_ptr<InflateBudget> budget;
    // The vertex box a mesh record stores, as stored (unchecked against the
    // vertices); empty when it is not a box.
    BoundingBox storedBox;

    ObjectType objectType() const override { return ObjectType::Other; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<UnreadGeometry>(*this); }
    bool transform(const Xform& xf) override { return xf.isIdentity(); }
    BoundingBox boundingBox() const override { return storedBox; }
    bool isValid() const override { return true; }
};

// Decodes an unread record exactly as the read would have: the same
// geometry, refusal, damage and warnings (which go to `warnings`, named by
// class as the read names them).
GeometryReadResult readUnreadGeometry(const UnreadGeometry& unread, std::vector<std::string>& warnings);

// Writes the opening of a geometry's class record: the record chunk, the
// class id and the class data in the writer's archive version. The caller
// then writes any user-data items and closes with ArchiveWriter::endClass.
// False with `error` set when the geometry cannot be written (invalid
// curves, a B-rep naming missing parts, a block instance without a
// definition id...); the writer is then unchanged.
bool beginGeometryRecord(ArchiveWriter& w, const Geometry& geometry, std::string& error);

// The whole class record, without user data (beginGeometryRecord + endClass).
bool writeGeometryRecord(ArchiveWriter& w, const Geometry& geometry, std::string& error);

// The largest element count a geometry record may declare (vertices, faces,
// CVs, B-rep parts); larger counts are refused even when the bytes exist.
inline constexpr std::size_t kMaxGeometryElements = std::size_t{1} << 28;

}  // namespace gw
