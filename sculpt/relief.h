#pragma once
// An object pressed into a low relief seen from an axis view: heights from
// rays along the view, compressed logarithmically, on a flat back through
// the origin, bounded by the silhouette.

#include "sculpt/voxel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlik_sculpt::relief {

struct Settings {
    float depth = 1.5f;
    float base = 0.6f;
    float compress = 4.0f;
    float voxel = 0.1f;
};

/// Squared distances (pixels^2) from each sample to the nearest true one.
std::vector<float> edt(const std::vector<bool>& mask, std::size_t w, std::size_t h);
/// The one-dimensional squared distance transform of n values.
void edt_pass(const double* f, std::size_t n, double* out);

class Relief final : public voxel::Field {
public:
    /// The relief of the mesh seen from a named axis view, or a message.
    static std::variant<Relief, std::string> make(const mesh::Mesh& mesh, std::string_view view, Settings settings);

    std::vector<voxel::BlockKey> candidates(float h) const override;
    voxel::BlockValues block(voxel::BlockKey key, float h) const override;
    /// The field value at a point.
    float value(Vec3 p) const;

    std::vector<float> heights;
    std::vector<float> edges;
    std::uint64_t width = 0, height = 0;
    Vec3 right, up, out;
    float umin = 0, vmin = 0, pixel = 1, top = 0;

};

}  // namespace vorlik_sculpt::relief
