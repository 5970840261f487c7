#include "kernel/nurbs/mesh_record.h"

#include "kernel/base/large_buffer.h"
#include "kernel/nurbs/points_box.h"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace gw {

size_t MeshRecord::triangleCount() const {
    size_t n = 0;
    for (const Face& f : faces) n += f.isQuad() ? 2 : 1;
    return n;
}

Point3 MeshRecord::vertex(size_t i) const {
    if (hasDoubleVertices()) return doubleVertices[i];
    const auto& v = vertices[i];
    return {v[0], v[1], v[2]};
}

int32_t MeshRecord::addVertex(const Point3& p) {
    const bool keepDouble = hasDoubleVertices();
    vertices.push_back({float(p.x), float(p.y), float(p.z)});
    if (keepDouble) doubleVertices.push_back(p);
    return int32_t(vertices.size() - 1);
}

void MeshRecord::setVertex(size_t i, const Point3& p) {
    if (i >= vertices.size()) vertices.resize(i + 1, {0.f, 0.f, 0.f});
    vertices[i] = {float(p.x), float(p.y), float(p.z)};
    if (!doubleVertices.empty()) {
        if (doubleVertices.size() < vertices.size()) doubleVertices.resize(vertices.size());
        doubleVertices[i] = p;
    }
}

namespace {

// Vertex positions with the choice of copy made once, not per vertex: the
// normals of a million-face mesh read them millions of times.
struct VertexReader {
    const std::array<float, 3>* f = nullptr;
    const Point3* d = nullptr;
    explicit VertexReader(const MeshRecord& m)
        : f(m.vertices.data()), d(m.hasDoubleVertices() ? m.doubleVertices.data() : nullptr) {}
    Point3 operator()(int32_t i) const {
        if (d) return d[i];
        const std::array<float, 3>& v = f[i];
        return {v[0], v[1], v[2]};
    }
};

bool facesInRange(const std::vector<MeshRecord::Face>& faces, size_t vertexCount) {
    for (const MeshRecord::Face& f : faces)
        for (int32_t v : f.vi)
            if (v < 0 || size_t(v) >= vertexCount) return false;
    return true;
}

std::array<float, 3> toFloats(const Vector3& v) { return {float(v.x), float(v.y), float(v.z)}; }

// A vertex's normal from the sum of its faces' normals; +z when they cancel.
std::array<float, 3> vertexNormal(Vector3 sum) {
    if (!sum.unitize()) sum = Vector3::zAxis();
    return toFloats(sum);
}

// A face's normal scaled by its area (twice it); a quad need not be flat,
// and its diagonals give the normal of its best plane.
Vector3 areaNormal(const VertexReader& at, const MeshRecord::Face& f) {
    const Point3 a = at(f.vi[0]), b = at(f.vi[1]), c = at(f.vi[2]);
    return f.isQuad() ? cross(c - a, at(f.vi[3]) - b) : cross(b - a, c - a);
}

void addToCorners(std::vector<Vector3>& sum, const MeshRecord::Face& f, const Vector3& n) {
    const int corners = f.isQuad() ? 4 : 3;
    for (int k = 0; k < corners; ++k) sum[size_t(f.vi[size_t(k)])] += n;
}

// Filled by appending: resizing first would write every entry twice.
void normalsFromSums(const std::vector<Vector3>& sum, std::vector<std::array<float, 3>>& normals) {
    normals.clear();
    normals.reserve(sum.size());
    for (const Vector3& u : sum) normals.push_back(vertexNormal(u));
}

// From this many faces the normals are summed on all threads.
constexpr std::size_t kParallelNormalFaces = 1u << 16;

// The vertex normals of a large mesh on all threads, equal bit for bit to
// the one-thread sums: each vertex adds the normals of its faces in face
// order, corner by corner, exactly as a walk over the faces would. The
// vertices are cut into one range per thread, and each range walks all the
// faces, summing only its own corners: the sums do not depend on the cut.
void parallelVertexNormals(const std::vector<MeshRecord::Face>& faces, const VertexReader& at,
                           std::size_t vertexCount, std::vector<std::array<float, 3>>& normals) {
    const std::size_t nf = faces.size();
    std::vector<Vector3> faceNormal;
    reserveLarge(faceNormal, nf);
    faceNormal.resize(nf);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nf, 8192), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) faceNormal[f] = areaNormal(at, faces[f]);
    });
    reserveLarge(normals, vertexCount);
    normals.resize(vertexCount);
    const std::size_t ranges =
        std::clamp<std::size_t>(std::size_t(tbb::this_task_arena::max_concurrency()), 1, vertexCount);
    tbb::parallel_for(std::size_t(0), ranges, [&](std::size_t k) {
        const std::size_t lo = vertexCount * k / ranges, hi = vertexCount * (k + 1) / ranges;
        std::vector<Vector3> sum(hi - lo);
        for (std::size_t f = 0; f < nf; ++f) {
            const MeshRecord::Face& face = faces[f];
            const int corners = face.isQuad() ? 4 : 3;
            for (int c = 0; c < corners; ++c) {
                const std::size_t v = std::size_t(face.vi[std::size_t(c)]);
                if (v >= lo && v < hi) sum[v - lo] += faceNormal[f];
            }
        }
        for (std::size_t v = lo; v < hi; ++v) normals[v] = vertexNormal(sum[v - lo]);
    });
}

}  // namespace

bool MeshRecord::computeVertexNormals() {
    if (!facesInRange(faces, vertices.size())) {
        normals.clear();
        return false;
    }
    const VertexReader at(*this);
    if (faces.size() >= kParallelNormalFaces && faces.size() * 4 < std::size_t(UINT32_MAX)) {
        parallelVertexNormals(faces, at, vertices.size(), normals);
        return true;
    }
    std::vector<Vector3> sum(vertices.size());
    for (const Face& f : faces) addToCorners(sum, f, areaNormal(at, f));
    normalsFromSums(sum, normals);
    return true;
}

bool MeshRecord::computeFaceNormals() {
    if (!facesInRange(faces, vertices.size())) {
        faceNormals.clear();
        return false;
    }
    // Each face's normal depends on that face alone, so large meshes share
    // the work out; the result is the same on any number of threads.
    reserveLargeMapped(faceNormals, faces.size());
    faceNormals.resize(faces.size());
    const VertexReader at(*this);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              faceNormals[i] = toFloats(areaNormal(at, faces[i]).unitized());
                      });
    return true;
}

bool MeshRecord::computeNormals() {
    if (!facesInRange(faces, vertices.size())) {
        normals.clear();
        faceNormals.clear();
        return false;
    }
    std::vector<Vector3> sum(vertices.size());
    faceNormals.clear();
    faceNormals.reserve(faces.size());
    const VertexReader at(*this);
    for (const Face& f : faces) {
        const Vector3 n = areaNormal(at, f);
        faceNormals.push_back(toFloats(n.unitized()));
        addToCorners(sum, f, n);
    }
    normalsFromSums(sum, normals);
    return true;
}

double MeshRecord::volume() const {
    const size_t n = vertices.size();
    // Measured from the box centre: the sum does not depend on the origin for
    // a closed mesh, and small coordinates keep the products accurate.
    const BoundingBox box = boundingBox();
    const Point3 o = box.isValid() ? box.center() : Point3::origin();
    double six = 0;
    for (const Face& f : faces) {
        bool ok = true;
        for (int32_t v : f.vi) ok = ok && v >= 0 && size_t(v) < n;
        if (!ok) continue;
        const Vector3 a = vertex(f.vi[0]) - o, b = vertex(f.vi[1]) - o, c = vertex(f.vi[2]) - o;
        six += dot(a, cross(b, c));
        if (f.isQuad()) six += dot(a, cross(c, vertex(f.vi[3]) - o));
    }
    return six / 6;
}

bool MeshRecord::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    const bool keepDouble = hasDoubleVertices();
    if (!keepDouble) doubleVertices.clear();
    for (size_t i = 0; i < vertices.size(); ++i) {
        const Point3 p = xf * vertex(i);
        if (keepDouble) doubleVertices[i] = p;
        vertices[i] = {float(p.x), float(p.y), float(p.z)};
    }
    // Faces keep their stored order even under a mirror: files hold faces
    // as they are, and the normals say which side is out.
    Xform normalMap = xf;
    if (normalMap.invert()) {
        normalMap = normalMap.transposed();
        for (auto* set : {&normals, &faceNormals})
            for (auto& n : *set) n = toFloats((normalMap * Vector3(n[0], n[1], n[2])).unitized());
    } else {
        // A flattening map has no inverse; the normals of what is left come
        // from its faces.
        if (!normals.empty()) computeVertexNormals();
        if (!faceNormals.empty()) computeFaceNormals();
    }
    return true;
}

BoundingBox MeshRecord::boundingBox() const {
    return boxOfPoints(vertices.size(), [this](size_t i) { return vertex(i); });
}

bool MeshRecord::isValid() const {
    if (vertices.empty() || faces.empty() || !facesInRange(faces, vertices.size())) return false;
    if (!doubleVertices.empty() && doubleVertices.size() != vertices.size()) return false;
    if (!normals.empty() && normals.size() != vertices.size()) return false;
    if (!faceNormals.empty() && faceNormals.size() != faces.size()) return false;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const auto& v = vertices[i];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
        if (!doubleVertices.empty() && !doubleVertices[i].isFinite()) return false;
    }
    return true;
}

std::shared_ptr<MeshRecord> movedMesh(const std::shared_ptr<MeshRecord>& mesh, const Xform& xf) {
    if (!mesh) return nullptr;
    auto moved = std::make_shared<MeshRecord>(*mesh);
    return moved->transform(xf) ? moved : nullptr;
}

}  // namespace gw
