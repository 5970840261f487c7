// Named views and framing.
#include "sculpt/camera.h"

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::camera {

// Turns a view name into forward and up directions, those and a box into a camera, and image
// points into world rays. The framed camera carries all that ray reads. Up is +Z except in top and
// bottom, which look along Z and take Y instead.
const std::array<NamedView, 8>& views() {
    static const std::array<NamedView, 8> table = {{
        {"front", {0, 1, 0}, {0, 0, 1}},
        {"back", {0, -1, 0}, {0, 0, 1}},
        {"left", {1, 0, 0}, {0, 0, 1}},
        {"right", {-1, 0, 0}, {0, 0, 1}},
        {"top", {0, 0, -1}, {0, 1, 0}},
        {"bottom", {0, 0, 1}, {0, -1, 0}},
        {"iso", normalized_or_zero({-1, 1, -0.8f}), {0, 0, 1}},
        {"iso_back", normalized_or_zero({1, -1, -0.8f}), {0, 0, 1}},
    }};
    return table;
}

// Written out by hand, so a change to the table's names or order must be repeated here.
std::string_view view_names() { return "front, back, left, right, top, bottom, iso, iso_back"; }

std::optional<std::pair<Vec3, Vec3>> view_axes(std::string_view name) {
    for (const NamedView& v : views())
        if (v.name == name) return std::pair{v.forward, v.up};
    return std::nullopt;
}

Camera Camera::framing(Vec3 forward, Vec3 up, Vec3 min, Vec3 max, float aspect, float fov) {
    const float r = std::max(length(max - min) / 2.0f, 0.001f);
    // A sphere of radius r just fits the view cone at r / sin(fov / 2); with 5% added, 60 degrees
    // gives 2.1 r. Distance doesn't change the size of a parallel view.
    const float dist = fov > 0.0f ? r / std::sin(fov * DEG_TO_RAD / 2.0f) * 1.05f : 4.0f * r;
    const Vec3 right = normalized_or_zero(cross(forward, up));
    const Vec3 up2 = normalized_or_zero(cross(right, forward));
    const Vec3 c = (min + max) / 2.0f;
    float eu = 0.0f, er = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const Vec3 corner{i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z};
        eu = std::max(eu, std::fabs(dot(corner - c, up2)));
        er = std::max(er, std::fabs(dot(corner - c, right)));
    }
    // Width counts as height through the aspect, so the tighter side decides: er = 2, eu = 0.5 at
    // aspect 2 give max(1, 2) = 2.
    const float h = std::max(2.0f * eu, 2.0f * er / std::max(aspect, 0.001f));
    Camera cam;
    cam.eye = c - forward * dist;
    cam.target = c;
    cam.up = up2;
    cam.fov = fov;
    cam.view_height = std::max(1.12f * h, 0.001f);
    // A wide fov puts the eye closer than 2 r, making the difference negative; the floor keeps
    // near positive.
    cam.near = std::max(0.01f * dist, dist - 2.0f * r);
    cam.far = dist + 2.0f * r;
    return cam;
}

std::pair<Vec3, Vec3> Camera::ray(float u, float v, float aspect) const {
    const float x = 2.0f * u - 1.0f, y = 1.0f - 2.0f * v;
    const Vec3 f = normalized_or_zero(target - eye);
    const Vec3 right = normalized_or_zero(cross(f, up));
    // Not squared against f here, so up must already be perpendicular to the view, as framing
    // leaves it.
    const Vec3 u2 = normalized_or_zero(up);
    if (fov <= 0.0f) {
        const float k = view_height / 2.0f;
        return {eye + right * (x * k * aspect) + u2 * (y * k), f};
    }
    const float k = std::tan(fov * DEG_TO_RAD / 2.0f);
    return {eye, normalized_or_zero(f + right * (x * k * aspect) + u2 * (y * k))};
}

}  // namespace vorlik_sculpt::camera
