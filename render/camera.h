// Cameras described in words: named views (top, front, iso ...) and the
// azimuth form az:<deg>,el:<deg>, each optionally followed by options that
// change the projection, turn the picture, narrow the lens or fix the
// scale. Millimetres, degrees, Z up; azimuth 0 elevation 0 looks from -Y
// towards +Y, azimuth 90 from +X, elevation 90 straight down.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlik_render::camera {

using Vec3 = std::array<double, 3>;

// A fixed scale: `half` mm of picture above the centre, the model's origin
// drawn `dx` mm right of and `dy` mm above the picture's centre.
struct Framing {
    double half = 0;
    double dx = 0;
    double dy = 0;
};

struct Camera {
    Vec3 target{0, 0, 0};
    double azimuth = 0;
    double elevation = 0;
    double distance = 100;
    double extent = 30;  // half the picture's height of a parallel view
    double fov = 25;     // vertical, degrees
    double roll = 0;
    bool ortho = false;
    std::optional<Framing> framing;

    // Reads one view text (trimmed, as view_list yields them); nothing
    // when the text names no view. Case-blind.
    static std::optional<Camera> named(std::string_view text);

    // Frames the box for a picture of width / height `aspect`, padded by
    // `margin`: moves the target to the box's centre and sets distance and
    // extent so the box fills the picture. A framing with a positive half
    // overrides the scale and centre instead.
    void fit(const Vec3& min, const Vec3& max, double aspect, double margin);

    // Unit vector from the target towards the eye.
    Vec3 towards_eye() const;
    Vec3 eye() const;

    // The up hint: +Y looking straight down, -Y straight up, else Z, then
    // turned by the roll.
    Vec3 up() const;

    // World to camera, right-handed (looking along -Z), column-major:
    // element (row r, column c) at 4c + r.
    std::array<double, 16> view_matrix() const;
};

// Splits a comma-separated list into view texts, keeping each option item
// with the view it belongs to ("top,roll:10,iso" -> "top,roll:10", "iso").
// Never fails; a blank text gives no views.
std::vector<std::string> view_list(std::string_view text);

}  // namespace vorlik_render::camera
