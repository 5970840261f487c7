#pragma once
// The brush engine: twelve brushes that deform a sculpt mesh dab by dab
// along a path of world points, with mirror symmetry, a falloff, the mask
// and live detail.

#include "sculpt/mesh.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlik_sculpt::brush {

enum class BrushKind : std::uint8_t {
    Draw, Clay, Inflate, Smooth, Flatten, Scrape, Pinch, Crease, Layer, Grab, Pull, Mask
};

/// The twelve names in brush order.
inline constexpr std::array<std::string_view, 12> kBrushNames = {
    "draw", "clay", "inflate", "smooth", "flatten", "scrape", "pinch", "crease", "layer", "grab", "pull", "mask"};

/// The brush of a name or alias, any letter case; none for anything else.
std::optional<BrushKind> from_name(std::string_view name);

/// (vertex, weight), weights in (0, 1], ascending vertices.
using Weighted = std::vector<std::pair<std::uint32_t, float>>;

/// Sign factors of the mirror images, the identity first.
std::vector<Vec3> mirrors(const std::array<bool, 3>& symmetry);

struct LayerEntry {
    Vec3 position;
    Vec3 normal;
    float height = 0.0f;
};

/// One path of one brush.
struct Stroke {
    std::vector<std::pair<Vec3, Weighted>> grabbed;
    std::optional<float> live_detail;
    float radius = 1.0f;
    float strength = 0.5f;
    float hardness = 0.0f;
    float spacing = 0.15f;
    bool invert = false;
    std::array<bool, 3> symmetry{true, false, false};
    BrushKind kind = BrushKind::Draw;
    std::optional<Vec3> last_point;
    std::unordered_map<std::uint32_t, LayerEntry> layer_record;
    std::uint64_t dab_count = 0;
    float carried = 0.0f;
    // Live detail that would pass the triangle cap stops the stroke.
    bool capped = false;
    // Where the vertices lay when the stroke last indexed them, sorted
    // into cubic cells, so a dab visits only the cells its sphere (widened
    // by the farthest any vertex has moved since) can reach.
    struct VertexGrid {
        Vec3 origin;
        float cell = 1.0f;
        std::int32_t nx = 0, ny = 0, nz = 0;
        std::vector<std::uint32_t> starts;    // cell c's vertices lie at starts[c] .. starts[c + 1]
        std::vector<std::uint32_t> vertices;  // ascending within a cell
        std::vector<Vec3> indexed;            // the positions the cells were made from
        float drift = 0.0f;                   // how far a vertex has moved since
        float longest_edge = -1.0f;           // of the triangles at the indexed places; below 0 not measured yet
        std::size_t vertex_count = 0;         // the vertices indexed: the first ones
        bool made = false;
    };
    mutable VertexGrid grid;
    // Stamps of the vertices whose normals a dab refreshes, one per vertex.
    mutable std::vector<std::uint32_t> refresh_stamps;
    mutable std::uint32_t refresh_stamp = 0;
    /// Whether live detail has an edge to split in the sphere (c, r): looked
    /// for only as far from c as the longest edge lets an edge's midpoint
    /// lie from its ends.
    bool detail_wanted(mesh::Mesh& m, Vec3 c, float r) const;
    /// Notes the new places of moved vertices.
    void moved_to(const mesh::Mesh& m, const std::vector<std::uint32_t>& moved) const;
    /// Refreshes the normals of the moved vertices and their one-rings.
    void refresh(mesh::Mesh& m, const std::vector<std::uint32_t>& moved) const;

    /// The next point of the path.
    void to(mesh::Mesh& m, Vec3 point);
    /// The distance between dabs along the path, in mm.
    double dab_gap() const { return double(std::max(radius * spacing, 0.0001f)); }
    /// One dab at the point and at its mirror images.
    void dab_all(mesh::Mesh& m, Vec3 point);
    /// One dab at exactly this centre.
    void dab(mesh::Mesh& m, Vec3 centre);
    /// The falloff around a centre, weakened by the mask.
    Weighted weights(const mesh::Mesh& m, Vec3 centre) const;
    /// The falloff around a centre without the mask.
    Weighted falloff(const mesh::Mesh& m, Vec3 centre) const;
};

}  // namespace vorlik_sculpt::brush
