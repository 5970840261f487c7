#pragma once
// Small meshes the sculpt tests share: cubes indexed and as a soup, and
// ways to change them.

#include "sculpt/mesh.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sculpt_test {

using vorlik_sculpt::Vec3;
using vorlik_sculpt::mesh::Mesh;
using vorlik_sculpt::mesh::Triangle;

/// Corner i of the box lies at x bit 0, y bit 1, z bit 2 of i.
inline std::vector<Vec3> box_corners(Vec3 lo, Vec3 hi) {
    std::vector<Vec3> p;
    for (int i = 0; i < 8; ++i)
        p.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    return p;
}

/// The 12 outward triangles of box_corners: bottom, top, -y, +y, -x, +x.
inline std::vector<Triangle> box_triangles(std::uint32_t base = 0) {
    std::vector<Triangle> t = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
                               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (Triangle& tri : t)
        for (auto& c : tri) c += base;
    return t;
}

inline Mesh box(Vec3 lo = {0, 0, 0}, Vec3 hi = {1, 1, 1}) { return Mesh(box_corners(lo, hi), box_triangles()); }

/// The box as an STL-style soup: three fresh positions per triangle.
inline Mesh box_soup(Vec3 lo = {0, 0, 0}, Vec3 hi = {1, 1, 1}) {
    const std::vector<Vec3> corners = box_corners(lo, hi);
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (const Triangle& tri : box_triangles()) {
        const auto n = static_cast<std::uint32_t>(p.size());
        for (auto c : tri) p.push_back(corners[c]);
        t.push_back({n, n + 1, n + 2});
    }
    return Mesh(std::move(p), std::move(t));
}

inline Mesh reversed(Mesh m) {
    for (Triangle& t : m.triangles) std::swap(t[1], t[2]);
    return Mesh(m.positions, m.triangles);
}

/// Every undirected edge is used by exactly two triangles, once in each
/// direction: closed and consistently wound.
inline bool closed_and_consistent(const Mesh& m) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> directed;
    for (const Triangle& t : m.triangles)
        for (int k = 0; k < 3; ++k) directed.emplace_back(t[k], t[(k + 1) % 3]);
    std::sort(directed.begin(), directed.end());
    if (std::adjacent_find(directed.begin(), directed.end()) != directed.end()) return false;
    for (auto [a, b] : directed)
        if (!std::binary_search(directed.begin(), directed.end(), std::make_pair(b, a))) return false;
    return !m.triangles.empty();
}

}  // namespace sculpt_test
