#include "kernel/nurbs/mesh_record.h"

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

bool MeshRecord::computeVertexNormals() {
    const size_t n = vertices.size();
    std::vector<Vector3> sum(n);
    for (const Face& f : faces) {
        for (int32_t v : f.vi)
            if (v < 0 || size_t(v) >= n) {
                normals.clear();
                return false;
            }
        const Point3 a = vertex(f.vi[0]), b = vertex(f.vi[1]), c = vertex(f.vi[2]), d = vertex(f.vi[3]);
        const Vector3 fn = f.isQuad() ? cross(c - a, d - b) : cross(b - a, c - a);
        const int corners = f.isQuad() ? 4 : 3;
        for (int k = 0; k < corners; ++k) sum[f.vi[k]] += fn;
    }
    normals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Vector3 u = sum[i];
        if (!u.unitize()) u = Vector3::zAxis();
        normals[i] = {float(u.x), float(u.y), float(u.z)};
    }
    return true;
}

}  // namespace gw
