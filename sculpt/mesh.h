#pragma once
// The sculpt mesh: an indexed triangle list with one normal and one mask
// value per vertex, and a shared, immutable adjacency cache.

#include "sculpt/math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vorlik_sculpt::mesh {

using Triangle = std::array<std::uint32_t, 3>;

/// Vertex adjacency in compressed rows: the entries of vertex v lie between
/// offsets[v] and offsets[v + 1].
struct Topology {
    std::vector<std::uint32_t> neighbour_offsets;  // V + 1
    std::vector<std::uint32_t> neighbours;         // one-rings, in ring order
    std::vector<std::uint32_t> triangle_offsets;   // V + 1
    std::vector<std::uint32_t> vertex_triangles;   // 3T, ascending per vertex

    /// Builds the adjacency of `vertex_count` vertices; a corner at or
    /// beyond the vertex count stops the program.
    static Topology build(std::size_t vertex_count, const std::vector<Triangle>& triangles);

    std::size_t vertex_count() const {
        return neighbour_offsets.empty() ? 0 : neighbour_offsets.size() - 1;
    }
};

struct Bounds {
    Vec3 min;
    Vec3 max;
};

struct Hit {
    float distance;
    std::uint32_t triangle;
};

/// Every operation keeps the mesh whole when an allocation throws: results
/// are built aside and moved in at the end.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> triangles;
    std::vector<Vec3> normals;
    std::vector<float> mask;
    std::shared_ptr<const Topology> topology_cache;

    /// An empty mesh with no cache.
    Mesh() = default;
    /// Takes the lists over; normals computed, mask all 0, cache built.
    Mesh(std::vector<Vec3> positions, std::vector<Triangle> triangles);

    /// Copies the lists (large ones into memory mapped at once), shares
    /// the cache.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    Mesh(Mesh&&) noexcept = default;
    Mesh& operator=(Mesh&&) noexcept = default;

    std::size_t vertex_count() const { return positions.size(); }
    std::size_t triangle_count() const { return triangles.size(); }

    /// Adds the other mesh's vertices and triangles (indices offset by the
    /// old vertex count), carrying its normals; clears the cache.
    void append(const Mesh& other);
    /// Axis-aligned box of the positions; none without vertices.
    std::optional<Bounds> bounds() const;
    /// Drops vertices no triangle uses, renumbering by first use; a mesh
    /// whose vertices are all used is left exactly as it is.
    void compact();
    /// The adjacency of the current triangles, built when missing or stale.
    std::shared_ptr<const Topology> topology();
    /// Area-weighted unit vertex normals, (0, 0, 1) where none can be made.
    void update_normals();
    /// Recomputes the normals of the listed vertices only.
    void update_normals_of(const std::vector<std::uint32_t>& vertices);
    /// Mean edge length over a sample of at most about 40000 triangles.
    float mean_edge() const;
    /// Interpolated normal at point p of triangle t.
    Vec3 normal_at(std::uint32_t t, Vec3 p) const;
    /// Moves every vertex by m; a mirroring matrix reverses every triangle
    /// so faces keep pointing outward. Normals are recomputed.
    void transform(const Mat4& m);
    /// Nearest triangle hit by the ray; ties go to the lower index.
    std::optional<Hit> raycast(Vec3 origin, Vec3 direction) const;

    // Repair (mesh_repair.cpp).
    /// Merges vertices at bit-identical positions; drops triangles that
    /// collapse; the mask is reset.
    void weld_exact();
    /// Removes every triangle whose vertex set occurs more than once.
    std::size_t drop_doubled();
    /// Separates sheets meeting along edges of three or more triangles;
    /// returns the number of vertices added.
    std::size_t split_pinches();
    /// Removes every triangle on an edge of three or more triangles.
    std::size_t cut_nonmanifold();
    /// Closes boundary loops of 3 to `largest` vertices with a fan around a
    /// new centre vertex; returns the number of holes filled.
    std::size_t fill_holes(std::size_t largest);

    /// Pads normals with (0, 0, 1) and mask with 0 up to the vertex count.
    void pad_vertex_lists();
};

/// Moller-Trumbore against one triangle, both sides; the distance in units
/// of the direction's length, hits only at t > 0.
std::optional<float> ray_triangle(Vec3 origin, Vec3 direction, Vec3 a, Vec3 b, Vec3 c);

}  // namespace vorlik_sculpt::mesh
