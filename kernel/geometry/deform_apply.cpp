// Moving whole curves and meshes with a point map.
#include <cmath>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/deform.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw::dfm {

namespace {

// A copy with mapped control points (rational ones mapped in Euclidean
// space, their weights kept); null when the map gives a non-finite point.
std::unique_ptr<NurbsCurve> mapped(const NurbsCurve& n, const PointMap& map) {
    // Starting from a full copy carries over degree, knots and weights, so only the control point
    // positions are replaced below.
    auto out = std::make_unique<NurbsCurve>(n);
    for (int i = 0; i < n.cvCount(); ++i) {
        const Point3 q = map(n.cvPoint(i));
        if (!q.isFinite()) return nullptr;
        out->setCV(i, q);
    }
    return out;
}

}  // namespace

std::unique_ptr<Curve> deformCurve(const Curve& curve, const PointMap& map, double tol) {
    if (!map) return nullptr;
    NurbsCurve N = crv::nurbsOf(curve);
    if (!N.isValid() || N.cvCount() < 2) return nullptr;
    // N stays the undeformed curve throughout: it gains degree and knots, which leave its shape
    // alone, and is mapped afresh each pass. Refining M instead would build on an approximation
    // that already carries the error being measured.
    for (int pass = 0; pass < 14; ++pass) {
        std::unique_ptr<NurbsCurve> M = mapped(N, map);
        if (!M) return nullptr;
        std::vector<double> marks;
        const std::vector<double> spans = N.spanVector();
        for (size_t k = 0; k + 1 < spans.size(); ++k) {
            const double k0 = spans[k], k1 = spans[k + 1];
            double worst = 0;
            for (int j = 1; j <= 5; ++j) {
                // Five interior points per span, at sixths of it: a span from 0 to 6 is tested at
                // 1, 2, 3, 4 and 5. Both curves are taken at the same t, so sliding along the
                // curve counts as error too.
                const double t = k0 + (k1 - k0) * j / 6;
                const Point3 want = map(N.pointAt(t));
                if (!want.isFinite()) return nullptr;
                worst = std::max(worst, distance(want, M->pointAt(t)));
            }
            if (worst > tol) marks.push_back(0.5 * (k0 + k1));
        }
        if (marks.empty()) return M;
        // The marks of this pass are dropped, because the raised curve may already fit with fewer
        // knots; the next pass measures again.
        if (N.degree() <= 2) {
            N.increaseDegree(3);
            continue;
        }
        // Tested before inserting, so the limit is not overshot: 3990 control points with 20 marks
        // returns M as it stands.
        if (N.cvCount() + int(marks.size()) > 4000) return M;
        for (double t : marks) N.insertKnot(t, 1);
    }
    // N was refined after the last M was made, so it is mapped once more; this final result is not
    // measured against tol.
    return mapped(N, map);
}

bool deformMesh(MeshRecord& mesh, const PointMap& map) {
    if (!map) return false;
    // Everything is mapped first, so a failure leaves the mesh as it was.
    if (mesh.hasDoubleVertices()) {
        std::vector<Point3> moved;
        moved.reserve(mesh.doubleVertices.size());
        for (const Point3& v : mesh.doubleVertices) {
            moved.push_back(map(v));
            if (!moved.back().isFinite()) return false;
        }
        mesh.doubleVertices = std::move(moved);
        // Float vertices mirror the double ones index by index, so the double list must be at
        // least as long.
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            const Point3& p = mesh.doubleVertices[i];
            mesh.vertices[i] = {float(p.x), float(p.y), float(p.z)};
        }
    } else {
        std::vector<std::array<float, 3>> moved;
        moved.reserve(mesh.vertices.size());
        for (const auto& v : mesh.vertices) {
            const Point3 p = map(Point3(v[0], v[1], v[2]));
            // Checked after narrowing, since a finite double such as 1e39 becomes infinite as a
            // float.
            const std::array<float, 3> f{float(p.x), float(p.y), float(p.z)};
            if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2])) return false;
            moved.push_back(f);
        }
        mesh.vertices = std::move(moved);
    }
    mesh.normals.clear();
    mesh.faceNormals.clear();
    mesh.computeNormals();
    return true;
}

}  // namespace gw::dfm
