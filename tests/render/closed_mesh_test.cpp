// Which meshes bound a solid with their faces turned out.
#include "render/closed_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using vorlik_engine::MeshData;

// A box of 12 triangles; `shared` gives each corner one vertex, otherwise
// each face has its own four (a mesh split along its creases).
MeshData box(float x0, float y0, float z0, float x1, float y1, float z1, bool shared) {
    MeshData m;
    // Corners 0 to 3 go round the bottom and 4 to 7 round the top, both counterclockwise seen from
    // above.
    const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Each face is listed counterclockwise as seen from outside, which is what makes the box face
    // out. The bottom comes first and the top second; cases below rely on that order.
    const std::uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                       {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    if (shared)
        for (const auto& p : c) m.positions.insert(m.positions.end(), {p[0], p[1], p[2]});
    for (const auto& f : faces) {
        std::uint32_t v[4];
        for (int k = 0; k < 4; ++k) {
            if (shared) {
                v[k] = f[k];
                continue;
            }
            // The index is taken before the corner is appended, so it names the new vertex. A
            // split box ends with 24 vertices, a shared one with 8.
            v[k] = std::uint32_t(m.positions.size() / 3);
            m.positions.insert(m.positions.end(), {c[f[k]][0], c[f[k]][1], c[f[k]][2]});
        }
        m.indices.insert(m.indices.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
    }
    // Zero normals say nothing about facing, so an answer can come only from positions and
    // winding.
    m.normals.assign(m.positions.size(), 0.f);
    return m;
}

void flip(MeshData& m, std::size_t triangle) {
    std::swap(m.indices[3 * triangle + 1], m.indices[3 * triangle + 2]);
}

TEST(ClosedOutward, TellsSolidsFacingOutFromTheRest) {
    struct Case {
        std::string what;
        std::function<MeshData()> mesh;
        bool closed;
    };
    // The split box is closed only if vertices at equal positions are matched up. The far box has
    // a volume of just 0.125 with coordinates up to 9000, so rounding could easily swamp it.
    const std::vector<Case> cases{
        {"a box sharing its corners", [] { return box(0, 0, 0, 1, 2, 3, true); }, true},
        {"a box split along its creases", [] { return box(0, 0, 0, 1, 2, 3, false); }, true},
        {"a box far from the origin", [] { return box(4000, -9000, 7000, 4000.5f, -8999, 7000.25f, false); }, true},
        {"two boxes apart in one mesh",
         [] {
             MeshData a = box(0, 0, 0, 1, 1, 1, true), b = box(3, 0, 0, 4, 1, 1, true);
             const auto base = std::uint32_t(a.positions.size() / 3);
             a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
             // The second box's indices start at 0 again and are shifted by the 8 vertices already
             // there.
             for (std::uint32_t i : b.indices) a.indices.push_back(base + i);
             return a;
         },
         true},
        {"a box turned inside out",
         [] {
             MeshData m = box(0, 0, 0, 1, 1, 1, false);
             // With all 12 triangles turned, each edge still runs once in each direction, so only
             // the facing gives this case away.
             for (std::size_t t = 0; t < m.indices.size() / 3; ++t) flip(m, t);
             return m;
         },
         false},
        {"a box with one triangle turned over",
         [] {
             MeshData m = box(0, 0, 0, 1, 1, 1, true);
             // The turned triangle now runs along its edges in the same direction as its
             // neighbours do.
             flip(m, 5);
             return m;
         },
         false},
        {"a box without its top",
         [] {
             MeshData m = box(0, 0, 0, 1, 1, 1, true);
             // Indices 6 to 11 are the two triangles of the second face, the top.
             m.indices.erase(m.indices.begin() + 6, m.indices.begin() + 12);
             return m;
         },
         false},
        {"a box with a flat sliver along one edge",
         [] {
             MeshData m = box(0, 0, 0, 1, 1, 1, true);
             m.positions.insert(m.positions.end(), {0.5f, 0, 0});
             // Vertex 8 lies midway between 0 and 1, so the triangle has no area, yet it uses edge
             // 0-1 a third time.
             m.indices.insert(m.indices.end(), {0, 1, 8});
             return m;
         },
         false},
        {"no triangles", [] { return MeshData{}; }, false},
        {"an index past the vertices",
         [] {
             MeshData m = box(0, 0, 0, 1, 1, 1, true);
             // The box has vertices 0 to 7, so 8 is the first index out of range.
             m.indices[4] = 8;
             return m;
         },
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(vorlik_render::closed_outward(c.mesh()), c.closed) << c.what;
}

}  // namespace
