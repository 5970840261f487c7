// Trimming a solid by a plane, capped so that it stays closed.
#include "kernel/geometry/solid_cgal.h"

#include <CGAL/Polygon_mesh_processing/clip.h>

#include <cmath>
#include <exception>

#include "kernel/base/plane.h"

namespace gw {

Solid Solid::trimmed(const Plane& plane) const {
    if (!ok() || empty()) return *this;
    const Vector3 n = plane.zaxis;
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!std::isfinite(len) || !std::isfinite(plane.origin.x) || !std::isfinite(plane.origin.y) ||
        !std::isfinite(plane.origin.z))
        return failedSolid(Status::NonFiniteVertex);
    if (!(len > 0)) return failedSolid(Status::Failed);

    // Most trims in practice keep or drop the whole solid; settle those
    // without building anything.
    const Mesh& m = impl().mesh;
    bool below = false, above = false;
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const double d = plane.distanceTo(m.vertex(v)) / len;
        below |= d < 0;
        above |= d > 0;
    }
    if (!above) return *this;
    if (!below) return Solid();

    try {
        using namespace solidcgal;
        namespace PMP = CGAL::Polygon_mesh_processing;
        SurfaceMesh sm;
        FaceIds ids = toSurfaceMesh(impl(), sm);
        IdVisitor visitor;
        visitor.track(sm, ids);
        // CGAL keeps the side the plane's normal points away from.
        const Kernel::Plane_3 cut(Kernel::Point_3(plane.origin.x, plane.origin.y, plane.origin.z),
                                  Kernel::Vector_3(n.x, n.y, n.z));
        if (!PMP::clip(sm, cut, CGAL::parameters::clip_volume(true).visitor(visitor)))
            return failedSolid(Status::Failed);
        sm.collect_garbage();
        ids = sm.property_map<Face, SolidId>("f:solid_id").first;
        return fromSurfaceMesh(sm, ids);
    } catch (const std::exception&) {
        return failedSolid(Status::Failed);
    }
}

}  // namespace gw
