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

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/base/uuid.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/point_objects.h"  // OtherGeometry, held by value in results

namespace gw {

class ArchiveReader;
class ArchiveWriter;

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
