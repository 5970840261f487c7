#include "kernel/stones/revolve_profiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gw {

Profile prongProfile(double diameter, double height, double embed) {
    const double r = diameter / 2;
    // A prong too short for its dome still keeps the dome above half its
    // embedding, so the wire never turns inside out.
    const double zt = std::max(height - r, -embed / 2);
    Profile p;
    p.points = {{0, -embed}, {r, -embed}, {r, zt}};
    for (int step = 1; step <= 5; ++step) {
        const double a = 15.0 * step * std::numbers::pi / 180.0;
        p.points.push_back({r * std::cos(a), zt + r * std::sin(a)});
    }
    p.points.push_back({0, zt + r});
    return p;
}

Profile roundSeatProfile(double size, const GemProportions& proportions, double holeRatio,
                         double top, double bottom) {
    const double R = 1.02 * size / 2;
    const double zg = -proportions.girdle * size;
    const double t = std::tan(proportions.pavilionAngle * std::numbers::pi / 180.0);
    // Written so that a hole ratio that is not a number gets the least hole.
    const double wanted = holeRatio * size / 2;
    const double rh = wanted > 0.05 ? wanted : 0.05;
    const double zh = zg - (R - rh) * t;
    Profile p;
    p.points = {{0, top}, {R, top}, {R, zg}};
    if (zh > bottom + 0.01) {
        p.points.push_back({rh, zh});
        p.points.push_back({rh, bottom});
    } else {
        p.points.push_back({R - (zg - bottom) / t, bottom});
    }
    p.points.push_back({0, bottom});
    return p;
}

}  // namespace gw
