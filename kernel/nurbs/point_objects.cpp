/*
 * Moves, bounds and checks points, point clouds and placed block references; each transform
 * refuses a non-finite matrix before changing anything, so a false return leaves the object as it
 * was.
 */
#include "kernel/nurbs/point_objects.h"

#include "kernel/base/moved_box.h"

namespace gw {

bool PointObject::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    point = xf * point;
    return true;
}

BoundingBox PointObject::boundingBox() const { return BoundingBox(point, point); }

bool PointCloud::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    for (Point3& p : points) p = xf * p;
    // Normals stay perpendicular to the surface they sample only when turned
    // by the inverse transpose; a singular map leaves them meaningless.
    Xform normalMap = xf;
    // Points without normals, or with a mismatched count, also end here; the points have already
    // moved, so the result is still true.
    if (normals.size() != points.size() || !normalMap.invert()) {
        normals.clear();
        return true;
    }
    normalMap = normalMap.transposed();
    // The map alters lengths: doubling x takes (1, 1, 0) to (0.5, 1, 0) before unitizing.
    for (Vector3& n : normals) n = (normalMap * n).unitized();
    return true;
}

BoundingBox PointCloud::boundingBox() const {
    BoundingBox box;
    for (const Point3& p : points) box.grow(p);
    return box;
}

bool PointCloud::isValid() const {
    if (points.empty()) return false;
    if (!normals.empty() && normals.size() != points.size()) return false;
    for (const Point3& p : points)
        if (!p.isFinite()) return false;
    for (const Vector3& n : normals)
        if (!n.isFinite()) return false;
    return true;
}

bool InstanceRef::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    // On the left, xf acts after the existing placement; definitionBox stays in the definition's
    // own coordinates.
    xform = xf * xform;
    return true;
}

BoundingBox InstanceRef::boundingBox() const { return movedBox(definitionBox, xform); }

// A mirrored placement (negative determinant) passes; one that flattens the block fails.
bool InstanceRef::isValid() const { return !definition.isNil() && xform.isFinite() && xform.determinant() != 0; }

}  // namespace gw
