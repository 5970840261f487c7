// Trimming a solid by a plane, capped so that it stays closed.
#include "kernel/geometry/solid_cgal.h"

#include <CGAL/Polygon_mesh_processing/clip.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "kernel/base/crash_guard.h"
#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"

namespace gw {

namespace {

// The cap a trim leaves came from the cutting box; it takes the ids of the
// faces it meets instead, spreading inward from the cap's rim.
Solid withCapIds(const Solid& result, SolidId capId) {
    const Solid::Impl& impl = result.impl();
    std::vector<SolidId> ids = impl.triangleIds;
    if (std::find(ids.begin(), ids.end(), capId) == ids.end()) return result;
    const std::vector<uint32_t>& idx = impl.mesh.indices;
    struct Half {
        uint32_t lo, hi, tri;
        bool operator<(const Half& o) const { return lo != o.lo ? lo < o.lo : hi != o.hi ? hi < o.hi : tri < o.tri; }
    };
    std::vector<Half> halves;
    halves.reserve(idx.size());
    for (uint32_t t = 0; t < ids.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = idx[3 * t + k], b = idx[3 * t + (k + 1) % 3];
            halves.push_back({std::min(a, b), std::max(a, b), t});
        }
    std::sort(halves.begin(), halves.end());
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i + 1 < halves.size(); ++i) {
            const Half &x = halves[i], &y = halves[i + 1];
            if (x.lo != y.lo || x.hi != y.hi) continue;
            if (ids[x.tri] == capId && ids[y.tri] != capId) ids[x.tri] = ids[y.tri], changed = true;
            else if (ids[y.tri] == capId && ids[x.tri] != capId) ids[y.tri] = ids[x.tri], changed = true;
        }
    }
    for (SolidId& id : ids)
        if (id == capId) id = 0;
    Solid out = makeSolid(impl.mesh, std::move(ids), 0, impl.exact);
    out.impl().crossing.store(kCrossingNone);
    return out;
}

}  // namespace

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

    // The half-space as a box on the kept side, far larger than the solid,
    // intersected with it by our own engine.
    {
        const BoundingBox box = bbox();
        const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
        const Point3 mid{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
        const double reach = 4 * (std::sqrt(dx * dx + dy * dy + dz * dz) + std::abs(plane.distanceTo(mid)) / len) + 1;
        const Plane at(plane.closestPoint(mid), plane.zaxis);
        const Xform frame = Xform::frame(at);
        // Corners in double precision: a box rounded to float would cut
        // along a plane off by a few float steps of its own size.
        const Solid unit = Solid::box(BoundingBox({-reach, -reach, -reach}, {reach, reach, 0}));
        Mesh mesh = unit.mesh();
        std::vector<double> exact;
        for (size_t v = 0; v < mesh.vertexCount(); ++v) {
            const Point3 p = frame.apply(Point3(v & 1 ? reach : -reach, v & 2 ? reach : -reach, v & 4 ? 0.0 : -reach));
            exact.insert(exact.end(), {p.x, p.y, p.z});
            mesh.positions[3 * v] = float(p.x);
            mesh.positions[3 * v + 1] = float(p.y);
            mesh.positions[3 * v + 2] = float(p.z);
        }
        if (frame.determinant() < 0) mesh.flip();
        const Solid half = makeSolid(std::move(mesh), std::vector<SolidId>{}, newSolidId(), std::move(exact));
        const Solid* inputs[2] = {this, &half};
        boolean::Refusal why = boolean::Refusal::None;
        if (Solid result; !unit.empty() && boolean::run(inputs, boolean::Kind::Intersection, result, &why)) {
            boolean::noteEngineOperation();
            return withCapIds(result, half.originalId());
        }
        boolean::noteFallback(why);
    }
    const boolean::FallbackClock clock;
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
        // The clip can abort on some large meshes instead of throwing.
        bool clipped = false;
        runCrashGuarded([&] { clipped = PMP::clip(sm, cut, CGAL::parameters::clip_volume(true).visitor(visitor)); });
        if (!clipped) {
            boolean::noteFailure();
            return failedSolid(Status::Failed);
        }
        sm.collect_garbage();
        ids = sm.property_map<Face, SolidId>("f:solid_id").first;
        return fromSurfaceMesh(sm, ids);
    } catch (const std::exception&) {
        boolean::noteFailure();
        return failedSolid(Status::Failed);
    }
}

}  // namespace gw
