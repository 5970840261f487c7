#pragma once
// Named views and the parallel view camera that frames them, and the ray
// through an image point.

#include "sculpt/math.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vorlik_sculpt::camera {

struct NamedView {
    std::string_view name;
    Vec3 forward;
    Vec3 up;
};

/// The eight named views, in table order.
const std::array<NamedView, 8>& views();
/// The names joined by ", ".
std::string_view view_names();
/// (forward, up) of a view name (exact match); none for any other.
std::optional<std::pair<Vec3, Vec3>> view_axes(std::string_view name);

struct Camera {
    Vec3 eye;
    Vec3 target;
    Vec3 up;
    float fov = 0.0f;  // degrees; 0 or less: parallel
    float view_height = 1.0f;
    float near = 0.01f;
    float far = 1.0f;

    /// A camera showing the box whole in an image of width / height aspect.
    static Camera framing(Vec3 forward, Vec3 up, Vec3 min, Vec3 max, float aspect, float fov);
    /// The ray (origin, unit direction) through image point (u, v), u to
    /// the right and v down, both 0..1 across the image.
    std::pair<Vec3, Vec3> ray(float u, float v, float aspect) const;
};

}  // namespace vorlik_sculpt::camera
