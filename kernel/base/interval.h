// Closed parameter intervals [t0, t1]; t0 may exceed t1 (a decreasing interval).
#pragma once

#include <algorithm>

namespace gw {

struct Interval {
    double t0 = 0, t1 = 0;

    constexpr Interval() = default;
    constexpr Interval(double a, double b) : t0(a), t1(b) {}

    constexpr double length() const { return t1 - t0; }
    constexpr double min() const { return std::min(t0, t1); }
    constexpr double max() const { return std::max(t0, t1); }
    constexpr double mid() const { return 0.5 * (t0 + t1); }
    constexpr bool isIncreasing() const { return t0 < t1; }
    constexpr bool includes(double t) const { return t >= min() && t <= max(); }
    // The parameter at a normalized position s (0 gives t0, 1 gives t1).
    constexpr double parameterAt(double s) const { return (1 - s) * t0 + s * t1; }
    // The normalized position of t (0 at t0, 1 at t1); 0 for an empty interval.
    constexpr double normalizedParameterAt(double t) const {
        return t1 == t0 ? 0.0 : (t - t0) / (t1 - t0);
    }
    constexpr bool operator==(const Interval& o) const = default;
};

}  // namespace gw
