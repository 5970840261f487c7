// Mesh class records: counts and faces in the clear, vertex arrays as
// compressed buffers, and (archives 60 and later) an optional
// double-precision copy of the vertices.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "kernel/base/crash_guard.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/geometry_io_internal.h"

namespace gw::geomio {
namespace {

static_assert(std::endian::native == std::endian::little, "buffers are copied as little-endian arrays");

// Vertex arrays of this many bytes in all are compressed on several
// threads; smaller ones are not worth a thread's start.
constexpr std::size_t kLargeArrays = std::size_t(1) << 20;

// A compressed per-vertex array: empty, or exactly `perVertex` bytes for
// each of `count` vertices.
bool readVertexArray(In& in, std::size_t count, std::size_t perVertex, std::vector<std::uint8_t>& out,
                     const char* what, bool required) {
    if (!in.r.readCompressedBuffer(out)) return false;
    if (out.empty() && !required) return true;
    if (out.size() != count * perVertex)
        return in.r.fail(std::string(what) + " hold " + std::to_string(out.size()) + " bytes for " +
                         std::to_string(count) + " vertices");
    return true;
}

template <class T>
void copyOut(const std::vector<std::uint8_t>& bytes, std::vector<T>& out) {
    out.resize(bytes.size() / sizeof(T));
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
}

// Faces per piece of work when a large mesh's faces are decoded on all
// threads.
constexpr std::size_t kFaceBlock = std::size_t{1} << 14;

// The face indices stored in the clear, `isz` bytes each, four per face,
// decoded into `faces`. Returns the position (4 * face + corner) of the
// first index that names no vertex, as an in-order read meets it, or
// npos when every index is good; `bad` gets that index.
std::size_t decodeFaces(std::span<const std::uint8_t> bytes, std::size_t isz, std::int32_t vcount,
                        std::vector<MeshRecord::Face>& faces, std::int64_t& bad) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto index = [&](std::size_t at) -> std::int64_t {
        const std::uint8_t* p = bytes.data() + at * isz;
        if (isz == 1) return p[0];
        if (isz == 2) return std::int64_t{p[0]} | (std::int64_t{p[1]} << 8);
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    const std::size_t blocks = (faces.size() + kFaceBlock - 1) / kFaceBlock;
    std::vector<std::size_t> firstBad(blocks, kNone);
    const auto decodeBlock = [&](std::size_t b) {
        const std::size_t end = std::min(faces.size(), (b + 1) * kFaceBlock);
        for (std::size_t f = b * kFaceBlock; f < end; ++f)
            for (std::size_t k = 0; k < 4; ++k) {
                const std::int64_t v = index(4 * f + k);
                if (v < 0 || v >= vcount) {
                    firstBad[b] = 4 * f + k;
                    return;
                }
                faces[f].vi[k] = static_cast<std::int32_t>(v);
            }
    };
    if (blocks > 1) tbb::parallel_for(std::size_t(0), blocks, guardedBody(decodeBlock));
    else if (blocks == 1) decodeBlock(0);
    for (const std::size_t at : firstBad)
        if (at != kNone) {
            bad = index(at);
            return at;
        }
    return kNone;
}

// The per-vertex arrays after the faces: vertices (checked finite), then
// normals kept, then texture coordinates, curvatures and colours read past.
bool readVertexArrays(In& in, std::size_t n, MeshRecord& mesh) {
    std::vector<std::uint8_t> buf;
    if (!readVertexArray(in, n, 12, buf, "the mesh vertices", true)) return false;
    copyOut(buf, mesh.vertices);
    for (const auto& v : mesh.vertices)
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            return in.r.fail("a mesh vertex is not finite");
    if (!readVertexArray(in, n, 12, buf, "the mesh normals", false)) return false;
    copyOut(buf, mesh.normals);
    // Texture coordinates, principal curvatures and vertex colours have
    // no place in our mesh record.
    return readVertexArray(in, n, 8, buf, "the texture coordinates", false) &&
           readVertexArray(in, n, 16, buf, "the curvatures", false) &&
           readVertexArray(in, n, 4, buf, "the vertex colours", false);
}

bool skipFlaggedChunk(In& in) {
    std::uint8_t flag = 0;
    if (!in.r.readU8(flag)) return false;
    if (flag == 0) return true;
    if (!in.r.skipChunk()) {
        in.damaged = true;
        return false;
    }
    return true;
}

}  // namespace

bool readMeshData(In& in, std::unique_ptr<Geometry>& out) {
    ArchiveReader& r = in.r;
    int major = 0, minor = 0;
    if (!r.readPackedVersion(major, minor)) return false;
    if (major != 3)
        return r.fail("mesh layout version " + std::to_string(major) + "." + std::to_string(minor) + " is not read");
    std::int32_t vcount = 0, fcount = 0;
    if (!r.readI32(vcount) || !r.readI32(fcount)) return false;
    if (vcount < 0 || fcount < 0 || static_cast<std::size_t>(vcount) > kMaxGeometryElements ||
        static_cast<std::size_t>(fcount) > r.remaining() / 4)
        return r.fail("mesh counts " + std::to_string(vcount) + " vertices and " + std::to_string(fcount) +
                      " faces are not possible here");
    // Texture and surface domains, surface scale, the float boxes of the
    // vertices, normals and texture coordinates, and the closed flag:
    // all derived data, recomputed by whoever needs them.
    std::int32_t closed = 0;
    if (!skipBytes(in, 4 * 16 + 2 * 8 + 16 * 4) || !r.readI32(closed)) return false;
    for (int i = 0; i < 5; ++i)  // meshing parameters, then four curvature statistics
        if (!skipFlaggedChunk(in)) return false;
    std::int32_t indexSize = 0;
    if (!r.readI32(indexSize)) return false;
    if (indexSize != 1 && indexSize != 2 && indexSize != 4)
        return r.fail("mesh face index size " + std::to_string(indexSize) + " is not 1, 2 or 4");
    const std::size_t isz = static_cast<std::size_t>(indexSize);
    if (static_cast<std::size_t>(fcount) > r.remaining() / (4 * isz))
        return r.fail(std::to_string(fcount) + " mesh faces need more bytes than are left");
    auto mesh = std::make_unique<MeshRecord>();
    mesh->faces.resize(static_cast<std::size_t>(fcount));
    const std::size_t faceStart = r.offset();
    const std::span<const std::uint8_t> faceBytes = r.view(mesh->faces.size() * 4 * isz);
    if (!r.ok()) return false;
    const std::size_t n = static_cast<std::size_t>(vcount);
    // The vertex arrays are read on a copy of the reader while the faces
    // are decoded: a bad face index comes first in the file, so it is the
    // error, and the copy is dropped; otherwise the copy carries on.
    ArchiveReader ahead = r;
    In aheadIn{ahead};
    bool arraysRead = true;
    std::int64_t badIndex = 0;
    std::size_t badAt = 0;
    tbb::parallel_invoke(
        guardedBody([&] { badAt = decodeFaces(faceBytes, isz, vcount, mesh->faces, badIndex); }),
        guardedBody([&] { arraysRead = n == 0 || readVertexArrays(aheadIn, n, *mesh); }));
    if (badAt != static_cast<std::size_t>(-1))
        return r.failAt("mesh face " + std::to_string(badAt / 4) + " names vertex " + std::to_string(badIndex) +
                            " of " + std::to_string(vcount),
                        faceStart + (badAt + 1) * isz);
    r = std::move(ahead);
    if (!arraysRead) return false;
    std::vector<std::uint8_t> buf;
    std::int32_t rotate = 0;
    if (minor >= 2 && !r.readI32(rotate)) return false;
    if (minor >= 3) {
        Uuid mapping;
        if (!r.readUuid(mapping)) return false;
        if (n > 0 && !readVertexArray(in, n, 16, buf, "the surface parameters", false)) return false;
    }
    if (minor >= 4 && !r.skipChunk()) {  // the texture mapping tag
        in.damaged = true;
        return false;
    }
    if (minor >= 5 && !skipBytes(in, 3)) return false;  // manifold, oriented, solid: unknown or derived
    if (minor >= 6) {
        bool ngons = false;
        if (!r.readBool(ngons)) return false;
        if (ngons) {
            if (!r.skipChunk()) {
                in.damaged = true;
                return false;
            }
            r.warn("mesh n-gons are not kept; the triangles and quads are");
        }
    }
    if (minor >= 7) {
        bool hasDouble = false;
        if (!r.readBool(hasDouble)) return false;
        if (hasDouble) {
            int vmaj = 0, vmin = 0;
            if (!r.beginVersionedChunk(tcode::kAnonymousChunk, vmaj, vmin)) return false;
            std::uint32_t count = 0;
            if (!r.readU32(count)) return false;
            if (count > 0) {
                if (!readVertexArray(in, count, 24, buf, "the double-precision vertices", true)) return false;
                if (count != n) {
                    r.warn("double-precision vertices discarded: their count differs from the vertex count");
                } else {
                    std::vector<Point3> dv;
                    copyOut(buf, dv);
                    bool agree = true;
                    for (std::size_t i = 0; i < n && agree; ++i) {
                        const Point3& p = dv[i];
                        if (!p.isFinite()) return r.fail("a double-precision mesh vertex is not finite");
                        const double scale = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
                        for (int k = 0; k < 3; ++k)
                            if (std::fabs(p[k] - double(mesh->vertices[i][static_cast<std::size_t>(k)])) >
                                1e-6 * scale)
                                agree = false;
                    }
                    if (agree) mesh->doubleVertices = std::move(dv);
                    else r.warn("double-precision vertices discarded: they disagree with the float ones");
                }
            }
            if (!leaveChunk(in)) return false;
        }
    }
    // The vertex box that follows (3.8) is derived data.
    out = std::move(mesh);
    return true;
}

bool writeMeshData(Out& out, const MeshRecord& mesh) {
    ArchiveWriter& w = out.w;
    const std::size_t n = mesh.vertices.size();
    if (n > 0x7fffffffu || mesh.faces.size() > 0x7fffffffu) return out.fail("a mesh too large for the file");
    if (!mesh.normals.empty() && mesh.normals.size() != n)
        return out.fail("a mesh with normals for only some vertices");
    for (const auto& f : mesh.faces)
        for (std::int32_t v : f.vi)
            if (v < 0 || static_cast<std::size_t>(v) >= n) return out.fail("a mesh face names a missing vertex");
    for (const auto& v : mesh.vertices)
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            return out.fail("a mesh vertex is not finite");
    const bool withDouble = !out.v50() && mesh.hasDoubleVertices();
    if (withDouble)
        for (const Point3& p : mesh.doubleVertices)
            if (!p.isFinite()) return out.fail("a double-precision mesh vertex is not finite");

    w.writePackedVersion(3, out.v50() ? 5 : 8);
    w.writeI32(static_cast<std::int32_t>(n));
    w.writeI32(static_cast<std::int32_t>(mesh.faces.size()));
    for (int i = 0; i < 8; ++i) w.writeDouble(kUnsetValue);  // texture and surface domains
    w.writeDouble(0);                                       // surface scale
    w.writeDouble(0);
    float box[6] = {1, 1, 1, -1, -1, -1};
    if (n > 0) {
        for (int k = 0; k < 3; ++k) box[k] = box[k + 3] = mesh.vertices[0][static_cast<std::size_t>(k)];
        for (const auto& v : mesh.vertices)
            for (int k = 0; k < 3; ++k) {
                box[k] = std::min(box[k], v[static_cast<std::size_t>(k)]);
                box[k + 3] = std::max(box[k + 3], v[static_cast<std::size_t>(k)]);
            }
    }
    for (float f : box) w.writeFloat(f);
    for (float f : {1.f, 1.f, 1.f, -1.f, -1.f, -1.f}) w.writeFloat(f);  // normal box: not kept
    for (float f : {1.f, 1.f, -1.f, -1.f}) w.writeFloat(f);             // texture box: not kept
    w.writeI32(-1);                                                     // closed: unknown
    for (int i = 0; i < 5; ++i) w.writeU8(0);  // no meshing parameters, no curvature statistics
    const int indexSize = n < 256 ? 1 : (n < 65536 ? 2 : 4);
    auto asBytes = [](const auto& vec) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(vec.data()),
                                             vec.size() * sizeof(vec[0]));
    };
    // The vertex arrays, compressed before anything else is written: a large
    // mesh's arrays on several threads at once. Written below in their places.
    enum { kVertices, kNormals, kDoubles, kArrays };
    std::span<const std::uint8_t> arrays[kArrays];
    if (n > 0) {
        arrays[kVertices] = asBytes(mesh.vertices);
        arrays[kNormals] = asBytes(mesh.normals);
        if (withDouble) arrays[kDoubles] = asBytes(mesh.doubleVertices);
    }
    std::size_t arrayBytes = 0;
    for (const auto& a : arrays) arrayBytes += a.size();
    std::vector<std::uint8_t> rooms[kArrays];
    ArchiveWriter::PreparedBuffer prepared[kArrays];
    const bool large = arrayBytes >= kLargeArrays;
    if (large)
        tbb::parallel_for(0, int(kArrays), [&](int k) {
            if (!arrays[k].empty()) prepared[k] = ArchiveWriter::prepareCompressedBuffer(arrays[k], rooms[k]);
        });
    const auto writeArray = [&](int k) {
        if (large)
            w.writePreparedBuffer(prepared[k]);
        else
            w.writeCompressedBuffer(arrays[k]);
    };
    // Room for the faces and the packed arrays at once, so that a large
    // record is never copied as it grows.
    std::size_t packedBytes = 0;
    for (const auto& p : prepared) packedBytes += p.method == 1 ? p.packed.size() : p.data.size();
    w.reserve(mesh.faces.size() * 4 * std::size_t(indexSize) + (large ? packedBytes : arrayBytes) + 1024);
    w.writeI32(indexSize);
    if (indexSize == 4) {
        // Four little-endian 32-bit indices per face are the faces as held.
        static_assert(sizeof(MeshRecord::Face) == 16, "a face is its four indices");
        w.writeBytes(asBytes(mesh.faces));
    } else {
        for (const auto& f : mesh.faces)
            for (std::int32_t v : f.vi) {
                if (indexSize == 1) w.writeU8(static_cast<std::uint8_t>(v));
                else w.writeU16(static_cast<std::uint16_t>(v));
            }
    }
    if (n > 0) {
        writeArray(kVertices);
        if (mesh.normals.empty()) w.writeU32(0);
        else writeArray(kNormals);
        w.writeU32(0);  // texture coordinates
        w.writeU32(0);  // curvatures
        w.writeU32(0);  // colours
    }
    w.writeI32(0);  // packed texture rotation
    w.writeUuid(Uuid());
    if (n > 0) w.writeU32(0);  // surface parameters
    w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 1);  // an empty texture mapping tag
    w.writeUuid(Uuid());
    w.writeU32(0);
    w.writeXform(Xform());
    w.writeU32(0);
    w.endChunk();
    for (int i = 0; i < 3; ++i) w.writeU8(0);  // manifold, oriented, solid: unknown
    if (out.v50()) return true;
    w.writeBool(false);  // no n-gons
    w.writeBool(withDouble);
    if (withDouble) {
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
        w.writeU32(static_cast<std::uint32_t>(n));
        writeArray(kDoubles);
        w.endChunk();
    }
    const BoundingBox vbox = n > 0 ? mesh.boundingBox() : BoundingBox(Point3(1, 0, 0), Point3(-1, 0, 0));
    w.writeBoundingBox(vbox);
    return true;
}

}  // namespace gw::geomio
