// Convex hulls of point sets and of solids' vertices (claw wires are unions
// of hulls of sphere pairs; the polyhedron command wraps loose points).
#include <exception>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using KPoint = Kernel::Point_3;
using HullMesh = CGAL::Surface_mesh<KPoint>;

// True when some four of the points span a volume. The exact orientation
// predicate decides, so a set that is flat only up to rounding still counts
// as flat the same way every time.
bool spansVolume(const std::vector<KPoint>& pts) {
    const size_t n = pts.size();
    if (n < 4) return false;
    size_t i1 = 1;
    while (i1 < n && pts[i1] == pts[0]) ++i1;
    if (i1 == n) return false;
    size_t i2 = i1 + 1;
    while (i2 < n && CGAL::collinear(pts[0], pts[i1], pts[i2])) ++i2;
    if (i2 >= n) return false;
    for (size_t i3 = i2 + 1; i3 < n; ++i3)
        if (CGAL::orientation(pts[0], pts[i1], pts[i2], pts[i3]) != CGAL::COPLANAR) return true;
    return false;
}

Solid hullOf(const std::vector<KPoint>& pts) {
    if (!spansVolume(pts)) return Solid();
    HullMesh hm;
    CGAL::convex_hull_3(pts.begin(), pts.end(), hm);

    Mesh mesh;
    mesh.positions.reserve(3 * hm.number_of_vertices());
    std::vector<uint32_t> index(hm.num_vertices(), 0);
    for (HullMesh::Vertex_index v : hm.vertices()) {
        const KPoint& p = hm.point(v);
        index[v.idx()] = mesh.addVertex(p.x(), p.y(), p.z());
    }
    mesh.indices.reserve(3 * hm.number_of_faces());
    for (HullMesh::Face_index f : hm.faces()) {
        uint32_t tri[3];
        int k = 0;
        for (HullMesh::Vertex_index v : hm.vertices_around_face(hm.halfedge(f))) {
            if (k == 3) return failedSolid(Solid::Status::Failed);  // hull faces are triangles
            tri[k++] = index[v.idx()];
        }
        if (k != 3) return failedSolid(Solid::Status::Failed);
        mesh.addTri(tri[0], tri[1], tri[2]);
    }
    // The hull faces outward; a hull so thin that single precision folds it
    // has no usable volume and counts as flat.
    const double volume = mesh.signedVolume();
    if (!(volume > 0)) return Solid();
    return makeSolid(std::move(mesh), newSolidId());
}

}  // namespace

Solid hull(std::span<const Point3> points) {
    try {
        std::vector<KPoint> pts;
        pts.reserve(points.size());
        for (const Point3& p : points) {
            if (!p.isFinite()) return failedSolid(Solid::Status::NonFiniteVertex);
            pts.emplace_back(p.x, p.y, p.z);
        }
        return hullOf(pts);
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

Solid hull(std::span<const Solid> solids) {
    try {
        size_t total = 0;
        for (const Solid& s : solids) {
            if (!s.ok()) return failedSolid(s.status());
            total += s.impl().mesh.vertexCount();
        }
        std::vector<KPoint> pts;
        pts.reserve(total);
        for (const Solid& s : solids) {
            const std::vector<float>& pos = s.impl().mesh.positions;
            for (size_t i = 0; i + 2 < pos.size(); i += 3) pts.emplace_back(pos[i], pos[i + 1], pos[i + 2]);
        }
        return hullOf(pts);
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

Solid hull(const Solid& a, const Solid& b) {
    const Solid both[2] = {a, b};
    return hull(std::span<const Solid>(both, 2));
}

}  // namespace gw
