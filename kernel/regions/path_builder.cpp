/*
 * Curves are cut into equal parameter steps and fed to lineTo, so straight and curved drawing
 * share one point budget and one overflow flag. A new move ends the previous loop, but the last
 * loop reaches `loops` only when the caller calls close().
 */
#include "kernel/regions/path_builder.h"

#include <cmath>
#include <utility>

namespace gw {

namespace {

// At most this many points per curve keep the loops small.
constexpr int kMaxCurveSteps = 64;

}  // namespace

int PathBuilder::curveSteps(double length) const {
    // Steps grow with the square root of length: 10 mm at tolerance 0.004 and scale 1 gives 0.6 *
    // sqrt(2500) = 30.
    double n = std::ceil(0.6 * std::sqrt(length * scale / tolerance));
    // Written so that NaN and infinity land on the cap before the cast.
    if (!(n < kMaxCurveSteps)) return kMaxCurveSteps;
    if (n < 3) return 2;
    return static_cast<int>(n);
}

void PathBuilder::moveTo(Point2 p) {
    close();
    if (pointCount + 1 > kMaxPoints) {
        overflow = true;
        return;
    }
    current.push_back(p);
    ++pointCount;
    start = p;
    pen = p;
}

void PathBuilder::lineTo(Point2 p) {
    // Room for two points, since an empty loop takes the pen as well as p.
    if (pointCount + 2 > kMaxPoints) {
        overflow = true;
        return;
    }
    if (current.empty()) {
        current.push_back(pen);
        ++pointCount;
    }
    current.push_back(p);
    ++pointCount;
    pen = p;
}

void PathBuilder::quadTo(Point2 c, Point2 e) {
    // Copied because each lineTo below moves the pen.
    const Point2 p0 = pen;
    const double length = distance(p0, c) + distance(c, e);
    const int n = curveSteps(length);
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, s = 1 - t;
        const double a = s * s, b = 2 * s * t, d = t * t;
        lineTo({a * p0.x + b * c.x + d * e.x, a * p0.y + b * c.y + d * e.y});
    }
}

void PathBuilder::cubicTo(Point2 c1, Point2 c2, Point2 e) {
    const Point2 p0 = pen;
    const double length = distance(p0, c1) + distance(c1, c2) + distance(c2, e);
    const int n = curveSteps(length);
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, s = 1 - t;
        const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
        lineTo({a * p0.x + b * c1.x + c * c2.x + d * e.x,
                a * p0.y + b * c1.y + c * c2.y + d * e.y});
    }
}

void PathBuilder::close() {
    if (current.size() >= 3) {
        loops.push_back(std::move(current));
    } else {
        // Points of a dropped loop go back to the budget, so pointCount covers only points still
        // held.
        pointCount -= current.size();
    }
    current.clear();
}

}  // namespace gw
