/*
 * Turns view text such as "iso,roll:10" into a Camera and works out where that camera stands in a
 * world whose Z axis points up. view_list cuts a list into single views, and Camera::named parses
 * one view into angles, lens and framing. fit reads those to set target, distance and extent for a
 * box, so parsing comes first. eye and view_matrix use what fit wrote and come last. View text
 * that cannot be understood gives nullopt, not a default view.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/decimal_text.h"

namespace vorlik_render::camera {
namespace {

using vorlik_render::text::lower_ascii;
using vorlik_render::text::trim;

constexpr double kDegree = std::numbers::pi / 180.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// A zero vector comes back unchanged, which avoids a division by zero; callers cannot count on
// unit length in that case.
Vec3 normalized(const Vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? scaled(a, 1.0 / n) : a;
}

// Angles are in degrees. Azimuth 0 puts the eye on the -Y side and 90 on the +X side; positive
// elevation looks down from above.
struct NamedView {
    std::string_view name;
    double azimuth, elevation;
    bool ortho;
};

constexpr NamedView kNamedViews[] = {
    {"top", 0, 90, true},          {"bottom", 0, -90, true},     {"front", 0, 0, true},
    {"back", 180, 0, true},        {"left", -90, 0, true},       {"right", 90, 0, true},
    {"iso", 30, 35, false},        {"iso_back", 210, 35, false}, {"iso_low", 35, 12, false},
    {"perspective", 30, 35, false},
};

std::optional<Camera> tableView(std::string_view name) {
    for (const auto& v : kNamedViews)
        if (v.name == name) {
            Camera c;
            c.azimuth = v.azimuth;
            c.elevation = v.elevation;
            c.ortho = v.ortho;
            return c;
        }
    return std::nullopt;
}

// A view value: a finite decimal number. Infinite or NaN angles and
// scales would only make pictures of nothing.
std::optional<double> viewNumber(std::string_view text) {
    const auto v = vorlik_render::text::parse_f64(trim(text));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The items point into `text`, which must outlive them. Empty items are kept: "a,,b" gives three,
// and empty text gives one.
std::vector<std::string_view> splitCommas(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Applies one of the options both forms share; false for any other key.
// `fovMakesPerspective` is the named form's rule.
bool applyOption(Camera& c, std::string_view key, double value, bool fovMakesPerspective) {
    if (key == "ortho") {
        c.ortho = value != 0;
    } else if (key == "roll") {
        c.roll = value;
    } else if (key == "fov") {
        // fit divides by tan(fov / 2), so 0 must not get through, and near 180 the tangent runs
        // off to infinity.
        c.fov = std::clamp(value, 1.0, 120.0);
        if (fovMakesPerspective) c.ortho = false;
    } else if (key == "half" || key == "dx" || key == "dy") {
        // half, dx and dy share one Framing, made by whichever comes first, so a later key must
        // not replace it.
        Framing& f = c.framing ? *c.framing : c.framing.emplace();
        (key == "half" ? f.half : key == "dx" ? f.dx : f.dy) = value;
    } else {
        return false;
    }
    return true;
}

// az:<deg>,el:<deg> with options in any order; what follows a second ':'
// in an item is ignored, and so are unknown keys.
std::optional<Camera> azimuthForm(std::string_view lower) {
    Camera c;
    bool haveAz = false, haveEl = false;
    for (std::string_view item : splitCommas(lower)) {
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim(item.substr(0, colon));
        std::string_view rest = item.substr(colon + 1);
        rest = rest.substr(0, rest.find(':'));
        const auto value = viewNumber(rest);
        // An unknown key is ignored, but its value must still be a number, or the whole view is
        // refused.
        if (!value) return std::nullopt;
        if (key == "az") {
            c.azimuth = *value;
            haveAz = true;
        } else if (key == "el") {
            c.elevation = *value;
            haveEl = true;
        } else {
            applyOption(c, key, *value, false);
        }
    }
    if (!haveAz || !haveEl) return std::nullopt;
    return c;
}

}  // namespace

std::optional<Camera> Camera::named(std::string_view text) {
    const std::string lower = lower_ascii(text);
    const size_t comma = lower.find(',');
    if (comma == std::string::npos) {
        if (auto c = tableView(lower)) return c;
        return azimuthForm(lower);
    }
    const std::string_view base = trim(std::string_view(lower).substr(0, comma));
    // The angle form gets the whole text because el is not an option applyOption knows. Otherwise
    // the part before the first comma is looked up by the recursive call, which sees no comma and
    // so goes no deeper.
    if (base.substr(0, 3) == "az:") return azimuthForm(lower);
    auto c = named(base);
    if (!c) return std::nullopt;
    for (std::string_view item : splitCommas(std::string_view(lower).substr(comma + 1))) {
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto value = viewNumber(item.substr(colon + 1));
        // Stricter than the angle form: an unknown key refuses the view. Options apply left to
        // right, so "front,fov:30" is perspective while "front,fov:30,ortho:1" is orthographic
        // again.
        if (!value || !applyOption(*c, trim(item.substr(0, colon)), *value, true)) return std::nullopt;
    }
    return c;
}

Vec3 Camera::towards_eye() const {
    const double az = azimuth * kDegree, el = elevation * kDegree;
    return {std::sin(az) * std::cos(el), -std::cos(az) * std::cos(el), std::sin(el)};
}

Vec3 Camera::eye() const { return plus(target, scaled(towards_eye(), distance)); }

Vec3 Camera::up() const {
    const double s = std::sin(elevation * kDegree);
    // Within about 2.6 degrees of straight up or down, Z is nearly parallel to the view direction
    // and its cross product with it would vanish, so a fixed Y axis takes over and azimuth no
    // longer turns the picture.
    Vec3 up = s > 0.999 ? Vec3{0, 1, 0} : s < -0.999 ? Vec3{0, -1, 0} : Vec3{0, 0, 1};
    if (roll != 0) {
        const Vec3 d = towards_eye();
        // The rotation about d below holds only for a vector perpendicular to d, so the part of up
        // along d is removed first. For front, roll:90 turns up from +Z to -X.
        const Vec3 u = normalized(minus(up, scaled(d, dot(up, d))));
        const double r = roll * kDegree;
        up = plus(scaled(u, std::cos(r)), scaled(cross(d, u), std::sin(r)));
    }
    return up;
}

// Column-major, with the camera looking down its own -Z: the target lands at (0, 0, -distance).
// distance must be above zero, or f has no direction.
std::array<double, 16> Camera::view_matrix() const {
    const Vec3 e = eye();
    const Vec3 f = normalized(minus(target, e));
    const Vec3 s = normalized(cross(f, up()));
    const Vec3 u = cross(s, f);
    std::array<double, 16> m{};
    for (int c = 0; c < 3; ++c) {
        m[4 * c + 0] = s[c];
        m[4 * c + 1] = u[c];
        m[4 * c + 2] = -f[c];
    }
    m[12] = -dot(s, e);
    m[13] = -dot(u, e);
    m[14] = dot(f, e);
    m[15] = 1;
    return m;
}

void Camera::fit(const Vec3& min, const Vec3& max, double aspect, double margin) {
    const Vec3 c = scaled(plus(min, max), 0.5);
    target = c;
    const double az = azimuth * kDegree, el = elevation * kDegree;
    // The reverse of towards_eye(). It comes from the angles because distance, and so eye(), is
    // not set yet.
    const Vec3 f{-std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), -std::sin(el)};
    const Vec3 r = normalized(cross(f, up()));
    const Vec3 v = cross(r, f);
    double hx = 0, hy = 0, hz = 0;
    for (int i = 0; i < 8; ++i) {
        const Vec3 p{(i & 1) ? max[0] : min[0], (i & 2) ? max[1] : min[1], (i & 4) ? max[2] : min[2]};
        const Vec3 q = minus(p, c);
        hx = std::max(hx, std::abs(dot(q, r)));
        hy = std::max(hy, std::abs(dot(q, v)));
        hz = std::max(hz, std::abs(dot(q, f)));
    }
    // The floor of 0.5 keeps a flat or single-point box from giving a zero extent or distance.
    const double hxp = std::max(margin * hx, 0.5);
    const double hyp = std::max(margin * hy, 0.5);
    // extent is half the picture's height. With margin 1, hx 20, hy 5 and aspect 2 it is max(5, 20
    // / 2) = 10.
    extent = std::max(hyp, hxp / aspect);
    const double t = std::tan(fov * kDegree / 2);
    // fov is the vertical angle. Adding hz makes the box fit at its nearest depth, not just at its
    // centre: at fov 90 the numbers above give hz + 10.
    distance = hz + std::max(hyp / t, hxp / (aspect * t));
    if (framing && framing->half > 0) {
        ortho = true;
        extent = framing->half;
        // Replaces the box centre: the world origin now appears dx right and dy up from the
        // picture's centre, so views with equal angles and framing line up whatever their boxes.
        // dx and dy do nothing without a positive half.
        target = scaled(plus(scaled(r, framing->dx), scaled(v, framing->dy)), -1.0);
        const Vec3 shift = minus(target, c);
        // The new target may lie far from the box, so the eye backs off by the length of the shift
        // and the box stays in front of it.
        distance += std::sqrt(dot(shift, shift));
    }
}

// Commas separate both views and options, so an option is joined to the view before it:
// "top,az:30,el:20,roll:5,front" gives "top", "az:30,el:20,roll:5" and "front".
std::vector<std::string> view_list(std::string_view text) {
    static constexpr std::string_view kOptionKeys[] = {"el:", "ortho:", "roll:", "fov:", "half:", "dx:", "dy:"};
    std::vector<std::string> views;
    for (std::string_view raw : splitCommas(text)) {
        const std::string_view item = trim(raw);
        if (item.empty()) continue;
        const std::string lower = lower_ascii(item);
        std::string_view key;
        for (std::string_view k : kOptionKeys)
            if (lower.rfind(k, 0) == 0) key = k;
        if (!key.empty() && !views.empty()) {
            const std::string last = lower_ascii(views.back());
            // A key the last view already has is not joined again. It starts an entry of its own,
            // which Camera::named refuses, so a repeated option is not silently dropped.
            const bool free = last.find(key) == std::string::npos;
            const bool fits = key != "el:" || last.rfind("az:", 0) == 0;
            if (free && fits) {
                views.back() += ",";
                views.back() += item;
                continue;
            }
        }
        views.emplace_back(item);
    }
    return views;
}

}  // namespace vorlik_render::camera
