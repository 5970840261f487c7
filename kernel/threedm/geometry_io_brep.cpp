// B-rep class records: the three geometry pools, the topology arrays that
// index into them, and the per-face render meshes.
#include <cmath>
#include <string>
#include <vector>

#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/geometry_io_internal.h"

namespace gw::geomio {
namespace {

// Smallest element sizes on disk, for counts checked before allocating.
constexpr std::size_t kVertexBytes = 40, kEdgeBytes = 64, kTrimBytes = 132, kLoopBytes = 16, kFaceBytes = 36;

// The message gives the array's size, not its highest index: trim 3 naming edge 17 where 12 exist
// reads "trim 3 names edge 17 of 12". It also serves when the slot exists but is empty, so "edge 2
// names 3-D curve 4 of 9" means that curve 4 is null.
std::string outOfRange(const char* part, std::size_t i, const char* what, long long v, std::size_t n) {
    return std::string(part) + " " + std::to_string(i) + " names " + what + " " + std::to_string(v) + " of " +
           std::to_string(n);
}

// Valid indices run from 0 to n - 1, so 12 of 12 is out, and an empty array accepts nothing. The
// sign is tested before the cast to an unsigned type.
bool inRange(long long v, std::size_t n) { return v >= 0 && static_cast<std::size_t>(v) < n; }

// A brep array chunk: anonymous chunk, one-byte version 1.x, count.
bool enterArray(In& in, std::size_t minElement, std::size_t& count, const char* what) {
    // On success the reader stands inside the chunk, at the first element, and the caller must
    // close the chunk with leaveChunk once the elements are read. `minElement` lets readCount
    // weigh the count against the bytes left, before the caller resizes anything to it.
    int minor = 0;
    if (!enterChunk(in, tcode::kAnonymousChunk) || !packedVersion(in, 1, minor, what)) return false;
    if (!in.r.readCount(minElement, count, what)) return false;
    if (count > kMaxGeometryElements) return in.r.fail(std::string(what) + " count is too large");
    return true;
}

// Reads one pool of curves or surfaces, each element being a presence flag and, when that is 1, a
// nested record taken by `readOne`. Absent elements stay as null slots, since the topology names
// parts by position: flags 1, 0, 1 give a pool of three whose last part is still number 2.
template <class T, class ReadOne>
bool readPool(In& in, std::vector<std::unique_ptr<T>>& pool, const char* what, ReadOne readOne) {
    std::size_t count = 0;
    // An absent element is its 4-byte flag alone, so 4 is the least that an element can take.
    if (!enterArray(in, 4, count, what)) return false;
    pool.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t present = 0;
        if (!in.r.readI32(present)) return false;
        if (present == 1 && !readOne(pool[i])) return false;
    }
    return leaveChunk(in);
}

// The file's integers are 32 bits wide whatever `int` is here, so they are read into a fixed-width
// array first. `out` is replaced only when the read succeeds.
bool readIntArray(In& in, std::vector<int>& out) {
    std::vector<std::int32_t> v;
    if (!in.r.readArray(v)) return false;
    out.assign(v.begin(), v.end());
    return true;
}

// Our parts hold no "runs against its curve" flag: such a part gets a
// reversed copy of its curve and the mirrored sub-domain, which is the same
// geometry.
void reverseProxy(std::vector<std::unique_ptr<Curve>>& pool, int& index, Interval& domain) {
    if (!inRange(index, pool.size()) || !pool[static_cast<std::size_t>(index)]) return;
    // The copy is what gets reversed, because other edges or trims may name the same curve and
    // must go on seeing it in its own direction.
    std::unique_ptr<Curve> c = pool[static_cast<std::size_t>(index)]->duplicateCurve();
    if (!c || !c->reverse()) return;
    // Appending leaves every existing position as it was, so indices held by other parts stay
    // good; only this part moves to the new last slot.
    pool.push_back(std::move(c));
    index = static_cast<int>(pool.size()) - 1;
    // Reversal maps parameter t to -t, so the ends also swap to keep the interval increasing: [2,
    // 5] becomes [-5, -2].
    domain = Interval(-domain.t1, -domain.t0);
}

}  // namespace

// Reports the first bad index, going through vertices, edges, trims, loops and faces in that
// order. The reader runs it before following any index and the writer before writing anything. It
// proves only that the named parts exist, not that they agree with each other, for example that an
// edge's trims name that edge in return.
std::string brepIndexProblem(const Brep& b) {
    const std::size_t nc2 = b.curves2d.size(), nc3 = b.curves3d.size(), ns = b.surfaces.size();
    const std::size_t nv = b.vertices.size(), ne = b.edges.size(), nt = b.trims.size(), nl = b.loops.size(),
                      nf = b.faces.size();
    for (std::size_t i = 0; i < nv; ++i)
        for (int e : b.vertices[i].edges)
            if (!inRange(e, ne)) return outOfRange("vertex", i, "edge", e, ne);
    for (std::size_t i = 0; i < ne; ++i) {
        const BrepEdge& e = b.edges[i];
        // A null pool slot counts as missing: readPool lets one in, but no edge may use it. Trims
        // and faces are held to the same rule below.
        if (!inRange(e.curve3d, nc3) || !b.curves3d[static_cast<std::size_t>(e.curve3d)])
            return outOfRange("edge", i, "3-D curve", e.curve3d, nc3);
        for (int v : e.vertex)
            if (!inRange(v, nv)) return outOfRange("edge", i, "vertex", v, nv);
        for (int t : e.trims)
            if (!inRange(t, nt)) return outOfRange("edge", i, "trim", t, nt);
    }
    for (std::size_t i = 0; i < nt; ++i) {
        const BrepTrim& t = b.trims[i];
        if (!inRange(t.curve2d, nc2) || !b.curves2d[static_cast<std::size_t>(t.curve2d)])
            return outOfRange("trim", i, "2-D curve", t.curve2d, nc2);
        // -1 is the one value allowed outside the range, for a trim that has no edge. The other
        // indices have no such "none" value.
        if (t.edge != -1 && !inRange(t.edge, ne)) return outOfRange("trim", i, "edge", t.edge, ne);
        for (int v : t.vertex)
            if (!inRange(v, nv)) return outOfRange("trim", i, "vertex", v, nv);
        if (!inRange(t.loop, nl)) return outOfRange("trim", i, "loop", t.loop, nl);
    }
    for (std::size_t i = 0; i < nl; ++i) {
        for (int t : b.loops[i].trims)
            if (!inRange(t, nt)) return outOfRange("loop", i, "trim", t, nt);
        if (!inRange(b.loops[i].face, nf)) return outOfRange("loop", i, "face", b.loops[i].face, nf);
    }
    for (std::size_t i = 0; i < nf; ++i) {
        const BrepFace& f = b.faces[i];
        if (!inRange(f.surface, ns) || !b.surfaces[static_cast<std::size_t>(f.surface)])
            return outOfRange("face", i, "surface", f.surface, ns);
        for (int l : f.loops)
            if (!inRange(l, nl)) return outOfRange("face", i, "loop", l, nl);
    }
    return {};
}

// The arrays follow one another with no directory, so each must be read in full and its chunk left
// before the next. `out` is set only at the end or when the record is to be carried; on failure
// the partly built B-rep is dropped.
bool readBrepData(In& in, std::unique_ptr<Geometry>& out) {
    ArchiveReader& r = in.r;
    int minor = 0;
    if (!packedVersion(in, 3, minor, "B-rep")) return false;
    auto b = std::make_unique<Brep>();
    if (!readPool(in, b->curves2d, "2-D curve",
                  [&](std::unique_ptr<Curve>& c) { return readNestedCurve(in, c, "a 2-D curve"); }) ||
        !readPool(in, b->curves3d, "3-D curve",
                  [&](std::unique_ptr<Curve>& c) { return readNestedCurve(in, c, "a 3-D curve"); }) ||
        !readPool(in, b->surfaces, "surface",
                  [&](std::unique_ptr<Surface>& s) { return readNestedSurface(in, s, "a surface"); }))
        return false;
    if (!in.carryReason.empty()) {
        // A part has no exact form here: the caller carries the record.
        out = std::make_unique<Brep>();
        // Success here means only that the record was followed this far: the topology is not read,
        // and the empty B-rep is a placeholder. Callers must look at `carryReason` before using
        // it.
        return true;
    }

    std::size_t count = 0;
    if (!enterArray(in, kVertexBytes, count, "vertex")) return false;
    b->vertices.resize(count);
    for (BrepVertex& v : b->vertices) {
        // The stored index is read to keep the place and then ignored, here and in the arrays
        // below: a part's number is its position in the array.
        std::int32_t index = 0;
        if (!r.readI32(index) || !readPoint(in, v.point, "a vertex point") || !readIntArray(in, v.edges) ||
            !readNumber(in, v.tolerance, "a vertex tolerance"))
            return false;
        // The unset value is a huge negative but finite double, so a finiteness test alone would
        // let it through as a tolerance.
        if (v.tolerance == kUnsetValue) v.tolerance = 0;
    }
    if (!leaveChunk(in)) return false;

    // The 64 bytes are an edge with no trims: three integers (12), a domain (16), two vertices
    // (8), the empty list's count (4), the tolerance (8) and the second domain (16).
    if (!enterArray(in, kEdgeBytes, count, "edge")) return false;
    b->edges.resize(count);
    // The flags wait here until every index has been checked, since reversing needs a curve index
    // known to be good.
    std::vector<bool> edgeReversed(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        BrepEdge& e = b->edges[i];
        std::int32_t index = 0, curve = 0, reversed = 0, v0 = 0, v1 = 0;
        // An edge stores two intervals. The first becomes its domain; this second one is read only
        // to reach the next edge.
        Interval edgeDomain;
        if (!r.readI32(index) || !r.readI32(curve) || !r.readI32(reversed) ||
            !readInterval(in, e.domain, "an edge domain") || !r.readI32(v0) || !r.readI32(v1) ||
            !readIntArray(in, e.trims) || !readNumber(in, e.tolerance, "an edge tolerance") ||
            !readInterval(in, edgeDomain, "an edge domain"))
            return false;
        if (e.tolerance == kUnsetValue) e.tolerance = 0;
        e.curve3d = curve;
        e.vertex[0] = v0;
        e.vertex[1] = v1;
        edgeReversed[i] = reversed != 0;
    }
    if (!leaveChunk(in)) return false;

    if (!enterArray(in, kTrimBytes, count, "trim")) return false;
    b->trims.resize(count);
    std::vector<bool> trimReversed(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        BrepTrim& t = b->trims[i];
        std::int32_t index = 0, curve = 0, edge = 0, v0 = 0, v1 = 0, rev3d = 0, type = 0, iso = 0, loop = 0;
        Interval trimDomain;
        // Only the first of these eight bytes is used, as the "runs against its curve" flag. The
        // 40 bytes skipped after them complete the 132 of a trim.
        std::uint8_t flags[8] = {};
        if (!r.readI32(index) || !r.readI32(curve) || !readInterval(in, t.domain, "a trim domain") ||
            !r.readI32(edge) || !r.readI32(v0) || !r.readI32(v1) || !r.readI32(rev3d) || !r.readI32(type) ||
            !r.readI32(iso) || !r.readI32(loop) || !r.readDouble(t.tolerance[0]) || !r.readDouble(t.tolerance[1]) ||
            !readInterval(in, trimDomain, "a trim domain") || !r.readBytes(8, flags) || !skipBytes(in, 24 + 16))
            return false;
        // The type and iso values are cast straight to enums below, so anything outside the
        // accepted ranges has to be refused first.
        if (type < 0 || type > 7) return r.fail("trim " + std::to_string(i) + " has type " + std::to_string(type));
        if (iso < 0 || iso > 6) return r.fail("trim " + std::to_string(i) + " has iso flag " + std::to_string(iso));
        // Trim tolerances are read raw, unlike those of vertices and edges, so a NaN, an infinity
        // or the unset value becomes 0 instead of costing the whole B-rep.
        for (double& tol : t.tolerance)
            if (!std::isfinite(tol) || tol == kUnsetValue) tol = 0;
        t.curve2d = curve;
        t.edge = edge;
        t.vertex[0] = v0;
        t.vertex[1] = v1;
        t.reversed3d = rev3d != 0;
        t.type = static_cast<TrimType>(type);
        t.iso = static_cast<TrimIso>(iso);
        t.loop = loop;
        trimReversed[i] = flags[0] != 0;
    }
    if (!leaveChunk(in)) return false;

    if (!enterArray(in, kLoopBytes, count, "loop")) return false;
    b->loops.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        BrepLoop& l = b->loops[i];
        std::int32_t index = 0, type = 0, face = 0;
        if (!r.readI32(index) || !readIntArray(in, l.trims) || !r.readI32(type) || !r.readI32(face)) return false;
        // Types are mapped one by one because the stored numbers are not all ours: 4 becomes
        // Unknown, and so would be written back as 0.
        switch (type) {
            case 0: l.type = LoopType::Unknown; break;
            case 1: l.type = LoopType::Outer; break;
            case 2: l.type = LoopType::Inner; break;
            case 3: l.type = LoopType::Slit; break;
            case 4: l.type = LoopType::Unknown; break;  // curve on surface: no such loop kind here
            case 5: l.type = LoopType::PointOnSurface; break;
            default: return r.fail("loop " + std::to_string(i) + " has type " + std::to_string(type));
        }
        l.face = face;
    }
    if (!leaveChunk(in)) return false;

    int faceMinor = 0;
    if (!enterChunk(in, tcode::kAnonymousChunk) || !packedVersion(in, 1, faceMinor, "face array") ||
        !r.readCount(kFaceBytes, count, "face"))
        return false;
    b->faces.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        BrepFace& f = b->faces[i];
        std::int32_t index = 0, surface = 0, reversed = 0, material = 0;
        if (!r.readI32(index) || !readIntArray(in, f.loops) || !r.readI32(surface) || !r.readI32(reversed) ||
            !r.readI32(material))
            return false;
        f.surface = surface;
        f.reversed = reversed != 0;
    }
    // Face ids and per-face colours that follow have no place in our faces.
    if (!leaveChunk(in)) return false;

    // This can run only now, since the arrays refer forwards as well as back: vertices name edges,
    // and edges name trims, that are read after them.
    const std::string problem = brepIndexProblem(*b);
    if (!problem.empty()) return r.fail(problem);
    // Each reversed part gets its own copy, so two reversed edges on one curve add two curves to
    // the pool.
    for (std::size_t i = 0; i < b->edges.size(); ++i)
        if (edgeReversed[i]) reverseProxy(b->curves3d, b->edges[i].curve3d, b->edges[i].domain);
    for (std::size_t i = 0; i < b->trims.size(); ++i)
        if (trimReversed[i]) reverseProxy(b->curves2d, b->trims[i].curve2d, b->trims[i].domain);

    if (!skipBytes(in, 48)) return false;  // the box: derived data
    // Layout 3.0 ends with the box; the render and analysis mesh chunks exist from 3.1 on.
    if (minor >= 1) {
        if (!enterChunk(in, tcode::kAnonymousChunk)) return false;
        for (BrepFace& f : b->faces) {
            // A chunk that ends early is accepted, and the remaining faces simply have no render
            // mesh.
            if (r.atEnd()) break;
            std::uint8_t has = 0;
            if (!r.readU8(has)) return false;
            if (!has) continue;
            std::unique_ptr<Geometry> g;
            if (!readNestedObject(in, g)) return false;
            // `g` keeps ownership until the type is known, so a nested object of another kind is
            // freed on the refusal. Only then does the mesh pass to the face.
            auto* mesh = dynamic_cast<MeshRecord*>(g.get());
            if (!mesh) return r.fail("a face render mesh is not a mesh");
            g.release();
            f.renderMesh.reset(mesh);
        }
        if (!leaveChunk(in)) return false;
        // Analysis meshes are not kept (faces are meshed again for analysis).
        if (!r.skipChunk()) {
            // A chunk that cannot be stepped over is a fault of the file's structure, not of this
            // object's content, so it is marked as damage.
            in.damaged = true;
            return false;
        }
    }
    // The solid flag (3.2) and region topology (3.3) are derived again on demand.
    out = std::move(b);
    return true;
}

namespace {

// Null slots are written as a 0 flag so that later parts keep their numbers. On a failure `ok`
// turns false and the chunk is left open, which is harmless because `out` holds a private writer
// that is given up.
template <class T>
void writePool(Out& out, const std::vector<std::unique_ptr<T>>& pool, bool& ok) {
    ArchiveWriter& w = out.w;
    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, 0);
    w.writeI32(static_cast<std::int32_t>(pool.size()));
    for (const auto& g : pool) {
        w.writeI32(g ? 1 : 0);
        if (g && !writeNestedObject(out, *g)) ok = false;
        if (!ok) return;
    }
    w.endChunk();
}

void writeInts(ArchiveWriter& w, const std::vector<int>& v) {
    std::vector<std::int32_t> x(v.begin(), v.end());
    w.writeArray(std::span<const std::int32_t>(x));
}

}  // namespace

bool writeBrepData(Out& out, const Brep& b) {
    ArchiveWriter& w = out.w;
    // These checks come before the first byte, and they also mean that the loops below can write
    // indices as they stand.
    const std::string problem = brepIndexProblem(b);
    if (!problem.empty()) return out.fail(problem);
    for (const BrepVertex& v : b.vertices)
        if (!v.point.isFinite()) return out.fail("a B-rep vertex is not finite");
    // Archives before 60 get layout 3.2, which ends with the solid flag; later ones get 3.3, which
    // adds the region topology chunk at the end. The two must change together.
    w.writePackedVersion(3, out.v50() ? 2 : 3);
    bool ok = true;
    writePool(out, b.curves2d, ok);
    if (ok) writePool(out, b.curves3d, ok);
    if (ok) writePool(out, b.surfaces, ok);
    if (!ok) return false;

    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, 0);
    w.writeI32(static_cast<std::int32_t>(b.vertices.size()));
    for (std::size_t i = 0; i < b.vertices.size(); ++i) {
        const BrepVertex& v = b.vertices[i];
        w.writeI32(static_cast<std::int32_t>(i));
        w.writePoint3(v.point);
        writeInts(w, v.edges);
        w.writeDouble(v.tolerance);
    }
    w.endChunk();

    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, 0);
    w.writeI32(static_cast<std::int32_t>(b.edges.size()));
    for (std::size_t i = 0; i < b.edges.size(); ++i) {
        const BrepEdge& e = b.edges[i];
        w.writeI32(static_cast<std::int32_t>(i));
        w.writeI32(e.curve3d);
        // No edge of ours can need the flag, because reading turns a reversed edge into one on a
        // reversed copy of its curve.
        w.writeI32(0);  // runs along its curve
        w.writeInterval(e.domain);
        w.writeI32(e.vertex[0]);
        w.writeI32(e.vertex[1]);
        writeInts(w, e.trims);
        w.writeDouble(e.tolerance);
        // The layout has two intervals for an edge, and we hold one, so it fills both. Trims do
        // the same.
        w.writeInterval(e.domain);
    }
    w.endChunk();

    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, 0);
    w.writeI32(static_cast<std::int32_t>(b.trims.size()));
    for (std::size_t i = 0; i < b.trims.size(); ++i) {
        const BrepTrim& t = b.trims[i];
        w.writeI32(static_cast<std::int32_t>(i));
        w.writeI32(t.curve2d);
        w.writeInterval(t.domain);
        w.writeI32(t.edge);
        w.writeI32(t.vertex[0]);
        w.writeI32(t.vertex[1]);
        w.writeI32(t.reversed3d ? 1 : 0);
        w.writeI32(static_cast<std::int32_t>(t.type));
        w.writeI32(static_cast<std::int32_t>(t.iso));
        w.writeI32(t.loop);
        w.writeDouble(t.tolerance[0]);
        w.writeDouble(t.tolerance[1]);
        w.writeInterval(t.domain);
        // These 32 bytes and the two doubles after them make the 48 that the reader takes as 8
        // flag bytes and 40 skipped ones.
        for (int k = 0; k < 8 + 24; ++k) w.writeU8(0);  // runs along its curve; reserved
        w.writeDouble(0);                               // legacy tolerances
        w.writeDouble(0);
    }
    w.endChunk();

    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, 0);
    w.writeI32(static_cast<std::int32_t>(b.loops.size()));
    for (std::size_t i = 0; i < b.loops.size(); ++i) {
        const BrepLoop& l = b.loops[i];
        w.writeI32(static_cast<std::int32_t>(i));
        writeInts(w, l.trims);
        std::int32_t type = 0;
        switch (l.type) {
            case LoopType::Unknown: type = 0; break;
            case LoopType::Outer: type = 1; break;
            case LoopType::Inner: type = 2; break;
            case LoopType::Slit: type = 3; break;
            case LoopType::PointOnSurface: type = 5; break;
        }
        w.writeI32(type);
        w.writeI32(l.face);
    }
    w.endChunk();

    // Face array 1.2 adds one flag for colours after the ids, so the version and that flag must
    // depend on the same test. An archive of version 60 still gets 1.1.
    const bool withColours = w.archiveVersion() >= 70;
    w.beginChunk(tcode::kAnonymousChunk);
    w.writePackedVersion(1, withColours ? 2 : 1);
    w.writeI32(static_cast<std::int32_t>(b.faces.size()));
    for (std::size_t i = 0; i < b.faces.size(); ++i) {
        const BrepFace& f = b.faces[i];
        w.writeI32(static_cast<std::int32_t>(i));
        writeInts(w, f.loops);
        w.writeI32(f.surface);
        w.writeI32(f.reversed ? 1 : 0);
        w.writeI32(0);  // material channel
    }
    // The ids form a block of their own after the last face, one per face, and are not part of the
    // face entries.
    for (std::size_t i = 0; i < b.faces.size(); ++i) w.writeUuid(Uuid());  // nil face ids: deterministic
    if (withColours) w.writeBool(false);
    w.endChunk();

    // The minimum x of 1 lies above the maximum of -1, which marks the box as empty.
    w.writeBoundingBox(BoundingBox(Point3(1, 0, 0), Point3(-1, 0, 0)));  // readers recompute it

    w.beginChunk(tcode::kAnonymousChunk);
    // One flag per face, in face order, with the mesh record right after a flag of 1: the reader
    // matches meshes to faces by this order alone.
    for (const BrepFace& f : b.faces) {
        w.writeU8(f.renderMesh ? 1 : 0);
        if (f.renderMesh && !writeNestedObject(out, *f.renderMesh)) return false;
    }
    w.endChunk();
    w.beginChunk(tcode::kAnonymousChunk);  // no analysis meshes
    for (std::size_t i = 0; i < b.faces.size(); ++i) w.writeU8(0);
    w.endChunk();
    w.writeI32(0);  // solid: unknown, readers work it out
    if (!out.v50()) {
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 1);
        w.writeBool(false);  // no region topology
        w.endChunk();
    }
    return true;
}

}  // namespace gw::geomio
