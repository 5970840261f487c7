// Whether an object lies where the model's coordinates may: within the
// bound that the points commands read are held to.
#pragma once

#include <cmath>

#include "kernel/model/command_args.h"
#include "kernel/nurbs/geometry.h"

namespace gw::cmd {

// True when the box, grown by `reach` on every side, passes kMaxCoordinate
// on any axis (or is not finite). The bound is met up to rounding.
inline bool pastModelBound(const BoundingBox& box, double reach = 0) {
    const double bound = kMaxCoordinate * (1 + 1e-9);
    if (!(std::fabs(reach) <= bound)) return true;
    for (const Point3& corner : {box.min, box.max})
        for (double c : {corner.x, corner.y, corner.z})
            if (!(std::fabs(c) + std::fabs(reach) <= bound)) return true;
    return false;
}

// True when the geometry reaches past kMaxCoordinate on any axis (or its box
// is not finite). Curves and surfaces are boxed by their control points,
// which hold them; a geometry with no box is within.
inline bool pastModelBound(const Geometry& geometry) {
    const BoundingBox box = geometry.boundingBox();
    return box.isValid() && pastModelBound(box);
}

// How far past an object's own control points a surface moved out by
// `distance` may keep its control points: a full turn of a curved face is
// stored as three arcs whose control points lie at twice the arc's radius
// from its centre, so growing the face by d can carry them 2·d further.
inline double grownReach(double distance) {
    return 2 * distance;
}

}  // namespace gw::cmd
