#include "kernel/geometry/mesh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/large_buffer.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/points_box.h"

namespace gw {

namespace {

// How one transform moves a mesh: points by the matrix, normals by the
// inverse transpose of its linear part (so they stay perpendicular to the
// surface under non-uniform scale and shear), triangles reversed when the
// transform mirrors so that they keep facing outward.
struct MeshMotion {
    const Xform& xf;
    bool identity;
    bool mirrors = false;
    Xform normalMatrix;

    explicit MeshMotion(const Xform& x) : xf(x), identity(x.isIdentity(0.0)) {
        if (identity) return;
        mirrors = x.determinant() < 0;
        normalMatrix = x;
        normalMatrix(0, 3) = normalMatrix(1, 3) = normalMatrix(2, 3) = 0;
        // A singular transform keeps its own matrix here; its normals are
        // meaningless either way and get unitized (or zeroed) below.
        normalMatrix.invert();
        normalMatrix = normalMatrix.transposed();
    }

    void point(const float* in, float* out) const {
        const Point3 p = xf.apply(Point3{in[0], in[1], in[2]});
        out[0] = float(p.x);
        out[1] = float(p.y);
        out[2] = float(p.z);
    }

    void normal(const float* in, float* out) const {
        const Vector3 n = normalMatrix.apply(Vector3{in[0], in[1], in[2]}).unitized();
        out[0] = float(n.x);
        out[1] = float(n.y);
        out[2] = float(n.z);
    }
};

}  // namespace

uint32_t Mesh::addVertex(double x, double y, double z) {
    positions.push_back(float(x));
    positions.push_back(float(y));
    positions.push_back(float(z));
    return uint32_t(positions.size() / 3 - 1);
}

void Mesh::addTri(uint32_t a, uint32_t b, uint32_t c) {
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

void Mesh::append(const Mesh& other, const Xform& xf) {
    if (&other == this) {
        // Appending a mesh to itself would read arrays while they grow.
        const Mesh copy = other;
        append(copy, xf);
        return;
    }
    const MeshMotion motion(xf);
    // Both sides must carry normals (an empty side counts as carrying them)
    // or the appended part would leave the normals out of step.
    const bool carryNormals =
        normals.size() == positions.size() && other.normals.size() == other.positions.size();
    if (!carryNormals) normals.clear();

    const size_t offset = vertexCount();
    const size_t nv = other.vertexCount();
    const size_t nt = other.triangleCount();
    positions.resize(3 * (offset + nv));
    if (carryNormals) normals.resize(3 * (offset + nv));
    // Grow by doubling: a caller that gathers many small meshes one by one
    // would otherwise copy the whole array on every call.
    if (const size_t need = indices.size() + 3 * nt; need > indices.capacity())
        indices.reserve(std::max(need, 2 * indices.capacity()));

    float* pos = positions.data() + 3 * offset;
    if (motion.identity) {
        std::copy(other.positions.begin(), other.positions.begin() + 3 * nv, pos);
        if (carryNormals) std::copy(other.normals.begin(), other.normals.begin() + 3 * nv, normals.data() + 3 * offset);
    } else {
        for (size_t i = 0; i < nv; ++i) motion.point(&other.positions[3 * i], pos + 3 * i);
        if (carryNormals) {
            float* nrm = normals.data() + 3 * offset;
            for (size_t i = 0; i < nv; ++i) motion.normal(&other.normals[3 * i], nrm + 3 * i);
        }
    }

    const uint32_t off = uint32_t(offset);
    const bool reverse = !motion.identity && motion.mirrors;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t a = other.indices[3 * t] + off;
        const uint32_t b = other.indices[3 * t + 1] + off;
        const uint32_t c = other.indices[3 * t + 2] + off;
        if (reverse)
            addTri(a, c, b);
        else
            addTri(a, b, c);
    }
}

void Mesh::transform(const Xform& xf) {
    // Same result as appending this mesh to an empty one, done in place so
    // that a big mesh is not copied: partial triples go, and normals that
    // are out of step with the positions are dropped.
    const MeshMotion motion(xf);
    const bool carryNormals = normals.size() == positions.size();
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    positions.resize(3 * nv);
    indices.resize(3 * nt);
    if (carryNormals)
        normals.resize(3 * nv);
    else
        normals.clear();
    if (motion.identity) return;

    for (size_t i = 0; i < nv; ++i) motion.point(&positions[3 * i], &positions[3 * i]);
    if (carryNormals)
        for (size_t i = 0; i < nv; ++i) motion.normal(&normals[3 * i], &normals[3 * i]);
    if (motion.mirrors)
        for (size_t t = 0; t < nt; ++t) std::swap(indices[3 * t + 1], indices[3 * t + 2]);
}

BoundingBox Mesh::bbox() const {
    return boxOfPoints(vertexCount(), [this](size_t i) { return vertex(i); });
}

double Mesh::signedVolume() const {
    double sum = 0;
    const size_t n = triangleCount();
    for (size_t t = 0; t < n; ++t) {
        const Vector3 a = vertex(indices[3 * t]).asVector();
        const Vector3 b = vertex(indices[3 * t + 1]).asVector();
        const Vector3 c = vertex(indices[3 * t + 2]).asVector();
        sum += dot(a, cross(b, c));
    }
    return sum / 6.0;
}

double Mesh::area() const {
    double sum = 0;
    const size_t n = triangleCount();
    for (size_t t = 0; t < n; ++t) {
        const Point3 a = vertex(indices[3 * t]);
        sum += 0.5 * cross(vertex(indices[3 * t + 1]) - a, vertex(indices[3 * t + 2]) - a).length();
    }
    return sum;
}

void Mesh::flip() {
    const size_t n = triangleCount();
    for (size_t t = 0; t < n; ++t) std::swap(indices[3 * t + 1], indices[3 * t + 2]);
    for (float& f : normals) f = -f;
}

Mesh Mesh::fromRecord(const MeshRecord& record) {
    Mesh mesh;
    const size_t nv = record.vertexCount();
    mesh.positions.reserve(3 * nv);
    for (size_t i = 0; i < nv; ++i) mesh.addVertex(record.vertex(i));

    const bool recordNormals = record.hasVertexNormals();
    if (recordNormals) {
        mesh.normals.reserve(3 * nv);
        for (const auto& n : record.normals) mesh.normals.insert(mesh.normals.end(), n.begin(), n.end());
    }

    mesh.indices.reserve(3 * record.triangleCount());
    for (const MeshRecord::Face& f : record.faces) {
        const uint32_t a = uint32_t(f.vi[0]), b = uint32_t(f.vi[1]), c = uint32_t(f.vi[2]), d = uint32_t(f.vi[3]);
        mesh.addTri(a, b, c);
        if (f.isQuad()) mesh.addTri(a, c, d);
    }

    if (!recordNormals) mesh.computeSmoothNormals();
    return mesh;
}

MeshRecord toMeshRecord(const Mesh& mesh) {
    MeshRecord record;
    const size_t nv = mesh.vertexCount();
    const size_t nt = mesh.triangleCount();
    // Each vertex and triangle is copied into its own slot: a production
    // mesh's million triangles are shared out among the threads.
    constexpr size_t kGrain = 16384;
    reserveLarge(record.vertices, nv);
    record.vertices.resize(nv);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            record.vertices[i] = {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
    });
    reserveLarge(record.faces, nt);
    record.faces.resize(nt);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t != r.end(); ++t) {
            const auto a = int32_t(mesh.indices[3 * t]), b = int32_t(mesh.indices[3 * t + 1]),
                       c = int32_t(mesh.indices[3 * t + 2]);
            record.faces[t] = {{a, b, c, c}};
        }
    });
    // Out-of-range indices are the caller's to avoid; the record then simply
    // carries no normals.
    record.computeVertexNormals();
    return record;
}

}  // namespace gw
