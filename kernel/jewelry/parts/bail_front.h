// The small layout steps of stones on a bail's front: the order of the
// front path's points, the tapered band's width, a point and its outward
// normal along the path, and the largest stone size that fits a number of
// columns.
#pragma once

#include <vector>

#include "kernel/base/vec.h"

namespace gw {

// A band w1 wide, narrowing to w0 from h1 down to h0 (no taper when w0 is
// not narrower).
struct BailTaper {
    double w0 = 0, w1 = 0, h0 = 0, h1 = 1;
    double widthAt(double x) const;
};

// Near-side points (x <= c) by x first, then far-side points clockwise
// about (c, 0) from the top.
bool frontPathOrder(const Point2& p, const Point2& q, double c);

class FrontPath {
public:
    FrontPath(std::vector<Point2> points, double loopLength);
    // The point at arc length s (clamped to the path) and the outward
    // normal of its segment, turned away from (L/2, 0).
    Point2 pointAt(double s, Vector2* normal = nullptr) const;
    // The largest whole tenth of a millimetre that n columns of stones fit
    // at arc length s, between two rails, with beads' room beside them.
    double stoneSize(double s, const BailTaper& taper, double rail, double beadRoom, int columns,
                     double gap) const;

private:
    std::vector<Point2> points_;
    std::vector<double> cum_;
    double loopLength_ = 0;
};

// Half the band's width at max(y, lo), less the inset.
double frontWidthAt(const BailTaper& taper, double y, double lo, double inset);

}  // namespace gw
