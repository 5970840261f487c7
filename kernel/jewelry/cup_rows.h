// The blocks of a row of round stones in cups along a curve: the sampled
// row curve (point, direction and bend at an arc length), the even chord
// spacing of stones on one stretch, and the share of the stones among the
// stretches between corners.
#pragma once

#include <utility>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

class RowCurve {
public:
    // The curve sampled as a polyline; a closed curve repeats its first
    // point at the end.
    RowCurve(std::vector<Point3> points, bool closed);

    double length() const { return cum_.empty() ? 0 : cum_.back(); }
    // The point at arc length s (wrapped on a closed curve, else clamped)
    // and the unit direction of its segment.
    Point3 pointAt(double s, Vector3* tangent = nullptr) const;
    // How sharply the curve turns at s: the angle between the directions
    // 0.1 before and after it.
    double bendAt(double s) const;
    // n arc lengths from s0, consecutive centres the same straight distance
    // apart, the last landing at s1.
    std::vector<double> spacingAlong(double s0, double s1, int n) const;

private:
    std::pair<double, double> chordWalk(double s0, double s1, int n, double a, std::vector<double>* out) const;

    std::vector<Point3> points_;
    std::vector<double> cum_;
    bool closed_ = false;
};

// The stones of a row shared among its stretches: each stretch gets the
// whole part of its share of `total` by length, then one more in the order
// of the largest remainder first, from the first again, until all are
// given. Returns the count per stretch.
std::vector<int> shareStones(const std::vector<double>& lengths, int total);

}  // namespace gw
