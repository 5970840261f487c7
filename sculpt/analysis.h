#pragma once
// Measurements of sculpt meshes: size, area, volume, watertightness, loose
// pieces and cast weights per metal.

#include "sculpt/mesh.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorlik_sculpt::analysis {

struct Stats {
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t boundary_edge_count = 0;
    std::uint64_t nonmanifold_edge_count = 0;
    std::uint64_t shell_count = 0;
    Vec3 bounds_min;
    Vec3 bounds_max;
    float area = 0.0f;    // mm^2
    float volume = 0.0f;  // mm^3, signed: negative when turned inside out
    float mean_edge = 0.0f;

    /// Closed: no boundary edge, no non-manifold edge and some triangles.
    bool closed() const {
        return boundary_edge_count == 0 && nonmanifold_edge_count == 0 && triangle_count > 0;
    }
    /// The measurements as the object report shows them, with the cast
    /// weight in every material.
    nlohmann::json to_json() const;
};

struct Material {
    std::string_view key;
    std::string_view name;
    float density;  // g/cm^3
};

extern const std::array<Material, 17> MATERIALS;

struct ShellLabels {
    /// One label per vertex; NO_SHELL for vertices no triangle uses.
    std::vector<std::uint32_t> labels;
    std::size_t count = 0;
};

constexpr std::uint32_t NO_SHELL = 0xFFFFFFFFu;

Stats stats(const mesh::Mesh& m);
/// Of `stats`, only the volume and whether the mesh is closed (the same
/// values, without the rest of the work).
struct VolumeAndClosed {
    float volume = 0.0f;
    bool closed = false;
};
VolumeAndClosed volume_and_closed(const mesh::Mesh& m);
/// Connected pieces, labelled in the order they are met by vertex index.
ShellLabels shells(const mesh::Mesh& m);
/// Removes every piece whose |volume| is below fraction times the largest
/// piece's; returns the number of pieces removed.
std::size_t drop_crumbs(mesh::Mesh& m, float fraction);

/// Half away from zero to `places` decimals, from the value widened to
/// double: the one rounding rule of measured numbers in replies.
double round_to(float value, int places);

}  // namespace vorlik_sculpt::analysis
