/*
 * Grows and measures axis-aligned boxes, with isValid deciding whether new content replaces the
 * box or extends it.
 */
#include "kernel/base/bbox.h"

#include <algorithm>
#include <cmath>

namespace gw {

bool BoundingBox::isValid() const {
    return min.isFinite() && max.isFinite() && min.x <= max.x && min.y <= max.y && min.z <= max.z;
}

void BoundingBox::set(const Point3& p, bool growIt) {
    if (!growIt || !isValid()) {
        min = max = p;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], p[i]);
        max[i] = std::max(max[i], p[i]);
    }
}

void BoundingBox::grow(const BoundingBox& b) {
    if (!b.isValid()) return;
    if (!isValid()) {
        *this = b;
        return;
    }
    // Two opposite corners suffice, as set takes each axis separately.
    grow(b.min);
    grow(b.max);
}

bool BoundingBox::contains(const Point3& p) const {
    return isValid() && p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
           p.z <= max.z;
}

Point3 BoundingBox::closestPoint(const Point3& p) const {
    // std::clamp is undefined when low exceeds high, so an invalid box returns p first, which
    // makes distanceTo give 0.
    if (!isValid()) return p;
    return {std::clamp(p.x, min.x, max.x), std::clamp(p.y, min.y, max.y), std::clamp(p.z, min.z, max.z)};
}

double BoundingBox::distanceTo(const Point3& p) const { return distance(p, closestPoint(p)); }

double BoundingBox::distanceTo(const BoundingBox& b) const {
    double s = 0;
    for (int i = 0; i < 3; ++i) {
        // For valid boxes at most one difference is positive: spans 0..2 and 5..6 give 5 - 2 = 3.
        const double gap = std::max({0.0, b.min[i] - max[i], min[i] - b.max[i]});
        s += gap * gap;
    }
    return std::sqrt(s);
}

}  // namespace gw
