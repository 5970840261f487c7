/*
 * Builds the cutter by sampling the cut's outline once at 48 angles and scaling those same points
 * into horizontal rings, listed from the bottom up and joined by one loft. Sharing the angles
 * keeps point i of each ring above point i of the next.
 */
#include "kernel/stones/seat_cutter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "kernel/stones/gem_cut.h"

namespace gw {

Mesh seatCutterMesh(const GemCut& cut, double width, double hole, double top, double bottom,
                    std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return Mesh();
    };
    if (!std::isfinite(width) || !(width > 0)) return fail("seat width must be a positive number");
    if (!std::isfinite(top) || !std::isfinite(bottom))
        return fail("seat top and bottom must be finite numbers");
    const double zg = -cut.girdle * width;
    // Written as negated comparisons so that a girdle that is not a number is refused too.
    if (!(top > zg) || !(bottom < zg)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "seat top must lie above and bottom below the girdle's bottom (z = %.3g)", zg);
        return fail(text);
    }

    constexpr int kPoints = 48;
    double rho[kPoints];
    Vector2 dir[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        const double a = 2 * std::numbers::pi * i / kPoints;
        rho[i] = width * rayRadius(cut.outline, a);
        dir[i] = {std::cos(a), std::sin(a)};
    }
    // Below 0.08 the hole would be too thin to cast or clean; above 1 it
    // would be wider than the cone that leads into it.
    const double h = std::isnan(hole) ? 0.08 : std::clamp(hole, 0.08, 1.0);
    // The share of the girdle radius the cone loses on its way from 1.02 down to the hole. As h is
    // at most 1, k stays at least 0.02 or so; a hole of 0.08 gives 0.94.
    const double k = 1.02 - h;
    const double d = width * k * cut.pavilion;
    const double ze = zg - d;

    auto ring = [&](double f, double z) {
        std::vector<Point3> points(kPoints);
        for (int i = 0; i < kPoints; ++i)
            points[static_cast<size_t>(i)] = {f * rho[i] * dir[i].x, f * rho[i] * dir[i].y, z};
        return points;
    };
    // Bottom ring first, as the loft caps and winds either way.
    std::vector<std::vector<Point3>> rings;
    // The margin of 0.01 keeps the cone's end from making a ring almost on top of the bottom one.
    if (ze > bottom + 0.01) {
        rings.push_back(ring(h, bottom));
        rings.push_back(ring(h, ze));
    } else {
        // The cone's radius falls evenly with depth: cut off halfway down with h = 0.08, the
        // factor is 1.02 - 0.94 / 2 = 0.55.
        rings.push_back(ring(1.02 - k * (zg - bottom) / d, bottom));
    }
    rings.push_back(ring(1.02, zg));
    rings.push_back(ring(1.02, top));
    return loftRings(rings);
}

}  // namespace gw
