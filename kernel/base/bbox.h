// Axis-aligned bounding boxes.
#pragma once

#include "kernel/base/vec.h"

namespace gw {

struct BoundingBox {
    // The default box is empty: min above max, so it is not valid.
    Point3 min{1, 1, 1};
    Point3 max{-1, -1, -1};

    constexpr BoundingBox() = default;
    constexpr BoundingBox(const Point3& lo, const Point3& hi) : min(lo), max(hi) {}

    static constexpr BoundingBox empty() { return BoundingBox(); }

    // Valid when min <= max on every axis and every coordinate is finite.
    bool isValid() const;
    // Sets the box to the point when grow is false or the box is not valid,
    // else grows it to hold the point.
    void set(const Point3& p, bool grow);
    void grow(const Point3& p) { set(p, isValid()); }
    void grow(const BoundingBox& b);

    Point3 center() const { return (min + max) * 0.5; }
    Vector3 diagonal() const { return max - min; }
    bool contains(const Point3& p) const;
    // The point of the box nearest p (p itself when inside).
    Point3 closestPoint(const Point3& p) const;
    double distanceTo(const Point3& p) const;
    // Distance between two boxes (0 when they overlap).
    double distanceTo(const BoundingBox& b) const;

    bool operator==(const BoundingBox& o) const = default;
};

}  // namespace gw
