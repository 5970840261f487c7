// Directions at which the indexed rayRadius must give exactly the bits of
// the edge-by-edge one, and the comparison itself.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/regions/region.h"

namespace gw::test {

// A dense sweep of the circle; each vertex's own direction, the doubles
// next to it and small steps either side (where a ray passes the test of an
// edge only through its 1e-9 stretch); the same a whole turn on and back;
// +-pi and their neighbours, whole and quarter turns out to four each way;
// random angles well past +-pi, and a few far out.
inline std::vector<double> rayProbeAngles(const Loop2& loop, unsigned seed) {
    constexpr double kPi = std::numbers::pi;
    std::vector<double> angles;
    constexpr int kSweep = 4096;
    for (int i = 0; i <= kSweep; ++i) angles.push_back(-kPi + 2 * kPi * i / kSweep);
    for (const Point2& p : loop) {
        const double a = std::atan2(p.y, p.x);
        angles.push_back(a);
        double up = a, down = a;
        for (int k = 0; k < 4; ++k) {
            up = std::nextafter(up, 10.0);
            down = std::nextafter(down, -10.0);
            angles.push_back(up);
            angles.push_back(down);
        }
        for (const double step : {1e-13, 1e-12, 1e-11, 3e-11, 1e-10, 1e-9, 1e-8}) {
            angles.push_back(a + step);
            angles.push_back(a - step);
        }
        angles.push_back(a + 2 * kPi);
        angles.push_back(a - 2 * kPi);
    }
    for (const double a : {kPi, -kPi}) {
        angles.push_back(std::nextafter(a, 0.0));
        angles.push_back(std::nextafter(a, 2 * a));
    }
    for (int k = -16; k <= 16; ++k) angles.push_back(k * kPi / 2);
    angles.push_back(-0.0);
    for (const double far : {1000.5, -1023.9, 1024.0, 1024.1, -5e4, 1e9, 1e17, -1e300}) angles.push_back(far);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> anywhere(-20, 20);
    for (int i = 0; i < 1000; ++i) angles.push_back(anywhere(random));
    return angles;
}

// True when radius(angle) and rayRadius(loop, angle) have the same bits at
// every angle; otherwise names the first few angles that differ.
template <class Radius>
::testing::AssertionResult sameRadiiToTheBit(const Loop2& loop, const std::vector<double>& angles, Radius radius) {
    int differ = 0;
    auto result = ::testing::AssertionSuccess();
    for (const double a : angles) {
        const double indexed = radius(a), scanned = rayRadius(loop, a);
        if (std::bit_cast<std::uint64_t>(indexed) == std::bit_cast<std::uint64_t>(scanned)) continue;
        if (differ == 0) result = ::testing::AssertionFailure();
        if (++differ <= 5)
            result << "at angle " << std::hexfloat << a << std::defaultfloat << ": " << indexed << " against "
                   << scanned << " (" << std::hexfloat << indexed << " against " << scanned << std::defaultfloat
                   << ")\n";
    }
    if (differ > 0) result << differ << " of " << angles.size() << " angles differ";
    return result;
}

}  // namespace gw::test
