// Shared pieces of the geometry record readers and writers: the decoding
// context, checked field reads and nested class records. Private to the
// geometry_io*.cpp files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/class_ids.h"

namespace gw::geomio {

// The "unset" double other writers store for values never set.
inline constexpr double kUnsetValue = -1.23432101234321e+308;

// Reading state for one top-level record. The reader is a private one over
// the record's class data, so a refusal never poisons the file's reader.
struct In {
    ArchiveReader& r;
    bool damaged = false;  // a chunk CRC or nesting fault inside the record
    int depth = 0;         // nested class records open
    // Set when the record decodes but has no exact form of ours (a sum
    // surface on rational curves): the whole record is then carried.
    std::string carryReason;
};

// Chunk entry and exit that tell damage (CRC, nesting) from bad content.
bool enterChunk(In& in, std::uint32_t typecode);
bool leaveChunk(In& in);
// A one-byte version whose major must be `major`; the minor is returned.
bool packedVersion(In& in, int major, int& minor, const char* what);

bool readNumber(In& in, double& v, const char* what = "a number");
bool readPoint(In& in, Point3& p, const char* what = "a point");
bool readVector(In& in, Vector3& v, const char* what = "a vector");
bool readInterval(In& in, Interval& i, const char* what = "an interval");
bool readPlane(In& in, Plane& p);
bool skipBytes(In& in, std::size_t n);
// Every point finite, else a refusal naming `what`.
bool checkFinite(In& in, const std::vector<Point3>& pts, const char* what);

// A nested class record (poly-curve segments, B-rep curves and surfaces,
// extrusion profiles, face meshes) decoded into our type.
bool readNestedObject(In& in, std::unique_ptr<Geometry>& out);
bool readNestedCurve(In& in, std::unique_ptr<Curve>& out, const char* what);
bool readNestedSurface(In& in, std::unique_ptr<Surface>& out, const char* what);

// Class data decoders (the reader stands at the class data's first byte).
bool readMeshData(In& in, std::unique_ptr<Geometry>& out);
bool readBrepData(In& in, std::unique_ptr<Geometry>& out);

// Writing state: a private writer, so a refusal leaves the caller's
// writer untouched.
struct Out {
    ArchiveWriter& w;
    std::string error;
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    bool v50() const { return w.archiveVersion() < 60; }
};

void writePlane(ArchiveWriter& w, const Plane& p);
// A complete nested class record for a geometry of ours.
bool writeNestedObject(Out& out, const Geometry& g);
bool writeMeshData(Out& out, const MeshRecord& mesh);
bool writeBrepData(Out& out, const Brep& brep);

// "" when every index the B-rep holds names an existing part, else what is wrong.
std::string brepIndexProblem(const Brep& brep);

}  // namespace gw::geomio
