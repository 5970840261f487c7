#include "render/closed_mesh.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlik_render {

namespace {

// A 64-bit mixing function: each input bit moves about half the output's.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t bits(float f) {
    if (f == 0.f) f = 0.f;  // -0 is the point 0
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

bool closed_outward(const vorlik_engine::MeshView& mesh) {
    const std::size_t vertices = mesh.positions.size() / 3;
    const std::size_t triangles = mesh.indices.size() / 3;
    if (vertices == 0 || triangles == 0) return false;
    for (std::size_t i = 0; i < triangles * 3; ++i)
        if (mesh.indices[i] >= vertices) return false;
    // Each vertex's point as a number: vertices at the same point (a mesh
    // split along its creases) get the same one.
    std::vector<std::uint64_t> point(vertices);
    for (std::size_t i = 0; i < vertices; ++i) {
        const float* p = &mesh.positions[3 * i];
        point[i] = mix(mix(mix(bits(p[0])) ^ bits(p[1])) ^ bits(p[2]));
    }
    // The edges close up when the list of edges from a to b, as the
    // triangles run, is the list of edges from b to a: then the sums of a
    // one-way hash over both lists agree. Otherwise they differ but for a
    // coincidence of about one in 2^64.
    const auto edge = [](std::uint64_t a, std::uint64_t b) { return mix(a * 0xD6E8FEB86659FD93ull + b); };
    std::uint64_t forward = 0, backward = 0;
    // Six times the enclosed volume, about the first vertex (which keeps
    // the terms small for a mesh far from the origin).
    const double o[3] = {mesh.positions[0], mesh.positions[1], mesh.positions[2]};
    double volume = 0;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* v = &mesh.indices[3 * t];
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = point[v[k]], b = point[v[(k + 1) % 3]];
            forward += edge(a, b);
            backward += edge(b, a);
        }
        double c[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) c[k][a] = double(mesh.positions[3 * std::size_t(v[k]) + a]) - o[a];
        volume += c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) +
                  c[0][1] * (c[1][2] * c[2][0] - c[1][0] * c[2][2]) + c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    }
    return forward == backward && volume > 0;
}

bool keeps_turning(const std::array<float, 16>& t) {
    const double det = double(t[0]) * (double(t[5]) * t[10] - double(t[6]) * t[9]) -
                       double(t[4]) * (double(t[1]) * t[10] - double(t[2]) * t[9]) +
                       double(t[8]) * (double(t[1]) * t[6] - double(t[2]) * t[5]);
    return det > 0;
}

}  // namespace vorlik_render
