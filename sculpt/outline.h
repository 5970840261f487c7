#pragma once
// A picture's outline as a distance field: extruded straight through along
// the view, for trimming an object to a silhouette, or grown into a
// rounded volume (a pendant's base).

#include "sculpt/picture.h"
#include "sculpt/voxel.h"

#include <optional>

namespace vorlik_sculpt::project {

/// Points p with normal . p > offset are left untouched.
struct KeepPlane {
    Vec3 normal;
    float offset = 0.0f;
};

class Silhouette final : public voxel::Field {
public:
    Silhouette(const Picture& picture, const Placement& placement, std::optional<KeepPlane> keep,
               mesh::Bounds bounds, float grow);
    /// Signed distance to the extruded outline in mm, negative inside.
    float value(Vec3 p) const;
    std::vector<voxel::BlockKey> candidates(float v) const override;
    voxel::BlockValues block(voxel::BlockKey key, float v) const override;

    std::vector<float> map;
    Placement placement;
    std::size_t picture_width = 0, picture_height = 0;
    mesh::Bounds bounds;
    std::optional<KeepPlane> keep;
    float grow = 0.0f;
};

/// A volume rising from a flat base at `back` to `thickness` above it,
/// rounded over `round` mm inside the outline.
class Pillow final : public voxel::Field {
public:
    Pillow(const Silhouette& silhouette, float back, float thickness, float round)
        : silhouette(silhouette), back(back), thickness(thickness), round(round) {}
    float value(Vec3 p) const;
    std::vector<voxel::BlockKey> candidates(float v) const override;
    voxel::BlockValues block(voxel::BlockKey key, float v) const override;

    const Silhouette& silhouette;
    float back, thickness, round;
};

}  // namespace vorlik_sculpt::project
