#include "kernel/base/color.h"

#include <cmath>

namespace gw {

namespace {

std::uint8_t channel(double x) {
    // Clamp before converting: a float-to-integer conversion out of range is
    // undefined, and colours arrive from files and scripts.
    if (!(x > 0.0)) return 0;  // also NaN
    if (x >= 1.0) return 255;
    return static_cast<std::uint8_t>(std::trunc(x * 255.0));
}

}  // namespace

Color Color::fromFloat(double r, double g, double b, double a) {
    return Color(channel(r), channel(g), channel(b), channel(a));
}

}  // namespace gw
