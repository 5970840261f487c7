// Small meshes shared by the geometry tests.
#pragma once

#include <cmath>

#include "kernel/geometry/mesh.h"

namespace gw::test {

// A closed box with shared corners (8 vertices, 12 outward triangles, two per face).
inline Mesh box(const Point3& lo, const Point3& hi) {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.addVertex(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    // Corner i has x from bit 0, y from bit 1, z from bit 2.
    const uint32_t quads[6][4] = {
        {0, 2, 3, 1},  // bottom (-z)
        {4, 5, 7, 6},  // top (+z)
        {0, 1, 5, 4},  // front (-y)
        {2, 6, 7, 3},  // back (+y)
        {0, 4, 6, 2},  // left (-x)
        {1, 3, 7, 5},  // right (+x)
    };
    for (const auto& q : quads) {
        m.addTri(q[0], q[1], q[2]);
        m.addTri(q[0], q[2], q[3]);
    }
    return m;
}

inline Mesh unitCube() { return box({0, 0, 0}, {1, 1, 1}); }

// A box whose faces are grids of nx x ny x nz cells, each face with its own
// vertices (a solid made of it joins the seams): neighbours lie in one
// plane, and faces meet along the box's edges.
inline Mesh gridBox(const Point3& lo, const Point3& hi, int nx, int ny, int nz) {
    Mesh m;
    const int n[3] = {nx, ny, nz};
    const double a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            const uint32_t base = uint32_t(m.vertexCount());
            for (int i = 0; i <= n[u]; ++i)
                for (int j = 0; j <= n[v]; ++j) {
                    double p[3];
                    p[axis] = side ? b[axis] : a[axis];
                    p[u] = a[u] + (b[u] - a[u]) * i / n[u];
                    p[v] = a[v] + (b[v] - a[v]) * j / n[v];
                    m.addVertex(p[0], p[1], p[2]);
                }
            auto at = [&](int i, int j) { return base + uint32_t(i * (n[v] + 1) + j); };
            for (int i = 0; i < n[u]; ++i)
                for (int j = 0; j < n[v]; ++j) {
                    // (u, v, axis) is right-handed: the max side faces +axis
                    // with the quad running u then v.
                    if (side) {
                        m.addTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                        m.addTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
                    } else {
                        m.addTri(at(i, j), at(i + 1, j + 1), at(i + 1, j));
                        m.addTri(at(i, j), at(i, j + 1), at(i + 1, j + 1));
                    }
                }
        }
    }
    return m;
}

// A closed cylinder standing on the origin along z: `segments` sides, and
// each cap fanned from its centre.
inline Mesh cylinder(double radius, double height, int segments) {
    Mesh m;
    for (int ring = 0; ring < 2; ++ring)
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * 3.14159265358979323846 * j / segments;
            m.addVertex(radius * std::cos(a), radius * std::sin(a), ring * height);
        }
    const uint32_t bottom = m.addVertex(0, 0, 0), top = m.addVertex(0, 0, height);
    for (int j = 0; j < segments; ++j) {
        const uint32_t a = uint32_t(j), b = uint32_t((j + 1) % segments), n = uint32_t(segments);
        m.addTri(a, b, n + b);
        m.addTri(a, n + b, n + a);
        m.addTri(bottom, b, a);
        m.addTri(top, n + a, n + b);
    }
    return m;
}

// The same triangles with three own vertices each (a triangle soup).
inline Mesh soup(const Mesh& m) {
    Mesh s;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) v[k] = s.addVertex(m.vertex(m.indices[3 * t + k]));
        s.addTri(v[0], v[1], v[2]);
    }
    return s;
}

// An n by n grid of unit squares over the xy plane, lifted to z = height(x).
// Its rows are listed from the last to the first, so that the order of the
// triangles runs against the vertex numbers. Big grids (n of 128 and more)
// take the code paths meant for big meshes.
inline Mesh grid(int n, double (*height)(double x)) {
    Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.addVertex(i, j, height(i));
    const auto at = [n](int i, int j) { return uint32_t(j * (n + 1) + i); };
    for (int j = n - 1; j >= 0; --j)
        for (int i = 0; i < n; ++i) {
            m.addTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            m.addTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return m;
}

}  // namespace gw::test
