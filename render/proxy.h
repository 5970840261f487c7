// A coarse stand-in for a scene's metal, drawn where a pass cannot show
// detail finer than a grid cell (the occlusion maps): every vertex that
// falls in one cell of a world-space grid becomes one vertex at their
// mean, and triangles that lose a corner that way are dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

namespace vorlik_render::proxy {

// Triangles in world space: three floats per vertex, three indices per
// triangle, and unit normals per vertex when they were made.
struct Soup {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<float> normals;
};

// The soup with unit normals, smooth across edges where the faces turn by
// at most `degrees` and split along sharper ones: each corner takes the
// area-weighted normal of the triangles round its vertex that face within
// `degrees` of its own, and corners of one vertex with equal normals share
// a vertex. A corner whose sum vanishes gets a zero normal.
Soup creased(const Soup& soup, double degrees);

// Merges meshes, each placed by its matrix, on a grid of cubes of side
// `cell` whose corner is `origin`. The result depends only on what was
// added and in what order.
class Clustering {
public:
    Clustering(const std::array<double, 3>& origin, double cell);

    // Adds a mesh placed by a column-major 4 x 4 matrix. Triangles with an
    // index past the positions are left out. The mesh is only noted: it is
    // read by result(), so it must stay where it is, unchanged, until then.
    // A mesh added again from the same place is read once for all its
    // placements.
    void add(std::span<const float> positions, std::span<const std::uint32_t> indices,
             const std::array<float, 16>& matrix);

    // The merged mesh: one vertex per occupied cell at the mean of the
    // vertices in it, each distinct triangle once (two triangles over the
    // same corners in the same turning sense are one), sorted by corners.
    // A vertex counts once for each placement of its mesh whose triangles
    // use it, and the mean adds the vertices in the order the triangles
    // first use them, placement after placement.
    Soup result() const;

private:
    struct Mesh {
        std::span<const float> positions;
        std::span<const std::uint32_t> indices;
    };
    struct Placement {
        std::uint32_t mesh;
        std::array<float, 16> matrix;
    };

    std::array<double, 3> origin_;
    double inverse_cell_;
    std::vector<Mesh> meshes_;
    // Each mesh's number by where its positions and indices are.
    std::map<std::tuple<const float*, std::size_t, const std::uint32_t*, std::size_t>, std::uint32_t> known_;
    std::vector<Placement> placements_;
};

}  // namespace vorlik_render::proxy
