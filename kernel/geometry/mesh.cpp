#include "kernel/geometry/mesh.h"

#include <cmath>

namespace gw {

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

BoundingBox Mesh::bbox() const {
    BoundingBox box;
    const size_t n = vertexCount();
    for (size_t i = 0; i < n; ++i) box.set(vertex(i), box.isValid());
    return box;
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

}  // namespace gw
