// Bail front stone field layout steps.
#include "kernel/jewelry/parts/bail_front.h"

#include <algorithm>
#include <cmath>

namespace gw {

// Supplies the measures for laying stones along a bail's front. FrontPath turns points already in
// path order into running lengths, and stoneSize finds a point by length, then takes the taper's
// width at that point's x. widthAt settles both ends before it divides, so an h0 equal to h1 does
// not reach the division.
double BailTaper::widthAt(double x) const {
    if (w0 >= w1 - 1e-9) return w1;
    if (x >= h1) return w1;
    if (x <= h0) return w0;
    return w0 + (w1 - w0) * (x - h0) / (h1 - h0);
}

bool frontPathOrder(const Point2& p, const Point2& q, double c) {
    const bool pNear = p.x <= c, qNear = q.x <= c;
    if (pNear != qNear) return pNear;
    if (pNear) return p.x < q.x;
    return std::atan2(p.y, p.x - c) > std::atan2(q.y, q.x - c);
}

double frontWidthAt(const BailTaper& taper, double y, double lo, double inset) {
    return taper.widthAt(std::max(y, lo)) / 2 - inset;
}

FrontPath::FrontPath(std::vector<Point2> points, double loopLength)
    : points_(std::move(points)), loopLength_(loopLength) {
    cum_.assign(points_.size(), 0.0);
    for (size_t i = 1; i < points_.size(); ++i) cum_[i] = cum_[i - 1] + distance(points_[i - 1], points_[i]);
}

Point2 FrontPath::pointAt(double s, Vector2* normal) const {
    const size_t n = points_.size();
    if (n == 0) return {};
    if (n == 1) {
        if (normal) *normal = Vector2{0, 1};
        return points_[0];
    }
    size_t i = size_t(std::upper_bound(cum_.begin(), cum_.end(), s) - cum_.begin());
    // Past either end this picks the first or last segment, and the clamped t below then lands on
    // the end point.
    i = std::clamp<size_t>(i, 1, n - 1);
    const Point2& a = points_[i - 1];
    const Point2& b = points_[i];
    const double t = std::clamp((s - cum_[i - 1]) / std::max(cum_[i] - cum_[i - 1], 1e-12), 0.0, 1.0);
    if (normal) {
        const Vector2 d = b - a;
        Vector2 nrm = Vector2{d.y, -d.x} * (1.0 / std::max(d.length(), 1e-12));
        const Vector2 away = a - Point2{loopLength_ / 2, 0};
        if (nrm.x * away.x + nrm.y * away.y < 0) nrm = nrm * -1.0;
        *normal = nrm;
    }
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

double FrontPath::stoneSize(double s, const BailTaper& taper, double rail, double beadRoom, int columns,
                            double gap) const {
    const double x = pointAt(s).x;
    const double width = taper.widthAt(x);
    const int n = std::max(columns, 1);
    // A 3.0 width with rails of 0.3, bead room 0.1 and two columns 0.1 apart leaves 2.06, or 1.03
    // each, which floors to 1.0.
    const double room = width - 2 * rail - 0.04 - 2 * beadRoom - (n - 1) * gap;
    // The 1e-6 keeps an exact tenth from dropping a step through rounding error.
    return std::floor(10 * room / n + 1e-6) / 10;
}

}  // namespace gw
